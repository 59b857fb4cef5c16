// Tests of the text operations on str: comparison, search, views, lines,
// header blocks, trimming, case mapping and byte-wise logic.
#include "core/str.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>

#include "core/test_util.h"

namespace {

using std::string;

// std::string literals that may hold NUL bytes.
string bytes(const char* p, size_t n) { return string(p, n); }

// A view in the middle of a larger block, so block offsets and reads past
// the view's end are exercised. The whole text is kept so that the view is
// never moved to offset 0 when its other sharer leaves.
str padded(const string& text)
{
    static std::deque<str> keep;
    keep.push_back(from_std("<<" + text + ">>"));
    return substr(keep.back(), 2, static_cast<int>(text.size()));
}

bool shares_block(const str& a, const str& b)
{
    return a.block != nullptr && a.block == b.block;
}

} // namespace

TEST(TextCompare, EqualityOrderAndCase)
{
    static const struct {
        string a, b;
        bool equal, nocase, less;
    } rows[] = {
        { "", "", true, true, false },
        { "", "a", false, false, true },
        { "a", "", false, false, false },
        { "abc", "abc", true, true, false },
        { "abc", "abd", false, false, true },
        { "abc", "ab", false, false, false },
        { "ab", "abc", false, false, true },
        { "Content-Type", "content-type", false, true, true },
        { "\x80", "a", false, false, false },     // bytes compare unsigned
        { "a\x80", "a\x7f", false, false, false },
        { "[", "{", false, false, true },         // '[' is not 'A'..'Z' folded
        { "@", "`", false, false, true },
        { bytes("a\0x", 3), bytes("A\0y", 3), false, true, false }, // stops at common NUL
        { bytes("a\0x", 3), bytes("a\0x", 3), true, true, false },
        { bytes("a\0", 2), bytes("ab", 2), false, false, true },
        { "abc", "ABCD", false, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.a + " | " + r.b);
        str a = padded(r.a), b = padded(r.b);
        EXPECT_EQ(equals(a, b), r.equal);
        EXPECT_EQ(equals_str(a, b), r.equal);
        EXPECT_EQ(a == b, r.equal);
        EXPECT_EQ(not_equals(a, b), !r.equal);
        EXPECT_EQ(equals_bytes(a, r.b.data(), static_cast<int>(r.b.size())), r.equal);
        EXPECT_EQ(equals_nocase(a, b), r.nocase);
        EXPECT_EQ(equals_nocase_bytes(a, r.b.data(), static_cast<int>(r.b.size())), r.nocase);
        EXPECT_EQ(less_than(a, b), r.less);
        EXPECT_EQ(a < b, r.less);
        EXPECT_EQ(greater_than(b, a), r.less);
        EXPECT_EQ(str_not_less(a, b), !r.less);
        EXPECT_EQ(str_not_greater(b, a), !r.less);
    }
}

TEST(TextCompare, NulTerminatedAndRawForms)
{
    str abc = str_from_cstr("abc");
    str none;
    str empty_view = substr(abc, 3, 1);
    EXPECT_TRUE(equals_cstr(abc, "abc"));
    EXPECT_TRUE(string_equals_cstr(abc, "abc"));
    EXPECT_FALSE(equals_cstr(abc, "abcd"));
    EXPECT_FALSE(equals_cstr(abc, ""));
    EXPECT_TRUE(string_not_equals_cstr(abc, "ab"));
    EXPECT_TRUE(equals_cstr(none, ""));
    EXPECT_TRUE(equals_cstr(empty_view, ""));
    EXPECT_TRUE(equals_cstr(none, nullptr));
    EXPECT_FALSE(equals_cstr(abc, nullptr));
    EXPECT_TRUE(equals_nocase_cstr(abc, "ABC"));
    EXPECT_FALSE(equals_nocase_cstr(abc, "AB"));
    EXPECT_TRUE(equals_nocase_cstr(none, ""));
    // Two lengths of 0 are equal, whatever the pointer; bad lengths match nothing but empty.
    EXPECT_TRUE(equals_bytes(none, nullptr, 0));
    EXPECT_TRUE(equals_bytes(empty_view, "x", 0));
    EXPECT_FALSE(equals_bytes(abc, nullptr, 3));
    EXPECT_FALSE(equals_bytes(abc, "abc", -3));
    EXPECT_FALSE(equals_nocase_bytes(abc, nullptr, 3));
}

