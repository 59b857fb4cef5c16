// Tests of the index block files: the bytes of the documented examples, the
// rewrite threshold, the replay's edge cases, the repair of damaged blocks,
// the log lines, a python3 reader written from the record table against
// our value indexes, and replay against rebuild after random work.
#include "store/paged_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

// Every test starts from the same global state: SetUp runs before each TEST_F body, so neither a
// log capture nor a failover setting left by one test reaches the next.
class PagedIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        // store_failover is a global that outlives a test, so both members are set back to null
        // here.
        store_failover = { nullptr, nullptr };
    }
};

string script_path()
{
    return source_path("store/paged_index_test.py");
}

// Big-endian, as the record files store their numbers: the shift runs 24, 16, 8, 0 and the cast
// keeps the low eight bits. 2048 is 0x00000800 and becomes 00 00 08 00.
string be32(uint32_t v)
{
    string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

string r_record(uint32_t id) { return "r" + be32(id); }
string s_record(const string& v) { return "s" + be32(static_cast<uint32_t>(v.size())) + v; }
// A column name has a one-byte length where s and v records have four, so a name given here must
// stay within 255 bytes. "d" gives 63 01 64.
string c_record(const string& name) { return "c" + string(1, static_cast<char>(name.size())) + name; }
string v_record(const string& v) { return "v" + be32(static_cast<uint32_t>(v.size())) + v; }
// The number after the i counts ids, not bytes. For { 1, 2 } the record is i, 00000002, 00000001,
// 00000002, thirteen bytes in all.
string i_record(const std::vector<uint32_t>& ids)
{
    string s = "i" + be32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids)
        s += be32(id);
    return s;
}

TEST_F(PagedIndex, PinsTheDocumentedBytes)
{
    const string file = "ex/index/1.bin";
    paged_table t;
    open_table(t, "ex", { "*d" });
    // A block covers 2048 ids, so starting at 2048 makes the two rows the first ones of block 1: a
    // is 2048 (0x800) and b is 2049 (0x801).
    t.next_id = 2048;
    int a = paged_create_row(t, false);
    int b = paged_create_row(t, false);
    paged_set(t, a, S("d"), S("x"), false);
    paged_set(t, b, S("d"), S("y"), true);
    write_index_block(t, 1);
    // Read as records: c with length 1 and "d" (3 bytes), then for each value a v record (6 bytes)
    // and an i record with its one row (9 bytes). That is 3 + 2 * 15 = 33 bytes.
    const string snapshot = from_hex("630164760000000178690000000100000800"
                                     "760000000179690000000100000801");
    ASSERT_EQ(snapshot.size(), 33u);
    EXPECT_EQ(hex_of(file_bytes(file)), hex_of(snapshot));
    EXPECT_EQ(to_std(index_block_snapshot(t, 1)), snapshot);
    // A snapshot ends on a column but on no row. The next change must therefore write an r record,
    // while a change in d can do without a c record.
    EXPECT_EQ(t.blocks[1].current_row, 0);
    EXPECT_EQ(to_std(t.blocks[1].current_column), "d");

    // The file names d last, so a change of 2049 needs no c record.
    paged_set(t, b, S("d"), S("z"), true);
    // An r record for 2049 (5 bytes) followed by an s record of "z" (6 bytes), appended behind the
    // snapshot without touching it.
    const string after_rewrite = from_hex("720000080173000000017a");
    EXPECT_EQ(hex_of(file_bytes(file)), hex_of(snapshot + after_rewrite));

    // After a start the block names nothing yet: r and c again.
    paged_table again;
    // The last argument false keeps what is on disk, so this second table has to get its rows from
    // the file just written.
    open_table(again, "ex", { "*d" }, false);
    EXPECT_EQ(to_std(paged_get(again, b, S("d"))), "z");
    // The value is "z" already, and the change is still appended: setting an equal value is not
    // dropped. The record is r, c and s, 5 + 3 + 6 = 14 bytes.
    paged_set(again, b, S("d"), S("z"), true);
    const string after_start = from_hex("72000008016301647300000001" "7a");
    ASSERT_EQ(after_start.size(), 14u);
    EXPECT_EQ(hex_of(file_bytes(file)), hex_of(snapshot + after_rewrite + after_start));

    // An emptied block loses its file; the deletion went to it first.
    paged_delete_row(again, a);
    EXPECT_EQ(hex_of(file_bytes(file)),
              hex_of(snapshot + after_rewrite + after_start + r_record(2048) + "x"));
    paged_delete_row(again, b);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(again.blocks.count(1), 0u);

    // A snapshot lists the empty value like any other.
    paged_table e;
    open_table(e, "empty", { "*d", "p" });
    // The new row has no value set, yet it is filed under "" in d. The expected v record has
    // length 0, and p does not appear because it has no index.
    int id = paged_create_row(e, true);
    write_index_block(e, 0);
    EXPECT_EQ(hex_of(file_bytes("empty/index/0.bin")),
              hex_of(c_record("d") + v_record("") + i_record({ static_cast<uint32_t>(id) })));
}

