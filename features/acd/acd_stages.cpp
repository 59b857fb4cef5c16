// The stage cycle of a queued call: which agents are available (primary
// list and the five pools under their conditions), which of them ring,
// the ringing itself on desk phones and cell phones, the ring time-out
// and the return into the queue.
#include "features/acd/acd_calls.h"

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/leg_responses.h"
#include "calls/control/ring_melodies.h"
#include "calls/feature_services.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/acd_availability.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_members.h"
#include "features/acd/acd_selection.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "features/schedules/service_flags.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A group without a settings row reads as if each column were empty, so callers fall back to their
// defaults without testing the row themselves.
str row_column(int row, const char* column) { return row > 0 ? get(acds, row, str_from_cstr(column)) : str(); }

bool wanted(int domain, int level) { return log_wanted(LOG_APP, level, domain); }

// Writes the line as it is, without the call and group prefix that log_one and acd_log put in
// front.
void log_plain(const acd_leg& r, int level, const str& line)
{
    if (wanted(r.domain, level))
        log_add_message_both(LOG_APP, level, r.domain, line);
}

// "Call %d: [ACD %s] " and the message, formatted here rather than by
// acd_log_text: these lines are also written without a call record.
void log_one(int domain, int level, int call, int group, const char* format, const str& value,
             int pool = 0)
{
    if (!wanted(domain, level))
        return;
    // The format must match the pool argument: a pool other than 0 fills a second placeholder, so
    // 0 stands for a message that names no pool. Pool numbers start at 1.
    str rest;
    if (pool != 0)
        str_format2(rest, format, format_arg_string(value), format_arg_int(pool));
    else
        str_format1(rest, format, format_arg_string(value));
    str line;
    str_format3(line, "Call %d: [ACD %s] %s", format_arg_int(call), format_arg_string(account_name(group)),
                format_arg_string(rest));
    log_add_message_both(LOG_APP, level, domain, line);
}

void log_message(const acd_leg& r, int level, const str& message)
{
    if (wanted(r.domain, level))
        acd_log(r, level, message);
}

// Empty words from runs of blanks may remain in the result, so callers test for them.
// stage_night_destination pairs two lists by position, and dropping words would shift the pairs.
std::vector<str> words_of(const str& text) { return split(text, ' '); }

// Seconds the call has waited; a call 0 counts from time 0.
int64_t seconds_waited(int call)
{
    // For call 0 the start is 0 and the difference is the whole clock value, so a "wait" or
    // "ringing" condition with an ordinary limit is true when agents are looked up without a call.
    uint64_t start = call != 0 ? parse_sec_ms(get(cobjs, call, cobjs_i7)) : 0;
    uint64_t now = call_time_now();
    return now > start ? static_cast<int64_t>((now - start) / 1000) : 0;
}

// Ringing and connected calls are not waiting, so the "calls" condition leaves them out.
bool is_waiting_state(const str& s)
{
    return equals_cstr(s, ACD_STATE_WAITING) || equals_cstr(s, ACD_STATE_NEXT) || equals_cstr(s, ACD_STATE_INIT);
}

// Names the four columns of one pool, so that the five pools can be walked in a loop instead of
// being spelled out.
struct pool_columns {
    const char *agents, *condition, *parameter, *color;
};
// The position sets the pool number: index k is pool k + 1 in the log. Agents are collected and a
// free pool is searched in this order.
const pool_columns pools[5] = {
    { "pool1", "cond1", "parm1", "color1" }, { "pool2", "cond2", "parm2", "color2" },
    { "pool3", "cond3", "parm3", "color3" }, { "pool4", "cond4", "parm4", "color4" },
    { "pool5", "cond5", "parm5", "color5" },
};

void log_list(int domain, int call, int group, const std::vector<str>& words, const char* plural,
              const char* singular, int pool = 0)
{
    // An empty list setting may come as a single empty word, which must not produce a line with no
    // name in it.
    if (words.size() >= 2)
        log_one(domain, 9, call, group, plural, join(words, ' '), pool);
    else if (words.size() == 1 && !string_is_empty(words[0]))
        log_one(domain, 9, call, group, singular, words[0], pool);
}

