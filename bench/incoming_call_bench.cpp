// One whole control-side call from an extension: the authorisation query
// (WIRE_AUTHORIZE_CALL) and the new call (32) through admission and incoming
// call routing (origin, parties, limits, the call object and caller leg,
// codecs), the hand-off to the called extension through a no-op attendant
// (the bench rings the one registration itself: the "attendant" call type and
// one outbound leg), the callee's 180 and 200 (22) and both hang-ups (18), in
// a domain of 200 extensions among 500 live calls. The peer, in the same run,
// is the bare table-store work the cycle cannot do with less: the same two
// rows and their columns written, looked up by port and deleted directly.
// Counters: setups per second and the bytes the pool takes from the system
// per setup once warm. The tables live in a scratch folder on /dev/shm when
// there is one.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/call_bench_util.h"
#include "bench/scratch_folder.h"
#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/incoming_routing.h"
#include "calls/control/leg_responses.h"
#include "calls/messaging/call_events.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/pool.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/timer.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

constexpr int LIVE_CALLS = 500; // two legs each


int callee = 0;

// The dialled extension rung through a no-op attendant: the call type and
// one outbound leg on port 18.
void ring_extension(int, int, int call, const str&)
{
    set_leg_extension(call, callee, S("attendant"), 0);
    create_leg(false, S("18"), S("b@pbx"), get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to),
               call, false);
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_incoming_call_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    int row = create_row(domain_alias, false);
    set(domain_alias, row, domain_alias_name, S("pbx.example"), false, false);
    set(domain_alias, row, domain_alias_domain, str_from_int(domain), false, false);
    for (int i = 100; i < 300; i++) {
        int account = to_int(create_user(domain, 0, { str_from_int(i) }, S("extensions"), 1, 1));
        int own = create_row(extensions, false);
        set(users, account, users_id, str_from_int(own), false, false);
        set_account_setting(account, S("password"), S("secret"));
        if (i == 101)
            callee = account;
    }
    for (int i = 0; i < LIVE_CALLS; i++) {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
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
    routing_dial_number = ring_extension;
}

void fill_request(call_request& r)
{
    call_request_init(r);
    r.leg = S("17");
    r.call_id = S("a@pbx");
    sip_uri_set_text(r.request_uri, S("sip:101@pbx.example"));
    name_addr_assign_text(r.from, S("\"Alice\" <sip:100@pbx.example>"));
    name_addr_assign_text(r.to, S("<sip:101@pbx.example>"));
    r.source = S("udp:127.0.0.1:5062");
}

void BM_IncomingCallSetup(benchmark::State& state)
{
    setup();
    call_request request;
    fill_request(request);
    leg_response ringing, answer;
    ringing.leg = answer.leg = S("18");
    ringing.code = 180;
    ringing.reason = S("Ringing");
    answer.code = 200;
    answer.reason = S("OK");
    answer.contact = S("<sip:101@127.0.0.1:5064>");
    hangup_event caller_end, callee_end;
    caller_end.leg = S("17");
    callee_end.leg = S("18");
    caller_end.reason = callee_end.reason = S("bye");
    auto cycle = [&] {
        authorize_inbound_call(request);
        accept_incoming_call(request);
        on_leg_response(ringing);
        on_leg_response(answer);
        on_hangup(caller_end);
        on_hangup(callee_end);
        drain_commands();
    };
    for (int i = 0; i < 1000; i++) // warm the pool and the tables
        cycle();
    uint64_t taken = pool_sys_bytes_taken();
    for (auto _ : state)
        cycle();
    state.SetItemsProcessed(state.iterations());
    state.counters["pool_bytes_per_setup"] =
        static_cast<double>(pool_sys_bytes_taken() - taken) / static_cast<double>(state.iterations());
    call_request_destroy(request);
}
BENCHMARK(BM_IncomingCallSetup);

// What the cycle must do at the least: the call object and both legs with
// the columns routing and dialling write, each event's leg found by its
// port, the state changes, and the rows deleted.
void BM_IncomingCallSetupBareTableOps(benchmark::State& state)
{
    setup();
    str time = format_sec_ms(time_now());
    static const table_column* const call_columns[] = {
        &cobjs_from, &cobjs_to, &cobjs_ofrom, &cobjs_oto, &cobjs_id, &cobjs_domain,
        &cobjs_lang, &cobjs_clip, &cobjs_score, &cobjs_melody, &cobjs_type, &cobjs_iu,
    };
    static const table_column* const leg_columns[] = {
        &legs_id,  &legs_cid, &legs_domain, &legs_ref, &legs_inbound, &legs_from,
        &legs_to,  &legs_start, &legs_cl,   &legs_cr,  &legs_ext,     &legs_cu,
        &legs_reg, &legs_source,
    };
    uint64_t taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        int call = create_row(cobjs, false);
        str call_text = str_from_int(call);
        for (const table_column* c : call_columns)
            set(cobjs, call, *c, S("<sip:100@pbx.example>"), false, false);
        int ids[2];
        for (int k = 0; k < 2; k++) {
            int leg = create_row(legs, false);
            ids[k] = leg;
            for (const table_column* c : leg_columns)
                set(legs, leg, *c, S("<sip:101@pbx.example>"), false, false);
            set(legs, leg, legs_id, k == 0 ? S("17") : S("18"), false, false);
            set(legs, leg, legs_ref, call_text, false, false);
        }
        set(cobjs, call, cobjs_leg, str_from_int(ids[0]), false, false);
        set(cobjs, call, cobjs_state, S("idle"), false, false);
        int leg = find_row(legs, legs_id.name, S("18"));
        set(legs, leg, legs_code, S("180"), false, false);
        set(legs, leg, legs_ring, time, false, false);
        set(legs, leg, legs_state, S("alerting"), false, false);
        leg = find_row(legs, legs_id.name, S("18"));
        set(legs, leg, legs_code, S("200"), false, false);
        set(legs, leg, legs_connect, time, false, false);
        for (int k = 1; k >= 0; k--)
            set(legs, ids[k], legs_state, S("connected"), false, false);
        for (const char* port : { "17", "18" })
            delete_row(legs, find_row(legs, legs_id.name, S(port)));
        delete_row(cobjs, call);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pool_bytes_per_setup"] =
        static_cast<double>(pool_sys_bytes_taken() - taken) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IncomingCallSetupBareTableOps);

} // namespace

BENCHMARK_MAIN();
