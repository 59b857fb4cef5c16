/*
 * Feeds the text, framing, random and address helpers of core/lists.h with known inputs and
 * compares the results. Most tests are tables: a row holds an input and the wanted result, a loop
 * runs the rows, and SCOPED_TRACE names the failing one. The converters in the anonymous namespace
 * carry values between str and the standard types, so comparisons and failure output use
 * std::string. Property tests add random texts from fixed seeds and check rules instead of fixed
 * results, such as split followed by join giving the text back.
 */
#include "core/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/format.h"
#include "core/test_util.h"

namespace {

// Order and empty elements are kept, since the split tests compare both.
std::vector<std::string> to_std_vector(const std::vector<str>& v)
{
    std::vector<std::string> out;
    for (const str& s : v)
        out.push_back(to_std(s));
    return out;
}

// Takes a list as well as a set. A set is visited in sorted order without duplicates, so wanted
// vectors for sets have to be written that way.
template <class C> std::vector<std::string> to_std_items(const C& c)
{
    std::vector<std::string> out;
    for (const str& s : c)
        out.push_back(to_std(s));
    return out;
}

std::vector<str> from_std_vector(const std::vector<std::string>& v)
{
    std::vector<str> out;
    for (const std::string& s : v)
        out.push_back(from_std(s));
    return out;
}

// Deterministic texts for the property tests, so a failure repeats.
std::string random_text(std::mt19937& rng, const std::string& alphabet, int max_length)
{
    // Both ends are inclusive, so length 0 occurs and the property tests meet the empty text too.
    std::uniform_int_distribution<int> length(0, max_length);
    // The alphabet must hold at least one letter, or size() - 1 wraps to the largest size_t.
    // Repeating a letter makes it likelier: in "ab,," half of the picks are commas.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(static_cast<size_t>(length(rng)), ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

// Each search starts at the front again, so a match formed by closing a gap is removed too. An
// empty what would be found at 0 forever and the loop would not end.
std::string remove_all(std::string s, const std::string& what)
{
    for (size_t i; (i = s.find(what)) != std::string::npos;)
        s.erase(i, what.size());
    return s;
}

// Only a full CRLF cuts. The rest after the last one is pushed even when empty, so "a\r\n" gives
// "a" and "", and the result has at least one element for back().
std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i; (i = s.find("\r\n", start)) != std::string::npos; start = i + 2)
        out.push_back(s.substr(start, i - start));
    out.push_back(s.substr(start));
    return out;
}

str raw_v4(int a, int b, int c, int d)
{
    // The first number becomes the first byte, which is network order. The casts are needed
    // because an int variable may not narrow to char inside braces.
    const char bytes[4] = { static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d) };
    return str_from_bytes(bytes, 4);
}

str raw_v6(std::initializer_list<int> bytes)
{
    // A list shorter than 16 leaves the tail zero. A longer one is not allowed, as the index below
    // is not checked.
    std::string s(16, '\0');
    size_t i = 0;
    for (int b : bytes)
        s[i++] = static_cast<char>(b);
    return from_std(s);
}

} // namespace

// --- splitting and joining --------------------------------------------------

