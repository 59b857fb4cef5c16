// Call events through the service registry: one two-leg call per cycle
// rings (a 180 on the placed leg), is answered (its 200: the other legs
// stopped, both legs connected, the charge tick looked up) and hangs up
// from both sides (the service's hang-up handler, then the removal of each
// leg and the finish of the call), among 1,000 live legs. The peer, in the
// same run, is the bare table-store work the cycle cannot do with less:
// the same rows created, looked up by port, changed and deleted directly.
// Counters: events per second (four per cycle) and the bytes the pool
// takes from the system per event once warm (0: nothing grows per event).
// The tables live in a scratch folder on /dev/shm when there is one.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/call_bench_util.h"
#include "bench/scratch_folder.h"
#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/leg_responses.h"
#include "calls/messaging/call_events.h"
#include "config/settings.h"
#include "core/pool.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

constexpr int LIVE_CALLS = 500; // two legs each
constexpr int EVENTS_PER_CYCLE = 4;


void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_leg_events_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    for (int i = 0; i < LIVE_CALLS; i++) {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        for (int k = 0; k < 2; k++)
            create_leg(k == 0, str_from_int(1000 + 2 * i + k), str_from_int(i), S("<sip:a@b>"),
                       S("<sip:c@d>"), call, false);
    }
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_hangup = on_hangup_nothing;
    s.on_ringing = on_ringing_nothing;
    s.on_answered = on_answered_accept;
    register_call_service(CALL_TYPE_ATTENDANT, s);
}

int new_call(int& caller, int& callee)
{
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
    set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
    set(cobjs, call, cobjs_domain, S("1"), false, false);
    set(cobjs, call, cobjs_type, S("attendant"), false, false);
    caller = create_leg(true, S("17"), S("a@pbx"), S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"),
                        call, false);
    callee = create_leg(false, S("18"), S("b@pbx"), S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"),
                        call, false);
    set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
    return call;
}

void BM_LegEvents(benchmark::State& state)
{
    setup_tables();
    leg_response ringing, answer;
    ringing.leg = answer.leg = S("18");
    ringing.code = 180;
    ringing.reason = S("Ringing");
    answer.code = 200;
    answer.reason = S("OK");
    answer.contact = S("<sip:100@127.0.0.1:5062>");
    hangup_event caller_end, callee_end;
    caller_end.leg = S("17");
    callee_end.leg = S("18");
    caller_end.reason = callee_end.reason = S("bye");
    for (int i = 0; i < 1000; i++) { // warm the pool and the tables
        int caller, callee;
        new_call(caller, callee);
        on_leg_response(ringing);
        on_leg_response(answer);
        on_hangup(caller_end);
        on_hangup(callee_end);
        drain_commands();
    }
    uint64_t taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        int caller, callee;
        new_call(caller, callee);
        on_leg_response(ringing);
        on_leg_response(answer);
        on_hangup(caller_end);
        on_hangup(callee_end);
        drain_commands();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_CYCLE);
    state.counters["pool_bytes_per_event"] =
        static_cast<double>(pool_sys_bytes_taken() - taken) /
        static_cast<double>(state.iterations() * EVENTS_PER_CYCLE);
}
BENCHMARK(BM_LegEvents);

// What the cycle must do at the least: the same rows, each event's leg
// found by its port, its columns changed and the rows deleted.
void BM_LegEventsBareTableOps(benchmark::State& state)
{
    setup_tables();
    str time = format_sec_ms(time_now());
    uint64_t taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        int call = create_row(cobjs, false);
        str call_text = str_from_int(call);
        set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        int ids[2];
        for (int k = 0; k < 2; k++) {
            int leg = create_row(legs, false);
            ids[k] = leg;
            set(legs, leg, legs_id, k == 0 ? S("17") : S("18"), false, false);
            set(legs, leg, legs_domain, S("1"), false, false);
            set(legs, leg, legs_cid, k == 0 ? S("a@pbx") : S("b@pbx"), false, false);
            set(legs, leg, legs_ref, call_text, false, false);
            set(legs, leg, legs_inbound, k == 0 ? S("true") : S("false"), false, false);
            set(legs, leg, legs_from, S("<sip:200@pbx.example>"), false, false);
            set(legs, leg, legs_to, S("<sip:100@pbx.example>"), false, false);
            set(legs, leg, legs_start, time, false, false);
        }
        set(cobjs, call, cobjs_leg, str_from_int(ids[0]), false, false);
        bare_ring_answer_hang_up(call, ids, time);
    }
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_CYCLE);
    state.counters["pool_bytes_per_event"] =
        static_cast<double>(pool_sys_bytes_taken() - taken) /
        static_cast<double>(state.iterations() * EVENTS_PER_CYCLE);
}
BENCHMARK(BM_LegEventsBareTableOps);

} // namespace

BENCHMARK_MAIN();
