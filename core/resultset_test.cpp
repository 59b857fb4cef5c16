/*
 * Checks the page bit searches, the set operations, copy on write and iterator stepping, first on
 * small hand-worked sets and then on long random runs against std::set. The helpers turn a set
 * into a vector by walking it forwards or backwards, so contents and iteration order are compared
 * in one expectation. Sharing tests compare the body pointers directly, because equal contents do
 * not show whether two handles share. Log tests use a guard object that changes the global log
 * state while it lives, so it is created after the setup and before the step under test.
 */
#include "core/resultset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"

namespace {

// Inserts in the order given, so a caller can pass unsorted values to show that the build order
// does not matter.
resultset make_set(std::initializer_list<int32_t> values)
{
    resultset s;
    for (int32_t v : values)
        resultset_insert(s, v);
    return s;
}

// Steps with ++ from the first element to the end, so the result is ascending only if the stepping
// is right; nothing is sorted here.
std::vector<int32_t> forward_walk(const resultset& s)
{
    std::vector<int32_t> out;
    for (auto it = resultset_begin_const(s); it != resultset_end_const(s); ++it)
        out.push_back(*it);
    return out;
}

// Uses the reverse iterator, whose search for the previous bit is separate from the forward one.
// Tests therefore check both directions on the same set.
std::vector<int32_t> backward_walk(const resultset& s)
{
    std::vector<int32_t> out;
    for (auto it = resultset_rbegin_const(s); it != resultset_rend_const(s); ++it)
        out.push_back(*it);
    return out;
}

// A std::set iterates in ascending order, so the result compares directly with forward_walk.
std::vector<int32_t> to_vector(const std::set<int32_t>& m)
{
    return std::vector<int32_t>(m.begin(), m.end());
}

std::set<int32_t> union_of(const std::set<int32_t>& a, const std::set<int32_t>& b)
{
    std::set<int32_t> out = a;
    out.insert(b.begin(), b.end());
    return out;
}

// Works element by element with no notion of pages, which keeps it an independent check on the
// page-wise intersection.
std::set<int32_t> intersection_of(const std::set<int32_t>& a, const std::set<int32_t>& b)
{
    std::set<int32_t> out;
    for (int32_t v : a)
        if (b.count(v) != 0)
            out.insert(v);
    return out;
}

// Captures the global log lines of one step: level 2 of GENERAL on or off.
struct log_capture {
    explicit log_capture(int level)
    {
        logging_active = 1;
        set_log_level(LOG_GENERAL, str_from_int(level));
        // The level and length are set before the marker is logged, and clear_log runs last, so
        // the marker itself does not show up in lines().
        set_log_length(-1);
        // A line never logged before, so the folding of repeats can neither
        // swallow the next line nor add a "repeated" note in front of it.
        static int markers = 0;
        std::string marker = "resultset test marker " + std::to_string(++markers);
        log_add_message_global(LOG_GENERAL, 0, 0, from_std(marker), empty_str);
        clear_log();
    }
    // Switches logging off and empties the log, so one capture leaves no lines for the next. The
    // GENERAL level stays as the constructor set it.
    ~log_capture()
    {
        logging_active = 0;
        clear_log();
    }
    // Copies the texts in list order from the head, so the result stays valid after the destructor
    // clears the log.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
            out.push_back(to_std(n->entry.text));
        return out;
    }
};