TEST(TextSearch, FindFindLastFindChar)
{
    static const struct {
        string s, needle;
        int first, last;
    } rows[] = {
        { "", "", -1, -1 },
        { "", "a", -1, -1 },
        { "abc", "", 0, 0 },
        { "abcabc", "bc", 1, 4 },
        { "abcabc", "abcabc", 0, 0 },
        { "abcabc", "abcabcx", -1, -1 },
        { "aaaa", "aa", 0, 2 },
        { "abcab", "abd", -1, -1 },
        { "xxab", "ab", 2, 2 },         // match touching the end
        { bytes("a\0b\0b", 5), bytes("\0b", 2), 1, 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " / " + r.needle);
        str s = padded(r.s), needle = padded(r.needle);
        EXPECT_EQ(find(s, needle), r.first);
        EXPECT_EQ(find_last(s, needle), r.last);
    }
    // Bytes just past a view must not be found.
    str s = padded("abc");
    EXPECT_EQ(find(s, str_from_cstr("c>")), -1);
    EXPECT_EQ(find_char(s, '>'), -1);
    EXPECT_EQ(find_char(s, 'c'), 2);
    EXPECT_EQ(find_char(str(), 'a'), -1);
    EXPECT_EQ(find_char(from_std(bytes("a\0", 2)), 0), 1);
    EXPECT_TRUE(contains_char(s, 'b'));
    EXPECT_FALSE(contains_char(s, '<'));
    EXPECT_TRUE(char_in_set('\t', blank_chars));
    EXPECT_FALSE(char_in_set('x', blank_chars));
    EXPECT_FALSE(char_in_set('x', empty_str));
}

TEST(TextViews, SubstrLeftRightClampPositions)
{
    static const struct {
        const char* op;
        int a, b;
        const char* want;
    } rows[] = {
        { "substr", 3, 10, "def" },
        { "substr", -2, 4, "ab" },
        { "substr", 7, 1, "" },
        { "substr", 6, 1, "" },
        { "substr", 0, 6, "abcdef" },
        { "substr", 2, 0, "" },
        { "substr", 2, -1, "" },
        { "substr", -10, 4, "" },
        { "substr", INT_MIN, INT_MIN, "" },
        { "substr", 1, INT_MAX, "bcdef" },
        { "substr", -1, INT_MAX, "abcdef" },
        { "from", 2, 0, "cdef" },
        { "from", -5, 0, "abcdef" },
        { "from", 6, 0, "" },
        { "from", 99, 0, "" },
        { "left", 2, 0, "ab" },
        { "left", 99, 0, "abcdef" },
        { "left", -1, 0, "" },
        { "right", 2, 0, "ef" },
        { "right", 6, 0, "abcdef" },
        { "right", 99, 0, "abcdef" },
        { "right", 0, 0, "" },
        { "right", -1, 0, "" },
    };
    str s = padded("abcdef");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.op) + " " + std::to_string(r.a) + " " + std::to_string(r.b));
        str got;
        string op = r.op;
        if (op == "substr") {
            got = substr(s, r.a, r.b);
        }
        else if (op == "from")
            got = substr_from(s, r.a);
        else if (op == "left")
            got = str_left(s, r.a);
        else
            got = str_right(s, r.a);
        EXPECT_EQ(to_std(got), r.want);
        if (*r.want) {
            EXPECT_TRUE(shares_block(got, s));
        }
    }
}

