// Stages of a hunt call: which members of a stage ring, the legs of the
// previous stage that stop, the stage timer, and the final step after
// stage 3. Round robin keeps its memory in the group's "state": account
// ids, the most recently chosen first.
#include "features/hunt/hunt_leg.h"

#include <climits>
#include <list>
#include <set>
#include <vector>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/control/call_wide.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/external_call.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/extension_checks.h"
#include "features/email/call_event_mails.h"
#include "features/feature_seams.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

const str blanks_tabs() { return str_from_cstr(" \t"); }

// "-5", " 7 ": an optional minus and digits, blanks and tabs around.
bool parse_seconds(const str& text, int& seconds)
{
    str t = trim(text, blanks_tabs());
    int n = string_length(t);
    int i = n > 0 && string_char_at(t, 0) == '-' ? 1 : 0;
    // Rejects an empty text and a lone "-". The limit of nine digits keeps the converted value
    // within an int.
    if (i >= n || n - i > 9)
        return false;
    for (int k = i; k < n; k++)
        if (string_char_at(t, k) < '0' || string_char_at(t, k) > '9')
            return false;
    seconds = to_int(t);
    return true;
}

void log_group(const hunt_leg& v, int level, const char* format)
{
    if (!hunt_log_wanted(v.domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(account_name(v.group)));
    hunt_log(v.domain, level, line);
}

// The format is always given the group, the member and a count, in that order, so it needs two
// "%s" followed by one "%d".
void log_member(const hunt_leg& v, const char* format, int member, uint64_t contacts)
{
    if (!hunt_log_wanted(v.domain, 8))
        return;
    str line;
    str_format3(line, format, format_arg_string(account_name(v.group)),
                format_arg_string(account_name(member)), format_arg_int(static_cast<int>(contacts)));
    hunt_log(v.domain, 8, line);
}

bool caller_is_extension(const hunt_leg& v)
{
    // A call without a caller leg, as with click-to-hunt, counts as not coming from an extension.
    return v.leg != 0 && to_int(get(legs, v.leg, legs_ext)) != 0;
}

bool setting_is(int account, const char* column, const char* value)
{
    return equals_cstr(get_account_setting(account, str_from_cstr(column)), value);
}

// Outside its hours a member rings on its desk phones only.
void reduce_outside_hours(const hunt_leg& v, int member, contact_sets& contacts)
{
    if (hunt_log_wanted(v.domain, 8)) {
        str line;
        str_format1(line, "Extension %s is outside of working hours", format_arg_string(account_name(member)));
        hunt_log(v.domain, 8, line);
    }
    // Push contacts are dropped, and the app registrations are taken out of the SIP set so that
    // the desk phones remain in it.
    resultset_clear(contacts.push);
    resultset_erase_all(contacts.sip, contacts.app);
}

bool cell_hunt_wanted(int member, bool no_contacts)
{
    str mode = get_account_setting(member, str_from_cstr("cell_hunt"));
    // "true" includes the cell phone at any time; "unreg" does so only when the member has no
    // contacts to ring.
    return equals_cstr(mode, "true") || (equals_cstr(mode, "unreg") && no_contacts);
}

// A node is free while no call object has it as its "iu" account.
bool ivrnode_free(int node) { return find_row(cobjs, cobjs_iu.name, str_from_int(node)) == 0; }

// Round robin: among the reachable members the one chosen longest ago
// (never chosen first, smallest id first). The memory is written once per
// stage start, and only when it changes.
std::set<str> round_robin_choice(hunt_leg& v, const str& members, bool cells_off)
{
    // The set is ordered by account id, so its first element is the smallest id among equals.
    std::set<int> candidates;
    str caller = hunt_caller_number(v);
    bool internal = caller_is_extension(v);
    for (const str& name : split_list(members, ' ')) {
        int member = find_account(v.domain, name);
        if (is_ivrnode(member)) {
            // An IVR node needs no registration; being free is enough to make it a candidate.
            if (ivrnode_free(member))
                candidates.insert(member);
            continue;
        }
        // hunt_member_available may replace the member by its forwarding target. From here on the
        // target's id is the candidate, and it is also the id that enters the memory.
        if (!is_extension(member) || !hunt_member_available(v, member) ||
            !extension_accepts_call(member, true, false, internal))
            continue;
        contact_sets contacts = account_contacts(registration_target_account(member));
        bool in_hours = cell_phone_in_hours(member);
        if (!in_hours)
            reduce_outside_hours(v, member, contacts);
        uint64_t reach = resultset_size(contacts.sip);
        // Cell phones count only when no SIP contact is left, and only if the member's hours, its
        // settings and the caller's number allow it. One usable cell row is enough to make the
        // member reachable.
        if (reach == 0 && !cells_off && in_hours &&
            (setting_is(member, "cell_hunt", "unreg") || setting_is(member, "cell_hunt", "true")) &&
            cell_phone_for_caller(member, caller)) {
            for (int row : find_rows(cells, cells_user.name, str_from_int(member)))
                if (!equals_cstr(get(cells, row, cells_out), "false"))
                    reach++;
        }
        if (reach > 0)
            candidates.insert(member);
    }
    str memory = hunt_column(v, hunts_state);
    // The most recently chosen are struck out first until one candidate remains. With candidates
    // 41, 42, 43 and memory "42 41", both 42 and 41 go and 43 is chosen; the new memory is "43 42
    // 41", so the next start picks 41.
    for (const str& id : split_list(memory, ' ')) {
        // The last candidate is never struck out, so a single reachable member is chosen even if
        // it was also the previous choice.
        if (candidates.size() < 2)
            break;
        candidates.erase(to_int(id));
    }
    std::set<str> names;
    if (candidates.empty())
        return names;
    int chosen = *candidates.begin();
    std::vector<str> order{ str_from_int(chosen) };
    // The chosen id moves to the front and its old place is skipped, so choosing it again does not
    // make the memory grow.
    for (const str& id : split_list(memory, ' '))
        if (to_int(id) != chosen)
            order.push_back(id);
    str updated = join(order, ' ');
    if (!equals(updated, memory))
        set(hunts, v.group_row, hunts_state, updated, true, false);
    names.insert(account_name(chosen));
    return names;
}

// Places one outside number; true when a leg started.
bool call_outside(hunt_leg& v, const str& number, const str& party, int extension, bool cell)
{
    int new_leg = 0;
    int result = make_external_call(new_leg, v.call, v.leg, v.group, number, INT_MIN, cell);
    if (result != EXTERNAL_CALL_STARTED || new_leg == 0)
        return false;
    set(legs, new_leg, legs_party, party, false, false);
    // An extension marks the leg as that member's cell phone and counts it in the extension's
    // statistics. With 0, for an outside number listed in the stage itself, only the party is set.
    if (extension != 0) {
        set(legs, new_leg, legs_ext, str_from_int(extension), false, false);
        set(legs, new_leg, legs_cell_leg, str_from_cstr("alerting"), false, false);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(extension);
    }
    return true;
}

// Rings the member's registered phones, then its cell phones where allowed, and returns the number
// of legs placed. The name is the entry from the stage and may differ from the member after
// forwarding. It is stored as the leg's party, because hunt_start_members compares the party with
// the previous stage's entries to find the legs to stop.
int ring_extension(hunt_leg& v, const str& name, int member, const str& display, const str& mode,
                   bool cells_off)
{
    int placed = 0;
    int call = v.call;
    // Saved before hunt_caller_display, which may blank it. The blank value has to last through
    // call_account; after that the old one returns, so the next member starts from the caller's
    // real restriction.
    str clip = get(cobjs, call, cobjs_clip);
    str from = hunt_caller_display(v.domain, call, member, display, mode);
    str to = add_caller_display_name(v.domain, member, get(cobjs, call, cobjs_to));
    contact_sets contacts = account_contacts(member);
    bool in_hours = cell_phone_in_hours(member);
    if (!in_hours)
        reduce_outside_hours(v, member, contacts);
    bool no_contacts = contact_sets_empty(contacts);
    if (!no_contacts) {
        bool secure = v.leg != 0 && equals_cstr(get(legs, v.leg, legs_sec), "true");
        // Must name the same modes as the identity test in hunt_caller_display, so that the flag
        // agrees with the From built there.
        bool rewritten = !(string_is_empty(mode) || equals_cstr(mode, "original") || equals_cstr(mode, "id"));
        resultset made = call_account(contacts, call, v.leg, from, to, member, secure, rewritten);
        for (int leg : made) {
            set(legs, leg, legs_party, name, false, false);
            placed++;
        }
    }
    set(cobjs, call, cobjs_clip, clip, false, false);

    if (cells_off || !in_hours) {
        log_group(v, 8, "Hunt %s: Cell phone forking is turned off. So no need to even check the extension's cell phone settings");
        return placed;
    }
    uint64_t regs = contact_sets_count(contacts);
    if (!cell_hunt_wanted(member, no_contacts)) {
        log_member(v, "Hunt %s: Do not include the cell phone for member %s, regs %d", member, regs);
        return placed;
    }
    if (!cell_phone_for_caller(member, hunt_caller_number(v))) {
        log_member(v, "Hunt %s: Do not call the cell phone of member %s at this time, reg %d", member, regs);
        return placed;
    }
    int cell_legs = 0;
    for (int row : find_rows(cells, cells_user.name, str_from_int(member))) {
        str number = get(cells, row, cells_number);
        // A number that is switched off or empty is skipped, while the member's other cell phones
        // are still tried.
        if (equals_cstr(get(cells, row, cells_out), "false") || string_is_empty(number))
            continue;
        if (call_outside(v, number, name, member, true))
            cell_legs++;
    }
    // The dialog state is recalculated once after all cell legs exist, not once per leg.
    if (cell_legs > 0)
        calculate_dialog_state(member);
    return placed + cell_legs;
}

// A free IVR node takes the whole call.
void hand_to_ivrnode(hunt_leg& v, int node)
{
    // Detaching sets the view's call to 0, so the id is kept for the dial handler. The other legs
    // and the pending callbacks go first; a stage timer left behind would otherwise fire on a call
    // the node now owns.
    int call = v.call;
    disconnect_other_legs(call, v.leg, 486, str_from_cstr("Busy Here"));
    cancel_call_callbacks(call, false);
    set_leg_extension(call, node, str_from_cstr("ivrnode"), 0);
    call_view_detach(v);
    run_dial_handler(call, DIAL_PLAIN, node, 0, 0, str());
}

} // namespace

