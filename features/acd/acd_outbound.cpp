/*
 * Works the agent groups' number lists from a periodic tick, and walks the same lists for an agent
 * who has called in. For a group the tick first frees entries whose call is gone, then places due
 * callbacks, then either lets the system call customers or rings an agent with an offer. The offer
 * names no entry, so the later walk picks its own from the rows. Decisions are made afresh from
 * entry rows and live call objects; only the offered agents and a first-tick flag stay in memory.
 */
#include "features/acd/acd_outbound.h"

#include <algorithm>

#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/feature_services.h"
#include "calls/party_text.h"
#include "calls/presence/dialog_state.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/acd_calls.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_members.h"
#include "features/servicecalls/service_calls.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::set<int> acd_outbound_offers;

namespace {

// acd_check_timer reads and sets this before its loop over the groups, so the first tick sweeps
// each group regardless of age, not just the first group.
bool swept_since_start = false;

str entry_get(int row, const table_column& c) { return paged_get(outbounds, row, c.name); }
bool status_is(int row, const char* s) { return equals_cstr(entry_get(row, outbounds_status), s); }
resultset group_entries(int group) { return paged_find_rows(outbounds, outbounds_user.name, str_from_int(group)); }

str address(int account) { return account_name_addr(account, str()); }

// The queue's calls that count against "cumw".
int queued_calls(int group)
{
    // A call that has moved on to ringing or connected has another state and gives its place back.
    // One "waiting" and one "init" call make 2.
    int n = 0;
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group))) {
        if (!equals_cstr(get(cobjs, call, cobjs_type), "acd"))
            continue;
        str s = get(cobjs, call, cobjs_is);
        if (equals_cstr(s, ACD_STATE_WAITING) || equals_cstr(s, ACD_STATE_NEXT) || equals_cstr(s, ACD_STATE_INIT))
            n++;
    }
    return n;
}

// Live service calls of the group placed for outbound entries, not yet
// answered (the "caller" type of kind "acd", owner in "i1").
resultset ringing_callups(int group)
{
    // A call about to finish is left out, so its place under "cumw" is free at once and its entry
    // no longer counts as served.
    resultset out;
    str owner = str_from_int(group);
    for (int call : find_rows2(cobjs, cobjs_type.name, S("caller"), cobjs_is.name, S("acd")))
        if (equals(get(cobjs, call, cobjs_i1), owner) && !has_pending_finish(call))
            resultset_insert(out, call);
    return out;
}

// The entries that a live call object of the group still serves: a
// ringing call-up, or the answered customer in the queue ("i5").
std::set<int> served_entries(int group)
{
    std::set<int> out;
    for (int call : ringing_callups(group))
        out.insert(to_int(get(cobjs, call, cobjs_i5)));
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
        if (!has_pending_finish(call))
            out.insert(to_int(get(cobjs, call, cobjs_i5)));
    // A call that serves no entry reads as 0 from "i5", and 0 stands for "no row" in this code.
    out.erase(0);
    return out;
}

// A failed attempt: pending again while "cumt" allows, else "Error".
void attempt_failed(int group, int row)
{
    // The count already includes the failed attempt, because acd_place_outbound_call adds it
    // before dialling. With "cumt" 3, counts 1 and 2 go back to pending and 3 gives "Error"; an
    // empty "cumt" reads as 0, so the first failure is final.
    int attempts = to_int(entry_get(row, outbounds_atts));
    bool again = attempts < to_int(acd_group_setting(group, S("cumt")));
    paged_set(outbounds, row, outbounds_status.name, again ? str() : S("Error"), true);
}

uint64_t now_ms() { return call_time_now(); }

} // namespace

void acd_outbound_restart()
{
    acd_outbound_offers.clear();
    swept_since_start = false;
}

void acd_clear_outbound_offer(int agent) { acd_outbound_offers.erase(agent); }

