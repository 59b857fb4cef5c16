// Tests of the text encodings: fixed cases, and random inputs checked
// against python3's standard library (encoding_test.py beside this file).
#include "core/encoding.h"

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

using bytes = std::string;


// An environment variable that is set and not empty wins over the path compiled in through
// __FILE__, which may be relative to the directory the compiler ran in.
std::string script_path()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return std::string(source) + "/core/encoding_test.py";
    std::string here = __FILE__;
    // Without a '/' in the path, find_last_of gives npos and npos + 1 wraps to 0, so the bare
    // script name is used, relative to the current directory.
    return here.substr(0, here.find_last_of('/') + 1) + "encoding_test.py";
}

// Runs the reference script once over all inputs; one vector of results
// per input. An empty outer vector means the script failed.
std::vector<std::vector<std::string>> python_reference(const std::string& op,
                                                       const std::vector<std::string>& inputs)
{
    // The names depend only on op and lie in the current directory. Tests that may run at the same
    // time there need different ops, or they overwrite each other's files.
    const std::string in_name = "encoding_" + op + "_in.txt";
    const std::string out_name = "encoding_" + op + "_out.txt";
    {
        // The enclosing block closes the stream, and so flushes it, before the script is started.
        // Hexadecimal keeps line ends and zero bytes of an input from breaking the
        // one-line-per-input format.
        std::ofstream in(in_name, std::ios::binary);
        for (const auto& s : inputs)
            in << to_hex(s) << '\n';
    }
    // An output file left by an earlier run must not be taken for the result of this one.
    std::remove(out_name.c_str());
    const std::string command =
        "python3 '" + script_path() + "' " + op + " " + in_name + " " + out_name;
    std::vector<std::vector<std::string>> results;
    // A failed script gives an empty outer vector, which the callers notice because its size
    // differs from that of their inputs.
    if (std::system(command.c_str()) != 0)
        return results;
    std::ifstream out(out_name, std::ios::binary);
    std::string line;
    // Line k of the output belongs to input k. The script must therefore write a line for an input
    // even when its result is empty.
    while (std::getline(out, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t blank = line.find(' ', start);
            // After the last blank, blank is npos and the count is larger than what is left, so
            // substr takes the rest of the line. An empty line still yields one empty field, which
            // keeps want[k][0] valid.
            fields.push_back(from_hex(line.substr(start, blank - start)));
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        results.push_back(fields);
    }
    return results;
}

// Lengths run from 0 to max_length inclusive, so empty inputs occur too. The callers seed the
// generator with constants, which lets a failing input be met again on the next run.
std::string random_bytes(std::mt19937& rng, int max_length)
{
    std::uniform_int_distribution<int> length(0, max_length);
    // The distribution works on int because the standard does not allow character types for it;
    // the value is narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(static_cast<size_t>(length(rng)), '\0');
    for (auto& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// The lead byte carries the top bits and each further byte six more. For 0x20AC: 0xE0 | 2 is E2,
// 0x80 | 0x02 is 82 and 0x80 | 0x2C is AC. Surrogates and values past 0x10FFFF are not refused
// here, so the caller has to keep them out.
std::string encode_utf8(uint32_t code)
{
    std::string s;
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

// Well-formed UTF-8 from all four length classes, without surrogates.
std::string random_utf8(std::mt19937& rng, int max_chars)
{
    // The class is drawn first and the code within it second. A single draw over all codes would
    // give almost only four-byte characters. The three-byte class is split in two rows to leave
    // out D800 to DFFF.
    static const uint32_t ranges[][2] = {
        {0x00, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF},
    };
    std::uniform_int_distribution<int> count(0, max_chars);
    // The upper bound is inclusive and must stay the index of the last row of ranges.
    std::uniform_int_distribution<int> pick(0, 4);
    std::string s;
    for (int n = count(rng); n > 0; n--) {
        const auto& r = ranges[pick(rng)];
        s += encode_utf8(std::uniform_int_distribution<uint32_t>(r[0], r[1])(rng));
    }
    return s;
}

// Mostly near-valid UTF-8: good characters mixed with overlongs, surrogates,
// values past U+10FFFF, stray and missing continuation bytes.
std::string random_utf8_mix(std::mt19937& rng)
{
    // Neighbouring pieces can complete each other: "\xc3" followed by "\xbf" is a valid U+00FF.
    // The validity of a joined string can therefore not be told from its pieces and is left to the
    // reference.
    static const char* const fragments[] = {
        "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xed\x9f\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", "\x80", "\xbf",
        "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xfe", "\xff", "\xee\x80\x80", "\xef\xbf\xbf",
    };
    std::uniform_int_distribution<int> count(0, 8);
    // The bound follows the size of the table, so a fragment can be added without a change here;
    // the -1 is there because the bound is inclusive.
    std::uniform_int_distribution<int> pick(0, sizeof(fragments) / sizeof(fragments[0]) - 1);
    std::string s;
    for (int n = count(rng); n > 0; n--)
        s += fragments[pick(rng)];
    return s;
}

// Rows that may hold zero bytes go through this, since a plain C string would end at the first of
// them.
str S(const std::string& s)
{
    return from_std(s);
}

} // namespace

// --- HTML and script escapes ---------------------------------------------

TEST(HtmlEscape, BreaksLinesKeepsLeadingBlanksAndEscapesMarkup)
{
    // Two adjacent line-end bytes count as one break in whatever mix: "\n\n", "\r\n", "\n\r" and
    // "\r\r" all give one "<br>". With "\n\n\n" the first two make one break and the third
    // another. Blanks become "&nbsp;" only at the start of a line, so those between y and z stay.
    static const struct { const char* in; const char* want; } rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\n\nb", "a<br>\nb"},
        {"a\r\nb", "a<br>\nb"},
        {"a\n\rb", "a<br>\nb"},
        {"a\r\rb", "a<br>\nb"},
        {"a\n\n\nb", "a<br>\n<br>\nb"},
        {"\n", "<br>\n"},
        {"  x y", "&nbsp;&nbsp;x y"},
        {"x\n  y  z", "x<br>\n&nbsp;&nbsp;y  z"},
        {"<a href=\"x\">&amp;</a>", "&#60;a href=\"x\"&#62;&#38;amp;&#60;/a&#62;"},
        {" < x", "&nbsp;&#60; x"},
        {"'\"\xc3\xa9\t", "'\"\xc3\xa9\t"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(html_escape(str_from_cstr(r.in))), r.want);
    }
}

TEST(HtmlAttributeEscape, ReplacesTheFiveSpecialBytes)
{
    // Both kinds of quote are replaced here, while html_escape leaves them alone, so the value
    // fits an attribute quoted either way. Line ends, backslashes and bytes above 0x7F pass
    // unchanged.
    static const struct { const char* in; const char* want; } rows[] = {
        {"", ""},
        {"value", "value"},
        {"\"'<>&", "&#34;&#39;&#60;&#62;&#38;"},
        {"a\"b", "a&#34;b"},
        {"\n\\\xff", "\n\\\xff"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(html_attribute_escape(str_from_cstr(r.in))), r.want);
    }
}

// Property over random bytes: no special byte survives, everything else is
// kept in place, and undoing the five references gives the input back.
TEST(HtmlAttributeEscape, RandomBytesRoundTrip)
{
    // The loop below relies on each reference being exactly five characters long.
    static const struct { const char* ref; char byte; } refs[] = {
        {"&#34;", '"'}, {"&#39;", '\''}, {"&#60;", '<'}, {"&#62;", '>'}, {"&#38;", '&'},
    };
    std::mt19937 rng(120);
    for (int k = 0; k < 300; k++) {
        const std::string in = random_bytes(rng, 64);
        const std::string out = to_std(html_attribute_escape(S(in)));
        SCOPED_TRACE(to_hex(in));
        std::string back;
        // The header has no step, because a reference advances i by 5 and an ordinary byte by 1.
        for (size_t i = 0; i < out.size();) {
            // '&' is missing from this set since it begins each reference; the assertion after the
            // inner loop deals with it. ASSERT ends the test at the first bad byte.
            ASSERT_EQ(std::string("\"'<>").find(out[i]), std::string::npos);
            bool matched = false;
            for (const auto& r : refs) {
                // Near the end of out, compare takes the shorter tail, which differs from a
                // five-character reference, so nothing is read past the end.
                if (out.compare(i, 5, r.ref) == 0) {
                    back += r.byte;
                    i += 5;
                    matched = true;
                    break;
                }
            }
            ASSERT_TRUE(matched || out[i] != '&');
            if (!matched)
                back += out[i++];
        }
        EXPECT_EQ(back, in);
    }
}

TEST(HtmlCharEntity, WritesUnsignedDecimal)
{
    // The byte has to be treated as unsigned: 0xFF must come out as 255, where a signed char would
    // print as -1.
    EXPECT_EQ(to_std(html_char_entity(0)), "&#0;");
    EXPECT_EQ(to_std(html_char_entity('"')), "&#34;");
    EXPECT_EQ(to_std(html_char_entity(0xFF)), "&#255;");
}

TEST(JsOctalEscape, EscapesMarkupQuotesControlsAndBackslash)
{
    // Three digits are written even for small values, so that a digit following in the text is not
    // read as part of the escape. '<' is 60, or 0*64 + 7*8 + 4, hence "\074". The '/' of a closing
    // tag stays, as the escaped '<' already breaks the tag. Bytes from 0x7F up are left alone.
    static const struct { bytes in; const char* want; } rows[] = {
        {"", ""},
        {"hello world", "hello world"},
        {"</script>", "\\074/script\\076"},
        {"it's \"x\" & y", "it\\047s \\042x\\042 \\046 y"},
        {"a\nb\r\t", "a\\012b\\015\\011"},
        {bytes("\0\x1f", 2), "\\000\\037"},
        // A trailing backslash would escape the closing quote.
        {"c:\\dir\\", "c:\\134dir\\134"},
        {" ~\x7f\x80\xff", " ~\x7f\x80\xff"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(js_octal_escape(S(r.in))), r.want);
    }
}

TEST(OctalEscapeChar, WritesThreeOctalDigits)
{
    EXPECT_EQ(to_std(octal_escape_char('<')), "\\074");
    EXPECT_EQ(to_std(octal_escape_char('\n')), "\\012");
    EXPECT_EQ(to_std(octal_escape_char(0)), "\\000");
    // 0xFF is 3*64 + 7*8 + 7, the largest value a byte can have, so three digits are enough for
    // any input.
    EXPECT_EQ(to_std(octal_escape_char(0xFF)), "\\377");
}

TEST(QuoteEscapes, PrefixQuotesAndBackslashes)
{
    // The two columns differ only where the input has backslashes: escape_double_quotes leaves
    // them single, backslash_escape doubles them. In the last row two backslashes stay two in one
    // column and become four in the other.
    static const struct { const char* in; const char* quotes; const char* both; } rows[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
        {"a\\b\"", "a\\b\\\"", "a\\\\b\\\""},
        {"\\\\", "\\\\", "\\\\\\\\"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(escape_double_quotes(str_from_cstr(r.in))), r.quotes);
        EXPECT_EQ(to_std(backslash_escape(str_from_cstr(r.in))), r.both);
    }
}

// --- URL encoding and form decoding ----------------------------------------

TEST(UrlEncode, KeepsOnlyLettersDigitsAndThreeMarks)
{
    // A blank becomes "%20" and not '+', the digits are lower case, and '~' is escaped as "%7e".
    // Only '_', '.' and '-' pass besides letters and digits.
    static const struct { bytes in; const char* want; } rows[] = {
        {"", ""},
        {"a b/c~", "a%20b%2fc%7e"},
        {"AZaz09_.-", "AZaz09_.-"},
        {"\xc3\xa9", "%c3%a9"},
        {"%+&=?#", "%25%2b%26%3d%3f%23"},
        {bytes("\0\xff", 2), "%00%ff"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(url_encode(S(r.in))), r.want);
    }
}

TEST(UrlEncode, MatchesPythonQuote)
{
    std::mt19937 rng(1201);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++)
        inputs.push_back(random_bytes(rng, 48));
    // This fixed string makes sure the marks near the border between kept and escaped bytes are
    // compared whatever the random part holds.
    inputs.push_back("~_.-/ ");
    const auto want = python_reference("url", inputs);
    // ASSERT is needed here and in the other comparisons with the script: going on after a failed
    // run would index want beyond its end.
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        EXPECT_EQ(to_std(url_encode(S(inputs[k]))), want[k][0]);
    }
}

