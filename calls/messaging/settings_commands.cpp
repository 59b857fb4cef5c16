#include "calls/messaging/settings_commands.h"

#include "runtime/inbox.h"
#include "runtime/record.h"

void post_setting(const str& name, const str& value)
{
    str fields = tlv_append(85, name);
    append(fields, tlv_append(159, value));
    str record = tlv_append(60, fields);
    // A value too long for a record was refused (and logged) by the codec.
    if (!string_is_empty(record))
        pbxsrv_post(record);
}
