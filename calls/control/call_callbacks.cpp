/*
 * Keeps the pending callbacks of call objects in two structures that must change together: the
 * records by id, and for each call the set of its ids. Scheduling first cancels what it replaces,
 * then add_callback() fills both and arms a timer that carries only the id. When the timer runs
 * out, run_call_callback() finds the record by that id, removes it and passes its data to the
 * handler. All removals of single records go through remove_callback(), which keeps the two
 * structures in step.
 */
#include "calls/control/call_callbacks.h"

#include <map>
#include <set>
#include <unordered_map>
#include "calls/call_records.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/teardown.h"
#include "core/format.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"

// By id, which is scheduling order.
static std::map<int, call_callback> call_callbacks;
// Holds no empty sets, so the mere presence of a key tells has_call_callbacks() that something is
// pending.
static std::unordered_map<int, std::set<int>> callbacks_by_call;
// Not reset by clear_call_callbacks(), so ids are not handed out twice after a clear.
static int next_callback_id = 1;
static void (*fired_handler)(int, int, const str&, const str&) = nullptr;

// The index is updated first because it needs the call and id from the record. The iterator is
// invalid afterwards.
static void remove_callback(std::map<int, call_callback>::iterator it)
{
    auto by_call = callbacks_by_call.find(it->second.call);
    if (by_call != callbacks_by_call.end()) {
        by_call->second.erase(it->first);
        if (by_call->second.empty())
            callbacks_by_call.erase(by_call);
    }
    call_callbacks.erase(it); // the timer goes with the record
}

// Removes the call's records that match, in scheduling order.
template <typename Match> static void cancel_matching(int call, Match match)
{
    auto by_call = callbacks_by_call.find(call);
    if (by_call == callbacks_by_call.end())
        return;
    // Works on a copy: remove_callback() erases from this very set and drops it with its last id,
    // which would break a loop over the set itself.
    std::vector<int> ids(by_call->second.begin(), by_call->second.end());
    for (int id : ids) {
        auto it = call_callbacks.find(id);
        if (it != call_callbacks.end() && match(it->second))
            remove_callback(it);
    }
}

void cancel_call_callback_type(int call, const str& type)
{
    cancel_matching(call, [&](const call_callback& c) { return !c.keep && equals(c.type, type); });
}

void cancel_leg_callback_type(int call, int leg, const str& type)
{
    cancel_matching(call, [&](const call_callback& c) {
        return !c.keep && c.leg == leg && equals(c.type, type);
    });
}

void cancel_leg_callback_type_forced(int call, int leg, const str& type)
{
    cancel_matching(call, [&](const call_callback& c) { return c.leg == leg && equals(c.type, type); });
}

void cancel_call_callbacks(int call, bool forced)
{
    cancel_matching(call, [&](const call_callback& c) { return forced || !c.keep; });
}

bool has_call_callbacks(int call) { return callbacks_by_call.count(call) != 0; }

// Drops all records at once, kept ones included, without looking at their calls.
void clear_call_callbacks()
{
    // The call ids are handed out again after a load: a delayed finish
    // left over would end a new call.
    reset_teardown();
    callbacks_by_call.clear();
    call_callbacks.clear();
}

int call_callback_count() { return static_cast<int>(call_callbacks.size()); }

str describe_call_callbacks(int call)
{
    str out;
    auto by_call = callbacks_by_call.find(call);
    if (by_call == callbacks_by_call.end())
        return out;
    for (int id : by_call->second) {
        auto it = call_callbacks.find(id);
        if (it == call_callbacks.end())
            continue;
        if (!string_is_empty(out))
            append(out, str_from_cstr("\n"));
        append(out, it->second.type);
        append(out, str_from_cstr(" "));
        append(out, str_from_long(timer_remaining_seconds(it->second.timer)));
    }
    return out;
}
int next_call_callback_id() { return next_callback_id; }

static int firing_id = 0;
int firing_call_callback_id() { return firing_id; }

// Replaces nothing by itself; callers cancel first. That is how two kept records of one type can
// stand side by side.
static void add_callback(int call, int leg, int delay_ms, const str& type, const str& argument,
                         bool keep)
{
    int id = next_callback_id++;
    call_callback& c = call_callbacks[id];
    c.id = id;
    c.call = call;
    c.leg = leg;
    c.type = type;
    c.argument = argument;
    c.keep = keep ? 1 : 0;
    callbacks_by_call[call].insert(id);
    callback(c.timer, ctrl_timer_queue, ms_to_ns(delay_ms), callback_argument_int(run_call_callback, id));
}

void schedule_call_callback(int call, int delay_ms, const str& type, const str& argument, bool keep)
{
    cancel_call_callback_type(call, type);
    // Call-wide records are stored with leg 0, so a leg callback scheduled for leg 0 replaces them
    // as well.
    add_callback(call, 0, delay_ms, type, argument, keep);
}

void schedule_leg_callback(int call, int leg, int delay_ms, const str& type, const str& argument,
                           bool keep)
{
    cancel_leg_callback_type(call, leg, type);
    add_callback(call, leg, delay_ms, type, argument, keep);
}

void set_call_callback_handler(void (*handler)(int, int, const str&, const str&))
{
    fired_handler = handler;
}

void run_call_callback(int id)
{
    auto it = call_callbacks.find(id);
    if (it == call_callbacks.end() || !call_exists(it->second.call)) {
        // A fired record can never fire again: it goes whether or not its
        // call object is still there.
        if (it != call_callbacks.end())
            remove_callback(it);
        if (call_log_wanted_global(LOG_GENERAL, 2)) {
            str line;
            str_format1(line, "Call object callback %d could not be executed", format_arg_int(id));
            call_log_global(LOG_GENERAL, 2, line, empty_str);
        }
        return;
    }
    // Copied out because the record is destroyed before the handler runs. Removing it first lets
    // the handler schedule the same type again without cancelling itself, and keeps the counts
    // right while it runs.
    int call = it->second.call;
    int leg = it->second.leg;
    str type = it->second.type;
    str argument = it->second.argument;
    remove_callback(it);
    // Saved and put back, so that a firing started from within a handler leaves the outer id
    // intact.
    int outer = firing_id;
    firing_id = id;
    if (fired_handler != nullptr)
        fired_handler(call, leg, type, argument);
    else
        on_timeout(call, leg, type, argument);
    firing_id = outer;
}
