/*
 * Gathers helpers that work on a whole call, its legs or its settings by reading and writing the
 * store tables directly. Two act on legs: one hangs up all but a few, the other records a codec.
 * The rest answer questions, and the settings lookups prefer the more specific value: an account's
 * or a domain's own value comes before the wider default.
 */
#include "calls/control/call_wide.h"

#include "calls/control/call_log.h"
#include "calls/messaging/call_events.h"
#include "calls/control/call_objects.h"
#include "calls/control/teardown.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void disconnect_other_legs(int call, int kept_leg, int code, const str& reason)
{
    int domain = call_domain(call);
    if (call_log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format2(line, "Port %d: Disconnect all others except leg %d", format_arg_int(call),
                    format_arg_int(kept_leg));
        call_log(LOG_APP, 8, domain, line, empty_str);
    }
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    // The list is taken once, before the first hang-up, so the loop does not depend on how the
    // legs table changes meanwhile.
    resultset list = call_legs(call);
    for (int leg : list) {
        if (leg == main_leg || leg == kept_leg)
            continue;
        if (equals_cstr(get(legs, leg, legs_teamshold), "true"))
            continue;
        hangup_leg(call, leg, code, reason);
    }
}

void set_leg_codec(const str& leg_id, const str& codec)
{
    // An empty id counts as not found without a search, so it cannot match a row whose id column
    // is empty.
    int leg = string_is_empty(leg_id) ? 0 : find_row(legs, legs_id.name, leg_id);
    if (leg == 0) {
        if (call_log_wanted_global(LOG_SIP, 1)) {
            str line;
            str_format1(line, "Set codec: Call %s not found", format_arg_string(leg_id));
            call_log_global(LOG_SIP, 1, line, empty_str);
        }
        return;
    }
    set(legs, leg, legs_codec, codec, false, false);
    // The leg's "ref" leads to its call and so to the domain, which is needed only for the log
    // line.
    int domain = call_domain(to_int(get(legs, leg, legs_ref)));
    if (call_log_wanted(LOG_SIP, 7, domain)) {
        str line;
        str_format2(line, "Use codec %s for call-leg %s", format_arg_string(codec),
                    format_arg_string(leg_id));
        call_log(LOG_SIP, 7, domain, line, empty_str);
    }
}

bool is_connected_state(const str& state)
{
    return equals_cstr(state, LEG_STATE_CONNECTED) || equals_cstr(state, LEG_STATE_HOLDING) ||
           equals_cstr(state, LEG_STATE_ONHOLD);
}

// An extension with "false" gives false even if its domain says "true"; with an empty value the
// domain decides and the result is true.
bool account_domain_flag(int account, const str& account_column, int domain,
                         const str& domain_column)
{
    if (account != 0) {
        str type = get(users, account, users_type);
        // The account's type selects the table, and its users_id is the row number there. Other
        // types, like account 0, go straight to the domain's column.
        table* own = equals_cstr(type, "extensions") ? &extensions
                     : equals_cstr(type, "acds")     ? &acds
                     : equals_cstr(type, "hunts")    ? &hunts
                                                     : nullptr;
        if (own != nullptr) {
            str value = get(*own, to_int(get(users, account, users_id)), account_column);
            if (equals_cstr(value, "true"))
                return true;
            if (equals_cstr(value, "false"))
                return false;
        }
    }
    return equals_cstr(get(domains, domain, domain_column), "true");
}

int domain_max_call_duration(int domain)
{
    int seconds = to_int(ctrl_read_registry(SETTING_MAX_CALL_DURATION));
    str own = get(domains, domain, domains_max_call_duration);
    // Empty text, other non-numbers and "0" keep the global value: with 7200 set globally, a
    // domain's "600" gives 600 and "0" gives 7200. The domain's value may also be the longer one.
    if (is_decimal_number(own) && to_int(own) > 0)
        seconds = to_int(own);
    return seconds;
}

// Searches domain defaults, then room plans, users and trunks, and stops at the first hit. A plan
// used by both a user and a trunk reports only the user, so the text proves that the plan is in
// use but does not list every use.
str dial_plan_usage(int dial_plan)
{
    // The columns are searched by text, so the plan's number is converted once for all the
    // lookups.
    str plan = str_from_int(dial_plan);
    str out;
    static const struct {
        const table_column* column;
        const char* form;
    } domain_uses[] = {
        { &domains_default_dialplan, "domain %s" },
        { &domains_roomdp0, "rooms %s" },
        { &domains_roomdp1, "rooms %s" },
    };
    for (const auto& use : domain_uses) {
        int domain = find_row(domains, use.column->name, plan);
        if (domain != 0) {
            str_format1(out, use.form, format_arg_string(get(domains, domain, domains_name)));
            return out;
        }
    }
    int account = find_row(users, users_dial_plan.name, plan);
    if (account != 0) {
        str_format1(out, "user %s", format_arg_string(account_address(account)));
        return out;
    }
    int trunk = find_row(trunks, trunks_dialplan.name, plan);
    if (trunk != 0) {
        str_format1(out, "trunk %s", format_arg_string(get(trunks, trunk, trunks_name)));
        return out;
    }
    return out;
}

void set_leg_codec(const codec_event& event) { set_leg_codec(event.leg, event.codec); }