TEST(ResultsetPage, FindsNextAndPreviousBits)
{
    // The set bits sit on word edges, where the search has to move on to another word. From 65,
    // the rest of word 2 and words 3 to 6 are empty, so next is bit 31 of word 7, which is 7 * 32
    // + 31 = 255, while prev falls back to 64.
    resultset_page page = {};
    page.words[0] = 1u;          // bit 0
    page.words[1] = 1u << 31;    // bit 63
    page.words[2] = 1u;          // bit 64
    page.words[7] = 1u << 31;    // bit 255
    static const struct {
        int n;
        int next;
        int prev;
    } rows[] = {
        { -5, 0, -1 }, { 0, 0, 0 }, { 1, 63, 0 }, { 63, 63, 63 }, { 64, 64, 64 },
        { 65, 255, 64 }, { 254, 255, 64 }, { 255, 255, 255 }, { 256, -1, 255 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(bitmap_find_next(page, r.n), r.next);
        EXPECT_EQ(bitmap_find_prev(page, r.n), r.prev);
    }
    resultset_page none = {};
    EXPECT_EQ(bitmap_find_next(none, 0), -1);
    EXPECT_EQ(bitmap_find_prev(none, 255), -1);
    EXPECT_EQ(popcount32(0), 0);
    EXPECT_EQ(popcount32(0xFFFFFFFFu), 32);
    // Bits 31 and 0 are set, so both ends of the word must be counted.
    EXPECT_EQ(popcount32(0x80000001u), 2);
}

TEST(Resultset, EmptySetHasOnlyTheEnd)
{
    resultset s;
    EXPECT_TRUE(resultset_empty(s));
    EXPECT_EQ(resultset_size(s), 0u);
    EXPECT_EQ(resultset_page_count(s), 0);
    EXPECT_TRUE(resultset_begin(s) == resultset_end(s));
    EXPECT_TRUE(resultset_begin_const(s) == resultset_end_const(s));
    EXPECT_TRUE(resultset_rbegin(s) == resultset_rend(s));
    EXPECT_TRUE(resultset_rbegin_const(s) == resultset_rend_const(s));
    EXPECT_EQ(resultset_first(s), -1);
    EXPECT_EQ(to_std(resultset_to_string(s)), "[]");
    // A backward step from the end normally goes to the largest element; an empty set has none, so
    // the iterator must stay at -1.
    auto it = resultset_end(s);
    --it;
    EXPECT_EQ(*it, -1);
    auto rit = resultset_rend(s);
    ++rit;
    EXPECT_EQ(*rit, -1);
    // A default iterator has a null set pointer, so both steps must cope with having no set to
    // look in.
    resultset_iterator unbound;
    ++unbound;
    --unbound;
    EXPECT_EQ(*unbound, -1);
}

TEST(Resultset, StepsCrossPageBoundaries)
{
    // 255 is bit 255 of page 0 and 256 is bit 0 of page 1, so one step in either direction has to
    // change page.
    resultset s = make_set({ 255, 256 });
    EXPECT_EQ(resultset_page_count(s), 2);
    auto it = resultset_find(s, 255);
    ASSERT_EQ(*it, 255);
    ++it;
    EXPECT_EQ(*it, 256);
    --it;
    EXPECT_EQ(*it, 255);
    // There is nothing below the smallest element, so a backward step ends at -1 just as a forward
    // step past the largest does.
    --it;
    EXPECT_TRUE(it == resultset_end(s));

    // The largest element sits in bit 255 of the last possible page.
    resultset big = make_set({ 0, RESULTSET_MAX_VALUE - 1, RESULTSET_MAX_VALUE });
    EXPECT_EQ(backward_walk(big),
              (std::vector<int32_t>{ RESULTSET_MAX_VALUE, RESULTSET_MAX_VALUE - 1, 0 }));
    // Adding 1 to this value would overflow int32_t, so the step past it must find the end without
    // wrapping to a negative number.
    auto last = resultset_find_const(big, RESULTSET_MAX_VALUE);
    ++last;
    EXPECT_EQ(*last, -1);
    EXPECT_EQ(to_std(resultset_to_string(big)), "[0,2147483646,2147483647]");
}

TEST(Resultset, EndStepsDependOnDirection)
{
    resultset s = make_set({ 4, 9, 1000 });
    auto fwd = resultset_end(s);
    ++fwd;
    EXPECT_EQ(*fwd, -1); // a forward step at the end stays there
    // Unlike ++, a -- at the end enters the set at its largest element, as with a standard
    // container's end().
    auto back = resultset_end_const(s);
    --back;
    EXPECT_EQ(*back, 1000);
    auto rev = resultset_rend(s);
    ++rev;
    EXPECT_EQ(*rev, 1000); // a reverse iterator at its end starts again
    auto crev = resultset_rbegin_const(s);
    EXPECT_EQ(*crev, 1000);
    crev++;
    EXPECT_EQ(*crev, 9);
    crev++;
    EXPECT_EQ(*crev, 4);
    crev++;
    EXPECT_TRUE(crev == resultset_rend_const(s));
}

TEST(Resultset, IteratorEquality)
{
    // Two sets with equal contents but different handles, to separate equality of positions from
    // equality of elements.
    resultset a = make_set({ 1, 2 });
    resultset b = make_set({ 1, 2 });
    EXPECT_TRUE(resultset_end(a) == resultset_end(b));
    // Both iterators read 1, but they walk different handles and neither is at the end, so they
    // differ.
    EXPECT_FALSE(resultset_begin(a) == resultset_begin(b));
    EXPECT_TRUE(resultset_begin(a) == resultset_find(a, 1));
    EXPECT_TRUE(resultset_begin_const(a) == resultset_begin(a)); // converted
    // 3 is absent, so the find gives the end, and ends compare equal even across sets.
    EXPECT_TRUE(resultset_find_const(a, 3) == resultset_end_const(b));
    resultset_iterator unbound;
    EXPECT_TRUE(unbound == resultset_end(a));
}

TEST(Resultset, InsertAndEraseKeepCountAndPages)
{
    resultset s = make_set({ 10, 20, 300 });
    // A duplicate must leave the count at 3: the size may grow only when the bit was clear before.
    resultset_insert(s, 20);
    EXPECT_EQ(resultset_size(s), 3u);
    // Shares the body of s, so it also shows that erasing absent values changes nothing. 11 falls
    // in page 0, which is held, and 5000 in page 19, which is not.
    resultset before(s);
    resultset_erase(s, 11);
    resultset_erase(s, 5000);
    EXPECT_TRUE(resultset_equal(s, before));
    EXPECT_EQ(resultset_page_count(s), 2);
    // 300 is bit 44 of page 1. Clearing the last bit of a page must also drop the page, or the
    // page count would stay at 2.
    resultset_erase(s, 300); // the only element of page 1
    EXPECT_EQ(resultset_page_count(s), 1);
    EXPECT_EQ(resultset_size(s), 2u);
    EXPECT_FALSE(resultset_contains(s, 300));

    // Negative values are never elements.
    resultset_insert(s, -1);
    // -256 % 256 is 0, a valid bit index, so the sign of the value itself has to be tested.
    resultset_insert(s, -256);
    resultset_erase(s, -1);
    EXPECT_EQ(forward_walk(s), (std::vector<int32_t>{ 10, 20 }));
    EXPECT_FALSE(resultset_contains(s, -1));
    EXPECT_TRUE(resultset_find(s, -1) == resultset_end(s));
}

TEST(Resultset, EqualityIgnoresHowTheSetWasBuilt)
{
    resultset a = make_set({ 700, 3, 1 });
    // 900 brings in page 3, and erasing it must remove that page again; a leftover empty page
    // could make b differ from a.
    resultset b = make_set({ 1, 3, 5, 700, 900 });
    resultset_erase(b, 900);
    resultset_erase(b, 5);
    EXPECT_TRUE(resultset_equal(a, b));
    EXPECT_EQ(to_std(resultset_to_string(a)), "[1,3,700]");
    // Same size and same pages as a: 700 and 701 are bits 188 and 189 of page 2, so only a
    // comparison of the bits tells the two sets apart.
    resultset c = make_set({ 1, 3, 701 });
    EXPECT_FALSE(resultset_equal(a, c));
    // d has no page 2 while a does. Both argument orders are tried, so a missing page must be
    // noticed on either side.
    resultset d = make_set({ 1, 3 });
    EXPECT_FALSE(resultset_equal(a, d));
    EXPECT_FALSE(resultset_equal(d, a));
}

TEST(Resultset, CopiesShareUntilWritten)
{
    resultset a = make_set({ 1, 2, 3 });
    resultset b(a);
    EXPECT_EQ(a.body, b.body);
    // The write goes through b, so b takes the private copy and a stays on the old body.
    resultset_insert(b, 4);
    EXPECT_NE(a.body, b.body);
    EXPECT_EQ(forward_walk(a), (std::vector<int32_t>{ 1, 2, 3 }));
    EXPECT_EQ(forward_walk(b), (std::vector<int32_t>{ 1, 2, 3, 4 }));

    resultset c;
    c = a;
    // a and c share here, so clearing a must give it another body instead of emptying the one c
    // still reads.
    resultset_clear(a);
    EXPECT_TRUE(resultset_empty(a));
    EXPECT_EQ(forward_walk(c), (std::vector<int32_t>{ 1, 2, 3 }));

    // Clearing an empty shared set keeps the sharing.
    resultset e;
    resultset f(e);
    resultset_clear(f);
    EXPECT_EQ(e.body, f.body);

    // c is now the only handle on its body. A self-assignment that dropped the old share before
    // taking the new one would destroy the contents.
    resultset_assign(c, c);
    EXPECT_EQ(resultset_size(c), 3u);
    c = c;
    EXPECT_EQ(resultset_size(c), 3u);

    // After the release g is a usable empty set, and c's share is untouched.
    resultset g(c);
    resultset_release(g);
    EXPECT_TRUE(resultset_empty(g));
    EXPECT_EQ(resultset_size(c), 3u);
}

TEST(Resultset, UnionAndIntersection)
{
    resultset a = make_set({ 1, 2, 300, 70000 });
    resultset b = make_set({ 2, 3, 70000, 90000, 90001 });
    resultset empty;
    // The operands have 4 and 5 elements with 2 and 70000 in common, so the union has 4 + 5 - 2 =
    // 7. Some pages occur in one operand only and others in both.
    resultset u = resultset_union(a, b);
    EXPECT_EQ(to_std(resultset_to_string(u)), "[1,2,3,300,70000,90000,90001]");
    EXPECT_EQ(resultset_size(u), 7u);
    EXPECT_NE(u.body, a.body);
    EXPECT_NE(u.body, b.body);
    resultset i = resultset_intersection(a, b);
    EXPECT_EQ(to_std(resultset_to_string(i)), "[2,70000]");
    EXPECT_EQ(resultset_size(i), 2u);
    EXPECT_EQ(forward_walk(a), (std::vector<int32_t>{ 1, 2, 300, 70000 }));
    EXPECT_EQ(forward_walk(b), (std::vector<int32_t>{ 2, 3, 70000, 90000, 90001 }));

    // A union with an empty operand shares the other one's body.
    EXPECT_EQ(resultset_union(a, empty).body, a.body);
    EXPECT_EQ(resultset_union(empty, a).body, a.body);

    // Pages present in both but with no common bit are not stored.
    resultset d1 = make_set({ 1, 300 });
    resultset d2 = make_set({ 2, 301, 600 });
    resultset none = resultset_intersection(d1, d2);
    EXPECT_EQ(resultset_size(none), 0u);
    EXPECT_EQ(resultset_page_count(none), 0);

    // Both operands are the same handle here, so the functions must give the right result when
    // their inputs coincide.
    resultset self_u = resultset_union(a, a);
    resultset self_i = resultset_intersection(a, a);
    EXPECT_TRUE(resultset_equal(self_u, a));
    EXPECT_TRUE(resultset_equal(self_i, a));
}

TEST(Resultset, BulkInsertAndErase)
{
    resultset a = make_set({ 1, 5, 256, 700 });
    resultset b = make_set({ 5, 6, 700 });
    // Shares a's body until the bulk insert, and later shows that neither bulk change reached the
    // old contents.
    resultset keep(a);
    resultset_insert_all(a, b);
    EXPECT_EQ(to_std(resultset_to_string(a)), "[1,5,6,256,700]");
    // Removes 5 and 700 as well, although a held them before the insert: the erase goes by b's
    // contents, not by what the insert added.
    resultset_erase_all(a, b);
    EXPECT_EQ(to_std(resultset_to_string(a)), "[1,256]");
    EXPECT_EQ(resultset_size(a), 2u);
    EXPECT_EQ(to_std(resultset_to_string(keep)), "[1,5,256,700]");

    resultset r;
    // The last position is excluded, so walking 5, 256, 700 inserts only 5 and 256.
    resultset_insert_range(r, resultset_find_const(keep, 5), resultset_find_const(keep, 700));
    EXPECT_EQ(to_std(resultset_to_string(r)), "[5,256]");
    resultset r2;
    // A last in another set is never met: the range runs to the end.
    resultset_insert_range(r2, resultset_find_const(keep, 256), resultset_find_const(b, 5));
    EXPECT_EQ(to_std(resultset_to_string(r2)), "[256,700]");

    // Source and target are the same handle, so the values read are those already present and the
    // size stays 2.
    resultset_insert_all(a, a);
    EXPECT_EQ(resultset_size(a), 2u);
    // Here the handles differ but the body is the same. The erase must split a from it first,
    // since it would otherwise remove elements from the very set it reads.
    resultset shared(a);
    resultset_erase_all(a, shared);
    EXPECT_TRUE(resultset_empty(a));
    EXPECT_EQ(resultset_size(shared), 2u);
}

TEST(Resultset, RangeForVisitsAscending)
{
    resultset s = make_set({ 900, 5, 256, 0 });
    std::vector<int32_t> seen;
    for (int32_t v : s)
        seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<int32_t>{ 0, 5, 256, 900 }));
    // The const reference selects the const begin and end, so the second loop covers the const
    // iterator.
    const resultset& cs = s;
    seen.clear();
    for (int32_t v : cs)
        seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<int32_t>{ 0, 5, 256, 900 }));
}