TEST(UrlDecodeForm, MapsStructureThenDecodesEscapes)
{
    // Structure is mapped before escapes are decoded: '&' becomes a line feed and '=' a colon,
    // while "%26" and "%3D" turn into plain characters of the value. A byte that is no hex digit
    // counts as 32, so "%G1" is 16 * 32 + 1 = 513, of which the low byte 0x01 remains. An escape
    // cut short by the end stays as text.
    static const struct { const char* in; bool plus_literal; bytes want; } rows[] = {
        {"", false, ""},
        {"a=1&b=x+y%21", false, "a:1\nb:x y!"},
        {"x=%41%4", false, "x:A%4"},
        {"a+b", true, "a+b"},
        {"a+b", false, "a b"},
        {"%G1", false, "\x01"},
        {"%%%", false, " "}, // two non-digits: 16 * 32 + 32, low byte 0x20
        {"v=%26%3D%3a", false, "v:&=:"},
        {"%", false, "%"},
        {"%4", false, "%4"},
        {"%00", false, bytes("\0", 1)},
        {"%c3%A9", false, "\xc3\xa9"},
        // A decoded line end must not add a field.
        {"v=a%0Ab=1", false, "v:a b:1"},
        {"v=%0d%0a", false, "v:  "},
        {"%GA", false, " "}, // 16 * 32 + 10 is an LF as well
        {"a=1&&b=", false, "a:1\n\nb:"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(url_decode_form(str_from_cstr(r.in), r.plus_literal)), r.want);
    }
}