TEST(TextViews, ResultsShareTheSourceBlock)
{
    str s = from_std("  alpha beta\r\n");
    EXPECT_EQ(count_references(s), 1);
    {
        str a = substr(s, 2, 5);
        str b = field(s, 1, ' ');
        str c = word_by_set(s, 0, blank_chars);
        str d = trim(s, blank_chars);
        str e = str_right(s, 4);
        EXPECT_EQ(to_std(b), "beta");
        EXPECT_EQ(to_std(d), "alpha beta");
        EXPECT_EQ(count_references(s), 6);
        for (const str* v : { &a, &b, &c, &d, &e })
            EXPECT_TRUE(shares_block(*v, s));
    }
    EXPECT_EQ(count_references(s), 1);
    // Out-of-range results are the empty constant, holding no block.
    EXPECT_EQ(substr(s, 99, 1).block, nullptr);
    EXPECT_EQ(field(s, 5, ' ').block, nullptr);
    EXPECT_EQ(trim(from_std(" \r\n\t"), blank_chars).block, nullptr);
}

TEST(TextViews, FieldsAndWordsFrom)
{
    static const struct {
        string s;
        int n;
        char sep;
        const char* field;
        const char* from;
    } rows[] = {
        { "  a  b c\r\n", 0, ' ', "a", "a  b c\r\n" },
        { "  a  b c\r\n", 1, ' ', "b", "b c\r\n" },
        { "  a  b c\r\n", 2, ' ', "c", "c\r\n" },
        { "  a  b c\r\n", 3, ' ', "", "" },
        { "  a  b c\r\n", -1, ' ', "", "" },
        { "", 0, ' ', "", "" },
        { "   ", 0, ' ', "", "" },
        { "a,b", 0, ',', "a", "a,b" },
        { ",,a,,b,,", 1, ',', "b", "b,," },
        { ",,a,,b,,", 2, ',', "", "" },
        { "a\nb c", 0, ' ', "a", "a\nb c" },   // the field stops at LF...
        { "a\nb c", 1, ' ', "c", "c" },        // ...but skipping counts separators only
        { "x:y\r\nz:w", 1, ':', "y", "y\r\nz:w" },
        { "x:y\r\nz:w", 2, ':', "w", "w" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " #" + std::to_string(r.n));
        str s = padded(r.s);
        EXPECT_EQ(to_std(field(s, r.n, r.sep)), r.field);
        EXPECT_EQ(to_std(words_from(s, r.n, r.sep)), r.from);
    }
}

TEST(TextViews, WordsBySet)
{
    static const struct {
        string s, set;
        int n;
        const char* word;
        const char* from;
    } rows[] = {
        { " \tone two\r\nthree ", " \t\r\n", 0, "one", "one two\r\nthree " },
        { " \tone two\r\nthree ", " \t\r\n", 1, "two", "two\r\nthree " },
        { " \tone two\r\nthree ", " \t\r\n", 2, "three", "three " },
        { " \tone two\r\nthree ", " \t\r\n", 3, "", "" },
        { " \tone two\r\nthree ", " \t\r\n", -1, "", "" },
        { "a;b,c", ";,", 2, "c", "c" },
        { "abc", "", 0, "abc", "abc" },
        { "abc", "", 1, "", "" },
        { "", " ", 0, "", "" },
        { "    ", " ", 0, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " #" + std::to_string(r.n));
        str s = padded(r.s), set = from_std(r.set);
        EXPECT_EQ(to_std(word_by_set(s, r.n, set)), r.word);
        EXPECT_EQ(to_std(words_from_set(s, r.n, set)), r.from);
    }
}

