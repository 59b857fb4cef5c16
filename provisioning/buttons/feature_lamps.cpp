// Feature-key lamps and line seizing.
#include "provisioning/buttons/feature_lamps.h"

#include <vector>

#include "calls/call_records.h"
#include "calls/control/star_codes.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/provisioning_services.h"
#include "calls/uri_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

str code_of(int domain, const table_column& column) { return get(domains, domain, column); }

bool is_code(const str& key, const str& code) { return !string_is_empty(code) && equals(key, code); }

bool all_digits(const str& text)
{
    if (string_is_empty(text))
        return false;
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The registrar names a new agent log-in subscription by the code and the
// subscriber's id ("*605" "12"), or by code, group id, ":" and subscriber
// ("*605" "7:12"); the lamps live under "*605" and "*6057:". Other keys
// stay as they are. group gets the group id (0 for any group).
str agent_lamp_key(const str& toggle, int account, const str& key, int& group)
{
    group = 0;
    if (string_is_empty(toggle) || string_length(key) <= string_length(toggle) ||
        !equals(str_left(key, string_length(toggle)), toggle))
        return key;
    str rest = substr_from(key, string_length(toggle));
    str id = str_from_int(account);
    if (equals(rest, id))
        return toggle;
    int colon = find_char(rest, ':');
    if (colon > 0 && all_digits(str_left(rest, colon)) && equals(substr_from(rest, colon + 1), id)) {
        group = to_int(str_left(rest, colon));
        return str_left(key, string_length(toggle) + colon + 1);
    }
    if (colon > 0 && colon == string_length(rest) - 1 && all_digits(str_left(rest, colon)))
        group = to_int(str_left(rest, colon));
    return key;
}

const char* user_state_type(int domain, const str& key)
{
    static const struct {
        table_column* column;
        const char* type;
    } types[] = {
        { &domains_code_dndt, "dnd" },           { &domains_code_cfat, "forward" },
        { &domains_code_agent_toggle, "acd" },   { &domains_code_c3, "cell" },
        { &domains_code_intercom, "intercom" },  { &domains_code_pickup, "pickup" },
        { &domains_code_govm, "mailbox" },
    };
    for (const auto& t : types)
        if (is_code(key, code_of(domain, *t.column)))
            return t.type;
    return "";
}

void publish_lamp(int account, int domain, const str& key, int row, virtual_dialog& lamp)
{
    str user;
    str_format2(user, "%s%d", format_arg_string(key), format_arg_int(account));
    resultset rows = subscriptions_for_key(domain, user, S("dialog")).sip;
    // A key that names no account is the subscriber's own lamp.
    for (int r : subscriptions_for_key(domain, key, S("dialog")).sip)
        if (to_int(get(registrations, r, registrations_fuser)) == account)
            resultset_insert(rows, r);
    for (int r : rows) {
        if (row != 0 && row != r)
            continue;
        dialog_list copy = lamp.list;
        notify_dialog_subscriber(account, r, copy, name_addr_uri_text(get(registrations, r, registrations_to)));
    }
    if (row != 0)
        return;
    str message;
    str_format2(message, "{\"action\":\"user-state\",\"type\":%j,\"extension\":%j}",
                format_arg_string(S(user_state_type(domain, key))), format_arg_string(account_name(account)));
    // Ids first: sending may close a connection.
    std::vector<int> ids;
    for (const auto& c : connection_map)
        if (c.second.protocol == CONNECTION_WEBSOCKET && c.second.domain_id == domain)
            ids.push_back(c.first);
    for (int id : ids) {
        auto c = connection_map.find(id);
        if (c != connection_map.end())
            send_websocket(c->second, 1, message);
    }
}

bool agent_logged_in(int account, int group)
{
    if (group > 0)
        return provisioning_hooks.acd_agent_logged_in != nullptr &&
               provisioning_hooks.acd_agent_logged_in(account, group);
    return provisioning_hooks.acd_agent_logged_in_any != nullptr &&
           provisioning_hooks.acd_agent_logged_in_any(account);
}

} // namespace

void notify_button_user_state(int account, const str& key, int row)
{
    int domain = account_domain(account);
    if (domain <= 0)
        return;
    str toggle = code_of(domain, domains_code_agent_toggle);
    int group = 0;
    str lamp_key = agent_lamp_key(toggle, account, key, group);
    auto lamps = virtual_dialogs.find(account);
    if (lamps != virtual_dialogs.end()) {
        auto lamp = lamps->second.find(lamp_key);
        if (lamp != lamps->second.end()) {
            publish_lamp(account, domain, lamp_key, row, lamp->second);
            return;
        }
    }
    if (string_is_empty(lamp_key))
        return;
    // First evaluation: set_virtual_dialog creates the lamp and calls back
    // with row 0, which tells every subscriber, the new one included.
    if (is_code(lamp_key, code_of(domain, domains_code_dndt))) {
        set_virtual_dialog(account, lamp_key, !equals_cstr(get_account_setting(account, S("dnd")), "false"));
    } else if (is_code(lamp_key, code_of(domain, domains_code_cfat))) {
        set_virtual_dialog(account, lamp_key, !string_is_empty(get_account_setting(account, S("cfa"))));
    } else if (is_code(lamp_key, code_of(domain, domains_code_c3))) {
        set_virtual_dialog(account, lamp_key, extension_in_trunk_call(account));
    } else if (is_code(lamp_key, code_of(domain, domains_code_intercom))) {
        set_virtual_dialog(account, lamp_key, count(legs, legs_ext.name, str_from_int(account)) > 0);
    } else if (is_code(lamp_key, code_of(domain, domains_code_pickup))) {
        notify_pickup_subscriber(domain, account, row);
    } else if (is_code(lamp_key, code_of(domain, domains_code_govm))) {
        str indicator = get_account_setting(account, S("vm_indicator"));
        set_virtual_dialog(account, lamp_key, to_int(field(indicator, 0, '/')) != 0);
    } else if (!string_is_empty(toggle) && string_length(lamp_key) >= string_length(toggle) &&
               equals(str_left(lamp_key, string_length(toggle)), toggle)) {
        set_virtual_dialog(account, lamp_key, agent_logged_in(account, group));
    }
}

void seize_line(int domain, int registration_row, const str& line_name)
{
    int line = find_account(domain, line_name);
    if (line == 0) {
        str text;
        str_format1(text, "Seize line: Cannot find line %s", format_arg_string(line_name));
        log_add_message_both(LOG_APP, 5, domain, text);
        return;
    }
    int row = to_int(get(users, line, users_id));
    set(colines, row, colines_user, get(registrations, registration_row, registrations_fuser), true, false);
    set(colines, row, colines_ts, u64_to_hex(static_cast<uint64_t>(clock_now_ns())), true, false);
    set(colines, row, colines_leg, str(), true, false);
    calculate_dialog_state(line);
}
