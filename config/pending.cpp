// Stand-ins for the settings subsystem until it is built: the trunks.
#include "core/str.h"

// No trunks exist yet.
void init_trunks() {}