TEST(TextLines, LineOffsetCountsLineEndsAndFolds)
{
    const string hdr = "A: 1\r\n 2\r\nB: 3";
    static const struct {
        string s;
        int n;
        bool fold;
        int want; // offset within the view
    } rows[] = {
        { hdr, 1, true, 10 },           // folded line: next line is B
        { hdr, 1, false, 6 },           // unfolded: the blank starts line 1
        { hdr, 2, false, 10 },
        { hdr, 2, true, 14 },           // fewer lines: the end
        { hdr, 0, true, 0 },
        { hdr, -3, true, 0 },
        { "a\rb", 1, false, 2 },
        { "a\nb", 1, false, 2 },
        { "a\r\nb", 1, false, 3 },
        { "a\n\rb", 1, false, 3 },
        { "a\r\rb", 1, false, 2 },      // CR CR: two line ends
        { "a\r\rb", 2, false, 3 },
        { "a\n\nb", 2, false, 3 },
        { "a\n\r\nb", 2, false, 4 },    // LF CR then LF
        { "a\r\n\r\nb", 2, false, 5 },
        { "a\r\n\tb", 1, true, 5 },     // tab folds too
        { "a\n b", 1, true, 2 },        // folding only after CR LF
        { "a\n\r b", 1, true, 3 },
        { "abc\r\n", 1, false, 5 },     // closing line end gives the end
        { "abc\r\n", 2, false, 5 },
        { "", 1, false, 0 },
        { "\r\n", 1, true, 2 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " #" + std::to_string(r.n) + (r.fold ? " fold" : ""));
        str s = padded(r.s);
        if (!r.s.empty()) {
            EXPECT_EQ(s.start, 2);
        }
        EXPECT_EQ(line_offset(s, r.n, r.fold), s.start + r.want);
    }
}

TEST(TextLines, LineEndOffsetStaysInsideItsLine)
{
    static const struct {
        string s;
        int n;
        bool fold;
        int want;
    } rows[] = {
        { "A: 1\r\n 2\r\nB: 3", 0, true, 8 },
        { "A: 1\r\n 2\r\nB: 3", 0, false, 4 },
        { "A: 1\r\n 2\r\nB: 3", 1, true, 14 },
        { "a\r\n\r\nb", 0, false, 1 },
        { "a\r\n\r\nb", 1, false, 3 },  // an empty line ends where it starts
        { "a\r\n\r\nb", 2, false, 6 },
        { "abc\r\n", 0, false, 3 },
        { "abc\r\n", 1, false, 5 },     // no such line: not before its start
        { "\r\n", 0, false, 0 },
        { "", 0, false, 0 },
        { "abc", -1, false, 0 },
        { "abc", INT_MAX, false, 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " #" + std::to_string(r.n));
        str s = padded(r.s);
        int end = line_end_offset(s, r.n, r.fold);
        EXPECT_EQ(end, s.start + r.want);
        EXPECT_GE(end, line_offset(s, r.n, r.fold));
    }
}

TEST(TextLines, LineAt)
{
    static const struct {
        string s;
        int n;
        const char* want;
    } rows[] = {
        { "one\r\ntwo\nthree", 0, "one" },
        { "one\r\ntwo\nthree", 1, "two" },
        { "one\r\ntwo\nthree", 2, "three" },
        { "one\r\ntwo\nthree", 3, "" },
        { "one\r\ntwo\nthree", -1, "" },
        { "one\r\n two", 1, " two" },   // no folding
        { "a\r\n\r\nb", 1, "" },
        { "a\r\n\r\nb", 2, "b" },
        { "", 0, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s + " #" + std::to_string(r.n));
        EXPECT_EQ(to_std(line_at(padded(r.s), r.n)), r.want);
    }
}

TEST(TextLines, PopLineWalksTheText)
{
    str text = padded("one\r\ntwo\n\nlast\r\n");
    str source = text;
    static const char* const want[] = { "one", "two", "", "last" };
    for (const char* w : want) {
        SCOPED_TRACE(w);
        str line = pop_line(text);
        EXPECT_EQ(to_std(line), w);
        if (*w) {
            EXPECT_TRUE(shares_block(line, source));
        }
    }
    EXPECT_TRUE(string_is_empty(text));
    EXPECT_TRUE(string_is_empty(pop_line(text)));
    EXPECT_EQ(to_std(source), "one\r\ntwo\n\nlast\r\n");

    str single = from_std("only");
    EXPECT_EQ(to_std(pop_line(single)), "only");
    EXPECT_TRUE(string_is_empty(single));
}

