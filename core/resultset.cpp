// The integer set: reference-counted bodies of 256-bit pages.
//
// Invariants of a body: no page in the map is all zero, and count equals the
// number of set bits over all pages. A body lives while references > 0.
#include "core/resultset.h"

#include <map>
#include <string>

#include "runtime/log.h"

// Copied handles share one body and are counted in references; a change first gives the changing
// handle a body of its own, so the other handles keep their contents. Member v is bit v % 256 of
// page v / 256, so 300 is bit 44 of page 1. The map holds pages in ascending order, which lets an
// iterator carry just a value and find its place again. references is a plain integer, so handles
// sharing a body need one thread or a common lock.
struct resultset_body {
    int32_t references;
    uint64_t count;
    std::map<int32_t, resultset_page> pages;
};

using page_map = std::map<int32_t, resultset_page>;

// The page helpers spell this size out as 255, 31, shifts by 5 and loops over 8 words, so it
// cannot be changed here alone.
static constexpr int PAGE_BITS = 256;

// --- pages ----------------------------------------------------------------------

int popcount32(uint32_t word)
{
    return __builtin_popcount(word);
}

// Lowest set bit at n or above, n included, or -1. A caller walking a page passes the last hit
// plus one; 256 is allowed and gives -1.
int bitmap_find_next(const resultset_page& page, int n)
{
    if (n > 255)
        return -1;
    if (n < 0)
        n = 0;
    int w = n >> 5;
    // Hides the bits below n in the first word; later words are taken whole. For n = 37, w is 1
    // and the shift is 5, which keeps bits 5 to 31 of word 1, that is 37 to 63.
    uint32_t bits = page.words[w] & (~0u << (n & 31));
    for (;;) {
        // The zero test must come first, because __builtin_ctz is undefined for 0.
        if (bits != 0)
            return (w << 5) + __builtin_ctz(bits);
        if (++w == 8)
            return -1;
        bits = page.words[w];
    }
}

// The mirror of bitmap_find_next: highest set bit at n or below, n included, or -1.
int bitmap_find_prev(const resultset_page& page, int n)
{
    if (n < 0)
        return -1;
    if (n > 255)
        n = 255;
    int w = n >> 5;
    // Hides the bits above n. For n = 37 the shift is 31 - 5 = 26, leaving the low six bits of
    // word 1, that is 32 to 37.
    uint32_t bits = page.words[w] & (~0u >> (31 - (n & 31)));
    for (;;) {
        if (bits != 0)
            return (w << 5) + 31 - __builtin_clz(bits);
        if (--w < 0)
            return -1;
        bits = page.words[w];
    }
}

static bool page_is_empty(const resultset_page& page)
{
    uint32_t any = 0;
    for (uint32_t w : page.words)
        any |= w;
    return any == 0;
}

static bool page_equal(const resultset_page& a, const resultset_page& b)
{
    for (int i = 0; i < 8; i++)
        if (a.words[i] != b.words[i])
            return false;
    return true;
}

static int page_popcount(const resultset_page& page)
{
    int n = 0;
    for (uint32_t w : page.words)
        n += popcount32(w);
    return n;
}

// --- the body -------------------------------------------------------------------

static resultset_body* body_create()
{
    return new resultset_body{ 1, 0, {} };
}

// Gives up one reference and deletes the body with the last one. The caller's pointer may dangle
// afterwards, so it has to be replaced or dropped.
static void body_release(resultset_body* body)
{
    if (--body->references <= 0)
        delete body;
}

// Gives set a private body when it shares one.
static void resultset_detach(resultset& set)
{
    if (set.body->references < 2)
        return;
    // At least one other handle remains, so the count cannot reach zero and the old body stays
    // valid for the copy below.
    set.body->references--;
    // Copies the whole page map, a cost paid by the first change after sharing. Page references
    // and map iterators taken earlier still point into the old body, so changing code detaches
    // before it looks anything up.
    set.body = new resultset_body{ 1, set.body->count, set.body->pages };
}

static int32_t page_first(page_map::const_iterator it)
{
    // Relies on pages never being all zero: a -1 from the bit search would yield the last value of
    // the page before. The sum fits, since the highest page is 2147483647 / 256 = 8388607 and
    // 8388607 * 256 + 255 is 2147483647.
    return it->first * PAGE_BITS + bitmap_find_next(it->second, 0);
}

static int32_t page_last(page_map::const_iterator it)
{
    return it->first * PAGE_BITS + bitmap_find_prev(it->second, 255);
}

