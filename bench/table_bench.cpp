// The table store against SQLite prepared statements on the same 100,000
// rows: get (by name, by column constant, and the floor of copying a str
// out of a std::vector<str>), set, indexed look-ups, a two-column search,
// counts, full scans, and persisted writes per second in both row-file
// forms and sync policies against SQLite in WAL mode with synchronous
// NORMAL and FULL. SQLite is linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/str.h"
#include "store/row_file.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

namespace {

// Builds one set of 100,000 synthetic rows twice, in a table and in an in-memory SQLite database,
// and times matching operations on both. Row content follows from the row number alone, so both
// sides hold equal data, and the same pre-drawn probes pick the rows. The two stores are built on
// first use, then shared by the benchmarks that follow, so changes made by the set and update runs
// stay visible to the later scans. The persisted benchmarks stand apart: each run fills its own
// small store on disk, times single-row writes and deletes the files.
constexpr int ROWS = 100000;
constexpr int DOMAINS = 100;
constexpr int TYPES = 5;
constexpr int FILLERS = 16;

// A xorshift generator with a fixed seed: each new rng yields the same sequence, so runs repeat
// and both persisted benchmarks draw the same row ids. The state must not be zero, because the
// shifts and xors would then keep it at zero.
struct rng {
    uint64_t state = 88172645463325252ull;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
};

str S(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

// prefix and the number, appended (g++ 12 warns falsely on "text" + string).
std::string text_with(const char* prefix, long long n)
{
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

// Starting at 100000 keeps the number at six digits for all rows, user100000 to user199999, so the
// names are unique and equally long.
std::string name_of(int i) { return text_with("user", 100000 + i); }
std::string domain_of(int i) { return text_with("d", i % DOMAINS) + ".example.com"; }
// The type advances once per 100 rows, after the domains have gone round, so domain and type vary
// independently. Row 1234 gets d34 and t2 (1234 / 100 = 12, 12 % 5 = 2). A pair recurs every 500
// rows, hence 200 times in 100,000.
std::string type_of(int i) { return text_with("t", (i / DOMAINS) % TYPES); }
std::string display_of(int i) { return text_with("Display Name Of Account ", i); }

// Random ids and names used by every look-up benchmark, in the same order.
struct probes {
    // The three vectors run in parallel: ids[j], names[j] and plain_names[j] describe the same
    // row. An id may occur more than once.
    std::vector<int> ids;
    std::vector<str> names;
    std::vector<std::string> plain_names;
    probes()
    {
        rng r;
        // 4096 is a power of two, so the benchmarks can wrap their index with & 4095 instead of a
        // division. Change both together.
        for (int i = 0; i < 4096; i++) {
            int k = static_cast<int>(r.next() % ROWS);
            // Row numbers count from 0 but row ids from 1, in the table as in SQLite.
            ids.push_back(k + 1);
            plain_names.push_back(name_of(k));
            names.push_back(S(plain_names.back()));
        }
    }
};

probes& probe()
{
    // Built on the first call and never deleted, so no destructor runs at exit. Callers fetch it
    // before their timed loop, which keeps the building out of the figures.
    static probes* p = new probes;
    return *p;
}

// --- our table ----------------------------------------------------------------

struct fixture {
    table t;
    // Kept as a member so that the benchmarks can pass the column itself where BM_TableGetByName
    // passes its name.
    table_column display{ S("display") };
    std::vector<str> display_values; // the floor: the same values in a vector
    fixture()
    {
        table_init(t, false);
        table_column name{ S("name") }, domain{ S("domain") }, type{ S("type") };
        add_column(t, name, true, false);
        add_column(t, domain, true, false);
        add_column(t, type, true, false);
        add_column(t, display, false, false);
        for (int f = 0; f < FILLERS; f++)
            add_column(t, S(text_with("c", 10 + f)), false, false);
        // The loop has already added c10 (f = 0); this names the same column through a
        // table_column, which the row loop uses. The other filler columns never get a value, here
        // or in SQLite.
        table_column filler{ S("c10") };
        add_column(t, filler, false, false);
        for (int i = 0; i < ROWS; i++) {
            int id = create_row(t, false);
            set(t, id, name, S(name_of(i)), false, false);
            set(t, id, domain, S(domain_of(i)), false, false);
            set(t, id, type, S(type_of(i)), false, false);
            set(t, id, display, S(display_of(i)), false, false);
            set(t, id, filler, S(std::to_string(i % 7)), false, false);
            // Row id n lands at index n - 1, which BM_VectorStrCopy relies on. The vector is
            // filled once and does not follow later sets on the table.
            display_values.push_back(get(t, id, display));
        }
    }
};

fixture& ours()
{
    static fixture* f = new fixture;
    return *f;
}

void BM_TableGetByName(benchmark::State& state)
{
    fixture& f = ours();
    const probes& p = probe();
    const str column = S("display");
    size_t i = 0;
    for (auto _ : state) {
        str v = get(f.t, p.ids[i++ & 4095], column);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_TableGetByName);

void BM_TableGetByConstant(benchmark::State& state)
{
    fixture& f = ours();
    const probes& p = probe();
    size_t i = 0;
    for (auto _ : state) {
        str v = get(f.t, p.ids[i++ & 4095], f.display);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_TableGetByConstant);

// The floor of a get: copying a str out of a vector, same access pattern.
void BM_VectorStrCopy(benchmark::State& state)
{
    fixture& f = ours();
    const probes& p = probe();
    size_t i = 0;
    for (auto _ : state) {
        str v = f.display_values[static_cast<size_t>(p.ids[i++ & 4095] - 1)];
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_VectorStrCopy);

// The value switches after each pass over the 4096 probes: i = 0 to 4095 writes A, 4096 to 8191
// writes B. A row is thus given a different text from the one it got in the previous pass. The
// changed texts are 17 bytes long against 25 to 29 before, and they remain in the shared table.
void BM_TableSet(benchmark::State& state)
{
    fixture& f = ours();
    const probes& p = probe();
    const str values[2] = { S("Changed Display A"), S("Changed Display B") };
    size_t i = 0;
    for (auto _ : state) {
        set(f.t, p.ids[i & 4095], f.display, values[(i >> 12) & 1], false, false);
        i++;
    }
}
BENCHMARK(BM_TableSet);

void BM_TableFindRowIndexed(benchmark::State& state)
{
    fixture& f = ours();
    const probes& p = probe();
    const str column = S("name");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(find_row(f.t, column, p.names[i++ & 4095]));
}
BENCHMARK(BM_TableFindRowIndexed);

// 100 domains x 5 types: 200 rows per answer, every id visited.
void BM_TableFindRows2(benchmark::State& state)
{
    fixture& f = ours();
    const str domain = S("domain"), type = S("type");
    std::vector<str> domains, types;
    for (int i = 0; i < DOMAINS; i++)
        domains.push_back(S(domain_of(i)));
    // type_of cannot supply this list: for i below 100 it returns t0 each time.
    for (int i = 0; i < TYPES; i++)
        types.push_back(S(text_with("t", i)));
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        // The domain changes with each iteration and the type every seventh, so i = 30 asks for
        // domain 30 and type 4.
        resultset ids = find_rows2(f.t, domain, domains[i % DOMAINS], type, types[(i / 7) % TYPES]);
        // A negative value marks the end of the result. Summing the ids gives the walk a result
        // that must be computed, as the SQLite counterpart does with its rows.
        for (resultset_const_iterator it = resultset_begin_const(ids); it.value >= 0;
             resultset_const_iterator_next(it))
            found += it.value;
        i++;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_TableFindRows2);

// Each domain has 1000 rows (100,000 / 100), so the answers are all the same size.
void BM_TableCountIndexed(benchmark::State& state)
{
    fixture& f = ours();
    const str domain = S("domain");
    std::vector<str> domains;
    for (int i = 0; i < DOMAINS; i++)
        domains.push_back(S(domain_of(i)));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(count(f.t, domain, domains[i++ % DOMAINS]));
}
BENCHMARK(BM_TableCountIndexed);

// Every row visited with its value: the walk with get.
void BM_TableScan100k(benchmark::State& state)
{
    fixture& f = ours();
    for (auto _ : state) {
        int64_t bytes = 0;
        // The walk ends at id 0, which therefore cannot be the id of a row.
        for (int id = first(f.t); id != 0; id = next_row(f.t, id))
            bytes += string_length(get(f.t, id, f.display));
        benchmark::DoNotOptimize(bytes);
    }
    // Makes the report give rows per second, since one iteration covers the whole table.
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_TableScan100k)->Unit(benchmark::kMillisecond);

// A count over a column without index: a scan of the rows.
void BM_TableCountScan100k(benchmark::State& state)
{
    fixture& f = ours();
    // c10 holds i % 7, so the value 3 matches 14,286 of the 100,000 rows.
    const str column = S("c10"), value = S("3");
    for (auto _ : state)
        benchmark::DoNotOptimize(count(f.t, column, value));
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_TableCountScan100k)->Unit(benchmark::kMillisecond);

// --- SQLite -----------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what)
{
    // DONE and ROW are the normal results of sqlite3_step, not errors. Anything else prints the
    // message and aborts, since figures from a half-built database would mean nothing.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        abort();
    }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// The caller owns the statement and must finalize it.
sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    return s;
}

// SQLITE_STATIC tells SQLite to keep the pointer without copying the bytes, so v must stay alive
// and unchanged until the statement has been stepped.
void bind_text(sqlite3_stmt* s, int n, const std::string& v)
{
    sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// The same rows in an in-memory database, indexes on the same columns.
sqlite3* peer()
{
    // The initializer runs once, on the first call. The connection is never closed, and an
    // in-memory database lives only as long as its connection.
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        std::string schema = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, domain TEXT, type TEXT, display TEXT";
        for (int f = 0; f < FILLERS; f++)
            schema += text_with(", c", 10 + f) + " TEXT";
        exec(d, (schema + ")").c_str());
        // One transaction around the inserts avoids a commit per row.
        exec(d, "BEGIN");
        sqlite3_stmt* ins = prepare(d, "INSERT INTO t (id, name, domain, type, display, c10) VALUES (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < ROWS; i++) {
            // The array outlives the step below, as bind_text requires. Its order matches
            // parameters 2 to 6 of the insert.
            std::string v[] = { name_of(i), domain_of(i), type_of(i), display_of(i), std::to_string(i % 7) };
            sqlite3_bind_int(ins, 1, i + 1);
            for (int k = 0; k < 5; k++)
                bind_text(ins, k + 2, v[k]);
            check(sqlite3_step(ins), d, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec(d, "COMMIT");
        // Creating the indexes after the rows builds each in one go instead of updating it on
        // every insert.
        exec(d, "CREATE INDEX t_name ON t (name)");
        exec(d, "CREATE INDEX t_domain ON t (domain)");
        exec(d, "CREATE INDEX t_type ON t (type)");
        // Gathers statistics that let the query planner choose between the domain and type indexes
        // in the two-column search.
        exec(d, "ANALYZE");
        return d;
    }();
    return db;
}

void BM_SqliteGetById(benchmark::State& state)
{
    sqlite3* db = peer();
    const probes& p = probe();
    sqlite3_stmt* s = prepare(db, "SELECT display FROM t WHERE id = ?");
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int(s, 1, p.ids[i++ & 4095]);
        sqlite3_step(s);
        // The text is asked for before its length, so the byte count refers to the text form. Both
        // must be read before the reset, which ends the life of the pointer.
        benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
        benchmark::DoNotOptimize(sqlite3_column_bytes(s, 0));
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteGetById);

// The same probes and the same switch of value after 4096 updates as in BM_TableSet. No
// transaction is open, so each update commits by itself, in memory.
void BM_SqliteUpdate(benchmark::State& state)
{
    sqlite3* db = peer();
    const probes& p = probe();
    sqlite3_stmt* s = prepare(db, "UPDATE t SET display = ? WHERE id = ?");
    const std::string values[2] = { "Changed Display A", "Changed Display B" };
    size_t i = 0;
    for (auto _ : state) {
        bind_text(s, 1, values[(i >> 12) & 1]);
        sqlite3_bind_int(s, 2, p.ids[i & 4095]);
        sqlite3_step(s);
        sqlite3_reset(s);
        i++;
    }
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteUpdate);

void BM_SqliteFindRowIndexed(benchmark::State& state)
{
    sqlite3* db = peer();
    const probes& p = probe();
    sqlite3_stmt* s = prepare(db, "SELECT id FROM t WHERE name = ? ORDER BY id LIMIT 1");
    size_t i = 0;
    for (auto _ : state) {
        // The strings live in the static probes, so the pointer bound here stays valid.
        bind_text(s, 1, p.plain_names[i++ & 4095]);
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteFindRowIndexed);

void BM_SqliteFindRows2(benchmark::State& state)
{
    sqlite3* db = peer();
    sqlite3_stmt* s = prepare(db, "SELECT id FROM t WHERE domain = ? AND type = ? ORDER BY id");
    std::vector<std::string> domains, types;
    for (int i = 0; i < DOMAINS; i++)
        domains.push_back(domain_of(i));
    for (int i = 0; i < TYPES; i++)
        types.push_back(text_with("t", i));
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        bind_text(s, 1, domains[i % DOMAINS]);
        bind_text(s, 2, types[(i / 7) % TYPES]);
        // The step after the last match returns SQLITE_DONE, which ends the loop.
        while (sqlite3_step(s) == SQLITE_ROW)
            found += sqlite3_column_int(s, 0);
        sqlite3_reset(s);
        i++;
    }
    benchmark::DoNotOptimize(found);
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteFindRows2);

void BM_SqliteCountIndexed(benchmark::State& state)
{
    sqlite3* db = peer();
    sqlite3_stmt* s = prepare(db, "SELECT count(*) FROM t WHERE domain = ?");
    std::vector<std::string> domains;
    for (int i = 0; i < DOMAINS; i++)
        domains.push_back(domain_of(i));
    size_t i = 0;
    for (auto _ : state) {
        bind_text(s, 1, domains[i++ % DOMAINS]);
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteCountIndexed);

void BM_SqliteScan100k(benchmark::State& state)
{
    sqlite3* db = peer();
    sqlite3_stmt* s = prepare(db, "SELECT display FROM t");
    for (auto _ : state) {
        int64_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            bytes += sqlite3_column_bytes(s, 0);
        sqlite3_reset(s);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_SqliteScan100k)->Unit(benchmark::kMillisecond);

void BM_SqliteCountScan100k(benchmark::State& state)
{
    sqlite3* db = peer();
    sqlite3_stmt* s = prepare(db, "SELECT count(*) FROM t WHERE c10 = '3'");
    for (auto _ : state) {
        // An aggregate without GROUP BY yields exactly one row, so one step does the whole scan.
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_SqliteCountScan100k)->Unit(benchmark::kMillisecond);

// --- persisted writes -------------------------------------------------------
// Each iteration changes one of 1000 rows and writes it to disk. The files
// go below the working directory, which must be on a real disk (not tmpfs)
// for the sync figures to mean anything.

constexpr int PERSISTED_ROWS = 1000;

// range(0): 0 XML, 1 TLVB; range(1): the table_sync value.
void BM_TableWritePersisted(benchmark::State& state)
{
    bool binary = state.range(0) == 1;
    table_sync sync = static_cast<table_sync>(state.range(1));
    // Each combination of arguments gets its own directory, such as table_bench_rows_1_0 for TLVB
    // with sync value 0.
    std::string dir = text_with("table_bench_rows_", state.range(0)) + text_with("_", state.range(1));
    std::string wipe = "rm -rf '" + dir + "'";
    // rm -rf also succeeds when the directory does not exist. The library may call this function
    // several times while it settles on an iteration count, so each call has to start without the
    // rows of the one before.
    if (system(wipe.c_str()) != 0)
        state.SkipWithError("cannot clear the directory");
    table t;
    table_init(t, true);
    add_column(t, S("name"), true, false);
    add_column(t, S("display"), false, false);
    add_column(t, S("secret"), false, true);
    if (binary)
        enable_binary_rows(t);
    // The 1000 rows are filled in without syncing, to keep the setup short. The policy under test
    // is set after the fill.
    set_table_sync(t, TABLE_SYNC_NONE);
    load_table(t, S(dir));
    for (int i = 0; i < PERSISTED_ROWS; i++) {
        // Only the last of the three sets passes true and writes the row, so the file is written
        // once with all its values.
        int id = create_row(t, false);
        set(t, id, S("name"), S(name_of(i)), false, false);
        set(t, id, S("secret"), S("pin 1234"), false, false);
        set(t, id, S("display"), S(display_of(i)), true, false);
    }
    set_table_sync(t, sync);
    const str display = S("display");
    rng r;
    int64_t n = 0;
    for (auto _ : state) {
        // Relies on the fill having produced ids 1 to 1000, which is why the directory is emptied
        // first.
        int id = 1 + static_cast<int>(r.next() % PERSISTED_ROWS);
        set(t, id, display, S(display_of(static_cast<int>(n++))), true, false);
    }
    state.SetItemsProcessed(state.iterations());
    if (system(wipe.c_str()) != 0)
        state.SkipWithError("cannot clear the directory");
}
// Wall-clock time is used because a sync mostly waits for the disk, and CPU time would leave that
// wait out.
BENCHMARK(BM_TableWritePersisted)
    ->ArgNames({ "tlvb", "sync" })
    ->Args({ 0, TABLE_SYNC_NONE })->Args({ 1, TABLE_SYNC_NONE })
    ->Args({ 0, TABLE_SYNC_FILE })->Args({ 1, TABLE_SYNC_FILE })
    ->Args({ 0, TABLE_SYNC_DIRECTORY })->Args({ 1, TABLE_SYNC_DIRECTORY })
    ->MinTime(1.0)
    ->UseRealTime();

// range(0): 1 synchronous NORMAL, 2 FULL; WAL journal, autocommit.
void BM_SqliteWritePersisted(benchmark::State& state)
{
    std::string path = text_with("table_bench_sqlite_", state.range(0)) + ".db";
    // In WAL mode SQLite keeps two companion files beside the database. All three go, so that no
    // old log meets a new database; a file that does not exist is simply passed over.
    for (const char* suffix : { "", "-wal", "-shm" })
        remove((path + suffix).c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints, so a commit may be lost on power failure, while
    // FULL also syncs the log at each commit.
    exec(db, state.range(0) == 1 ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, display TEXT, secret BLOB)");
    exec(db, "CREATE INDEX t_name ON t (name)");
    exec(db, "BEGIN");
    sqlite3_stmt* ins = prepare(db, "INSERT INTO t VALUES (?, ?, ?, ?)");
    for (int i = 0; i < PERSISTED_ROWS; i++) {
        sqlite3_bind_int(ins, 1, i + 1);
        bind_text(ins, 2, name_of(i));
        bind_text(ins, 3, display_of(i));
        bind_text(ins, 4, "pin 1234");
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT");
    sqlite3_stmt* s = prepare(db, "UPDATE t SET display = ? WHERE id = ?");
    rng r;
    int64_t n = 0;
    for (auto _ : state) {
        // A named variable, because the binding only points at the text and the step below still
        // reads it.
        std::string v = display_of(static_cast<int>(n++));
        bind_text(s, 1, v);
        sqlite3_bind_int(s, 2, 1 + static_cast<int>(r.next() % PERSISTED_ROWS));
        // With no open transaction the step includes the commit, so the write is complete for the
        // chosen sync level when it returns.
        check(sqlite3_step(s), db, "update");
        sqlite3_reset(s);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(s);
    sqlite3_close(db);
    for (const char* suffix : { "", "-wal", "-shm" })
        remove((path + suffix).c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteWritePersisted)->ArgName("sync")->Arg(1)->Arg(2)->MinTime(1.0)->UseRealTime();

} // namespace

// Supplies main, which runs the benchmarks registered by the BENCHMARK lines above, by default in
// the order they appear.
BENCHMARK_MAIN();
