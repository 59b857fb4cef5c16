/*
 * Decides whether one agent can be rung now, and whether a group's primary list still offers
 * anybody. acd_agent_available leaves at the first check that fails, through refuse, which logs
 * the reason and yields false; only the working-hours check may log and still go on, with fewer
 * contacts. The three night-service tests share no_primary_agent, which searches for one agent
 * that disproves the condition. The code keeps no state of its own and reads tables and settings
 * again on each call.
 */
#include "features/acd/acd_availability.h"

#include <vector>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_clock.h"
#include "calls/party_text.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_members.h"
#include "features/acd/acd_queue_pages.h"
#include "features/attendant/extension_checks.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// The result is false in every case, so a check can log and leave in one return statement.
static bool refuse(int domain, const char* format, const str& agent_text)
{
    // The line is built only when level 8 is on, either generally or for this domain; domain 0 has
    // no switch of its own to ask.
    if (log_enabled(LOG_APP, 8) || (domain != 0 && log_enabled_domain(LOG_APP, 8, domain))) {
        str line;
        str_format1(line, format, format_arg_string(agent_text));
        acd_log_line(domain, 8, line);
    }
    return false;
}

static bool no_contact(const contact_sets& c)
{
    return resultset_empty(c.sip) && resultset_empty(c.external) && resultset_empty(c.push);
}

// Step 8: a group of higher priority (a lower non-zero "prio") that the
// agent is logged into keeps it while callers wait there.
static bool held_by_higher_priority(int row, int agent, int domain)
{
    int prio = to_int(get(acds, row, acds_prio));
    // Priority 0 means none, so such a group yields to nobody. With 2 here, a group with 1 can
    // hold the agent, while one with 0, 2 or 3 cannot.
    if (prio == 0)
        return false;
    for (int group : domain_agent_groups(domain)) {
        int other = acd_settings_row(group);
        if (other == row)
            continue;
        int other_prio = to_int(get(acds, other, acds_prio));
        // The queue is looked up last, only for a group that outranks this one and has the agent
        // logged in.
        if (other_prio != 0 && other_prio < prio && acd_agent_logged_in(agent, group) &&
            !acd_waiting_callers(group).empty())
            return true;
    }
    return false;
}

