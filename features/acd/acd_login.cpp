/*
 * Moves an agent into or out of agent groups and keeps the traces in step: the "loggedout" list,
 * "acdani", the lamps and the event table. The single-group calls do the work, the all-groups
 * calls loop over them, and the setting hook and the ring time-out go through those loops.
 * Refusals come first, then the status cache is cleared, the list rewritten, the event recorded
 * and the lamps set. Login state is re-read from the settings at each question, so the order of
 * reads and writes matters.
 */
#include "features/acd/acd_login.h"

#include <vector>
#include "calls/control/call_clock.h"
#include "calls/control/teardown.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/durations.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_status.h"
#include "features/acd/acd_members.h"
#include "features/attendant/extension_checks.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static constexpr int64_t DEFAULT_LOGIN_KEEP_SECONDS = 4 * 604800;

static void log2(int domain, int level, const char* format, const str& a, const str& b)
{
    // The level is tested before formatting, so a silent message costs no string work; for domain
    // 0 only the general level counts.
    if (!log_enabled(LOG_APP, level) && !(domain != 0 && log_enabled_domain(LOG_APP, level, domain)))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    acd_log_line(domain, level, line);
}

// Appends the name to the group's "all_agents" unless an item equals it.
static bool add_to_primary_list(int group, const str& name)
{
    str list = acd_group_setting(group, acds_all_agents.name);
    std::vector<str> items = split(list, ' ');
    for (const str& item : items)
        if (equals(item, name))
            return false;
    // Blank items are dropped only when a name is added: "40  41 " plus 50 is written as "40 41
    // 50". The test above compares text, so a pattern covering the name does not stop the append:
    // "4*" plus 40 becomes "4* 40".
    std::vector<str> kept;
    for (const str& item : items)
        if (!string_is_empty(item))
            kept.push_back(item);
    kept.push_back(name);
    set_account_setting(group, acds_all_agents.name, join(kept, ' '));
    return true;
}

// The bare toggle code shows whether the agent is in any group; code, group id and ":" show this
// one. With code "*64" and group 12 the second key is "*6412:".
static void set_lamps(int agent, int group, bool any, bool this_group)
{
    str code = get(domains, account_domain(agent), domains_code_agent_toggle);
    // Without a toggle code there is no key that could show the lamps.
    if (string_is_empty(code))
        return;
    set_virtual_dialog(agent, code, any);
    str key;
    str_format2(key, "%s%d:", format_arg_string(code), format_arg_int(group));
    set_virtual_dialog(agent, key, this_group);
}

static int groups_logged_into(int agent, int domain)
{
    int n = 0;
    for (int g : domain_agent_groups(domain))
        if (acd_agent_logged_in(agent, g))
            n++;
    return n;
}