TEST(TextHeaders, FindsLinesAndValues)
{
    const string block =
        " Via : x\r\n"   // leading blanks only fold after a line end
        "Content-Type: text/plain \r\n"
        "Subject :  hello\r\n\t world\r\n"
        "\r\n"
        "v: compact\r\n"
        "X-Empty:\r\n"
        "Last: no line end";
    static const struct {
        const char* name;
        const char* alternative;
        const char* line;
        const char* value;
    } rows[] = {
        { "content-type", "", "Content-Type: text/plain ", "text/plain" },
        { "VIA", "", " Via : x", "x" },
        { "subject", "", "Subject :  hello\r\n\t world", "hello\r\n\t world" },
        { "Via", "v", " Via : x", "x" },           // first line that matches either
        { "Compact", "v", "v: compact", "compact" },
        { "x-empty", "", "X-Empty:", "" },
        { "last", "", "Last: no line end", "no line end" },
        { "Missing", "", "", "" },
        { "Content", "", "", "" },               // no prefix match
        { "Via:", "", "", "" },
    };
    str text = padded(block);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str name = str_from_cstr(r.name), alternative = str_from_cstr(r.alternative);
        str line = find_header_line(text, name, alternative, ':', blank_chars);
        str value = header_block_value_ex(text, name, alternative, ':', blank_chars);
        EXPECT_EQ(to_std(line), r.line);
        EXPECT_EQ(to_std(value), r.value);
        if (*r.alternative == 0) {
            EXPECT_EQ(to_std(find_header_line_simple(text, name, ':', blank_chars)), r.line);
            EXPECT_EQ(to_std(header_block_value(text, name, ':', blank_chars)), r.value);
        }
        if (*r.value) {
            EXPECT_TRUE(shares_block(value, text));
        }
    }
}

TEST(TextHeaders, FormLinesAndOtherSeparators)
{
    // Decoded form lines: LF only, '=' style separators elsewhere.
    str form = from_std("user=alice\npass=se=cret\n");
    EXPECT_EQ(to_std(header_block_value(form, str_from_cstr("pass"), '=', blank_chars)),
              "se=cret");
    EXPECT_EQ(to_std(header_block_value(form, str_from_cstr("USER"), '=', blank_chars)),
              "alice");
    // Without a trim set the name must match exactly and the value keeps its blanks.
    str mail = from_std("To : a@b\r\n");
    EXPECT_EQ(to_std(header_block_value(mail, str_from_cstr("To"), ':', empty_str)), "");
    EXPECT_EQ(to_std(header_block_value(mail, str_from_cstr("To "), ':', empty_str)), " a@b");
    EXPECT_EQ(to_std(header_block_value(empty_str, str_from_cstr("To"), ':', blank_chars)), "");
}

