// write_leg_cdr for 20,000 synthetic answered trunk legs of 200 extensions
// (each leaves a "cdrt" and a "cdre" row, the display flags, the limit
// count, the idle walk, the quality statistics and the last-call stamp),
// against its peer in the same run: the raw paged-row write of the same
// number of rows, shaped as "cdrt" and "cdre" (created, the same values
// set, written), as bench/paged_table_bench.cpp measures the store. The
// figure is rows per second of each; legs/s and bytes written are counters.
// LEG_CDR_BENCH_LEGS gives another count.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/callrecords/leg_cdr.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Read once, while the program's globals are initialised. atoi gives 0 for text that is not a
// number, so "abc", "0" and "-5" leave 20000 in force, while "500" gives 500 legs.
const int LEGS = [] {
    const char* n = getenv("LEG_CDR_BENCH_LEGS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 20000;
}();
// Legs are dealt to the extensions in turn by n % 200, so the default 20,000 legs give each
// extension 100.
constexpr int EXTENSIONS = 200;
constexpr uint64_t START_MS = 1700000000000ULL;

// The simulated time in milliseconds behind both clock functions below. It moves only when
// BM_WriteLegCdr sets it before a leg is written, so the times do not depend on how fast the
// machine runs.
uint64_t clock_ms = START_MS;
uint64_t bench_wall() { return clock_ms; }
// Milliseconds to nanoseconds. 1.7e12 times 1,000,000 is 1.7e18, which still fits in a signed
// 64-bit integer.
int64_t bench_monotonic() { return static_cast<int64_t>(clock_ms) * 1000000; }

// Row numbers of the users in the order setup creates them: index 0 is the user named "100", index
// 199 the one named "299". Both benchmarks pick from it with n % EXTENSIONS, so the order and the
// size have to match that constant.
std::vector<int> accounts;
int trunk = 0;
int domain = 0;

// Both benchmarks call this first, because a filter on the command line may run either one alone.
// The first call does the work, and a later one returns at once, so the tables, the accounts and
// the trunk are shared and not created twice.
void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Comes before the tables are built, because folder_bytes later looks for the table folders by
    // relative name.
    if (!enter_scratch_folder("telsrvd_leg_cdr_bench"))
        return;
    build_tables();
    init_setting_defaults();
    config_install();
    // From here the call code reads clock_ms through these two functions and not the machine's
    // time.
    set_call_clocks(bench_wall, bench_monotonic);
    domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    for (int i = 0; i < EXTENSIONS; i++) {
        std::vector<str> names = { str_from_int(100 + i) };
        int id = to_int(create_user(domain, 0, names, S("extensions"), 1, 1));
        set(users, id, users_id, str_from_int(create_row(extensions, false)), false, false);
        accounts.push_back(id);
    }
    trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("carrier"), false, false);
}

// One answered outbound trunk leg of extension n % 200, 95 s of talk.
void make_leg(int n, int& call, int& leg)
{
    // Legs start one second apart: leg 3 starts 3,000 ms after START_MS. It connects 5 s after its
    // start, and BM_WriteLegCdr sets the clock to 100 s after the start, which leaves the 95 s of
    // talk.
    uint64_t start = START_MS + static_cast<uint64_t>(n) * 1000;
    str t0 = format_sec_ms(start);
    // Both row numbers go back to the caller, which hands the pair to write_leg_cdr and has to
    // delete the two rows afterwards.
    call = create_row(cobjs, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    set(cobjs, call, cobjs_id, str_from_int(n), false, false);
    set(cobjs, call, cobjs_cdrid, str_from_cstr(("rec-" + std::to_string(n)).c_str()), false, false);
    set(cobjs, call, cobjs_from, str_from_cstr(("\"Ext\" <sip:" + std::to_string(100 + n % EXTENSIONS) +
                                                "@pbx.example>").c_str()), false, false);
    set(cobjs, call, cobjs_to, str_from_cstr(("<sip:+4989" + std::to_string(7770000 + n) +
                                              "@pbx.example>").c_str()), false, false);
    set(cobjs, call, cobjs_type, S("extcall"), false, false);
    set(cobjs, call, cobjs_t0, t0, false, false);
    leg = create_row(legs, false);
    set(legs, leg, legs_ext, str_from_int(accounts[static_cast<size_t>(n % EXTENSIONS)]), false, false);
    set(legs, leg, legs_trunk, str_from_int(trunk), false, false);
    set(legs, leg, legs_cid, str_from_cstr(("a84bc2f1-" + std::to_string(n) + "@pbx.example").c_str()),
        false, false);
    set(legs, leg, legs_start, t0, false, false);
    set(legs, leg, legs_connect, format_sec_ms(start + 5000), false, false);
    set(legs, leg, legs_code, S("200"), false, false);
    set(legs, leg, legs_cr, str_from_cstr(("+4989" + std::to_string(7770000 + n)).c_str()), false, false);
    set(legs, leg, legs_cl, str_from_int(100 + n % EXTENSIONS), false, false);
    set(legs, leg, legs_source, S("10.0.0.1"), false, false);
    set(legs, leg, legs_codec, S("PCMU"), false, false);
    set(legs, leg, legs_stat, S("LocalMetrics:\r\nQualityEst: MOSCQ=4.1\r\n"), false, false);
}

// Takes the size from the first number that du prints and stops at the tab before the folder's
// name. A folder that does not exist prints nothing on standard output, so the scan fails and the
// result is 0.
int64_t folder_bytes(const char* folder)
{
    std::string cmd = std::string("du -sb ") + folder + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    long long bytes = 0;
    if (p != nullptr) {
        if (fscanf(p, "%lld", &bytes) != 1)
            bytes = 0;
        pclose(p);
    }
    return bytes;
}

// Keeps its own sum of seconds around the write loop alone, beside the library's timer, and
// derives the rates from that sum. Creating the legs, measuring the folders and deleting the rows
// stay outside both.
void BM_WriteLegCdr(benchmark::State& state)
{
    setup();
    int64_t rows = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied before each pass, so that the row counts read after the loop belong to this pass
        // alone.
        paged_delete_all_rows(cdrt);
        paged_delete_all_rows(cdre);
        std::vector<std::pair<int, int>> ids(static_cast<size_t>(LEGS));
        for (int n = 0; n < LEGS; n++)
            make_leg(n, ids[static_cast<size_t>(n)].first, ids[static_cast<size_t>(n)].second);
        // Whatever the folders still hold after the rows were deleted is subtracted later, so only
        // growth during the writes is counted.
        int64_t before = folder_bytes("cdrt") + folder_bytes("cdre");
        state.ResumeTiming();
        auto started = std::chrono::steady_clock::now();
        for (int n = 0; n < LEGS; n++) {
            // Moves the time on before each leg is written, to 100 s after that leg's own start:
            // for n = 3 that is START_MS + 103,000 ms.
            clock_ms = START_MS + static_cast<uint64_t>(n) * 1000 + 100000;
            write_leg_cdr(ids[static_cast<size_t>(n)].first, ids[static_cast<size_t>(n)].second);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        rows += paged_row_count(cdrt) + paged_row_count(cdre);
        bytes += folder_bytes("cdrt") + folder_bytes("cdre") - before;
        // Removes the live rows of this pass, so that the next one starts with the same number of
        // calls and legs in the tables.
        for (const auto& [call, leg] : ids) {
            delete_row(legs, leg);
            delete_row(cobjs, call);
        }
        // The library stops the timer itself when the loop ends, so it has to be running again by
        // then.
        state.ResumeTiming();
    }
    // Both rates are already divided by the measured seconds, so they are plain counters without
    // the library's rate flag. The two below are averages for one pass.
    state.counters["legs_per_s"] = benchmark::Counter(static_cast<double>(LEGS) * state.iterations() / seconds);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) / seconds);
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / state.iterations());
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
// The count is fixed at two because each pass handles all LEGS legs itself. Real time is reported,
// so time spent waiting for the disk counts too.
BENCHMARK(BM_WriteLegCdr)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same rows with the same values, straight into the store.
void raw_row(paged_table& t, const std::vector<std::pair<const table_column*, str>>& values)
{
    int row = paged_create_row(t, false);
    // Empty values are skipped, so such a column is never set on the new row.
    for (const auto& [column, value] : values)
        if (!string_is_empty(value))
            paged_set(t, row, column->name, value, false);
    // One write for the whole row, after its last column is set.
    paged_write_row(t, row);
}