// The iterator keeps the handle, not the body: after its set takes a private
// body, it walks that body and sees the new elements.
TEST(Resultset, IteratorFollowsItsHandleAcrossCopyOnWrite)
{
    resultset s = make_set({ 10, 20 });
    resultset snapshot(s);
    // The iterator is taken before the inserts, while s and snapshot still share. The insert of 15
    // moves s to its own body, and 5000 adds page 19, which did not exist when the walk began.
    auto it = resultset_begin(s);
    resultset_insert(s, 15);
    resultset_insert(s, 5000);
    std::vector<int32_t> seen;
    for (; it != resultset_end(s); ++it)
        seen.push_back(*it);
    EXPECT_EQ(seen, (std::vector<int32_t>{ 10, 15, 20, 5000 }));
    EXPECT_EQ(forward_walk(snapshot), (std::vector<int32_t>{ 10, 20 }));
}

// Erasing the element under the iterator (and with it the last element of
// its page) must not stop the walk: the step goes on from the next page.
TEST(Resultset, EraseWhileWalkingEndsAndVisitsEveryElement)
{
    // A row with empty values stands for the dense run 100 to 1099, filled in below. The other
    // rows put elements alone in their pages, on page edges, or in groups where only some are
    // erased.
    static const struct {
        const char* name;
        std::vector<int32_t> values;
        int erase_every; // erase each element whose index % erase_every == 0
    } rows[] = {
        { "one per page, erase all", { 3, 300, 600, 5000, 70000 }, 1 },
        { "dense run, erase all", {}, 1 },
        { "dense run, erase every other", {}, 2 },
        { "page ends, erase all", { 0, 255, 256, 511, 512, RESULTSET_MAX_VALUE }, 1 },
        { "mixed, erase every third", { 1, 2, 255, 256, 257, 1024, 1279, 99999 }, 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int32_t> values = r.values;
        if (values.empty())
            for (int32_t v = 100; v < 1100; v++)
                values.push_back(v);
        resultset s;
        for (int32_t v : values)
            resultset_insert(s, v);

        std::vector<int32_t> visited;
        std::set<int32_t> left(values.begin(), values.end());
        // Because values is ascending, index is also the position in values of the element under
        // the iterator.
        int index = 0;
        size_t guard = 0;
        for (auto it = resultset_begin(s); it != resultset_end(s); ++it, ++index) {
            // Allows as many visits as there are elements and fails on the next one, so a walk
            // that loops ends the test instead of hanging it.
            ASSERT_LT(++guard, values.size() + 1) << "walk does not end";
            visited.push_back(*it);
            if (index % r.erase_every == 0) {
                // The iterator still reads the same value after resultset_erase_at; only the ++ in
                // the loop header moves it on.
                left.erase(*it);
                resultset_erase_at(it);
            }
        }
        EXPECT_EQ(visited, values);
        EXPECT_EQ(forward_walk(s), to_vector(left));

        // Backward, erasing every element under the iterator.
        std::vector<int32_t> back;
        // Walks what the forward pass left. For rows that erase everything the set is already
        // empty, so this loop runs only for the rows with erase_every 2 and 3.
        guard = 0;
        for (auto it = resultset_rbegin(s); it != resultset_rend(s); ++it) {
            ASSERT_LT(++guard, values.size() + 1) << "backward walk does not end";
            back.push_back(*it);
            resultset_erase(s, *it);
        }
        EXPECT_EQ(back, std::vector<int32_t>(left.rbegin(), left.rend()));
        EXPECT_TRUE(resultset_empty(s));
    }
}

// Walking a copy while erasing from the original: the copy is a snapshot.
TEST(Resultset, WalkingASnapshotWhileErasingTheOriginal)
{
    resultset s = make_set({ 1, 2, 300, 301, 9000 });
    // The loop walks the snapshot's handle, so its iterator stays with the old body when the first
    // erase gives s a private one.
    const resultset snapshot(s);
    std::vector<int32_t> visited;
    for (int32_t v : snapshot) {
        visited.push_back(v);
        resultset_erase(s, v);
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{ 1, 2, 300, 301, 9000 }));
    EXPECT_TRUE(resultset_empty(s));
    EXPECT_EQ(resultset_size(snapshot), 5u);
}