bool acd_place_outbound_call(int group, int row)
{
    int domain = account_domain(group);
    // Leaving here costs the entry nothing: its attempt count and status are still untouched.
    if (domain == 0 || !paged_row_exists(outbounds, row))
        return false;
    str number = normalize_phone_number(domain, entry_get(row, outbounds_number));
    str uri = S("sip:");
    append(uri, number);
    append_char(uri, '@');
    append(uri, domain_name(domain));
    str callee = format_name_and_uri(entry_get(row, outbounds_name), uri);
    int cuto = to_int(acd_group_setting(group, S("cuto")));

    // Marked before the call is placed: a call that fails at once comes
    // back through the failure path, which must find "Trying" to reset.
    paged_set(outbounds, row, outbounds_atts.name, str_from_int(to_int(entry_get(row, outbounds_atts)) + 1), false);
    // This is the start of the attempt, and two waits run from it: the age limit of the sweep and
    // the "cugap" pause in acd_next_callup_entry.
    paged_set(outbounds, row, outbounds_time.name, format_sec_ms(now_ms()), false);
    paged_set(outbounds, row, outbounds_status.name, S("Trying"), true);

    caller_leg* view = nullptr;
    str tag = new_call_tag();
    caller_start_call(view, group, callee, address(group), tag);
    if (view == nullptr) {
        attempt_failed(group, row);
        return false;
    }
    // The object's row is looked up by the tag before the next step, so that it can be checked
    // afterwards whether the call survived that step.
    int call = find_row(cobjs, cobjs_id.name, tag);
    caller_start_acd_outbound(view, number, account_name(group), row, cuto);
    caller_leg_destroy(view);
    bool live = call != 0 && row_exists(cobjs, call) && !has_pending_finish(call);
    // The failure path may have settled the entry already, so it is reset here only while it still
    // says "Trying"; a status written meanwhile is kept.
    if (!live && paged_row_exists(outbounds, row) && status_is(row, "Trying")) {
        attempt_failed(group, row);
        return false;
    }
    return live;
}

void acd_sweep_trying_entries(int group, bool all_ages)
{
    std::set<int> served;
    bool served_known = false;
    // With "cuto" 30 the limit is (30 + 60) * 1000 = 90000 ms. A negative setting is raised to 0
    // first, since the cast to unsigned would turn it into a huge limit.
    uint64_t limit_ms = (static_cast<uint64_t>(std::max(0, to_int(acd_group_setting(group, S("cuto"))))) +
                         ACD_TRYING_MARGIN_SECONDS) * 1000;
    uint64_t now = now_ms();
    for (int row : group_entries(group)) {
        if (!status_is(row, "Trying"))
            continue;
        uint64_t at = parse_sec_ms(entry_get(row, outbounds_time));
        if (!all_ages && at + limit_ms > now)
            continue;
        // The set is built only once an old enough "Trying" entry turns up, and is reused for the
        // rest, since attempt_failed changes entry rows and no call objects.
        if (!served_known) {
            served = served_entries(group);
            served_known = true;
        }
        // Age alone does not free an entry. One with a live call stays "Trying" even with all_ages
        // set, or its customer could be called a second time.
        if (served.count(row) != 0)
            continue;
        attempt_failed(group, row);
    }
}

int acd_next_callup_entry(int group)
{
    int gap = to_int(acd_group_setting(group, S("cugap")));
    uint64_t now = now_ms();
    for (int row : paged_find_rows2(outbounds, outbounds_user.name, str_from_int(group), outbounds_status.name, str())) {
        // An entry with a position is a callback; acd_start_due_callbacks decides its turn.
        if (!string_is_empty(entry_get(row, outbounds_pos)))
            continue;
        str time = entry_get(row, outbounds_time);
        if (string_is_empty(time))
            return row;
        uint64_t due = parse_sec_ms(time);
        // With "cugap" 300 an attempt begun at 10:00:00 is due again from 10:05:00 on, that moment
        // included. With no gap set it is due at once, even within the same tick.
        add_seconds(due, gap);
        if (due <= now)
            return row;
    }
    return 0;
}

uint64_t acd_latest_served_wait_start(int group)
{
    uint64_t latest = 0;
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group))) {
        str s = get(cobjs, call, cobjs_is);
        // Calls in these states have not been served yet, so their wait start does not show how
        // far the queue has moved.
        if (string_is_empty(s) || equals_cstr(s, ACD_STATE_INIT) || equals_cstr(s, ACD_STATE_WAITING) ||
            equals_cstr(s, ACD_STATE_NEXT))
            continue;
        uint64_t start = parse_sec_ms(get(cobjs, call, cobjs_i7));
        if (start > latest)
            latest = start;
    }
    return latest;
}

