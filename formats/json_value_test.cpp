// Tests of the JSON values: the tolerant reader with its log lines, the
// writer, the getters and the record members; random standard documents
// are checked against python3's json module (json_value_test.py).
#include "formats/json_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

using std::string;

str S(const string& s) { return from_std(s); }


// Goes through both the reader and the writer, so an expected text shows the rules of both.
// "-2.75" is kept as that double by the reader and comes back as "-2", because the writer
// truncates. Members come back in key order, not in the order of the text.
string parse_and_write(const string& text)
{
    json_value v;
    json_parse(v, S(text));
    return to_std(json_to_string(v));
}

// The member called name, found by walking the members in order; a
// static null when there is none.
const json_value& member(const json_value& v, const string& name)
{
    // Static because the function returns a reference, which must outlive the call.
    static const json_value none;
    const json_member* m = json_object_members(v);
    // For a value that is no object the size is 0 and m is null, so the loop ends before m is read
    // and the null value is returned.
    for (uint32_t i = 0; i < json_object_size(v); i++) {
        if (to_std(json_member_name(m[i])) == name)
            return m[i].value;
    }
    return none;
}

string text_of(const json_value& v) { return to_std(json_string(v)); }

json_value number_value(double d)
{
    json_value v;
    json_make_number(v, d);
    return v;
}

// --- the global in-memory log ------------------------------------------------

// GENERAL lines up to the level land in the global store, all kept.
void enable_general_log(int level)
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, S(std::to_string(level)));
    set_log_length(-1);
}

// A line of its own ends any fold of repeats that is still open.
void log_marker()
{
    // The number makes each marker differ from the one before it. Two equal markers in a row could
    // fold into one line, and then the fold would not be closed.
    static int serial = 0;
    str line = S("test marker " + std::to_string(++serial));
    log_add_message_global(LOG_GENERAL, 5, 0, line, empty_str);
}

// The lines that f logged with GENERAL at the level, in order, with folded
// repeats counted out.
template <class F>
std::vector<string> lines_logged_by(F f, int level = 5)
{
    enable_general_log(level);
    // The order matters. The first marker ends a fold left open by earlier work, and clear_log
    // then removes it with everything before it. The second marker, after f, ends a fold that f
    // itself left open, so its repeat count is in the list when the walk starts.
    log_marker();
    clear_log();
    f();
    log_marker();
    std::vector<string> lines;
    const string repeated = "Last message repeated ";
    // The entries are walked under the log's own lock. Their texts are copied into strings here,
    // so the result stays usable after the unlock.
    mutex_lock(log_mutex, "lines_logged_by", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        string text = to_std(n->entry.text);
        // A fold is one listed line followed by its total count. With "X" and then a count of 3,
        // the loop runs for k = 1 and 2 and adds two copies, giving X three times. A repeat line
        // with nothing listed before it is kept as ordinary text, since there is no line to copy.
        if (text.rfind(repeated, 0) == 0 && !lines.empty()) {
            // Counts every occurrence, the one already listed included.
            int count = atoi(text.c_str() + repeated.size());
            for (int k = 1; k < count; k++)
                lines.push_back(lines.back());
        } else {
            lines.push_back(text);
        }
    }
    mutex_unlock(log_mutex, "lines_logged_by", 2);
    if (!lines.empty())
        lines.pop_back(); // the closing marker
    return lines;
}

// Gives the form used in the logs column of parse_rows, so that a failed comparison shows all
// lines at once. No lines give an empty string.
string join_lines(const std::vector<string>& lines)
{
    string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

// --- python3 reference -----------------------------------------------------------

string script_path()
{
    // The variable names the root of the source tree, below which the script lies in formats/.
    // When it is unset or empty, the script is looked for beside this source file.
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return string(source) + "/formats/json_value_test.py";
    string here = __FILE__;
    // Works for a path without a slash too: find_last_of then gives npos, adding 1 wraps it to 0,
    // and the empty prefix leaves the bare script name, relative to the working directory.
    return here.substr(0, here.find_last_of('/') + 1) + "json_value_test.py";
}

// What python3 makes of each text in the given mode of json_value_test.py
// ("normalise", "readback" or "dumps"); empty when the script could not
// run.
std::vector<string> python_run(const string& mode, const std::vector<string>& texts)
{
    const string in_name = "json_value_in.txt";
    const string out_name = "json_value_out.txt";
    {
        // The inner scope closes the stream, so the whole input is on disk before python starts.
        // Each text goes out as hex on its own line, which lets texts hold line feeds, NUL and
        // bytes that are no UTF-8 without upsetting the one-line-per-text format.
        std::ofstream in(in_name, std::ios::binary);
        for (const auto& d : texts)
            in << to_hex(d) << '\n';
    }
    // Removes the output of an earlier run, which could otherwise be read as the answer of this
    // one if the script wrote nothing.
    std::remove(out_name.c_str());
    const string command = "python3 '" + script_path() + "' " + mode + " " + in_name + " " + out_name;
    std::vector<string> results;
    // A failed run gives an empty list instead of failing here. Callers compare the number of
    // results with the number of texts, and that comparison reports the failure.
    if (std::system(command.c_str()) != 0)
        return results;
    std::ifstream out(out_name, std::ios::binary);
    string line;
    // The word "error" cannot be mistaken for data, because r and o are no hex digits. It is
    // passed on as it stands, for the tests that look for it.
    while (std::getline(out, line))
        results.push_back(line == "error" ? line : from_hex(line));
    return results;
}

// Encodes by hand, so that the test data does not depend on the code being tested. For 0xE9 the
// two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. For 0x1F600 the last branch gives
// F0 9F 98 80. Surrogates are not checked for; scalar_value keeps them out.
string encode_utf8(uint32_t code)
{
    string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xC0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        s += static_cast<char>(0xE0 | (code >> 12));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (code >> 18));
        s += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
}

// Random standard JSON (RFC 8259) without exponents: every escape form,
// raw UTF-8 of all lengths, duplicate keys, whitespace between all tokens.
struct document_maker {
    // All choices draw from this one generator, so a seed fixes the whole run of documents.
    // Adding, removing or reordering a draw changes everything generated after it.
    std::mt19937 rng;
    explicit document_maker(unsigned seed) : rng(seed) {}

    // Both ends are included, so an index into a table of eight entries is pick(0, 7).
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void blanks(string& out)
    {
        static const char set[] = " \t\r\n";
        // Three times out of four nothing is written; otherwise one to three blanks. Most tokens
        // therefore touch each other, and the reader has to split them without the help of
        // whitespace.
        for (int n = pick(0, 3) == 0 ? pick(1, 3) : 0; n > 0; n--)
            out += set[pick(0, 3)];
    }

    // Picks a range first and then a code inside it, so that every UTF-8 length comes up often.
    // One even draw over all codes would give four-byte characters nearly every time. The gap from
    // 0xD800 to 0xDFFF leaves out the surrogates, which are no characters on their own.
    uint32_t scalar_value()
    {
        static const uint32_t ranges[][2] = {
            { 0x00, 0x7F }, { 0x80, 0x7FF }, { 0x800, 0xD7FF }, { 0xE000, 0xFFFF }, { 0x10000, 0x10FFFF },
        };
        const auto& r = ranges[pick(0, 4)];
        return std::uniform_int_distribution<uint32_t>(r[0], r[1])(rng);
    }