// The night rules a stage knows: "#l" and "#r".
str stage_night_destination(acd_leg& r, int row)
{
    // Rule i in "flag" belongs to place i in "night"; what one list has beyond the length of the
    // other is ignored. The first rule that holds decides.
    std::vector<str> rules = words_of(row_column(row, "flag"));
    std::vector<str> places = words_of(row_column(row, "night"));
    for (size_t i = 0; i < rules.size() && i < places.size(); i++) {
        str rule = to_lower(rules[i]);
        str destination = normalize_phone_number(r.domain, places[i]);
        // A pair with an empty rule, or with a place that normalizes to nothing, is passed over
        // and the later pairs still count.
        if (string_is_empty(rule) || string_is_empty(destination))
            continue;
        if (equals_cstr(rule, "#l") && acd_primary_agents_logged_out(r)) {
            str line;
            str_format1(line, "Primary agents are logged out. Send calls to %s", format_arg_string(destination));
            log_message(r, 8, line);
            return destination;
        }
        if (equals_cstr(rule, "#r") && acd_all_agents_unregistered(r)) {
            str line;
            str_format1(line, "All agents are unregistered. Send calls to %s", format_arg_string(destination));
            log_message(r, 8, line);
            return destination;
        }
    }
    return str();
}

str caller_number(const acd_leg& r)
{
    return canonical_number(r.domain, name_addr_user_part(get(cobjs, static_cast<int>(r.call), cobjs_from)));
}

bool setting_is(int account, const char* column, const char* value)
{
    return equals_cstr(get_account_setting(account, str_from_cstr(column)), value);
}

// A decimal integer with an optional minus, blanks around allowed.
bool parse_decimal(const str& text, int& value)
{
    str t = trim(text, S(" \t"));
    int n = string_length(t);
    int i = n > 0 && string_char_at(t, 0) == '-' ? 1 : 0;
    // Refuses empty text and a lone minus. Nine digits at most keep the value inside an int, as
    // 999999999 fits. On false the caller's variable is left as it was.
    if (i >= n || n - i > 9)
        return false;
    for (int k = i; k < n; k++)
        if (string_char_at(t, k) < '0' || string_char_at(t, k) > '9')
            return false;
    value = to_int(t);
    return true;
}

} // namespace

// --- stages ----------------------------------------------------------------

bool acd_condition_true(int domain, int group, int call, const str& condition, const str& parameter)
{
    // For "flag" the parameter names an account, and this number goes unused.
    int limit = to_int(parameter);
    bool result = false;
    str line;
    if (equals_cstr(condition, "flag")) {
        // The parameter must name a service flag of the same domain whose state is "true". An
        // unknown name gives 0 and makes the condition false.
        int flag = find_account(domain, parameter);
        result = flag != 0 && equals_cstr(get(users, flag, users_type), "srvflags") &&
                 account_domain(flag) == domain && equals_cstr(service_flag_state(flag), "true");
        if (wanted(domain, 9))
            str_format4(line, "Call %d: [ACD %s] Condition for flag %s is %j", format_arg_int(call),
                        format_arg_string(account_name(group)),
                        format_arg_string(flag != 0 ? account_name(flag) : parameter), format_arg_bool(result));
    } else if (equals_cstr(condition, "wait") || equals_cstr(condition, "ringing")) {
        int64_t waited = seconds_waited(call);
        bool ringing = equals_cstr(condition, "ringing");
        // The two conditions differ at the limit itself: with 10, "ringing" holds from 10 whole
        // seconds on, while "wait" holds from 11.
        result = ringing ? waited >= limit : waited > limit;
        if (wanted(domain, 9))
            str_format5(line, ringing ? "Call %d: [ACD %s] Ringing condition %d >= %d is %j"
                                      : "Call %d: [ACD %s] Wait condition %d > %d is %j",
                        format_arg_int(call), format_arg_string(account_name(group)),
                        format_arg_long_as_int(waited), format_arg_int(limit), format_arg_bool(result));
    } else if (equals_cstr(condition, "calls")) {
        // Counts the group's calls that wait for an agent, including the call being asked for if
        // it is one of them. The limit must be exceeded: with 2, the third waiting call makes it
        // true.
        int n = 0;
        for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
            if (equals_cstr(get(cobjs, c, cobjs_type), "acd") && is_waiting_state(get(cobjs, c, cobjs_is)))
                n++;
        result = n > limit;
        if (wanted(domain, 9))
            str_format5(line, "Call %d: [ACD %s] Calls condition %d > %d is %j", format_arg_int(call),
                        format_arg_string(account_name(group)), format_arg_int(n), format_arg_int(limit),
                        format_arg_bool(result));
    } else {
        // An unknown condition keeps its pool out and writes no log line.
        return false;
    }
    // The text is built in the branches when level 9 is wanted, so an empty line means there is
    // nothing to log.
    if (!string_is_empty(line))
        log_add_message_both(LOG_APP, 9, domain, line);
    return result;
}

