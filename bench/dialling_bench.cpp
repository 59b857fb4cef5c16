// One control-side call from dialling to hang-up: the call object and the
// caller's leg made as routing makes them, dial_number to an extension of a
// domain of 200 (the feature test, the alias lookup, the caller-ID command,
// the hand-over to the attendant, here a service that places one leg and does
// nothing else), the placed leg's 180 and 200 and the hang-ups of both legs
// through the message handlers' entry points, among 1,000 live legs.
// Admission (WIRE_AUTHORIZE_CALL and WIRE_INCOMING_CALL) is not in the cycle.
// The peer, in the same run, is the bare table-store work the cycle cannot do
// with less: the same rows created, the alias found, the columns set, the
// legs looked up by port and everything deleted. Counter: setups per second
// (one cycle is one setup). The tables live in a scratch folder on /dev/shm
// when there is one.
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
#include "calls/control/dialling.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/leg_responses.h"
#include "calls/messaging/call_events.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

constexpr int LIVE_CALLS = 500; // two legs each
constexpr int EXTENSIONS = 200;


int caller_account = 0;

// Rings the extension on one registration, as the attendant would.
void on_dial_one_leg(call_view* v, int, int, int, const str&)
{
    create_leg(false, S("18"), S("b@pbx"), S("<sip:100@pbx.example>"), S("<sip:101@pbx.example>"),
               v->call, false);
}

void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_dialling_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    for (int i = 0; i < EXTENSIONS; i++) {
        str account = create_user(domain, 0, { str_from_int(100 + i) }, S("extensions"), 1, 1);
        set(users, to_int(account), users_id, str_from_int(create_row(extensions, false)), false,
            false);
        if (i == 0)
            caller_account = to_int(account);
    }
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
    s.on_dial = on_dial_one_leg;
    register_call_service(CALL_TYPE_ATTENDANT, s);
}

struct cycle_events {
    leg_response ringing, answer;
    hangup_event caller_end, callee_end;
    cycle_events()
    {
        ringing.leg = answer.leg = S("18");
        ringing.code = 180;
        ringing.reason = S("Ringing");
        answer.code = 200;
        answer.reason = S("OK");
        answer.contact = S("<sip:101@127.0.0.1:5062>");
        caller_end.leg = S("17");
        callee_end.leg = S("18");
        caller_end.reason = callee_end.reason = S("bye");
    }
};

void one_call(const cycle_events& e, const str& number)
{
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_from, S("<sip:100@pbx.example>"), false, false);
    set(cobjs, call, cobjs_to, S("<sip:101@pbx.example>"), false, false);
    set(cobjs, call, cobjs_domain, S("1"), false, false);
    int caller = create_leg(true, S("17"), S("a@pbx"), S("<sip:100@pbx.example>"),
                            S("<sip:101@pbx.example>"), call, false);
    set(legs, caller, legs_ext, str_from_int(caller_account), false, false);
    set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
    dial_number(caller_account, 0, call, number);
    on_leg_response(e.ringing);
    on_leg_response(e.answer);
    on_hangup(e.caller_end);
    on_hangup(e.callee_end);
    drain_commands();
}

void BM_DialledCall(benchmark::State& state)
{
    setup_tables();
    cycle_events e;
    str number = S("101");
    for (int i = 0; i < 1000; i++) // warm the pool and the tables
        one_call(e, number);
    for (auto _ : state)
        one_call(e, number);
    state.counters["setups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DialledCall);

// What the cycle must do at the least: the same rows, the alias found, the
// columns the cycle sets written directly, the legs found by port and the
// rows deleted.
void BM_DialledCallBareTableOps(benchmark::State& state)
{
    setup_tables();
    str time = format_sec_ms(time_now());
    for (auto _ : state) {
        int call = create_row(cobjs, false);
        str call_text = str_from_int(call);
        set(cobjs, call, cobjs_from, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:101@pbx.example>"), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        int ids[2];
        for (int k = 0; k < 2; k++) {
            int leg = create_row(legs, false);
            ids[k] = leg;
            set(legs, leg, legs_id, k == 0 ? S("17") : S("18"), false, false);
            set(legs, leg, legs_domain, S("1"), false, false);
            set(legs, leg, legs_cid, k == 0 ? S("a@pbx") : S("b@pbx"), false, false);
            set(legs, leg, legs_ref, call_text, false, false);
            set(legs, leg, legs_inbound, k == 0 ? S("true") : S("false"), false, false);
            set(legs, leg, legs_from, S("<sip:100@pbx.example>"), false, false);
            set(legs, leg, legs_to, S("<sip:101@pbx.example>"), false, false);
            set(legs, leg, legs_start, time, false, false);
            if (k == 0) {
                set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
                // the dialling
                int alias = find_row2(user_alias, user_alias_domain.name, S("1"),
                                      user_alias_name.name, S("101"));
                set(cobjs, call, cobjs_dialplan, S(""), false, false);
                set(cobjs, call, cobjs_loop, S("1"), false, false);
                set(cobjs, call, cobjs_type, S("attendant"), false, false);
                set(cobjs, call, cobjs_il, str_from_int(alias), false, false);
            }
        }
        bare_ring_answer_hang_up(call, ids, time);
    }
    state.counters["setups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DialledCallBareTableOps);

} // namespace

BENCHMARK_MAIN();
