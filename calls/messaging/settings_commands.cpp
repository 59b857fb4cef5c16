#include "calls/messaging/settings_commands.h"

#include "runtime/wire.h"
#include "runtime/wire_schema.h"


// Values may be passwords (mail, SIP): a value too long for a record is
// refused by the encoder, whose line names no value.
void post_setting(const str& name, const str& value) { wire_post(wire_setting, { name, value }); }