bool acd_login_agent(int agent, int group, bool check)
{
    int domain = account_domain(agent);
    str name = account_name(agent);
    if (check) {
        bool jumps = false;
        if (!resultset_contains(acd_agent_list(domain, group), agent)) {
            str jump = acd_group_setting(group, acds_jump.name);
            if (string_is_empty(jump) || !match_any_pattern(name, jump)) {
                log2(domain, 8, "Agent %s is not part of jump in-out setting of %s", name,
                     account_name(group));
                return false;
            }
            // The name is added only after the limit below has passed, so a refused jump-in leaves
            // "all_agents" as it was.
            jumps = true;
        }
        // Only a checked login stops here; an unchecked one goes on and records an event even when
        // the agent was already in.
        if (acd_agent_logged_in(agent, group))
            return true;
        str limit = get_account_setting(agent, extensions_num_acds.name);
        if (!string_is_empty(limit)) {
            // This group is not in the count, since an agent logged into it has returned above.
            // One other group passes a limit of 2 (1 < 2) and is refused by a limit of 1; "0"
            // refuses whatever the count.
            int count = groups_logged_into(agent, domain);
            if (count >= to_int(limit)) {
                if (log_enabled(LOG_APP, 5) || log_enabled_domain(LOG_APP, 5, domain)) {
                    str line;
                    str_format3(line,
                                "Agent %s is allowed to login to only %d ACD but is already logged "
                                "into %d ACD",
                                format_arg_string(name), format_arg_int(to_int(limit)),
                                format_arg_int(count));
                    acd_log_line(domain, 5, line);
                }
                return false;
            }
        }
        if (jumps && add_to_primary_list(group, name))
            log2(domain, 8, "Adding agent %s to %s", name, account_name(group));
    } else {
        add_to_primary_list(group, name);
    }
    acd_status_cache_clear(domain);

    // The flags are read on the list as it was, before the rewrite.
    std::vector<str> kept;
    for (const str& item : split(get_account_setting(agent, extensions_loggedout.name), ' ')) {
        if (string_is_empty(item))
            continue;
        int value = to_int(item);
        // An id that is no agent group makes acd_agent_logged_in ask about all groups, so a stale
        // item goes once the agent is in some group. Logging into 12 with "12 999 15" leaves "999
        // 15" if the agent belongs to no further group, because 12 still counts as logged out
        // here.
        if (value != group && !acd_agent_logged_in(agent, value))
            kept.push_back(str_from_int(value));
    }
    set_account_setting(agent, extensions_loggedout.name, join(kept, ' '));
    set(users, agent, users_acdani, str_from_int(group), true, false);
    acd_record_agent_event(agent, group, S("login"), true);
    log2(domain, 8, "Agent %s logged into ACD %s", account_name_addr(agent, str()),
         account_name_addr(group, str()));
    set_lamps(agent, group, true, true);
    log2(domain, 5, "Agent %s logged into %s", name, account_name(group));
    return true;
}

// "acdani" holds the group of the latest login, so leaving a different group must not blank it.
static void clear_acdani(int agent, int group)
{
    if (to_int(get(users, agent, users_acdani)) == group)
        set(users, agent, users_acdani, str(), true, false);
}

bool acd_logout_agent(int agent, int group, bool check)
{
    int domain = account_domain(agent);
    resultset agents = acd_agent_list(domain, group);
    if (!resultset_contains(agents, agent))
        return false;
    if (!acd_agent_logged_in(agent, group)) {
        clear_acdani(agent, group);
        return true;
    }
    str minimum = acd_group_setting(group, acds_minstaff.name);
    if (check && !string_is_empty(minimum)) {
        // The agent itself is not counted. With a minimum of 1 and one colleague logged in, 1 < 1
        // fails and the logout passes; alone, 0 < 1 refuses it.
        int others = 0;
        for (int a : agents)
            if (a != agent && acd_agent_logged_in(a, group))
                others++;
        if (others < to_int(minimum)) {
            if (log_enabled(LOG_APP, 6) || log_enabled_domain(LOG_APP, 6, domain)) {
                str line;
                str_format3(line,
                            "Agent %s attempted to to log out from %s, but the minimum number of "
                            "%d agents in the queue does not allow that",
                            format_arg_string(account_name(agent)),
                            format_arg_string(account_name(group)), format_arg_int(to_int(minimum)));
                acd_log_line(domain, 6, line);
            }
            return false;
        }
    }
    acd_status_cache_clear(domain);
    str list = get_account_setting(agent, extensions_loggedout.name);
    // An empty list becomes " 12" for group 12; acd_agent_has_logged_out and the rewrite at login
    // both skip the extra blank.
    append_char(list, ' ');
    append(list, str_from_int(group));
    set_account_setting(agent, extensions_loggedout.name, list);
    clear_acdani(agent, group);
    acd_record_agent_event(agent, group, S("login"), false);
    log2(domain, 8, "Agent %s logged out from ACD %s", account_name_addr(agent, str()),
         account_name_addr(group, str()));
    // Has to follow the list write: asked earlier, acd_agent_logged_in_any would still count this
    // group and the general lamp would stay lit.
    set_lamps(agent, group, acd_agent_logged_in_any(agent), false);
    return true;
}

