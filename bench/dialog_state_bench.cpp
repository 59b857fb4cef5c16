// calculate_dialog_state for an extension with 5 calls and 10 dialog
// subscribers: a change (one leg toggles hold, so every subscriber gets a
// new document) and a recalculation that finds nothing new. The peer in the
// same run is the least a change must cost: rendering the document once per
// subscriber (10 dialog_info_xml calls on the stored list). A change also
// stores each document in its subscription row, whose row file is written
// (rename of a new file per row); the "in memory" run keeps the
// registrations in memory only, to show what the rest costs.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str.h"
#include "runtime/inbox.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str S(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

int extension = 0;
int toggled_leg = 0;

void setup_once()
{
    if (extension != 0)
        return;
    char dir[] = "/tmp/dialog_state_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    std::filesystem::current_path(dir);
    build_tables();
    init_setting_defaults();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
    set(domain_alias, alias, domain_alias_name, S("pbx.example"), false, false);
    extension = to_int(create_user(domain, 0, { S("101") }, S("extensions"), 1, 1));
    for (int i = 0; i < 10; i++) {
        int watcher = to_int(create_user(domain, 0, { S(std::to_string(120 + i)) }, S("extensions"), 1, 1));
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(domain), false, false);
        set(registrations, r, registrations_fuser, str_from_int(watcher), false, false);
        set(registrations, r, registrations_tuser, str_from_int(extension), false, false);
        set(registrations, r, registrations_event, S("dialog"), false, false);
        set(registrations, r, registrations_to, S("<sip:101@pbx.example>"), false, false);
        set(registrations, r, registrations_contact, S("sip:" + std::to_string(120 + i) + "@192.0.2.9:5060"), false, false);
        set(registrations, r, registrations_callid, S("sub-" + std::to_string(i) + "@192.0.2.9"), false, false);
    }
    for (int i = 0; i < 5; i++) {
        int c = create_row(cobjs, false);
        set(cobjs, c, cobjs_from, S("\"Caller " + std::to_string(i) + "\" <sip:+1555010" + std::to_string(i) + "@pbx.example>;tag=f" + std::to_string(i)), false, false);
        set(cobjs, c, cobjs_to, S("<sip:101@pbx.example>;tag=t" + std::to_string(i)), false, false);
        int l = create_row(legs, false);
        set(legs, l, legs_ref, str_from_int(c), false, false);
        set(legs, l, legs_ext, str_from_int(extension), false, false);
        set(legs, l, legs_state, S("connected"), false, false);
        set(legs, l, legs_inbound, S("false"), false, false);
        set(legs, l, legs_cid, S("call-" + std::to_string(i) + "@192.0.2.1"), false, false);
        set(cobjs, c, cobjs_leg, str_from_int(l), false, false);
        toggled_leg = l;
    }
    calculate_dialog_state(extension);
    pbxsrv_soap();
}

void BM_DialogStateChange(benchmark::State& state)
{
    setup_once();
    bool files = state.range(0) != 0;
    set_persist(registrations, files);
    bool held = false;
    for (auto _ : state) {
        held = !held;
        set(legs, toggled_leg, legs_state, S(held ? "holding" : "connected"), false, false);
        calculate_dialog_state(extension);
        pbxsrv_soap(); // the NOTIFY commands, dropped: no server side here
    }
    set_persist(registrations, true);
    state.SetLabel(files ? "row files" : "in memory");
}
BENCHMARK(BM_DialogStateChange)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_DialogStateUnchanged(benchmark::State& state)
{
    setup_once();
    for (auto _ : state)
        calculate_dialog_state(extension);
}
BENCHMARK(BM_DialogStateUnchanged)->Unit(benchmark::kMicrosecond);

void BM_PeerTenRenders(benchmark::State& state)
{
    setup_once();
    const dialog_list list = dialog_states[extension];
    str entity = S("sip:101@pbx.example");
    for (auto _ : state)
        for (int i = 0; i < 10; i++)
            benchmark::DoNotOptimize(dialog_info_xml(list, entity));
}
BENCHMARK(BM_PeerTenRenders)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
