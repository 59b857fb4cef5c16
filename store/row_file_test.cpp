// Tests of row files and table persistence: both forms byte for byte, file
// names, "index.txt", damaged files, round trips of any bytes, python3's
// expat reading our XML, writes that fail and are retried, stale temporary
// files, the change hook and the failover standby.
#include "store/row_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"
#include "store/row_cipher.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "store/table_test_util.h"
#include "store/table_walk.h"


namespace fs = std::filesystem;

namespace {

using std::string;

const string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

void put(const string& path, const string& content)
{
    if (fs::path(path).has_parent_path())
        fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A persisted table in a fresh directory of that name.
void persisted(table& t, const string& dir, const std::vector<string>& columns)
{
    fs::remove_all(dir);
    make_table(t, columns, true);
    set_table_sync(t, TABLE_SYNC_NONE);
    load_table(t, S(dir));
}

class RowFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        ctrl_write_registry(SETTING_RANDOM, S("AAECAwQFBgcICQoLDA0ODw=="), false);
        store_failover = { nullptr, nullptr };
    }
    void TearDown() override { store_failover = { nullptr, nullptr }; }
};

TEST_F(RowFile, BothFormsByteForByte)
{
    static const struct {
        const char* name;
        std::vector<std::pair<string, string>> values; // column, value
        string tlvb;
        string xml;
    } rows[] = {
        { "one value", { { "a", "b" } }, from_hex("544c56420001610000000162"),
          "<row><a>b</a></row>" },
        { "nothing set", {}, "TLVB", "<row/>" },
        { "empty values", { { "a", "" }, { "b", "" } }, "TLVB", "<row/>" },
        { "name order", { { "b", "2" }, { "ab", "1" }, { "a", "0" } },
          from_hex("544c5642" "0001" "61" "00000001" "30" "0002" "6162" "00000001" "31"
                   "0001" "62" "00000001" "32"),
          "<row><a>0</a><ab>1</ab><b>2</b></row>" },
        { "escapes", { { "a", "<&>'\"" } }, "TLVB" + from_hex("000161") + from_hex("00000005") + "<&>'\"",
          "<row><a>&lt;&amp;&gt;&apos;&quot;</a></row>" },
        { "raw bytes", { { "a", string("\0\xff\r\n", 4) } },
          "TLVB" + from_hex("000161") + from_hex("00000004") + string("\0\xff\r\n", 4),
          "<row><a>" + string("\0\xff\r\n", 4) + "</a></row>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        table t;
        make_table(t, { "b", "ab", "a" });
        int id = create_row(t, false);
        for (const auto& [c, v] : r.values)
            set(t, id, S(c), S(v), false, false);
        EXPECT_EQ(to_hex(to_std(row_file_text(t, id))), to_hex(head + r.xml));
        enable_binary_rows(t);
        EXPECT_EQ(to_hex(to_std(row_file_text(t, id))), to_hex(r.tlvb));
    }
}

TEST_F(RowFile, EncryptedColumnsInBothForms)
{
    table t;
    make_table(t, { "user" });
    add_column(t, S("pin"), false, true);
    add_column(t, S("key"), false, true);
    int id = create_row(t, false);
    set(t, id, S("pin"), S("1234"), false, false);
    set(t, id, S("user"), S("alice"), false, false);
    // XML: <key> (empty value, still 16 bytes of IV) and <pin> carry the
    // attribute and Base64 of IV + ciphertext.
    string xml = to_std(row_file_text(t, id));
    ASSERT_EQ(xml.rfind(head + "<row><key encrypted=\"true\">", 0), 0u) << xml;
    size_t pin = xml.find("<pin encrypted=\"true\">");
    ASSERT_NE(pin, string::npos);
    size_t end = xml.find("</pin>", pin);
    string pin_stored = to_std(base64_decode(S(xml.substr(pin + 22, end - pin - 22))));
    EXPECT_EQ(pin_stored.size(), 20u);
    EXPECT_EQ(to_std(decrypt_value(S(pin_stored))), "1234");
    EXPECT_NE(xml.find("<user>alice</user></row>"), string::npos);
    std::map<str, str> back;
    parse_row_text(S(xml), back);
    EXPECT_EQ(to_std(back[S("pin")]), "1234");
    EXPECT_EQ(to_std(back[S("key")]), "");
    EXPECT_EQ(to_std(back[S("user")]), "alice");
    // TLVB: bit 15 of the header, the value 16 + length bytes long.
    enable_binary_rows(t);
    string tlvb = to_std(row_file_text(t, id));
    ASSERT_GE(tlvb.size(), 4u + 2 + 3 + 4 + 16);
    EXPECT_EQ(to_hex(tlvb.substr(4, 9)), "8003" + to_hex("key") + "00000010");
    size_t at = tlvb.find("pin");
    ASSERT_NE(at, string::npos);
    EXPECT_EQ(to_hex(tlvb.substr(at - 2, 2)), "8003");
    EXPECT_EQ(to_hex(tlvb.substr(at + 3, 4)), "00000014");
    parse_row_text(S(tlvb), back);
    EXPECT_EQ(to_std(back[S("pin")]), "1234");
    EXPECT_EQ(to_std(back[S("key")]), "");
}

TEST_F(RowFile, RowFileNames)
{
    static const struct {
        const char* name;
        int id;
    } rows[] = {
        { "17.xml", 17 }, { "007.xml", 7 }, { "2147483647.xml", 2147483647 },
        { "0.xml", 0 }, { "000.xml", 0 }, { "17.XML", 0 }, { "5.xml.bak", 0 }, { "abc.xml", 0 },
        { ".xml", 0 }, { "1.2.xml", 0 }, { "2147483648.xml", 0 }, { "-1.xml", 0 },
        { "+1.xml", 0 }, { " 1.xml", 0 }, { "1 .xml", 0 }, { "17", 0 }, { "17.xm", 0 },
        { "index.txt", 0 },
    };
    fs::remove_all("names");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(row_file_id(S(r.name)), r.id);
        put(string("names/") + r.name, "<row><v>" + string(r.name) + "</v></row>");
    }
    std::vector<int> listed;
    list_row_ids(S("names"), listed);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int>{ 7, 17, 2147483647 }));
    table t;
    make_table(t, { "v" }, true);
    load_table(t, S("names"));
    EXPECT_EQ(ids_of(all_rows(t)), (std::vector<int>{ 7, 17, 2147483647 }));
    EXPECT_EQ(to_std(get(t, 7, S("v"))), "007.xml");
    EXPECT_TRUE(was_logged("Read table names (3 entries)"));
}

