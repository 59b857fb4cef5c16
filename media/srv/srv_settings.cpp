// The server's settings copy and WIRE_SETTING.
#include "media/srv/srv_settings.h"

#include <cstring>

#include "core/setting_names.h"
#include "media/srv/srv_command.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "runtime/trace_mutex.h"

namespace {

// Indexed by setting number. An entry is empty until its command arrives, so a reader cannot tell
// "not sent" from "sent empty".
str values[SRV_SETTING_COUNT];
bool ready = false;

// The number of the setting of exactly this name (letter case counts, as
// the control side sends the names it stores); SETTING_COUNT for none.
int setting_number(const str& name)
{
    int length = string_length(name);
    // A command without a name field ends here too, as its name reads as empty.
    if (length == 0)
        return SETTING_COUNT;
    for (int i = 0; i < SETTING_COUNT; i++) {
        const char* n = setting_names[i];
        // Table entries may be null, so that is tested before strlen. The lengths must agree
        // first, or a name that merely starts with the wanted text would match.
        if (n != nullptr && static_cast<int>(strlen(n)) == length && equals_bytes(name, n, length))
            return i;
    }
    return SETTING_COUNT;
}

} // namespace

static_assert(SRV_SETTING_COUNT == SETTING_COUNT, "one copy entry per setting");

srv_setting_effects srv_setting_effect = {load_codec_settings, setup_multicast_ports,
                                          mark_ip_replacement_stale};

bool srv_settings_ready() { return ready; }

void srv_settings_reset()
{
    for (str& v : values)
        v = str();
    // The next values are again only stored until a new marker. The effect table is left alone;
    // whoever swaps its entries puts them back.
    ready = false;
}

void soap_setting(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_setting", 1);
    wire_fields f;
    wire_decode(wire_setting, value, f);
    str name = wire_text(f, SET_SETTING_NAME);
    str new_value = wire_text(f, SET_SETTING_VALUE);
    // Tested before the name look-up, so the marker is never stored and its value is not read.
    if (equals_cstr(name, "finished")) {
        ready = true;
        srv_setting_effect.load_codec_settings();
        srv_setting_effect.setup_multicast_ports();
        return;
    }
    int index = setting_number(name);
    if (index < 0 || index >= SRV_SETTING_COUNT)
        return;
    // Taken before the overwrite, because the comparison below needs the previous text.
    str old = values[index];
    // A copy: the field is a view into the command, which goes away.
    values[index] = str_copy(new_value);
    // The new text is stored by now in either case. Before the marker nothing acts, since the
    // marker builds from the whole copy at once.
    if (!ready || equals(old, new_value))
        return;
    switch (index) {
    case SETTING_CODEC_PREFERENCE:
        srv_setting_effect.load_codec_settings();
        break;
    case SETTING_MCAST_ADDRESSES:
    case SETTING_MCAST_TTL:
        srv_setting_effect.setup_multicast_ports();
        break;
    case SETTING_IP_REPLACEMENT_LIST:
        // The marker does not run this step; it takes a later change of the list.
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
