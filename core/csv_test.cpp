// Tests of the separated-value reader and writer: the fixed cases, and
// random rows read and written by python3's csv module (csv_test.py).
#include "core/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_util.h"

namespace {

using row = std::vector<std::string>;
using rows = std::vector<row>;

// The reader loop of an upload: records until the text is empty, fields
// until the record is empty.
rows read_all(const std::string& text, uint8_t separator)
{
    rows out;
    str rest = from_std(text);
    while (!string_is_empty(rest)) {
        str record = csv_next_line(rest);
        row fields;
        while (!string_is_empty(record))
            fields.push_back(to_std(csv_next_field(record, separator)));
        out.push_back(fields);
    }
    return out;
}

std::string write_all(const rows& table, uint8_t separator, const char* line_end)
{
    std::string out;
    for (const auto& r : table) {
        for (size_t i = 0; i < r.size(); i++) {
            if (i > 0)
                out += static_cast<char>(separator);
            out += to_std(csv_quote_field(from_std(r[i]), separator));
        }
        out += line_end;
    }
    return out;
}

std::string show(const rows& table)
{
    std::string s;
    for (const auto& r : table) {
        s += "[";
        for (const auto& f : r) {
            s += "<";
            for (unsigned char c : f) {
                if (c >= 0x20 && c < 0x7f) {
                    s += static_cast<char>(c);
                } else {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\x%02x", c);
                    s += hex;
                }
            }
            s += ">";
        }
        s += "]";
    }
    return s;
}

TEST(Csv, ReadsRecordsAndFields)
{
    static const struct {
        const char* text;
        char separator;
        rows want;
    } cases[] = {
        { "a;\"b;c\";\"d\"\"e\"\nx", ';', { { "a", "b;c", "d\"e" }, { "x" } } },
        { "\"1\n2\";3\n", ';', { { "1\n2", "3" } } },
        { "a,b\r\nc,d\r\n", ',', { { "a", "b" }, { "c", "d" } } },
        { "a\tb\n\nc", '\t', { { "a", "b" }, {}, { "c" } } },
        // No trimming of blanks; an escaped quote in an unquoted field is content.
        { " a ; b \n", ';', { { " a ", " b " } } },
        { "a\"\"b;c", ';', { { "a\"\"b", "c" } } },
        // Empty fields in the middle count; the one after a final separator does not.
        { ";;x;\n", ';', { { "", "", "x" } } },
        { "\"\";\"\"", ';', { { "", "" } } },
        // Stray bytes after a closing quote are dropped up to the separator.
        { "\"ab\"xy;z", ';', { { "ab", "z" } } },
        // An unterminated quote takes the rest of the text, line ends included.
        { "\"abc\nd;e", ';', { { "abc\nd;e" } } },
        { "a;\"b", ';', { { "a", "b" } } },
        { "", ';', {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(read_all(c.text, static_cast<uint8_t>(c.separator))), show(c.want));
    }
}

TEST(Csv, NextFieldLeavesTheRest)
{
    static const struct { const char* record; const char* field; const char* rest; } cases[] = {
        { "\"ab\"xy;z", "ab", "z" },
        { "\"abc", "abc", "" },
        { "a;b;c", "a", "b;c" },
        { "abc", "abc", "" },
        { ";b", "", "b" },
        { "\"x\"\";y\";z", "x\";y", "z" },
        { "\"x\"", "x", "" },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        str record = str_from_cstr(c.record);
        EXPECT_EQ(to_std(csv_next_field(record, ';')), c.field);
        EXPECT_EQ(to_std(record), c.rest);
    }
}

TEST(Csv, NextLineLeavesTheRest)
{
    str text = from_std("a;\"b;c\";\"d\"\"e\"\nx");
    EXPECT_EQ(to_std(csv_next_line(text)), "a;\"b;c\";\"d\"\"e\"");
    EXPECT_EQ(to_std(text), "x");
    EXPECT_EQ(to_std(csv_next_line(text)), "x");
    EXPECT_TRUE(string_is_empty(text));
}

TEST(Csv, DetectsSeparator)
{
    static const struct { const char* text; char want; } cases[] = {
        { "name,number", ',' },
        { "name", ';' },
        { "\"a b\"\tc", '\t' },
        { "\"a\",,b", ',' },
        { "\"a\"\"b\",c", ',' },   // a doubled quote does not end the field
        { "\"\"\"\"\tx", '\t' },
        { "\"\",x", ',' },
        { "a;b,c", ';' },
        { "name\nx,y", ';' },    // only the first line counts
        { "\"a\"x,b", ';' },     // a byte after the closing quote that is no separator
        { "\"a\\\"b\";c", ';' }, // backslash-escaped quote is skipped, then b follows
        { "\"a\\\",b\",c", ',' },
        { "\"abc", ';' },
        { "\"a\nb\",c", ';' },
        { "\"", ';' },
        { "", ';' },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csv_detect_separator(str_from_cstr(c.text)), static_cast<uint8_t>(c.want));
    }
}

TEST(Csv, QuotesOnlyWhenNeeded)
{
    static const struct { const char* field; char separator; const char* want; } cases[] = {
        { "plain", ';', "plain" },
        { "say \"hi\"", ';', "\"say \"\"hi\"\"\"" },
        { "a;b", ';', "\"a;b\"" },
        { "a;b", ',', "a;b" },
        { "a\tb", '\t', "\"a\tb\"" },
        { "line\nend", ',', "\"line\nend\"" },
        { "cr\r", ',', "\"cr\r\"" },
        { "\"", ',', "\"\"\"\"" },
        { "", ',', "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(to_std(csv_quote_field(str_from_cstr(c.field),
                                         static_cast<uint8_t>(c.separator))),
                  c.want);
    }
}