static int32_t body_first(const resultset_body& body)
{
    return body.pages.empty() ? -1 : page_first(body.pages.begin());
}

static int32_t body_last(const resultset_body& body)
{
    return body.pages.empty() ? -1 : page_last(std::prev(body.pages.end()));
}

// The step messages name the iterator kind; they mark a walk whose element
// and its whole page were erased under it.
static void log_step_from_missing_page(const char* message)
{
    if (log_enabled(LOG_GENERAL, 2))
        log_add_message_global(LOG_GENERAL, 2, 0, str_from_cstr(message), empty_str);
}

// Smallest element above value (value >= 0), -1 when none. When value's page
// is gone the walk goes on from the next page that exists, as a fresh look-up
// would; standing still there would never end a loop that erases while it
// walks.
static int32_t step_forward(const resultset_body& body, int32_t value, const char* message)
{
    int32_t page = value / PAGE_BITS;
    int bit = value % PAGE_BITS;
    // lower_bound serves both cases: it finds value's own page, or the next existing one if that
    // page is gone. In the second case it already stands where the walk goes on and must not be
    // advanced.
    auto it = body.pages.lower_bound(page);
    if (it != body.pages.end() && it->first == page) {
        if (bit != 255) {
            int c = bitmap_find_next(it->second, bit + 1);
            if (c >= 0)
                return page * PAGE_BITS + c;
        }
        ++it;
    } else {
        log_step_from_missing_page(message);
    }
    return it == body.pages.end() ? -1 : page_first(it);
}

// Largest element below value (value >= 0), -1 when none.
static int32_t step_backward(const resultset_body& body, int32_t value, const char* message)
{
    int32_t page = value / PAGE_BITS;
    int bit = value % PAGE_BITS;
    // Whether this finds value's page or a later one, the entry before it is the nearest lower
    // page, so both cases end in the same step back.
    auto it = body.pages.lower_bound(page);
    if (it != body.pages.end() && it->first == page) {
        // Bit 0 has nothing below it in its page. Passing -1 on would also give -1, so the walk
        // moves to the page before.
        if (bit > 0) {
            int c = bitmap_find_prev(it->second, bit - 1);
            if (c >= 0)
                return page * PAGE_BITS + c;
        }
    } else {
        log_step_from_missing_page(message);
    }
    if (it == body.pages.begin())
        return -1;
    return page_last(std::prev(it));
}

// The body is read through the set at each step, so a walk survives the set detaching or being
// assigned to in between. The set handle itself must outlive the iterator.
static void forward(int32_t& value, const resultset* set, const char* message)
{
    if (value < 0 || set == nullptr)
        return; // a forward step at the end stays there
    value = step_forward(*set->body, value, message);
}

static void backward(int32_t& value, const resultset* set, const char* message)
{
    if (set == nullptr)
        return;
    // A step back from the end lands on the largest element, which makes -- work on end(). A
    // reverse iterator stepped once more after its end therefore starts over at the top, so loops
    // must compare with the end before stepping.
    if (value < 0)
        value = body_last(*set->body);
    else
        value = step_backward(*set->body, value, message);
}

// --- the handle -----------------------------------------------------------------

resultset::resultset() : body(body_create()) {}

// Copying costs one increment; pages are copied later, if one of the sharing handles changes.
resultset::resultset(const resultset& other) : body(other.body)
{
    body->references++;
}

resultset& resultset::operator=(const resultset& other)
{
    resultset_assign(*this, other);
    return *this;
}

resultset::~resultset()
{
    body_release(body);
}

resultset_iterator resultset::begin()
{
    return resultset_begin(*this);
}

resultset_iterator resultset::end()
{
    return resultset_end(*this);
}

resultset_const_iterator resultset::begin() const
{
    return resultset_begin_const(*this);
}

resultset_const_iterator resultset::end() const
{
    return resultset_end_const(*this);
}

resultset resultset_create()
{
    return resultset();
}

void resultset_assign(resultset& dst, const resultset& src)
{
    if (&dst == &src)
        return;
    // The new reference is counted before the old one is dropped. If both handles already share a
    // body, the count goes 2, 3, 2 instead of passing through a lower value.
    src.body->references++;
    body_release(dst.body);
    dst.body = src.body;
}

void resultset_release(resultset& set)
{
    body_release(set.body);
    // The handle gets a fresh empty body, because the other functions and the destructor
    // dereference body without a null test.
    set.body = body_create();
}

