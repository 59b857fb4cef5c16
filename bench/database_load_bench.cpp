// The database load of a large installation, against a SQLite full scan of
// the same rows: 50,000 extensions (an account, an extension row and two
// aliases each, so 100,000 aliases) and 100,000 address-book rows, half of
// them the entries the load keeps for the extensions. Both row-file forms,
// warm (files in the page cache) and cold (every file's cached pages
// dropped with posix_fadvise before each run; nothing else on the host is
// touched). SQLite is linked into this benchmark only. The database is
// generated under bench_database/ in the working directory and kept: a
// later run finds its "complete" mark and loads the same files (removing
// and rewriting 600,000 files takes minutes on a discarding file system).
// Remove the directory to have it generated afresh.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "store/database_load.h"
#include "store/row_cipher.h"

namespace fs = std::filesystem;

namespace {

// The same extensions and address-book rows are produced three times, as XML row files, as TLVB
// row files and as a SQLite file, and then the reading of each is timed. Both benchmarks first
// call the_database(), which generates the data unless an earlier run has finished it. The load
// benchmark then works inside the directory of one form, while the SQLite one steps through every
// row of four tables. Ids tie the rows together: extension i owns aliases 2i-1 and 2i, and the
// address-book rows use the same pair of ids. Changing this count has no effect on data that is
// already complete.
constexpr int EXTENSIONS = 50000;
const char RANDOM[] = "YmVuY2gtZGF0YWJhc2Uta2V5";
const char ROOT[] = "bench_database";

// The length is passed explicitly, so encrypted values with zero bytes in them survive the
// conversion.
std::string to_std(const str& s) { return std::string(str_peek(s), static_cast<size_t>(string_length(s))); }
str from_std(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

// The value is held in plain text; the flag makes write_row encrypt it on output.
struct field {
    std::string name, value;
    bool encrypted;
};

// One row file in the XML or the TLVB form; fields in ascending name.
void write_row(const std::string& path, std::vector<field> fields, bool tlvb)
{
    // The vector is the function's own copy, so callers may list the fields in any order.
    std::sort(fields.begin(), fields.end(), [](const field& a, const field& b) { return a.name < b.name; });
    std::string out;
    if (tlvb) {
        out = "TLVB";
        for (const field& f : fields) {
            std::string v = f.encrypted ? to_std(encrypt_value(from_std(f.value))) : f.value;
            // The top bit marks an encrypted value and the low 15 bits hold the name length. An
            // encrypted web_pass, eight letters long, gives 0x8008.
            unsigned header = static_cast<unsigned>(f.name.size()) | (f.encrypted ? 0x8000u : 0);
            out += static_cast<char>(header >> 8);
            out += static_cast<char>(header & 0xff);
            out += f.name;
            // The value length follows as four bytes, highest first, and for an encrypted field it
            // is the length of the ciphertext. A length of 300 is written as 00 00 01 2C.
            for (int shift = 24; shift >= 0; shift -= 8)
                out += static_cast<char>((v.size() >> shift) & 0xff);
            out += v;
        }
    } else {
        out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>";
        for (const field& f : fields) {
            // Ciphertext is binary, so the XML form carries it in base64, whereas TLVB stores it
            // raw. Names and plain values are written without escaping and must not contain markup
            // characters.
            if (f.encrypted)
                out += "<" + f.name + " encrypted=\"true\">" +
                       to_std(base64_encode(encrypt_value(from_std(f.value)), 0)) + "</" + f.name + ">";
            else
                out += "<" + f.name + ">" + f.value + "</" + f.name + ">";
        }
        out += "</row>";
    }
    std::ofstream(path, std::ios::binary) << out;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// For i from 1 to 50,000 this gives 100001 to 150000, so every number is unique and six digits
// long.
std::string number_of(int i) { return std::to_string(100000 + i); }

// The rows of both forms and of SQLite, made once.
struct database {
    // This flag avoids repeated work within one process; the mark file does so between runs.
    bool made = false;
    void make()
    {
        if (made)
            return;
        made = true;
        // This comes before the mark is checked, so the process holds the value written to pbx.xml
        // whether the files are new or reused.
        ctrl_write_setting(SETTING_RANDOM, str_from_cstr(RANDOM));
        // The mark is written last, so a generation that was interrupted is started again from the
        // beginning.
        std::string mark = std::string(ROOT) + "/complete";
        if (fs::exists(mark))
            return;
        sqlite3* db = nullptr;
        fs::create_directories(ROOT);
        fs::remove(std::string(ROOT) + "/peer.db");
        sqlite3_open((std::string(ROOT) + "/peer.db").c_str(), &db);
        // All inserts run in the one transaction opened here and committed at the end; otherwise
        // SQLite would commit each row separately.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; BEGIN;"
                     "CREATE TABLE users(id INTEGER PRIMARY KEY, alias, domain, type, xid);"
                     "CREATE TABLE user_alias(id INTEGER PRIMARY KEY, user, domain, name, display, type);"
                     "CREATE TABLE extensions(id INTEGER PRIMARY KEY, bob, first_name, display_name, password, mb_pin, web_pass);"
                     "CREATE TABLE adrbook(id INTEGER PRIMARY KEY, domain, user, type, display_number, number, first, name);",
                     nullptr, nullptr, nullptr);
        // Each statement is prepared once and reused for all rows; the caller must finalize it
        // before the database is closed.
        auto insert = [&](const char* sql) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            return s;
        };
        sqlite3_stmt* ins_users = insert("INSERT INTO users VALUES(?,?,1,'extensions',?)");
        sqlite3_stmt* ins_alias = insert("INSERT INTO user_alias VALUES(?,?,1,?,?,?)");
        sqlite3_stmt* ins_ext = insert("INSERT INTO extensions VALUES(?,'false','Phone',?,?,?,?)");
        sqlite3_stmt* ins_book = insert("INSERT INTO adrbook VALUES(?,1,?,?,?,?,?,?)");
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because some arguments
        // are temporaries that are gone before the statement is stepped.
        auto text = [](sqlite3_stmt* s, int n, const std::string& v) {
            sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        };
        // The reset makes the statement ready for the next row but keeps its bindings, so a
        // parameter that is not bound again repeats its old value.
        auto step = [](sqlite3_stmt* s) {
            sqlite3_step(s);
            sqlite3_reset(s);
        };
        // The XML pass comes first and also fills the SQLite tables; the TLVB pass writes files
        // only.
        for (bool tlvb : { false, true }) {
            std::string dir = std::string(ROOT) + (tlvb ? "/tlvb" : "/xml");
            // Leftovers of an unfinished generation are removed, so that no stale row files remain
            // among the new ones.
            fs::remove_all(dir);
            for (const char* t : { "domains", "domain_alias", "users", "user_alias", "extensions", "adrbook", "mohs" })
                fs::create_directories(dir + "/" + t);
            put(dir + "/pbx.xml", std::string("<pbx-config>\n<version>5.1.0</version>\n<random>") + RANDOM +
                                      "</random>\n</pbx-config>\n");
            write_row(dir + "/domains/1.xml",
                      { { "name", "localhost", false }, { "code_connect", "*601", false }, { "code_seize", "*602", false },
                        { "code_unseize", "*603", false }, { "code_readvm", "*604", false },
                        { "code_agent_toggle", "*605", false }, { "code_dndt", "*606", false },
                        { "code_c3", "*608", false }, { "code_cfat", "*607", false }, { "code_cm", "*54", false },
                        { "prov_user", "admin", false }, { "prov_pass", "m:admin", true },
                        { "prov_pin", "m:1234", false } },
                      tlvb);
            write_row(dir + "/domain_alias/1.xml", { { "domain", "1", false }, { "name", "localhost", false } }, tlvb);
            write_row(dir + "/mohs/1.xml", { { "name", "moh.wav", false }, { "type", "file", false }, { "file", "moh.wav", false } }, tlvb);
            for (int i = 1; i <= EXTENSIONS; i++) {
                // For i = 1 the number is 100001 and the international form is +4930100001.
                std::string id = std::to_string(i), n = number_of(i), plus = "+4930" + n;
                std::string display = "Extension " + n, password = "pw" + n, pin = n;
                // The account refers to the first of its two aliases, the one with the short
                // number. Account 3 owns aliases 5 and 6 and refers to 5.
                write_row(dir + "/users/" + id + ".xml",
                          { { "alias", std::to_string(2 * i - 1), false }, { "domain", "1", false },
                            { "type", "extensions", false }, { "id", id, false } },
                          tlvb);
                write_row(dir + "/user_alias/" + std::to_string(2 * i - 1) + ".xml",
                          { { "user", id, false }, { "domain", "1", false }, { "name", n, false },
                            { "display", n, false }, { "type", "did", false } },
                          tlvb);
                write_row(dir + "/user_alias/" + std::to_string(2 * i) + ".xml",
                          { { "user", id, false }, { "domain", "1", false }, { "name", plus, false },
                            { "display", plus, false }, { "type", "did", false } },
                          tlvb);
                write_row(dir + "/extensions/" + id + ".xml",
                          { { "bob", "false", false }, { "first_name", "Phone", false },
                            { "display_name", display, false }, { "password", password, true },
                            { "mb_pin", pin, true }, { "web_pass", password, true } },
                          tlvb);
                // The number field holds the normalized form for domain 1, while display_number
                // keeps the number as it was.
                std::string normal = to_std(normalize_phone_number(1, from_std(n)));
                write_row(dir + "/adrbook/" + std::to_string(2 * i - 1) + ".xml",
                          { { "domain", "1", false }, { "user", id, false }, { "type", "extension", false },
                            { "display_number", n, false }, { "number", normal, false },
                            { "first", "Phone", false }, { "name", display, false } },
                          tlvb);
                // This contact row has no user and no type, unlike the row before it, which
                // belongs to the extension.
                write_row(dir + "/adrbook/" + std::to_string(2 * i) + ".xml",
                          { { "domain", "1", false }, { "display_number", plus, false }, { "number", plus, false },
                            { "first", "Contact", false }, { "name", "Of " + n, false } },
                          tlvb);
                // The SQLite rows were inserted in the XML pass; inserting them again would
                // collide with the primary keys.
                if (tlvb)
                    continue;
                sqlite3_bind_int(ins_users, 1, i);
                sqlite3_bind_int(ins_users, 2, 2 * i - 1);
                sqlite3_bind_int(ins_users, 3, i);
                step(ins_users);
                // Round 0 inserts alias 2i-1 with the short number and round 1 alias 2i with the
                // international one, as in the row files.
                for (int k = 0; k < 2; k++) {
                    sqlite3_bind_int(ins_alias, 1, 2 * i - 1 + k);
                    sqlite3_bind_int(ins_alias, 2, i);
                    text(ins_alias, 3, k == 0 ? n : plus);
                    text(ins_alias, 4, k == 0 ? n : plus);
                    text(ins_alias, 5, "did");
                    step(ins_alias);
                }
                sqlite3_bind_int(ins_ext, 1, i);
                text(ins_ext, 2, display);
                text(ins_ext, 3, password);
                text(ins_ext, 4, pin);
                text(ins_ext, 5, password);
                step(ins_ext);
                for (int k = 0; k < 2; k++) {
                    sqlite3_bind_int(ins_book, 1, 2 * i - 1 + k);
                    if (k == 0) {
                        sqlite3_bind_int(ins_book, 2, i);
                        text(ins_book, 3, "extension");
                    } else {
                        // Without these null bindings the contact row would inherit the user and
                        // the type bound for the extension row in the round before.
                        sqlite3_bind_null(ins_book, 2);
                        sqlite3_bind_null(ins_book, 3);
                    }
                    text(ins_book, 4, k == 0 ? n : plus);
                    text(ins_book, 5, k == 0 ? normal : plus);
                    text(ins_book, 6, k == 0 ? "Phone" : "Contact");
                    text(ins_book, 7, k == 0 ? display : "Of " + n);
                    step(ins_book);
                }
            }
            // The index file holds one more than the highest id: 50,001 here and 100,001 for the
            // two tables with two rows per extension.
            for (const char* t : { "users", "extensions" })
                put(dir + "/" + t + "/index.txt", std::to_string(EXTENSIONS + 1));
            for (const char* t : { "user_alias", "adrbook" })
                put(dir + "/" + t + "/index.txt", std::to_string(2 * EXTENSIONS + 1));
        }
        // SQLite refuses to close a connection that still has unfinalized statements.
        for (sqlite3_stmt* s : { ins_users, ins_alias, ins_ext, ins_book })
            sqlite3_finalize(s);
        // The checkpoint moves the log into peer.db and truncates it, so the rows are in the one
        // file whose pages a cold run drops.
        sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        put(mark, std::to_string(EXTENSIONS));
        // Dirty pages cannot be dropped with posix_fadvise, so everything is written to disk
        // before a cold run may follow.
        sync();
    }
};

// Both benchmarks share this one instance and call it ahead of their timed loops, so generation is
// never part of a measurement.
database& the_database()
{
    static database d;
    d.make();
    return d;
}

// Drops the cached pages of every file below path (written back already).
void drop_cached_pages(const std::string& path)
{
    auto drop = [](const fs::path& p) {
        int fd = open(p.c_str(), O_RDONLY);
        if (fd >= 0) {
            // A length of zero means up to the end of the file. Only file contents are dropped;
            // cached directory entries and inodes stay.
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    };
    // The path may be a single file, as for peer.db, or a directory that is walked recursively.
    if (fs::is_regular_file(path)) {
        drop(path);
        return;
    }
    for (const auto& e : fs::recursive_directory_iterator(path))
        if (e.is_regular_file())
            drop(e.path());
}

void BM_LoadDatabase(benchmark::State& state)
{
    the_database();
    bool tlvb = state.range(0) != 0, cold = state.range(1) != 0;
    fs::path home = fs::current_path();
    std::string dir = std::string(ROOT) + (tlvb ? "/tlvb" : "/xml");
    // The load takes no path, so the directory is selected by changing into it. This has to follow
    // the_database(), which uses paths relative to the original directory, and that directory is
    // restored after the loop.
    fs::current_path(dir);
    for (auto _ : state) {
        if (cold) {
            // The timer is stopped while pages are dropped, so a cold run measures the load and
            // not the eviction.
            state.PauseTiming();
            drop_cached_pages(".");
            state.ResumeTiming();
        }
        load_database();
    }
    fs::current_path(home);
    state.SetLabel(std::string(tlvb ? "TLVB" : "XML") + (cold ? " cold" : " warm"));
}
// The first argument selects TLVB and the second cold, so the order is XML warm, TLVB warm, XML
// cold, TLVB cold. Wall time is reported because CPU time would leave out waiting for the disk.
BENCHMARK(BM_LoadDatabase)
    ->Args({ 0, 0 })->Args({ 1, 0 })->Args({ 0, 1 })->Args({ 1, 1 })
    ->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SqliteFullScan(benchmark::State& state)
{
    the_database();
    bool cold = state.range(0) != 0;
    std::string path = std::string(ROOT) + "/peer.db";
    int64_t bytes = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_cached_pages(path);
            state.ResumeTiming();
        }
        // Opening and closing are inside the timed part, so every iteration starts with an empty
        // SQLite page cache and only the system's cache can be warm.
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        for (const char* sql : { "SELECT * FROM users", "SELECT * FROM user_alias", "SELECT * FROM extensions",
                                 "SELECT * FROM adrbook" }) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            // Asking for the bytes and text of each column makes SQLite produce every value, and
            // integers are converted to text. A null column adds nothing to the sum.
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(s); c++)
                    bytes += sqlite3_column_bytes(s, c) + (sqlite3_column_text(s, c) != nullptr);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    // Using the sum keeps the compiler from discarding the work that went into it.
    benchmark::DoNotOptimize(bytes);
    state.SetLabel(cold ? "SQLite cold" : "SQLite warm");
}
BENCHMARK(BM_SqliteFullScan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