void acd_set_call_color(int call, int domain, const str& color)
{
    if (wanted(domain, 9)) {
        str line;
        str_format2(line, "Call %d: Setting color %s", format_arg_int(call), format_arg_string(color));
        log_add_message_both(LOG_APP, 9, domain, line);
    }
    // Without a hook there are no watchers to tell. The color is not stored here, so the message
    // is its whole effect.
    if (feature_hooks.send_to_call_watchers == nullptr)
        return;
    str text;
    str_format2(text, "{\"action\":\"call-color\",\"id\":%d,\"color\":%j}", format_arg_int(call),
                format_arg_string(color));
    feature_hooks.send_to_call_watchers(domain, text);
}

// Collects names from the primary list and from each pool whose condition holds, then keeps the
// accounts that are extensions, logged in to the group and available. Call 0 asks without a call,
// which also suppresses the color. acd_next_stage uses the result to ring, acd_next_waiting_call
// to test one agent.
resultset acd_add_agents(int call, int group, int domain)
{
    int row = acd_settings_row(group);
    // A missing, zero or negative "recover_time" means 5 seconds, the same default that the CSTA
    // state uses.
    int wrap_up = to_int(row_column(row, "recover_time"));
    if (wrap_up < 1)
        wrap_up = 5;
    std::vector<str> candidates = words_of(row_column(row, "all_agents"));
    log_list(domain, call, group, candidates, "Adding agents %s", "Adding agent %s");
    for (int k = 0; k < 5; k++) {
        const pool_columns& p = pools[k];
        str condition = row_column(row, p.condition);
        str agents = row_column(row, p.agents);
        str color = row_column(row, p.color);
        // A pool without a condition is switched off. With a condition it may have agents, a color
        // or both; a color alone marks the call without adding anybody.
        if (string_is_empty(condition) || (string_is_empty(agents) && string_is_empty(color)))
            continue;
        if (!acd_condition_true(domain, group, call, condition, row_column(row, p.parameter)))
            continue;
        if (!string_is_empty(agents)) {
            std::vector<str> words = words_of(agents);
            log_list(domain, call, group, words, "Adding agents %s from pool %d", "Adding agent %s from pool %d",
                     k + 1);
            candidates.insert(candidates.end(), words.begin(), words.end());
        }
        // Each pool that holds sends its color, so if several do, the last message comes from the
        // pool with the highest number.
        if (!string_is_empty(color) && call != 0)
            acd_set_call_color(call, domain, color);
    }
    resultset result;
    for (const str& word : candidates) {
        if (string_is_empty(word))
            continue;
        int account = find_account(domain, word);
        // Compares accounts rather than words, so an agent in the primary list and in a pool is
        // added once. Account 0 is let through to the next test, which logs the unknown name.
        if (account != 0 && resultset_contains(result, account))
            continue;
        if (!is_extension(account)) {
            log_one(domain, 5, call, group, "Account %s is not an extension", word);
            continue;
        }
        // Login is tested before availability, so the log gives the first reason that keeps an
        // agent out.
        if (!acd_agent_logged_in(account, group)) {
            log_one(domain, 9, call, group, "Agent %s is not logged in", word);
            continue;
        }
        if (!acd_agent_available(call, row, word, account, wrap_up)) {
            log_one(domain, 9, call, group, "Agent %s is not available", word);
            continue;
        }
        log_one(domain, 9, call, group, "Adding agent %s", account_name(account));
        resultset_insert(result, account);
    }
    return result;
}

str acd_agent_names(const resultset& agents)
{
    std::vector<str> names;
    for (int id : agents)
        names.push_back(account_name(id));
    return join_str(names, S(", "));
}