    void string_literal(string& out)
    {
        static const char* const escapes[] = { "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t" };
        out += '"';
        for (int n = pick(0, 8); n > 0; n--) {
            switch (pick(0, 4)) {
            case 0:
                for (int k = pick(1, 6); k > 0; k--) {
                    char c = static_cast<char>(pick(0x20, 0x7F));
                    // A bare quote would end the literal and a bare backslash would start an
                    // escape, so both become q. 0x7F may stand unescaped in JSON and is left in
                    // the range.
                    out += (c == '"' || c == '\\') ? 'q' : c;
                }
                break;
            case 1:
                out += escapes[pick(0, 7)];
                break;
            case 2: {
                uint32_t code = scalar_value();
                if (code > 0xFFFF)
                    code = pick(0, 0x1F); // control characters, escaped only
                // An escape is a backslash, u and four hex digits, six bytes and the final NUL.
                // That holds because code is at most 0xFFFF here; a larger one would print more
                // digits.
                char hex[8];
                snprintf(hex, sizeof hex, pick(0, 1) ? "\\u%04x" : "\\u%04X", code);
                out += hex;
                break;
            }
            case 3: {
                uint32_t code = scalar_value();
                // Characters that the grammar demands be escaped (controls, quote and backslash)
                // are replaced by an apostrophe. Everything else goes in as raw UTF-8 of one to
                // four bytes.
                out += code < 0x20 || code == '"' || code == '\\' ? string("'") : encode_utf8(code);
                break;
            }
            default:
                // The reader also accepts strings in single quotes, so an apostrophe inside double
                // quotes checks that a string ends at the kind of quote that opened it.
                out += '\'';
                break;
            }
        }
        out += '"';
    }

    void key(string& out)
    {
        // Drawing a third of the keys from six fixed ones makes duplicates in one object likely,
        // which tests that the later member wins. The set also tests order: "B" before "a", "a"
        // before "ab", the empty key first and the non-ASCII key last.
        static const char* const common[] = { "\"a\"", "\"b\"", "\"B\"", "\"ab\"", "\"\xc3\xa9\"", "\"\"" };
        if (pick(0, 2) == 0)
            out += common[pick(0, 5)];
        else
            string_literal(out);
    }

    // Keeps to the standard's number grammar: a whole part is 0 alone or starts with 1 to 9, and a
    // point is followed by at least one digit. The whole part has at most 1 + 14 = 15 digits,
    // below 2 to the power 53, so a double holds it exactly. Exponents are left out because
    // json_parse does not read them.
    void number(string& out)
    {
        if (pick(0, 2) == 0)
            out += '-';
        if (pick(0, 4) == 0) {
            out += '0';
        } else {
            out += static_cast<char>('1' + pick(0, 8));
            for (int n = pick(0, 14); n > 0; n--)
                out += static_cast<char>('0' + pick(0, 9));
        }
        if (pick(0, 1) == 0) {
            out += '.';
            for (int n = pick(1, 6); n > 0; n--)
                out += static_cast<char>('0' + pick(0, 9));
        }
    }

    void value(string& out, int depth)
    {
        // The top level is a string, an array or an object. From depth 5 on the choice is limited
        // to null, booleans, numbers and strings, which ends the recursion: at most five
        // containers are nested, far below JSON_MAX_DEPTH.
        int kind = depth == 0 ? pick(3, 5) : depth >= 5 ? pick(0, 3) : pick(0, 5);
        switch (kind) {
        case 0: out += "null"; break;
        case 1: out += pick(0, 1) ? "true" : "false"; break;
        case 2: number(out); break;
        case 3: string_literal(out); break;
        case 4:
            out += '[';
            for (int n = pick(0, 5), k = 0; k < n; k++) {
                if (k > 0)
                    out += ',';
                blanks(out);
                value(out, depth + 1);
                blanks(out);
            }
            out += ']';
            break;
        default:
            out += '{';
            // Keys are not compared with those already written, so an object may repeat one. Such
            // a document is still standard, and both readers are expected to keep the last value.
            for (int n = pick(0, 5), k = 0; k < n; k++) {
                if (k > 0)
                    out += ',';
                blanks(out);
                key(out);
                blanks(out);
                out += ':';
                blanks(out);
                value(out, depth + 1);
                blanks(out);
            }
            out += '}';
            break;
        }
    }

    string document()
    {
        string out;
        blanks(out);
        value(out, 0);
        blanks(out);
        return out;
    }
};

} // namespace

// --- the reader ------------------------------------------------------------------

// What each text parses to, serialised, and the exact lines it logs.
static const struct {
    // A C string, so no row can hold a NUL byte; the tokenizer test has a row for that.
    const char* in;
    // The written form of the result, so it also shows truncated numbers, sorted members and what
    // was kept before an error.
    const char* want;
    const char* logs; // lines joined with '|'
} parse_rows[] = {
    { R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})", "" },
    { R"({"a":1,"a":2})", R"({"a":2})", "" },
    { R"({"a":{"b":1},"a":{"c":2}})", R"({"a":{"c":2}})", "" },
    { "[1,]", "[1]", "" },
    { "[,1]", "[null,1]", "" },
    { R"({"a":})", R"({"a":null})", "" },
    { R"({"a":1,})", R"({"a":1})", "" },
    { R"({"a":[1,{"b":}]})", R"({"a":[1,{"b":null}]})", "" },
    { "[1 2]", "[1]", "JSON: Expect comma but got 2" },
    { "[[1 2]]", "[[1]]", "JSON: Expect comma but got 2|JSON: Expect comma but got 2" },
    { R"({"a" 1})", "{}", "JSON: Expect colon but got 1" },
    { R"({"a" "b"})", "{}", "JSON: Expect colon but got b" },
    { "{1:2}", "{}", "JSON: Expect name but got 1" },
    { R"({"a":1 "b":2})", R"({"a":1})", "JSON: Expect comma but got b" },
    { R"([{"a":1 2}])", R"([{"a":1}])", "JSON: Expect comma but got 2|JSON: Expect comma but got 2" },
    { R"({"k":[1 2]})", R"({"k":[1]})", "JSON: Expect comma but got 2|JSON: Expect comma but got 2" },
    // No exponents: "1e5" fails the decimal test and "1e-5" is two tokens.
    { "[1e5]", "[null]", "JSON: Expect comma but got 1e5" },
    { "[1E5]", "[null]", "JSON: Expect comma but got 1E5" },
    { "[1e-5]", "[null]", "JSON: Expect comma but got 1e" },
    { "[1.2.3]", "[null]", "JSON: Expect comma but got 1.2.3" },
    { "[-]", "[null]", "JSON: Expect comma but got -" },
    { "[+1]", "[null]", "JSON: Expect comma but got +" },
    { "[tru]", "[null]", "JSON: Expect comma but got t" },
    { "[nullx]", "[null]", "JSON: Expect comma but got x" },
    { "[true false]", "[true]", "JSON: Expect comma but got false" },
    { "-2.75", "-2", "" },
    { "[3.9,-3.9,0.5,-0.5,-0,5.]", "[3,-3,0,0,0,5]", "" },
    { "[9007199254740993]", "[9007199254740992]", "" },
    { "[99999999999999999999,-99999999999999999999]",
      "[9223372036854775807,-9223372036854775808]", "" },
    { "{'k':'v'}", R"({"k":"v"})", "" },
    { R"(['it"s',"it's"])", R"(["it\"s","it's"])", "" },
    { R"({"b":1,"B":2,"a":3,"\u00e9":4,"ab":5})", "{\"B\":2,\"a\":3,\"ab\":5,\"b\":1,\"\xc3\xa9\":4}", "" },
    { "", "null", "" },
    { " \t\r\n ", "null", "" },
    { "nullx", "null", "" },
    { "true", "true", "" },
    { "1 2", "1", "" },
    { "]", "null", "" },
    { "[1,2", "[1,2]", "" },
    { R"(["abc)", "[]", "" },
    { R"({"a":"x","b)", R"({"a":"x"})", "" },
    { R"({"a":)", "{}", "" },
    { "[\"\\\"]", "[]", "" }, // the escaped quote leaves the string open
};

