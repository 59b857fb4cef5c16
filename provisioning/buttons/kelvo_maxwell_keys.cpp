// The Kelvo and Maxwell key sections (XML), and the number of line keys
// a template's {lines} writes.
#include "provisioning/buttons/key_renderers.h"

#include <vector>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/key_frame.h"

namespace {

// The types that watch the account their parameter names.
bool needs_target(const str& type, bool with_park)
{
    return is_watching_key(type, true) || equals_cstr(type, "intercom") || equals_cstr(type, "vm") ||
           (with_park && equals_cstr(type, "park"));
}

// "user@domain" with the user URL-encoded, then XML-escaped.
str sip_address(int domain, const str& user)
{
    str uri;
    str_format2(uri, "%s@%s", format_arg_string(url_encode(user)), format_arg_string(domain_name(domain)));
    return xml_escape(uri);
}

str busy_lamp(int domain, const str& user)
{
    str out;
    str_format1(out, "blf &lt;sip:%s;user=phone&gt;", format_arg_string(sip_address(domain, user)));
    return out;
}

str busy_lamp_with_pickup(int domain, const str& user)
{
    str out;
    str_format2(out, "blf &lt;sip:%s;user=phone&gt;|%m", format_arg_string(sip_address(domain, user)),
                format_arg_string(key_feature(domain, KEY_CODE_PICKUP)));
    return out;
}

str escaped_with(const char* format, const str& value)
{
    str out;
    str_format1(out, format, format_arg_string(value));
    return out;
}

str kelvo_function(int domain, const button& b, int target)
{
    const str& t = b.type;
    static const struct {
        const char* type;
        const char* event;
    } events[] = {
        { "ldap", "keyevent F_DIRECTORY_SEARCH" }, { "dnd", "keyevent F_DND" },   { "transfer", "keyevent F_TRANSFER" },
        { "hold", "keyevent F_HOLD" },              { "mute", "keyevent F_MUTE" }, { "redial", "keyevent F_REDIAL" },
        { "record", "keyevent F_REC" },
    };
    if (equals_cstr(t, "private"))
        return S("line");
    if (equals_cstr(t, "page")) {
        if (is_multicast_paging_group(target))
            return escaped_with("multicast %m", get_account_setting(target, S("ip")));
        return busy_lamp_with_pickup(domain, account_name(target));
    }
    if (is_watching_key(t, false))
        return busy_lamp_with_pickup(domain, account_name(target));
    if (equals_cstr(t, "group"))
        return busy_lamp(domain, key_feature(domain, KEY_CODE_PICKUP));
    if (equals_cstr(t, "intercom"))
        return busy_lamp(domain, key_feature(domain, KEY_CODE_INTERCOM) + account_name(target));
    if (equals_cstr(t, "vm"))
        return busy_lamp(domain, key_feature(domain, KEY_CODE_GOVM) + account_name(target));
    if (equals_cstr(t, "login"))
        return busy_lamp(domain, key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter);
    if (equals_cstr(t, "cell"))
        return busy_lamp(domain, key_feature(domain, KEY_CODE_C3));
    if (equals_cstr(t, "speed"))
        return escaped_with("speed %m", b.parameter);
    if (equals_cstr(t, "url"))
        return escaped_with("url %m", b.parameter);
    if (equals_cstr(t, "dtmf"))
        return escaped_with("dtmf %m", b.parameter);
    if (equals_cstr(t, "kelvo"))
        return xml_escape(b.parameter);
    for (const auto& e : events)
        if (equals_cstr(t, e.type))
            return S(e.event);
    if (equals_cstr(t, "redirect"))
        return string_is_empty(b.parameter) ? S("keyevent F_REDIRECT") : S("keyevent F_REDIRECT:") + xml_escape(b.parameter);
    return S("none");
}

} // namespace

str render_kelvo_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> lines;
    for (const button& b : f.list) {
        if (equals_cstr(b.type, "local"))
            continue;
        int target = needs_target(b.type, true) ? find_account(f.domain, b.parameter) : 0;
        if (needs_target(b.type, true) && target == 0) {
            lines.push_back(str());
            continue;
        }
        str line;
        str_format(line, "<fkey idx=\"%m\" context=\"%m\" label=\"%m\" perm=\"RW\">%s</fkey>", 4,
                   format_arg_string(b.number),
                   format_arg_string(string_is_empty(b.identity) ? S("active") : b.identity),
                   format_arg_string(button_label(account, f.domain, b)),
                   format_arg_string(kelvo_function(f.domain, b, target)));
        lines.push_back(line);
    }
    return join_key_chunks(lines);
}

str render_maxwell_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> lines;
    for (const button& b : f.list) {
        const str& t = b.type;
        int target = 0;
        if (needs_target(t, true)) {
            target = find_account(f.domain, b.parameter);
            if (target == 0)
                continue;
        }
        const char* type = nullptr;
        const char* item = nullptr; // "PhoneNumber", "URL" or "DTMFCode"
        str value, pickup;
        bool with_pickup = false;
        if (equals_cstr(t, "private")) {
            type = "0";
        } else if (is_watching_key(t, true) || equals_cstr(t, "park")) {
            type = "4", item = "PhoneNumber", value = account_name(target), with_pickup = true;
            pickup = key_feature(f.domain, KEY_CODE_PICKUP);
            if (!equals_cstr(t, "park"))
                append_char(pickup, '|');
        } else if (equals_cstr(t, "group")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_PICKUP);
        } else if (equals_cstr(t, "speed")) {
            type = "3", item = "PhoneNumber", value = b.parameter;
        } else if (equals_cstr(t, "intercom")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_INTERCOM) + account_name(target);
        } else if (equals_cstr(t, "vm")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_GOVM) + account_name(target);
        } else if (equals_cstr(t, "login")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
        } else if (equals_cstr(t, "cell")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_C3);
        } else if (equals_cstr(t, "redirect")) {
            type = "4", item = "PhoneNumber", value = key_feature(f.domain, KEY_CODE_CFAT) + b.parameter;
        } else if (equals_cstr(t, "url")) {
            type = "8", item = "URL", value = b.parameter;
        } else if (equals_cstr(t, "dtmf")) {
            type = "7", item = "DTMFCode", value = b.parameter;
        }
        if (type == nullptr)
            continue;
        int connection = to_int(b.identity) - 1;
        auto param = [&](const char* name, const str& v) {
            str line;
            str_format3(line, "<param name=\"PhoneUI.Keys.FunctionKeys.%m.%s\" value=\"%m\"/>",
                        format_arg_string(b.number), format_arg_cstr(name), format_arg_string(v));
            lines.push_back(line);
        };
        param("Type", S(type));
        param("DisplayName", button_label(account, f.domain, b));
        param("Connection", str_from_int(connection < 0 ? 0 : connection));
        if (item != nullptr)
            param(item, value);
        if (with_pickup)
            param("CallPickupCode", pickup);
    }
    return join_key_chunks(lines);
}

void count_line_keys(int account, const str& mac, int& count)
{
    key_frame f;
    key_frame_load(account, mac, f);
    count = 0;
    for (const button& b : f.list)
        if (equals_cstr(b.type, "private"))
            count++;
}
