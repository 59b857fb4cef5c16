// Call control: one call cycle among 1,000 live legs (the call object, two
// legs, their states, the hang-up, both removals and the finish with its
// call record), against the bare table-store operations that the cycle
// issues, done directly in the same run; and the same cycle with a hold
// and resume by the caller, for what the hold costs a call. And scheduling and cancelling
// call-object callbacks among 10,000 pending records, with the list
// indexed by call against a plain list walked from the front after every
// removal (the form the index replaced; kept fired records stay in it).
// The tables live in a scratch folder on /dev/shm when there is one (else
// under the working directory), so that the call record's file write costs
// both sides the same and no disk flush hides the difference.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "bench/call_bench_util.h"
#include "bench/scratch_folder.h"
#include "calls/call_records.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/hold.h"
#include "calls/control/teardown.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/timer.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

constexpr int LIVE_CALLS = 500; // two legs each
constexpr int PENDING_CALLBACKS = 10000;


// Hands the posted commands to the server side's (empty) dispatcher, as its
// thread would: otherwise they pile up in its inbox.
void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_call_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    for (int i = 0; i < LIVE_CALLS; i++) {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, str_from_int(i), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        for (int k = 0; k < 2; k++)
            create_leg(k == 0, str_from_int(1000 + 2 * i + k), str_from_int(i), S("<sip:a@b>"),
                       S("<sip:c@d>"), call, false);
    }
}

int cycle_number = 0;