bool acd_agent_available(int call, int row, const str& text, int agent, int wrap_up)
{
    int domain = account_domain(agent);
    if (extension_dnd_active(agent, 0))
        return refuse(domain, "Extension %s is on DND", text);
    int64_t since = acd_seconds_since_avail(agent, call_monotonic_now(), true);
    // A negative result skips the check. With wrap_up 5, 4 seconds refuse the agent and 5 let it
    // pass.
    if (since >= 0 && since < wrap_up)
        return refuse(domain, "Extension %s is in wrap-up time", text);
    if (equals_cstr(get_account_setting(agent, extensions_euse.name), "resident"))
        return refuse(domain, "Extension %s is residential", text);

    resultset current = find_rows(legs, legs_ext.name, str_from_int(agent));
    if (!resultset_empty(current)) {
        // Without multicall any leg refuses the agent, even one that belongs to the call being
        // offered.
        if (!equals_cstr(get(acds, row, acds_multicall), "true"))
            return refuse(domain, "Extension %s has another call", text);
        // Only the exact text "false" refuses; an unset value counts as call waiting allowed.
        if (equals_cstr(get_account_setting(agent, extensions_cw.name), "false"))
            return refuse(domain, "Extension %s has call waiting disabled", text);
        if (call != 0) {
            // A leg with this call's reference means the agent is already being rung or connected
            // here, and a second leg would double it.
            for (int leg : current)
                if (to_int(get(legs, leg, legs_ref)) == call)
                    return refuse(domain, "Extension %s is already in the call", text);
        }
    }
    if (!extension_accepts_call(agent, true, false, true))
        return refuse(domain, "Extension %s cannot have more calls", text);

    contact_sets contacts = account_contacts(agent);
    bool outside_hours = false;
    if (!cell_phone_in_hours(agent)) {
        // The result is dropped on purpose: the push and app contacts go, but a desk phone left in
        // the sip set can still ring.
        refuse(domain, "Extension %s is outside of working hours", text);
        resultset_clear(contacts.push);
        resultset_erase_all(contacts.sip, contacts.app);
        outside_hours = true;
    }
    if (no_contact(contacts)) {
        // The reason was logged above, so no second line follows, and the cell phone settings
        // below cannot bring the agent back.
        if (outside_hours)
            return false;
        int call_domain = call != 0 ? to_int(get(cobjs, call, cobjs_domain)) : domain;
        str caller = canonical_number(call_domain, read_call_party(get(cobjs, call, cobjs_from)).user);
        if (!cell_phone_for_caller(agent, caller))
            return refuse(domain, "Extension %s cell phone is not enabled", text);
        if (equals_cstr(get(acds, row, acds_ncf), "true"))
            return refuse(domain,
                          "Extension %s has no registrations and will not get calls on cell phone in "
                          "this ACD",
                          text);
        str cell = get_account_setting(agent, extensions_cell_acd.name);
        // Both values admit an agent without contacts: "true" and "unreg".
        if (!equals_cstr(cell, "true") && !equals_cstr(cell, "unreg"))
            return refuse(domain,
                          "Extension %s has no registrations and has no registrations and does not "
                          "include cell phone",
                          text);
    }
    if (held_by_higher_priority(row, agent, domain))
        return refuse(domain,
                      "Free agent %s is not selected because a higher priority ACD has calls waiting "
                      "for it",
                      text);
    return true;
}

// Names the condition under test; the switch below holds what disproves it.
enum primary_test { PRIMARY_LOGGED_OUT, PRIMARY_UNREGISTERED, PRIMARY_BUSY };

// Walks "all_agents" in written order; true when no agent passes the test.
static bool no_primary_agent(const acd_leg& record, primary_test test)
{
    int group = static_cast<int>(record.account);
    for (const str& name : split(acd_group_setting(group, acds_all_agents.name), ' ')) {
        if (string_is_empty(name))
            continue;
        int agent = find_account(record.domain, name);
        if (!is_extension(agent)) {
            // The busy test skips such a name silently, the other two log it.
            if (test != PRIMARY_BUSY) {
                str message;
                str_format1(message, "Account %s is not an extension", format_arg_string(name));
                acd_log(record, 5, message);
            }
            continue;
        }
        if (!acd_agent_logged_in(agent, group))
            continue;
        switch (test) {
        case PRIMARY_LOGGED_OUT:
            if (!extension_dnd_active(agent, 0))
                return false;
            break;
        case PRIMARY_UNREGISTERED:
            // Only sip contacts count here, so an agent with just a push or external contact is
            // still unregistered.
            if (!resultset_empty(account_contacts(agent).sip))
                return false;
            break;
        case PRIMARY_BUSY:
            // Wrap-up, multicall and priority play no part: one leg makes the agent busy even
            // where the group allows several calls.
            if (!extension_dnd_active(agent, 0) &&
                find_row(legs, legs_ext.name, str_from_int(agent)) <= 0 &&
                extension_accepts_call(agent, true, false, true) && !no_contact(account_contacts(agent)))
                return false;
            break;
        }
    }
    // A list that names no logged-in extension also ends here, so all three tests hold for it.
    return true;
}

bool acd_primary_agents_logged_out(const acd_leg& record)
{
    return no_primary_agent(record, PRIMARY_LOGGED_OUT);
}

bool acd_all_agents_unregistered(const acd_leg& record)
{
    return no_primary_agent(record, PRIMARY_UNREGISTERED);
}

bool acd_all_agents_busy(const acd_leg& record) { return no_primary_agent(record, PRIMARY_BUSY); }