TEST_F(PagedIndex, RewritesPastTheThresholdAndCountsReplayedChanges)
{
    // Two columns: the block is rewritten at its 8193rd s record.
    paged_table t;
    open_table(t, "limit", { "*d", "p" });
    int id = paged_create_row(t, true); // one s record for ""
    const string path = "limit/index/0.bin";
    // The creation counted one change and the loop adds 8191, which brings the count to exactly
    // 8192, the last value that does not cause a rewrite. Most of these sets do not write, so the
    // count must not depend on flushing.
    for (int i = 1; i < 8192; i++)
        paged_set(t, id, S("d"), S(std::to_string(i % 7)), i % 1000 == 0);
    EXPECT_EQ(t.blocks[0].changes, 8192u);
    // This change asks for no write, but crossing the limit rewrites the file anyway. All earlier
    // changes collapse into one value with one row, and both the count and the pending bytes start
    // over.
    paged_set(t, id, S("d"), S("last"), false);
    EXPECT_EQ(t.blocks[0].changes, 0u);
    EXPECT_EQ(hex_of(file_bytes(path)), hex_of(c_record("d") + v_record("last") + i_record({ 1 })));
    EXPECT_TRUE(string_is_empty(t.blocks[0].pending));
    // The same row again starts with an r record, not a c.
    paged_set(t, id, S("d"), S("again"), true);
    EXPECT_EQ(hex_of(file_bytes(path)), hex_of(c_record("d") + v_record("last") + i_record({ 1 }) +
                                                r_record(1) + s_record("again")));
    // Temporary files have names that begin with a dot, so a leading dot betrays one that was not
    // renamed into place.
    for (const auto& e : fs::directory_iterator("limit"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left";

    // The replay counts the s records it applies, so the count carries on.
    for (int i = 0; i < 100; i++)
        paged_set(t, id, S("d"), S("v" + std::to_string(i)), true);
    paged_table back;
    open_table(back, "limit", { "*d", "p" }, false);
    // The one change to "again" plus the 100 of the loop. The snapshot's own v and i records add
    // nothing to the count.
    EXPECT_EQ(back.blocks[0].changes, 101u);
    EXPECT_EQ(to_std(paged_get(back, id, S("d"))), "v99");
}

TEST_F(PagedIndex, ReplayEdgeCases)
{
    // Each case gives the bytes found in index/, the rows expected after the load and the files
    // that must survive it. In the first, the snapshot files rows 1 and 2 under "a", then row 2
    // moves to "b" and row 1 is deleted, so only row 2 is left.
    static const struct {
        const char* name;
        std::vector<std::pair<string, string>> files; // name in index/, bytes
        std::vector<string> row_files;                // ids with a row file (TLVB, d = "f<id>")
        std::vector<int> ids;                         // rows after the load
        std::vector<string> kept;                     // files of index/ afterwards
    } cases[] = {
        { "a snapshot and change records",
          { { "0.bin", c_record("d") + v_record("a") + i_record({ 1, 2 }) + r_record(2) +
                           s_record("b") + r_record(1) + "x" } },
          {}, { 2 }, { "0.bin" } },
        { "a file of only r and x records",
          { { "0.bin", r_record(1) + "x" + r_record(2) + "x" } }, {}, {}, {} },
        { "a file naming only columns without index",
          { { "0.bin", c_record("p") + v_record("a") + i_record({ 1 }) + c_record("gone") +
                           v_record("b") + i_record({ 2 }) } },
          {}, {}, {} },
        { "first byte not a record kind", { { "0.bin", "zzzz" } }, {}, {}, {} },
        { "any name is replayed", { { "extra", c_record("d") + v_record("q") + i_record({ 7 }) } },
          {}, { 7 }, { "extra" } },
        { "a sub-directory is skipped", { { "sub/0.bin", "garbage" } }, {}, {}, { "sub" } },
        // The mend: the row files of a block whose file names no live row
        // bring its rows back instead of dropping them.
        { "no live row but row files exist",
          { { "0.bin", c_record("d") + v_record("a") + i_record({ 3 }) + r_record(3) + "x" } },
          { "3" }, { 3 }, { "0.bin" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so it is emptied first; a leftover block or row file
        // would change the rows of the next case.
        fs::remove_all("edge");
        fs::create_directories("edge/index");
        for (const auto& f : c.files)
            put_file("edge/index/" + f.first, f.second);
        // The value is "f" and the id, hence the length of id.size() + 1: for row "3" it is "f3"
        // with length 2.
        for (const string& id : c.row_files)
            put_file("edge/" + id + ".xml",
                     "TLVB" + from_hex("000164") + be32(static_cast<uint32_t>(id.size() + 1)) + "f" + id);
        paged_table t;
        open_table(t, "edge", { "*d", "p" }, false);
        EXPECT_EQ(ids_in(paged_row_ids(t)), c.ids);
        std::vector<string> kept;
        for (const auto& e : fs::directory_iterator("edge/index"))
            kept.push_back(e.path().filename().string());
        // directory_iterator promises no order, so the names are sorted before they are compared
        // with the list.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        expect_paged_invariants(t);
    }
}

TEST_F(PagedIndex, RepairsDamagedBlocksFromTheirRowFiles)
{
    // Rows 1-30 with unique values in two indexed columns and one plain;
    // some deleted, some changed again, the last step a long value.
    const std::vector<string> columns = { "*a", "*b", "p" };
    fs::remove_all("good");
    std::map<int, std::map<string, string>> model;
    string clean, clean_delete_tail;
    {
        paged_table t;
        open_table(t, "good", columns);
        for (int i = 0; i < 30; i++) {
            int id = paged_create_row(t, false);
            paged_set(t, id, S("a"), S("a" + std::to_string(id)), false);
            // Column b takes only three different values, so a repair must also bring back values
            // that are shared by many rows, while each row has its own value in a.
            paged_set(t, id, S("b"), S("b" + std::to_string(id % 3)), false);
            paged_set(t, id, S("p"), S("p" + std::to_string(id)), true);
        }
        for (int id : { 4, 9, 17 })
            paged_delete_row(t, id);
        paged_set(t, 12, S("a"), S("a12 changed"), true);
        model = rows_dump(t);
        // This must be the last change before the bytes are taken: the tail cuts below rely on its
        // s record ending the file. The string has 30 bytes, which makes the record 1 + 4 + 30 =
        // 35 bytes long.
        paged_set(t, 20, S("a"), S("a20 is changed at the very end"), true);
        model[20]["a"] = "a20 is changed at the very end";
        clean = file_bytes("good/index/0.bin");
        // A second table whose last step is a deletion.
        paged_delete_row(t, 25);
        clean_delete_tail = file_bytes("good/index/0.bin");
    }
    // The deletion adds exactly one r and one x record, so the two byte strings differ only in
    // that tail. Both are used below as starting points for damage.
    ASSERT_EQ(clean_delete_tail, clean + r_record(25) + "x");
    // Row 25's file is gone with its deletion, so any repair drops it.
    model.erase(25);

    struct damage {
        string name;
        string bytes;
        int at; // byte the log line names
    };
    std::vector<damage> damages;
    // Cuts of 1 to 8 bytes all end inside the 30-byte value, so the log must name the start of
    // that record, 35 bytes before the uncut end, and not the place where the bytes ran out.
    for (int cut = 1; cut <= 8; cut++)
        damages.push_back({ "tail cut by " + std::to_string(cut), clean.substr(0, clean.size() - cut),
                            static_cast<int>(clean.size() - 35) });
    string zeroed = clean;
    zeroed[0] = 0;
    damages.push_back({ "first byte zeroed", zeroed, 0 });
    // The r record is whole here and only the x is missing. The damage is therefore reported at
    // the end of the shortened file, where the next record would have begun.
    damages.push_back({ "a deletion cut to its r record",
                        clean_delete_tail.substr(0, clean_delete_tail.size() - 1),
                        static_cast<int>(clean_delete_tail.size() - 1) });
    damages.push_back({ "a byte of no record kind", clean + "q", static_cast<int>(clean.size()) });
    damages.push_back({ "a value longer than the file", clean + "v" + be32(1000) + "abc",
                        static_cast<int>(clean.size()) });
    damages.push_back({ "a count longer than the file", clean + "i" + be32(3) + be32(5),
                        static_cast<int>(clean.size()) });
    // Row ids start at 1, and 0 stands for no row, so a record naming row 0 counts as damage even
    // though its form is right.
    damages.push_back({ "row 0", clean + r_record(0) + "x", static_cast<int>(clean.size()) });
    // 0x80000000 is 2147483648, one more than the largest int, so the id cannot be held as a row
    // number.
    damages.push_back({ "a row past the largest id", clean + r_record(0x80000000u) + "x",
                        static_cast<int>(clean.size()) });
    // A value needs a current row to belong to. With the s record in front there is none yet, and
    // the damage is at byte 0 although every later record is good.
    damages.push_back({ "s before any r", s_record("zz") + clean, 0 });
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        fs::remove_all("bad");
        // A full copy gives each case the 26 row files the repair draws on: 30 rows less 4, 9, 17
        // and 25. Only the block file is then replaced by the damaged bytes.
        fs::copy("good", "bad", fs::copy_options::recursive);
        put_file("bad/index/0.bin", d.bytes);
        // Lines of the previous case would otherwise be counted too, and the test expects exactly
        // one.
        fresh_log();
        paged_table t;
        open_table(t, "bad", columns, false);
        EXPECT_EQ(count_logged("Index block bad/index/0.bin damaged at byte " + std::to_string(d.at) +
                               ", rebuilt from 26 row files"),
                  1)
            << testing::PrintToString(logged_lines());
        const auto& want = model;
        EXPECT_EQ(rows_dump(t), want);
        // Equal rows do not prove equal indexes, so each row is also looked up by its value in
        // both indexed columns.
        for (const auto& row : want)
            for (const char* c : { "a", "b" })
                EXPECT_TRUE(resultset_contains(paged_find_rows(t, S(c), S(row.second.at(c))), row.first))
                    << "row " << row.first << " is found by " << c;
        expect_paged_invariants(t);
        // The block is a clean snapshot now, and appends follow it.
        const string repaired = file_bytes("bad/index/0.bin");
        EXPECT_EQ(repaired, to_std(index_block_snapshot(t, 0)));
        // After the repair the block has no current row and its current column is not a, so the
        // append must carry r, c and s.
        paged_set(t, 2, S("a"), S("after"), true);
        EXPECT_EQ(hex_of(file_bytes("bad/index/0.bin")),
                  hex_of(repaired + r_record(2) + c_record("a") + s_record("after")));
        fresh_log();
        paged_table again;
        open_table(again, "bad", columns, false);
        EXPECT_EQ(to_std(paged_get(again, 2, S("a"))), "after");
        // The change to row 2 replaced a value and added no row, so the count is still 26 after
        // the second start.
        EXPECT_EQ(paged_row_count(again), static_cast<int>(want.size()));
        for (const string& line : logged_lines())
            EXPECT_EQ(line.find("damaged"), string::npos) << "the repaired block is clean";
    }
}

TEST_F(PagedIndex, LogsLoadingAtItsLevels)
{
    fs::remove_all("logs");
    // Two row files without any column are enough: the table has no index/ yet, so opening it has
    // to rebuild from them.
    put_file("logs/1.xml", "TLVB");
    put_file("logs/2.xml", "TLVB");
    paged_table t;
    open_table(t, "logs", { "*d" }, false);
    EXPECT_EQ(count_logged("Rebuilding index for table logs"), 2) << "once at 8, once at 6";
    EXPECT_EQ(count_logged("Found 2 files for table logs"), 1);
    EXPECT_EQ(count_logged("Writing index for table logs"), 1);
    EXPECT_EQ(count_logged("Reading index for table logs"), 0);

    static const struct {
        const char* level;
        int rebuilding, found, reading;
    } levels[] = { { "2", 0, 0, 0 }, { "5", 0, 0, 0 }, { "6", 1, 0, 0 }, { "7", 1, 1, 0 }, { "8", 2, 1, 1 } };
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        set_log_level(LOG_GENERAL, S(l.level));
        fresh_log();
        paged_table rebuilt;
        // Without index/ the first open rebuilds and leaves index files behind. The second open in
        // the same round finds them and replays, so one round shows the messages of both paths.
        fs::remove_all("logs/index");
        open_table(rebuilt, "logs", { "*d" }, false);
        EXPECT_EQ(count_logged("Rebuilding index for table logs"), l.rebuilding);
        EXPECT_EQ(count_logged("Found 2 files for table logs"), l.found);
        fresh_log();
        paged_table replayed;
        open_table(replayed, "logs", { "*d" }, false);
        EXPECT_EQ(count_logged("Reading index for table logs"), l.reading);
    }
}

TEST_F(PagedIndex, RebuildWritesOneSnapshotPerBlockAndTidiesTheDirectory)
{
    fs::remove_all("re");
    // The ids sit at block edges: 1 and 2047 fall in block 0, 2048 opens block 1, and 9000 falls
    // in block 4 (4 * 2048 = 8192, remainder 808). The value is "v" and the last digit, so its
    // length is always 2.
    for (int id : { 1, 2047, 2048, 9000 })
        put_file("re/" + std::to_string(id) + ".xml",
                 "TLVB" + from_hex("000164") + be32(2) + "v" + std::to_string(id % 10));
    // This row is stored as XML text among TLVB files, and its name has leading zeros. It must
    // load as row 12 all the same.
    put_file("re/0012.xml", "<row><d>twelve</d></row>");
    put_file("re/.5.xml.tmp77_3", "stale");
    put_file("re/.index.txt.tmp77_4", "stale");
    put_file("re/.2.bin.tmp77_5", "stale");
    put_file("re/.keep", "not ours");
    put_file("re/notes.txt", "not a row");
    // This number is far above the highest row, 9000. The load must keep it as next_id and not
    // fall back to one past the highest row.
    put_file("re/index.txt", "20000");
    paged_table t;
    open_table(t, "re", { "*d", "p" }, false);
    EXPECT_EQ(ids_in(paged_row_ids(t)), (std::vector<int>{ 1, 12, 2047, 2048, 9000 }));
    EXPECT_EQ(t.next_id, 20000);
    EXPECT_EQ(to_std(paged_get(t, 12, S("d"))), "twelve");
    EXPECT_TRUE(fs::exists("re/12.xml")) << "the leading-zero name takes the name writes use";
    EXPECT_FALSE(fs::exists("re/0012.xml"));
    for (const char* stale : { "re/.5.xml.tmp77_3", "re/.index.txt.tmp77_4", "re/.2.bin.tmp77_5" })
        EXPECT_FALSE(fs::exists(stale)) << stale;
    EXPECT_TRUE(fs::exists("re/.keep"));
    EXPECT_TRUE(fs::exists("re/notes.txt"));
    std::vector<string> blocks;
    for (const auto& e : fs::directory_iterator("re/index"))
        blocks.push_back(e.path().filename().string());
    std::sort(blocks.begin(), blocks.end());
    // Blocks 2 and 3 have no rows and so get no file.
    EXPECT_EQ(blocks, (std::vector<string>{ "0.bin", "1.bin", "4.bin" }));
    for (int n : { 0, 1, 4 })
        EXPECT_EQ(file_bytes("re/index/" + std::to_string(n) + ".bin"), to_std(index_block_snapshot(t, n)))
            << "block " << n << " is a pure snapshot";
    EXPECT_EQ(hex_of(file_bytes("re/index/4.bin")), hex_of(c_record("d") + v_record("v0") + i_record({ 9000 })));

    // rebuild_index clears every file below index/ except in hidden
    // sub-directories, and follows no link out of it.
    put_file("re/index/old/7.bin", "x");
    put_file("re/index/.hidden/7.bin", "x");
    put_file("outside/keep.bin", "x");
    // The target is made absolute because a relative one would be resolved from re/index, where
    // the link lies, and not from the working directory.
    fs::create_directory_symlink(fs::absolute("outside"), "re/index/link");
    rebuild_index(t);
    EXPECT_FALSE(fs::exists("re/index/old/7.bin"));
    EXPECT_TRUE(fs::exists("re/index/.hidden/7.bin"));
    EXPECT_TRUE(fs::exists("outside/keep.bin"));
    EXPECT_TRUE(fs::exists("re/index/4.bin"));
    EXPECT_EQ(ids_in(paged_row_ids(t)), (std::vector<int>{ 1, 12, 2047, 2048, 9000 }));
    fs::remove_all("outside");
}

// Random steps over several blocks: rows created with and without writing,
// indexed and plain values from a small pool (so values repeat), bytes 0x00
// and 0xff, deletions, and rows changed without writing. Unless
// disciplined, such changes are left for a later write of another row of
// the block to flush; disciplined work writes each row it changed before
// turning to another, as callers of the one row cache must for the row
// files to hold what the indexes hold.
void random_work(paged_table& t, std::mt19937& rng, int steps, bool disciplined)
{
    // The row changed last without a write, or 0 when there is none. Only disciplined work acts on
    // it, by writing that row before the next step.
    int unwritten = 0;
    static const char* const pool[] = { "", "a", "A", "a ", "0", "00", "abc", "\xff", "ab", "b" };
    std::vector<string> values(std::begin(pool), std::end(pool));
    // The length is given because a string built from a plain literal would stop at the first zero
    // byte and yield "".
    values.push_back(string("\0", 1));
    values.push_back(string("a\0b", 3));
    std::vector<int> ids;
    for (int step = 0; step < steps; step++) {
        uint32_t what = rng() % 100;
        // While no row exists the id is 0 and the modulo by zero is avoided. The test below then
        // forces a creation, so deletions and sets always get a real row.
        int id = ids.empty() ? 0 : ids[rng() % ids.size()];
        // When the step sets the same row again, half of the time the write is put off once more,
        // so several changes of one row can pile up before they are written.
        bool same_row_set = what >= 22 && !ids.empty() && id == unwritten && rng() % 2 == 0;
        // This has to come before the step itself: a creation, a deletion or a set of another row
        // would turn away from the changed row while its file still lacks the change.
        if (disciplined && unwritten != 0 && !same_row_set) {
            paged_write_row(t, unwritten);
            unwritten = 0;
        }
        if (what < 15 || ids.empty()) {
            // A jump of up to 2999 ids can pass a whole block of 2048, so the blocks in use need
            // not be adjacent.
            if (rng() % 10 == 0)
                t.next_id += rng() % 3000; // now and then into another block
            ids.push_back(paged_create_row(t, rng() % 2 == 0));
            continue;
        }
        if (what < 22) {
            paged_delete_row(t, id);
            ids.erase(std::find(ids.begin(), ids.end(), id));
            continue;
        }
        static const char* const columns[] = { "k", "d", "p", "q" };
        const char* column = columns[rng() % 4];
        string value = values[rng() % values.size()];
        // The step number makes most values of the plain column differ, while the indexed columns
        // keep drawing from the small pool.
        if (column[0] == 'p')
            value += std::to_string(step);
        bool write = rng() % 3 == 0;
        paged_set(t, id, S(column), S(value), write);
        unwritten = write ? 0 : id;
    }
    if (disciplined && unwritten != 0)
        paged_write_row(t, unwritten);
}

const std::vector<string> work_columns = { "*k", "*d", "p", "*q" };

TEST_F(PagedIndex, PythonReaderOfTheRecordsAgreesWithTheIndexes)
{
    if (!run_ok("python3 -c 'import struct'"))
        GTEST_SKIP() << "python3 is not installed";
    for (uint32_t seed : { 1u, 2u }) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        paged_table t;
        open_table(t, "py", work_columns);
        std::mt19937 rng(seed);
        // Undisciplined work is enough here because only index files and memory are compared,
        // never the row files.
        random_work(t, rng, 800, false);
        // Flush every block, so the files hold what memory holds.
        for (int id : ids_in(paged_row_ids(t)))
            paged_write_row(t, id);
        // The first block becomes a pure snapshot while others can still carry appended changes,
        // so the reader meets both forms in one run.
        write_index_block(t, t.blocks.begin()->first); // one block as a snapshot
        std::string out = run_checked("python3 '" + script_path() + "' py/index k d q");
        ASSERT_FALSE(out.empty()) << "the reader failed";
        std::string ours;
        // The lines are compared as one text, so the reader must print the same order: by column,
        // then by row. Hex keeps the zero and 0xff bytes of the values readable and free of line
        // breaks.
        for (const auto& column : index_dump(t))
            for (const auto& row : column.second)
                ours += column.first + " " + std::to_string(row.first) + " " + hex_of(row.second) + "\n";
        EXPECT_EQ(out, ours);
        EXPECT_EQ(out.find("damaged"), string::npos);
        EXPECT_GT(t.blocks.size(), 2u) << "the work spans several blocks";
    }
}

TEST_F(PagedIndex, ReplayEqualsRebuildAfterRandomWork)
{
    for (uint32_t seed : { 7u, 8u, 9u }) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string before_info;
        std::map<int, std::map<string, string>> before;
        {
            paged_table t;
            open_table(t, "rr", work_columns);
            std::mt19937 rng(seed);
            // Disciplined, because the rebuild below reads only row files; a change that reached
            // the index but not its row file would make the two ways of loading differ.
            random_work(t, rng, 800, true);
            for (int id : ids_in(paged_row_ids(t)))
                paged_write_row(t, id);
            // The summary compared below begins with next_id. The random jumps and deletions can
            // leave it well above the highest row, so it must be on disk for a later start to find
            // it.
            paged_flush_next_ids(); // as the control side's timer does
            before = rows_dump(t);
            before_info = to_std(paged_index_info(t));
            expect_paged_invariants(t);
        }
        paged_table replayed;
        open_table(replayed, "rr", work_columns, false);
        // The replayed table is already in memory at this point. Removing index/ now leaves the
        // second open nothing but the row files.
        fs::remove_all("rr/index");
        paged_table rebuilt;
        open_table(rebuilt, "rr", work_columns, false);
        expect_same_maps(rows_dump(replayed), before, "replayed row");
        expect_same_maps(rows_dump(rebuilt), before, "rebuilt row");
        // The summary also compares next_id and the number given for each index, which the row
        // dumps do not show.
        EXPECT_EQ(to_std(paged_index_info(replayed)), before_info);
        EXPECT_EQ(to_std(paged_index_info(rebuilt)), before_info);
        for (const auto& column : index_dump(rebuilt))
            expect_same_maps(index_dump(replayed)[column.first], column.second, column.first.c_str());
        expect_paged_invariants(replayed);
        expect_paged_invariants(rebuilt);
    }
}

} // namespace
