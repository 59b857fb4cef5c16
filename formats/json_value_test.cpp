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

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

using std::string;

str S(const string& s) { return from_std(s); }


string parse_and_write(const string& text)
{
    json_value v;
    json_parse(v, S(text));
    return to_std(json_to_string(v));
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
    log_marker();
    clear_log();
    f();
    log_marker();
    std::vector<string> lines;
    const string repeated = "Last message repeated ";
    mutex_lock(log_mutex, "lines_logged_by", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        string text = to_std(n->entry.text);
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
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return string(source) + "/formats/json_value_test.py";
    string here = __FILE__;
    return here.substr(0, here.find_last_of('/') + 1) + "json_value_test.py";
}

// python3's normalised serialisation of each document; empty when the
// script could not run.
std::vector<string> python_normalised(const std::vector<string>& documents)
{
    const string in_name = "json_value_in.txt";
    const string out_name = "json_value_out.txt";
    {
        std::ofstream in(in_name, std::ios::binary);
        for (const auto& d : documents)
            in << to_hex(d) << '\n';
    }
    std::remove(out_name.c_str());
    const string command = "python3 '" + script_path() + "' " + in_name + " " + out_name;
    std::vector<string> results;
    if (std::system(command.c_str()) != 0)
        return results;
    std::ifstream out(out_name, std::ios::binary);
    string line;
    while (std::getline(out, line))
        results.push_back(from_hex(line));
    return results;
}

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
    std::mt19937 rng;
    explicit document_maker(unsigned seed) : rng(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void blanks(string& out)
    {
        static const char set[] = " \t\r\n";
        for (int n = pick(0, 3) == 0 ? pick(1, 3) : 0; n > 0; n--)
            out += set[pick(0, 3)];
    }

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
                char hex[8];
                snprintf(hex, sizeof hex, pick(0, 1) ? "\\u%04x" : "\\u%04X", code);
                out += hex;
                break;
            }
            case 3: {
                uint32_t code = scalar_value();
                out += code < 0x20 || code == '"' || code == '\\' ? string("'") : encode_utf8(code);
                break;
            }
            default:
                out += '\'';
                break;
            }
        }
        out += '"';
    }

    void key(string& out)
    {
        static const char* const common[] = { "\"a\"", "\"b\"", "\"B\"", "\"ab\"", "\"\xc3\xa9\"", "\"\"" };
        if (pick(0, 2) == 0)
            out += common[pick(0, 5)];
        else
            string_literal(out);
    }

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
    const char* in;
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
    EXPECT_EQ(to_std(json_to_string(v)), "[1]");
}

TEST(JsonParse, KindsAndFieldsOfParsedValues)
{
    json_value v;
    json_parse(v, S(R"({"n":-2.75,"s":"x","t":true,"f":false,"z":null,"a":[1],"o":{}})"));
    ASSERT_EQ(v.kind, JSON_OBJECT);
    ASSERT_EQ(v.object.size(), 7u);
    EXPECT_EQ(v.object[S("n")].kind, JSON_NUMBER);
    EXPECT_DOUBLE_EQ(v.object[S("n")].number, -2.75);
    EXPECT_EQ(v.object[S("s")].kind, JSON_STRING);
    EXPECT_EQ(to_std(v.object[S("s")].string), "x");
    EXPECT_EQ(v.object[S("t")].kind, JSON_BOOLEAN);
    EXPECT_TRUE(v.object[S("t")].boolean);
    EXPECT_EQ(v.object[S("f")].kind, JSON_BOOLEAN);
    EXPECT_FALSE(v.object[S("f")].boolean);
    EXPECT_EQ(v.object[S("z")].kind, JSON_NULL);
    EXPECT_EQ(v.object[S("a")].kind, JSON_ARRAY);
    EXPECT_EQ(v.object[S("a")].array.size(), 1u);
    EXPECT_EQ(v.object[S("o")].kind, JSON_OBJECT);

    // Parsing again replaces everything that was there.
    json_parse(v, S("7"));
    EXPECT_EQ(v.kind, JSON_NUMBER);
    EXPECT_TRUE(v.object.empty());
    json_parse(v, S(""));
    EXPECT_EQ(v.kind, JSON_NULL);
    EXPECT_EQ(v.number, 0);
}

TEST(JsonTokenize, SplitsAsTheReaderSeesIt)
{
    static const struct {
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
        string want;
    } rows[] = {
        { R"(\u00e9\O\101)", string("\xc3\xa9\0A", 4) },
        { R"(\ud83d\ude00)", "\xed\xa0\xbd\xed\xb8\x80" },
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
        EXPECT_EQ(to_hex(to_std(v.string)), to_hex(r.want));
    }
    json_value v;
    json_parse(v, S(R"('it\'s')"));
    EXPECT_EQ(to_std(v.string), "it's");
}

