// The action-URL settings of a domain and the room commands a hotel's
// property-management system sends. Both answer 200 whatever the command
// found; a room command says in its body what failed.
//
// Action URLs make the system call out to whatever a domain administrator
// writes, so a write is checked whole first (action_configuration_allowed:
// http or https, no internal target unless the system's allow list names
// it) and a refused value stores nothing and answers 400.
#include "web/rest/hotel_rooms.h"

#include "calls/presence/dialog_info.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/outbound_address.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"
#include "web/server/web_log.h"

namespace {

// The domain's action-URL columns, in the order the list shows them.
const table_column* const action_columns[] = {
    &domains_acturl_call,       &domains_acturl_wakeupcall, &domains_acturl_clearwakeup,
    &domains_acturl_missedwakeup, &domains_acturl_dnd,      &domains_acturl_cleardnd,
    &domains_acturl_roomcleaned, &domains_acturl_emergency, &domains_acturl_newcall,
    &domains_acturl_connect,    &domains_acturl_mailbox,    &domains_notification_url,
};

// Only names in action_columns are found, which keeps a settings request away from the other
// columns of the domain, such as max_extensions. An empty or unknown name gives nullptr.
const table_column* action_column(const str& name)
{
    for (const table_column* k : action_columns)
        if (!string_is_empty(name) && equals(k->name, name))
            return k;
    return nullptr;
}

// notification_url is a blank-separated list of bare URLs; the others hold
// one request description or URL each.
bool action_value_allowed(const table_column* column, const str& value)
{
    // Columns are told apart by address, which works because the list holds pointers to the one
    // global column object.
    if (column != &domains_notification_url)
        return action_configuration_allowed(value);
    // Two blanks in a row give an empty piece, which is skipped. An empty value therefore passes
    // and can clear the column. One refused URL refuses the whole value.
    for (const str& url : split(value, ' '))
        if (!string_is_empty(url) && !action_url_allowed(url))
            return false;
    return true;
}

// Column names are constants and go in with %s. Values are free text, often JSON themselves, so %j
// quotes and escapes them.
str action_settings_document(int domain)
{
    std::vector<str> items;
    for (const table_column* k : action_columns) {
        str item;
        str_format2(item, "{\"name\":\"%s\",\"value\":%j}", format_arg_string(k->name),
                    format_arg_string(get(domains, domain, *k)));
        items.push_back(item);
    }
    return S("{\"table\":\"domains\",\"settings\":[") + join(items, ',') + S("]}");
}

// Goes over the list twice, first to check and then to store, so that a refused entry late in the
// list cannot leave earlier ones already stored.
void save_action_settings(connection& c, int domain, const str& body)
{
    // No reply is sent on this return, so the size check has to have answered the request itself.
    if (!rest_settings_body_fits(c, body))
        return;
    // A body that is not valid JSON leaves v empty. The table name then does not match, and the
    // request ends with {} and nothing stored.
    json_value v;
    if (json_text_is_valid(body))
        json_parse(v, body);
    if (!equals_cstr(json_get_string(v, S("table")), "domains")) {
        send_rest_json(c, S("{}"));
        return;
    }
    const json_value& list = json_get_array(v, S("settings"));
    uint32_t n = json_array_size(list);
    for (uint32_t i = 0; i < n; i++) {
        const json_value& item = json_array_at(list, i);
        const table_column* column = action_column(json_get_string(item, S("name")));
        // An unknown name does not refuse the request; it passes here and is skipped again when
        // storing.
        if (column == nullptr || action_value_allowed(column, json_get_string(item, S("value"))))
            continue;
        // The log line names the column but not the refused value.
        if (web_log_wanted(LOG_WEBSERVER, 4, domain)) {
            str line;
            str_format1(line, "REST: Action URL for %s refused: not http(s) or an internal address",
                        format_arg_string(column->name));
            web_log(LOG_WEBSERVER, 4, domain, line, empty_str);
        }
        send_rest_bad_request(c);
        return;
    }
    // Every listed column's value has passed by now. Entries are stored in order, so when a name
    // comes twice the later value stays.
    for (uint32_t i = 0; i < n; i++) {
        const json_value& item = json_array_at(list, i);
        if (const table_column* column = action_column(json_get_string(item, S("name"))))
            set(domains, domain, *column, json_get_string(item, S("value")), true, true);
    }
    send_rest_json(c, S("{}"));
}

// Builds the inside of a JSON array without its brackets, so that reasons can be added one at a
// time: a second call turns {"reason":"a"} into {"reason":"a"},{"reason":"b"}. answer_failed adds
// the brackets.
void append_error(str& errors, const char* reason)
{
    if (!string_is_empty(errors))
        append_char(errors, ',');
    str item;
    str_format1(item, "{\"reason\":%j}", format_arg_string(S(reason)));
    append(errors, item);
}

// errors is JSON already and goes in with %s; %j would turn the list into one quoted string.
void answer_failed(connection& c, const str& errors)
{
    str out;
    str_format1(out, "{\"status\":\"failed\",\"errors\":[%s]}", format_arg_string(errors));
    send_rest_json(c, out);
}

void answer_reason(connection& c, const char* reason)
{
    str errors;
    append_error(errors, reason);
    answer_failed(c, errors);
}

// A wake-up time goes into the account's settings and its change log as
// text: no line breaks or other control bytes.
str printable(const str& text)
{
    str out;
    // Control bytes are dropped, not replaced: "07:30\r\nX: y" becomes "07:30X: y". The byte is
    // unsigned, so the bytes of UTF-8 letters, 0x80 and up, compare as large and are kept.
    for (int64_t i = 0; i < string_length(text); i++) {
        uint8_t b = str_data(text)[i];
        if (b >= 0x20 && b != 0x7f)
            append_char(out, b);
    }
    return out;
}

// Sends exactly one reply on each path: an early failure answers and returns, and everything else
// reaches the answer at the end. The account is tested before the command, so an unknown command
// for an unknown room reports the missing user.
void run_room_command(connection& c, int domain, const str& body, const str& room, const str& command)
{
    // The body is optional. Without valid JSON v stays empty, which is enough for setdnd, cleardnd
    // and clearwakeup.
    json_value v;
    if (json_text_is_valid(body))
        json_parse(v, body);
    // The lookup is within the domain of the request, so a room number that exists only in another
    // domain is not found.
    int account = find_account(domain, room);
    if (account == 0) {
        answer_reason(c, "User not found.");
        return;
    }
    if (!is_extension(account)) {
        answer_reason(c, "User is not extension.");
        return;
    }
    // The change log's client: the session's, or this request's address
    // for a caller that came with a header.
    http_session header_session;
    if (!http_session_exists(c))
        header_session.variables[S("ipadr")] = format_ip_address(tcp_peer_address(c.tcp).address, true);
    // A reference, not a copy: header_session is declared at function level so that it outlives
    // every use below.
    const http_session& session = http_session_exists(c) ? find_http_session(c) : header_session;

    str errors;
    if (equals_cstr(command, "checkin")) {
        // The guest's values are stored before the resync. The resync runs even when a dial plan
        // was not found, since the other parameters may have changed the account.
        room_action_command(account, session, v, errors);
        resync_accounts(account);
    } else if (equals_cstr(command, "checkout")) {
        // The reset comes before the parameters, so values sent with the check-out are written
        // after it and not reset again.
        reset_extension(account, session, 1);
        room_action_command(account, session, v, errors);
        resync_accounts(account);
    } else if (equals_cstr(command, "setdnd") || equals_cstr(command, "cleardnd")) {
        bool on = equals_cstr(command, "setdnd");
        log_account_change(account, session, S(on ? "Set DND to true" : "Set DND to false"));
        set_account_setting(account, S("dnd"), S(on ? "true" : "false"));
    } else if (equals_cstr(command, "setwakeup")) {
        // The time must be a JSON string: {"wakeuptime":730} is refused here, before anything is
        // logged or stored.
        if (!json_has_string(v, S("wakeuptime"))) {
            answer_reason(c, "Could not find wakeuptime.");
            return;
        }
        // Cleaned once, before both uses, so the change log and the setting hold the same text.
        str time = printable(json_get_string(v, S("wakeuptime")));
        str line;
        str_format1(line, "Set wakeup time to %s", format_arg_string(time));
        log_account_change(account, session, line);
        set_account_setting(account, S("wakeup"), time);
    } else if (equals_cstr(command, "clearwakeup")) {
        log_account_change(account, session, S("Clear wakeup time"));
        set_account_setting(account, S("wakeup"), str());
    } else {
        answer_reason(c, "Command not found.");
        return;
    }
    // Only room_action_command fills errors here; the other commands reach this point with it
    // empty.
    if (string_is_empty(errors))
        send_rest_json(c, S("{\"status\":\"ok\"}"));
    else
        answer_failed(c, errors);
}

} // namespace