TEST_F(RowFile, IndexTxtGivesTheNextId)
{
    static const struct {
        const char* content; // null: no file
        int64_t next_id;
    } rows[] = {
        { "17", 17 }, { "0", 1 }, { "-3", 1 }, { "x", 1 }, { "", 1 }, { nullptr, 1 },
        { "  42", 42 }, { "\t5", 5 }, { "42abc", 42 }, { "+8", 8 }, { "7\n", 7 },
        { "99999999999", 2147483648 }, // saturates at "every id handed out"
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content == nullptr ? "(missing)" : r.content);
        fs::remove_all("ids");
        if (r.content != nullptr)
            put("ids/index.txt", r.content);
        table t;
        make_table(t, { "v" }, true);
        load_table(t, S("ids"));
        EXPECT_EQ(t.next_id, r.next_id);
        // The loaded value is not written back until it changes.
        if (r.content != nullptr) {
            EXPECT_EQ(read_whole("ids/index.txt"), r.content);
        } else {
            EXPECT_FALSE(fs::exists("ids/index.txt"));
        }
    }
    // A memory-only table reads the next id too, and writes nothing.
    fs::remove_all("ids");
    put("ids/index.txt", "30");
    table memory;
    make_table(memory, { "v" }, false);
    load_table(memory, S("ids"));
    EXPECT_EQ(memory.next_id, 30);
    EXPECT_EQ(create_row(memory, true), 30);
    EXPECT_EQ(read_whole("ids/index.txt"), "30");
    EXPECT_FALSE(fs::exists("ids/30.xml"));
}