str hunt_stage_duration(const str& text)
{
    int seconds = 0;
    if (string_is_empty(text))
        return str();
    // The text is returned untrimmed, which is fine because hunt_start_members parses it again
    // with the same function. "abc", and also a number of ten digits, falls through to "10".
    if (parse_seconds(text, seconds))
        return text;
    return str_from_cstr("10");
}

// Do not disturb is checked first, then forwarding, and the "euse" setting only when no forwarding
// applies. The member is changed only on success, so after false it still names the original
// account.
bool hunt_member_available(hunt_leg& v, int& member)
{
    if (setting_is(member, "dnd", "true"))
        return false;
    str cfa = get_account_setting(member, str_from_cstr("cfa"));
    if (!string_is_empty(cfa) &&
        forward_condition_met(v.domain, member, get_account_setting(member, str_from_cstr("cfa_times")), v.leg,
                              get_account_setting(member, str_from_cstr("cfa_numbers")))) {
        // A member that forwards its calls is left out unless the group's "fra" column is "true".
        if (!equals_cstr(hunt_column(v, hunts_fra), "true"))
            return false;
        int target = find_account(v.domain, cfa);
        // Only the target's type and do not disturb are checked. Its own forwarding is not
        // followed, so with 201 to 202 and 202 to 203 the hunt rings 202.
        if (!is_extension(target) || setting_is(target, "dnd", "true"))
            return false;
        member = target;
        return true;
    }
    return !setting_is(member, "euse", "resident");
}

