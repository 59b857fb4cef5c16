// The server's settings copy and command 60.
#include "media/srv/srv_settings.h"

#include "media/srv/srv_command.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"

namespace {

str values[SRV_SETTING_COUNT];
bool ready = false;

} // namespace

srv_setting_effects srv_setting_effect = {load_codec_settings, setup_multicast_ports,
                                          mark_ip_replacement_stale};

bool srv_settings_ready() { return ready; }

void srv_settings_reset()
{
    for (str& v : values)
        v = str();
    ready = false;
}

void soap_setting(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_setting", 1);
    str name;
    str new_value;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        if (code == 85)
            name = field;
        else if (code == 159)
            new_value = field;
    }
    if (equals_cstr(name, "finished")) {
        ready = true;
        srv_setting_effect.load_codec_settings();
        srv_setting_effect.setup_multicast_ports();
        return;
    }
    int index = setting_number_by_name(name);
    if (index < 0 || index >= SRV_SETTING_COUNT)
        return;
    str old = values[index];
    // A copy: the field is a view into the command, which goes away.
    values[index] = str_copy(new_value);
    if (!ready || equals(old, new_value))
        return;
    switch (index) {
    case 176: // codec_preference
        srv_setting_effect.load_codec_settings();
        break;
    case 178: // mcast_addresses
    case 179: // mcast_ttl
        srv_setting_effect.setup_multicast_ports();
        break;
    case 90: // ip_replacement_list
        srv_setting_effect.mark_ip_replacement_stale();
        break;
    default:
        break;
    }
}

str srv_read_registry(int index)
{
    mutex_must_own(srv_run_mutex, "srv_read_registry", index);
    mutex_must_not_own(ctrl_run_mutex, "srv_read_registry", index);
    if (index < 0 || index >= SRV_SETTING_COUNT)
        return str();
    return values[index];
}
