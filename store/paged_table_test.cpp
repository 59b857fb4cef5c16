// Tests of disk-resident tables: row files byte for byte and both forms
// read back, the one row cache, ids and "index.txt", missing rows and
// columns, deletion and its block file, and the failover standby.
#include "store/paged_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log_test_util.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

// Fixture for state that outlives a test's own tables: the failover hooks and the captured log are
// process-wide, so they are reset around the test body.
class PagedTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests below assert on messages, so capture has to be running before the body
        // touches a table.
        log_capture_all();
        // Null hooks mean the process is no standby. The standby test installs its own, and
        // TearDown clears them again so that later tests write files.
        store_failover = { nullptr, nullptr };
    }
    void TearDown() override { store_failover = { nullptr, nullptr }; }
};

// Fills both failover hooks in the standby test, making the process count as a standby.
bool yes() { return true; }

// Each case sets its pairs in the cache, writes once and compares the file with literal bytes; a
// second table then reads the same directory, so an error made alike in writing and reading still
// shows in the bytes.
TEST_F(PagedTable, WritesTlvbInNameOrderWithoutEmptyValues)
{
    // In the byte order case "ab" is 0002 6162, then 00000001 31: a two-byte name length, the
    // name, a four-byte value length, the value. Empty values take no bytes, so a row without
    // values is just the four bytes "TLVB".
    static const struct {
        const char* name;
        std::vector<std::pair<string, string>> values; // in the order set
        string file;
    } rows[] = {
        { "nothing set", {}, "TLVB" },
        { "only empty values", { { "b", "" }, { "a", "" } }, "TLVB" },
        { "one value", { { "a", "b" } }, from_hex("544c56420001610000000162") },
        // "b" was declared first, "ab" sorts between "a" and "b".
        { "byte order of names", { { "b", "2" }, { "ab", "1" }, { "a", "0" } },
          from_hex("544c5642" "0001" "61" "00000001" "30" "0002" "6162" "00000001" "31"
                   "0001" "62" "00000001" "32") },
        { "a value set back to empty", { { "a", "x" }, { "b", "y" }, { "a", "" } },
          from_hex("544c5642" "0001" "62" "00000001" "79") },
        { "raw bytes", { { "ab", string("\0\xff\r\n", 4) } },
          from_hex("544c5642" "0002" "6162" "00000004" "00ff0d0a") },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        paged_table t;
        // A leading "*" declares the column as indexed; the name itself is "ab". The mix puts
        // indexed and plain columns through the same row file.
        open_table(t, "rows", { "b", "*ab", "a" });
        int id = paged_create_row(t, false);
        for (const auto& v : r.values)
            paged_set(t, id, S(v.first), S(v.second), false);
        paged_write_row(t, id);
        EXPECT_EQ(hex_of(file_bytes("rows/" + std::to_string(id) + ".xml")), hex_of(r.file));
        // Read back by a fresh table (from the file, not the cache).
        paged_table back;
        // The false keeps the files the first table wrote, which this table is to load.
        open_table(back, "rows", { "b", "*ab", "a" }, false);
        // Every column starts as "" because a read row reports its empty columns too. The pairs
        // are then applied in order, so the last one wins: "a" set to "x" and then to "" is
        // expected as "".
        std::map<string, string> want = { { "a", "" }, { "ab", "" }, { "b", "" } };
        for (const auto& v : r.values)
            want[v.first] = v.second;
        EXPECT_EQ(rows_dump(back)[id], want);
    }
}