TEST(Resultset, StepFromErasedPageLogsTheKind)
{
    // 5 lies in page 0 and 600 in page 2, each alone, so erasing either removes the page the
    // iterator would look up first. The step must still reach the other element and log one line.
    // A reverse ++ logs the same text as a -- on the matching forward iterator.
    static const struct {
        int kind;
        const char* message;
        int32_t erased; // the element under the iterator, alone in its page
        int32_t want;
    } rows[] = {
        { 0, "resultset #1", 5, 600 },    // iterator ++
        { 1, "resultset #2", 5, 600 },    // const iterator ++
        { 2, "resultset #3", 600, 5 },    // iterator --
        { 3, "resultset #3", 600, 5 },    // reverse iterator ++
        { 4, "resultset #4", 600, 5 },    // const iterator --
        { 5, "resultset #4", 600, 5 },    // const reverse iterator ++
    };
    // The line is expected at level 2 and not at level 1, while the element reached must be the
    // same at both.
    for (int level : { 2, 1 }) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.message) + " level " + std::to_string(level));
            resultset s = make_set({ 5, 600 });
            const resultset& cs = s;
            log_capture capture(level);
            // No step can yield -2, so a kind without a case would fail the comparison below.
            int32_t got = -2;
            switch (r.kind) {
            case 0: {
                auto it = resultset_find(s, r.erased);
                resultset_erase(s, r.erased);
                ++it;
                got = *it;
                break;
            }
            case 1: {
                // The iterator is found through the const reference, but the erase goes through s,
                // the same handle, so the iterator sees the change.
                auto it = resultset_find_const(cs, r.erased);
                resultset_erase(s, r.erased);
                ++it;
                got = *it;
                break;
            }
            case 2: {
                auto it = resultset_find(s, r.erased);
                resultset_erase(s, r.erased);
                --it;
                got = *it;
                break;
            }
            case 3: {
                // The reverse walk begins at the largest element, 600, which is the one this row
                // erases.
                auto it = resultset_rbegin(s);
                resultset_erase(s, r.erased);
                ++it;
                got = *it;
                break;
            }
            case 4: {
                auto it = resultset_find_const(cs, r.erased);
                resultset_erase(s, r.erased);
                --it;
                got = *it;
                break;
            }
            case 5: {
                auto it = resultset_rbegin_const(cs);
                resultset_erase(s, r.erased);
                ++it;
                got = *it;
                break;
            }
            }
            EXPECT_EQ(got, r.want);
            if (level >= 2)
                EXPECT_EQ(capture.lines(), std::vector<std::string>{ r.message });
            else
                EXPECT_TRUE(capture.lines().empty());
        }
    }
}