// Runs one round for a queued call: finds the available agents, picks some, rings them and moves
// the record to "ringing", or to "next" if it is not ringing. It then arms the next-stage timer,
// which keeps the cycle going. If nobody is available, a night rule may send the call away for
// good. The record can lose its call during ringing, so the id is kept in a local variable.
void acd_next_stage(acd_leg& r)
{
    int group = static_cast<int>(r.account);
    int call = static_cast<int>(r.call);
    int row = acd_settings_row(group);
    // The pause between stages in seconds; a missing, zero or negative value gives 5.
    int delay = to_int(row_column(row, "delay"));
    if (delay < 1)
        delay = 5;
    str maxcall = row_column(row, "maxcall");
    if (!string_is_empty(maxcall)) {
        // Connected by the group's own state: a call that "contyp" marks
        // connected on admission is still waiting for an agent.
        int connected = 0;
        for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
            if (equals_cstr(get(cobjs, c, cobjs_is), ACD_STATE_CONNECTED))
                connected++;
        if (connected > to_int(maxcall)) {
            str line;
            str_format1(line, "Maximum calls %d reached", format_arg_int(to_int(maxcall)));
            log_message(r, 7, line);
            return;
        }
    }
    resultset available = acd_add_agents(call, group, r.domain);
    if (!resultset_empty(available)) {
        resultset chosen = acd_select_agents(r, row, available);
        if (wanted(r.domain, 7)) {
            str line;
            if (resultset_empty(chosen))
                str_format2(line, "Next stage in %s has %d agents available, none selected",
                            format_arg_string(account_name(group)),
                            format_arg_int(static_cast<int>(resultset_size(available))));
            else
                str_format3(line, "Next stage in %s has %d agents available, %s selected",
                            format_arg_string(account_name(group)),
                            format_arg_int(static_cast<int>(resultset_size(available))),
                            format_arg_string(acd_agent_names(chosen)));
            acd_log(r, 7, line);
        }
        int rung = acd_ring_agents(r, chosen);
        // Ringing can end the call. Without this check the code below would set a state and arm
        // timers for a row that no longer exists.
        if (r.call == 0 || !row_exists(cobjs, call))
            return;
        // Entered when the first agents ring. A later stage that finds the call already ringing
        // just adds agents: the time-out is not armed again here and the ringback is not
        // restarted.
        if (rung > 0 && (equals_cstr(r.state, ACD_STATE_WAITING) || equals_cstr(r.state, ACD_STATE_NEXT))) {
            acd_arm_ring_timeout(r);
            acd_set_state(r, S(ACD_STATE_RINGING));
            // With "ringback" set to "false" neither call is made, and what the caller hears is
            // not changed here. acd_arm_ring_timeout reads the same setting to decide about the
            // mute and prompt timers.
            if (!equals_cstr(row_column(row, "ringback"), "false")) {
                post_play_music(r.leg_call_id, str(), str(), 0, -512);
                acd_answer_and_play(r, account_ringback(group), true);
            }
            calculate_dialog_state(group);
        }
    } else {
        if (wanted(r.domain, 7)) {
            str line;
            str_format1(line, "Next stage in %s has no agents available", format_arg_string(account_name(group)));
            acd_log(r, 7, line);
        }
        // Night rules are consulted when no agent is available at all; if agents are available but
        // none is picked, the call stays in the cycle.
        str destination = stage_night_destination(r, row);
        if (!string_is_empty(destination)) {
            destination = normalize_phone_number(r.domain, destination);
            // The state is copied and the record lets go of the call before dial_number takes it
            // elsewhere. The event after it therefore uses the copy and the local id, and the
            // return leaves out the next-stage timer.
            str state = r.state;
            r.call = 0;
            dial_number(group, account_dial_plan(group), call, destination);
            acd_send_event(group, call, state, S("redirected"));
            return;
        }
    }
    // A call that rings keeps its state even if this stage added nobody. From any other state the
    // call moves to "next", where acd_next_waiting_call sees it as the one at the front.
    if (!equals_cstr(r.state, ACD_STATE_RINGING) && !equals_cstr(r.state, ACD_STATE_NEXT)) {
        acd_set_state(r, S(ACD_STATE_NEXT));
        calculate_dialog_state(group);
    }
    // A call at the front without a ringing agent tries again after one second, whatever "delay"
    // says. The configured pause thus applies between stages while agents ring: with 8, a ringing
    // call gets 8000 ms and a call in "next" 1000 ms.
    if (equals_cstr(r.state, ACD_STATE_NEXT) && delay > 1)
        delay = 1;
    schedule_call_callback(call, delay * 1000, S(ACD_TIMER_NEXT_STAGE), str(), false);
}