// --- iterators ------------------------------------------------------------------

void resultset_iterator_next(resultset_iterator& it)
{
    forward(it.value, it.set, "resultset #1");
}

void resultset_iterator_prev(resultset_iterator& it)
{
    backward(it.value, it.set, "resultset #3");
}

void resultset_const_iterator_next(resultset_const_iterator& it)
{
    forward(it.value, it.set, "resultset #2");
}

void resultset_const_iterator_prev(resultset_const_iterator& it)
{
    backward(it.value, it.set, "resultset #4");
}

// Next in reverse order is a step down, so this shares backward, and its message, with the prev of
// the forward iterator.
void resultset_reverse_iterator_next(resultset_reverse_iterator& it)
{
    backward(it.value, it.set, "resultset #3");
}

void resultset_const_reverse_iterator_next(resultset_const_reverse_iterator& it)
{
    backward(it.value, it.set, "resultset #4");
}

resultset_iterator& resultset_iterator::operator++()
{
    resultset_iterator_next(*this);
    return *this;
}

resultset_iterator& resultset_iterator::operator--()
{
    resultset_iterator_prev(*this);
    return *this;
}

resultset_const_iterator& resultset_const_iterator::operator++()
{
    resultset_const_iterator_next(*this);
    return *this;
}

resultset_const_iterator& resultset_const_iterator::operator--()
{
    resultset_const_iterator_prev(*this);
    return *this;
}

resultset_reverse_iterator& resultset_reverse_iterator::operator++()
{
    resultset_reverse_iterator_next(*this);
    return *this;
}

resultset_const_reverse_iterator& resultset_const_reverse_iterator::operator++()
{
    resultset_const_reverse_iterator_next(*this);
    return *this;
}

static bool positions_equal(int32_t a, const void* set_a, int32_t b, const void* set_b)
{
    if (a < 0 && b < 0)
        return true; // every end is the same end, whatever the set
    // The set pointers are handle addresses, not bodies: iterators at the same value in two copies
    // of a set differ, even while the copies share a body.
    return set_a == set_b && a == b;
}

bool operator==(const resultset_const_iterator& a, const resultset_const_iterator& b)
{
    return positions_equal(a.value, a.set, b.value, b.set);
}

bool operator==(const resultset_iterator& a, const resultset_iterator& b)
{
    return positions_equal(a.value, a.set, b.value, b.set);
}

bool operator==(const resultset_reverse_iterator& a, const resultset_reverse_iterator& b)
{
    return positions_equal(a.value, a.set, b.value, b.set);
}

bool operator==(const resultset_const_reverse_iterator& a,
                const resultset_const_reverse_iterator& b)
{
    return positions_equal(a.value, a.set, b.value, b.set);
}

// --- queries --------------------------------------------------------------------

uint64_t resultset_size(const resultset& set)
{
    // Kept up to date by each change, so no pages are walked here.
    return set.body->count;
}

int64_t resultset_page_count(const resultset& set)
{
    return static_cast<int64_t>(set.body->pages.size());
}

bool resultset_empty(const resultset& set)
{
    return set.body->count == 0;
}

static bool body_contains(const resultset_body& body, int32_t value)
{
    if (value < 0)
        return false;
    auto it = body.pages.find(value / PAGE_BITS);
    if (it == body.pages.end())
        return false;
    int bit = value % PAGE_BITS;
    // For 300 the page is 1 and bit is 44, which is bit 12 of word 1.
    return (it->second.words[bit >> 5] >> (bit & 31)) & 1u;
}

bool resultset_contains(const resultset& set, int32_t value)
{
    return body_contains(*set.body, value);
}

int32_t resultset_first(const resultset& set)
{
    return body_first(*set.body);
}

resultset_iterator resultset_find(resultset& set, int32_t value)
{
    // A missing or negative value gives -1, which compares equal to the end.
    return { body_contains(*set.body, value) ? value : -1, &set };
}

resultset_const_iterator resultset_find_const(const resultset& set, int32_t value)
{
    return { body_contains(*set.body, value) ? value : -1, &set };
}

resultset_iterator resultset_begin(resultset& set)
{
    return { body_first(*set.body), &set };
}

resultset_const_iterator resultset_begin_const(const resultset& set)
{
    return { body_first(*set.body), &set };
}

resultset_reverse_iterator resultset_rbegin(resultset& set)
{
    // On an empty set this is -1 and so equals rend.
    return { body_last(*set.body), &set };
}