// Values only: no structural bytes, no raw line ends, and every '%' starts
// a valid escape.
TEST(UrlDecodeForm, MatchesPythonUnquoteOnValues)
{
    std::mt19937 rng(1202);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++) {
        std::string s;
        // n counts attempts, not bytes. A draw that lands on an excluded byte adds nothing, and an
        // escape adds three characters.
        for (int n = std::uniform_int_distribution<int>(0, 24)(rng); n > 0; n--) {
            int b = byte(rng);
            // A quarter of the attempts give an escape, and a quarter of the remaining ones give a
            // '+'.
            if (kind(rng) == 0) {
                static const char digits[] = "0123456789abcdefABCDEF";
                s += '%';
                // 22 is the number of digits in the table, 10 + 6 + 6, without the terminating
                // zero of the literal.
                s += digits[byte(rng) % 22];
                s += digits[byte(rng) % 22];
            } else if (kind(rng) == 0) {
                s += '+';
            } else if (b != '&' && b != '=' && b != '%' && b != '\r' && b != '\n') {
                s += static_cast<char>(b);
            }
        }
        // Every tenth input ends in escaped line ends, because the decoder writes blanks for them
        // and the comparison must cover that case.
        if (k % 10 == 0)
            s += "%0A%0d";
        inputs.push_back(s);
    }
    // The same inputs are run under two ops, once with '+' standing for a blank and once with '+'
    // kept.
    for (int literal = 0; literal < 2; literal++) {
        const auto want = python_reference(literal ? "form_literal" : "form", inputs);
        ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
        for (size_t k = 0; k < inputs.size(); k++) {
            SCOPED_TRACE(to_hex(inputs[k]));
            EXPECT_EQ(to_std(url_decode_form(S(inputs[k]), literal != 0)), want[k][0]);
        }
    }
}

