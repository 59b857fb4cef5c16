// The first page of a domain's call records (GET /rest/domain/<d>/cdr/0-20,
// cdr_range_json) on a "cdr" table of 10,000 and of 1,000,000 rows, ten
// domains mixed. bench/cdr_range_peer.py asks a private mariadbd the same
// page of the same rows (an index on (d, id), ORDER BY id DESC LIMIT 20);
// bench/cdr_range.sh runs both and prints the ratios. The row files go to
// /dev/shm.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/scratch_folder.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "web/rest/user_records.h"

namespace {

// Row n (0-based) as the peer builds it.
void add_row(int n)
{
    char call[32], from[48];
    snprintf(call, sizeof call, "c%d@pbx", n);
    snprintf(from, sizeof from, "<sip:+1212555%04d@pbx>", n % 10000);
    int row = paged_create_row(cdr, false);
    paged_set(cdr, row, cdr_i.name, S(call), false);
    paged_set(cdr, row, cdr_d.name, str_from_int(1 + n % 10), false);
    paged_set(cdr, row, cdr_f.name, S(from), false);
    paged_set(cdr, row, cdr_t.name, S("<sip:100@pbx>"), false);
    paged_set(cdr, row, cdr_t0.name, S("1700000000.000"), false);
    paged_write_row(cdr, row);
}

// The table grows to the size each run asks for, so one process measures
// the small table first and the large one after.
int loaded_rows = -1;
bool load(int rows)
{
    if (loaded_rows < 0) {
        if (!enter_scratch_folder("cdr_range_bench"))
            return false;
        build_tables();
        loaded_rows = 0;
    }
    for (; loaded_rows < rows; loaded_rows++)
        add_row(loaded_rows);
    return loaded_rows == rows;
}

void BM_CdrFirstPage(benchmark::State& state)
{
    if (!load(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no scratch folder, or the table is larger already");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        str page = cdr_range_json(3, S("0-20"));
        bytes = static_cast<size_t>(string_length(page));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CdrFirstPage)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
