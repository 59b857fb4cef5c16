// /rest/user/<u>/registration and /rest/domain/<d>/registrations: the
// registrar's bindings of an extension (with its app push registrations)
// and of a domain, static bindings added and single ones removed.
#include "web/rest/rest_handlers.h"

#include "calls/control/call_clock.h"
#include "calls/presence/dialog_info.h"
#include "net/outbound_address.h"
#include "calls/web_services.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// A time column (monotonic ns as u64_to_hex writes it) against now, in
// seconds rounded by half a second and truncated toward zero; a column of
// any other form counts as time 0.
int64_t seconds_between(int64_t later_ns, int64_t earlier_ns)
{
    // Adding half a second before the division gives 30 for 30.4 s and 3600 for 3599.6 s. Below
    // zero the truncation works the other way: -2.6 s becomes -2.1 and then -2, and 0.4 s becomes
    // 0.
    return (later_ns - earlier_ns + 500000000) / 1000000000;
}
// The cast to a signed type lets the differences taken from it go below zero for times that have
// passed.
int64_t column_ns(const str& text) { return static_cast<int64_t>(hex_to_u64(text)); }

// Shows the name of the account when the column holds the id of an existing one, and otherwise the
// stored text itself, for instance "sip:x".
str registered_for(const str& tuser)
{
    int account = to_int(tuser);
    if (account > 0 && row_exists(users, account))
        return account_name(account);
    return tuser;
}