// Works in a fixed order: drop the old timer, choose the members, stop the legs that are no longer
// wanted, place the new ones and arm the new timer. False tells hunt_next_stage that nothing rings
// and it may move on at once.
bool hunt_start_members(hunt_leg& v, int stage, const str& members, const str& previous,
                        const str& duration, bool miss)
{
    int call = v.call;
    // Without this the previous stage's timer could still fire and cut the new stage short.
    cancel_call_callbacks(call, false);
    // Holds the previous stage's entries at first; after the loop below it holds only those whose
    // legs must stop.
    std::set<str> before = split_set(previous, ' ');
    bool cells_off = equals_cstr(hunt_column(v, hunts_ncf), "true");
    std::set<str> names;
    // The final step has no members of its own, so for stage 3 the set stays empty and only the
    // old legs are handled.
    if (stage <= 2 && equals_cstr(get_account_setting(v.group, str_from_cstr("algo")), "roundrobin"))
        names = round_robin_choice(v, members, cells_off);
    else if (stage <= 2)
        names = split_set(members, ' ');
    // Members of both stages keep ringing on their first legs.
    for (auto it = names.begin(); it != names.end();) {
        // Taking a shared entry out of both sets spares its leg and avoids a second one. From "201
        // 202" to "202 203", 201 is stopped, 202 rings on and 203 is called.
        if (before.erase(*it) != 0)
            it = names.erase(it);
        else
            ++it;
    }
    bool active = false;
    for (int other : call_legs(call)) {
        // The caller's own leg must neither be stopped nor counted as still ringing.
        if (other == v.leg)
            continue;
        if (before.count(get(legs, other, legs_party)) != 0)
            hangup_leg(call, other, miss ? 487 : 1487, str_from_cstr("Request Terminated"));
        else if (!equals_cstr(get(legs, other, legs_state), LEG_STATE_TERMINATED))
            active = true;
    }

    // The text of the alias recorded in the call's "il" takes precedence; the group's own display
    // text is the fallback.
    str display = get(user_alias, to_int(get(cobjs, call, cobjs_il)), user_alias_text);
    if (string_is_empty(display))
        display = hunt_column(v, hunts_display);
    str mode = hunt_column(v, hunts_from_header);
    bool internal = caller_is_extension(v);
    int placed = 0;
    // The set is sorted, so the entries are handled in the order of their names and not in the
    // order the administrator listed them.
    for (const str& name : names) {
        int account = find_account(v.domain, name);
        // An entry that is no account in the domain is dialled as an outside number.
        if (account == 0) {
            if (call_outside(v, name, name, 0, false))
                placed++;
        } else if (is_extension(account)) {
            // A copy, because hunt_member_available may change it to the forwarding target while
            // the leg keeps the listed name as its party.
            int member = account;
            if (hunt_member_available(v, member) && extension_accepts_call(member, true, false, internal))
                placed += ring_extension(v, name, member, display, mode, cells_off);
        } else if (is_ivrnode(account)) {
            if (ivrnode_free(account)) {
                hand_to_ivrnode(v, account);
                // The view is detached by now and the legs placed earlier in this loop have been
                // disconnected. Leaving here also keeps the stage timer from being armed on the
                // node's call.
                return true;
            }
        } else if (hunt_log_wanted(v.domain, 5)) {
            str line;
            str_format3(line, "Hunt %s: Account %s cannot be included in hunt group in domain %s",
                        format_arg_string(account_name(v.group)), format_arg_string(name),
                        format_arg_string(domain_name(v.domain)));
            hunt_log(v.domain, 5, line);
        }
    }
    if (hunt_log_wanted(v.domain, 7)) {
        str line;
        str_format2(line, "Hunt %s: started %d calls", format_arg_string(account_name(v.group)),
                    format_arg_int(placed));
        hunt_log(v.domain, 7, line);
    }
    int seconds = 0;
    // An empty duration arms no timer, so the stage then lasts until another event moves it. "20"
    // arms one for 20000 milliseconds.
    if (!string_is_empty(duration) && parse_seconds(duration, seconds))
        // A negative or zero ring time would arm a timer in the past:
        // the stage ends at the next run of the queue instead.
        schedule_call_callback(call, seconds > 0 ? seconds * 1000 : 0, str_from_cstr(HUNT_TIMER_NEXT), str(), false);
    return placed >= 1 || active;
}