// range(0) 1: the call has an id, so its finish writes the call record (a
// row file); 0: a call without one, so that only the memory tables count.
void BM_CallCycle(benchmark::State& state)
{
    setup_tables();
    bool record = state.range(0) != 0;
    for (auto _ : state) {
        str id = record ? str_from_int(100000 + cycle_number++) : str();
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, id, false, false);
        set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set_call_state(call, S("idle"));
        int caller = create_leg(true, S("17"), id, S("<sip:200@pbx.example>"),
                                S("<sip:100@pbx.example>"), call, false);
        int callee = create_leg(false, S(""), S("x@pbx"), S("<sip:200@pbx.example>"),
                                S("<sip:100@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        set_leg_state(callee, S("alerting"));
        set_call_state(call, S("alerting"));
        set_leg_state(callee, S("connected"));
        set_leg_state(caller, S("connected"));
        set_call_state(call, S("connected"));
        if (state.range(1) != 0) {
            str_pair held{ S("17"), S("sendonly") };
            on_hold(held);
            held.second = S("sendrecv");
            on_hold(held);
        }
        hangup_call(call, 486, S("Busy Here"), false);
        remove_leg(call, caller, S("bye"), S(""));
        remove_leg(call, callee, S("bye"), S(""));
        drain_commands();
    }
    state.SetItemsProcessed(state.iterations());
}
// range(1) 1: the caller holds and resumes once during the call.
BENCHMARK(BM_CallCycle)->Args({ 1, 0 })->Args({ 0, 0 })->Args({ 1, 1 })->Args({ 0, 1 });

// The same rows and values through the table store alone: what the cycle
// cannot do with less.
void BM_CallCycleBareTableOps(benchmark::State& state)
{
    setup_tables();
    bool record = state.range(0) != 0;
    str time = format_sec_ms(time_now());
    for (auto _ : state) {
        str id = record ? str_from_int(100000 + cycle_number++) : str();
        int call = create_row(cobjs, false);
        str call_text = str_from_int(call);
        set(cobjs, call, cobjs_id, id, false, false);
        set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set(cobjs, call, cobjs_state, S("idle"), false, false);
        set(cobjs, call, cobjs_t0, time, false, false);
        int leg_ids[2];
        for (int k = 0; k < 2; k++) {
            int leg = create_row(legs, false);
            leg_ids[k] = leg;
            set(legs, leg, legs_id, k == 0 ? S("17") : S(""), false, false);
            set(legs, leg, legs_domain, S("1"), false, false);
            set(legs, leg, legs_cid, k == 0 ? id : S("x@pbx"), false, false);
            set(legs, leg, legs_ref, call_text, false, false);
            set(legs, leg, legs_inbound, k == 0 ? S("true") : S("false"), false, false);
            set(legs, leg, legs_from, S("<sip:200@pbx.example>"), false, false);
            set(legs, leg, legs_to, S("<sip:100@pbx.example>"), false, false);
            set(legs, leg, legs_start, time, false, false);
        }
        set(cobjs, call, cobjs_leg, str_from_int(leg_ids[0]), false, false);
        set(legs, leg_ids[1], legs_state, S("alerting"), false, false);
        set(cobjs, call, cobjs_state, S("alerting"), false, false);
        for (int k = 1; k >= 0; k--) {
            set(legs, leg_ids[k], legs_prevstate, get(legs, leg_ids[k], legs_state), false, false);
            set(legs, leg_ids[k], legs_state, S("connected"), false, false);
        }
        set(cobjs, call, cobjs_state, S("connected"), false, false);
        set(cobjs, call, cobjs_t1, time, false, false);
        resultset of_call = find_rows(legs, legs_ref.name, call_text);
        for (int leg : of_call) {
            set(legs, leg, legs_prevstate, get(legs, leg, legs_state), false, false);
            set(legs, leg, legs_state, S("terminated"), false, false);
        }
        for (int leg : leg_ids)
            delete_row(legs, leg);
        delete_row(cobjs, call);
        if (!record)
            continue;
        benchmark::DoNotOptimize(paged_find_row(cdr, cdr_i.name, id));
        int row = paged_create_row(cdr, false);
        paged_set(cdr, row, cdr_i.name, id, false);
        paged_set(cdr, row, cdr_d.name, S("1"), false);
        paged_set(cdr, row, cdr_f.name, S("<sip:200@pbx.example>"), false);
        paged_set(cdr, row, cdr_t.name, S("<sip:100@pbx.example>"), false);
        paged_set(cdr, row, cdr_t0.name, time, false);
        paged_set(cdr, row, cdr_y.name, S("20260301"), false);
        paged_set(cdr, row, cdr_t1.name, time, false);
        paged_set(cdr, row, cdr_t2.name, time, false);
        paged_write_row(cdr, row);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallCycleBareTableOps)->Arg(1)->Arg(0);

// --- callbacks ---------------------------------------------------------------

// Each operation: schedule a "mute" on one call (which first cancels the
// call's pending "mute") and cancel a "wait" on another.
void BM_CallbackScheduleCancel(benchmark::State& state)
{
    setup_tables();
    clear_call_callbacks();
    for (int i = 0; i < PENDING_CALLBACKS; i++)
        schedule_leg_callback(1 + i % 5000, i % 2, 60000, S(i % 2 ? "wait" : "tocrg"), S(""), i % 2 == 0);
    int n = 0;
    for (auto _ : state) {
        int call = 1 + n++ % 5000;
        schedule_call_callback(call, 60000, S("mute"), S(""), false);
        cancel_call_callback_type(1 + (call * 7) % 5000, S("wait"));
    }
    benchmark::DoNotOptimize(call_callback_count());
    clear_call_callbacks();
}
BENCHMARK(BM_CallbackScheduleCancel);

// The list form the index replaced: one list in scheduling order, each
// cancellation walking it from the front and starting again after every
// removal, fired kept records staying in it.
struct listed_callback {
    int id, call, leg;
    str type, argument;
    bool keep;
    timeout timer;
};
std::list<listed_callback> plain_list;
int plain_next_id = 1;

void plain_cancel(int call, const str& type)
{
    for (;;) {
        auto it = plain_list.begin();
        while (it != plain_list.end() && !(it->call == call && !it->keep && equals(it->type, type)))
            ++it;
        if (it == plain_list.end())
            return;
        plain_list.erase(it);
    }
}

void plain_fired(int) {}

void plain_schedule(int call, int leg, int delay_ms, const str& type, bool keep)
{
    plain_cancel(call, type);
    plain_list.emplace_back();
    listed_callback& c = plain_list.back();
    c.id = plain_next_id++;
    c.call = call;
    c.leg = leg;
    c.type = type;
    c.keep = keep;
    callback(c.timer, ctrl_timer_queue, ms_to_ns(delay_ms), callback_argument_int(plain_fired, c.id));
}

void BM_CallbackScheduleCancelPlainList(benchmark::State& state)
{
    setup_tables();
    plain_list.clear();
    for (int i = 0; i < PENDING_CALLBACKS; i++)
        plain_schedule(1 + i % 5000, i % 2, 60000, S(i % 2 ? "wait" : "tocrg"), i % 2 == 0);
    int n = 0;
    for (auto _ : state) {
        int call = 1 + n++ % 5000;
        plain_schedule(call, 0, 60000, S("mute"), false);
        plain_cancel(1 + (call * 7) % 5000, S("wait"));
    }
    plain_list.clear();
}
BENCHMARK(BM_CallbackScheduleCancelPlainList);

} // namespace

BENCHMARK_MAIN();
