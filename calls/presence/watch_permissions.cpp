// Watch and pickup permissions, and the phones' feature-event bodies.
#include "calls/presence/watch_permissions.h"

#include "calls/presence/presence_hooks.h"
#include "config/accounts.h"
#include "core/dial_pattern.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "formats/xml.h"
#include "store/schema_tables.h"
#include "store/table.h"

// 0 refused, 1 allowed, 2 allowed without pickup.
static int watch_permission(int watched, int watcher)
{
    str list = get(users, watched, users_dialog_subscribe);
    if (string_is_empty(list) || watched == watcher)
        return 1;
    str name = account_name(watcher);
    for (const str& entry : split(list, ' ')) {
        int colon = find_char(entry, ':');
        str pattern = colon < 0 ? entry : str_left(entry, colon);
        if (string_is_empty(pattern) || !match_dial_pattern(name, pattern))
            continue;
        str flag = colon < 0 ? str() : substr_from(entry, colon + 1);
        return equals_cstr(flag, "np") ? 2 : 1;
    }
    return 0;
}

bool dialog_subscribe_allowed(int watched, int watcher)
{
    return watch_permission(watched, watcher) != 0;
}

bool pickup_allowed(int watched, int picker)
{
    return watch_permission(watched, picker) == 1;
}

http_session registration_ipadr_params(int row)
{
    http_session s;
    s.variables[str_from_cstr("ipadr")] = get(registrations, row, registrations_adr);
    return s;
}

http_session leg_ipadr_params(int leg)
{
    http_session s;
    s.variables[str_from_cstr("ipadr")] = get(legs, leg, legs_source);
    return s;
}

namespace {

// The local name (after any prefix), lower-cased.
str local_name(const str& name)
{
    int colon = find_last(name, str_from_cstr(":"));
    return to_lower(colon < 0 ? name : substr_from(name, colon + 1));
}

struct feature_values {
    bool forwarding = false, dnd = false, agent = false;
    str forwarding_type, activate, target, ring_count, dnd_on, agent_state;
};

void read_children(const xml_node& element, feature_values& v)
{
    str buffer = element.text;
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        xml_node child;
        xml_parse(child, token, XML_DOCUMENT);
        if (string_is_empty(child.name))
            continue;
        str name = local_name(child.name);
        str text = xml_text_unescaped(child);
        if (equals_cstr(name, "forwardingtype"))
            v.forwarding_type = to_lower(text);
        else if (equals_cstr(name, "activateforward"))
            v.activate = to_lower(text);
        else if (equals_cstr(name, "forwarddn"))
            v.target = text;
        else if (equals_cstr(name, "ringcount"))
            v.ring_count = text;
        else if (equals_cstr(name, "donotdisturbon"))
            v.dnd_on = to_lower(text);
        else if (equals_cstr(name, "requestedagentstate"))
            v.agent_state = to_lower(text);
    }
}

void change(int account, int row, const str& text)
{
    log_account_change(account, registration_ipadr_params(row), text);
}

void apply_forwarding(int account, int row, const feature_values& v)
{
    bool on = equals_cstr(v.activate, "true");
    str line;
    if (equals_cstr(v.forwarding_type, "forwardimmediate")) {
        if (on)
            str_format1(line, "Call forward to %s set from phone", format_arg_string(v.target));
        else
            line = str_from_cstr("Call forward cleared from phone");
        change(account, row, line);
        set_account_setting(account, str_from_cstr("cfa"), on ? v.target : str());
    } else if (equals_cstr(v.forwarding_type, "forwardbusy")) {
        if (on)
            str_format1(line, "Call forward on busy to %s set from phone", format_arg_string(v.target));
        else
            line = str_from_cstr("Call forward on busy cleared from phone");
        change(account, row, line);
        set_account_setting(account, str_from_cstr("cfb"), on ? v.target : str());
    } else if (equals_cstr(v.forwarding_type, "forwardnoans")) {
        if (!on) {
            change(account, row, str_from_cstr("Call forward on no answer cleared from phone"));
            set_account_setting(account, str_from_cstr("cfn"), str());
            return;
        }
        set_account_setting(account, str_from_cstr("cfn"), v.target);
        if (!string_is_empty(v.ring_count)) {
            int seconds = to_int(v.ring_count) * 5;
            str_format2(line, "Call forward on no answer to %s after %d seconds set from phone",
                        format_arg_string(v.target), format_arg_int(seconds));
            change(account, row, line);
            set_account_setting(account, str_from_cstr("cfn_timeout"), str_from_int(seconds));
        } else {
            str_format1(line, "Call forward on no answer to %s set from phone",
                        format_arg_string(v.target));
            change(account, row, line);
        }
    }
}

} // namespace

void phone_feature_event(int account, int row, const str& body)
{
    feature_values v;
    str buffer = body;
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        xml_node element;
        xml_parse(element, token, XML_DOCUMENT);
        if (string_is_empty(element.name))
            continue;
        str name = local_name(element.name);
        if (equals_cstr(name, "setforwarding"))
            v.forwarding = true;
        else if (equals_cstr(name, "setdonotdisturb"))
            v.dnd = true;
        else if (equals_cstr(name, "setagentstate"))
            v.agent = true;
        else
            continue;
        read_children(element, v);
    }
    if (v.forwarding) {
        apply_forwarding(account, row, v);
    } else if (v.dnd) {
        str line;
        str_format1(line, "DND set to %s set from phone", format_arg_string(v.dnd_on));
        change(account, row, line);
        set_account_setting(account, str_from_cstr("dnd"),
                            str_from_cstr(equals_cstr(v.dnd_on, "true") ? "true" : "false"));
    } else if (v.agent) {
        if (equals_cstr(v.agent_state, "loggedon") && presence_hooks.acd_login_agent_all != nullptr)
            presence_hooks.acd_login_agent_all(account);
        else if (equals_cstr(v.agent_state, "loggedoff") &&
                 presence_hooks.acd_logout_agent_all != nullptr)
            presence_hooks.acd_logout_agent_all(account, 1);
    }
}