TEST(JsonParse, EdgeCasesSerialiseAsExpected)
{
    for (const auto& r : parse_rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(parse_and_write(r.in), r.want);
    }
}

// An error inside nested values is logged once for each open array or object. In "[[1 2]]" the
// inner array stops at the 2, and the outer one then finds the same 2 where it wants a comma,
// hence two equal lines. The log may fold them; lines_logged_by counts them out again.
TEST(JsonParse, LogsTheExactLinesOncePerLevel)
{
    for (const auto& r : parse_rows) {
        SCOPED_TRACE(r.in);
        json_value v;
        std::vector<string> lines = lines_logged_by([&] { json_parse(v, S(r.in)); });
        EXPECT_EQ(join_lines(lines), r.logs);
    }
}

TEST(JsonParse, LogsNothingBelowLevelFive)
{
    json_value v;
    std::vector<string> lines = lines_logged_by([&] { json_parse(v, S("[1 2]")); }, 4);
    EXPECT_TRUE(lines.empty()) << join_lines(lines);
    // The log level decides what is reported, not what is read: the array is cut at the same place
    // as with logging on.
    EXPECT_EQ(to_std(json_to_string(v)), "[1]");
}

TEST(JsonParse, KindsAndFieldsOfParsedValues)
{
    json_value v;
    json_parse(v, S(R"({"n":-2.75,"s":"x","t":true,"f":false,"z":null,"a":[1,"b"],"o":{}})"));
    ASSERT_EQ(v.kind, JSON_OBJECT);
    ASSERT_EQ(json_object_size(v), 7u);
    // Members come in key order.
    string names;
    for (uint32_t i = 0; i < json_object_size(v); i++)
        names += to_std(json_member_name(json_object_members(v)[i]));
    EXPECT_EQ(names, "afnostz");
    EXPECT_EQ(member(v, "n").kind, JSON_NUMBER);
    EXPECT_DOUBLE_EQ(member(v, "n").number, -2.75);
    EXPECT_EQ(member(v, "s").kind, JSON_STRING);
    EXPECT_EQ(text_of(member(v, "s")), "x");
    EXPECT_EQ(member(v, "t").kind, JSON_BOOLEAN);
    EXPECT_TRUE(member(v, "t").boolean);
    EXPECT_EQ(member(v, "f").kind, JSON_BOOLEAN);
    EXPECT_FALSE(member(v, "f").boolean);
    EXPECT_EQ(member(v, "z").kind, JSON_NULL);
    const json_value& a = member(v, "a");
    ASSERT_EQ(a.kind, JSON_ARRAY);
    ASSERT_EQ(json_array_size(a), 2u);
    EXPECT_EQ(json_array_items(a)[0].number, 1);
    EXPECT_EQ(text_of(json_array_at(a, 1)), "b");
    // Index 2 is one past the last of the two elements and must give the shared null value rather
    // than read beyond the array.
    EXPECT_EQ(json_array_at(a, 2).kind, JSON_NULL);
    EXPECT_EQ(member(v, "o").kind, JSON_OBJECT);
    EXPECT_EQ(json_object_size(member(v, "o")), 0u);
    // Accessors of the wrong kind give nothing.
    EXPECT_EQ(json_array_size(v), 0u);
    EXPECT_EQ(json_array_items(v), nullptr);
    EXPECT_EQ(json_object_size(a), 0u);
    EXPECT_EQ(json_object_members(a), nullptr);
    EXPECT_EQ(text_of(a), "");

    // Parsing again replaces everything that was there.
    json_parse(v, S("7"));
    EXPECT_EQ(v.kind, JSON_NUMBER);
    EXPECT_EQ(json_object_size(v), 0u);
    json_parse(v, S(""));
    EXPECT_EQ(v.kind, JSON_NULL);
    // The number is back at 0, not the 7 left by the parse before, so a reused value shows nothing
    // of its earlier content.
    EXPECT_EQ(v.number, 0);
}

