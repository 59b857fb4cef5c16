// The string type: sharing, detaching, growing and the ring of sharers.
#include "core/str.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/pool.h"
#include "core/test_util.h"
#include "runtime/trace_mutex.h"

namespace {

struct threads_on {
    threads_on() { mutex_threads_started(); }
} threads_on_instance;

TEST(Str, CopiesShareTheBlock)
{
    str a = str_from_cstr("abc");
    str b(a);
    str c;
    c = b;
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(a.block, c.block);
    EXPECT_EQ(count_references(a), 3);
    EXPECT_EQ(a.block->owner != nullptr, true);
    cleanup(b);
    EXPECT_EQ(count_references(a), 2);
    EXPECT_EQ(count_references(b), 1);
    EXPECT_EQ(b.block, nullptr);
}

TEST(Str, WritingACopyDetachesIt)
{
    str a = str_from_cstr("abc");
    str b(a);
    append_char(b, 'd');
    EXPECT_EQ(to_std(a), "abc");
    EXPECT_EQ(to_std(b), "abcd");
    EXPECT_NE(a.block, b.block);
    EXPECT_EQ(count_references(a), 1);
    EXPECT_EQ(count_references(b), 1);
}

TEST(Str, AppendInPlaceWhenAloneWithRoom)
{
    str a = str_from_cstr("abc");
    cstring* before = a.block;
    append_cstr(a, "def");
    EXPECT_EQ(a.block, before);
    EXPECT_EQ(to_std(a), "abcdef");
    // A view starting later in its own block also grows in place.
    str v(a);
    v.start += 2;
    cleanup(a);
    append_char(v, 'g');
    EXPECT_EQ(v.block, before);
    EXPECT_EQ(to_std(v), "cdefg");
}

// Every length of text appended to every fill of a block, across the
// class edge, by pointer, by str and by view: the short copies overlap
// their head and tail, so an off-by-one shows at one length only.
TEST(Str, AppendsOfEveryLengthKeepEveryByte)
{
    std::string source;
    for (int i = 0; i < 64; i++)
        source += static_cast<char>('A' + i % 50);
    for (int have = 0; have <= 40; have++) {
        for (int n = 0; n <= 40; n++) {
            SCOPED_TRACE(testing::Message() << have << " + " << n);
            std::string want = std::string(static_cast<size_t>(have), '.') +
                               source.substr(3, static_cast<size_t>(n));
            str a = str_fill_char('.', have);
            cstring* before = a.block;
            append_bytes(a, source.data() + 3, n);
            EXPECT_EQ(to_std(a), want);
            if (before != nullptr && have + n <= 32) {
                EXPECT_EQ(a.block, before); // in place
            }
            str b = str_fill_char('.', have);
            str whole = from_std(source);
            append(b, substr(whole, 3, n));
            EXPECT_EQ(to_std(b), want);
            // A shared text takes a copy first and leaves its sharer alone.
            str c = str_fill_char('.', have);
            str sharer(c);
            append_bytes(c, source.data() + 3, n);
            EXPECT_EQ(to_std(c), want);
            EXPECT_EQ(to_std(sharer), std::string(static_cast<size_t>(have), '.'));
        }
    }
}

TEST(Str, GrowingPastTheClassMoves)
{
    str a = str_fill_char('x', 32);
    EXPECT_EQ(buffer_size(a), 32);
    append_char(a, 'y');
    EXPECT_EQ(buffer_size(a), 96);
    EXPECT_EQ(to_std(a), std::string(32, 'x') + "y");
}

TEST(Str, AppendingItselfDoubles)
{
    str a = str_from_cstr("ab");
    append(a, a);
    EXPECT_EQ(to_std(a), "abab");
    str big = str_fill_char('z', 30); // growing forces a move
    append(big, big);
    EXPECT_EQ(to_std(big), std::string(60, 'z'));
    str w = str_from_cstr("hello world");
    str tail(w);
    tail.start += 6;
    append(w, tail);
    EXPECT_EQ(to_std(w), "hello worldworld");
    EXPECT_EQ(to_std(tail), "world");
    append_bytes(w, str_peek(w), 5);
    EXPECT_EQ(to_std(w), "hello worldworldhello");
}

// Substrings of one text appended to each other: the source lies outside
// the growing string's own view, before or after it.
TEST(Str, AppendingASiblingSubstring)
{
    static const struct { int a_start, a_count, b_start, b_count; const char* want; } rows[] = {
        { 0, 4, 6, 3, "CORPbob" }, // source after the view
        { 6, 3, 0, 4, "bobCORP" }, // source before it
        { 2, 2, 0, 9, "RPCORP\\\\bob" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        str whole = str_from_cstr("CORP\\\\bob");
        str a = substr(whole, r.a_start, r.a_count);
        str b = substr(whole, r.b_start, r.b_count);
        append(a, b);
        EXPECT_EQ(to_std(a), r.want);
        EXPECT_EQ(to_std(whole), "CORP\\\\bob");
        EXPECT_EQ(to_std(b), to_std(substr(whole, r.b_start, r.b_count)));
    }
}

// A leaving sharer never moves the others (other threads may read them);
// compress moves only the caller's own string.
TEST(Str, SubstringOutlivesItsSourceAndCompressesItself)
{
    str big = str_fill_char('q', 40);
    set_char_at(big, 10, 'A');
    str sub(big);
    sub.start = 10;
    sub.end = 15;
    EXPECT_EQ(buffer_size(big), 96);
    cstring* shared = big.block;
    cleanup(big);
    EXPECT_EQ(sub.block, shared);
    EXPECT_EQ(to_std(sub), "Aqqqq");
    compress(sub);
    EXPECT_EQ(buffer_size(sub), 32);
    EXPECT_EQ(sub.start, 0);
    EXPECT_EQ(to_std(sub), "Aqqqq");
    // A pinned block stays where it is.
    str pinned = str_fill_char('p', 50);
    pinned.start = 45;
    (void)c_str(pinned);
    cstring* where = pinned.block;
    compress(pinned);
    EXPECT_EQ(pinned.block, where);
}

TEST(Str, CStrOfEmptyPointsAtZero)
{
    str e;
    EXPECT_EQ(*c_str(e), 0);
    EXPECT_EQ(str_from_cstr("").block, nullptr);
    str mid = str_from_cstr("abcdef");
    str v(mid);
    v.start = 2;
    v.end = 4;
    EXPECT_EQ(std::string(c_str(v), 2), "cd");
    EXPECT_NE(mid.block->flags.load() & CSTRING_PINNED, 0);
    str z = str_from_cstr("ab") + nul_byte_str;
    EXPECT_STREQ(c_str(z), "ab");
}

TEST(Str, SetCharAt)
{
    str s = str_from_cstr("abc");
    str keep(s);
    set_char_at(s, 1, 'X');
    EXPECT_EQ(to_std(s), "aXc");
    EXPECT_EQ(to_std(keep), "abc");
    set_char_at(s, -1, 'Y');
    EXPECT_EQ(to_std(s), "aXc");
    set_char_at(s, 5, 'Z');
    EXPECT_EQ(to_std(s), std::string("aXc\0\0Z", 6));
    EXPECT_EQ(string_char_at(s, 5), 'Z');
    EXPECT_EQ(string_char_at(s, 6), 0);
    EXPECT_EQ(string_char_at(s, -1), 0);
    str high = str_fill_byte(0xff, 1);
    EXPECT_EQ(string_char_at(high, 0), 255);
}

TEST(Str, ReserveKeepsTextAndGivesRoom)
{
    str s = str_from_cstr("abc");
    str other(s);
    reserve(s, 500);
    EXPECT_GE(buffer_size(s), 500);
    EXPECT_EQ(to_std(s), "abc");
    EXPECT_EQ(count_references(other), 1);
    cstring* b = s.block;
    for (int i = 0; i < 400; i++)
        append_char(s, 'x');
    EXPECT_EQ(s.block, b);
    str empty;
    reserve(empty, 10);
    EXPECT_EQ(string_length(empty), 0);
    EXPECT_GE(buffer_size(empty), 10);
}

TEST(Str, ConcatenationAndConstruction)
{
    EXPECT_EQ((str() + str()).block, nullptr);
    EXPECT_EQ(to_std(str_from_cstr("ab") + str()), "ab");
    EXPECT_EQ(to_std(str() + str_from_cstr("cd")), "cd");
    EXPECT_EQ(to_std(str_from_2chars('a', 'b')), "ab");
    EXPECT_EQ(to_std(str_from_3chars('a', 'b', 'c')), "abc");
    EXPECT_EQ(to_std(str_from_4chars('a', 'b', 'c', '\0')), std::string("abc\0", 4));
    EXPECT_EQ(string_length(str_fill_char('x', 0)), 0);
    EXPECT_EQ(string_length(str_fill_char('x', -3)), 0);
    EXPECT_EQ(string_length(construct(nullptr, 7)), 7);
    EXPECT_EQ(string_length(construct("x", -1)), 0);
    str s;
    string_assign_cstr(s, "text");
    EXPECT_EQ(to_std(s), "text");
    string_assign_cstr(s, "");
    EXPECT_TRUE(string_is_empty(s));
}

TEST(Str, MovesKeepTheRing)
{
    str a = str_from_cstr("shared");
    str b(a);
    str c(std::move(b));
    EXPECT_EQ(b.block, nullptr);
    EXPECT_EQ(count_references(a), 2);
    EXPECT_EQ(to_std(c), "shared");
    str d;
    d = std::move(c);
    EXPECT_EQ(count_references(a), 2);
    cleanup(a);
    EXPECT_EQ(count_references(d), 1);
    EXPECT_EQ(d.block->owner, &d);
    std::vector<str> v;
    for (int i = 0; i < 100; i++)
        v.push_back(d);
    EXPECT_EQ(count_references(d), 101);
    v.clear();
    EXPECT_EQ(count_references(d), 1);
}

TEST(Str, ReferenceSpan)
{
    str a = str_from_cstr("0123456789");
    str b(a);
    b.start = 3;
    b.end = 4;
    str c(a);
    c.start = 2;
    c.end = 6;
    a.start = 5;
    int lo, hi;
    EXPECT_EQ(count_references_span(b, lo, hi), 3);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 10);
}

TEST(Str, ConstantsHoldTheirText)
{
    static const struct { const str* s; const char* text; int length; } rows[] = {
        { &empty_str, "", 0 },        { &blank_chars, " \t\r\n", 4 }, { &crlf_str, "\r\n", 2 },
        { &space_str, " ", 1 },       { &comma_space_str, ", ", 2 }, { &newline_str, "\n", 1 },
        { &true_str, "true", 4 },     { &false_str, "false", 5 },    { &nul_byte_str, "\0", 1 },
        { &byte_01_str, "\x01", 1 },  { &byte_ff_str, "\xff", 1 },   { &backslash_str, "\\", 1 },
        { &slash_str, "/", 1 },       { &dot_str, ".", 1 },          { &dotdot_str, "..", 2 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(*r.s), std::string(r.text, r.length));
    }
}

// Threads copy and drop strings that share blocks with each other's.
TEST(Str, ConcurrentSharingKeepsRingsWhole)
{
    std::vector<str> sources;
    for (int i = 0; i < 16; i++)
        sources.push_back(str_fill_char(static_cast<char>('a' + i), 10 + i * 20));
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++) {
        workers.emplace_back([t, &sources] {
            std::vector<str> mine;
            for (int round = 0; round < 2000; round++) {
                const str& src = sources[(round + t) % sources.size()];
                mine.push_back(src);
                str tail(mine.back());
                tail.start += 1;
                append_char(tail, 'z'); // detaches
                if (mine.size() > 50)
                    mine.erase(mine.begin(), mine.begin() + 25);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    for (auto& s : sources) {
        EXPECT_EQ(count_references(s), 1);
        EXPECT_EQ(s.block->owner, &s);
    }
}

} // namespace