// Returns the call that may move to the front of the queue, or 0 if there is none or another call
// holds that place. The skip argument leaves out one call, which then neither blocks nor is
// chosen.
int acd_next_waiting_call(int group, int skip)
{
    bool parallel = equals_cstr(acd_group_setting(group, S("parallel_ring")), "true");
    // Earliest entry first; the call id orders calls that entered in the
    // same millisecond, so neither is lost.
    std::map<std::pair<uint64_t, int>, int> waiting;
    for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group))) {
        if (c == skip)
            continue;
        str state = get(cobjs, c, cobjs_is);
        // One call at the front is enough, so a call in "next" ends the search even with parallel
        // ringing.
        if (equals_cstr(state, ACD_STATE_NEXT))
            return 0;
        // Without "parallel_ring" a ringing call holds the front as well, and the others wait
        // until it has left that state.
        if (!parallel && equals_cstr(state, ACD_STATE_RINGING))
            return 0;
        if (equals_cstr(state, ACD_STATE_WAITING))
            waiting[{ parse_sec_ms(get(cobjs, c, cobjs_i7)), c }] = c;
    }
    if (waiting.empty())
        return 0;
    // Policy "same" lets a caller overtake when the address book entry names an agent who can take
    // the call now. If A came first without such an entry and B's agent is available, B is
    // returned; if no call matches, the earliest one goes.
    if (equals_cstr(acd_group_setting(group, S("policy")), "same")) {
        int domain = account_domain(group);
        for (const auto& [key, c] : waiting) {
            int entry = to_int(get(cobjs, c, cobjs_i4));
            if (entry == 0 || !row_exists(adrbook, entry))
                continue;
            str agent_name = get(adrbook, entry, adrbook_agent);
            if (string_is_empty(agent_name))
                continue;
            int agent = find_account(domain, agent_name);
            // This is the full check of a stage, with its log lines and its color messages for the
            // call looked at, and not a plain lookup.
            if (agent != 0 && resultset_contains(acd_add_agents(c, group, domain), agent))
                return c;
        }
    }
    return waiting.begin()->second;
}

// A pool counts as free when its condition is empty, whatever its other columns hold. On false
// nothing has been changed. The first two columns are set without saving and the third saves the
// row, so the pool is stored complete.
bool acd_escalation_to_pool(int row, const str& agents, const str& time, const str& agents_column,
                            const str& condition_column, const str& parameter_column)
{
    if (!string_is_empty(get(acds, row, condition_column)))
        return false;
    set(acds, row, condition_column, S("ringing"), false, false);
    set(acds, row, agents_column, agents, false, false);
    set(acds, row, parameter_column, time, true, false);
    return true;
}

// Turns the pair "escagents" and "esctime" into an ordinary pool with a "ringing" condition:
// agents "41 42" and time "20" add both agents once the call has waited 20 seconds. Since the pair
// is cleared afterwards, a second run finds nothing to move and cannot fill another pool.
void acd_update_escalation(int group)
{
    int row = acd_settings_row(group);
    if (row <= 0 || !row_exists(acds, row))
        return;
    str agents = get(acds, row, acds_escagents);
    str time = get(acds, row, acds_esctime);
    if (string_is_empty(agents) || string_is_empty(time))
        return;
    // Takes the first free pool. The old pair is cleared after the pool is written, so the setting
    // is not lost in between. With all five pools in use the pair stays and the failure is logged.
    for (const pool_columns& p : pools) {
        if (acd_escalation_to_pool(row, agents, time, str_from_cstr(p.agents), str_from_cstr(p.condition),
                                   str_from_cstr(p.parameter))) {
            set(acds, row, acds_escagents, str(), false, false);
            set(acds, row, acds_esctime, str(), true, false);
            return;
        }
    }
    str line;
    str_format1(line, "Could not update ACD %s escalation agenst", format_arg_string(account_name(group)));
    log_add_message_both(LOG_APP, 3, account_domain(group), line);
}