// --- hexadecimal -----------------------------------------------------------

TEST(HexEncode, WritesTwoDigitsPerByteInEitherCase)
{
    EXPECT_EQ(to_std(hex_encode(empty_str, false)), "");
    // The length is given explicitly, since the data begins with a zero byte.
    EXPECT_EQ(to_std(hex_encode(S(bytes("\0\x0a\xab\xff", 4)), false)), "000aabff");
    EXPECT_EQ(to_std(hex_encode(S(bytes("\0\x0a\xab\xff", 4)), true)), "000AABFF");
}

TEST(HexEncode, MatchesPythonHexlify)
{
    std::mt19937 rng(1203);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++)
        inputs.push_back(random_bytes(rng, 64));
    const auto want = python_reference("hex", inputs);
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        const str encoded = hex_encode(S(inputs[k]), false);
        EXPECT_EQ(to_std(encoded), want[k][0]);
        EXPECT_EQ(to_std(hex_decode(encoded)), inputs[k]);
        // The decoder must accept upper-case digits as well as the lower-case ones of the line
        // before.
        EXPECT_EQ(to_std(hex_decode(hex_encode(S(inputs[k]), true))), inputs[k]);
    }
}

TEST(HexDecode, ReadsPairsAndRejectsBadDigits)
{
    // A bad digit inside a pair empties the whole result, while an odd last byte is merely
    // ignored: "0a0g" gives nothing but "0ag" gives 0x0A. An empty result does not tell a bad
    // input from an empty one.
    static const struct { const char* in; bytes want; } rows[] = {
        {"", ""},
        {"0a1", "\x0a"},
        {"0g", ""},
        {"0a0g", ""}, // good pairs before a bad one are not kept
        {"7", ""},
        {"00fF7e", bytes("\0\xff\x7e", 3)},
        {"0ag", "\x0a"}, // an odd last byte is never looked at
        {" 0a", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(hex_decode(str_from_cstr(r.in))), r.want);
    }
}

