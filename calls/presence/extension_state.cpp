// Extension state fragments.
#include "calls/presence/extension_state.h"

#include "calls/control/call_objects.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "config/accounts.h"
#include "core/format.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

namespace {

// Builds the state text that clients get for one account, reading the live tables on each request
// and storing nothing. render_extension_state picks the form by account type: extensions get their
// call code, registration and do-not-disturb members, service accounts a list of calls, orbits the
// parked calls. An empty string means there is nothing to add. JSON pieces begin with a comma
// because they are meant to follow other members of an object.
const char* const leg_codes[] = { LEG_STATE_ALERTING, LEG_STATE_CONNECTED, LEG_STATE_HOLDING,
                                  LEG_STATE_ONHOLD, LEG_STATE_RINGBACK };

// The rank is the position in leg_codes, so the order of that array is the priority: alerting is 0
// and ringback 4. A state not listed there, such as terminated, gets 5 and is never shown.
int leg_rank(const str& state)
{
    for (int i = 0; i < 5; i++)
        if (equals_cstr(state, leg_codes[i]))
            return i;
    return 5;
}

// Both formats must take exactly one argument, already wrapped by a format_arg function, because
// the same slot serves whichever is chosen.
void append_member(str& out, bool json, const char* json_format, const char* xml_format,
                   int slot)
{
    str piece;
    str_format1(piece, json ? json_format : xml_format, slot);
    append(out, piece);
}

// Shows the best-ranked leg of the extension: with one connected and one alerting leg the ranks
// are 1 and 0, so the code is alerting. Without a ranked leg the code is left out altogether.
str extension_members(int account, bool json)
{
    str out;
    int best = 5;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        int rank = leg_rank(get(legs, leg, legs_state));
        if (rank < best)
            best = rank;
    }
    if (best < 5)
        append_member(out, json, ",\"code\":\"%s\"", "<code>%s</code>\r\n",
                      format_arg_cstr(leg_codes[best]));
    // Subscriptions share this table and carry an event name, so the empty event restricts the
    // match to real registrations.
    bool registered = first_match2(registrations, registrations_tuser.name, str_from_int(account),
                                   registrations_event.name, str()) != 0;
    const char* word = registered ? "true" : "false";
    append_member(out, json, ",\"registered\":%s", "<registered>%s</registered>\r\n",
                  format_arg_cstr(word));
    // An installed hook decides alone; the account's stored setting counts only when there is
    // none.
    bool dnd = presence_hooks.extension_dnd_active != nullptr
                   ? presence_hooks.extension_dnd_active(account, 0)
                   : is_true(get_account_setting(account, str_from_cstr("dnd")));
    append_member(out, json, ",\"dnd\":%s", "<dnd>%s</dnd>\r\n",
                  format_arg_cstr(dnd ? "true" : "false"));
    // The reasons go out in the JSON form only. They are free text, so %j quotes and escapes them.
    if (json) {
        str reasons;
        str_format2(reasons, ",\"dnd_reason\":%j,\"dnd_cust_reason\":%j",
                    format_arg_string(get_account_setting(account, str_from_cstr("dnd_reason"))),
                    format_arg_string(get_account_setting(account, str_from_cstr("dnd_cust_reason"))));
        append(out, reasons);
    }
    return out;
}

} // namespace

// An account without calls gives an empty string, but one whose calls are all skipped below still
// gives an empty JSON array.
str render_extension_calls(int account, const str& type, bool json)
{
    resultset calls = find_rows(cobjs, cobjs_iu.name, str_from_int(account));
    if (resultset_empty(calls))
        return str();
    str out = json ? str_from_cstr(",\"calls\":[") : str();
    bool first = true;
    for (int call : calls) {
        str state = get(cobjs, call, cobjs_state);
        if (string_is_empty(state))
            continue;
        str is = get(cobjs, call, cobjs_is);
        bool pickup = false;
        // A queue call can be picked up while it is ringing or next, a hunt call until it is
        // connected. In both, a call with no service state yet is skipped; other account types
        // list it without a pickup.
        if (equals_cstr(type, "acds")) {
            if (string_is_empty(is))
                continue;
            pickup = equals_cstr(is, SERVICE_STATE_RINGING) || equals_cstr(is, "next");
        } else if (equals_cstr(type, "hunts")) {
            if (string_is_empty(is))
                continue;
            pickup = !equals_cstr(is, SERVICE_STATE_CONNECTED);
        }
        str code;
        // Without a connect code in the call's domain there is nothing to dial, so the pickup is
        // withdrawn.
        if (pickup) {
            int domain = to_int(get(cobjs, call, cobjs_domain));
            code = domain > 0 ? get(domains, domain, domains_code_connect) : str();
            pickup = !string_is_empty(code);
        }
        // The leg's row number completes the dial string: code *601 and leg 57 give *60157.
        int leg = to_int(get(cobjs, call, cobjs_leg));
        str entry;
        if (json) {
            if (!first)
                append_char(entry, ',');
            str head;
            str_format3(head, "{\"from\":%j,\"to\":%j,\"state\":%j",
                        format_arg_string(get(cobjs, call, cobjs_from)),
                        format_arg_string(get(cobjs, call, cobjs_to)), format_arg_string(state));
            append(entry, head);
            if (pickup) {
                str p;
                str_format2(p, ",\"pickup\":\"%s%d\"", format_arg_string(code), format_arg_int(leg));
                append(entry, p);
            }
            append_char(entry, '}');
        } else {
            str_format3(entry, "<call>\r\n<from>%m</from>\r\n<to>%m</to>\r\n<state>%m</state>\r\n",
                        format_arg_string(get(cobjs, call, cobjs_from)),
                        format_arg_string(get(cobjs, call, cobjs_to)), format_arg_string(state));
            if (pickup) {
                str p;
                str_format2(p, "<pickup>%s%d</pickup>\r\n", format_arg_string(code),
                            format_arg_int(leg));
                append(entry, p);
            }
            append_cstr(entry, "</call>\r\n");
        }
        append(out, entry);
        // Cleared only after an entry is written, so skipped calls cannot leave a stray comma.
        first = false;
    }
    if (json)
        append_char(out, ']');
    return out;
}

// No call is filtered out here, so the array has one element for each call found.
str render_orbit_calls(int account)
{
    resultset calls = find_rows(cobjs, cobjs_iu.name, str_from_int(account));
    if (resultset_empty(calls))
        return str();
    str out = str_from_cstr(",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        if (!first)
            append_char(out, ',');
        first = false;
        str entry;
        str_format4(entry, "{\"from\":%j,\"to\":%j,\"parked\":%j,\"state\":%j}",
                    format_arg_string(get(cobjs, call, cobjs_from)),
                    format_arg_string(get(cobjs, call, cobjs_to)),
                    format_arg_string(get(cobjs, call, cobjs_i3)),
                    format_arg_string(get(cobjs, call, cobjs_state)));
        append(out, entry);
    }
    append_char(out, ']');
    return out;
}

str render_extension_state(int account, bool json)
{
    str type = account_type(account);
    if (equals_cstr(type, "extensions"))
        return extension_members(account, json);
    static const char* const service_types[] = { "hunts", "hoots", "srvflags", "acds",
                                                 "attendants", "conferences" };
    for (const char* t : service_types)
        if (equals_cstr(type, t))
            return render_extension_calls(account, type, json);
    if (equals_cstr(type, "orbits"))
        return json ? render_orbit_calls(account) : str();
    return str();
}
