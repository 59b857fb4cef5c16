// The star-code matcher against its peer in the same run: a bare loop of
// 44 string_starts_with over the domain's code columns the matcher tries,
// each read from the table store as the matcher reads it. Two texts: one
// that only the last code takes ("*55101", the account code) and one that
// no code takes ("*999"). The view is built once outside the loop, so the
// figures are the match alone.
#include <benchmark/benchmark.h>

#include "bench/scratch_folder.h"
#include "calls/control/dialling.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/starcodes/star_code_match.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


int the_call = 0;
int the_domain = 0;

void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_star_code_match_bench"))
        return;
    build_tables();
    init_setting_defaults();
    the_domain = create_row(domains, false);
    set(domains, the_domain, domains_name, S("pbx.example"), false, false);
    write_star_code_defaults(the_domain);
    int account = create_row(users, false);
    set(users, account, users_type, S("extensions"), false, false);
    set(users, account, users_domain, str_from_int(the_domain), false, false);
    set(users, account, users_id, str_from_int(create_row(extensions, false)), false, false);
    the_call = create_row(cobjs, false);
    set(cobjs, the_call, cobjs_iu, str_from_int(account), false, false);
    set(cobjs, the_call, cobjs_domain, str_from_int(the_domain), false, false);
}

// One column per step of the matcher, in its order.
const table_column* const step_columns[44] = {
    &domains_code_trace, &domains_code_white, &domains_code_black, &domains_code_dnc,
    &domains_code_bcide, &domains_code_bcidd, &domains_code_cfr, &domains_code_sa,
    &domains_code_cfat, &domains_code_cfad, &domains_code_cfbd, &domains_code_cfnd,
    &domains_code_dndd, &domains_code_roomcleaned, &domains_code_agent_login,
    &domains_code_agent_toggle, &domains_code_play_recs, &domains_code_intercom,
    &domains_code_clrvm, &domains_code_govm, &domains_code_readvm, &domains_code_rec,
    &domains_code_banoe, &domains_code_banod, &domains_code_vme, &domains_code_vmd,
    &domains_code_cfaa, &domains_code_cfae, &domains_code_cfbe, &domains_code_cfne,
    &domains_code_park, &domains_code_retrieve, &domains_code_conf, &domains_code_transfer,
    &domains_code_c2, &domains_code_barge, &domains_code_teach, &domains_code_mixin,
    &domains_code_listen, &domains_code_wakeup, &domains_code_credit, &domains_code_cleanup,
    &domains_code_cm, &domains_code_ob,
};

void match(benchmark::State& state, const char* text)
{
    setup_tables();
    starcode_leg v;
    starcode_leg_create(v, the_call);
    str dialled = S(text);
    for (auto _ : state) {
        str keyword = match_star_code(v, dialled, true);
        benchmark::DoNotOptimize(keyword);
    }
    v.call = 0;
    starcode_leg_destroy(v);
    state.SetItemsProcessed(state.iterations());
}

void bare_loop(benchmark::State& state, const char* text)
{
    setup_tables();
    str dialled = S(text);
    for (auto _ : state) {
        int taken = -1;
        for (int i = 0; i < 44; i++)
            if (string_starts_with(dialled, get(domains, the_domain, *step_columns[i])))
                taken = i;
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MatchLastCode(benchmark::State& state) { match(state, "*55101"); }
BENCHMARK(BM_MatchLastCode);
void BM_BareLoopLastCode(benchmark::State& state) { bare_loop(state, "*55101"); }
BENCHMARK(BM_BareLoopLastCode);
void BM_MatchUnavail(benchmark::State& state) { match(state, "*999"); }
BENCHMARK(BM_MatchUnavail);
void BM_BareLoopUnavail(benchmark::State& state) { bare_loop(state, "*999"); }
BENCHMARK(BM_BareLoopUnavail);

} // namespace

BENCHMARK_MAIN();