// Reading has a side effect here: bindings of the account that have run out are deleted on the way
// and left out of the answer. rest_domain_registrations lists such rows and deletes nothing.
void list_account(connection& c, int account)
{
    int64_t now = call_monotonic_now();
    str out = S("[");
    for (int row : find_rows(registrations, registrations_fuser.name, str_from_int(account))) {
        str date = get(registrations, row, registrations_date);
        // Means something only when there is a date, so both uses below test the date first.
        int64_t left = seconds_between(column_ns(date), now);
        // The limit is the rounded value: a binding with 0.4 s left counts as 0 and goes now. One
        // without a date is static and must never be removed here.
        if (!string_is_empty(date) && left <= 0) {
            delete_registration(row);
            continue;
        }
        str event = get(registrations, row, registrations_event);
        str item;
        // The id is the row, which is what remove_binding expects back. An empty event stands for
        // a plain registration, shown as REGISTER, and the duration is text so that a static
        // binding can have an empty one.
        str_format7(item,
                    "{\"id\":%d,\"event\":%j,\"to\":%j,\"adr\":%j,\"contact\":%j,\"user-agent\":%j,"
                    "\"duration\":%j}",
                    format_arg_int(row), format_arg_string(string_is_empty(event) ? S("REGISTER") : event),
                    format_arg_string(registered_for(get(registrations, row, registrations_tuser))),
                    format_arg_string(get(registrations, row, registrations_adr)),
                    format_arg_string(get(registrations, row, registrations_contact)),
                    format_arg_string(get(registrations, row, registrations_user_agent)),
                    format_arg_string(string_is_empty(date) ? str() : str_from_long(left)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    str name = account_name(account);
    // Push registrations live in a table of their own with its own ids. The event "wakeup" marks
    // them in the list and has to be sent back with the id to delete one.
    for (int row : find_rows(fcmregs, fcmregs_user.name, str_from_int(account))) {
        str token = get(fcmregs, row, fcmregs_token);
        str item;
        str_format5(item, "{\"id\":%d,\"event\":\"wakeup\",\"to\":%j,\"contact\":%j,\"user-agent\":%j,\"token\":%j}",
                    format_arg_int(row), format_arg_string(name), format_arg_string(token),
                    format_arg_string(get(fcmregs, row, fcmregs_ua)), format_arg_string(token));
        // The list may already hold bindings, so the comma depends on the text so far and not on
        // this loop's first pass.
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// Event packages are tokens compared case-sensitively (RFC 6665 8.2.1):
// only A-Z is folded.
str lower_ascii_letters(const str& text)
{
    // Works byte by byte: 'R' (82) becomes 'r' (114), and bytes above 127 pass unchanged, so
    // multi-byte characters stay whole.
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        append_char(out, static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    }
    return out;
}

// Whether a user who is no administrator of the domain may add the contact:
// a SIP URI whose host is no internal address literal. An http(s) contact
// would have the system post to it, and a SIP one at an internal address
// would fork the extension's calls into the network behind the system.
bool user_may_add_contact(const str& contact)
{
    str lower = to_lower(contact);
    // The scheme is compared in lower case, so "SIPS:" passes, and skip is its length. 0 stands
    // for any other beginning, such as "tel:" or "http:", and ends in a refusal.
    int skip = equals_cstr(str_left(lower, 4), "sip:") ? 4 : equals_cstr(str_left(lower, 5), "sips:") ? 5 : 0;
    if (skip == 0)
        return false;
    str rest = substr_from(contact, skip);
    for (char stop : { ';', '?', '>' }) {
        int at = find_char(rest, stop);
        if (at >= 0)
            rest = str_left(rest, at);
    }
    int at = find_last(rest, S("@"));
    str host_port = at >= 0 ? substr_from(rest, at + 1) : rest;
    return notification_host_allowed(host_port);
}

// Reports the totals for the system, the domain and the extension. Each hook may be unset on its
// own. The second count of each pair covers rows with an empty event, so a binding for an event
// package raises only the first.
void record_registration_counts(int domain, int account)
{
    int64_t now = call_monotonic_now();
    str domain_text = str_from_int(domain);
    str account_text = str_from_int(account);
    if (web_service_hooks.stats_record_global_registrations != nullptr)
        web_service_hooks.stats_record_global_registrations(now, row_count(registrations),
                                                            count(registrations, registrations_event.name, str()));
    if (web_service_hooks.stats_record_domain_registrations != nullptr)
        web_service_hooks.stats_record_domain_registrations(
            domain, now, count(registrations, registrations_domain.name, domain_text),
            count_matching2(registrations, registrations_domain.name, domain_text, registrations_event.name, str()));
    if (web_service_hooks.stats_record_extension_registrations != nullptr)
        web_service_hooks.stats_record_extension_registrations(
            account, now, count(registrations, registrations_fuser.name, account_text),
            count_matching2(registrations, registrations_fuser.name, account_text, registrations_event.name, str()));
}

// Every refusal comes before create_row, so a rejected request leaves no row behind. The order
// decides the answer: 404 for an account use that takes no bindings, then false for a missing
// contact, then 403 for one the user may not add.
void add_static_binding(connection& c, int account, const str& body)
{
    json_value value;
    json_parse(value, body);
    // A number, as in {"adr":7}, reads as empty text just like a missing member, and ends in the
    // answer false.
    str contact = json_get_string(value, S("adr"));
    str event = json_get_string(value, S("event"));
    str use = get_account_setting(account, S("euse"));
    if (equals_cstr(use, "noreg") || equals_cstr(use, "mailbox") || equals_cstr(use, "app")) {
        send_rest_response(c, 404, S("Not Found"), str(), str());
        return;
    }
    if (string_is_empty(contact)) {
        send_rest_json(c, S("false"));
        return;
    }
    int domain = account_domain(account);
    // Administrators of the domain skip the contact check and may add http contacts and internal
    // addresses.
    if (!rest_is_domain_admin(c, domain) && !user_may_add_contact(contact)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    // The row is filled column by column and written once at the end. Names go into from and to,
    // the account id into fuser and tuser: the extension is registered by itself for itself.
    int row = create_row(registrations, false);
    str name = account_name(account);
    str account_text = str_from_int(account);
    // No date and no start: the binding never expires.
    set(registrations, row, registrations_domain, str_from_int(domain), false, true);
    set(registrations, row, registrations_from, name, false, true);
    set(registrations, row, registrations_to, name, false, true);
    set(registrations, row, registrations_fuser, account_text, false, true);
    set(registrations, row, registrations_tuser, account_text, false, true);
    set(registrations, row, registrations_contact, contact, false, true);
    set(registrations, row, registrations_event, lower_ascii_letters(event), false, true);
    write_row(registrations, row, true);
    // Must follow the creation of the row, since the counts are taken from the table and are to
    // include it.
    record_registration_counts(domain, account);
    send_rest_json(c, S("true"));
}

// Answers true whether or not something was removed, so a caller cannot find out which ids exist
// in other accounts.
void remove_binding(connection& c, int account, const str& query)
{
    str id, event;
    query_args2(query, S("id"), id, S("event"), event);
    int row = to_int(id);
    str account_text = str_from_int(account);
    // The same id can exist in both tables, so the event alone decides which one is touched.
    if (equals_cstr(event, "wakeup")) {
        if (row > 0 && row_exists(fcmregs, row) && equals(get(fcmregs, row, fcmregs_user), account_text))
            delete_row(fcmregs, row);
    } else if (row > 0 && row_exists(registrations, row) &&
               (equals(get(registrations, row, registrations_fuser), account_text) ||
                equals(get(registrations, row, registrations_tuser), account_text))) {
        // Reached when the account is on either side of the binding: the one that registered it,
        // or the one it was registered for.
        delete_registration(row);
    }
    send_rest_json(c, S("true"));
}

} // namespace

// Access is checked once here for all methods; the three helpers rely on it and do not check the
// account again.
void rest_user_registration(connection& c, int user, const str& method, const str& query, const str& body)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET"))
        list_account(c, user);
    else if (equals_cstr(method, "POST"))
        add_static_binding(c, user, body);
    else if (equals_cstr(method, "DELETE"))
        remove_binding(c, user, query);
    else
        rest_unsupported(c, S("REST: Unsupported call"));
}

void rest_domain_registrations(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    int64_t now = call_monotonic_now();
    str out = S("[");
    // The empty event selects plain registrations, which keeps subscriptions such as presence out
    // of the list.
    for (int row : find_rows2(registrations, registrations_domain.name, str_from_int(domain),
                              registrations_event.name, str())) {
        str date = get(registrations, row, registrations_date);
        str start = get(registrations, row, registrations_start);
        // 0 also stands for a binding without expiry, and a negative value for one that has run
        // out: -2 for 2.6 s ago.
        int64_t left = string_is_empty(date) ? 0 : seconds_between(column_ns(date), now);
        int64_t total = string_is_empty(start) ? 0 : seconds_between(now, column_ns(start));
        str fuser = get(registrations, row, registrations_fuser);
        str item;
        // Here the id is that of the account and not of the row, so two bindings of one extension
        // share it, and it is no id to delete by. Both times go through %s to appear as bare
        // numbers.
        str_format9(item,
                    "{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%s,\"total\":%s,\"www\":%j,\"username\":%j,"
                    "\"contact\":%j,\"adr\":%j}",
                    format_arg_int(to_int(fuser)), format_arg_string(account_name(to_int(fuser))),
                    format_arg_string(get(registrations, row, registrations_user_agent)),
                    format_arg_string(str_from_long(left)), format_arg_string(str_from_long(total)),
                    format_arg_string(get(registrations, row, registrations_www)),
                    format_arg_string(get(registrations, row, registrations_un)),
                    format_arg_string(get(registrations, row, registrations_contact)),
                    format_arg_string(get(registrations, row, registrations_adr)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