TEST(TextHeaders, SetValueReplacesOrInserts)
{
    const string base = "A: 1\r\nB: 2\r\n\r\nbody";
    static const struct {
        string text;
        const char* name;
        const char* alternative;
        string value;
        const char* want;
    } rows[] = {
        { base, "C", "", "3", "A: 1\r\nB: 2\r\nC: 3\r\n\r\nbody" },
        { base, "b", "", "9", "A: 1\r\nB: 9\r\n\r\nbody" },
        { base, "a", "", "", "A: \r\nB: 2\r\n\r\nbody" },
        { base, "X", "b", "7", "A: 1\r\nB: 7\r\n\r\nbody" },
        { "A: 1\r\n\r\nbody\r\nC: 0\r\n", "C", "", "3", "A: 1\r\nC: 3\r\n\r\nbody\r\nC: 0\r\n" },
        { "A: 1\r\n 1b\r\nB: 2\r\n", "a", "", "x", "A: x\r\nB: 2\r\n" }, // folded line replaced whole
        { "A: 1\r\nB: 2", "B", "", "3", "A: 1\r\nB: 3\r\n" },
        { "A: 1\r\nB: 2", "C", "", "3", "A: 1\r\nB: 2\r\nC: 3\r\n" }, // closes the last line first
        { "", "C", "", "3", "C: 3\r\n" },
        { "\r\nbody", "C", "", "3", "C: 3\r\n\r\nbody" },
        // A body starting with a blank is not folded into the empty line.
        { "A: 1\r\n\r\n body\r\nC: 0\r\n", "C", "", "3",
          "A: 1\r\nC: 3\r\n\r\n body\r\nC: 0\r\n" },
        // Line ends in name or value cannot add header lines.
        { base, "C", "", "3\r\nEvil: 1", "A: 1\r\nB: 2\r\nC: 3  Evil: 1\r\n\r\nbody" },
        { base, "C\nD", "", "3", "A: 1\r\nB: 2\r\nC D: 3\r\n\r\nbody" },
        { base, "b", "", "x\ny", "A: 1\r\nB: x y\r\n\r\nbody" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text + " / " + r.name);
        str text = padded(r.text);
        str name = str_from_cstr(r.name);
        str got = set_header_block_value_ex(text, name, str_from_cstr(r.alternative),
                                            from_std(r.value), ':', space_str);
        EXPECT_EQ(to_std(got), r.want);
        if (*r.alternative == 0) {
            EXPECT_EQ(to_std(set_header_block_value(text, name, from_std(r.value), ':',
                                                    space_str)),
                      r.want);
        }
        EXPECT_EQ(to_std(text), r.text);
    }
}

TEST(TextTrim, SetsAndSingleBytes)
{
    static const struct {
        const char* op;
        string text, set;
        const char* want;
    } rows[] = {
        { "both", " \t\r\n", " \t\r\n", "" },
        { "both", "  a b \r\n", " \t\r\n", "a b" },
        { "both", "  a b \r\n", "", "  a b \r\n" },
        { "both", "", " ", "" },
        { "both", "xxaxx", "x", "a" },
        { "left", "  a b  ", " ", "a b  " },
        { "right", "  a b  ", " ", "  a b" },
        { "left", "    ", " ", "" },
        { "right", "    ", " ", "" },
        { "char", "--a-b--", "-", "a-b" },
        { "char", "----", "-", "" },
        { "lchar", "--a--", "-", "a--" },
        { "rchar", "--a--", "-", "--a" },
        { "char", bytes("\0a\0", 3), bytes("\0", 1), "a" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.op) + " [" + r.text + "]");
        str text = padded(r.text), set = from_std(r.set);
        uint8_t byte = r.set.empty() ? 0 : static_cast<uint8_t>(r.set[0]);
        string op = r.op;
        str got = op == "both"    ? trim(text, set)
                  : op == "left"  ? trim_left_set(text, set)
                  : op == "right" ? trim_right_set(text, set)
                  : op == "char"  ? trim_char(text, byte)
                  : op == "lchar" ? trim_left_char(text, byte)
                                  : trim_right_char(text, byte);
        EXPECT_EQ(to_std(got), r.want);
        if (*r.want) {
            EXPECT_TRUE(shares_block(got, text));
        } else {
            EXPECT_EQ(got.block, nullptr);
        }
    }
}