TEST(Split, KeepsEmptyParts)
{
    // N separators give N + 1 parts: "a,,b," has three commas and so four parts, the last one
    // empty. The empty text has no separator and gives one empty part, not none.
    static const struct {
        const char* text;
        char sep;
        std::vector<std::string> want;
    } rows[] = {
        { "a,,b,", ',', { "a", "", "b", "" } },
        { "", ',', { "" } },
        { ",", ',', { "", "" } },
        { ",a", ',', { "", "a" } },
        { "abc", ',', { "abc" } },
        { "a b", ' ', { "a", "b" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std_vector(split(str_from_cstr(r.text), r.sep)), r.want);
    }
}

TEST(Split, PartsShareTheTextsBlock)
{
    str text = str_from_cstr("alpha,beta,gamma");
    std::vector<str> parts = split(text, ',');
    // ASSERT rather than EXPECT: with an empty result the loop below would compare nothing and the
    // test would pass.
    ASSERT_EQ(parts.size(), 3u);
    for (const str& p : parts)
        EXPECT_EQ(p.block, text.block);
}

TEST(SplitLinesVector, CutsAtSeparatorText)
{
    // The separator counts only as a whole, so a lone CR or LF does not cut. In "aaa" the match at
    // 0 leaves "" before it, and the search goes on at 2 with "a". An empty separator cuts after
    // each byte, and then the empty text gives no part at all, unlike with "\r\n".
    static const struct {
        const char* text;
        const char* sep;
        std::vector<std::string> want;
    } rows[] = {
        { "a\r\n\r\nb", "\r\n", { "a", "", "b" } },
        { "a\r\n", "\r\n", { "a", "" } },
        { "", "\r\n", { "" } },
        { "no separator", "\r\n", { "no separator" } },
        { "aaa", "aa", { "", "a" } }, // occurrences never overlap
        { "abc", "", { "a", "b", "c" } },
        { "", "", {} },
        { "a\rb\nc", "\r\n", { "a\rb\nc" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std_vector(split_lines_vector(str_from_cstr(r.text), str_from_cstr(r.sep))),
                  r.want);
    }
}

TEST(SplitList, SkipsEmptyItems)
{
    // The list keeps order and repeats, the set sorts and merges: "b,a,b" stays three items in the
    // list and becomes a, b in the set.
    static const struct {
        const char* text;
        std::vector<std::string> want_list;
        std::vector<std::string> want_set;
    } rows[] = {
        { ",a,,b,", { "a", "b" }, { "a", "b" } },
        { "", {}, {} },
        { ",,,", {}, {} },
        { "b,a,b", { "b", "a", "b" }, { "a", "b" } },
        { "single", { "single" }, { "single" } },
        { "B,a", { "B", "a" }, { "B", "a" } }, // bytewise order: 'B' < 'a'
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std_items(split_list(str_from_cstr(r.text), ',')), r.want_list);
        EXPECT_EQ(to_std_items(split_set(str_from_cstr(r.text), ',')), r.want_set);
    }
}

TEST(ListContains, MatchesWholeNonEmptyItems)
{
    // A part of an item or another letter case is no match. An empty item is never found, even in
    // "a,,b", which has an empty part between its commas.
    static const struct {
        const char* text;
        const char* item;
        bool want;
    } rows[] = {
        { "pcmu,pcma,g722", "pcma", true },
        { "pcmu,pcma,g722", "g722", true },
        { "pcmu,pcma,g722", "pcm", false },
        { "pcmu,pcma,g722", "PCMA", false },
        { ",,x,,", "x", true },
        { "a,,b", "", false },
        { "", "", false },
        { "", "a", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.item);
        EXPECT_EQ(list_contains(str_from_cstr(r.text), str_from_cstr(r.item), ','), r.want);
    }
}

TEST(Join, PutsSeparatorBetweenElements)
{
    // Empty elements keep their separators here, at the front as well: two empty elements give one
    // comma. The list and set variants in the next test differ in that.
    static const struct {
        std::vector<std::string> items;
        std::string want;
        std::string want_str; // with ", "
    } rows[] = {
        { {}, "", "" },
        { { "x" }, "x", "x" },
        { { "x", "", "y" }, "x,,y", "x, , y" },
        { { "", "" }, ",", ", " },
        { { "a", "b", "c" }, "a,b,c", "a, b, c" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        std::vector<str> v = from_std_vector(r.items);
        EXPECT_EQ(to_std(join(v, ',')), r.want);
        EXPECT_EQ(to_std(join_str(v, str_from_cstr(", "))), r.want_str);
    }
}

TEST(Join, ListAndSetDropLeadingEmptyElements)
{
    // The wanted texts are those of a join that adds a separator only once there is output. For
    // "", "x", "", "y" the first adds nothing, then come "x", "x," and "x,,y".
    static const struct {
        std::vector<std::string> items;
        std::string want;
    } rows[] = {
        { {}, "" },
        { { "", "x", "", "y" }, "x,,y" },
        { { "", "" }, "" },
        { { "x", "" }, "x," },
        { { "a", "b" }, "a,b" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        std::list<str> l;
        for (const std::string& s : r.items)
            l.push_back(from_std(s));
        EXPECT_EQ(to_std(join_list(l, ',')), r.want);
    }
    // The empty text sorts before all others, so in a set it is the leading element and gets
    // dropped. The insertion order b, a is lost as well.
    std::set<str> s = { str_from_cstr(""), str_from_cstr("b"), str_from_cstr("a") };
    EXPECT_EQ(to_std(join_set(s, ',')), "a,b");
    EXPECT_EQ(to_std(join_set_space(s)), "a b");
    // A list keeps its insertion order, so y stays in front of x.
    std::list<str> l = { str_from_cstr("y"), str_from_cstr("x") };
    EXPECT_EQ(to_std(join_list_space(l)), "y x");
}

TEST(Join, RoundTripsWithSplit)
{
    std::mt19937 rng(12345);
    for (int i = 0; i < 500; i++) {
        std::string text = random_text(rng, "ab,,", 24);
        SCOPED_TRACE(text);
        str t = from_std(text);
        // Exact because split keeps empty parts. The empty text works too: it splits into one
        // empty part, which joins back to nothing.
        EXPECT_EQ(to_std(join(split(t, ','), ',')), text);

        // split_list drops empty items: joining gives the text with runs of
        // separators collapsed and the ends trimmed.
        std::string compact;
        // The expected text is built from split, which the check above has just compared with the
        // input. For ",a,,b," it is "a,b".
        for (const std::string& item : to_std_vector(split(t, ',')))
            if (!item.empty())
                compact += (compact.empty() ? "" : ",") + item;
        EXPECT_EQ(to_std(join_list(split_list(t, ','), ',')), compact);
    }
    for (int i = 0; i < 200; i++) {
        std::vector<std::string> items;
        // At least one item is needed: no items join to the empty text, which splits into one
        // empty part and would not compare equal.
        int n = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < n; k++)
            items.push_back(random_text(rng, "xyz", 3));
        // The letters x, y and z leave out the separator ';', since an item holding it would come
        // back as two.
        EXPECT_EQ(to_std_vector(split(join(from_std_vector(items), ';'), ';')), items);
    }
}

TEST(Join, JsonListPrintsAsArray)
{
    // The elements are JSON texts already, so the string brings its own quotes and the list adds
    // only brackets and commas.
    std::vector<str> v = from_std_vector({ "1", "\"a\"", "{}" });
    str out;
    str_format1(out, "%j", format_arg_json_list(v));
    EXPECT_EQ(to_std(out), "[1,\"a\",{}]");
    str empty_out;
    str_format1(empty_out, "%j", format_arg_json_list({}));
    EXPECT_EQ(to_std(empty_out), "[]");
}

// --- line layout ------------------------------------------------------------

TEST(FoldLines, BreaksAtBlanksOrInsideLongWords)
{
    // A fold inserts "\r\n " and drops nothing, which is why "  cccc" starts with two blanks: one
    // from the fold, one from the text. The added blank counts towards the width: "abcdefghij"
    // style words at width 5 continue with four letters a line. A last line as long as the width
    // is folded once more, so "abcde" at 5 ends in a line of one blank.
    static const struct {
        const char* text;
        int width;
        const char* want;
    } rows[] = {
        { "aaaa bbbb cccc", 10, "aaaa bbbb\r\n  cccc" },
        // A cut inside a word continues with one blank, so unfolding does
        // not split the word.
        { "abcdefgh", 6, "abcdef\r\n gh" },
        { "abcde", 5, "abcde\r\n " },
        { "abcd", 5, "abcd" },
        { "", 5, "" },
        { "a bcdefghij", 5, "a bcd\r\n efgh\r\n ij" }, // blank at 1 is never used
        { "abcdef", 1, "abc\r\n de\r\n f" },           // width counts as 3
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " @" + std::to_string(r.width));
        EXPECT_EQ(to_std(fold_lines(str_from_cstr(r.text), r.width)), r.want);
    }
}

TEST(FoldLines, UnfoldingRestoresRandomTexts)
{
    std::mt19937 rng(777);
    for (int i = 0; i < 2000; i++) {
        // Odd rounds have a blank in about every third place and fold mostly at blanks. Even
        // rounds have one in nine, so longer words are cut inside more often.
        std::string text = random_text(rng, i % 2 ? "ab " : "abcdefg h", 200);
        // Gives 3 to 72. Smaller widths count as 3 in fold_lines, so the length check below would
        // not hold for them.
        int width = 3 + static_cast<int>(rng() % 70);
        SCOPED_TRACE(text + " @" + std::to_string(width));
        std::string folded = to_std(fold_lines(from_std(text), width));
        // The random texts hold no CR or LF, so each "\r\n " found here was put in by the fold.
        EXPECT_EQ(remove_all(folded, "\r\n "), text);
        std::vector<std::string> lines = lines_of(folded);
        for (size_t k = 0; k < lines.size(); k++) {
            EXPECT_LE(lines[k].size(), static_cast<size_t>(width));
            if (k > 0) {
                // Without the leading blank a reader would take the line for a new one instead of
                // a continuation. An empty line fails here as well, since index 0 then reads the
                // terminating zero.
                EXPECT_EQ(lines[k][0], ' ');
            }
        }
        // Stricter than the check in the loop: a last line that just fills the width must have
        // been folded again, as with "abcde" at width 5.
        EXPECT_LT(lines.back().size(), static_cast<size_t>(width));
    }
}

TEST(BreakLines, WrapsKeepingIndentsAndBullets)
{
    // Continuation lines start below the text, not below the bullet: "  - " gives four blanks. "o"
    // is a bullet too, but "-nobullet" has no blank after the dash and is a plain word. A line may
    // fill the width exactly, as "o alpha beta" does at 12. CR, LF and CRLF in the input each end
    // one line and come out as CRLF, and any text but the empty one ends with CRLF.
    static const struct {
        const char* text;
        int width;
        const char* want;
    } rows[] = {
        { "  - one two three four five six", 20, "  - one two three\r\n    four five six\r\n" },
        { "o alpha beta gamma", 12, "o alpha beta\r\n  gamma\r\n" },
        { "  plain words here and there", 14, "  plain words\r\n  here and\r\n  there\r\n" },
        { "-nobullet a b", 10, "-nobullet\r\na b\r\n" },
        { "short", 72, "short\r\n" },
        { "a\n\nb\r\nc\rd", 72, "a\r\n\r\nb\r\nc\r\nd\r\n" },
        { "   ", 72, "\r\n" },
        { "", 72, "" },
        // A word longer than the room gets a line of its own.
        { "abcdefghijklmno pq", 10, "abcdefghijklmno\r\npq\r\n" },
        { "x abcdefghijklmno", 10, "x\r\nabcdefghijklmno\r\n" },
        // An indent past the width: at most width blanks, a word per line.
        { "      ab cd", 4, "    ab\r\n    cd\r\n" },
        { "trailing   \t", 72, "trailing\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(break_lines(str_from_cstr(r.text), r.width)), r.want);
    }
}

TEST(BreakLines, KeepsEveryWordAndTheWidth)
{
    std::mt19937 rng(4242);
    for (int i = 0; i < 500; i++) {
        // Two of the five letters are blanks, so runs of blanks are common. There is no dash or
        // "o", so no word can be taken for one of the bullets shown above.
        std::string text = random_text(rng, "abc  ", 300);
        int width = 8 + static_cast<int>(rng() % 60);
        SCOPED_TRACE(text + " @" + std::to_string(width));
        std::string out = to_std(break_lines(from_std(text), width));
        // Wrapping may replace blanks by a line end and an indent. Turning each run of blanks, CR
        // and LF into one blank, and dropping those at both ends, leaves just the words and their
        // order to compare.
        auto squeeze = [](const std::string& s) {
            std::string r;
            for (char c : s) {
                bool blank = c == ' ' || c == '\r' || c == '\n';
                if (!blank)
                    r += c;
                else if (!r.empty() && r.back() != ' ')
                    r += ' ';
            }
            // Needed because the output ends in CRLF, which has become a blank at this point.
            while (!r.empty() && r.back() == ' ')
                r.pop_back();
            return r;
        };
        EXPECT_EQ(squeeze(out), squeeze(text));
        for (const std::string& line : lines_of(out)) {
            // Steps over the indent and looks for a blank behind the first word. A line without
            // one holds a single word, which may be longer than the width. An empty line counts as
            // one word too, since a search from npos finds nothing.
            bool one_word = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
            if (!one_word) {
                EXPECT_LE(line.size(), static_cast<size_t>(width));
            }
        }
    }
}

// --- message framing --------------------------------------------------------

TEST(HeaderBlock, FindsFirstEmptyLine)
{
    // The end is an offset into the whole text and includes the filler in front: four filler bytes
    // plus the five of "A\r\n\r\n" give 9, though the header itself starts at A. An end of 0 means
    // that no empty line has come yet, and header and body are then both empty. The row with a
    // zero byte needs an explicit length, or the literal would stop at that byte.
    static const struct {
        std::string text;
        int end;
        std::string header;
        std::string body;
    } rows[] = {
        { "A\r\n\r\nB", 5, "A\r\n\r\n", "B" },
        { "A\nB", 0, "", "" },
        { "\r\n\r\n", 0, "", "" }, // leading line ends are filler
        { "\r\n\r\nA\r\n\r\nB", 9, "A\r\n\r\n", "B" },
        { "A\n\nB\r\n\r\nC", 3, "A\n\n", "B\r\n\r\nC" },
        { "A\r\rB", 3, "A\r\r", "B" },
        { "A\r\n\r", 0, "", "" },
        { std::string("\0\t A\r\n\r\n", 8), 8, "A\r\n\r\n", "" },
        { "", 0, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        str t = from_std(r.text);
        EXPECT_EQ(find_header_end(t), r.end);
        EXPECT_EQ(to_std(message_header(t)), r.header);
        EXPECT_EQ(to_std(message_body(t)), r.body);
    }
    // The result is the number of bytes skipped, which is also the index of the x. Zero bytes,
    // tabs and blanks are skipped like line ends.
    EXPECT_EQ(skip_leading_newlines(from_std(std::string("\0\t\r\n x", 6))), 5);
}

TEST(SipStream, FramesByContentLength)
{
    const std::string head = "INVITE sip:a@b SIP/2.0\r\nVia: x\r\nContent-Length: 3\r\n\r\n";
    // Larger than the message cap, so it must be refused whether or not the empty line has
    // arrived.
    static const std::string big_header(70000, 'h');
    // A finished frame leaves out the filler before it and the bytes behind it, and a header block
    // without a length has no body. The short name "l" counts as well. 4294967299 is 2^32 + 3: cut
    // to 32 bits it would be 3 and seem to fit "xyz". The 26-digit value does not fit 64 bits
    // either.
    static const struct {
        std::string buffer;
        frame_result status;
        std::string message;
    } rows[] = {
        { "\r\n\r\n" + head + "abcX", FRAME_DONE, head + "abc" },
        { head + "ab", FRAME_MORE, "" },
        { "INVITE sip:a@b SIP/2.0\r\nVia: x\r\n", FRAME_MORE, "" },
        { "\r\n\r\n", FRAME_MORE, "" },
        { "", FRAME_MORE, "" },
        { "OPTIONS sip:a SIP/2.0\r\n\r\nnext", FRAME_DONE, "OPTIONS sip:a SIP/2.0\r\n\r\n" },
        { "BYE sip:a SIP/2.0\r\nl: 2\r\n\r\nxyz", FRAME_DONE, "BYE sip:a SIP/2.0\r\nl: 2\r\n\r\nxy" },
        { "BYE sip:a SIP/2.0\r\ncontent-length:   2  \r\n\r\nxy", FRAME_DONE,
          "BYE sip:a SIP/2.0\r\ncontent-length:   2  \r\n\r\nxy" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: 0002\r\n\r\nxy", FRAME_DONE,
          "BYE sip:a SIP/2.0\r\nContent-Length: 0002\r\n\r\nxy" },
        // A body line that looks like a header does not count.
        { "BYE sip:a SIP/2.0\r\n\r\nContent-Length: 5\r\n", FRAME_DONE, "BYE sip:a SIP/2.0\r\n\r\n" },
        // Values that are no plain number cannot be framed.
        { "BYE sip:a SIP/2.0\r\nContent-Length: -1\r\n\r\nxy", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: abc\r\n\r\nxy", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: 3x\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: +3\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: 1 2\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length:\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: 4294967299\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nContent-Length: 99999999999999999999999999\r\n\r\n", FRAME_BAD, "" },
        // Oversize: refused as soon as the header block tells.
        { "BYE sip:a SIP/2.0\r\nContent-Length: 70000\r\n\r\nxyz", FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nX: " + big_header, FRAME_BAD, "" },
        { "BYE sip:a SIP/2.0\r\nX: " + big_header + "\r\n\r\n", FRAME_BAD, "" },
    };
    for (const auto& r : rows) {
        // Cut to 80 bytes, so the 70000-byte rows do not flood the failure output.
        SCOPED_TRACE(r.buffer.substr(0, 80));
        str buffer = from_std(r.buffer);
        // Filled beforehand to prove that the message is emptied when the frame is unfinished or
        // bad.
        str message = str_from_cstr("stale");
        EXPECT_EQ(sip_stream_frame(buffer, message), r.status);
        EXPECT_EQ(to_std(message), r.message);
        // This form returns only the text, so FRAME_MORE and FRAME_BAD both show as empty. A
        // caller that must tell waiting from failing needs sip_stream_frame.
        EXPECT_EQ(to_std(sip_stream_next_message(buffer)), r.message);
    }
}

TEST(SipStream, CapIsExact)
{
    const std::string head = "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: ";
    // Header block plus body of exactly the cap is taken; one byte more is not.
    for (int extra : { 0, 1 }) {
        SCOPED_TRACE(extra);
        std::string h;
        int body = 0;
        // The body length depends on the header length, which depends on how many digits the body
        // length has. So each digit count is tried until the built header is as long as assumed;
        // the 4 is for the two closing line ends. With a cap of 1000, three digits give a header
        // of 41 + 3 + 4 = 48 and a body of 952, which has three digits.
        for (int digits = 1; digits < 7; digits++) {
            int header_len = static_cast<int>(head.size()) + digits + 4;
            body = SIP_MESSAGE_MAX_BYTES - header_len + extra;
            h = head + std::to_string(body) + "\r\n\r\n";
            if (static_cast<int>(h.size()) == header_len)
                break;
        }
        str buffer = from_std(h + std::string(static_cast<size_t>(body), 'b'));
        str message;
        EXPECT_EQ(sip_stream_frame(buffer, message), extra ? FRAME_BAD : FRAME_DONE);
        EXPECT_EQ(string_length(message), extra ? 0 : SIP_MESSAGE_MAX_BYTES);
    }
    // A header block still open: MORE below the cap, BAD once it is reached.
    std::string open = "MESSAGE sip:a@b SIP/2.0\r\nX: ";
    str message;
    // The buffer is one byte short of the cap, so there is still room for more input.
    str below = from_std(open + std::string(SIP_MESSAGE_MAX_BYTES - 1 - open.size(), 'x'));
    EXPECT_EQ(sip_stream_frame(below, message), FRAME_MORE);
    // Exactly the cap is refused here although a finished message of that size is taken: an open
    // header block needs more bytes and would have to exceed it.
    str at = from_std(open + std::string(SIP_MESSAGE_MAX_BYTES - open.size(), 'x'));
    EXPECT_EQ(sip_stream_frame(at, message), FRAME_BAD);
}

TEST(HttpStream, FramesRequestsAndReportsExpect)
{
    // The blanks around the value are there to be trimmed: the rows want a bare "100-continue".
    const std::string post = "POST /x HTTP/1.1\r\nExpect:  100-continue \r\nContent-Length: 4\r\n\r\n";
    // Expect is reported once the header block is complete, even while the body is still due.
    // While the block is open the caller's value stays, and a refusal empties it. header_max
    // includes the empty line, so the size of post is enough and one less is not. A length of
    // 16777216 passes the default body cap and one more does not. A chunked body is refused even
    // when it is all there.
    static const struct {
        std::string buffer;
        int header_max;
        int64_t body_max;
        frame_result status;
        std::string request;
        std::string expect;
    } rows[] = {
        { post + "ab", HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES, FRAME_MORE, "", "100-continue" },
        { post + "abcdGET", HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES, FRAME_DONE, post + "abcd",
          "100-continue" },
        { "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES,
          FRAME_DONE, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "" },
        { "GET / HTTP/1.1\r\nHost: a\r\n", HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES, FRAME_MORE,
          "", "untouched" },
        // HTTP has no compact names: "L" is just a header.
        { "GET / HTTP/1.1\r\nL: 3\r\n\r\nabc", HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES,
          FRAME_DONE, "GET / HTTP/1.1\r\nL: 3\r\n\r\n", "" },
        { "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd", HTTP_HEADER_MAX_BYTES,
          HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        { "POST / HTTP/1.1\r\nContent-Length: 4.0\r\n\r\nabcd", HTTP_HEADER_MAX_BYTES,
          HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
          HTTP_HEADER_MAX_BYTES, HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        // Caps.
        { post + "abcd", HTTP_HEADER_MAX_BYTES, 3, FRAME_BAD, "", "" },
        { post + "abcd", HTTP_HEADER_MAX_BYTES, 4, FRAME_DONE, post + "abcd", "100-continue" },
        { post, static_cast<int>(post.size()) - 1, HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        { post, static_cast<int>(post.size()), HTTP_BODY_MAX_BYTES, FRAME_MORE, "", "100-continue" },
        { "GET / HTTP/1.1\r\nHost: abcdefgh", 20, HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        { "GET / HTTP/1.1\r\nHost: ab", 30, HTTP_BODY_MAX_BYTES, FRAME_MORE, "", "untouched" },
        { "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", HTTP_HEADER_MAX_BYTES,
          HTTP_BODY_MAX_BYTES, FRAME_BAD, "", "" },
        { "POST / HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n", HTTP_HEADER_MAX_BYTES,
          HTTP_BODY_MAX_BYTES, FRAME_MORE, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.buffer.substr(0, 80));
        str buffer = from_std(r.buffer);
        str request = str_from_cstr("stale");
        // A marker value, so the rows can tell an expect that was not written from one that was
        // emptied.
        str expect = str_from_cstr("untouched");
        EXPECT_EQ(http_stream_frame(buffer, request, expect, r.header_max, r.body_max), r.status);
        EXPECT_EQ(to_std(request), r.request);
        EXPECT_EQ(to_std(expect), r.expect);
        // A fresh marker, as the first call may have changed the other one.
        str expect2 = str_from_cstr("untouched");
        EXPECT_EQ(to_std(http_stream_next_request(buffer, expect2, r.header_max, r.body_max)),
                  r.request);
    }
    // The defaults: a 70000-byte header block is refused.
    str expect;
    str big = from_std("GET / HTTP/1.1\r\nX: " + std::string(70000, 'x'));
    EXPECT_EQ(to_std(http_stream_next_request(big, expect)), "");
    str request;
    EXPECT_EQ(http_stream_frame(big, request, expect), FRAME_BAD);
}

// --- random values ----------------------------------------------------------

TEST(Random, NumbersAreNonNegativeAndVary)
{
    seed_random();
    std::set<int32_t> seen;
    int32_t ored = 0;
    for (int i = 0; i < 1000; i++) {
        int32_t v = random_number();
        ASSERT_GE(v, 0);
        ored |= v;
        seen.insert(v);
    }
    // 1000 draws of 31 bits: a repeat is possible but all bits stay unset
    // only when the source is broken.
    EXPECT_GT(seen.size(), 990u);
    EXPECT_EQ(ored, 0x7FFFFFFF);
}

TEST(Random, BetweenStaysInRange)
{
    // The high end is excluded, so { 0, 1 } can only give 0. The pairs near 0xFFFFFFFF would show
    // an overflow when the offset is added to the low end.
    static const struct {
        uint32_t low, high;
    } rows[] = {
        { 0, 1 }, { 5, 6 }, { 10, 20 }, { 0, 0xFFFFFFFFu }, { 0xFFFFFFF0u, 0xFFFFFFFFu },
        { 1000, 1003 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.low) + ".." + std::to_string(r.high));
        std::set<uint32_t> seen;
        for (int i = 0; i < 2000; i++) {
            uint32_t v = random_between(r.low, r.high);
            ASSERT_GE(v, r.low);
            ASSERT_LT(v, r.high);
            seen.insert(v);
        }
        // Checked for small ranges only. The largest has 15 values, and the chance that 2000 draws
        // miss a given one is far below 10^-50.
        if (r.high - r.low <= 16) {
            EXPECT_EQ(seen.size(), r.high - r.low); // every value turns up
        }
    }
    // An empty range gives its low end instead of dividing by zero.
    EXPECT_EQ(random_between(7, 7), 7u);
    // A reversed range counts as empty too. Taken as unsigned, 3 - 9 would be 4294967290 and let
    // almost any value through.
    EXPECT_EQ(random_between(9, 3), 9u);
}

TEST(Random, AlnumAndBytes)
{
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Collected over all sizes, which makes 5021 letters and so plenty for each of the 36 to turn
    // up.
    std::set<char> seen;
    for (int n : { 0, 1, 20, 5000 }) {
        SCOPED_TRACE(n);
        std::string s = to_std(random_alnum(n));
        ASSERT_EQ(s.size(), static_cast<size_t>(n));
        for (char c : s) {
            // Prints the byte as a number, since a wrong one may not be printable.
            ASSERT_NE(alphabet.find(c), std::string::npos) << static_cast<int>(c);
            seen.insert(c);
        }
        EXPECT_EQ(string_length(random_bytes(n)), n);
    }
    EXPECT_EQ(seen.size(), alphabet.size());
    // A negative length gives an empty text.
    EXPECT_EQ(string_length(random_alnum(-3)), 0);
    std::set<int> bytes;
    str b = random_bytes(5000);
    for (int i = 0; i < string_length(b); i++)
        bytes.insert(string_char_at(b, i));
    // With 5000 bytes the chance that one of the 256 values is absent is below one in a million.
    EXPECT_EQ(bytes.size(), 256u);
}

TEST(Random, ForkedChildDoesNotRepeatTheParent)
{
    seed_random();
    // Without this draw the child would inherit no filled block, and the test could not show a
    // repeat.
    random_number(); // the thread's block is now filled and partly used
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through the pipe and makes no gtest checks, whose results would stay in
    // its own copy of the memory.
    if (pid == 0) {
        int32_t v[4];
        for (int32_t& x : v)
            x = random_number();
        ssize_t w = write(fds[1], v, sizeof v);
        // _exit leaves at once. Returning would let the child run the remaining tests, and exit
        // would flush output buffers copied from the parent.
        _exit(w == sizeof v ? 0 : 1);
    }
    // Must come before the read: while the parent holds a write end, a child that died without
    // writing would leave the read waiting forever.
    close(fds[1]);
    int32_t child[4];
    ssize_t got = read(fds[0], child, sizeof child);
    close(fds[0]);
    int status = 0;
    // Done before the check of got, so a failed ASSERT leaves no zombie behind.
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
    int32_t parent[4];
    // The parent draws from the same point at which the child started, so a shared block would
    // give the same four numbers.
    for (int32_t& x : parent)
        x = random_number();
    EXPECT_NE(memcmp(child, parent, sizeof child), 0);
}

// --- addresses and small conversions ----------------------------------------

TEST(IsHostName, TellsLiteralsFromNames)
{
    // An IPv4 literal needs four numbers up to 255, and a run of dots counts as one. Whatever does
    // not parse is a name, even the empty text. "ab:cd" has hex digits and a colon, but only two
    // groups and no "::".
    static const struct {
        const char* text;
        bool want;
    } rows[] = {
        { "10.1.2.3", false }, { "[::1]", false }, { "fe80::1", false }, { "1..2.3.4", false },
        { "::", false }, { "0.0.0.0", false }, { "255.255.255.255", false },
        { "pbx.example", true }, { "1.2.3", true }, { "1.2.3.256", true }, { "1.2.3.4.5", true },
        { "abc", true }, { "", true }, { "[]", true }, { "ab:cd", true }, { "a:b:g", true },
        { "1.2.3.-1", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_host_name(str_from_cstr(r.text)), r.want);
    }
}

TEST(AddressInList, MatchesAddressesAndPrefixes)
{
    const str v4 = raw_v4(10, 1, 2, 3);
    const str loop = raw_v4(127, 0, 0, 1);
    const str v6 = raw_v6({ 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
    static const struct {
        const char* list;
        int address; // 0 v4, 1 loopback, 2 v6
        bool want;
    } rows[] = {
        { "192.168.0.0/16 10.0.0.0/8", 0, true },
        { "10.1.2.4", 0, false },
        { "10.1.2.3", 0, true },
        { "  10.1.2.3  ", 0, true },
        { "", 0, false },
        { "10.1.2.0/24", 0, true },
        { "10.1.2.0/31", 0, false },
        { "10.1.2.2/31", 0, true },
        { "10.1.2.3/32", 0, true },
        { "10.1.2.4/33", 0, false },          // longer than the address: exact
        { "10.1.2.3/33", 0, true },
        { "10.1.2.4/4294967304", 0, false },  // no wrap-around to /8
        { "0.0.0.0/0", 0, true },
        { "10.0.0.0//8", 0, true },           // runs of '/' are one
        { "localhost", 1, true },
        { "LOCALHOST", 1, true },
        { "localhost", 0, false },
        { "10.0.0.0/8", 2, false },           // IPv6 never matches an IPv4 prefix
        { "0.0.0.0/0", 2, false },
        { "fe80::/10", 2, true },
        { "fe80::2/127", 2, false },
        { "FE80::1", 2, true },
        { "fe80::/64 10.1.2.3", 0, true },
        // A prefix typo matches nothing.
        { "10.0.0.0/8x", 0, false },
        { "10.0.0.0/x", 0, false },
        { "0.0.0.0/abc", 0, false },
        { "fe80::/abc", 2, false },
        { "10.1.2.3/-1", 0, false },
        { "10.1.2.3/ 8", 0, true }, // blank-separated: "10.1.2.3/" and "8"
        { "1.2.3.4/x 10.0.0.0/8", 0, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        const str& a = r.address == 0 ? v4 : r.address == 1 ? loop : v6;
        EXPECT_EQ(address_in_list(a, str_from_cstr(r.list)), r.want);
    }
}

TEST(SmallConversions, DottedDecimal)
{
    // Looser than is_host_name: 999 passes and parts after the fourth are ignored. A leading blank
    // is not trimmed.
    static const struct {
        const char* text;
        bool want;
    } rows[] = {
        { "1.2.3.4", true }, { "999.0.0.1", true }, { "1.2.3.4.x", true }, { "1..2.3.4", true },
        { "1.2.3", false }, { "1.2.3.a", false }, { "1.2.3.-4", false }, { "", false },
        { " 1.2.3.4", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_dotted_decimal(str_from_cstr(r.text)), r.want);
    }
    EXPECT_EQ(to_std(dotted_quad_text(192, 168, 0, 1)), "192.168.0.1");
    // The numbers are printed as they are, without a range check or a cut to one byte: 300 does
    // not become 44.
    EXPECT_EQ(to_std(dotted_quad_text(0, -1, 300, 7)), "0.-1.300.7");
}

TEST(SmallConversions, IncrementDecimal)
{
    // A 9 turns to 0 and carries to the left. "1299" gives "1300", and past the front a 1 is
    // added, so "99" grows to "100". If the carry meets a letter, as in "a9", or the text ends in
    // one, it comes back unchanged. Leading zeros stay.
    static const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "1299", "1300" }, { "9", "10" }, { "99", "100" }, { "", "1" }, { "0", "1" },
        { "12a", "12a" }, { "a9", "a9" }, { "a12", "a13" }, { "0099", "0100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(increment_decimal(str_from_cstr(r.text))), r.want);
    }
}

TEST(SmallConversions, SecondsAndPaths)
{
    // Half a second rounds up: 1499 gives 1 and 1500 gives 2. In the last row, adding 500 in 32
    // bits would overflow.
    static const struct {
        const char* text;
        int want;
    } ms[] = { { "1499", 1 }, { "1500", 2 }, { "0", 0 }, { "", 0 }, { "2147483647", 2147484 } };
    for (const auto& r : ms) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(seconds_from_ms_text(str_from_cstr(r.text)), r.want);
    }
    // Only one slash is taken off, so "a//" keeps one, and "/" becomes empty.
    static const struct {
        const char* path;
        const char* want;
    } paths[] = {
        { "a/b/", "a/b" }, { "a\\b\\", "a\\b" }, { "a//", "a/" }, { "/", "" }, { "", "" },
        { "a/b", "a/b" },
    };
    for (const auto& r : paths) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(to_std(strip_trailing_slash(str_from_cstr(r.path))), r.want);
    }
}

TEST(SmallConversions, UnixTimeHex)
{
    // The clock may tick during the call, so the value is checked against readings from before and
    // after it.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    std::string hex = to_std(unix_time_hex());
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    ASSERT_EQ(hex.size(), 8u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    uint32_t value = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}