TEST(HexToInt, AccumulatesWithWrapAndRejectsNonDigits)
{
    // Only the low 32 bits remain: "100000000" is 2 to the 32nd and wraps to 0. A foreign
    // character makes the whole result 0 rather than ending the number, so "1F;ext" is not 31, and
    // 0 can mean either zero or a refused text.
    static const struct { const char* in; uint32_t want; } rows[] = {
        {"", 0},
        {"1F", 31},
        {"1F;ext", 0},
        {"abcDEF", 0xABCDEF},
        {"ffffffff", 0xFFFFFFFF},
        {"100000000", 0},
        {"1ffffffff", 0xFFFFFFFF},
        {" 1", 0},
        {"-1", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(hex_to_int(str_from_cstr(r.in)), r.want);
    }
}

TEST(HexText, PadsOrCutsToWidth)
{
    // A positive width is exact: shorter numbers get leading zeros and longer ones lose their high
    // digits, so ABCDEF at width 2 is "EF". Width 0 or less writes just the digits needed.
    static const struct { uint32_t value; int width; const char* want; } rows[] = {
        {0, 0, "0"},
        {0x1F, 0, "1F"},
        {0xFFFFFFFF, 0, "FFFFFFFF"},
        {0x80000000, 0, "80000000"},
        {0x1F, 4, "001F"},
        {0xABCDEF, 2, "EF"},
        {0, 3, "000"},
        {1, 16, "0000000000000001"},
        {0xDEADBEEF, 8, "DEADBEEF"},
        {5, 20, "0000000000000005"}, // no padding beyond 16 digits
        {5, -1, "5"},
    };
    for (const auto& r : rows) {
        // The trace shows the value in decimal although the table gives it in hexadecimal.
        SCOPED_TRACE(std::to_string(r.value) + "/" + std::to_string(r.width));
        EXPECT_EQ(to_std(hex_text(r.value, r.width)), r.want);
    }
}

// --- base64 ----------------------------------------------------------------

TEST(Base64Encode, GroupsLinesWithCrlf)
{
    // The count is in groups of four output characters, each made from three input bytes.
    // "abcdefg" with 2 puts six bytes on the first line and the 'g' on the next. CRLF stands
    // between lines only, so the last one has none after it.
    static const struct { const char* in; int groups; const char* want; } rows[] = {
        {"", 18, ""},
        {"f", 32768, "Zg=="},
        {"fo", 32768, "Zm8="},
        {"foo", 32768, "Zm9v"},
        {"foobar", 32768, "Zm9vYmFy"},
        {"abcd", 18, "YWJjZA=="},
        {"abcd", 1, "YWJj\r\nZA=="},
        {"abcdef", 1, "YWJj\r\nZGVm"},
        {"abcdefg", 2, "YWJjZGVm\r\nZw=="},
        {"abcdef", 0, "YWJjZGVm"}, // no positive count: one line
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.in) + "/" + std::to_string(r.groups));
        EXPECT_EQ(to_std(base64_encode(str_from_cstr(r.in), r.groups)), r.want);
    }
}

TEST(Base64Encode, MatchesPythonAndRoundTrips)
{
    std::mt19937 rng(1204);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++)
        inputs.push_back(random_bytes(rng, 200));
    const auto want = python_reference("base64", inputs);
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        const str in = S(inputs[k]);
        // 32768 groups take 98304 bytes, far more than the 200 of the longest input, so this text
        // has no line break.
        const str unbroken = base64_encode(in, 32768);
        EXPECT_EQ(to_std(unbroken), want[k][0]);
        // 18 groups are lines of 72 characters and 16 groups lines of 64. The index into want[k]
        // follows the order in which the script writes its fields.
        EXPECT_EQ(to_std(base64_encode(in, 18)), want[k][1]);
        EXPECT_EQ(to_std(base64_encode(in, 16)), want[k][2]);
        EXPECT_EQ(to_std(base64_decode(unbroken)), inputs[k]);
        // One group per line gives the greatest number of breaks, and the decoder has to skip all
        // of them.
        EXPECT_EQ(to_std(base64_decode(base64_encode(in, 1))), inputs[k]);
        // The fourth field is not compared with an encoder result. It is input to the decoder,
        // which must return the original bytes from it.
        EXPECT_EQ(to_std(base64_decode(S(want[k][3]))), inputs[k]);
    }
}

