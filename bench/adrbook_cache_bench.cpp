// One extension's personal address book with 20,000 shared entries, 500
// personal ones and 2,000 extensions: the cold build (the book dropped
// before each page), a warm page (page 40 of 25) and a warm filter ("mül",
// which walks every key). The peer in the same run is
// bench/adrbook_peer.py: python3's sqlite3 over the same rows in one table
// indexed by sort name, answering the same page with ORDER BY ... LIMIT
// and the filter with LIKE over the same fields.
// Counters: build_ms, page_us, filter_us (ours), peer_load_ms,
// peer_page_us, peer_filter_us, page_ratio and filter_ratio (peer / ours),
// build_ratio (peer's load with its index / our build), bytes_per_book
// (the cached item list's memory), same_total (1 when both filters count
// the same matches).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/scratch_folder.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/adrbook_cache.h"

namespace {

constexpr int SHARED = 20000;
constexpr int PERSONAL = 500;
constexpr int EXTENSIONS = 2000;

const char* source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr && *s != 0 ? s : TELSRVD_SOURCE_DIR;
}

str text(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

// Ten first names turn over with each row and eight last names with every tenth, so the pairs
// repeat after 80 rows. The umlauts give the "mül" filter something to find.
const char* const firsts[] = { "Anna", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gül", "Hans", "Ines", "Jürgen" };
const char* const lasts[] = { "Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker" };

int domain = 0;
int viewer = 0;

// Writes each extension and address book entry to the store and, with the same id and values, to
// peer_rows.tsv, so both sides answer from equal data. A field added to one must be added to the
// other. The stream closes when setup returns, before the peer reads the file.
void setup()
{
    build_tables();
    init_setting_defaults();
    config_install();
    logging_active = 0;
    domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    std::ofstream rows("peer_rows.tsv", std::ios::binary);
    for (int a = 0; a < EXTENSIONS; a++) {
        std::string name = std::to_string(10000 + a);
        int id = to_int(create_user(domain, 0, { text(name) }, S("extensions"), 1, 1));
        int ext = create_row(extensions, false);
        set(users, id, users_id, str_from_int(ext), false, false);
        std::string first = firsts[a % 10], last = lasts[(a / 10) % 8];
        set(extensions, ext, extensions_first_name, text(first), false, false);
        set(extensions, ext, extensions_display_name, text(last + std::to_string(a)), false, false);
        // The first extension becomes the viewer; 0 means that none has been chosen yet.
        if (viewer == 0)
            viewer = id;
        // Seven tab-separated columns, as in the address book rows below: "x" or "r", id, number,
        // first name, last name, company and an empty one. Extensions leave the company empty.
        rows << "x\t" << id << "\t" << name << "\t" << first << "\t" << last << a << "\t\t\n";
    }
    for (int i = 0; i < SHARED + PERSONAL; i++) {
        int r = create_row(adrbook, false);
        // Entry 12345 becomes Frank Schneider381 (12345 % 997 = 381) with the number +49301012345
        // and, being divisible by three, the company.
        std::string first = firsts[i % 10], last = lasts[(i / 10) % 8] + std::to_string(i % 997);
        std::string number = "+4930" + std::to_string(1000000 + i);
        set(adrbook, r, adrbook_domain, str_from_int(domain), false, false);
        // Only the last 500 entries get an owner; those before them have none and are the shared
        // ones.
        if (i >= SHARED)
            set(adrbook, r, adrbook_user, str_from_int(viewer), false, false);
        set(adrbook, r, adrbook_first, text(first), false, false);
        set(adrbook, r, adrbook_name, text(last), false, false);
        set(adrbook, r, adrbook_number, text(number), false, false);
        set(adrbook, r, adrbook_company, text(i % 3 == 0 ? "Müller GmbH" : ""), false, false);
        rows << "r\t" << r << "\t" << number << "\t" << first << "\t" << last << "\t"
             << (i % 3 == 0 ? "Müller GmbH" : "") << "\t\n";
    }
}

double since_us(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// An estimate from the reserved vector space and the key lengths. It leaves out the allocator's
// overhead, and text shared between keys is counted once for each key.
size_t book_bytes(const cached_adrbook& book)
{
    size_t bytes = sizeof(book) + book.items.capacity() * sizeof(adrbook_cache_item);
    for (const adrbook_cache_item& item : book.items) {
        bytes += item.keys.capacity() * sizeof(str);
        for (const str& key : item.keys)
            bytes += static_cast<size_t>(string_length(key));
    }
    return bytes;
}

void BM_AddressBookAgainstSqlite(benchmark::State& state)
{
    static bool ready = enter_scratch_folder("adrbook_cache_bench");
    if (!ready) {
        state.SkipWithError("no scratch folder");
        return;
    }
    static bool built = (setup(), true);
    (void)built;
    double build_us = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Marks the book as changed outside the timed part, so that the rebuild has work to do in
        // each round.
        mark_adrbook_changed(viewer);
        auto start = std::chrono::steady_clock::now();
        rebuild_adrbook_cache(viewer);
        build_us += since_us(start);
        rounds++;
    }
    const int warm = 2000;
    auto start = std::chrono::steady_clock::now();
    // The last rebuild left the book ready, so this measures paging alone. The 40 and 25 must
    // match the arguments given to the peer below.
    for (int i = 0; i < warm; i++)
        benchmark::DoNotOptimize(adrbook_page(viewer, 40, 25, str()));
    double page_us = since_us(start) / warm;
    const int filters = 50;
    str filtered;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < filters; i++)
        filtered = adrbook_page(viewer, 0, 25, S("mül"));
    double filter_us = since_us(start) / filters;
    // Takes the total out of the reply by position: it begins at offset 9 and ends at the first
    // comma, so with a comma at 14 it has five digits. A change to the start of the reply breaks
    // same_total.
    std::string ours_total = to_std(filtered).substr(9, to_std(filtered).find(',') - 9);

    std::string out = run_checked(std::string("/usr/bin/python3 ") + source_dir() +
                                  "/bench/adrbook_peer.py peer_rows.tsv 40 25 mül");
    // Reads the number after "key " in the peer's output, or 0 when the key is missing. The first
    // match counts, so a key must not also be the ending of an earlier one.
    auto value = [&](const char* key) {
        size_t at = out.find(std::string(key) + " ");
        return at == std::string::npos ? 0.0 : std::stod(out.substr(at + std::string(key).size() + 1));
    };
    double peer_load_ms = value("load_ms"), peer_page_us = value("page_us"), peer_filter_us = value("filter_us");
    state.counters["build_ms"] = build_us / rounds / 1000;
    state.counters["page_us"] = page_us;
    state.counters["filter_us"] = filter_us;
    state.counters["peer_load_ms"] = peer_load_ms;
    state.counters["peer_page_us"] = peer_page_us;
    state.counters["peer_filter_us"] = peer_filter_us;
    state.counters["build_ratio"] = build_us > 0 ? peer_load_ms * 1000 / (build_us / rounds) : 0;
    state.counters["page_ratio"] = page_us > 0 ? peer_page_us / page_us : 0;
    state.counters["filter_ratio"] = filter_us > 0 ? peer_filter_us / filter_us : 0;
    state.counters["bytes_per_book"] = static_cast<double>(book_bytes(adrbook_cache[viewer]));
    // The peer's total is parsed as a double; going through long drops the decimals, so that the
    // two texts can be equal.
    state.counters["same_total"] = std::to_string(static_cast<long>(value("filter_total"))) == ours_total ? 1 : 0;
}
BENCHMARK(BM_AddressBookAgainstSqlite)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