// Reading is lenient: whatever can be parsed before the damage is kept, and a file that yields
// nothing still stands for an existing row of empty values.
TEST_F(PagedTable, ReadsBothFormsAndDamagedFiles)
{
    // With the top bit masked, name length 8001 is 1, so the name is "b". A value announcing 9
    // bytes with 2 present gives those 2, "xy"; a cut length or name gives no value. An unknown or
    // empty name is stepped over by its lengths, so the "b" after it is still found.
    static const struct {
        const char* name;
        string file;
        std::map<string, string> want; // the non-empty values
    } rows[] = {
        { "TLVB", from_hex("544c5642" "0001" "61" "00000002" "7879"), { { "a", "xy" } } },
        { "encrypted bit ignored, value as stored",
          from_hex("544c5642" "8001" "62" "00000003" "010203"), { { "b", "\x01\x02\x03" } } },
        { "value cut short", from_hex("544c5642" "0001" "61" "00000009" "7879"),
          { { "a", "xy" } } },
        { "length cut short", from_hex("544c5642" "0001" "61" "0000"), {} },
        { "name cut short", from_hex("544c5642" "0005" "61"), {} },
        { "unknown and empty names skipped",
          from_hex("544c5642" "0001" "7a" "00000001" "31" "0000" "00000001" "32"
                   "0001" "62" "00000001" "33"),
          { { "b", "3" } } },
        { "XML", "<?xml version=\"1.0\"?>\r\n<row><a>x&amp;y</a><zz>q</zz><b/></row>",
          { { "a", "x&y" } } },
        { "XML attributes ignored", "<row><a encrypted=\"true\">QUJD</a></row>",
          { { "a", "QUJD" } } },
        { "XML of another root", "<line><a>x</a></line>", {} },
        { "not a row at all", "garbage", {} },
        { "empty file", "", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The whole directory goes, not just the row file: an index left by the previous case
        // would let the load answer without reading the new file.
        fs::remove_all("forms");
        put_file("forms/3.xml", r.file);
        paged_table t;
        // No index directory: the load reads the row files.
        open_table(t, "forms", { "a", "b" }, false);
        // The row exists by its file name, 3.xml, whatever the content, even when it is empty or
        // garbage.
        ASSERT_TRUE(paged_row_exists(t, 3));
        std::map<string, string> want = { { "a", "" }, { "b", "" } };
        for (const auto& v : r.want)
            want[v.first] = v.second;
        EXPECT_EQ(rows_dump(t)[3], want);
    }
}

// Rows a and b take turns in the single cache slot, so the order of these calls is the test: an
// added read of either row could change which values survive.
TEST_F(PagedTable, OneRowCacheKeepsOnlyIndexedUnwrittenChanges)
{
    paged_table t;
    open_table(t, "cache", { "*k", "v" });
    int a = paged_create_row(t, false);
    int b = paged_create_row(t, false);
    paged_set(t, a, S("v"), S("written"), true);
    paged_set(t, b, S("v"), S("b"), true);
    // The cache holds b here, so this loads a from its file first. "key" goes into the index at
    // once, while a's file still has no "k".
    paged_set(t, a, S("k"), S("key"), false);
    paged_set(t, a, S("v"), S("unwritten"), false);
    EXPECT_EQ(to_std(paged_get(t, a, S("v"))), "unwritten");
    // Reading b's non-indexed value loads b into the one cache.
    EXPECT_EQ(to_std(paged_get(t, b, S("v"))), "b");
    // Loading b dropped "unwritten", so a comes from its file again.
    EXPECT_EQ(to_std(paged_get(t, a, S("v"))), "written");
    EXPECT_EQ(to_std(paged_get(t, a, S("k"))), "key");
    EXPECT_EQ(paged_find_row(t, S("k"), S("key")), a);
    // An indexed read touches no file and leaves the cache alone.
    paged_set(t, b, S("v"), S("b2"), false);
    EXPECT_EQ(to_std(paged_get(t, a, S("k"))), "key");
    // Had the indexed read of a just before loaded that row, b's unwritten "b2" would be gone and
    // this would give "b".
    EXPECT_EQ(to_std(paged_get(t, b, S("v"))), "b2");

    // The cache holds b, so a is loaded from its file, where "k" was never written. The index
    // still answers "key" for the same row: the two reads differ until the row is written.
    EXPECT_EQ(row_map(t, a), (std::map<string, string>{ { "k", "" }, { "v", "written" } }))
        << "get_row takes indexed values from the cache, which holds the file";
    // "nope" is no column and is skipped without stopping the pairs around it.
    std::map<str, str> change = { { S("k"), S("k2") }, { S("nope"), S("x") }, { S("v"), S("v2") } };
    paged_set_row(t, a, change);
    EXPECT_EQ(row_map(t, a), (std::map<string, string>{ { "k", "k2" }, { "v", "v2" } }));
    // Seven value bytes, "written", under the name "v": neither the indexed "key" nor the values
    // from the map have reached the file.
    EXPECT_EQ(hex_of(file_bytes("cache/1.xml")),
              hex_of(from_hex("544c5642" "0001" "76" "00000007") + "written"))
        << "set_row never writes";
    EXPECT_TRUE(row_map(t, 99).empty());
}

// The index files are captured once their records are appended, then compared after calls that
// must leave them alone.
TEST_F(PagedTable, MissingRowsColumnsAndRowZeroChangeNothing)
{
    paged_table t;
    open_table(t, "missing", { "*k", "v" });
    int id = paged_create_row(t, true);
    paged_set(t, id, S("v"), S("x"), true);
    paged_write_row(t, id);
    const string index_file = file_bytes("missing/index/0.bin");
    const string index_txt = file_bytes("missing/index.txt");

    static const struct {
        const char* name;
        int id;
        const char* column;
    } cases[] = {
        { "unknown column", 1, "nope" }, { "row 0", 0, "k" }, { "row never created", 5, "k" },
        { "row never created, plain column", 5, "v" }, { "negative row", -3, "v" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paged_set(t, c.id, S(c.column), S("y"), true);
        paged_write_row(t, c.id);
        // Row 1 is the real row, used with an unknown column; deleting it would spoil the checks
        // below.
        if (c.id != id)
            paged_delete_row(t, c.id);
        EXPECT_EQ(to_std(paged_get(t, c.id, S(c.column))), "");
        EXPECT_FALSE(paged_row_exists(t, 5));
    }
    EXPECT_EQ(paged_row_count(t), 1);
    // The size is checked before blocks[0] is used, since that operator would create a missing
    // block.
    EXPECT_EQ(t.blocks.size(), 1u);
    EXPECT_TRUE(string_is_empty(t.blocks[0].pending)) << "no change was recorded";
    EXPECT_EQ(hex_of(file_bytes("missing/index/0.bin")), hex_of(index_file));
    EXPECT_EQ(file_bytes("missing/index.txt"), index_txt);
    EXPECT_FALSE(fs::exists("missing/5.xml"));
    EXPECT_FALSE(fs::exists("missing/0.xml"));
    EXPECT_EQ(paged_column_index(t, S("nope")), -1);
    EXPECT_EQ(paged_column_index(t, S("v")), 1);

    // A deleted row, cached at the time, reads empty everywhere.
    EXPECT_EQ(to_std(paged_get(t, id, S("v"))), "x");
    paged_delete_row(t, id);
    EXPECT_EQ(to_std(paged_get(t, id, S("v"))), "");
    EXPECT_EQ(to_std(paged_get(t, id, S("k"))), "");
    EXPECT_EQ(t.cached_row, 0);
}

// Refused and repeated names use up no column index: after "a" (0) and "b" (1), the 255-byte name
// gets 2.
TEST_F(PagedTable, ColumnsRefuseNamesAnIndexRecordCannotHold)
{
    paged_table t;
    declare(t, { "*a", "b" });
    paged_add_column(t, S("a"), false); // repeated: ignored, stays indexed
    paged_add_column(t, S(""), true);
    paged_add_column(t, S(string(256, 'n')), true);
    paged_add_column(t, S(string(255, 'n')), true);
    EXPECT_EQ(paged_column_count(t), 3);
    EXPECT_EQ(paged_column_index(t, S("a")), 0);
    EXPECT_EQ(paged_column_index(t, S(string(255, 'n'))), 2);
    EXPECT_NE(paged_index_of(t, S("a")), nullptr);
    EXPECT_EQ(paged_index_of(t, S("b")), nullptr);
}

TEST_F(PagedTable, CreationSkipsIdsInUseAndReservesIdsAhead)
{
    fs::remove_all("ids");
    put_file("ids/5.xml", "TLVB");
    put_file("ids/6.xml", "TLVB");
    put_file("ids/index.txt", "5");
    paged_table t;
    open_table(t, "ids", { "*k" }, false);
    EXPECT_EQ(t.next_id, 5);
    // Counting starts at 5, but rows 5 and 6 exist, so 7 is the first free id and next_id becomes
    // 8.
    EXPECT_EQ(paged_create_row(t, false), 7);
    // With a reserve of 16 the file gets 8 + 16 - 1 = 23, above the 7 just handed out.
    const std::string reserved = std::to_string(8 + PAGED_ID_RESERVE - 1);
    EXPECT_EQ(file_bytes("ids/index.txt"), reserved);
    EXPECT_FALSE(fs::exists("ids/7.xml")) << "no row file until the row is written";
    EXPECT_EQ(paged_create_row(t, true), 8);
    EXPECT_EQ(hex_of(file_bytes("ids/8.xml")), hex_of("TLVB"));
    EXPECT_EQ(file_bytes("ids/index.txt"), reserved) << "no rewrite inside the reservation";
    // Every new row is filed under "".
    EXPECT_EQ(ids_in(paged_find_rows(t, S("k"), S(""))), (std::vector<int>{ 5, 6, 7, 8 }));
    // Past the reservation the file moves on once.
    int last = 0;
    // Stops at next_id 23 with 22 handed out. Creating 23 moves next_id to 24, past the file's 23,
    // so the file gets 24 + 15 = 39, the value of ahead.
    while (t.next_id < 8 + PAGED_ID_RESERVE - 1)
        last = paged_create_row(t, false);
    EXPECT_EQ(last, 8 + PAGED_ID_RESERVE - 2);
    EXPECT_EQ(file_bytes("ids/index.txt"), reserved);
    EXPECT_EQ(paged_create_row(t, false), 8 + PAGED_ID_RESERVE - 1);
    const int ahead = 8 + 2 * PAGED_ID_RESERVE - 1;
    EXPECT_EQ(file_bytes("ids/index.txt"), std::to_string(ahead));
    {
        // A start after a kill (nothing more written) hands out none of
        // those ids again, written or not.
        paged_table again;
        open_table(again, "ids", { "*k" }, false);
        EXPECT_EQ(paged_create_row(again, false), ahead);
    }
    // The flush puts the exact next id back, for a start without a gap.
    t.next_id = ahead + 1;
    EXPECT_EQ(paged_flush_next_ids(), 1);
    EXPECT_EQ(file_bytes("ids/index.txt"), std::to_string(ahead + 1));
    EXPECT_EQ(paged_flush_next_ids(), 0);

    // Handing out the last id leaves next_id at 2147483648, which the 64-bit field can hold. Two
    // further attempts give 0, yet the message appears once.
    t.next_id = 2147483647;
    EXPECT_EQ(paged_create_row(t, false), 2147483647);
    EXPECT_EQ(paged_create_row(t, false), 0);
    EXPECT_EQ(paged_create_row(t, false), 0);
    EXPECT_EQ(count_logged("Table ids: every row id up to 2147483647 was handed out, no row created"),
              1);
    expect_paged_invariants(t);
}

TEST_F(PagedTable, DeletingTheLastRowOfABlockRemovesItsFile)
{
    paged_table t;
    open_table(t, "del", { "*k", "v" });
    // 2047 / 2048 is 0 and 2048 / 2048 is 1, so consecutive creations fall on both sides of a
    // block boundary.
    t.next_id = 2047;
    int a = paged_create_row(t, true); // block 0
    int b = paged_create_row(t, true); // block 1
    int c = paged_create_row(t, true);
    ASSERT_EQ(a, 2047);
    ASSERT_EQ(b, 2048);
    EXPECT_TRUE(fs::exists("del/index/0.bin"));
    EXPECT_TRUE(fs::exists("del/index/1.bin"));
    paged_delete_row(t, b);
    EXPECT_TRUE(fs::exists("del/index/1.bin")) << "block 1 still holds row " << c;
    EXPECT_FALSE(fs::exists("del/2048.xml"));
    paged_delete_row(t, c);
    EXPECT_FALSE(fs::exists("del/index/1.bin"));
    EXPECT_EQ(t.blocks.count(1), 0u);
    EXPECT_TRUE(fs::exists("del/index/0.bin"));
    // A new row of the emptied block starts its file with change records.
    int d = paged_create_row(t, true);
    // 72 00000802 names row 2050, 63 01 6b names the column "k" by a one-byte length, and 73
    // 00000000 is the "s" record with an empty value, the one a new row is filed under.
    EXPECT_EQ(hex_of(file_bytes("del/index/1.bin")),
              "7200000802" "63016b" "7300000000");
    EXPECT_EQ(d, 2050);
    // A row that was never written has no file: its removal is logged.
    int e = paged_create_row(t, false);
    // Clears earlier messages so that the match can come from this deletion alone.
    fresh_log();
    paged_delete_row(t, e);
    EXPECT_TRUE(was_logged("Cannot remove file del/" + std::to_string(e) + ".xml"));
    expect_paged_invariants(t);
}

TEST_F(PagedTable, StandbyWritesAndRemovesNothing)
{
    paged_table t;
    fs::remove_all("standby");
    put_file("standby/4.xml", "TLVB");
    // Must precede read_index, which would otherwise load row 4 and build an index directory.
    store_failover = { yes, yes };
    declare(t, { "*k", "v" });
    read_index(t, S("standby"));
    EXPECT_EQ(paged_row_count(t), 0) << "a standby loads nothing";
    EXPECT_FALSE(fs::exists("standby/index")) << "nor rebuilds";
    // Row 4 was not loaded and no "index.txt" exists, so ids start at 1. The row lives in memory
    // although writing was asked for.
    int id = paged_create_row(t, true);
    EXPECT_EQ(id, 1);
    paged_set(t, id, S("k"), S("x"), true);
    EXPECT_FALSE(fs::exists("standby/1.xml"));
    EXPECT_FALSE(fs::exists("standby/index.txt"));
    // Emptying a block normally removes its index file; on a standby the deletion changes memory
    // alone.
    paged_delete_row(t, id);
    EXPECT_FALSE(fs::exists("standby/index"));
    EXPECT_TRUE(fs::exists("standby/4.xml"));
}

} // namespace