// Shows where bare tokens end. A minus sign starts a new token, so "1e-5" falls apart, while
// letters e and E stay inside a number. The known words end after their last letter whatever
// follows. Any other byte is a token of its own, so a two-byte character outside a string gives
// two. Vertical tab is no blank here.
TEST(JsonTokenize, SplitsAsTheReaderSeesIt)
{
    static const struct {
        // A std::string, not a C string, because one row contains a NUL byte and needs its length
        // given.
        string in;
        std::vector<std::pair<bool, string>> want; // is_string, text
    } rows[] = {
        { "1e-5", { { false, "1e" }, { false, "-5" } } },
        { "nullx", { { false, "null" }, { false, "x" } } },
        { "truefalse", { { false, "true" }, { false, "false" } } },
        { "-1.5E3x", { { false, "-1.5E3" }, { false, "x" } } },
        { "'a\"b' \"c'd\"", { { true, "a\"b" }, { true, "c'd" } } },
        { R"({"a":[1,2]})", { { false, "{" }, { true, "a" }, { false, ":" }, { false, "[" },
                              { false, "1" }, { false, "," }, { false, "2" }, { false, "]" },
                              { false, "}" } } },
        { "\"\"", { { true, "" } } },
        { "[1,\"x", { { false, "[" }, { false, "1" }, { false, "," } } },
        { "\"a\\\"", {} },
        { " \x0b\t\x01 ", { { false, "\x0b" }, { false, "\x01" } } },
        { string("a\0b", 3), { { false, "a" }, { false, string(1, '\0') }, { false, "b" } } },
        { "\xc3\xa9", { { false, "\xc3" }, { false, "\xa9" } } },
        { "\r\n", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        std::vector<json_token> tokens;
        json_tokenize(S(r.in), tokens);
        // Must stop the test on a mismatch, since the loop below uses the index of a token for the
        // expected list as well.
        ASSERT_EQ(tokens.size(), r.want.size());
        for (size_t i = 0; i < tokens.size(); i++) {
            EXPECT_EQ(tokens[i].is_string, r.want[i].first) << i;
            EXPECT_EQ(to_std(tokens[i].text), r.want[i].second) << i;
        }
    }
}

TEST(JsonParse, DecodesEveryEscapeForm)
{
    static const struct {
        const char* inside; // between double quotes
        // A std::string because several results contain NUL bytes, which need an explicit length.
        // Digits are not checked: in "\xZZ" each Z counts as 0, and "\1ab" gives 0xFA, the low
        // byte of 1*64 + 49*8 + 50 = 506, with 49 and 50 the distances of a and b from the
        // character 0. An escape cut short by the end of the string loses just its backslash.
        string want;
    } rows[] = {
        { R"(\u00e9\O\101)", string("\xc3\xa9\0A", 4) },
        // An escaped surrogate pair is one code point: four UTF-8 bytes.
        // A half without its partner keeps its three-byte form.
        { R"(\ud83d\ude00)", "\xf0\x9f\x98\x80" },
        { R"(\uD83D\uDE00x)", "\xf0\x9f\x98\x80x" },
        { R"(\ud800\udc00\udbff\udfff)", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf" },
        { R"(\ud83d)", "\xed\xa0\xbd" },
        { R"(\ude00\ud83d)", "\xed\xb8\x80\xed\xa0\xbd" },
        { R"(\ud83dx\ude00)", "\xed\xa0\xbdx\xed\xb8\x80" },
        { R"(\ud83d\u0041)", "\xed\xa0\xbd" "A" },
        { R"(\ud83d\ud83d\ude00)", "\xed\xa0\xbd\xf0\x9f\x98\x80" },
        { R"(\ud83d\n\ude00)", "\xed\xa0\xbd\n\xed\xb8\x80" },
        { R"(\ud83d\ude0)", "\xed\xa0\xbd" "ude0" }, // the second escape does not fit
        { R"(\b\f\n\r\t\v)", "\x08\x0c\x0a\x0d\x09\x0b" },
        { R"(\'\"\\)", "'\"\\" },
        { R"(\/\q\ )", "/q " },
        { R"(\x41\x4a\x4A)", "AJJ" },
        { R"(\xZZ\xG1)", string("\0\x01", 2) },
        { R"(a\x4)", "ax4" },
        { R"(\x)", "x" },
        { R"(\012\777\1ab)", "\n\xff\xfa" },
        { R"(\7a)", "7a" },
        { R"(\O12)", string("\0" "12", 3) },
        { R"(\u0000)", string(1, '\0') },
        { R"(\u007f\u0080\u07ff\u0800\uFFFF)", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf" },
        { R"(\uzzzz)", string(1, '\0') },
        { R"(\u12345)", "\xe1\x88\xb4" "5" },
        { R"(\u00)", "u00" },
        { R"(\u004)", "u004" },
        { "caf\xe9", "caf\xe9" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.inside);
        json_value v;
        json_parse(v, S(string("\"") + r.inside + "\""));
        ASSERT_EQ(v.kind, JSON_STRING);
        // Compared as hex, so that a failure shows control bytes and broken UTF-8 in readable
        // form.
        EXPECT_EQ(to_hex(text_of(v)), to_hex(r.want));
    }
    json_value v;
    // The rows above are all put between double quotes; this covers an escaped apostrophe in a
    // string that apostrophes enclose.
    json_parse(v, S(R"('it\'s')"));
    EXPECT_EQ(text_of(v), "it's");
}

// Every decimal number reads exactly as the "%lf" scan reads it, short
// ones and long ones alike.
TEST(JsonParse, NumbersReadAsTheDecimalScan)
{
    std::mt19937 rng(17);
    // May start with zeros, which the tolerant reader accepts, as in "00012.50".
    auto digits = [&](int n) {
        string s;
        for (int k = 0; k < n; k++)
            s += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
        return s;
    };
    // Hand-picked edges: negative zero, a point with no digits on one side, 15 against 16 digits,
    // and 9007199254740993, which is 2 to the power 53 plus 1 and has no exact double.
    std::vector<string> texts = { "0", "-0", "5.", "-5.", "0.1", "0.3", "123456789012345",
                                  "1234567890123456", "999999999999999.9", "0.000000000000001",
                                  "9007199254740993", "00012.50", "-.5", "4.35" };
    for (int k = 0; k < 3000; k++) {
        int whole = std::uniform_int_distribution<int>(1, 18)(rng);
        int fraction = std::uniform_int_distribution<int>(0, 18)(rng);
        string t = (k % 3 == 0 ? "-" : "") + digits(whole);
        // When no fraction was drawn, every fifth text still gets its point, which gives numbers
        // such as "12." with nothing after it.
        if (fraction > 0 || k % 5 == 0)
            t += "." + digits(fraction);
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        json_value v;
        json_parse(v, S(t));
        ASSERT_EQ(v.kind, JSON_NUMBER);
        double want = to_double(S(t));
        // Compares the bits instead of the values. With == the numbers 0 and -0 would pass as
        // equal; here the sign must match as well as the last bit of the fraction.
        EXPECT_EQ(memcmp(&v.number, &want, sizeof want), 0) << v.number << " " << want;
    }
}

// A client that escapes every character beyond ASCII (python's json does
// by default) gets its emoji back as the same characters, not as six
// Latin-1 escapes of the halves' bytes. A lone half is no UTF-8, so its
// string goes back the Latin-1 way.
TEST(JsonParse, SurrogatePairsWriteBackAsTheirCharacter)
{
    EXPECT_EQ(parse_and_write(R"(["\ud83d\ude00"])"), "[\"\xf0\x9f\x98\x80\"]");
    // The lone half is stored as the bytes ED A0 BD. They are no valid UTF-8, so each byte is
    // written as the Latin-1 character of its value: three escapes for one half.
    EXPECT_EQ(parse_and_write(R"(["\ud83d"])"), R"(["\u00ed\u00a0\u00bd"])");
    EXPECT_EQ(parse_and_write(R"(["caf\u00e9"])"), "[\"caf\xc3\xa9\"]");
}

// --- nesting limit -------------------------------------------------------------------

TEST(JsonParse, NestingUpToTheLimitIsKept)
{
    // The limit itself is allowed: 512 opening brackets are read without a log line and written
    // back byte for byte.
    const string deep = string(JSON_MAX_DEPTH, '[') + string(JSON_MAX_DEPTH, ']');
    std::vector<string> lines;
    string out;
    lines = lines_logged_by([&] { out = parse_and_write(deep); });
    EXPECT_EQ(out, deep);
    EXPECT_TRUE(lines.empty());
}

TEST(JsonParse, NestingPastTheLimitIsCutOffAsMalformed)
{
    // The opening bracket past the limit is an unexpected token: the
    // innermost array keeps a null and every level reports the bracket.
    const int n = JSON_MAX_DEPTH + 1;
    const string deep = string(n, '[') + string(n, ']');
    string out;
    std::vector<string> lines = lines_logged_by([&] { out = parse_and_write(deep); });
    EXPECT_EQ(out, string(JSON_MAX_DEPTH, '[') + "null" + string(JSON_MAX_DEPTH, ']'));
    // One line for each array open at the time. With 513 brackets, 512 arrays are open when the
    // last bracket is refused, and each of them in turn finds it where a comma should be.
    ASSERT_EQ(lines.size(), static_cast<size_t>(JSON_MAX_DEPTH));
    EXPECT_EQ(lines.front(), "JSON: Expect comma but got [");
    EXPECT_EQ(lines.back(), "JSON: Expect comma but got [");

    string objects;
    for (int k = 0; k < n; k++)
        objects += "{\"a\":";
    // The 1 is not reached: the brace of the 513th object is refused first, so the innermost
    // member that was kept has the value null.
    objects += "1" + string(n, '}');
    string want;
    for (int k = 0; k < JSON_MAX_DEPTH; k++)
        want += "{\"a\":";
    want += "null" + string(JSON_MAX_DEPTH, '}');
    lines = lines_logged_by([&] { out = parse_and_write(objects); });
    EXPECT_EQ(out, want);
    EXPECT_EQ(lines.size(), static_cast<size_t>(JSON_MAX_DEPTH));
}

TEST(JsonParse, HostileInputEndsWithoutExhaustingTheStack)
{
    // Each unit, repeated to a million bytes, strains the reader in its own way: plain nesting of
    // arrays, of objects and of both mixed, and units whose second token is wrong, so that reading
    // stops early.
    static const char* const units[] = { "[", "{\"a\":", "[{\"k\":[", "['", "[-", "{" };
    for (const char* unit : units) {
        SCOPED_TRACE(unit);
        string text;
        while (text.size() < 1000000)
            text += unit;
        json_value v;
        json_parse(v, S(text));
        string out = to_std(json_to_string(v));
        // Bounds the output by the depth limit, not by the input. The dearest unit is the object
        // one: five bytes to open a level and one to close it, six in all, so ten per level and a
        // little extra for the innermost value leave room.
        EXPECT_LE(out.size(), 10u * JSON_MAX_DEPTH + 16);
        // What came back is itself within the limit and reads back the same.
        EXPECT_EQ(parse_and_write(out), out);
    }
    // A long string of escapes is scanned once, not once per backslash.
    string escapes = "\"";
    // Builds 500000 escapes of two bytes, each decoding to one character. The one at index 999 is
    // an escaped quote and must not end the string, which the length and the character at that
    // index confirm below.
    for (int k = 0; k < 500000; k++)
        escapes += k == 999 ? "\\\"" : "\\q";
    json_value v;
    json_parse(v, S(escapes + "\""));
    ASSERT_EQ(v.kind, JSON_STRING);
    ASSERT_EQ(v.count, 500000u);
    EXPECT_EQ(text_of(v)[999], '"');
}

// --- writer -----------------------------------------------------------------------------

TEST(JsonToString, WritesEveryKindCompactly)
{
    // The members are set in the order t, n, x, q, i, l, k and must be written sorted by key. The
    // rows mix the writer's special cases: saturated numbers, NaN as 0, an unknown kind as null,
    // and a key that itself needs escaping.
    json_value v;
    json_make_object(v);
    json_set_string(v, S("t"), S("caf\xe9\n\"q\""));
    json_set_member(v, S("n"), number_value(-1e30));
    json_value odd;
    // Sets the field directly, because no function makes a value of an unknown kind. The copy made
    // by json_set_member has to cope with it too.
    odd.kind = 9; // no such kind
    json_set_member(v, S("x"), odd);
    json_set_member(v, S("q"), number_value(std::nan("")));
    json_set_member(v, S("i"), number_value(INFINITY));
    json_value list;
    json_make_array(list);
    json_append(list, json_value());
    json_value no;
    json_make_bool(no, false);
    json_append(list, no);
    json_set_member(v, S("l"), list);
    json_value key;
    json_make_object(key);
    json_set_member(v, S("k\"\\"), key);
    // The string is no UTF-8 (0xE9 alone), so it is escaped as Latin-1.
    EXPECT_EQ(to_std(json_to_string(v)),
              R"({"i":9223372036854775807,"k\"\\":{},"l":[null,false],"n":-9223372036854775808,)"
              R"("q":0,"t":"caf\u00e9\n\"q\"","x":null})");
}

// The writer escapes strings itself, into its one buffer; it must give
// what json_escape gives, which every other JSON producer uses.
TEST(JsonToString, EscapesStringsAsJsonEscapeDoes)
{
    // Aims at places where a fast path could go wrong: a quote straight after eight plain bytes, a
    // special byte at the end of a long text, characters cut off in the middle, a bad byte after
    // 5000 good ones that changes how the text counts as a whole, and 9000 control bytes that each
    // grow to a six-byte escape.
    std::vector<string> texts = { "", "plain", "say \"hi\"", "a\\b", "\x08\x0c\n\r\t\x0b\x01\x1f",
                                  string("\0", 1), "\x7f~", "caf\xc3\xa9", "caf\xe9", "\xf0\x9f\x98\x80",
                                  "\xed\xa0\xbd", "\xc3", "long ascii text that runs past eight bytes\x7f",
                                  "eight by\"tes", "\xe2\x82\xac\xe2\x82", string(5000, 'x') + "\xff",
                                  string(9000, '\x01') };
    std::mt19937 rng(45);
    // Holds lead and continuation bytes of real characters beside quotes, controls and stray
    // bytes. Random draws from so small a set often form valid UTF-8 and just as often break it;
    // evenly drawn bytes would seldom form a valid character of three bytes.
    static const char alphabet[] = { 'a', ' ', '"', '\\', '\x01', '\x1f', '\x7f', '\x80', '\xbf', '\xc3',
                                     '\xa9', '\xe2', '\x82', '\xac', '\xf0', '\x9f', '\xed', '\xff' };
    for (int k = 0; k < 2000; k++) {
        string t;
        for (int n = std::uniform_int_distribution<int>(0, 40)(rng); n > 0; n--)
            t += alphabet[std::uniform_int_distribution<int>(0, sizeof alphabet - 1)(rng)];
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        // Cut to 64 bytes so that the long texts do not flood the failure message.
        SCOPED_TRACE(to_hex(t.substr(0, 64)));
        json_value v;
        json_make_string(v, S(t));
        EXPECT_EQ(to_std(json_to_string(v)), "\"" + to_std(json_escape(S(t))) + "\"");
    }
}

// --- getters ------------------------------------------------------------------------------

TEST(JsonGetters, GiveTheMemberOnlyForItsOwnKind)
{
    json_value v;
    json_parse(v, S(R"({"s":"5","i":3.9,"m":-3.9,"b":true,"o":{"x":"y"},"a":[1],"z":null,)"
                    R"("big":3000000000,"neg":-3000000000,"huge":99999999999999999999,)"
                    R"("edge":2147483647.9,"low":-2147483648.9})"));
    // Each name is put to every getter, so a row also shows what the getters of other kinds must
    // give. The string "5" is not turned into a number, true is not read as 1, and a null member
    // looks the same as a missing one.
    static const struct {
        const char* name;
        const char* string;
        bool has_string, has_object, has_array, has_int;
        int32_t int_value;
        int64_t long_value;
        bool bool_value, has_bool;
    } rows[] = {
        { "s", "5", true, false, false, false, 0, 0, false, false },
        { "i", "", false, false, false, true, 3, 3, false, false },
        { "m", "", false, false, false, true, -3, -3, false, false },
        { "b", "", false, false, false, false, 0, 0, true, true },
        { "o", "", false, true, false, false, 0, 0, false, false },
        { "a", "", false, false, true, false, 0, 0, false, false },
        { "z", "", false, false, false, false, 0, 0, false, false },
        { "missing", "", false, false, false, false, 0, 0, false, false },
        { "big", "", false, false, false, true, INT32_MAX, 3000000000LL, false, false },
        { "neg", "", false, false, false, true, INT32_MIN, -3000000000LL, false, false },
        { "huge", "", false, false, false, true, INT32_MAX, INT64_MAX, false, false },
        { "edge", "", false, false, false, true, INT32_MAX, 2147483647, false, false },
        { "low", "", false, false, false, true, INT32_MIN, -2147483648LL, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const str name = S(r.name);
        EXPECT_EQ(to_std(json_get_string(v, name)), r.string);
        EXPECT_EQ(json_has_string(v, name), r.has_string);
        EXPECT_EQ(json_has_object(v, name), r.has_object);
        EXPECT_EQ(json_has_array(v, name), r.has_array);
        EXPECT_EQ(json_has_int(v, name), r.has_int);
        EXPECT_EQ(json_get_int(v, name), r.int_value);
        EXPECT_EQ(json_get_long(v, name), r.long_value);
        EXPECT_EQ(json_get_bool(v, name), r.bool_value);
        EXPECT_EQ(json_has_bool(v, name), r.has_bool);
        EXPECT_EQ(json_get_object(v, name).kind, r.has_object ? JSON_OBJECT : JSON_NULL);
        EXPECT_EQ(json_get_array(v, name).kind, r.has_array ? JSON_ARRAY : JSON_NULL);
    }
    // Members come by reference, and chains through missing members are safe.
    EXPECT_EQ(&json_get_object(v, S("o")), &member(v, "o"));
    EXPECT_EQ(&json_get_array(v, S("a")), &member(v, "a"));
    EXPECT_EQ(to_std(json_get_string(json_get_object(v, S("o")), S("x"))), "y");
    EXPECT_EQ(to_std(json_get_string(json_get_object(v, S("nope")), S("x"))), "");
    // Each step misses: "o" is an object, not an array, so the array getter gives its null value;
    // that has no member "a", and the result of this has no "i". The chain ends in 0.
    EXPECT_EQ(json_get_int(json_get_object(json_get_array(v, S("o")), S("a")), S("i")), 0);
}

TEST(JsonGetters, NeedAnObjectAndShareTwoNullValues)
{
    // The first two texts contain the name "a", once inside an array's element and once as the
    // string itself. Neither may be found, as getters look at the members of the value they are
    // given and nowhere deeper.
    static const char* const texts[] = { "[{\"a\":\"x\"}]", "\"a\"", "null", "5", "" };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        json_value v;
        json_parse(v, S(t));
        const str a = S("a");
        EXPECT_EQ(to_std(json_get_string(v, a)), "");
        EXPECT_FALSE(json_has_string(v, a));
        EXPECT_EQ(json_get_int(v, a), 0);
        EXPECT_FALSE(json_get_bool(v, a));
    }
    json_value empty;
    const json_value& o1 = json_get_object(empty, S("a"));
    const json_value& o2 = json_get_object(empty, S("b"));
    const json_value& a1 = json_get_array(empty, S("a"));
    // Addresses are compared, not contents: misses under different names share one null value,
    // while object and array getters use separate ones.
    EXPECT_EQ(&o1, &o2);
    EXPECT_NE(&o1, &a1);
    EXPECT_EQ(&a1, &json_get_array(empty, S("c")));
    EXPECT_EQ(o1.kind, JSON_NULL);
    EXPECT_EQ(a1.kind, JSON_NULL);
    EXPECT_EQ(json_array_size(a1), 0u);
}

TEST(JsonGetters, NumbersSaturateAndNanIsZero)
{
    // The edges of both integer types. 9223372036854775808.0 is 2 to the power 63, one above
    // INT64_MAX, so it must saturate; its negative is exactly INT64_MIN and fits. 2147483648.0 is
    // too large for 32 bits but not for 64, so the two getters differ on it.
    static const struct {
        double number;
        int32_t as_int;
        int64_t as_long;
        const char* written;
    } rows[] = {
        { 3.9, 3, 3, "3" },
        { -3.9, -3, -3, "-3" },
        { 2147483648.0, INT32_MAX, 2147483648LL, "2147483648" },
        { -2147483649.0, INT32_MIN, -2147483649LL, "-2147483649" },
        { 9223372036854775808.0, INT32_MAX, INT64_MAX, "9223372036854775807" },
        { -9223372036854775808.0, INT32_MIN, INT64_MIN, "-9223372036854775808" },
        { 1e300, INT32_MAX, INT64_MAX, "9223372036854775807" },
        { -INFINITY, INT32_MIN, INT64_MIN, "-9223372036854775808" },
        { std::nan(""), 0, 0, "0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.written);
        json_value v;
        json_make_object(v);
        json_set_member(v, S("n"), number_value(r.number));
        EXPECT_EQ(json_get_int(v, S("n")), r.as_int);
        EXPECT_EQ(json_get_long(v, S("n")), r.as_long);
        EXPECT_EQ(to_std(json_to_string(member(v, "n"))), r.written);
    }
}

TEST(JsonSetString, SetsOnObjectsOnly)
{
    json_value v;
    json_parse(v, S(R"({"a":{"deep":[1]},"b":"old"})"));
    // Replaces a whole object by a string; afterwards nothing of the old array below it may be
    // reachable through the member.
    json_set_string(v, S("a"), S("new"));
    json_set_string(v, S("c"), S("added"));
    json_set_string(v, S("b"), json_get_string(v, S("b"))); // its own text
    EXPECT_EQ(to_std(json_to_string(v)), R"({"a":"new","b":"old","c":"added"})");
    EXPECT_EQ(json_array_size(member(v, "a")), 0u);

    static const char* const others[] = { "[1]", "\"x\"", "null", "3" };
    for (const char* t : others) {
        SCOPED_TRACE(t);
        json_value w;
        json_parse(w, S(t));
        string before = to_std(json_to_string(w));
        json_set_string(w, S("a"), S("x"));
        // The value is its own argument here, yet on a kind that is no object the call must leave
        // it untouched.
        json_set_member(w, S("a"), w);
        EXPECT_EQ(to_std(json_to_string(w)), before);
        EXPECT_EQ(json_object_size(w), 0u);
    }
    static const char* const no_arrays[] = { "{\"a\":1}", "\"x\"", "null", "3" };
    for (const char* t : no_arrays) {
        SCOPED_TRACE(t);
        json_value w;
        json_parse(w, S(t));
        json_append(w, w);
        // These texts are already in the writer's compact form, so the input itself serves as the
        // expected result.
        EXPECT_EQ(to_std(json_to_string(w)), t);
    }
}

// --- script helpers ---------------------------------------------------------------------

TEST(JsonScriptHelpers, ParseCallAndSingleQuoteEscapes)
{
    static const struct {
        string in, call, quoted;
    } rows[] = {
        { "", "JSON.parse('')", "" },
        { R"({"a":1})", R"(JSON.parse('{"a":1}'))", R"({"a":1})" },
        { "it's", R"(JSON.parse('it\'s'))", R"(it\'s)" },
        { R"(a\b)", R"(JSON.parse('a\\b'))", R"(a\\b)" },
        { "l1\r\nl2\n", "JSON.parse('l1\\\nl2\\\n')", "l1\r\nl2\n" },
        { "\r", "JSON.parse('')", "\r" },
        { string("\"\0\t", 3), string("JSON.parse('\"\0\t')", 17), string("\"\0\t", 3) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(json_parse_call(S(r.in))), r.call);
        EXPECT_EQ(to_std(escape_single_quotes(S(r.in))), r.quoted);
    }
}

// --- record members ---------------------------------------------------------------------

// A copy owns its own storage: changing or destroying either side leaves
// the other as it was (AddressSanitizer sees any shared block).
TEST(JsonRecord, CopiesAreDeepAndIndependent)
{
    const string text = R"({"k":"x","list":[{"a":"x","n":[1,2]},{"b":true}]})";
    // On the heap so that it can be deleted while its copies are still in use.
    json_value* src = new json_value();
    json_parse(*src, S(text));

    json_value copy;
    json_copy(copy, *src);
    json_set_string(copy, S("k"), S("changed"));
    json_value empty;
    json_make_array(empty);
    json_set_member(copy, S("list"), empty);
    EXPECT_EQ(to_std(json_to_string(*src)), text);
    EXPECT_EQ(to_std(json_to_string(copy)), R"({"k":"changed","list":[]})");

    json_value assigned;
    json_parse(assigned, S(R"({"old":1})"));
    EXPECT_EQ(&json_assign(assigned, *src), &assigned);
    json_value constructed(*src);
    // Copies from a value inside src. Such a value owns no blocks, so the copy must take its own;
    // otherwise the delete below would leave it pointing at freed storage.
    json_value from_member(json_get_array(*src, S("list")));
    delete src;
    EXPECT_EQ(to_std(json_to_string(assigned)), text);
    EXPECT_EQ(to_std(json_to_string(constructed)), text);
    EXPECT_EQ(to_std(json_to_string(from_member)), R"([{"a":"x","n":[1,2]},{"b":true}])");

    // Source and target are the same value, so the old blocks may not be released before their
    // content has been copied.
    json_assign(assigned, assigned);
    EXPECT_EQ(to_std(json_to_string(assigned)), text);
}

TEST(JsonRecord, AssignFromOwnMemberKeepsTheMember)
{
    json_value v;
    json_parse(v, S(R"({"data":{"list":[{"k":"v"},2]},"other":1})"));
    // The source lies in the blocks that the assignment replaces. The new value has to be complete
    // before those are freed. The second assignment repeats this with an array element as the
    // source.
    json_assign(v, json_get_object(v, S("data")));
    EXPECT_EQ(to_std(json_to_string(v)), R"({"list":[{"k":"v"},2]})");
    json_assign(v, json_array_at(json_get_array(v, S("list")), 0));
    EXPECT_EQ(to_std(json_to_string(v)), R"({"k":"v"})");
}

// A moved value hands over its storage; a value inside another one owns
// none, so moving from it copies.
TEST(JsonRecord, MovesHandOverOnlyWhatIsOwned)
{
    json_value v;
    json_parse(v, S(R"({"a":[1,"two"],"b":"x"})"));
    json_value moved(std::move(v));
    EXPECT_EQ(v.kind, JSON_NULL);
    EXPECT_EQ(to_std(json_to_string(moved)), R"({"a":[1,"two"],"b":"x"})");

    // The loop ends with 41 elements and makes the vector move its storage several times. The move
    // constructor is noexcept, so the vector moves the values instead of copying them, and every
    // block list must end up with exactly one owner.
    std::vector<json_value> list(1);
    list[0] = std::move(moved);
    for (int k = 0; k < 40; k++)
        list.push_back(list[0]);  // the vector moves its elements as it grows
    for (const auto& e : list)
        EXPECT_EQ(to_std(json_to_string(e)), R"({"a":[1,"two"],"b":"x"})");

    // The const_cast is needed to reach the move constructor, as a const value would pick the copy
    // constructor. Clearing the list then destroys the owner of the array, and inner must still be
    // whole.
    json_value inner(std::move(const_cast<json_value&>(json_get_array(list[0], S("a")))));
    list.clear();
    EXPECT_EQ(to_std(json_to_string(inner)), R"([1,"two"])");
}

// Members and elements added one by one keep key order and earlier
// values, also where the added value lies inside the target itself.
TEST(JsonBuild, SetMemberAndAppendGrowInPlace)
{
    json_value v;
    json_make_object(v);
    json_value list;
    json_make_array(list);
    string want_list;
    for (int k = 0; k < 300; k++) {
        // The 300 rounds use 150 names, so the first half adds members and the second half
        // replaces them. Name k7 gets 7 and later 157, which is why the check below expects k +
        // 150.
        json_set_member(v, S("k" + std::to_string(k % 150)), number_value(k));
        json_append(list, number_value(k));
        want_list += (k > 0 ? "," : "") + std::to_string(k);
    }
    ASSERT_EQ(json_object_size(v), 150u);
    for (int k = 0; k < 150; k++)
        EXPECT_EQ(json_get_int(v, S("k" + std::to_string(k))), k + 150);
    // Order is by bytes, not by number: k10 comes before k2. Neighbours must rise strictly, which
    // also rules out a duplicate name.
    const json_member* m = json_object_members(v);
    for (uint32_t i = 1; i < json_object_size(v); i++)
        EXPECT_TRUE(less_than(json_member_name(m[i - 1]), json_member_name(m[i])));
    EXPECT_EQ(to_std(json_to_string(list)), "[" + want_list + "]");

    json_value w;
    json_parse(w, S(R"({"a":{"b":[1]}})"));
    json_set_member(w, S("c"), json_get_object(w, S("a")));
    // Puts the object into itself. The copy is of the state before the call, so the new member
    // holds "a" and "c" but no "self".
    json_set_member(w, S("self"), w);
    json_set_member(w, S(""), json_value());
    EXPECT_EQ(to_std(json_to_string(w)),
              R"({"":null,"a":{"b":[1]},"c":{"b":[1]},"self":{"a":{"b":[1]},"c":{"b":[1]}}})");
    json_value a;
    json_parse(a, S("[[1],2]"));
    // The same for an array: the added element is a copy of the two elements present before the
    // call. The next line then appends the first element, whose storage may move while the array
    // grows.
    json_append(a, a);
    json_append(a, json_array_at(a, 0));
    EXPECT_EQ(to_std(json_to_string(a)), "[[1],2,[[1],2],[1]]");

    json_value s;
    json_make_string(s, S("caf\xc3\xa9"));
    EXPECT_EQ(to_std(json_to_string(s)), "\"caf\xc3\xa9\"");
    json_make_string(s, S(""));
    EXPECT_EQ(to_std(json_to_string(s)), "\"\"");
    json_make_bool(s, true);
    EXPECT_EQ(to_std(json_to_string(s)), "true");
}

TEST(JsonRecord, InitAndDestroyLeaveAnEmptyValue)
{
    json_value v;
    EXPECT_EQ(v.kind, JSON_NULL);
    json_parse(v, S(R"({"a":[1,"x"]})"));
    json_destroy(v);
    EXPECT_EQ(v.kind, JSON_NULL);
    EXPECT_EQ(json_object_size(v), 0u);
    EXPECT_EQ(v.chunks, nullptr);

    json_parse(v, S("[true]"));
    // Called on a value that still owns blocks, so it has to release them and clear the count and
    // the pointer, not merely set the kind.
    json_init(v);
    EXPECT_EQ(v.kind, JSON_NULL);
    EXPECT_EQ(v.number, 0);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(json_object_members(v), nullptr);
    EXPECT_EQ(json_array_items(v), nullptr);
    json_make_number(v, 5);
    json_init(v);
    EXPECT_EQ(v.number, 0);
}

// --- against python3 ----------------------------------------------------------------------

// Standard documents without exponents read as python reads them: python's
// sorted compact dump, numbers truncated toward zero, equals our writer's.
TEST(JsonPython, StandardDocumentsMatchPythonsReading)
{
    document_maker maker(3101);
    std::vector<string> documents;
    for (int k = 0; k < 400; k++)
        documents.push_back(maker.document());
    // Joins many documents into one array of at least 300000 bytes, so that a single value
    // outgrows small storage blocks. This adds one level of nesting, still far from the limit.
    string big = "[";
    while (big.size() < 300000) {
        if (big.size() > 1)
            big += ',';
        big += maker.document();
    }
    documents.push_back(big + "]");

    std::vector<string> want = python_run("normalise", documents);
    ASSERT_EQ(want.size(), documents.size()) << "python3 reference did not run";
    for (size_t k = 0; k < documents.size(); k++) {
        SCOPED_TRACE(documents[k].substr(0, 200));
        std::vector<string> lines;
        string ours;
        // The log is checked along with the result: for a standard document without exponents the
        // tolerant reader must have nothing to report.
        lines = lines_logged_by([&] { ours = parse_and_write(documents[k]); });
        EXPECT_EQ(ours, want[k]);
        EXPECT_TRUE(lines.empty()) << join_lines(lines);
    }
}

// Whatever we write, a strict reader takes: every document the tests above
// write, and strings of any bytes (Latin-1 escaped where they are no
// UTF-8).
TEST(JsonPython, PythonReadsBackWhatWeWrite)
{
    std::vector<string> inputs;
    for (const auto& r : parse_rows)
        inputs.push_back(r.in);
    // One level too deep, so what gets written is the cut-off form with a null in the middle.
    inputs.push_back(string(JSON_MAX_DEPTH + 1, '[') + string(JSON_MAX_DEPTH + 1, ']'));
    inputs.push_back(R"(["\ud83d\ude00","\ud83d","\ude00\ud83d","\u0000\O\v\x7f\xff","caf\u00e9"])");
    // Covers keys as well as texts: both hold bytes that are no UTF-8, and the string also has raw
    // control characters, which the reader accepts but the writer has to escape.
    inputs.push_back("{\"caf\xe9\":\"\xc3\xa9\x7f\",\"\xed\xa0\x80\":[\"\x01\x1f\"]}");
    document_maker maker(45);
    for (int k = 0; k < 100; k++)
        inputs.push_back(maker.document());
    std::mt19937 rng(46);
    for (int k = 0; k < 200; k++) {
        string bytes;
        for (int n = std::uniform_int_distribution<int>(0, 30)(rng); n > 0; n--)
            bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        // The escaping doubles backslashes, so random bytes do not form escapes. A double quote
        // among them stays bare and ends the string early; the input is then malformed, but what
        // is written from it must still be valid.
        inputs.push_back("[\"" + to_std(escape_single_quotes(S(bytes))) + "\"]");
    }
    std::vector<string> ours;
    for (const auto& in : inputs)
        ours.push_back(parse_and_write(in));

    std::vector<string> read = python_run("readback", ours);
    ASSERT_EQ(read.size(), ours.size()) << "python3 reference did not run";
    for (size_t k = 0; k < ours.size(); k++) {
        SCOPED_TRACE(to_hex(ours[k].substr(0, 100)));
        EXPECT_NE(read[k], "error");
    }
}

// Characters beyond the BMP travel as escaped surrogate pairs from python
// (its default) and come back from us as their UTF-8, which python reads
// as the same characters.
TEST(JsonPython, SurrogatePairsRoundTripWithPython)
{
    // Some literals are split in two because a hex escape in C++ runs on as long as hex digits
    // follow: without the split, the b after \x80 would be taken into the escape.
    const std::vector<string> texts = { "\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80" "b\xf0\x9f\x8e\x89",
                                        "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",
                                        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80" };
    std::vector<string> dumped = python_run("dumps", texts);
    ASSERT_EQ(dumped.size(), texts.size()) << "python3 reference did not run";
    // Confirms that python really sent an escaped pair. If it sent raw UTF-8, the rest would pass
    // without testing how pairs are joined.
    EXPECT_EQ(dumped[0], R"("\ud83d\ude00")");
    std::vector<string> ours;
    for (size_t k = 0; k < texts.size(); k++) {
        SCOPED_TRACE(dumped[k]);
        json_value v;
        json_parse(v, S(dumped[k]));
        EXPECT_EQ(to_hex(text_of(v)), to_hex(texts[k]));
        ours.push_back(to_std(json_to_string(v)));
        EXPECT_EQ(ours.back(), "\"" + texts[k] + "\"");
    }
    std::vector<string> read = python_run("readback", ours);
    ASSERT_EQ(read.size(), ours.size());
    for (size_t k = 0; k < ours.size(); k++)
        EXPECT_EQ(to_hex(read[k]), to_hex("\"" + texts[k] + "\""));
}

// The strict check takes exactly what python3's json module reads (NaN and
// Infinity refused): a table of the grammar's corners, then random damage
// done to valid documents.
TEST(JsonPython, StrictCheckAgreesWithPython)
{
    // The first rows are valid, among them a lone surrogate escape, which the grammar allows. From
    // the empty text on they are broken, many of them in ways that json_parse tolerates, such as
    // trailing commas, single quotes and leading zeros.
    std::vector<string> texts = {
        "{}", "[]", " \t\r\n[ ] ", "0", "-0", "-0.5e+3", "1E5", "\"\"", "true", "null", "[1,2,[3,{\"a\":[]}]]",
        "{\"a\":1,\"b\":{\"c\":\"\\u00e9\\n\"}}", "\"\\ud800\"", "\"\\/\"",
        "", " ", "{\"a\":", "{\"a\":1,}", "[1,]", "[,1]", "{,}", "01", "1.", ".5", "+1", "1e", "1e+",
        "-", "NaN", "Infinity", "-Infinity", "tru", "nulll", "[1 2]", "{\"a\" 1}", "{1:2}", "{'a':1}",
        "\"a\tb\"", "\"\\x41\"", "\"\\u12g4\"", "\"open", "[1]]", "{}{}", "[1] x", "// c\n1", "\"\\",
        "{\"a\":1 \"b\":2}", "[\"a\",]", "\x0b" "1",
    };
    std::mt19937 rng(66);
    const string pieces = "{}[]\",:0123456789-+.eEtrufalsn \\u";
    for (int k = 0; k < 400; k++) {
        // Contains every kind of value, a fraction with an exponent and two forms of escape, so
        // that a random edit can hit any part of the grammar.
        string doc = "{\"a\":[1,-2.5e3,true,null,\"x\\\"y\"],\"b\":{\"c\":{}},\"d\":\"\\u0041\"}";
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; e++) {
            // May be one past the last byte. Inserting there appends; erasing and replacing have
            // nothing to act on and are skipped, so a document can come through unchanged.
            size_t at = rng() % (doc.size() + 1);
            switch (rng() % 3) {
            case 0: if (at < doc.size()) doc.erase(at, 1); break;
            case 1: doc.insert(at, 1, pieces[rng() % pieces.size()]); break;
            default: if (at < doc.size()) doc[at] = pieces[rng() % pieces.size()];
            }
        }
        texts.push_back(doc);
    }
    std::vector<string> read = python_run("strict", texts);
    ASSERT_EQ(read.size(), texts.size()) << "python3 reference did not run";
    int refused = 0;
    for (size_t k = 0; k < texts.size(); k++) {
        SCOPED_TRACE(texts[k]);
        // Python decides what is expected, since an edit may leave a document valid, for example
        // when it swaps one digit for another.
        EXPECT_EQ(json_text_is_valid(S(texts[k])), read[k] != "error");
        refused += read[k] == "error";
    }
    // Guards against an empty success: if hardly any text were refused, agreement would say little
    // about the checks for broken input.
    EXPECT_GT(refused, 100) << "the damage should break most documents";
    // The depth limit: one level past it is refused, however deep it goes.
    EXPECT_TRUE(json_text_is_valid(S(string(JSON_MAX_DEPTH, '[') + string(JSON_MAX_DEPTH, ']'))));
    EXPECT_FALSE(json_text_is_valid(S(string(JSON_MAX_DEPTH + 1, '[') + string(JSON_MAX_DEPTH + 1, ']'))));
    // Broken in any case, as nothing is closed; the point is that a very long run of brackets is
    // refused without using up the stack.
    EXPECT_FALSE(json_text_is_valid(S(string(100000, '['))));
}