// --- ringing ---------------------------------------------------------------

int acd_ring_agents(acd_leg& r, const resultset& agents)
{
    int call = static_cast<int>(r.call);
    int group = static_cast<int>(r.account);
    int row = acd_settings_row(group);
    if (wanted(r.domain, 8)) {
        str line;
        str_format1(line, "Ringing %d agents", format_arg_int(static_cast<int>(resultset_size(agents))));
        acd_log(r, 8, line);
    }
    int caller_leg = static_cast<int>(r.leg);
    bool secure = caller_leg != 0 && equals_cstr(get(legs, caller_leg, legs_sec), "true");
    // The group's own melody overrides one the call already has. Without it an existing melody is
    // kept, and otherwise a default is chosen by whether the caller's leg belongs to an extension.
    str melody = row_column(row, "melody");
    if (!string_is_empty(melody)) {
        set(cobjs, call, cobjs_melody, melody, false, false);
    } else if (string_is_empty(get(cobjs, call, cobjs_melody))) {
        bool internal = caller_leg != 0 && !string_is_empty(get(legs, caller_leg, legs_ext));
        set(cobjs, call, cobjs_melody, default_ring_melody(internal), false, false);
    }
    // The text of the alias that was called wins over the group's "display", which fills in when
    // there is no alias or its text is empty.
    int alias = to_int(get(cobjs, call, cobjs_il));
    str display = alias > 0 ? get(user_alias, alias, user_alias_text) : str();
    if (string_is_empty(display))
        display = row_column(row, "display");
    // Kept so that the column can be written back after the loop; what is put there while the
    // agents are rung does not stay with the call.
    str clip = get(cobjs, call, cobjs_clip);
    str mode = row_column(row, "from_header");
    // An empty mode, "original" and "id" are the forms that do not count as a custom caller
    // display.
    bool custom = !(string_is_empty(mode) || equals_cstr(mode, "original") || equals_cstr(mode, "id"));
    bool internal_call = caller_leg != 0 && to_int(get(legs, caller_leg, legs_ext)) != 0;
    // Counts agents and not phones. acd_next_stage changes to "ringing" if this is above 0.
    int rung = 0;
    for (int agent : agents) {
        str from = hunt_caller_display(r.domain, call, agent, display, mode);
        str to = add_caller_display_name(r.domain, agent, get(cobjs, call, cobjs_to));
        // An agent who cannot take another call is left out before any phone is tried and does not
        // count as rung.
        if (!extension_accepts_call(agent, true, false, internal_call)) {
            str line;
            str_format1(line, "Agent %s can not have more calls", format_arg_string(account_name(agent)));
            log_message(r, 8, line);
            continue;
        }
        contact_sets contacts = account_contacts(agent);
        bool in_hours = cell_phone_in_hours(agent);
        // Outside working hours the push contacts and the app's registrations are taken out, while
        // other SIP contacts such as desk phones stay and still ring.
        if (!in_hours) {
            str line;
            str_format1(line, "Extension %s is outside of working hours", format_arg_string(account_name(agent)));
            log_plain(r, 8, line);
            resultset_clear(contacts.push);
            resultset_erase_all(contacts.sip, contacts.app);
        }
        // Has to follow the filter above, since it tells whether any phone is left to ring.
        bool no_contacts = contact_sets_empty(contacts);
        // One flag for each agent, so an agent with a desk phone and two cell phones raises the
        // count by one.
        bool counted = false;
        if (!no_contacts) {
            counted = true;
            call_account(contacts, call, caller_leg, from, to, agent, secure, custom);
        }
        // The cell phones come last and need three things: the group has not set "ncf", the
        // agent's settings admit this caller, and "cell_acd" is "true", or "unreg" while no phone
        // is registered. Outside working hours they are left out too.
        if (equals_cstr(row_column(row, "ncf"), "true")) {
            log_message(r, 8, S("Cell phone forking is turned off for this ACD"));
        } else if (!cell_phone_for_caller(agent, caller_number(r))) {
            log_message(r, 8, S("Cell phone forking is turned off for this user"));
        } else if ((setting_is(agent, "cell_acd", "true") || (setting_is(agent, "cell_acd", "unreg") && no_contacts)) &&
                   in_hours) {
            bool started = false;
            for (int cell : find_rows(cells, cells_user.name, str_from_int(agent))) {
                // A cell phone takes part unless its row says "false", so an empty value counts as
                // yes.
                if (equals_cstr(get(cells, cell, cells_out), "false"))
                    continue;
                counted = true;
                int new_leg = 0;
                int result = make_external_call(new_leg, call, caller_leg, group, get(cells, cell, cells_number),
                                                INT_MIN, true);
                // The leg gets the agent's id because the call goes out in the name of the group.
                // Lookups by "ext", such as the busy test and the list of missed calls, find the
                // agent through it.
                if (new_leg != 0) {
                    set(legs, new_leg, legs_ext, str_from_int(agent), false, false);
                    if (call_hooks.stats_record_extension_calls != nullptr)
                        call_hooks.stats_record_extension_calls(agent);
                }
                if (result == EXTERNAL_CALL_STARTED || result == EXTERNAL_CALL_HANDED_ON)
                    started = true;
                // An outgoing call can end the call object, and the next cell phone must not be
                // dialled for a row that is gone.
                if (!row_exists(cobjs, call))
                    break;
            }
            // Done once after the loop, however many of the agent's cell phones were started.
            if (started)
                calculate_dialog_state(agent);
        } else {
            str line;
            str_format2(line, "Do not include the cell phone for agent %s, regs %d",
                        format_arg_string(account_name(agent)),
                        format_arg_int(static_cast<int>(resultset_size(contacts.sip))));
            log_message(r, 8, line);
        }
        if (counted)
            rung++;
        // With the row gone there is nobody left to ring for, and the display column no longer
        // needs to be written back.
        if (!row_exists(cobjs, call))
            return rung;
    }
    set(cobjs, call, cobjs_clip, clip, false, false);
    return rung;
}

