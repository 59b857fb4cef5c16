// Disk-resident tables against SQLite on 1,000,000 call records shaped like
// "cdre" (22 columns, 10 of them indexed): inserts per second (row created,
// 22 values set, written), the indexed look-up by account and day
// (paged_find_rows2), paged_get of a non-indexed column (one row file
// read), the replay of the index block files at start, the rebuild from the
// row files, and the resident memory per million rows. The peer is SQLite
// with the same 10 indexes, WAL journal, synchronous NORMAL, one
// transaction per insert. SQLite is linked into this benchmark only.
//
// The files go below the working directory (some 5 GB for our row files),
// which should be on a real disk. Each one-off figure is one iteration.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/str.h"
#include "store/paged_index.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

// PAGED_BENCH_ROWS gives a smaller run for a quick look.
const int ROWS = [] {
    const char* n = getenv("PAGED_BENCH_ROWS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 1000000;
}();
constexpr int ACCOUNTS = 2000;
constexpr int DAYS = 365;
const char* const DIR = "paged_bench_cdre";
const char* const DB = "paged_bench_cdre.db";

struct column_shape {
    const char* name;
    bool indexed;
};

const column_shape columns[22] = {
    { "cid", true },  { "i", true },   { "f", true },    { "t", true },    { "o", false },
    { "u", true },    { "r", false },  { "d", true },    { "idle", false }, { "s", false },
    { "sd", true },   { "c", false },  { "e", false },   { "p", false },   { "vq", false },
    { "ct", true },   { "cmc", false }, { "dtmf", false }, { "y", false },  { "xc", false },
    { "rd", true },   { "dl", true },
};

struct rng {
    uint64_t state;
    explicit rng(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 88172645463325252ull) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
};

std::string num(const char* prefix, long long n)
{
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

std::string account_of(int a) { return std::to_string(1000 + a); }
std::string day_of(int d)
{
    char b[16];
    snprintf(b, sizeof b, "2024%02d%02d", 1 + d / 31 % 12, 1 + d % 28);
    return b;
}

// The values of row n (0-based), by column: a call of two legs shares its
// call id; from and to numbers repeat, accounts and days are few, the call
// type and flags fewer, the recording mark mostly empty.
void row_values(int n, std::vector<std::string>& v)
{
    rng r(static_cast<uint64_t>(n) + 1);
    v.resize(22);
    v[0] = num("call-", n / 2);                                     // cid
    v[1] = num("a84bc2f1-", n) + "@pbx.example.com";                // i
    v[2] = num("+4930", 5550000 + r.next() % 50000);                // f
    v[3] = num("+4989", 7770000 + r.next() % 100000);               // t
    v[4] = num("o", r.next() % 100);                                // o
    v[5] = account_of(static_cast<int>(r.next() % ACCOUNTS));       // u
    v[6] = r.next() % 4 == 0 ? "busy" : "normal";                   // r
    v[7] = r.next() % 2 == 0 ? "in" : "out";                        // d
    v[8] = std::to_string(r.next() % 30);                           // idle
    v[9] = std::to_string(1700000000 + n * 30);                     // s
    v[10] = day_of(n / (ROWS / DAYS + 1));                          // sd
    v[11] = std::to_string(1700000000 + n * 30 + r.next() % 20);    // c
    v[12] = std::to_string(1700000000 + n * 30 + 60 + r.next() % 600); // e
    v[13] = num("sip:", r.next() % 5000) + "@10.0.0.1";             // p
    v[14] = num("4.", r.next() % 100);                              // vq
    v[15] = num("t", r.next() % 5);                                 // ct
    v[16] = std::to_string(r.next() % 3);                           // cmc
    v[17] = r.next() % 10 == 0 ? "123#" : "";                       // dtmf
    v[18] = "ext";                                                  // y
    v[19] = "";                                                     // xc
    v[20] = r.next() % 20 == 0 ? num("rec-", n) : "";               // rd
    v[21] = r.next() % 50 == 0 ? "true" : "";                       // dl
}

str S(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

std::vector<str>& column_names()
{
    static std::vector<str>* names = [] {
        auto* v = new std::vector<str>;
        for (const column_shape& c : columns)
            v->push_back(str_from_cstr(c.name));
        return v;
    }();
    return *names;
}

void declare(paged_table& t)
{
    paged_table_init(t);
    for (const column_shape& c : columns)
        paged_add_column(t, str_from_cstr(c.name), c.indexed);
}

int64_t resident_bytes()
{
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return static_cast<int64_t>(resident) * 4096;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

paged_table& ours()
{
    static paged_table* t = new paged_table;
    return *t;
}

// --- SQLite -------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        abort();
    }
}

void exec(sqlite3* db, const std::string& sql)
{
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, sql.c_str());
    return s;
}

void bind_text(sqlite3_stmt* s, int n, const std::string& v)
{
    sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

sqlite3*& peer()
{
    static sqlite3* db = nullptr;
    return db;
}

// --- loading and inserts ------------------------------------------------------
// The first 900,000 rows are loaded in bulk; the figure is the last 100,000,
// inserted one by one into the large table, as a running system does. Our
// bulk load writes the row files directly and lets the start rebuild the
// index; SQLite's takes one transaction.

constexpr int INSERTED = 100000;

int bulk_rows() { return ROWS > INSERTED ? ROWS - INSERTED : 0; }

void BM_PagedBulkLoad(benchmark::State& state)
{
    for (auto _ : state) {
        if (system((std::string("rm -rf ") + DIR).c_str()) != 0)
            state.SkipWithError("cannot clear the directory");
        paged_table& t = ours();
        declare(t);
        make_dirs(str_from_cstr((std::string(DIR) + "/x").c_str()));
        std::vector<std::string> v;
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < bulk_rows(); n++) {
            row_values(n, v);
            for (size_t c = 0; c < v.size(); c++)
                t.row_cache[c] = S(v[c]);
            str text = paged_row_text(t);
            std::string path = std::string(DIR) + "/" + std::to_string(n + 1) + ".xml";
            FILE* f = fopen(path.c_str(), "wb");
            if (f == nullptr || fwrite(str_peek(text), 1, static_cast<size_t>(string_length(text)), f) !=
                                    static_cast<size_t>(string_length(text))) {
                state.SkipWithError("cannot write a row file");
                return;
            }
            fclose(f);
        }
        FILE* f = fopen((std::string(DIR) + "/index.txt").c_str(), "wb");
        if (f != nullptr) {
            fprintf(f, "%d", bulk_rows() + 1);
            fclose(f);
        }
        declare(t);
        read_index(t, str_from_cstr(DIR)); // no index yet: the rebuild
        state.SetIterationTime(seconds_since(start));
        state.counters["rows"] = paged_row_count(t);
    }
}
BENCHMARK(BM_PagedBulkLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PagedInsert(benchmark::State& state)
{
    for (auto _ : state) {
        paged_table& t = ours();
        std::vector<std::string> v;
        std::vector<str>& names = column_names();
        auto start = std::chrono::steady_clock::now();
        for (int n = bulk_rows(); n < ROWS; n++) {
            row_values(n, v);
            int id = paged_create_row(t, false);
            for (size_t c = 0; c < names.size(); c++)
                paged_set(t, id, names[c], S(v[c]), false);
            paged_write_row(t, id);
        }
        double s = seconds_since(start);
        state.SetIterationTime(s);
        state.counters["inserts_per_s"] = (ROWS - bulk_rows()) / s;
        state.counters["rows"] = paged_row_count(t);
    }
}
BENCHMARK(BM_PagedInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SqliteInsert(benchmark::State& state)
{
    for (auto _ : state) {
        for (const char* suffix : { "", "-wal", "-shm" })
            remove((std::string(DB) + suffix).c_str());
        sqlite3*& db = peer();
        sqlite3_open(DB, &db);
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=NORMAL");
        std::string schema = "CREATE TABLE cdre (id INTEGER PRIMARY KEY";
        std::string insert = "INSERT INTO cdre VALUES (?";
        for (const column_shape& c : columns) {
            schema += std::string(", \"") + c.name + "\" TEXT";
            insert += ", ?";
        }
        exec(db, schema + ")");
        for (const column_shape& c : columns)
            if (c.indexed)
                exec(db, std::string("CREATE INDEX cdre_") + c.name + " ON cdre (\"" + c.name + "\")");
        sqlite3_stmt* ins = prepare(db, insert + ")");
        std::vector<std::string> v;
        auto put = [&](int n) {
            row_values(n, v);
            sqlite3_bind_int(ins, 1, n + 1);
            for (int c = 0; c < 22; c++)
                bind_text(ins, c + 2, v[static_cast<size_t>(c)]);
            check(sqlite3_step(ins), db, "insert");
            sqlite3_reset(ins);
        };
        exec(db, "BEGIN");
        for (int n = 0; n < bulk_rows(); n++)
            put(n);
        exec(db, "COMMIT");
        // One transaction per row from here on.
        auto start = std::chrono::steady_clock::now();
        for (int n = bulk_rows(); n < ROWS; n++)
            put(n);
        double s = seconds_since(start);
        sqlite3_finalize(ins);
        exec(db, "ANALYZE");
        state.SetIterationTime(s);
        state.counters["inserts_per_s"] = (ROWS - bulk_rows()) / s;
    }
}
BENCHMARK(BM_SqliteInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// --- look-ups -----------------------------------------------------------------

// Random (account, day) pairs, the same for both.
struct pairs {
    std::vector<std::string> accounts, days;
    std::vector<str> account_strs, day_strs;
    pairs()
    {
        rng r(7);
        for (int i = 0; i < 4096; i++) {
            accounts.push_back(account_of(static_cast<int>(r.next() % ACCOUNTS)));
            days.push_back(day_of(static_cast<int>(r.next() % DAYS)));
            account_strs.push_back(S(accounts.back()));
            day_strs.push_back(S(days.back()));
        }
    }
};

pairs& probe()
{
    static pairs* p = new pairs;
    return *p;
}

void BM_PagedFindRows2AccountDay(benchmark::State& state)
{
    paged_table& t = ours();
    pairs& p = probe();
    const str u = str_from_cstr("u"), sd = str_from_cstr("sd");
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        resultset ids = paged_find_rows2(t, u, p.account_strs[i & 4095], sd, p.day_strs[i & 4095]);
        for (resultset_const_iterator it = resultset_begin_const(ids); it.value >= 0;
             resultset_const_iterator_next(it))
            found += it.value;
        i++;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_PagedFindRows2AccountDay);

void BM_SqliteFindRows2AccountDay(benchmark::State& state)
{
    sqlite3* db = peer();
    pairs& p = probe();
    sqlite3_stmt* s = prepare(db, "SELECT id FROM cdre WHERE u = ? AND sd = ? ORDER BY id");
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        bind_text(s, 1, p.accounts[i & 4095]);
        bind_text(s, 2, p.days[i & 4095]);
        while (sqlite3_step(s) == SQLITE_ROW)
            found += sqlite3_column_int(s, 0);
        sqlite3_reset(s);
        i++;
    }
    benchmark::DoNotOptimize(found);
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteFindRows2AccountDay);

// A non-indexed column of a random row: one row file read each time.
void BM_PagedGetPlainColumn(benchmark::State& state)
{
    paged_table& t = ours();
    const str column = str_from_cstr("s");
    rng r(11);
    for (auto _ : state) {
        str v = paged_get(t, 1 + static_cast<int>(r.next() % ROWS), column);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PagedGetPlainColumn);

void BM_SqliteGetPlainColumn(benchmark::State& state)
{
    sqlite3* db = peer();
    sqlite3_stmt* s = prepare(db, "SELECT s FROM cdre WHERE id = ?");
    rng r(11);
    for (auto _ : state) {
        sqlite3_bind_int(s, 1, 1 + static_cast<int>(r.next() % ROWS));
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteGetPlainColumn);

// An indexed column: from memory.
void BM_PagedGetIndexedColumn(benchmark::State& state)
{
    paged_table& t = ours();
    const str column = str_from_cstr("f");
    rng r(12);
    for (auto _ : state) {
        str v = paged_get(t, 1 + static_cast<int>(r.next() % ROWS), column);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PagedGetIndexedColumn);

// --- start: replay and rebuild ------------------------------------------------
// Each runs in a fresh process (this program, started again with --replay
// or --rebuild), so that its resident memory is the loaded table's alone:
// the pool never gives memory back, so a table loaded here would reuse
// what the inserts left.

const char* program_path = nullptr;

// "seconds rows resident_bytes" from a fresh process.
bool load_in_child(const char* mode, double& seconds, double& rows, double& resident)
{
    std::string command = std::string("'") + program_path + "' " + mode;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    bool ok = fscanf(p, "%lf %lf %lf", &seconds, &rows, &resident) == 3;
    return pclose(p) == 0 && ok;
}

int run_load(bool rebuild)
{
    if (rebuild && system((std::string("rm -rf ") + DIR + "/index").c_str()) != 0)
        return 1;
    int64_t before = resident_bytes();
    paged_table* t = new paged_table;
    declare(*t);
    auto start = std::chrono::steady_clock::now();
    read_index(*t, str_from_cstr(DIR));
    double s = seconds_since(start);
    printf("%.3f %d %lld\n", s, paged_row_count(*t),
           static_cast<long long>(resident_bytes() - before));
    return 0;
}

void load_benchmark(benchmark::State& state, const char* mode)
{
    for (auto _ : state) {
        double seconds = 0, rows = 0, resident = 0;
        if (!load_in_child(mode, seconds, rows, resident)) {
            state.SkipWithError("the loading process failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["rows"] = rows;
        state.counters["resident_MB_per_1M_rows"] = resident / 1e6 * (1e6 / rows);
    }
}

void BM_PagedReplay1M(benchmark::State& state) { load_benchmark(state, "--replay"); }
BENCHMARK(BM_PagedReplay1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PagedRebuild1M(benchmark::State& state) { load_benchmark(state, "--rebuild"); }
BENCHMARK(BM_PagedRebuild1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The rebuild wrote fresh block files: a replay of those.
void BM_PagedReplayAfterRebuild1M(benchmark::State& state) { load_benchmark(state, "--replay"); }
BENCHMARK(BM_PagedReplayAfterRebuild1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The peer's counterpart of a rebuild: every index built again.
void BM_SqliteReindex1M(benchmark::State& state)
{
    sqlite3* db = peer();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        exec(db, "REINDEX cdre");
        state.SetIterationTime(seconds_since(start));
        state.counters["sqlite_memory_MB"] = static_cast<double>(sqlite3_memory_used()) / 1e6;
    }
}
BENCHMARK(BM_SqliteReindex1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Cleanup(benchmark::State& state)
{
    for (auto _ : state) {
        sqlite3_close(peer());
        for (const char* suffix : { "", "-wal", "-shm" })
            remove((std::string(DB) + suffix).c_str());
        if (getenv("PAGED_BENCH_KEEP") == nullptr &&
            system((std::string("rm -rf ") + DIR).c_str()) != 0)
            state.SkipWithError("cannot clear the directory");
    }
}
BENCHMARK(BM_Cleanup)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    program_path = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--replay")
        return run_load(false);
    if (argc == 2 && std::string(argv[1]) == "--rebuild")
        return run_load(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