// Every decimal number reads exactly as the "%lf" scan reads it, short
// ones and long ones alike.
TEST(JsonParse, NumbersReadAsTheDecimalScan)
{
    std::mt19937 rng(17);
    auto digits = [&](int n) {
        string s;
        for (int k = 0; k < n; k++)
            s += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
        return s;
    };
    std::vector<string> texts = { "0", "-0", "5.", "-5.", "0.1", "0.3", "123456789012345",
                                  "1234567890123456", "999999999999999.9", "0.000000000000001",
                                  "9007199254740993", "00012.50", "-.5", "4.35" };
    for (int k = 0; k < 3000; k++) {
        int whole = std::uniform_int_distribution<int>(1, 18)(rng);
        int fraction = std::uniform_int_distribution<int>(0, 18)(rng);
        string t = (k % 3 == 0 ? "-" : "") + digits(whole);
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
        EXPECT_EQ(memcmp(&v.number, &want, sizeof want), 0) << v.number << " " << want;
    }
}

// Deliberate differences from standard JSON readers stay as they are.
TEST(JsonParse, SurrogatePairsStayTwoCodesAndWriteBackAsLatin1)
{
    EXPECT_EQ(parse_and_write(R"(["\ud83d\ude00"])"),
              R"(["\u00ed\u00a0\u00bd\u00ed\u00b8\u0080"])");
    EXPECT_EQ(parse_and_write(R"(["caf\u00e9"])"), "[\"caf\xc3\xa9\"]");
}

// --- nesting limit -------------------------------------------------------------------

TEST(JsonParse, NestingUpToTheLimitIsKept)
{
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
    ASSERT_EQ(lines.size(), static_cast<size_t>(JSON_MAX_DEPTH));
    EXPECT_EQ(lines.front(), "JSON: Expect comma but got [");
    EXPECT_EQ(lines.back(), "JSON: Expect comma but got [");

    string objects;
    for (int k = 0; k < n; k++)
        objects += "{\"a\":";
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
    static const char* const units[] = { "[", "{\"a\":", "[{\"k\":[", "['", "[-", "{" };
    for (const char* unit : units) {
        SCOPED_TRACE(unit);
        string text;
        while (text.size() < 1000000)
            text += unit;
        json_value v;
        json_parse(v, S(text));
        string out = to_std(json_to_string(v));
        EXPECT_LE(out.size(), 10u * JSON_MAX_DEPTH + 16);
        // What came back is itself within the limit and reads back the same.
        EXPECT_EQ(parse_and_write(out), out);
    }
    // A long string of escapes is scanned once, not once per backslash.
    string escapes = "\"";
    for (int k = 0; k < 500000; k++)
        escapes += k == 999 ? "\\\"" : "\\q";
    json_value v;
    json_parse(v, S(escapes + "\""));
    ASSERT_EQ(v.kind, JSON_STRING);
    EXPECT_EQ(string_length(v.string), 500000);
    EXPECT_EQ(string_char_at(v.string, 999), '"');
}

// --- writer -----------------------------------------------------------------------------

TEST(JsonToString, WritesEveryKindCompactly)
{
    json_value v;
    v.kind = JSON_OBJECT;
    json_value& text = v.object[S("t")];
    text.kind = JSON_STRING;
    text.string = S("caf\xe9\n\"q\"");
    json_value& num = v.object[S("n")];
    num.kind = JSON_NUMBER;
    num.number = -1e30;
    json_value& odd = v.object[S("x")];
    odd.kind = 9; // no such kind
    json_value& nan = v.object[S("q")];
    nan.kind = JSON_NUMBER;
    nan.number = std::nan("");
    json_value& inf = v.object[S("i")];
    inf.kind = JSON_NUMBER;
    inf.number = INFINITY;
    json_value& list = v.object[S("l")];
    list.kind = JSON_ARRAY;
    list.array.resize(2);
    list.array[1].kind = JSON_BOOLEAN;
    json_value& key = v.object[S("k\"\\")];
    key.kind = JSON_OBJECT;
    // The string is no UTF-8 (0xE9 alone), so it is escaped as Latin-1.
    EXPECT_EQ(to_std(json_to_string(v)),
              R"({"i":9223372036854775807,"k\"\\":{},"l":[null,false],"n":-9223372036854775808,)"
              R"("q":0,"t":"caf\u00e9\n\"q\"","x":null})");
}

// --- getters ------------------------------------------------------------------------------

TEST(JsonGetters, GiveTheMemberOnlyForItsOwnKind)
{
    json_value v;
    json_parse(v, S(R"({"s":"5","i":3.9,"m":-3.9,"b":true,"o":{"x":"y"},"a":[1],"z":null,)"
                    R"("big":3000000000,"neg":-3000000000,"huge":99999999999999999999,)"
                    R"("edge":2147483647.9,"low":-2147483648.9})"));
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
    EXPECT_EQ(&json_get_object(v, S("o")), &v.object[S("o")]);
    EXPECT_EQ(&json_get_array(v, S("a")), &v.object[S("a")]);
    EXPECT_EQ(to_std(json_get_string(json_get_object(v, S("o")), S("x"))), "y");
    EXPECT_EQ(to_std(json_get_string(json_get_object(v, S("nope")), S("x"))), "");
    EXPECT_EQ(json_get_int(json_get_object(json_get_array(v, S("o")), S("a")), S("i")), 0);
}

