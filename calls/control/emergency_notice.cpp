/*
 * Matches dialled numbers against a domain's emergency list and, for an emergency call, builds one
 * subject and body and sends them over whichever channels are set up. The position reported by
 * find_emergency_number has the same meaning as the index emergency_call_notice takes: it picks
 * the field at that place in the "edest" lists. The notice reads the call, account, domain and
 * location rows first, passes the resulting texts to the callbacks in emergency_hooks and
 * call_hooks, then settles the destination and marks the call. That mark is what is_emergency_call
 * reads back later.
 */
#include "calls/control/emergency_notice.h"

#include <vector>
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The header's initialisers leave its entries null, so mail, notification and page are skipped
// until something assigns them.
emergency_notice_services emergency_hooks;

namespace {

str uri_user_of(const str& party_text)
{
    name_addr party;
    name_addr_from_text(party, party_text);
    return sip_uri_user(name_addr_uri_const(party));
}

// Field n of a list separated by runs of blanks; empty past its end.
str nth_field(const str& list, int n) { return field(list, n, ' '); }

// The 2 is a minimum width, so March gives "03".
str two_digits(int value) { return str_from_int(value, 2); }

// The location row's columns as the action requests name them.
const struct {
    // Receivers of the action request see this name, so changing it changes what they have to look
    // for.
    const char* variable;
    // A pointer, so that one loop can read different columns of the same row.
    const table_column* column;
} location_columns[] = {
    { "location-name", &locations_name },         { "location-comment", &locations_comment },
    { "location-street", &locations_street },     { "location-apartment", &locations_apartment },
    { "location-city", &locations_city },         { "location-state", &locations_state },
    { "location-zip", &locations_zip },           { "location-country", &locations_country },
    { "location-latitude", &locations_latitude }, { "location-longitude", &locations_longitude },
};

// The optional body lines, each only when its column is set.
const struct {
    // Used as a format with a single string argument, so a pattern needs exactly one %s and its
    // own line end.
    const char* pattern;
    const table_column* column;
} address_lines[] = {
    { "Street: %s\n", &locations_street }, { "Additional Info: %s\n", &locations_apartment },
    { "City: %s\n", &locations_city },     { "State: %s\n", &locations_state },
    { "Zip code: %s\n", &locations_zip },  { "Country: %s\n", &locations_country },
};

void append_line(str& body, const char* pattern, const str& value)
{
    str line;
    str_format1(line, pattern, format_arg_string(value));
    body = body + line;
}

// Position counts before ownership: both lists are tried at the index before either list's first
// field is used.
str emergency_destination(int domain, int account, int index)
{
    str own = account != 0 ? get_account_setting(account, str_from_cstr("edest")) : str();
    str shared = get(domains, domain, domains_edest);
    // With own "999", shared "911 0112" and index 1, the own field 1 is empty, so 0112 wins over
    // 999. With shared "911" both fields 1 are empty and 999 is taken.
    const str candidates[] = { nth_field(own, index), nth_field(shared, index), nth_field(own, 0),
                               nth_field(shared, 0) };
    for (const str& c : candidates)
        if (!string_is_empty(c))
            return c;
    // Empty tells the caller that neither list has a usable field.
    return str();
}

// A paging group by account id, or by its alias in the domain.
int paging_group(int domain, const str& value)
{
    // An unset value ends here and is not looked up as an alias.
    if (string_is_empty(value))
        return 0;
    // A decimal value is taken as an id and is not tried as an alias, so a group whose alias is
    // all digits has to be given by its id.
    int group = is_decimal_number(value) ? to_int(value) : find_account(domain, value);
    // Zero covers both an unknown account and one that is not a group, such as an ordinary
    // extension.
    return group != 0 && is_hoot(group) ? group : 0;
}

} // namespace