TEST(Base64Decode, SkipsForeignBytesAndStopsAtPadding)
{
    // Padding is not required: "Zg" holds 12 bits, of which 8 make the 'f' and 4 are dropped,
    // while the 6 bits of "Z" make no byte. The first '=' ends the input, so "=Zm9v" is empty.
    static const struct { const char* in; bytes want; } rows[] = {
        {"", ""},
        {"YW\r\nJj", "abc"},
        {"YQ==YWJj", "a"},
        {"Zm9v YmFy", "foobar"},
        {"!!Zm*9v", "foo"},
        {"Zg", "f"},
        {"Z", ""},
        {"=Zm9v", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"-_-_", ""}, // base64url digits are foreign here
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(base64_decode(str_from_cstr(r.in))), r.want);
    }
}

TEST(Base64UrlDecode, UsesDashUnderscoreAndSkipsPadding)
{
    // With the '=' skipped, "YQ==YWJj" is read as the six digits YQYWJj. Their 36 bits give the
    // four bytes 61 06 16 26, and the last 4 bits are dropped. '+' and '/' are foreign here, the
    // reverse of base64_decode.
    static const struct { const char* in; bytes want; } rows[] = {
        {"", ""},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", ""},
        {"Zm9vYmFy", "foobar"},
        {"YQ==YWJj", from_hex("61061626")}, // '=' is skipped, not an end
        {"Zm9\nvYg", "foob"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(base64url_decode(str_from_cstr(r.in))), r.want);
    }
}

// --- big-endian bytes --------------------------------------------------------

TEST(BigEndian, WritesAndReadsMostSignificantFirst)
{
    // n sets the number of bytes: a larger n adds zeros in front, and a smaller one keeps the low
    // bytes, so 0x01020304 with n = 1 is 04. Both writing functions must agree on every row.
    static const struct { uint32_t value; int n; bytes want; } rows[] = {
        {0x0102, 2, bytes("\x01\x02", 2)},
        {0x0102, 3, bytes("\x00\x01\x02", 3)},
        {0x01020304, 4, bytes("\x01\x02\x03\x04", 4)},
        {0x01020304, 1, bytes("\x04", 1)},
        {0xFFFFFFFF, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + "/" + std::to_string(r.n));
        EXPECT_EQ(to_std(str_from_be_int(r.value, r.n)), r.want);
        EXPECT_EQ(to_std(str_from_be_int2(r.value, r.n)), r.want);
    }
    EXPECT_EQ(be_bytes_to_int(empty_str), 0u);
    EXPECT_EQ(be_bytes_to_int(S("\x80")), 0x80u);
    EXPECT_EQ(be_bytes_to_int(S(bytes("\x00\x01\x02", 3))), 0x0102u);
    // Five bytes do not fit into 32 bits; the first one is shifted out and the last four remain.
    EXPECT_EQ(be_bytes_to_int(S("\x01\x02\x03\x04\x05")), 0x02030405u);
    EXPECT_EQ(be_bytes_to_int(str_from_be_int(0xCAFEBABE, 4)), 0xCAFEBABEu);
}