// Builds its texts inside the timed part, as the values are formatted for each row just before it
// is stored. No call or leg rows are made here.
void BM_RawPagedRows(benchmark::State& state)
{
    setup();
    int64_t rows = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        paged_delete_all_rows(cdrt);
        paged_delete_all_rows(cdre);
        state.ResumeTiming();
        auto started = std::chrono::steady_clock::now();
        for (int n = 0; n < LEGS; n++) {
            // The same times as in make_leg: connected 5 s after the start, ended 100 s after it.
            uint64_t start = START_MS + static_cast<uint64_t>(n) * 1000;
            str s = format_sec_ms(start), c = format_sec_ms(start + 5000), e = format_sec_ms(start + 100000);
            str cid = str_from_cstr(("rec-" + std::to_string(n)).c_str());
            str from = str_from_cstr(("\"Ext\" <sip:" + std::to_string(100 + n % EXTENSIONS) + "@pbx.example>").c_str());
            str to = str_from_cstr(("<sip:+4989" + std::to_string(7770000 + n) + "@pbx.example>").c_str());
            str report = S("LocalMetrics:\r\nQualityEst: MOSCQ=4.1\r\n");
            str d = str_from_int(domain);
            raw_row(cdrt, { { &cdrt_cid, cid }, { &cdrt_o, S("O") }, { &cdrt_f, from }, { &cdrt_t, to },
                            { &cdrt_r, to }, { &cdrt_l, S("100") }, { &cdrt_i, str_from_int(trunk) },
                            { &cdrt_d, d }, { &cdrt_s, s }, { &cdrt_c, c }, { &cdrt_e, e },
                            { &cdrt_k, S("200") }, { &cdrt_p, S("10.0.0.1") }, { &cdrt_vq, report },
                            { &cdrt_y, S("extcall") }, { &cdrt_tc, S("PCMU") }, { &cdrt_mos, S("41") } });
            // The account is picked as in make_leg, so n = 201 gives accounts[1].
            raw_row(cdre, { { &cdre_cid, cid }, { &cdre_i, str_from_int(n) }, { &cdre_o, S("O") },
                            { &cdre_f, from }, { &cdre_t, to }, { &cdre_d, d }, { &cdre_idle, S("5") },
                            { &cdre_s, s }, { &cdre_sd, S("20231114") }, { &cdre_c, c }, { &cdre_e, e },
                            { &cdre_p, S("10.0.0.1") },
                            { &cdre_u, str_from_int(accounts[static_cast<size_t>(n % EXTENSIONS)]) },
                            { &cdre_vq, report }, { &cdre_y, S("extcall") }, { &cdre_ct, S("r") },
                            { &cdre_xc, S("PCMU") } });
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Added up and not read from the tables: each leg stores one row in each of the two, so
        // 20,000 legs make 40,000 rows.
        rows += 2 * LEGS;
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) / seconds);
}
// The same iteration count, unit and clock as the benchmark above, so that the two results can be
// set side by side.
BENCHMARK(BM_RawPagedRows)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