TEST_F(RowFile, DamagedAndOddFiles)
{
    static const struct {
        const char* name;
        string content;
        bool row;       // a row is created; else the file is kept as it is
        string a, b;    // its values
    } rows[] = {
        { "empty file", "", false, "", "" },
        { "not a row file", "hello", false, "", "" },
        { "other root", "<rows><a>1</a></rows>", false, "", "" },
        { "cut short", head + "<row><a>1</a><b>2</b>", false, "", "" },
        // The reader of our own form takes it whole, so nothing is lost.
        { "unescaped &", head + "<row><a>1 & 2</a></row>", true, "1 & 2", "" },
        { "xml", head + "<row><a>1</a><b>2</b></row>", true, "1", "2" },
        { "later field wins", "<row><a>1</a><a>3</a></row>", true, "3", "" },
        { "unknown field", "<row><zz>1</zz><b>x</b></row>", true, "", "x" },
        { "text and comment", "<row>junk<!-- c --><a>1</a>\r\n</row>", true, "1", "" },
        { "tlvb magic alone", "TLVB", true, "", "" },
        { "tlvb value cut", "TLVB" + from_hex("000161") + from_hex("00000009") + "abc", false, "", "" },
        { "tlvb length cut", "TLVB" + from_hex("000162") + from_hex("0000"), false, "", "" },
        { "tlvb name cut", "TLVB" + from_hex("000561") , false, "", "" },
        { "tlvb header cut", "TLVB" + from_hex("0001610000000131") + "\x01", false, "", "" },
        { "tlvb unknown and later", "TLVB" + from_hex("00027a7a0000000178") + from_hex("000161000000013100016100000001") + "2",
          true, "2", "" },
        { "tlvb empty name", "TLVB" + from_hex("0000000000017a") + from_hex("0001620000000179"), true, "", "y" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all("odd");
        put("odd/9.xml", r.content);
        table t;
        make_table(t, { "*a", "b" }, true);
        load_table(t, S("odd"));
        EXPECT_EQ(row_exists(t, 9), r.row);
        EXPECT_EQ(to_hex(to_std(get(t, 9, S("a")))), to_hex(r.a));
        EXPECT_EQ(to_hex(to_std(get(t, 9, S("b")))), to_hex(r.b));
        if (r.row) {
            EXPECT_FALSE(find_row_record(t, 9)->dirty);
            EXPECT_EQ(find_row(t, S("a"), S(r.a)), 9) << "filed in the index";
        } else {
            EXPECT_TRUE(row_file_is_unreadable(t, 9));
            EXPECT_EQ(to_hex(read_whole("odd/9.xml")), to_hex(r.content));
        }
        EXPECT_EQ(row_files_unreadable(), !r.row);
        expect_table_invariants(t);
    }
}

// A row file that does not read is kept byte for byte: a new row does not
// take its id, deleting nothing removes it, and a row written under that id
// after all moves it aside first.
TEST_F(RowFile, UnreadableFileIsKeptAndItsIdNotTaken)
{
    fs::remove_all("kept");
    put("kept/1.xml", "garbage");
    put("kept/2.xml", head + "<row><a>two</a></row>");
    put("kept/index.txt", "1");
    log_capture_all();
    table t;
    make_table(t, { "*a", "b" }, true);
    load_table(t, S("kept"));
    EXPECT_EQ(count_logged("Table kept: row 1 not loaded, its file does not read "
                           "(line 1 column 1: text before the root element); the file is kept as it is"),
              1);
    EXPECT_FALSE(row_exists(t, 1));
    delete_row(t, 1);
    write_row(t, 1, false);
    EXPECT_EQ(read_whole("kept/1.xml"), "garbage");
    EXPECT_EQ(create_row(t, true), 3);
    EXPECT_EQ(read_whole("kept/1.xml"), "garbage");

    set(t, 1, S("a"), S("new"), true, false);
    EXPECT_EQ(read_whole("kept/1.xml.unreadable"), "garbage");
    EXPECT_NE(read_whole("kept/1.xml").find("<a>new</a>"), std::string::npos);
    EXPECT_FALSE(row_file_is_unreadable(t, 1));
    clear_log();
}

// "007.xml" is row 7 and becomes "7.xml", the file that write_row keeps up
// to date; beside an existing "9.xml", "009.xml" is left out.
TEST_F(RowFile, RowFilesWithLeadingZeros)
{
    fs::remove_all("zeros");
    put("zeros/007.xml", "<row><a>seven</a></row>");
    put("zeros/9.xml", "<row><a>one</a><b>only here</b></row>");
    put("zeros/009.xml", "<row><a>two</a></row>");
    table t;
    make_table(t, { "*a", "b" }, true);
    set_table_sync(t, TABLE_SYNC_NONE);
    load_table(t, S("zeros"));
    EXPECT_EQ(to_std(get(t, 7, S("a"))), "seven");
    EXPECT_FALSE(fs::exists("zeros/007.xml"));
    EXPECT_EQ(read_whole("zeros/7.xml"), "<row><a>seven</a></row>");
    EXPECT_EQ(to_std(get(t, 9, S("a"))), "one");
    EXPECT_EQ(to_std(get(t, 9, S("b"))), "only here");
    expect_table_invariants(t);
    set(t, 7, S("a"), S("changed"), true, false);
    table back;
    make_table(back, { "*a", "b" }, true);
    load_table(back, S("zeros"));
    EXPECT_EQ(to_std(get(back, 7, S("a"))), "changed");
}

// A cache kept by the value hook alone holds, after a load, what the rows
// hold: loaded values are announced as set ones, a replaced row as gone.
std::map<std::pair<int, int>, string> hooked;

void hook_into_cache(const table&, int id, int column, const str* value)
{
    if (id == 0) {
        hooked.clear();
    } else if (column < 0 || value == nullptr) {
        for (auto it = hooked.begin(); it != hooked.end();)
            it = it->first.first == id ? hooked.erase(it) : std::next(it);
    } else if (string_is_empty(*value)) {
        hooked.erase({ id, column });
    } else {
        hooked[{ id, column }] = to_std(*value);
    }
}

TEST_F(RowFile, LoadedValuesReachTheValueHook)
{
    fs::remove_all("hooked");
    put("hooked/007.xml", "<row><a>seven</a></row>");
    put("hooked/9.xml", "<row><a>one</a><b>only here</b></row>");
    put("hooked/009.xml", "<row><a>two</a></row>");
    put("hooked/12.xml", "<row><b>twelve</b><unknown>x</unknown></row>");
    table t;
    make_table(t, { "*a", "b" }, true);
    set_table_sync(t, TABLE_SYNC_NONE);
    hooked.clear();
    hooked[{ 99, 0 }] = "stale";
    set_value_hook(t, hook_into_cache);
    load_table(t, S("hooked"));
    std::map<std::pair<int, int>, string> rows;
    for (int id = first(t); id != 0; id = next_row(t, id))
        for (int k = 0; k < column_count(t); k++) {
            string v = to_std(get(t, id, S(k == 0 ? "a" : "b")));
            if (!v.empty())
                rows[{ id, k }] = v;
        }
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(hooked, rows);
    set_value_hook(t, nullptr);
}

// Any bytes in any column reload exactly, from both forms, encrypted or not.
TEST_F(RowFile, RandomValuesReloadExactly)
{
    std::mt19937 rng(5);
    for (bool binary : { false, true }) {
        SCOPED_TRACE(binary ? "TLVB" : "XML");
        const string dir = binary ? "random_tlvb" : "random_xml";
        table t;
        persisted(t, dir, { "*a", "b", "c" });
        add_column(t, S("secret"), false, true);
        if (binary)
            enable_binary_rows(t);
        std::map<int, std::vector<string>> want;
        for (int i = 0; i < 150; i++) {
            // Dirty from the start, so that a row of empty values has a file.
            int id = create_row(t, true);
            std::vector<string> values;
            for (const char* c : { "a", "b", "c", "secret" }) {
                size_t n = rng() % 4 == 0 ? 0 : rng() % 300;
                if (i == 0)
                    n = 70000; // a long value
                string v = pseudo_random(n, rng());
                set(t, id, S(c), S(v), false, false);
                values.push_back(v);
            }
            write_row(t, id, false);
            want[id] = values;
        }
        flush_reserved_next_ids(); // as the control side's timer does
        table back;
        make_table(back, { "*a", "b", "c" }, true);
        add_column(back, S("secret"), false, true);
        load_table(back, S(dir));
        ASSERT_EQ(row_count(back), 150);
        EXPECT_EQ(back.next_id, 151);
        for (const auto& [id, values] : want) {
            int k = 0;
            for (const char* c : { "a", "b", "c", "secret" })
                if (to_std(get(back, id, S(c))) != values[static_cast<size_t>(k++)])
                    ADD_FAILURE() << "row " << id << " column " << c;
        }
        expect_table_invariants(back);
    }
}

// python3's expat reads our XML row files to the same texts.
TEST_F(RowFile, ExpatReadsTheXmlForm)
{
    if (!run_ok("python3 -c 'import xml.parsers.expat'"))
        GTEST_SKIP() << "python3 with expat is not installed";
    // Texts that XML can carry: no control characters but tab and line
    // feed (expat turns CR into LF), valid UTF-8.
    static const char* const texts[] = {
        "plain", "a'b\"c&d<e>f", "&amp; &lt;", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e",
        " lead and trail ", "tab\there\nline", "]]>", "<row/>", "x -> y", "\"quoted\"",
    };
    table t;
    persisted(t, "expat", { "a", "b" });
    add_column(t, S("secret"), false, true);
    int n = 0;
    for (const char* text : texts) {
        int id = create_row(t, false);
        set(t, id, S(n % 2 ? "a" : "b"), S(text), false, false);
        set(t, id, S("secret"), S(text), false, false);
        write_row(t, id, false);
        n++;
    }
    put("expat.py",
        "import sys, xml.parsers.expat\n"
        "for i in range(1, int(sys.argv[1]) + 1):\n"
        "    fields, stack = [], []\n"
        "    p = xml.parsers.expat.ParserCreate('utf-8')\n"
        "    def start(name, attrs):\n"
        "        stack.append([name, attrs.get('encrypted', ''), ''])\n"
        "    def end(name):\n"
        "        e = stack.pop()\n"
        "        if stack: fields.append(e)\n"
        "    def data(d):\n"
        "        stack[-1][2] += d\n"
        "    p.StartElementHandler, p.EndElementHandler, p.CharacterDataHandler = start, end, data\n"
        "    p.Parse(open('expat/%d.xml' % i, 'rb').read(), True)\n"
        "    print(' '.join('%s:%s:%s' % (f[0], f[1], f[2].encode('utf-8').hex()) for f in fields))\n");
    std::vector<string> lines = lines_of(run_checked("python3 expat.py " + std::to_string(n)));
    ASSERT_EQ(lines.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(texts[i]);
        const string plain = string(i % 2 ? "a" : "b") + "::" + to_hex(texts[i]);
        // The encrypted element: the attribute, and Base64 that deciphers.
        std::istringstream fields(lines[static_cast<size_t>(i)]);
        string f1, f2;
        fields >> f1 >> f2;
        // Name order: "a" or "b" first, then "secret".
        const string& secret = f2;
        EXPECT_EQ(f1, plain);
        ASSERT_EQ(secret.rfind("secret:true:", 0), 0u) << secret;
        string stored = to_std(base64_decode(S(from_hex(secret.substr(12)))));
        EXPECT_EQ(to_std(decrypt_value(S(stored))), texts[i]);
    }
}

int hook_calls = 0;
std::vector<int> hook_ids;
void record_hook(table&, int id)
{
    hook_calls++;
    hook_ids.push_back(id);
}

TEST_F(RowFile, WritesFollowTheRowsAndRunTheHook)
{
    table t;
    persisted(t, "writes", { "*a", "b" });
    set_table_sync(t, TABLE_SYNC_DIRECTORY);
    set_change_hook(t, record_hook);
    hook_ids.clear();
    int id = create_row(t, true);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(read_whole("writes/index.txt"), "2");
    EXPECT_EQ(read_whole("writes/1.xml"), head + "<row/>");
    set(t, id, S("a"), S("x"), true, true);
    EXPECT_EQ(read_whole("writes/1.xml"), head + "<row><a>x</a></row>");
    // The same value again: nothing written, the hook runs all the same.
    fs::remove("writes/1.xml");
    set(t, id, S("a"), S("x"), true, true);
    EXPECT_FALSE(fs::exists("writes/1.xml"));
    EXPECT_EQ(hook_ids, (std::vector<int>{ 1, 1, 1 }));
    // Changed without writing, then written once.
    set(t, id, S("a"), S("y"), false, false);
    set(t, id, S("b"), S("z"), false, false);
    EXPECT_FALSE(fs::exists("writes/1.xml"));
    write_row(t, id, false);
    EXPECT_EQ(read_whole("writes/1.xml"), head + "<row><a>y</a><b>z</b></row>");
    // Deleting removes the file and notifies; write_row never revives it.
    delete_row(t, id);
    EXPECT_FALSE(fs::exists("writes/1.xml"));
    write_row(t, id, true);
    EXPECT_FALSE(row_exists(t, id));
    EXPECT_FALSE(fs::exists("writes/1.xml"));
    EXPECT_EQ(hook_ids, (std::vector<int>{ 1, 1, 1, 1, 1 }));
    // clear_table removes every file and writes next id 1.
    for (int i = 0; i < 3; i++)
        create_row(t, true);
    hook_ids.clear();
    clear_table(t);
    EXPECT_EQ(hook_ids, (std::vector<int>{ 2, 3, 4 }));
    std::vector<int> left;
    list_row_ids(S("writes"), left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(read_whole("writes/index.txt"), "1");
    // A set that creates a row writes it, with the raised next id.
    set(t, 40, S("b"), S("v"), true, false);
    EXPECT_EQ(read_whole("writes/index.txt"), "41");
    EXPECT_EQ(read_whole("writes/40.xml"), head + "<row><b>v</b></row>");
}

TEST_F(RowFile, ChangingTheFormKeepsOldFilesReadable)
{
    table t;
    persisted(t, "forms", { "a" });
    set(t, 1, S("a"), S("old"), true, false);
    set(t, 2, S("a"), S("also old"), true, false);
    table binary;
    make_table(binary, { "a" }, true);
    enable_binary_rows(binary);
    set_table_sync(binary, TABLE_SYNC_NONE);
    load_table(binary, S("forms"));
    EXPECT_EQ(to_std(get(binary, 1, S("a"))), "old");
    set(binary, 1, S("a"), S("new"), true, false);
    EXPECT_EQ(read_whole("forms/1.xml").substr(0, 4), "TLVB");
    EXPECT_EQ(read_whole("forms/2.xml").substr(0, head.size()), head);
    table again;
    make_table(again, { "a" }, true);
    load_table(again, S("forms"));
    EXPECT_EQ(to_std(get(again, 1, S("a"))), "new");
    EXPECT_EQ(to_std(get(again, 2, S("a"))), "also old");
}

// The per-call values of a configuration table are written whole without
// any fsync; the table's own writes keep theirs (file and directory).
TEST_F(RowFile, UnsyncedWritesReplaceTheFileWithoutFsync)
{
    table t;
    persisted(t, "unsynced", { "a", "b" });
    set_table_sync(t, TABLE_SYNC_DIRECTORY);
    set(t, 3, S("a"), S("config"), true, false);
    uint64_t before = file_sync_count();
    set(t, 3, S("b"), S("1"), false, false);
    write_row_unsynced(t, 3, false);
    EXPECT_EQ(file_sync_count(), before);
    EXPECT_FALSE(find_row_record(t, 3)->dirty);
    EXPECT_EQ(read_whole("unsynced/3.xml"), head + "<row><a>config</a><b>1</b></row>");
    EXPECT_EQ(t.sync, TABLE_SYNC_DIRECTORY);
    set(t, 3, S("a"), S("changed"), true, false);
    EXPECT_EQ(file_sync_count(), before + 2);
    // A failed unsynced write keeps the row dirty for the next write.
    fs::remove("unsynced/3.xml");
    fs::create_directories("unsynced/3.xml");
    set(t, 3, S("b"), S("0"), false, false);
    write_row_unsynced(t, 3, false);
    EXPECT_TRUE(find_row_record(t, 3)->dirty);
    fs::remove_all("unsynced/3.xml");
    write_row_unsynced(t, 3, false);
    table again;
    make_table(again, { "a", "b" }, true);
    load_table(again, S("unsynced"));
    EXPECT_EQ(to_std(get(again, 3, S("a"))), "changed");
    EXPECT_EQ(to_std(get(again, 3, S("b"))), "0");
}

// Deferred rows: written once however often they changed, unsynced, and not
// at all when a write of their own came first.
TEST_F(RowFile, DeferredRowsAreWrittenOnceAtTheFlush)
{
    static table t;
    persisted(t, "deferred", { "n" });
    set_table_sync(t, TABLE_SYNC_DIRECTORY);
    set(t, 2, S("n"), S("first"), false, false);
    set(t, 4, S("n"), S("first"), false, false);
    flush_deferred_rows();
    uint64_t before = file_sync_count();
    for (int i = 0; i < 5; i++) {
        set(t, 2, S("n"), str_from_int(i), false, false);
        write_row_deferred(t, 2);
        set(t, 4, S("n"), str_from_int(i), false, false);
        write_row_deferred(t, 4);
    }
    EXPECT_FALSE(fs::exists("deferred/2.xml"));
    EXPECT_EQ(flush_deferred_rows(), 2);
    EXPECT_EQ(read_whole("deferred/2.xml"), head + "<row><n>4</n></row>");
    EXPECT_EQ(read_whole("deferred/4.xml"), head + "<row><n>4</n></row>");
    set(t, 2, S("n"), S("late"), false, false);
    write_row_deferred(t, 2);
    write_row(t, 2, false);
    fs::remove("deferred/2.xml");
    EXPECT_EQ(flush_deferred_rows(), 1);
    EXPECT_FALSE(fs::exists("deferred/2.xml"));
    // Only row 2's own write synced (the file, then its directory).
    EXPECT_EQ(file_sync_count(), before + 2);
    EXPECT_EQ(flush_deferred_rows(), 0);
}

// A write that fails leaves the row dirty (and "index.txt" unsaved), so the
// next write_row of the row writes it.
TEST_F(RowFile, FailedWritesAreRetried)
{
    table t;
    persisted(t, "fail", { "a" });
    set(t, 5, S("a"), S("one"), true, false);
    // A directory where the file should be: the replacement cannot happen.
    fs::remove("fail/5.xml");
    fs::create_directories("fail/5.xml");
    fs::remove("fail/index.txt");
    fs::create_directories("fail/index.txt");
    clear_log();
    set(t, 5, S("a"), S("two"), true, false);
    EXPECT_TRUE(find_row_record(t, 5)->dirty);
    EXPECT_FALSE(logged_lines().empty());
    set(t, 9, S("a"), S("x"), false, false); // next_id 10, its write fails
    EXPECT_NE(t.saved_next_id, t.next_id);
    fs::remove_all("fail/5.xml");
    fs::remove_all("fail/index.txt");
    write_row(t, 5, false);
    EXPECT_FALSE(find_row_record(t, 5)->dirty);
    EXPECT_EQ(read_whole("fail/5.xml"), head + "<row><a>two</a></row>");
    write_next_id(t);
    EXPECT_EQ(read_whole("fail/index.txt"), "10");
}

// A table never loaded has no directory: nothing lands in "/".
TEST_F(RowFile, TableWithoutDirectoryWritesNothing)
{
    table t;
    make_table(t, { "a" }, true);
    t.dir = str();
    set_change_hook(t, record_hook);
    hook_calls = 0;
    set(t, 77, S("a"), S("x"), true, true);
    EXPECT_FALSE(fs::exists("/77.xml"));
    EXPECT_TRUE(find_row_record(t, 77)->dirty);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(RowFile, StaleTemporaryFilesGoAtLoad)
{
    fs::remove_all("stale");
    put("stale/3.xml", "<row><a>kept</a></row>");
    put("stale/.3.xml.tmp123_4", "<row><a>half");
    put("stale/.index.txt.tmp77_0", "9");
    put("stale/.notes", "mine");
    put("stale/.3.xml.tmpx_1", "not ours");
    put("stale/notes.tmp1_2", "not ours");
    table t;
    make_table(t, { "a" }, true);
    load_table(t, S("stale"));
    EXPECT_EQ(to_std(get(t, 3, S("a"))), "kept");
    EXPECT_FALSE(fs::exists("stale/.3.xml.tmp123_4"));
    EXPECT_FALSE(fs::exists("stale/.index.txt.tmp77_0"));
    EXPECT_TRUE(fs::exists("stale/.notes"));
    EXPECT_TRUE(fs::exists("stale/.3.xml.tmpx_1"));
    EXPECT_TRUE(fs::exists("stale/notes.tmp1_2"));
}

bool yes() { return true; }
bool no() { return false; }

TEST_F(RowFile, StandbyTouchesNoFile)
{
    fs::remove_all("standby");
    put("standby/1.xml", "<row><a>on disk</a></row>");
    put("standby/index.txt", "2");
    put("standby/.1.xml.tmp1_1", "x");
    static const struct {
        bool (*configured)();
        bool (*not_taken_over)();
        bool standby;
    } rows[] = {
        { yes, yes, true }, { yes, no, false }, { no, yes, false }, { nullptr, yes, false },
        { yes, nullptr, false },
    };
    for (const auto& r : rows) {
        store_failover = { r.configured, r.not_taken_over };
        EXPECT_EQ(store_is_standby(), r.standby);
    }
    store_failover = { yes, yes };
    table t;
    make_table(t, { "a" }, true);
    set_change_hook(t, record_hook);
    load_table(t, S("standby"));
    EXPECT_EQ(row_count(t), 0) << "a standby loads no rows";
    EXPECT_EQ(t.next_id, 2);
    EXPECT_TRUE(fs::exists("standby/.1.xml.tmp1_1"));
    hook_calls = 0;
    int id = create_row(t, true);
    set(t, id, S("a"), S("x"), true, true);
    set(t, 1, S("a"), S("y"), true, true);
    delete_row(t, 1);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(read_whole("standby/1.xml"), "<row><a>on disk</a></row>");
    EXPECT_EQ(read_whole("standby/index.txt"), "2");
    EXPECT_FALSE(fs::exists("standby/2.xml"));
    // Taking over loads the files as they are.
    store_failover = { yes, no };
    load_table(t, S("standby"));
    EXPECT_EQ(to_std(get(t, 1, S("a"))), "on disk");
}

TEST_F(RowFile, ParseRowTextKeepsEveryName)
{
    std::map<str, str> out = { { S("stale"), S("x") } };
    parse_row_text(S("<row><anything>1</anything><a>2</a><a>3</a></row>"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(to_std(out[S("anything")]), "1");
    EXPECT_EQ(to_std(out[S("a")]), "3");
    parse_row_text(S("TLVB" + from_hex("0003787878000000026869")), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_std(out[S("xxx")]), "hi");
    parse_row_text(S(""), out);
    EXPECT_TRUE(out.empty());
}

// Loading reads its own XML form without the general reader; for every
// text, plain or not, the fields must be the ones the general reader gives.
TEST_F(RowFile, PlainXmlReaderAgreesWithTheGeneralReader)
{
    string secret = to_std(base64_encode(encrypt_value(S("pw 1")), 0));
    static const struct {
        const char* name;
        string body; // behind the head line unless it starts with "!"
        bool plain;
    } rows[] = {
        { "no fields", "<row></row>", true },
        { "one field", "<row><a>b</a></row>", true },
        { "several, a name repeated", "<row><a>1</a><b_c.d:e>2</b_c.d:e><a>3</a></row>", true },
        { "empty value", "<row><a></a><b>x</b></row>", true },
        { "entities", "<row><a>&lt;&amp;&gt;&apos;&quot;&aquot;&#65;&amp</a></row>", true },
        { "blanks and line ends kept", "<row><a>  x\r\n y\t</a></row>", true },
        { "slash, question mark, dash", "<row><a>a/?-</a><b>-</b></row>", true },
        { "anything behind the row", "<row><a>1</a></row>\r\n<row><a>2</a></row>junk<", true },
        { "name ending in a dash", "<row><a->1</a-><b>2</b></row>", false },
        { "the row element closed early", "<row/>", false },
        { "no head", "!<row><a>1</a></row>", false },
        { "head with LF only", "!<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><a>1</a></row>", false },
        { "blank in front", "! <?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><a>1</a></row>", false },
        { "text between fields", "<row><a>1</a>\r\n<b>2</b></row>", false },
        { "empty element", "<row><a/><b>2</b></row>", false },
        { "closing name differs", "<row><a>1</c><b>2</b></row>", false },
        { "greater-than in a value", "<row><a>1>2</a><b>3</b></row>", false },
        { "arrow in a value", "<row><a>x-></a><b>3</b></row>", false },
        { "nested element", "<row><a><b>c</b></a><d>e</d></row>", false },
        { "cut inside a field", "<row><a>1</a><b>2", false },
        { "cut before the end tag", "<row><a>1</a>", false },
        { "only the head", "", false },
        { "empty name", "<row><>x</><a>1</a></row>", false },
        { "blank after the bracket", "<row>< a>1</a></row>", false },
        { "blank before the bracket", "<row><a >1</a></row>", false },
        { "encrypted false", "<row><a encrypted=\"false\">eA==</a></row>", false },
        { "encrypted in single quotes", "<row><a encrypted='true'>eA==</a></row>", false },
        { "another attribute", "<row><a x=\"1\">2</a></row>", false },
        { "comment inside", "<row><!-- c --><a>1</a></row>", false },
        { "another root", "<rows><a>1</a></rows>", false },
        { "bytes above 127 in a name", "<row><\xc3\xa4>1</\xc3\xa4></row>", false },
    };
    std::vector<std::pair<string, bool>> texts;
    for (const auto& r : rows) {
        string text = r.body.rfind("!", 0) == 0 ? r.body.substr(1) : head + r.body;
        texts.emplace_back(text, r.plain);
    }
    texts.emplace_back(head + "<row><a encrypted=\"true\">" + secret + "</a><b>2</b></row>", true);
    texts.emplace_back(head + "<row><a encrypted=\"true\">" + secret.substr(3) + "</a></row>", true);
    texts.emplace_back(head + "<row><a encrypted=\"true\">@@</a></row>", true);
    for (size_t i = 0; i < texts.size(); i++) {
        SCOPED_TRACE(i < std::size(rows) ? rows[i].name : "encrypted " + std::to_string(i));
        const string& text = texts[i].first;
        EXPECT_EQ(is_plain_xml_row(S(text)), texts[i].second);
        std::map<str, str> general, loaded;
        parse_row_text_general(S(text), general);
        parse_row_text(S(text), loaded);
        EXPECT_EQ(loaded, general);
        // And what a load puts into the row; a text that is no whole
        // document loads nothing.
        static const std::set<string> not_whole = { "closing name differs", "cut inside a field",
                                                     "cut before the end tag", "only the head",
                                                     "empty name", "blank after the bracket",
                                                     "another root" };
        bool loads = i >= std::size(rows) || not_whole.count(rows[i].name) == 0;
        table t;
        persisted(t, "plain_xml", { "a", "b", "d" });
        put("plain_xml/1.xml", text);
        load_table(t, S("plain_xml"));
        EXPECT_EQ(row_exists(t, 1), loads);
        for (const char* c : { "a", "b", "d" }) {
            auto at = general.find(S(c));
            EXPECT_EQ(to_std(get(t, 1, S(c))), at == general.end() || !loads ? "" : to_std(at->second)) << c;
        }
    }
    std::map<str, str> out;
    parse_row_text(S(texts[texts.size() - 3].first), out);
    EXPECT_EQ(to_std(out[S("a")]), "pw 1");
    fs::remove_all("plain_xml");
}

// Files listed in any order and several names of one id: rows come out as
// if read one by one, "7.xml" winning over "007.xml", a lone "007.xml"
// renamed.
TEST_F(RowFile, LoadReadsEveryListedFileWhateverTheOrder)
{
    table t;
    persisted(t, "any_order", { "v" });
    std::vector<int> ids;
    for (int i = 1; i <= 3000; i += 7)
        ids.push_back(i);
    std::mt19937 rng(7);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int id : ids)
        put("any_order/" + std::to_string(id) + ".xml", head + "<row><v>" + std::to_string(id * 3) + "</v></row>");
    put("any_order/008.xml", head + "<row><v>stale</v></row>"); // beside 8.xml
    put("any_order/0002.xml", head + "<row><v>two</v></row>");
    put("any_order/not-a-row.xml", "<row><v>x</v></row>");
    fs::create_directories("any_order/5.xml"); // a directory gives no row
    load_table(t, S("any_order"));
    for (int id : ids)
        ASSERT_EQ(to_std(get(t, id, S("v"))), std::to_string(id * 3)) << id;
    EXPECT_EQ(to_std(get(t, 2, S("v"))), "two");
    EXPECT_FALSE(row_exists(t, 5));
    EXPECT_TRUE(fs::exists("any_order/2.xml"));
    EXPECT_FALSE(fs::exists("any_order/0002.xml"));
    EXPECT_TRUE(fs::exists("any_order/008.xml"));
    EXPECT_EQ(resultset_size(all_rows(t)), ids.size() + 1);
    std::vector<int> walked;
    resultset every = all_rows(t);
    for (int id : every)
        walked.push_back(id);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    fs::remove_all("any_order");
}

} // namespace

// New rows of an unsynced table take ids from a reservation in "index.txt":
// one rewrite per TABLE_ID_RESERVE rows, a start without the flush (a kill)
// hands none of them out again, and the flush writes the exact next id.
TEST_F(RowFile, CreatedRowsTakeIdsFromAReservation)
{
    table t;
    persisted(t, "reserve", { "a" });
    EXPECT_EQ(create_row(t, true), 1);
    const string reserved = std::to_string(1 + TABLE_ID_RESERVE);
    EXPECT_EQ(read_whole("reserve/index.txt"), reserved);
    int last = 1;
    while (t.next_id < TABLE_ID_RESERVE)
        last = create_row(t, false);
    EXPECT_EQ(last, TABLE_ID_RESERVE - 1);
    EXPECT_EQ(read_whole("reserve/index.txt"), reserved) << "no rewrite inside the reservation";
    EXPECT_EQ(flush_reserved_next_ids(), 1);
    EXPECT_EQ(read_whole("reserve/index.txt"), std::to_string(TABLE_ID_RESERVE));
    EXPECT_EQ(flush_reserved_next_ids(), 0);
    EXPECT_EQ(create_row(t, false), TABLE_ID_RESERVE);
    const int ahead = 2 * TABLE_ID_RESERVE;
    EXPECT_EQ(read_whole("reserve/index.txt"), std::to_string(ahead));
    // A start without the flush (a kill) hands none of them out again.
    table back;
    make_table(back, { "a" }, true);
    set_table_sync(back, TABLE_SYNC_NONE);
    load_table(back, S("reserve"));
    EXPECT_EQ(create_row(back, false), ahead);
}

// Rows made faster than the flush: each reservation used up before it is
// twice as long as the one before, up to TABLE_ID_RESERVE_MAX, and a start
// without the flush (a kill) still hands none of the ids out again.
TEST_F(RowFile, ABurstOfRowsDoublesTheReservation)
{
    table t;
    persisted(t, "burst", { "a" });
    std::vector<int64_t> written;
    int64_t last = 0;
    for (int i = 0; i < 3 * TABLE_ID_RESERVE_MAX; i++) {
        create_row(t, false);
        if (t.saved_next_id != last)
            written.push_back(last = t.saved_next_id);
        EXPECT_GT(t.saved_next_id, t.next_id - 1) << "index.txt is past every id handed out";
    }
    std::vector<int64_t> expected;
    int64_t next = 1;
    for (int length = TABLE_ID_RESERVE; next <= 3 * TABLE_ID_RESERVE_MAX;
         length = std::min(2 * length, TABLE_ID_RESERVE_MAX)) {
        expected.push_back(next + length);
        next += length;
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(read_whole("burst/index.txt"), std::to_string(expected.back()));
    table back;
    make_table(back, { "a" }, true);
    set_table_sync(back, TABLE_SYNC_NONE);
    load_table(back, S("burst"));
    EXPECT_EQ(create_row(back, false), expected.back());
    forget_reserved_next_id(back);
    // After the flush the next reservation is short again.
    flush_reserved_next_ids();
    EXPECT_EQ(read_whole("burst/index.txt"), std::to_string(3 * TABLE_ID_RESERVE_MAX + 1));
    create_row(t, false);
    EXPECT_EQ(read_whole("burst/index.txt"),
              std::to_string(3 * TABLE_ID_RESERVE_MAX + TABLE_ID_RESERVE + 1));
    flush_reserved_next_ids();
}

// A created row's first file is written under its own name, leaving no
// other; a file already at that id, which the row did not load from, is
// replaced as before, and so are later writes.
TEST_F(RowFile, CreatedRowsFirstFileHasNoTemporary)
{
    table t;
    persisted(t, "first", { "a" });
    int id = create_row(t, false);
    set(t, id, S("a"), S("one"), true, false);
    EXPECT_EQ(to_std(row_file_text(t, id)), read_whole("first/" + std::to_string(id) + ".xml"));
    EXPECT_FALSE(find_row_record(t, id)->fresh);
    set(t, id, S("a"), S("two"), true, false);
    std::vector<string> names;
    for (const auto& e : fs::directory_iterator("first"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<string>{ "1.xml", "index.txt" }));
    // A stray file at the next id.
    put("first/2.xml", "stray");
    int second = create_row(t, false);
    ASSERT_EQ(second, 2);
    set(t, second, S("a"), S("new"), true, false);
    table back;
    make_table(back, { "a" }, true);
    load_table(back, S("first"));
    EXPECT_EQ(to_std(get(back, id, S("a"))), "two");
    EXPECT_EQ(to_std(get(back, second, S("a"))), "new");
    flush_reserved_next_ids();
}