TEST(BytesFromNumber, GivesHalfTheDigitCountInBytes)
{
    // The digit count is halved and rounded down, so 5 digits give 2 bytes, and a count of 0 or
    // less gives none. Twenty digits ask for 10 bytes from a 64-bit value, and those beyond its
    // width must be zero.
    static const struct { uint64_t value; int digits; bytes want; } rows[] = {
        {0x1234, 4, bytes("\x12\x34", 2)},
        {0x123456, 4, bytes("\x34\x56", 2)},
        {0x1234, 6, bytes("\x00\x12\x34", 3)},
        {0x1234, 5, bytes("\x12\x34", 2)},
        {0x0102030405060708ULL, 16, bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {0xFF, 20, bytes("\0\0\0\0\0\0\0\0\0\xff", 10)},
        {0x1234, 0, ""},
        {0x1234, -2, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + "/" + std::to_string(r.digits));
        EXPECT_EQ(to_std(bytes_from_number(r.value, r.digits)), r.want);
    }
}

// --- UTF-8 and 16-bit code units ---------------------------------------------

TEST(HtmlNumericEntities, ReferencesMultiByteSequences)
{
    // C3 A9 is 3*64 + 41 = 233. A two-byte sequence needs a proper second byte, while longer ones
    // take the low six bits of whatever follows: E2 41 42 is 2*4096 + 1*64 + 2 = 8258. Stray bytes
    // such as 80 or FE pass unchanged.
    static const struct { bytes in; const char* want; } rows[] = {
        {"", ""},
        {"abc <&>", "abc <&>"},
        {"\xc3\xa9", "&#233;"},
        {"\xc3\x41", ""}, // both bytes dropped
        {"x\xc3", "x"},
        {"\xe2\x82\xac!", "&#8364;!"},
        {"\xf0\x9f\x98\x80", "&#128512;"},
        {"A\xe2", "A&#8192;"},          // missing bytes count as 0
        {"\xe2\x41\x42", "&#8258;"},     // the followers are not checked
        {"\xfd\xbf\xbf\xbf\xbf\xbf", "&#2147483647;"},
        {"\xf8\x88\x80\x80\x80z", "&#2097152;z"},
        {"\x80\xbf\xfe\xff", "\x80\xbf\xfe\xff"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(html_numeric_entities(S(r.in))), r.want);
    }
}

TEST(Utf8ToUcs2le, WritesUnitsLowByteFirst)
{
    // For U+1F600, 0xF600 remains after subtracting 0x10000; its upper bits give D83D and its low
    // ten bits DE00, each written low byte first. A truncated four-byte lead still swallows four
    // bytes, so the 'A' after F0 9F 98 is lost and only 'B' remains. The literals are split before
    // "A" because a hex escape would take it as another digit.
    static const struct { bytes in; bytes want; } rows[] = {
        {"", ""},
        {"A\xe2\x82\xac", bytes("\x41\x00\xac\x20", 4)},
        {"\xc3\xa9", bytes("\xe9\x00", 2)},
        {"\xc3\x41", ""},
        {"\xe2\x82\x41", ""},
        {"\xe2\x82", ""},
        {"\x80\xff", bytes("\x80\x00\xff\x00", 4)},
        // Beyond U+FFFF: a surrogate pair.
        {"\xf0\x9f\x98\x80", bytes("\x3d\xd8\x00\xde", 4)},
        {"\xf4\x8f\xbf\xbf", bytes("\xff\xdb\xff\xdf", 4)},
        // Malformed long sequences drop their whole length.
        {"\xf4\x90\x80\x80" "A", bytes("A\0", 2)},
        {"\xf0\x80\x80\x80" "A", bytes("A\0", 2)},
        {"\xf0\x9f\x98" "AB", bytes("B\0", 2)},
        {"\xf7\xbf\xbf\xbf", ""},
        {"\xf8\x88\x80\x80\x80" "A", bytes("A\0", 2)},
        {"\xfc\x84\x80\x80\x80\x80" "A", bytes("A\0", 2)},
        {"\xf0\x9f", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(utf8_to_ucs2le(S(r.in))), r.want);
    }
}

TEST(Utf8Conversions, MatchPythonOnWellFormedText)
{
    std::mt19937 rng(1205);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++)
        inputs.push_back(random_utf8(rng, 16));
    const auto want = python_reference("utf8", inputs);
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        EXPECT_EQ(to_std(utf8_to_ucs2le(S(inputs[k]))), want[k][0]);
        EXPECT_EQ(to_std(html_numeric_entities(S(inputs[k]))), want[k][1]);
        // Validity needs no field from the script, because random_utf8 builds only well-formed
        // text.
        EXPECT_TRUE(is_valid_utf8(S(inputs[k])));
    }
}

TEST(Utf8FromUcs2, EncodesOneUnit)
{
    // The values sit on both sides of the length limits 0x80 and 0x800. 0x12345 is cut to 0x2345
    // first, which gives E2 8D 85.
    static const struct { uint32_t unit; bytes want; } rows[] = {
        {0, bytes("\0", 1)},
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20AC, "\xe2\x82\xac"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0xD800, "\xed\xa0\x80"},    // surrogates are encoded like any unit
        {0x12345, "\xe2\x8d\x85"},   // only the low 16 bits are a unit
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.unit));
        EXPECT_EQ(to_std(utf8_from_ucs2(r.unit)), r.want);
    }
}