// Moves the call on by one stage, and calls itself again while a stage has nothing to ring. It can
// detach the view, so a caller must expect the view's call to be 0 afterwards.
void hunt_next_stage(hunt_leg& v)
{
    // Kept apart from the view, because dial_number in the final step needs the id after the view
    // has been detached.
    int call = v.call;
    if (call == 0)
        return;
    if (check_redirection_limit(call)) {
        hangup_call(call, 482, str_from_cstr("Loop Detected"), false);
        return;
    }
    log_group(v, 7, "Hunt Group %s: Moving to next stage");
    // A row's index is the stage number passed to hunt_start_members. Duration and members belong
    // to the stage being entered, previous and miss to the one being left: in "stage1" the second
    // stage's members start and the first stage's legs stop.
    static const struct {
        const char* state;
        const char* next;
        const table_column* duration;
        const table_column* members;
        const table_column* previous;
        const table_column* miss;
    } steps[] = {
        { HUNT_STAGE0, HUNT_STAGE1, &hunts_st1_dur, &hunts_st1_ext, nullptr, nullptr },
        { HUNT_STAGE1, HUNT_STAGE2, &hunts_st2_dur, &hunts_st2_ext, &hunts_st1_ext, &hunts_st1_miss },
        { HUNT_STAGE2, HUNT_STAGE3, &hunts_st3_dur, &hunts_st3_ext, &hunts_st2_ext, &hunts_st2_miss },
        { HUNT_STAGE3, HUNT_STAGE3, nullptr, nullptr, &hunts_st3_ext, &hunts_st3_miss },
    };
    str state = hunt_state(v);
    for (int stage = 0; stage < 4; stage++) {
        const auto& s = steps[stage];
        if (!equals_cstr(state, s.state))
            continue;
        str members = s.members != nullptr ? hunt_column(v, *s.members) : str();
        str previous = s.previous != nullptr ? hunt_column(v, *s.previous) : str();
        str duration = s.duration != nullptr ? hunt_stage_duration(hunt_column(v, *s.duration)) : str();
        // The first stage follows none, so it has no miss column and the flag defaults to true.
        bool miss = s.miss == nullptr || equals_cstr(hunt_column(v, *s.miss), "true");
        // Set before any member is rung, because the recursive call below reads it. With the old
        // state it would start the same stage again.
        hunt_set_state(v, s.next);
        bool ringing = hunt_start_members(v, stage, members, previous, duration, miss);
        // An IVR node has taken the call, so there is no stage left to advance.
        if (v.call == 0)
            return;
        if (stage < 3) {
            // Nothing reachable in this stage: on to the next one; the
            // loop guard bounds the repetition.
            if (!ringing)
                hunt_next_stage(v);
            return;
        }
        email_missed_call(v.group, call);
        std::list<str> words = split_list(hunt_column(v, hunts_st4_ext), ' ');
        // Only the first word of the column is used; an empty column gives an empty destination.
        str destination = normalize_phone_number(v.domain, words.empty() ? str() : words.front());
        // A click-to-hunt call carries its number in "i2" and does not go to the final
        // destination; it ends with busy instead.
        if (!string_is_empty(destination) && string_is_empty(call_view_get(v, cobjs_i2))) {
            // Detached before dialling, so that storing the view later cannot overwrite what the
            // new destination writes to the call object.
            call_view_detach(v);
            dial_number(v.group, account_dial_plan(v.group), call, destination);
            return;
        }
        if (hunt_log_wanted(v.domain, 6))
            hunt_log(v.domain, 6, str_from_cstr("Hunt: Last stage, no destination"));
        if (string_is_empty(get(cobjs, call, cobjs_state)))
            set_call_state(call, str_from_cstr(CALL_STATE_IDLE));
        hunt_hangup_busy(v);
        return;
    }
    // Reached when no row matches, for example with an empty state or "connected". The call is
    // left as it is and only a log line is written.
    if (hunt_log_wanted(v.domain, 6)) {
        str line;
        str_format1(line, "Hunt: Unknown state %s", format_arg_string(state));
        hunt_log(v.domain, 6, line);
    }
}