// --- python3's csv module as the reference ------------------------------------

std::string script_path()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return std::string(source) + "/core/csv_test.py";
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/') + 1) + "csv_test.py";
}


bool run_script(const char* op, uint8_t separator, const std::string& in_name,
                const std::string& out_name)
{
    std::remove(out_name.c_str());
    const std::string command = "python3 '" + script_path() + "' " + op + " " +
                                to_hex(std::string(1, static_cast<char>(separator))) + " " +
                                in_name + " " + out_name;
    return std::system(command.c_str()) == 0;
}

// The rows python's reader finds in text; false when the script failed.
bool python_read(const std::string& text, uint8_t separator, rows& out)
{
    {
        std::ofstream in("csv_read_in.txt", std::ios::binary);
        in << text;
    }
    if (!run_script("read", separator, "csv_read_in.txt", "csv_read_out.txt"))
        return false;
    std::ifstream result("csv_read_out.txt", std::ios::binary);
    std::string line;
    out.clear();
    while (std::getline(result, line)) {
        std::istringstream parts(line);
        size_t count = 0;
        parts >> count;
        row r;
        std::string hex;
        while (r.size() < count) {
            hex.clear();
            if (parts.peek() == ' ')
                parts.get();
            while (parts.peek() != ' ' && parts.peek() != EOF)
                hex += static_cast<char>(parts.get());
            r.push_back(from_hex(hex));
        }
        out.push_back(r);
    }
    return true;
}

bool python_write(const rows& table, uint8_t separator, std::string& out)
{
    {
        std::ofstream in("csv_write_in.txt", std::ios::binary);
        for (const auto& r : table) {
            in << r.size();
            for (const auto& f : r)
                in << ' ' << to_hex(f);
            in << '\n';
        }
    }
    if (!run_script("write", separator, "csv_write_in.txt", "csv_write_out.txt"))
        return false;
    std::ifstream result("csv_write_out.txt", std::ios::binary);
    std::ostringstream all;
    all << result.rdbuf();
    out = all.str();
    return true;
}

// Fields made mostly of the bytes that need quoting, with empty fields.
rows random_rows(std::mt19937& rng, int count)
{
    static const char alphabet[] = "ab ,;\t\"\"\r\n\n\xe4\xff";
    std::uniform_int_distribution<int> fields(1, 5);
    std::uniform_int_distribution<int> length(0, 6);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    rows out;
    for (int i = 0; i < count; i++) {
        row r;
        int n = fields(rng);
        for (int j = 0; j < n; j++) {
            std::string f;
            int len = length(rng) < 2 ? 0 : length(rng);
            for (int k = 0; k < len; k++)
                f += alphabet[pick(rng)];
            r.push_back(f);
        }
        out.push_back(r);
    }
    return out;
}

// Our reader gives no field for an empty field after the last separator
// ("a;" is one field, an empty line none); a quoted one ("") is kept.
rows without_final_empty(rows table, bool single_empty_is_quoted)
{
    for (auto& r : table) {
        if (r.size() == 1 && r[0].empty() && single_empty_is_quoted)
            continue;
        if (!r.empty() && r.back().empty())
            r.pop_back();
    }
    return table;
}

// Row by row, so a failure shows the one row that differs.
void expect_rows(const rows& got, const rows& want)
{
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "row " << i << ": got " << show({ got[i] }) << ", want "
                          << show({ want[i] });
            return;
        }
    }
}

TEST(Csv, RoundTripsWithPythonCsv)
{
    std::mt19937 rng(20261216);
    for (char separator : { ',', ';', '\t' }) {
        SCOPED_TRACE(std::string("separator ") + to_hex(std::string(1, separator)));
        uint8_t sep = static_cast<uint8_t>(separator);
        rows table = random_rows(rng, 300);

        // Ours written, python's read: the same rows, except that a row of
        // one empty field is an empty line, which python reads as no fields.
        rows python_rows;
        ASSERT_TRUE(python_read(write_all(table, sep, "\r\n"), sep, python_rows))
            << "python3 csv_test.py read failed";
        rows want_python = table;
        for (auto& r : want_python) {
            if (r.size() == 1 && r[0].empty())
                r.clear();
        }
        expect_rows(python_rows, want_python);

        // Python's written (it quotes a lone empty field), ours read.
        std::string theirs;
        ASSERT_TRUE(python_write(table, sep, theirs)) << "python3 csv_test.py write failed";
        expect_rows(read_all(theirs, sep), without_final_empty(table, true));

        // Ours both ways, with LF line ends.
        expect_rows(read_all(write_all(table, sep, "\n"), sep), without_final_empty(table, false));
    }
}

} // namespace
