/*
 * Creates call legs, moves calls and legs from state to state and passes the changes on. Calls and
 * legs are table rows addressed by id, and a leg names its call in its ref column. A state change
 * is stored first, then published and used to recalculate dialog states, and for legs with an
 * account it finally raises a script event. The hook record is defined here and its entries are
 * tested for null before use.
 */
#include "calls/control/call_objects.h"

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "runtime/clock.h"
#include "calls/presence/dialog_state.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// The expiry sweep's index of leg starts (teardown.cpp).
void note_leg_start(int leg, uint64_t start_ms);

call_upcalls call_hooks;

static str id_text(int id) { return str_from_int(id); }

bool call_exists(int call) { return row_exists(cobjs, call); }
bool leg_exists(int leg) { return row_exists(legs, leg); }
int call_domain(int call) { return to_int(get(cobjs, call, cobjs_domain)); }

resultset call_legs(int call) { return find_rows(legs, legs_ref.name, id_text(call)); }

// Reports absolute counts taken from the tables, not increments, so it has to run after a row has
// been added. Legs are matched by their own domain column, not through their call.
void record_call_counts(int domain)
{
    uint64_t now = call_time_now();
    if (call_hooks.stats_record_global_calls != nullptr)
        call_hooks.stats_record_global_calls(now, row_count(cobjs), row_count(legs));
    if (call_hooks.stats_record_domain_calls != nullptr) {
        str d = id_text(domain);
        call_hooks.stats_record_domain_calls(now, domain, count(cobjs, cobjs_domain.name, d),
                                             count(legs, legs_domain.name, d));
    }
}

int create_leg(bool inbound, const str& id, const str& cid, const str& from, const str& to,
               int call, bool secure)
{
    // One reading serves both the start column and the expiry index, so the two agree on when the
    // leg began.
    uint64_t now = call_time_now();
    str domain = get(cobjs, call, cobjs_domain);
    int leg = create_row(legs, false);
    // Returns 0 before anything is stored, indexed or counted when no row could be made.
    if (leg == 0)
        return 0;
    set(legs, leg, legs_id, id, false, false);
    set(legs, leg, legs_domain, domain, false, false);
    set(legs, leg, legs_cid, cid, false, false);
    set(legs, leg, legs_ref, id_text(call), false, false);
    set(legs, leg, legs_sec, secure ? true_str : empty_str, false, false);
    set(legs, leg, legs_inbound, inbound ? true_str : false_str, false, false);
    set(legs, leg, legs_from, from, false, false);
    set(legs, leg, legs_to, to, false, false);
    set(legs, leg, legs_start, format_sec_ms(now), false, false);
    // Without this entry the expiry sweep's index would not know the leg's start.
    note_leg_start(leg, now);
    // Comes after the domain column is set, because the domain's leg count searches that column
    // and would miss the new leg otherwise.
    record_call_counts(to_int(domain));
    return leg;
}

// Besides logging, publishes the domain's call state and recalculates the dialog state of the
// account in "iu" and of the accounts on the call's legs. The log level affects the text alone;
// the updates run regardless.
void log_call_state(int call)
{
    int domain = call_domain(call);
    if (call_log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format2(line, "Call state for call object %d: %s", format_arg_int(call),
                    format_arg_string(get(cobjs, call, cobjs_state)));
        call_log(LOG_APP, 8, domain, line, empty_str);
    }
    publish_call_state(domain);
    int serving = to_int(get(cobjs, call, cobjs_iu));
    if (serving != 0)
        calculate_dialog_state(serving);
    resultset list = call_legs(call);
    for (int leg : list) {
        int ext = to_int(get(legs, leg, legs_ext));
        if (ext != 0)
            calculate_dialog_state(ext);
    }
}

// Stores and publishes a changed state, then stamps times that are still empty. Setting the same
// state again publishes nothing but can still fill a missing time.
void set_call_state(int call, const str& state)
{
    if (!row_exists(cobjs, call))
        return;
    if (!equals(get(cobjs, call, cobjs_state), state)) {
        set(cobjs, call, cobjs_state, state, false, false);
        // Runs after the new state is stored, so whoever reads the row during publication sees the
        // new value.
        log_call_state(call);
    }
    if (!row_exists(cobjs, call))
        return; // a publication may have ended the call
    str now = format_sec_ms(call_time_now());
    // Both times are written once. A call given its first state at second 10 and connected at
    // second 14 gets t0 = 10 and t1 = 14, and a later return to connected changes neither.
    if (string_is_empty(get(cobjs, call, cobjs_t0)))
        set(cobjs, call, cobjs_t0, now, false, false);
    if (equals_cstr(state, CALL_STATE_CONNECTED) && string_is_empty(get(cobjs, call, cobjs_t1)))
        set(cobjs, call, cobjs_t1, now, false, false);
}

