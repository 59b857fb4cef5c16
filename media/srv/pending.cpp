// Stand-ins for the command handlers of units not built yet: each command
// is dropped, which keeps the dispatcher and the records behind it running.
#include "media/srv/srv_command.h"

void soap_change_record_filename(const str&) {}
void soap_set_mute_recording(const str&) {}
void soap_set_recording(const str&) {}