void acd_arm_ring_timeout(acd_leg& r)
{
    int call = static_cast<int>(r.call);
    int group = static_cast<int>(r.account);
    int seconds = 0;
    // An empty or non-numeric "timeout" arms no timer, so the ringing has no limit from here. With
    // "20" the timer fires after 20000 ms.
    if (parse_decimal(acd_group_setting(group, S("timeout")), seconds))
        schedule_call_callback(call, seconds * 1000, S(ACD_TIMER_USER), str(), false);
    // When ringback replaces the music, the mute and prompt timers have to go, as they would
    // otherwise act on the ringback. With "false" they go on running.
    if (!equals_cstr(acd_group_setting(group, S("ringback")), "false")) {
        cancel_call_callback_type(call, S(ACD_TIMER_MUTE));
        cancel_call_callback_type(call, S(ACD_TIMER_PROMPT));
    }
}

// Ends a round of ringing that nobody answered: notes who missed the call, drops every leg but the
// caller's and starts the next stage at once, without waiting for its timer.
void acd_send_back_to_queue(acd_leg& r)
{
    int call = static_cast<int>(r.call);
    log_message(r, 7, S("Send call back to the ACD"));
    // Starts from the agents noted in earlier rounds, so one who misses the call twice is stored
    // and logged once. The set also drops the empty words of the old text.
    std::set<str> missed;
    for (const str& w : split(get(cobjs, call, cobjs_missed), ' '))
        if (!string_is_empty(w))
            missed.insert(w);
    // The legs have to be read before they are disconnected below, since their "ext" column tells
    // which agents were rung.
    for (int leg : call_legs(call)) {
        if (leg == static_cast<int>(r.leg))
            continue;
        str ext = get(legs, leg, legs_ext);
        // Legs without an extension are passed over. The id is inserted at the first leg found, so
        // an agent rung on a desk phone and a cell phone gives one line.
        if (!is_extension(to_int(ext)) || missed.count(ext) != 0)
            continue;
        str line;
        str_format1(line, "Agent %s missed a call", format_arg_string(account_name(to_int(ext))));
        log_message(r, 7, line);
        missed.insert(ext);
    }
    set(cobjs, call, cobjs_missed, join_set(missed, ' '), true, false);
    disconnect_other_legs(call, static_cast<int>(r.leg), 486, S("Busy Here"));
    acd_next_stage(r);
}