resultset_const_reverse_iterator resultset_rbegin_const(const resultset& set)
{
    return { body_last(*set.body), &set };
}

resultset_iterator resultset_end(resultset& set)
{
    return { -1, &set };
}

resultset_const_iterator resultset_end_const(const resultset& set)
{
    return { -1, &set };
}

resultset_reverse_iterator resultset_rend(resultset& set)
{
    return { -1, &set };
}

resultset_const_reverse_iterator resultset_rend_const(const resultset& set)
{
    return { -1, &set };
}

bool resultset_equal(const resultset& a, const resultset& b)
{
    if (a.body == b.body)
        return true;
    if (a.body->count != b.body->count)
        return false;
    const page_map& other = b.body->pages;
    // Checking one direction is enough. The counts are equal, so once all pages of a match, an
    // extra page in b would need at least one more bit and make its count larger.
    for (const auto& [number, page] : a.body->pages) {
        auto it = other.find(number);
        if (it == other.end() || !page_equal(page, it->second))
            return false;
    }
    return true;
}

str resultset_to_string(const resultset& set)
{
    // Room for "[", "]" and one more element of 10 digits and a comma.
    constexpr size_t TEXT_LIMIT = 2147483647u - 16;
    std::string text = "[";
    bool first = true;
    for (const auto& [number, page] : set.body->pages) {
        // After bit 255 the search starts at 256 and returns -1, which ends the page.
        for (int c = bitmap_find_next(page, 0); c >= 0; c = bitmap_find_next(page, c + 1)) {
            // The break leaves just this page's loop, but the text no longer grows, so later pages
            // stop at their first element too and the closing bracket still follows.
            if (text.size() > TEXT_LIMIT)
                break;
            if (!first)
                text += ',';
            first = false;
            text += std::to_string(number * PAGE_BITS + c);
        }
    }
    text += ']';
    return str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
}

// --- changes --------------------------------------------------------------------

void resultset_insert(resultset& set, int32_t value)
{
    // Negative values cannot be members, as -1 marks the end of a walk.
    if (value < 0)
        return;
    resultset_detach(set);
    resultset_body& body = *set.body;
    int32_t number = value / PAGE_BITS;
    // Ascending inserts (a table's load, an index filled in id order) land
    // on the last page or just behind it, which needs no search.
    page_map::iterator at = body.pages.end();
    // std::prev needs a non-empty map, hence the test before it here and in the next branch.
    if (!body.pages.empty() && std::prev(at)->first == number)
        --at;
    else if (body.pages.empty() || std::prev(at)->first < number)
        at = body.pages.try_emplace(at, number);
    else
        at = body.pages.try_emplace(number).first;
    resultset_page& page = at->second;
    int bit = value % PAGE_BITS;
    uint32_t mask = 1u << (bit & 31);
    // A duplicate leaves count alone. A page created just above has no bits set, so this return
    // cannot leave an all-zero page behind.
    if (page.words[bit >> 5] & mask)
        return;
    page.words[bit >> 5] |= mask;
    body.count++;
}

void resultset_erase(resultset& set, int32_t value)
{
    if (value < 0)
        return;
    // Must come before the look-up, since the iterator has to point into the private body.
    resultset_detach(set);
    resultset_body& body = *set.body;
    auto it = body.pages.find(value / PAGE_BITS);
    if (it == body.pages.end())
        return;
    int bit = value % PAGE_BITS;
    uint32_t mask = 1u << (bit & 31);
    uint32_t& word = it->second.words[bit >> 5];
    if (!(word & mask))
        return;
    word &= ~mask;
    body.count--;
    // Dropping the emptied page keeps the rule that page_first and page_last depend on.
    if (page_is_empty(it->second))
        body.pages.erase(it);
}

// The iterator keeps its value, so it can still be stepped to the next element after the erase. At
// the end its value is -1 and nothing is erased.
void resultset_erase_at(const resultset_iterator& it)
{
    if (it.set != nullptr)
        resultset_erase(*it.set, it.value);
}

void resultset_clear(resultset& set)
{
    if (set.body->count == 0)
        return;
    if (set.body->references >= 2) {
        // Copying every page only to drop them all would be wasted work.
        set.body->references--;
        set.body = body_create();
        return;
    }
    set.body->pages.clear();
    set.body->count = 0;
}