// Parameters are applied in order and on their own: one that fails adds its reason, and the rest
// still run. Nothing is rolled back, so a failed answer can follow changes that were stored.
void room_action_command(int account, const http_session& session, const json_value& body, str& errors)
{
    const json_value& list = json_get_array(body, S("parameters"));
    int domain = account_domain(account);
    uint32_t n = json_array_size(list);
    for (uint32_t i = 0; i < n; i++) {
        const json_value& item = json_array_at(list, i);
        str name = json_get_string(item, S("name"));
        str value = json_get_string(item, S("value"));
        // An empty value is skipped, so a parameter cannot clear a setting: "email" with "" leaves
        // the address as it was.
        if (string_is_empty(name) || string_is_empty(value))
            continue;
        if (equals_cstr(name, "name")) {
            log_account_change(account, session, S("Setting name from ActionURL"));
            static const str blanks = S(" \t");
            // The part before the comma goes to display_name and the second to first_name:
            // "Doe,John" stores Doe and John. Blanks around each part are removed and further
            // parts ignored.
            set_account_setting(account, S("display_name"), trim(field(value, 0, ','), blanks));
            set_account_setting(account, S("first_name"), trim(field(value, 1, ','), blanks));
        } else if (equals_cstr(name, "email")) {
            log_account_change(account, session, S("Setting email from ActionURL"));
            set_account_setting(account, S("email_address"), value);
        } else if (equals_cstr(name, "dialplan")) {
            // Both name and domain must match, so a plan of the same name in another domain does
            // not count. 0 means none was found.
            int plan = find_row2(dial_plan, dial_plan_name.name, value, dial_plan_domain.name, str_from_int(domain));
            if (plan != 0) {
                log_account_change(account, session, S("Setting dialplan from ActionURL"));
                set(users, account, users_dial_plan, str_from_int(plan), true, true);
                // Skips the failure handling below, which belongs only to a plan that was not
                // found.
                continue;
            }
            if (log_enabled(LOG_SOAP, 4)) {
                str line;
                str_format2(line, "Command checkin: Dial plan %s not found in domain %s", format_arg_string(value),
                            format_arg_string(domain_name(domain)));
                log_add_message_global(LOG_SOAP, 4, 0, line, empty_str);
            }
            append_error(errors, "Requested dial plan not found.");
        } else if (equals_cstr(name, "credit")) {
            log_account_change(account, session, S("Add credit from ActionURL"));
            // Added as decimal amounts: 5.25 and "10.5" give 15.75. Since this adds to the balance
            // instead of setting it, sending the same check-in again adds the sum again.
            amount sum = amount_add(amount_parse(get(users, account, users_credit)), amount_parse(value));
            set(users, account, users_credit, amount_format(sum), true, true);
        } else if (equals_cstr(str_left(name, 10), "check-sync")) {
            if (log_enabled(LOG_GENERAL, 1))
                log_add_message_global(LOG_GENERAL, 1, 0, S("Anybody still set check-sync here?"), empty_str);
        }
    }
}

void rest_domain_actionurl_settings(connection& c, int domain, const str& method, const str& body)
{
    // The permission is tested before the method, so a caller without rights is denied even for a
    // method that is not supported.
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, action_settings_document(domain));
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        save_action_settings(c, domain, body);
    else
        rest_unsupported(c, S("REST: Unsupported call for domain admins"), domain);
}

void rest_domain_room(connection& c, int domain, const str& method, const str& body, const str& room,
                      const str& command, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    // A GET answers {} without looking at the room or the command, so reading such a path never
    // runs it.
    if (equals_cstr(method, "GET"))
        send_rest_json(c, S("{}"));
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        run_room_command(c, domain, body, room, command);
    else
        rest_unsupported(c, S("REST: Unsupported call for domain admins"), domain);
}