TEST(TextTransform, CaseMappingSharesWhenUnchanged)
{
    static const struct {
        string text;
        const char* lower;
        const char* upper;
    } rows[] = {
        { "abc", "abc", "ABC" },
        { "aBc", "abc", "ABC" },
        { "ABC", "abc", "ABC" },
        { "09 @[`{\xc4\xe4", "09 @[`{\xc4\xe4", "09 @[`{\xc4\xe4" },
        { "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        str text = padded(r.text);
        str lower = to_lower(text), upper = to_upper(text);
        EXPECT_EQ(to_std(lower), r.lower);
        EXPECT_EQ(to_std(upper), r.upper);
        if (!r.text.empty()) {
            EXPECT_EQ(shares_block(lower, text), r.text == r.lower);
            EXPECT_EQ(shares_block(upper, text), r.text == r.upper);
        }
        EXPECT_EQ(to_std(text), r.text);
    }
}

TEST(TextTransform, NormalizePathAndReplaceAll)
{
    EXPECT_EQ(to_std(normalize_path(padded(bytes("a\\b\0/c\\", 7)))), "a/b/c/");
    EXPECT_EQ(to_std(normalize_path(padded(bytes("\0\0", 2)))), "");
    EXPECT_EQ(to_std(normalize_path(str())), "");

    static const struct {
        string text, from, to;
        const char* want;
    } rows[] = {
        { "aaa", "aa", "b", "ba" },
        { "abcabc", "b", "", "acac" },
        { "abc", "", "x", "abc" },
        { "abc", "abc", "", "" },
        { "abc", "x", "y", "abc" },
        { "a.b.c", ".", "..", "a..b..c" },   // the replacement is not searched again
        { "xyx", "x", "xx", "xxyxx" },
        { "", "a", "b", "" },
        { "abab", "ab", "ab", "abab" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text + " " + r.from + "->" + r.to);
        EXPECT_EQ(to_std(replace_all(padded(r.text), padded(r.from), padded(r.to))), r.want);
    }
}

TEST(TextBytes, AndXorOrNot)
{
    static const struct {
        string a, b;
        string and_, xor_, or_;
    } rows[] = {
        { "\x01\x02\x03", "\xff", "\x01" + bytes("\0\0", 2), "\xfe" + bytes("\0\0", 2),
          "\xff" + bytes("\0\0", 2) },
        { "\xff", "\x01\x02\x03", "\x01" + bytes("\0\0", 2), "\xfe" + bytes("\0\0", 2),
          "\xff" + bytes("\0\0", 2) },
        { "\xf0\x0f", "\x3c\x3c", "\x30\x0c", "\xcc\x33", "\xfc\x3f" },
        { "", "\x05", bytes("\0", 1), bytes("\0", 1), bytes("\0", 1) },
        { "", "", "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.a.size()) + "/" + std::to_string(r.b.size()));
        str a = padded(r.a), b = padded(r.b);
        EXPECT_EQ(to_std(and_strings(a, b)), r.and_);
        EXPECT_EQ(to_std(xor_strings(a, b)), r.xor_);
        EXPECT_EQ(to_std(or_strings(a, b)), r.or_);
    }
    EXPECT_EQ(to_std(not_strings(padded(bytes("\0\x01\xff\0", 4)))), bytes("\x01\0\0\x01", 4));
    EXPECT_EQ(to_std(not_strings(str())), "");
}

TEST(TextBytes, XorInPlaceGrowsAndDetaches)
{
    static const struct {
        string s;
        uint32_t value;
        int n;
        string want;
    } rows[] = {
        { "\x01\x02\x03", 0x1ff, 2, "\xfe\xfd\x03" },        // only the low byte counts
        { "\x01", 0x10, 3, "\x11\x10\x10" },                 // grows with 0x00 first
        { "", 0x5c, 2, "\x5c\x5c" },
        { "ab", 0x20, 0, "ab" },
        { "ab", 0x20, -4, "ab" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.n));
        str source = padded(r.s);
        str s = source;
        xor_in_place(s, r.value, r.n);
        EXPECT_EQ(to_std(s), r.want);
        EXPECT_EQ(to_std(source), r.s);
    }
}
