// The two counts of the call-record list over a large "cdr" table: a
// domain's month (GET /rest/domain/<d>/cdrs?start=..&end=.., the "d" index
// and the walk over the days) and a domain's records whose numbers hold a
// text (?callid=..., every row of the domain read). The rows are those
// bench/cdr_count_peer.py loads into SQLite with an index on (d, y) and asks
// the same two questions; bench/cdr_count.sh runs both and prints the
// ratios. CDR_BENCH_ROWS (default 1,000,000) sets the size; the row files
// go to /dev/shm.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/scratch_folder.h"
#include "core/resultset.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "web/rest/call_records.h"

namespace {

const int ROWS = [] {
    const char* n = getenv("CDR_BENCH_ROWS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 1000000;
}();

// Row n (0-based) as the peer builds it: ten domains, a year of days,
// numbers from a few thousand.
struct shape {
    std::string call, domain, from, to, day;
};
shape row_of(int n)
{
    char day[16], call[32], from[48], to[48];
    snprintf(day, sizeof day, "2024%02d%02d", 1 + (n / 7) % 12, 1 + (n / 3) % 28);
    snprintf(call, sizeof call, "c%d@pbx", n);
    snprintf(from, sizeof from, "\"A\" <sip:%d@pbx>", 1000 + n % 3000);
    snprintf(to, sizeof to, "<sip:%d@pbx>", 2000 + (n * 7) % 5000);
    return { call, std::to_string(1 + n % 10), from, to, day };
}

bool loaded()
{
    static bool done = [] {
        if (!enter_scratch_folder("cdr_count_bench"))
            return false;
        build_tables();
        for (int n = 0; n < ROWS; n++) {
            shape s = row_of(n);
            int row = paged_create_row(cdr, false);
            paged_set(cdr, row, cdr_i.name, from_std(s.call), false);
            paged_set(cdr, row, cdr_d.name, from_std(s.domain), false);
            paged_set(cdr, row, cdr_f.name, from_std(s.from), false);
            paged_set(cdr, row, cdr_t.name, from_std(s.to), false);
            paged_set(cdr, row, cdr_y.name, from_std(s.day), false);
            paged_write_row(cdr, row);
        }
        return true;
    }();
    return done;
}

void BM_DomainMonthCount(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        resultset set;
        select_cdrs(set, 3, S("20240301"), S("20240331"));
        count = resultset_size(set);
        benchmark::DoNotOptimize(count);
    }
    state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_DomainMonthCount)->Unit(benchmark::kMillisecond);

void BM_DomainTextCount(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    int64_t count = 0;
    for (auto _ : state) {
        resultset set;
        select_cdrs(set, 3, str(), str());
        count = 0;
        for (int32_t row : set)
            count += cdr_matches_filter(row, 0, S("123")) ? 1 : 0;
        benchmark::DoNotOptimize(count);
    }
    state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_DomainTextCount)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