// On a miss index keeps the value it came in with. With duplicate entries the first position wins.
bool find_emergency_number(int domain, const str& number, int& index)
{
    str list = get(domains, domain, domains_e911);
    for (int i = 0;; i++) {
        str entry = nth_field(list, i);
        // This is the loop's only end besides a match. Runs of blanks count as one separator, so
        // an empty field means the list is over and not a gap in it.
        if (string_is_empty(entry))
            return false;
        // Only the entry is normalised here. The caller must have normalised number for the same
        // domain, or the two forms may differ.
        if (equals(normalize_phone_number(domain, entry), number)) {
            index = i;
            return true;
        }
    }
}

// emergency_call_notice writes this value after the mail, notification and action requests, so a
// callback that asks during them may still find the call unmarked.
bool is_emergency_call(int call) { return equals_cstr(get(cobjs, call, cobjs_priority), "911"); }

void emergency_call_notice(int call, int leg, int domain, int account, int index,
                           str& destination)
{
    str from = get(cobjs, call, cobjs_from);
    str dialled = uri_user_of(get(cobjs, call, cobjs_to));
    str caller_number = uri_user_of(from);
    // Without a configured destination the number goes out as it was
    // dialled: the call's To names the number the call first went to,
    // which is not the emergency number when an attendant or a redirect
    // dials it.
    str configured = emergency_destination(domain, account, index);
    // target serves the log line and the caller's display, while configured alone decides whether
    // destination is written.
    str target = string_is_empty(configured) ? dialled : configured;

    // The caller's own location goes first; the domain's default replaces it when it is unset or
    // 0.
    str location_id = account != 0 ? get_account_setting(account, str_from_cstr("location")) : str();
    if (to_int(location_id) == 0)
        location_id = get(domains, domain, domains_default_location);
    int location = to_int(location_id);
    // The range test comes first, so no row is read for 0 or a negative id. A row without a name
    // counts as no location, and its street and city then appear in neither the body nor the
    // variables.
    bool located = location > 0 && !string_is_empty(get(locations, location, locations_name));

    // The clock counts milliseconds. The whole seconds also go out as "epoch", independent of the
    // timezone that shifts the printed time.
    int64_t seconds = static_cast<int64_t>(call_time_now() / 1000);
    local_time t = get_localtime3(seconds, get_domain_timezone(domain));
    str clock = two_digits(t.hours) + str_from_cstr(":") + two_digits(t.minutes) +
                str_from_cstr(":") + two_digits(t.seconds);

    str subject;
    str display = get(domains, domain, domains_display);
    if (!string_is_empty(display))
        subject = display + str_from_cstr(": ");
    str calling;
    str_format2(calling, "%s is calling %s", format_arg_string(caller_number),
                format_arg_string(dialled));
    subject = subject + calling;

    str name = account != 0 ? account_name(account) : str();
    str body;
    // The year is passed as a number; month and day are passed as text, because they need the
    // leading zero.
    if (account != 0)
        str_format8(body, "Account %s (%s %s) is calling the emergency number %s at %s/%s/%s %s.\n",
                    format_arg_string(name),
                    format_arg_string(get_account_setting(account, str_from_cstr("first_name"))),
                    format_arg_string(get_account_setting(account, str_from_cstr("display_name"))),
                    format_arg_string(dialled), format_arg_int(t.year),
                    format_arg_string(two_digits(t.month)), format_arg_string(two_digits(t.day)),
                    format_arg_string(clock));
    else
        str_format5(body, "Someone is calling the emergency number %s at %s/%s/%s %s.\n",
                    format_arg_string(dialled), format_arg_int(t.year),
                    format_arg_string(two_digits(t.month)), format_arg_string(two_digits(t.day)),
                    format_arg_string(clock));
    if (located) {
        if (string_is_empty(name))
            body = body + str_from_cstr("Set location:\n");
        else
            append_line(body, "Set location for %s:\n", name);
        append_line(body, "Caller Name: %s\n", get(locations, location, locations_name));
        // Written even when empty, unlike the address lines that follow.
        append_line(body, "Comment: %s\n", get(locations, location, locations_comment));
        for (const auto& l : address_lines) {
            str value = get(locations, location, *l.column);
            if (!string_is_empty(value))
                append_line(body, l.pattern, value);
        }
        str latitude = get(locations, location, locations_latitude);
        str longitude = get(locations, location, locations_longitude);
        // One coordinate alone gives no line, though it still goes out as a variable below.
        if (!string_is_empty(latitude) && !string_is_empty(longitude)) {
            str line;
            str_format2(line, "Coordinates: %s,%s\n", format_arg_string(latitude),
                        format_arg_string(longitude));
            body = body + line;
        }
    }

    if (emergency_hooks.email_domain_notification != nullptr)
        emergency_hooks.email_domain_notification(domain, subject, body, empty_str);
    if (emergency_hooks.send_notification != nullptr)
        emergency_hooks.send_notification(domain, SETTING_EMAIL_EMERGENCY_CALL, subject, body,
                                          empty_str);

    // Built once for both requests. Without a location the names stay in the list with empty
    // values, so the set of variables is the same for each call.
    std::vector<str_pair> variables;
    for (const auto& c : location_columns)
        variables.push_back({ str_from_cstr(c.variable),
                              located ? get(locations, location, *c.column) : str() });
    variables.push_back({ str_from_cstr("epoch"), str_from_long(seconds) });
    variables.push_back({ str_from_cstr("emergencynumber"), dialled });
    variables.push_back({ str_from_cstr("domain"), domain_name(domain) });
    variables.push_back({ str_from_cstr("extension"), name });
    // The left spelling is the variable sent, the right one the account setting it is read from.
    static const char* const params[][2] = { { "parm1", "param1" }, { "parm2", "param2" },
                                             { "parm3", "param3" } };
    for (const auto& p : params)
        variables.push_back({ str_from_cstr(p[0]),
                              account != 0 ? get_account_setting(account, str_from_cstr(p[1]))
                                           : str() });
    if (call_hooks.send_action_url != nullptr) {
        // Both requests go out when both are set, the account's before the domain's.
        const str urls[] = {
            account != 0 ? get_account_setting(account, str_from_cstr("acturl_emergency")) : str(),
            get(domains, domain, domains_acturl_emergency),
        };
        for (const str& url : urls)
            if (!string_is_empty(url))
                call_hooks.send_action_url(domain, url, variables);
    }

    if (!string_is_empty(target)) {
        if (call_log_wanted(LOG_APP, 4, domain)) {
            str line;
            str_format2(line, "Calling emergency number %s from extension %s",
                        format_arg_string(dialled), format_arg_string(caller_number));
            call_log(LOG_APP, 4, domain, line, empty_str);
        }
        // Nothing is posted to the caller's leg when the dialled number is also the destination.
        if (!equals(target, dialled)) {
            name_addr shown;
            name_addr_from_text(shown, from);
            sip_uri uri;
            sip_uri_init(uri);
            sip_uri_from_parts(uri, sip_uri_scheme(name_addr_uri_const(shown)), target,
                               domain_name(domain), str());
            name_addr identity;
            name_addr_default_init(identity);
            name_addr_set_display(identity, target);
            name_addr_set_uri(identity, uri);
            post_caller_id(get(legs, leg, legs_id), print_name_addr(identity));
            name_addr_destroy(identity);
            sip_uri_destroy(uri);
        }
        // Without a configured number destination is left as passed in. Writing target instead
        // could replace the emergency number with the attendant's number that To names.
        if (!string_is_empty(configured))
            destination = configured;
    }

    set(cobjs, call, cobjs_priority, str_from_cstr("911"), false, false);
    // These are the account's stored settings, not values of this call, and nothing in this
    // function puts them back.
    if (account != 0) {
        set_account_setting(account, str_from_cstr("dnd"), str_from_cstr("false"));
        set_account_setting(account, str_from_cstr("cfa"), str());
    }

    int group = paging_group(domain, get(domains, domain, domains_epage));
    int file = to_int(get(domains, domain, domains_efile));
    // The page needs a real group, an existing audio file and the callback; if one is missing it
    // is skipped without affecting the call, which is already marked.
    if (group != 0 && file > 0 && row_exists(audiofiles, file) &&
        emergency_hooks.hoot_request != nullptr)
        emergency_hooks.hoot_request(group, domain, account_name(group),
                                     get(audiofiles, file, audiofiles_name), 0);
}