TEST(Utf8FromUcs2be, ConvertsUnitPairs)
{
    // Each unit is converted on its own. The pair D83D DE00 therefore becomes two three-byte
    // sequences and not one of four bytes, and is_valid_utf8 refuses such output. The odd byte 41
    // is read as 0x4100.
    static const struct { bytes in; bytes want; } rows[] = {
        {"", ""},
        {bytes("\x00\x41\x20\xac", 4), "A\xe2\x82\xac"},
        {bytes("\x00\x41\x41", 3), "A\xe4\x84\x80"}, // odd byte pairs with 0
        {bytes("\x00", 1), bytes("\0", 1)},
        {bytes("\xd8\x3d\xde\x00", 4), "\xed\xa0\xbd\xed\xb8\x80"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(to_std(utf8_from_ucs2be(S(r.in))), r.want);
    }
}

TEST(Utf8FromUcs2be, MatchesPythonOnBmpText)
{
    std::mt19937 rng(1206);
    std::uniform_int_distribution<int> count(0, 24);
    // The range is shortened by the 0x800 surrogates, and units from D800 up are moved past them:
    // D800 becomes E000 and F7FF becomes FFFF. That way all other units are equally likely.
    std::uniform_int_distribution<uint32_t> unit(0, 0xFFFF - 0x800);
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; k++) {
        std::string s;
        for (int n = count(rng); n > 0; n--) {
            uint32_t u = unit(rng);
            if (u >= 0xD800)
                u += 0x800; // no surrogates
            // Every third unit is forced below 0x800, as a plain draw would seldom give characters
            // of one or two bytes. The mask comes after the shift and cannot produce a surrogate.
            if (n % 3 == 0)
                u &= 0x7FF;
            s += static_cast<char>(u >> 8);
            s += static_cast<char>(u & 0xFF);
        }
        inputs.push_back(s);
    }
    const auto want = python_reference("ucs2be", inputs);
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        EXPECT_EQ(to_std(utf8_from_ucs2be(S(inputs[k]))), want[k][0]);
    }
}

TEST(IsValidUtf8, AcceptsExactlyRfc3629)
{
    // The rows stand at the edges: C2 80 is the lowest two-byte character and C1 BF an overlong
    // form, ED 9F BF the last code before the surrogates and ED A0 80 the first of them, F4 8F BF
    // BF the highest code and F4 90 80 80 one past it.
    static const struct { bytes in; bool want; } rows[] = {
        {"", true},
        {bytes("a\0b", 3), true},
        {"\xc2\x80\xdf\xbf", true},
        {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc0\x80", false},
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},
        {"\xed\xa0\x80", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},
        {"\xc3", false},
        {"\xe2\x82", false},
        {"\xe2\x82\x41", false},
        {"\xfe", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.in));
        EXPECT_EQ(is_valid_utf8(S(r.in)), r.want);
    }
}

TEST(IsValidUtf8, MatchesPythonDecode)
{
    std::mt19937 rng(1207);
    std::vector<std::string> inputs;
    for (int k = 0; k < 200; k++)
        inputs.push_back(random_utf8_mix(rng));
    // These are kept to six bytes, since longer random strings would hardly ever be valid.
    for (int k = 0; k < 200; k++)
        inputs.push_back(random_bytes(rng, 6));
    const auto want = python_reference("utf8_valid", inputs);
    ASSERT_EQ(want.size(), inputs.size()) << "python3 reference failed";
    int valid = 0;
    for (size_t k = 0; k < inputs.size(); k++) {
        SCOPED_TRACE(to_hex(inputs[k]));
        // The script answers with a single byte, 0x01 for valid; anything else counts as invalid.
        const bool expected = want[k][0] == std::string(1, '\x01');
        valid += expected;
        EXPECT_EQ(is_valid_utf8(S(inputs[k])), expected);
    }
    // The mix must exercise both answers.
    EXPECT_GT(valid, 20);
    // Of the 400 inputs, at least 21 must be invalid as well as at least 21 valid.
    EXPECT_LT(valid, 380);
}

TEST(LooksLikePlainText, SixteenPrintableBytesOrLineEnds)
{
    // The length is passed explicitly because one row holds a zero byte. Sixteen bytes of text are
    // accepted and eleven are not, however printable they are. A single byte above 0x7F or a tab
    // is enough to refuse the whole.
    static const struct { const char* text; int length; bool want; } rows[] = {
        { "220 mail ready\r\n", 16, true },
        { "220 ready\r\n", 11, false },            // too short to tell
        { "250-a\r\n250 b\r\n\r\n\r\n", 18, true },
        { "220 mail ready\x7f\r\n", 17, true },   // DEL still counts
        { "\x16\x03\x03\x00\x02\x02\x28xxxxxxxxxxxx", 19, false }, // a TLS alert record
        { "220 mail r\xc3\xa9" "ady\r\n", 17, false },
        { "220 mail\tready ok\r\n", 19, false },  // a tab is not text here
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(looks_like_plain_text(str_from_bytes(r.text, r.length)), r.want);
    }
}