void acd_start_due_callbacks(int group)
{
    bool known = false;
    uint64_t served = 0;
    for (int row : group_entries(group)) {
        if (string_is_empty(entry_get(row, outbounds_pos)) || !status_is(row, ""))
            continue;
        if (!known) {
            served = acd_latest_served_wait_start(group);
            known = true;
        }
        // A callback whose place is 09:58 goes out once a caller waiting since 09:59 has been
        // served, but not for one since 09:57. A result of 0 means no call has left the queue, and
        // the callback goes at once. "cudis", "cuma", "cumw" and "cugap" play no part here.
        if (served == 0 || served > parse_sec_ms(entry_get(row, outbounds_pos)))
            acd_place_outbound_call(group, row);
    }
}

namespace {

void call_up(int group, int domain)
{
    if (equals_cstr(acd_group_setting(group, S("cudis")), "true"))
        return;
    int row = acd_next_callup_entry(group);
    if (row == 0)
        return;
    bool wanted = log_wanted(LOG_APP, 7, domain);
    if (wanted) {
        str line;
        str_format1(line, "ACD %s: Check calling up", format_arg_string(address(group)));
        acd_log_line(domain, 7, line);
    }
    int available = static_cast<int>(resultset_size(acd_add_agents(0, group, domain)));
    // An empty "cuma" reads as 0 and holds nothing back, even with no agent available.
    int required = to_int(acd_group_setting(group, S("cuma")));
    if (available < required)
        return;
    if (wanted) {
        str line;
        str_format3(line, "ACD %s: %d available, %d required", format_arg_string(address(group)),
                    format_arg_int(available), format_arg_int(required));
        acd_log_line(domain, 7, line);
    }
    // Call-ups still ringing take room too: counting only the queued calls
    // would add up to "cumw" more calls on every tick while they ring.
    int room = to_int(acd_group_setting(group, S("cumw"))) - queued_calls(group) -
               static_cast<int>(resultset_size(ringing_callups(group)));
    // With "cumw" 3, two queued calls and none ringing, room is 1. The entry is looked up anew
    // each round because placing one changes its status. Failed tries count in placed too, which
    // bounds the loop when an entry that fails at once is pending and due again.
    for (int placed = 0; row != 0 && placed < room; row = acd_next_callup_entry(group)) {
        acd_place_outbound_call(group, row);
        placed++;
    }
}

void offer_list(int group, int domain)
{
    // Below it matters only whether an entry was found, since the offer does not carry it. A list
    // with nothing but "Ok" and "Trying" rows brings no offer.
    int entry = 0;
    for (int row : group_entries(group))
        if (status_is(row, "")) {
            entry = row;
            break;
        }
    if (entry == 0)
        for (int row : group_entries(group))
            if (status_is(row, "Error")) {
                entry = row;
                break;
            }
    str code = get(domains, domain, domains_code_ob);
    if (entry == 0 || string_is_empty(code) || feature_hooks.click_to_dial_call_no_prompt == nullptr)
        return;
    // Code "*55" and group name 700 give *55700.
    str number = code;
    append(number, account_name(group));
    for (int agent : acd_add_agents(0, group, domain)) {
        // The set is shared by the groups, so an agent offered one group's list is passed over by
        // the others as well.
        if (acd_outbound_offers.count(agent) != 0)
            continue;
        // An agent whose call could not be started is not recorded: the next one is tried now, and
        // this one may be tried again on a later tick.
        if (!feature_hooks.click_to_dial_call_no_prompt(new_call_tag(), agent, account_name(agent), number, str()))
            continue;
        acd_outbound_offers.insert(agent);
        if (log_wanted(LOG_APP, 7, domain)) {
            str line;
            str_format1(line, "Starting outbound call list for %s", format_arg_string(address(group)));
            acd_log_line(domain, 7, line);
        }
        return;
    }
}

} // namespace

void acd_check_timer()
{
    mutex_must_own(ctrl_run_mutex, "acd_check_timer", 1);
    bool all_ages = !swept_since_start;
    swept_since_start = true;
    for (int group : find_active_accounts(users_type.name, S("acds"))) {
        int domain = account_domain(group);
        if (domain == 0)
            continue;
        // Sweeping first lets an entry set back to pending be called in this same tick. Callbacks
        // go before call_up, so that its room count includes those still ringing.
        acd_sweep_trying_entries(group, all_ages);
        acd_start_due_callbacks(group);
        if (equals_cstr(acd_group_setting(group, S("callup")), "true"))
            call_up(group, domain);
        else
            offer_list(group, domain);
    }
}

// --- the agent's list call ---------------------------------------------------

