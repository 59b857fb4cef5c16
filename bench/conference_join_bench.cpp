// Conference rooms: the control side's work for one member's join, from
// the dial through the PIN keys and the entry prompts into the room (the
// events call control hands the room: dial, two keys, the ends of the
// prompt lists), and its leave, among the given number of members already
// in the room. The peer, in the same run, is call control's set-up and
// tear-down of a plain two-party call (the call object, two legs, their
// states, the hang-up and both removals). The commands posted to the
// media engine are dropped. Tables live in a scratch folder.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/call_bench_util.h"
#include "bench/scratch_folder.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/teardown.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/conference/conference_leg.h"
#include "runtime/inbox.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

int room = 0;
int serial = 0;

void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_conference_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    room = to_int(create_user(domain, 0, { S("700") }, S("conferences"), 1, 1));
    int row = create_row(conferences, false);
    set(users, room, users_id, str_from_int(row), false, false);
    set(conferences, row, conferences_upin, S("56"), false, false);
    conference_install();
}

// A caller's call object of the room and its leg.
int new_caller()
{
    str id = str_from_int(100000 + serial++);
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_id, id, false, false);
    set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
    set(cobjs, call, cobjs_to, S("<sip:700@pbx.example>"), false, false);
    set(cobjs, call, cobjs_domain, S("1"), false, false);
    set(cobjs, call, cobjs_type, S("conference"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(room), false, false);
    int leg = create_leg(true, id, id, S("<sip:200@pbx.example>"), S("<sip:700@pbx.example>"), call, false);
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    return call;
}

// One event as call control runs it: the view built, the handler, the
// view written back.
template <class F> void event(int call, F f)
{
    static const call_service* s = call_service_of(S("conference"));
    call_view* v = s->create(call, 0);
    f(*static_cast<conference_leg*>(v));
    s->destroy(v);
}

// Dial, the PIN, and the prompt lists played out: the member is in.
int join()
{
    int call = new_caller();
    event(call, [](conference_leg& v) { conference_on_dial(v); });
    for (int i = 0; i < 4; i++) // space10, welcome
        event(call, [](conference_leg& v) { conference_on_play_end(v); });
    event(call, [](conference_leg& v) { conference_on_dtmf(v, S("5")); });
    event(call, [](conference_leg& v) { conference_on_dtmf(v, S("6")); });
    for (int i = 0; i < 8 && !equals_cstr(get(cobjs, call, cobjs_is), CONF_STATE_CONFERENCE); i++)
        event(call, [](conference_leg& v) { conference_on_play_end(v); });
    return call;
}

void leave(int call)
{
    event(call, [](conference_leg& v) { conference_on_hangup(v); });
    int leg = to_int(get(cobjs, call, cobjs_leg));
    cancel_call_callbacks(call, false);
    hangup_call(call, 486, S("Busy Here"), false);
    remove_leg(call, leg, S("bye"), S(""));
}

// range(0): members already in the room.
void BM_ConferenceJoinLeave(benchmark::State& state)
{
    setup_tables();
    static std::vector<int> present;
    while (static_cast<int>(present.size()) < state.range(0))
        present.push_back(join());
    drain_commands();
    for (auto _ : state) {
        int call = join();
        leave(call);
        drain_commands();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConferenceJoinLeave)->Arg(0)->Arg(20)->Arg(199);

// The peer: a two-party call set up and torn down by call control.
void BM_TwoPartyCallSetup(benchmark::State& state)
{
    setup_tables();
    for (auto _ : state) {
        // With an id, as the members' calls: its finish writes the record.
        str id = str_from_int(100000 + serial++);
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, id, false, false);
        set(cobjs, call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set_call_state(call, S("idle"));
        int caller = create_leg(true, S("17"), id, S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"),
                                call, false);
        int callee = create_leg(false, S(""), S("x@pbx"), S("<sip:200@pbx.example>"),
                                S("<sip:100@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        set_leg_state(callee, S("alerting"));
        set_call_state(call, S("alerting"));
        set_leg_state(callee, S("connected"));
        set_leg_state(caller, S("connected"));
        set_call_state(call, S("connected"));
        hangup_call(call, 486, S("Busy Here"), false);
        remove_leg(call, caller, S("bye"), S(""));
        remove_leg(call, callee, S("bye"), S(""));
        drain_commands();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoPartyCallSetup);

} // namespace

BENCHMARK_MAIN();