TEST(JsonGetters, NeedAnObjectAndShareTwoNullValues)
{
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
    EXPECT_EQ(&o1, &o2);
    EXPECT_NE(&o1, &a1);
    EXPECT_EQ(&a1, &json_get_array(empty, S("c")));
    EXPECT_EQ(o1.kind, JSON_NULL);
    EXPECT_EQ(a1.kind, JSON_NULL);
    EXPECT_TRUE(a1.array.empty());
}

TEST(JsonGetters, NumbersSaturateAndNanIsZero)
{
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
        v.kind = JSON_OBJECT;
        json_value& m = v.object[S("n")];
        m.kind = JSON_NUMBER;
        m.number = r.number;
        EXPECT_EQ(json_get_int(v, S("n")), r.as_int);
        EXPECT_EQ(json_get_long(v, S("n")), r.as_long);
        EXPECT_EQ(to_std(json_to_string(m)), r.written);
    }
}

TEST(JsonSetString, SetsOnObjectsOnly)
{
    json_value v;
    json_parse(v, S(R"({"a":{"deep":[1]},"b":"old"})"));
    json_set_string(v, S("a"), S("new"));
    json_set_string(v, S("c"), S("added"));
    json_set_string(v, S("b"), v.object[S("b")].string); // its own text
    EXPECT_EQ(to_std(json_to_string(v)), R"({"a":"new","b":"old","c":"added"})");
    EXPECT_TRUE(v.object[S("a")].array.empty());

    static const char* const others[] = { "[1]", "\"x\"", "null", "3" };
    for (const char* t : others) {
        SCOPED_TRACE(t);
        json_value w;
        json_parse(w, S(t));
        string before = to_std(json_to_string(w));
        json_set_string(w, S("a"), S("x"));
        EXPECT_EQ(to_std(json_to_string(w)), before);
        EXPECT_TRUE(w.object.empty());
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

TEST(JsonRecord, CopiesAreDeepAndIndependent)
{
    json_value src;
    json_parse(src, S(R"([{"a":"x","n":[1,2]},{"b":true}])"));
    const string before = to_std(json_to_string(src));

    json_value copy;
    json_copy(copy, src);
    copy.array[0].object[S("a")].string = S("changed");
    copy.array[0].object[S("n")].array.clear();
    copy.array[1].object.clear();
    EXPECT_EQ(to_std(json_to_string(src)), before);
    EXPECT_EQ(to_std(json_to_string(copy)), R"([{"a":"changed","n":[]},{}])");

    json_value assigned;
    json_parse(assigned, S(R"({"old":1})"));
    EXPECT_EQ(&json_assign(assigned, src), &assigned);
    EXPECT_EQ(to_std(json_to_string(assigned)), before);
    assigned.array.pop_back();
    EXPECT_EQ(to_std(json_to_string(src)), before);

    json_assign(assigned, assigned);
    EXPECT_EQ(to_std(json_to_string(assigned)), R"([{"a":"x","n":[1,2]}])");
}

TEST(JsonRecord, AssignFromOwnMemberKeepsTheMember)
{
    json_value v;
    json_parse(v, S(R"({"data":{"list":[{"k":"v"},2]},"other":1})"));
    json_assign(v, v.object[S("data")]);
    EXPECT_EQ(to_std(json_to_string(v)), R"({"list":[{"k":"v"},2]})");
    json_assign(v, v.object[S("list")].array[0]);
    EXPECT_EQ(to_std(json_to_string(v)), R"({"k":"v"})");
}

TEST(JsonRecord, InitAndDestroyLeaveAnEmptyValue)
{
    json_value v;
    EXPECT_EQ(v.kind, JSON_NULL);
    json_parse(v, S(R"({"a":[1,"x"]})"));
    v.string = S("left over");
    v.array.resize(3);
    json_destroy(v);
    EXPECT_TRUE(v.object.empty());
    EXPECT_TRUE(v.array.empty());
    EXPECT_EQ(string_length(v.string), 0);

    json_parse(v, S("[true]"));
    v.number = 5;
    v.boolean = true;
    json_init(v);
    EXPECT_EQ(v.kind, JSON_NULL);
    EXPECT_EQ(v.number, 0);
    EXPECT_FALSE(v.boolean);
    EXPECT_TRUE(v.array.empty());
    EXPECT_TRUE(json_object_members(v).empty());
    EXPECT_TRUE(json_array_items(v).empty());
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
    string big = "[";
    while (big.size() < 300000) {
        if (big.size() > 1)
            big += ',';
        big += maker.document();
    }
    documents.push_back(big + "]");

    std::vector<string> want = python_normalised(documents);
    ASSERT_EQ(want.size(), documents.size()) << "python3 reference did not run";
    for (size_t k = 0; k < documents.size(); k++) {
        SCOPED_TRACE(documents[k].substr(0, 200));
        std::vector<string> lines;
        string ours;
        lines = lines_logged_by([&] { ours = parse_and_write(documents[k]); });
        EXPECT_EQ(ours, want[k]);
        EXPECT_TRUE(lines.empty()) << join_lines(lines);
    }
}