// Updates what others see of a leg: the dialog state of its own account, and that of the "colines"
// account whose line currently holds this leg. Either part is skipped when its id is 0.
void refresh_leg_dialog_state(int leg)
{
    int ext = to_int(get(legs, leg, legs_ext));
    if (ext != 0) {
        calculate_dialog_state(ext);
        publish_call_state(call_domain(to_int(get(legs, leg, legs_ref))));
    }
    int line = find_row(colines, colines_leg.name, id_text(leg));
    if (line != 0) {
        int account = find_row2(users, users_type.name, str_from_cstr("colines"), users_id.name,
                                id_text(line));
        if (account != 0)
            calculate_dialog_state(account);
    }
}

// Script events of a leg-state change, by direction, new state and old
// state; a null old state matches any.
using call_event_hook = void (*call_upcalls::*)(int, int, int);
// Events are kept as member pointers, so the hook is looked up in call_hooks when the event occurs
// and an entry filled in later still takes effect. An inbound leg that ends from ringback counts
// as missed, one that ends from alerting as rejected, and one that ends from connected matches no
// row.
static const struct {
    bool inbound;
    const char* state;
    const char* old_state;
    call_event_hook event;
    bool missed; // only when no other leg of the extension still rings; marks "tr"
} leg_events[] = {
    { false, LEG_STATE_ALERTING, nullptr, &call_upcalls::js_call_received, false },
    { false, LEG_STATE_CONNECTED, nullptr, &call_upcalls::js_call_answered, false },
    { false, LEG_STATE_TERMINATED, LEG_STATE_ALERTING, &call_upcalls::js_call_missed, true },
    { true, LEG_STATE_RINGBACK, nullptr, &call_upcalls::js_call_dialed_ringing, false },
    { true, LEG_STATE_CONNECTED, nullptr, &call_upcalls::js_call_dialed_answered, false },
    { true, LEG_STATE_TERMINATED, LEG_STATE_RINGBACK, &call_upcalls::js_call_dialed_missed, false },
    { true, LEG_STATE_TERMINATED, LEG_STATE_ALERTING, &call_upcalls::js_call_error_rejected, false },
};

// Ignores a missing leg and an unchanged state, so repeating a state raises no second event.
void set_leg_state(int leg, const str& state)
{
    if (!row_exists(legs, leg))
        return;
    // Kept before the row is overwritten, since the event table below needs the state the leg came
    // from.
    str old = get(legs, leg, legs_state);
    if (equals(old, state))
        return;
    // Terminated is final: a leg that has reached it keeps its stored state and previous state.
    if (!equals_cstr(old, LEG_STATE_TERMINATED)) {
        set(legs, leg, legs_prevstate, old, false, false);
        set(legs, leg, legs_state, state, false, false);
        refresh_leg_dialog_state(leg);
    }
    int call = to_int(get(legs, leg, legs_ref));
    int ext = to_int(get(legs, leg, legs_ext));
    // Every leg with an account raises its events, also on the attendant's
    // road between two extensions: scripts see each side's actions there.
    if (ext == 0)
        return;
    bool inbound = equals_cstr(get(legs, leg, legs_inbound), "true");
    for (const auto& row : leg_events) {
        if (row.inbound != inbound || !equals_cstr(state, row.state))
            continue;
        if (row.old_state != nullptr && !equals_cstr(old, row.old_state))
            continue;
        if (row.missed) {
            str alerting = str_from_cstr(LEG_STATE_ALERTING);
            // Looks for another leg of the same call and account that is still alerting. If two
            // phones of one extension ring, the first to stop returns here silently, and the last
            // one marks the call "missed" and raises the event.
            int other = find_row3(legs, legs_ref.name, id_text(call), legs_ext.name, id_text(ext),
                                  legs_state.name, alerting);
            if (other != 0 && other != leg)
                return;
            set(cobjs, call, cobjs_tr, str_from_cstr("missed"), false, false);
        }
        if (call_hooks.*row.event != nullptr)
            (call_hooks.*row.event)(call, leg, ext);
        // The first matching row ends the search, even when its hook is empty, so one change
        // raises at most one event.
        return;
    }
}