namespace {

void say_address(const acd_leg& r, int level, const char* format, int account)
{
    if (!log_wanted(LOG_APP, level, r.domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(address(account)));
    acd_log(r, level, line);
}

void make_group_call(acd_leg& r, int group, const str& ia)
{
    set_leg_extension(static_cast<int>(r.call), group, S("acd"), 0);
    set(cobjs, static_cast<int>(r.call), cobjs_ia, ia, false, false);
}

} // namespace

void acd_start_outbound_call(acd_leg& r, int group, int agent, int first)
{
    int call = static_cast<int>(r.call);
    if (call == 0 || !row_exists(cobjs, call))
        return;
    // "ia": the agent for the first number (the record was built for the
    // agent's own call), the group for the next ones.
    str ia = str_from_int(static_cast<int>(r.account));
    update_call_times(call, str());
    make_group_call(r, group, ia);
    // This must follow the reading of "ia" from r.account above, or the first number would store
    // the group there instead of the agent.
    r.account = static_cast<uint32_t>(group);
    // The login is checked for each number, so an agent who has left the group since the last one
    // is stopped here.
    if (!acd_agent_logged_in(agent, group)) {
        if (log_wanted(LOG_APP, 5, r.domain)) {
            str line;
            str_format2(line, "Caller %s is not logged into the agent group %s", format_arg_string(address(agent)),
                        format_arg_string(address(group)));
            acd_log(r, 5, line);
        }
        acd_answer_and_play(r, S("$a/ex_permission.wav"), false);
        acd_set_state(r, S(ACD_STATE_REJECTING));
        return;
    }
    resultset entries = group_entries(group);
    if (resultset_empty(entries)) {
        say_address(r, 5, "No numbers found in the outbound list for user %s", group);
        acd_answer_and_play(r, S("$a/pb_ob_empty.wav"), false);
        acd_set_state(r, S(ACD_STATE_REJECTING));
        return;
    }
    // The walk resumes at the entry dialled last, not after it. Its status is not changed here, so
    // "#" repeats the number until the entry is "Ok".
    int row = first ? resultset_first(entries) : static_cast<int>(r.outbound_row);
    if (row != 0 && !resultset_contains(entries, row))
        row = 0;
    // "Ok" entries are done; failed ones are called again.
    while (row != 0 && status_is(row, "Ok")) {
        int next = 0;
        // The first larger id is the next entry only because the ids are expected in ascending
        // order. From an "Ok" row 4 in 2, 4, 7 it is 7; after 7 next stays 0 and the walk ends.
        for (int e : entries)
            if (e > row) {
                next = e;
                break;
            }
        row = next;
    }
    if (row == 0) {
        if (first) {
            say_address(r, 5, "Looks like all the outbound numbers are already called successfully for user %s", group);
            acd_answer_and_play(r, S("$a/pb_ob_no_pending.wav"), false);
        } else {
            say_address(r, 5, "Completed the outbound list for user %s", group);
            acd_answer_and_play(r, S("$a/pb_ob_all_completed.wav"), false);
        }
        acd_set_state(r, S(ACD_STATE_REJECTING));
        return;
    }
    str stored = entry_get(row, outbounds_number);
    if (log_wanted(LOG_APP, 5, r.domain)) {
        str line;
        str_format2(line, "Starting the outbound call to %s, agent %s", format_arg_string(stored),
                    format_arg_string(address(agent)));
        acd_log(r, 5, line);
    }
    str number = normalize_phone_number(r.domain, stored);
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    if (main_leg != 0) {
        str to = name_addr_with_user(get(legs, main_leg, legs_to), number);
        str name = entry_get(row, outbounds_name);
        if (!string_is_empty(name))
            to = name_addr_with_display(to, name);
        set(legs, main_leg, legs_to, to, false, false);
    }
    r.outbound_row = static_cast<uint32_t>(row);
    // dial_number gets the call's row and not this record, so the entry has to be stored first.
    // The next "#" also finds its starting point there.
    acd_leg_write(r);
    dial_number(agent, account_dial_plan(agent), call, number);
    if (!row_exists(cobjs, call)) {
        // Dialling can end the call, and a cleared number keeps the record from pointing at a row
        // that is gone.
        r.call = 0;
        return;
    }
    // Applied again so that the object ends up as the group's "acd" call with the same "ia",
    // whatever dialling wrote to those fields.
    make_group_call(r, group, ia);
    acd_set_state(r, S(ACD_STATE_OBS));
}