bool acd_login_agent_all(int agent)
{
    int domain = account_domain(agent);
    acd_status_cache_clear(domain);
    // Each login is checked, so "num_acds" applies as the loop goes and the lowest ids win: a
    // limit of 2 over groups 12, 15 and 18 leaves 18 out. A refusal does not end the loop.
    for (int group : domain_agent_groups(domain))
        if (acd_is_agent_member(agent, group) && !acd_agent_logged_in(agent, group))
            acd_login_agent(agent, group, true);
    return true;
}

bool acd_logout_agent_all(int agent, bool check)
{
    int domain = account_domain(agent);
    acd_status_cache_clear(domain);
    for (int group : domain_agent_groups(domain))
        if (acd_is_agent_member(agent, group) && acd_agent_logged_in(agent, group))
            acd_logout_agent(agent, group, check);
    return true;
}

// The system setting is asked only when the domain's is empty. A domain text that gives no number
// therefore ends at four weeks, not at the system value.
static int64_t login_retention_seconds(int domain)
{
    str text = get(domains, domain, domains_login_keep);
    if (string_is_empty(text))
        text = ctrl_read_registry(SETTING_LOGIN_KEEP);
    int64_t seconds = parse_duration_seconds(text);
    // A retention of 0 would delete the agent's whole history, the event
    // just written included.
    return seconds > 0 ? seconds : DEFAULT_LOGIN_KEEP_SECONDS;
}

void acd_record_agent_event(int agent, int group, const str& kind, bool value)
{
    uint64_t now = call_time_now();
    int row = paged_create_row(login, false);
    paged_set(login, row, login_e.name, str_from_int(agent), false);
    paged_set(login, row, login_g.name, str_from_int(group), false);
    paged_set(login, row, login_a.name, value ? true_str : false_str, false);
    paged_set(login, row, login_r.name, kind, false);
    paged_set(login, row, login_t.name, format_sec_ms(now), true);

    int64_t keep = login_retention_seconds(account_domain(agent));
    // Stops at the first row that is young enough, so it counts on the rows arriving oldest first.
    for (int old : paged_find_rows(login, login_e.name, str_from_int(agent))) {
        if (old == row)
            break;
        uint64_t at = parse_sec_ms(paged_get(login, old, login_t.name));
        // The times are unsigned milliseconds: a row stamped later than now would wrap to a huge
        // age, so it gets age 0 and is kept. An age equal to the retention is deleted: with "1d",
        // 86400 s goes and 86399 s stays.
        int64_t age = now > at ? static_cast<int64_t>((now - at) / 1000) : 0;
        if (age < keep)
            break;
        paged_delete_row(login, old);
    }
    if (equals_cstr(ctrl_read_registry(SETTING_LOGIN_CDR_RECORD), "true"))
        write_agent_event_cdr(agent, group, kind, value);
}

void acd_logout_unanswered_agents(const acd_leg& record)
{
    int group = static_cast<int>(record.account);
    if (equals_cstr(acd_group_setting(group, acds_autologout.name), "false"))
        return;
    int call = static_cast<int>(record.call);
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    for (int leg : find_rows(legs, legs_ref.name, str_from_int(call))) {
        if (leg == main_leg)
            continue;
        int agent = to_int(get(legs, leg, legs_ext));
        if (agent <= 0)
            continue;
        // Unchecked, so "minstaff" cannot keep an agent who does not answer logged in.
        acd_logout_agent_all(agent, false);
        str message;
        str_format1(message, "Logout agent %s who did not answer the call",
                    format_arg_string(account_name(agent)));
        acd_log(record, 5, message);
    }
}

void acd_agent_setting_changed(int agent, const str& column, const str& value)
{
    if (equals_cstr(column, "agent_login")) {
        if (equals_nocase_cstr(value, "true"))
            acd_login_agent_all(agent);
        else
            acd_logout_agent_all(agent, false);
        return;
    }
    // Read back from the settings because value may be the text of a reason; "dnd" must be stored
    // before this call. The column is not tested here, so whatever is not "agent_login" writes
    // these rows.
    bool free = !equals_cstr(get_account_setting(agent, extensions_dnd.name), "true");
    for (int group : domain_acd_list(agent))
        acd_record_agent_event(agent, group, S("dnd"), free);
}