// Adds the elements from first up to, but not including, last. If last lies before first, the walk
// runs to the largest element: over {1, 5, 9}, from 5 to 1 adds 5 and 9.
void resultset_insert_range(resultset& set, resultset_const_iterator first,
                            const resultset_const_iterator& last)
{
    // Stops at the end too, so a last that first never meets cannot loop.
    for (; first.value >= 0 && first != last; ++first)
        resultset_insert(set, first.value);
}

// ORs the pages of from into body, keeping count right.
static void body_or(resultset_body& body, const resultset_body& from)
{
    for (const auto& [number, page] : from.pages) {
        // Copies the page when body has none with this number, otherwise finds the existing one.
        // body must not be shared, so both callers detach first.
        auto [it, created] = body.pages.try_emplace(number, page);
        if (created) {
            body.count += page_popcount(page);
            continue;
        }
        resultset_page& mine = it->second;
        int before = page_popcount(mine);
        for (int i = 0; i < 8; i++)
            mine.words[i] |= page.words[i];
        // Adds just the bits that were new: {1, 2} with {2, 3} goes from 2 bits to 3, so count
        // grows by 1.
        body.count += page_popcount(mine) - before;
    }
}

void resultset_insert_all(resultset& set, const resultset& other)
{
    // Neither case would change set, and returning before the detach saves copying a shared body.
    if (other.body->count == 0 || other.body == set.body)
        return;
    resultset_detach(set);
    body_or(*set.body, *other.body);
}

void resultset_erase_all(resultset& set, const resultset& other)
{
    // A set minus itself is empty. Handling it here also keeps the loop below from erasing pages
    // out of the map it is walking.
    if (other.body == set.body) {
        resultset_clear(set);
        return;
    }
    if (other.body->count == 0)
        return;
    resultset_detach(set);
    resultset_body& body = *set.body;
    for (const auto& [number, page] : other.body->pages) {
        auto it = body.pages.find(number);
        if (it == body.pages.end())
            continue;
        resultset_page& mine = it->second;
        int before = page_popcount(mine);
        for (int i = 0; i < 8; i++)
            mine.words[i] &= ~page.words[i];
        body.count -= before - page_popcount(mine);
        if (page_is_empty(mine))
            body.pages.erase(it);
    }
}

resultset resultset_union(const resultset& a, const resultset& b)
{
    bool a_larger = a.body->count > b.body->count;
    const resultset& larger = a_larger ? a : b;
    const resultset& smaller = a_larger ? b : a;
    // Starts by sharing the body with more elements. If the other set is empty or has the same
    // body, this is already the answer and no page is copied.
    resultset result(larger);
    if (smaller.body->count != 0 && smaller.body != larger.body) {
        // Without this the OR would write into the body that the larger argument still uses.
        resultset_detach(result);
        body_or(*result.body, *smaller.body);
    }
    return result;
}

uint64_t resultset_intersection_size(const resultset& a, const resultset& b)
{
    bool a_larger = a.body->count > b.body->count;
    // Walks the set with fewer elements and looks its pages up in the other; a page found in one
    // set alone adds nothing.
    const page_map& walked = (a_larger ? b : a).body->pages;
    const page_map& looked_up = (a_larger ? a : b).body->pages;
    uint64_t n = 0;
    for (const auto& [number, page] : walked) {
        auto it = looked_up.find(number);
        if (it == looked_up.end())
            continue;
        for (int i = 0; i < 8; i++)
            n += static_cast<uint64_t>(popcount32(page.words[i] & it->second.words[i]));
    }
    return n;
}

resultset resultset_intersection(const resultset& a, const resultset& b)
{
    bool a_larger = a.body->count > b.body->count;
    const page_map& walked = (a_larger ? b : a).body->pages;
    const page_map& looked_up = (a_larger ? a : b).body->pages;
    resultset result;
    // The new result has a body of its own, so it can be filled without a detach.
    resultset_body& body = *result.body;
    for (const auto& [number, page] : walked) {
        auto it = looked_up.find(number);
        if (it == looked_up.end())
            continue;
        resultset_page both;
        int n = 0;
        for (int i = 0; i < 8; i++) {
            both.words[i] = page.words[i] & it->second.words[i];
            n += popcount32(both.words[i]);
        }
        // Two sets can have a page in common but no bit, as {1} and {2} do; storing that page
        // would break the no-zero-page rule.
        if (n == 0)
            continue;
        // Pages are walked in ascending order, so each new one belongs at the end and the hint
        // spares a search.
        body.pages.emplace_hint(body.pages.end(), number, both);
        body.count += n;
    }
    return result;
}