TEST(Resultset, OrdinaryStepsLogNothing)
{
    // Here the erased element shares its page with 1, so the page stays and the step is an
    // ordinary one. Even at level 9 it must log nothing, in contrast to the test above.
    resultset s = make_set({ 1, 2, 300 });
    log_capture capture(9);
    auto it = resultset_find(s, 2);
    resultset_erase(s, 2); // page 0 still holds 1
    ++it;
    EXPECT_EQ(*it, 300);
    --it;
    EXPECT_EQ(*it, 1);
    EXPECT_TRUE(capture.lines().empty());
}

// Random operations on a handful of sets, each checked against a std::set
// model; copies taken along the way must keep the content they had.
// Inserts ascending (the fast path at the last page), descending, into
// the middle and across far pages give the same set as std::set.
TEST(Resultset, InsertOrdersGiveTheSameSet)
{
    // 0 to 4998 in steps of 3 gives 1667 values across pages 0 to 19. The two large values add far
    // pages, and they are pushed out of order, hence the sort below.
    std::vector<int32_t> base;
    for (int32_t v = 0; v < 5000; v += 3)
        base.push_back(v);
    base.push_back(RESULTSET_MAX_VALUE);
    base.push_back(1 << 20);
    std::vector<std::vector<int32_t>> orders;
    std::vector<int32_t> ascending = base;
    std::sort(ascending.begin(), ascending.end());
    orders.push_back(ascending);
    orders.emplace_back(ascending.rbegin(), ascending.rend());
    std::vector<int32_t> shuffled = base;
    // A fixed seed makes a failing order repeatable.
    std::mt19937 rng(5);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    orders.push_back(shuffled);
    // Ascending runs that fall back into earlier pages, with repeats.
    std::vector<int32_t> runs;
    // Run r takes the sorted indexes r, r + 4, r + 8 and so on. Each run after the first therefore
    // starts near 0 again, after the one before it has ended among the largest values.
    for (int r = 0; r < 4; r++)
        for (size_t i = r; i < ascending.size(); i += 4)
            runs.push_back(ascending[i]);
    // These 50 values are already in the set, so they must not raise the size.
    runs.insert(runs.end(), ascending.begin(), ascending.begin() + 50);
    orders.push_back(runs);
    for (size_t k = 0; k < orders.size(); k++) {
        SCOPED_TRACE("order " + std::to_string(k));
        resultset s;
        std::set<int32_t> model;
        for (int32_t v : orders[k]) {
            resultset_insert(s, v);
            model.insert(v);
        }
        EXPECT_EQ(resultset_size(s), model.size());
        EXPECT_EQ(forward_walk(s), to_vector(model));
        EXPECT_EQ(backward_walk(s), std::vector<int32_t>(model.rbegin(), model.rend()));
    }
}

