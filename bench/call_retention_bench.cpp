// trim_call_records at one call end, on record tables of 1 domain and of
// 1,000 domains (20 young records and 5 recordings each, so nothing is
// due and the steps only look), against the same sweep with the
// remembered expiries forgotten before each run (every domain's oldest
// "cdr" and "recs" rows read from their files, as a sweep without them
// would). The figure is the time per call end of each.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/scratch_folder.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/callrecords/retention.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr uint64_t NOW_MS = 1700000000000ULL;
constexpr int RECORDS_PER_DOMAIN = 20;
constexpr int RECORDINGS_PER_DOMAIN = 5;

void fill(int domain_count)
{
    static bool entered = false;
    if (!entered) {
        entered = true;
        enter_scratch_folder("telsrvd_call_retention_bench");
        build_tables();
        init_setting_defaults();
        config_install();
    }
    for (paged_table* t : { &cdr, &cdrt, &cdre, &cdri, &recs })
        paged_delete_all_rows(*t);
    clear_table(domains);
    clear_table(cobjs);
    retention_forget();
    str young = format_sec_ms(NOW_MS - 3600 * 1000);
    for (int d = 0; d < domain_count; d++) {
        int domain = create_row(domains, false);
        str id = str_from_int(domain);
        for (int i = 0; i < RECORDS_PER_DOMAIN; i++) {
            str record = id + S("-") + str_from_int(i);
            int row = paged_create_row(cdr, false);
            paged_set(cdr, row, cdr_i.name, record, false);
            paged_set(cdr, row, cdr_d.name, id, false);
            paged_set(cdr, row, cdr_t0.name, young, false);
            paged_write_row(cdr, row);
            int leg = paged_create_row(cdrt, false);
            paged_set(cdrt, leg, cdrt_cid.name, record, false);
            paged_write_row(cdrt, leg);
        }
        for (int i = 0; i < RECORDINGS_PER_DOMAIN; i++) {
            int row = paged_create_row(recs, false);
            paged_set(recs, row, recs_d.name, id, false);
            paged_set(recs, row, recs_t.name, young, false);
            paged_write_row(recs, row);
        }
    }
}

void BM_TrimCallRecords(benchmark::State& state)
{
    int domain_count = static_cast<int>(state.range(0));
    bool remembered = state.range(1) != 0;
    fill(domain_count);
    trim_call_records(NOW_MS);
    for (auto _ : state) {
        if (!remembered)
            retention_forget();
        trim_call_records(NOW_MS);
    }
    if (paged_row_count(cdr) != domain_count * RECORDS_PER_DOMAIN)
        state.SkipWithError("a sweep deleted young records");
    state.counters["domains"] = domain_count;
}

} // namespace

BENCHMARK(BM_TrimCallRecords)
    ->ArgNames({ "domains", "remembered" })
    ->Args({ 1, 1 })
    ->Args({ 1000, 1 })
    ->Args({ 1, 0 })
    ->Args({ 1000, 0 })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