// Applies each random operation to a set and to its std::set model, then compares the two. With
// four slots, i and j often coincide, which covers operations of a set with itself.
TEST(Resultset, MatchesStdSetModel)
{
    constexpr int SLOTS = 4;
    for (uint32_t seed : { 1u, 2u, 3u, 42u, 20240601u }) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto random_value = [&]() -> int32_t {
            switch (pick(8)) {
            case 0:
                // The mask clears the sign bit, so the result covers the whole range of valid
                // elements and is never negative.
                return static_cast<int32_t>(rng() & 0x7FFFFFFFu);
            case 1: // page edges
                // Gives the first or last bit of pages 0 to 39, for example 3 * 256 + 255 = 1023.
                return pick(40) * 256 + (pick(2) == 0 ? 0 : 255);
            case 2:
                return RESULTSET_MAX_VALUE - pick(600);
            default: // clustered, so pages fill and empty again
                // Five draws in eight land in 0 to 2999, which is only 12 pages.
                return pick(3000);
            }
        };

        resultset sets[SLOTS];
        std::set<int32_t> models[SLOTS];
        // Pairs a handle with the contents it had when taken. The handle shares its slot's body,
        // so a later write that failed to split would show up as a mismatch with the model.
        struct snapshot {
            resultset set;
            std::set<int32_t> model;
        };
        std::vector<snapshot> snapshots;

        // A failed ASSERT leaves only this lambda, not the test, so the run goes on with the next
        // set.
        auto check = [&](const resultset& s, const std::set<int32_t>& m) {
            ASSERT_EQ(resultset_size(s), m.size());
            ASSERT_EQ(resultset_empty(s), m.empty());
            ASSERT_EQ(forward_walk(s), to_vector(m));
            ASSERT_EQ(backward_walk(s), std::vector<int32_t>(m.rbegin(), m.rend()));
            ASSERT_EQ(resultset_first(s), m.empty() ? -1 : *m.begin());
        };

        for (int step = 0; step < 4000; step++) {
            int i = pick(SLOTS);
            int j = pick(SLOTS);
            int op = pick(100);
            // op is a percentage: 40 in 100 steps insert, 22 erase, 10 build a union or
            // intersection, and the rest are divided among the branches below.
            if (op < 40) {
                int32_t v = random_value();
                resultset_insert(sets[i], v);
                models[i].insert(v);
            } else if (op < 62) {
                int32_t v;
                // Two times in three this picks an element that is present; random values alone
                // would often miss and leave the set unchanged.
                if (!models[i].empty() && pick(3) != 0) {
                    auto it = models[i].begin();
                    std::advance(it, pick(static_cast<int>(models[i].size())));
                    v = *it;
                } else {
                    v = random_value();
                }
                resultset_erase(sets[i], v);
                models[i].erase(v);
            } else if (op < 72) {
                bool intersect = pick(3) == 0;
                EXPECT_EQ(resultset_intersection_size(sets[i], sets[j]),
                          intersection_of(models[i], models[j]).size());
                // The result is complete before a target is drawn, so the target may be one of the
                // operands.
                resultset k = intersect ? resultset_intersection(sets[i], sets[j])
                                        : resultset_union(sets[i], sets[j]);
                std::set<int32_t> m = intersect ? intersection_of(models[i], models[j])
                                                : union_of(models[i], models[j]);
                int target = pick(SLOTS);
                sets[target] = k;
                models[target] = m;
            } else if (op < 76) {
                resultset_insert_all(sets[i], sets[j]);
                models[i].insert(models[j].begin(), models[j].end());
            } else if (op < 80) {
                resultset_erase_all(sets[i], sets[j]);
                // When i equals j, erasing from the model while walking it would invalidate the
                // loop's iterator, so the values are copied first.
                std::set<int32_t> keep = models[j];
                for (int32_t v : keep)
                    models[i].erase(v);
            } else if (op < 82) {
                resultset_clear(sets[i]);
                models[i].clear();
            } else if (op < 88) {
                sets[i] = sets[j];
                models[i] = models[j];
            } else if (op < 93) {
                snapshots.push_back({ sets[i], models[i] });
                // Keeps the 12 newest snapshots. Removing the first shifts the others down by
                // assignment, which also exercises the handle's reference counting.
                if (snapshots.size() > 12)
                    snapshots.erase(snapshots.begin());
            } else if (op < 96) {
                int32_t v = random_value();
                bool in = models[i].count(v) != 0;
                ASSERT_EQ(resultset_contains(sets[i], v), in);
                ASSERT_EQ(*resultset_find_const(sets[i], v), in ? v : -1);
                // Probe a present element and its neighbours too.
                if (!models[i].empty()) {
                    auto mit = models[i].begin();
                    std::advance(mit, pick(static_cast<int>(models[i].size())));
                    // Steps once each way from a present element and compares with its neighbours
                    // in the model. The find is repeated because the first step has moved the
                    // iterator.
                    auto it = resultset_find_const(sets[i], *mit);
                    auto next = std::next(mit);
                    ++it;
                    ASSERT_EQ(*it, next == models[i].end() ? -1 : *next);
                    it = resultset_find_const(sets[i], *mit);
                    --it;
                    ASSERT_EQ(*it, mit == models[i].begin() ? -1 : *std::prev(mit));
                }
            } else {
                bool want = models[i] == models[j];
                ASSERT_EQ(resultset_equal(sets[i], sets[j]), want);
                ASSERT_EQ(resultset_equal(sets[j], sets[i]), want);
            }
            // All slots are checked, not only the one written, because a write leaking through a
            // shared body would change another slot's size.
            for (int k = 0; k < SLOTS; k++)
                ASSERT_EQ(resultset_size(sets[k]), models[k].size()) << "slot " << k;
            // The full walks visit every element, so they run on every 50th step, 80 times per
            // seed; the size check above runs on every step.
            if (step % 50 == 0) {
                for (int k = 0; k < SLOTS; k++) {
                    SCOPED_TRACE("slot " + std::to_string(k));
                    check(sets[k], models[k]);
                }
                for (const auto& snap : snapshots) {
                    SCOPED_TRACE("snapshot");
                    check(snap.set, snap.model);
                }
            }
        }
        // The last periodic check is at step 3950, so this covers the 49 steps after it.
        for (int k = 0; k < SLOTS; k++)
            check(sets[k], models[k]);
        for (const auto& snap : snapshots)
            check(snap.set, snap.model);
        // The text form agrees too.
        std::string want = "[";
        // A length above 1 means an element already follows the bracket. For 1 and 3 the text
        // grows from "[" to "[1" and then "[1,3".
        for (int32_t v : models[0])
            want += (want.size() > 1 ? "," : "") + std::to_string(v);
        want += "]";
        EXPECT_EQ(to_std(resultset_to_string(sets[0])), want);
    }
}

} // namespace
