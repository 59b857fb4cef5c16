// The set of non-negative integers in which table searches return row ids
// and services keep their id sets. Elements live in 256-bit pages (value / 256
// is the page, value % 256 the bit) in an ordered map, so iteration is
// ascending and intersection works a page at a time.
//
// Handles share one reference-counted body: a copy or an assignment costs one
// counter increment, and the first change through a sharing handle gives that
// handle a private copy (copy on write). A copy taken earlier keeps its
// contents, which is why table searches may hand out their index's own set.
//
// No lock: the count is a plain integer, so every handle sharing one body must
// be used by one thread at a time.
#pragma once
#include <cstdint>
#include "core/str.h"

// Largest element; -1 is the end position of every iterator.
constexpr int32_t RESULTSET_MAX_VALUE = 2147483647;

// 256 bits; bit k is bit k % 32 (least significant first) of word k / 32.
struct resultset_page {
    uint32_t words[8];
};

// Smallest set bit at or above n, -1 when none (n above 255 finds none, n
// below 0 searches from 0).
int bitmap_find_next(const resultset_page& page, int n);
// Largest set bit at or below n, -1 when none (n below 0 finds none, n above
// 255 searches from 255).
int bitmap_find_prev(const resultset_page& page, int n);
int popcount32(uint32_t word);

struct resultset_body;
struct resultset_iterator;
struct resultset_const_iterator;

struct resultset {
    resultset_body* body; // never null, even for an empty set

    resultset();                                  // resultset_create: a fresh empty body
    resultset(const resultset& other);            // resultset_share
    resultset& operator=(const resultset& other); // resultset_assign
    ~resultset();                                 // resultset_release

    // For range-for. The iterators keep the address of this handle, so the
    // handle must outlive the loop (never walk a temporary).
    resultset_iterator begin();
    resultset_iterator end();
    resultset_const_iterator begin() const;
    resultset_const_iterator end() const;
};

// Iterators hold the current value (-1 at the end) and the handle they walk,
// not a position in the map: every step looks the current page up again in
// the handle's current body. So an iterator stays usable while its set takes
// a private body on a write, and while elements are inserted or erased; a
// step always moves to the next larger (or smaller) element of the set as it
// is now, also when the element under the iterator was erased. Two iterators
// are equal when both are at the end, or walk the same handle at the same
// value. ++ and -- step in place (both forms); reading gives the value.
struct resultset_iterator {
    int32_t value = -1;
    resultset* set = nullptr;

    int32_t operator*() const { return value; }
    resultset_iterator& operator++();
    resultset_iterator& operator--();
    void operator++(int) { ++*this; }
    void operator--(int) { --*this; }
};

struct resultset_const_iterator {
    int32_t value = -1;
    const resultset* set = nullptr;

    resultset_const_iterator() = default;
    resultset_const_iterator(int32_t v, const resultset* s) : value(v), set(s) {}
    resultset_const_iterator(const resultset_iterator& it) : value(it.value), set(it.set) {}
    int32_t operator*() const { return value; }
    resultset_const_iterator& operator++();
    resultset_const_iterator& operator--();
    void operator++(int) { ++*this; }
    void operator--(int) { --*this; }
};

// ++ moves to the next smaller element. At the end it starts again at the
// largest element.
struct resultset_reverse_iterator {
    int32_t value = -1;
    resultset* set = nullptr;

    int32_t operator*() const { return value; }
    resultset_reverse_iterator& operator++();
    void operator++(int) { ++*this; }
};

struct resultset_const_reverse_iterator {
    int32_t value = -1;
    const resultset* set = nullptr;

    int32_t operator*() const { return value; }
    resultset_const_reverse_iterator& operator++();
    void operator++(int) { ++*this; }
};

bool operator==(const resultset_const_iterator& a, const resultset_const_iterator& b);
bool operator==(const resultset_iterator& a, const resultset_iterator& b);
bool operator==(const resultset_reverse_iterator& a, const resultset_reverse_iterator& b);
bool operator==(const resultset_const_reverse_iterator& a,
                const resultset_const_reverse_iterator& b);

// The step functions behind the operators, for callers that keep iterators
// in records.
void resultset_iterator_next(resultset_iterator& it);
void resultset_iterator_prev(resultset_iterator& it);
void resultset_const_iterator_next(resultset_const_iterator& it);
void resultset_const_iterator_prev(resultset_const_iterator& it);
void resultset_reverse_iterator_next(resultset_reverse_iterator& it);
void resultset_const_reverse_iterator_next(resultset_const_reverse_iterator& it);
inline int32_t resultset_iterator_value(const resultset_iterator& it) { return it.value; }
inline int32_t resultset_iterator_value_const(const resultset_const_iterator& it)
{
    return it.value;
}

// --- life of the handle -------------------------------------------------------

resultset resultset_create();
// Does nothing when both are the same handle.
void resultset_assign(resultset& dst, const resultset& src);
// Drops this handle's share of its body; the handle is then an empty set with
// a fresh body. Other sharers keep the old contents.
void resultset_release(resultset& set);

// --- queries ---------------------------------------------------------------------

uint64_t resultset_size(const resultset& set);
// Pages held (each 32 bytes of bits plus one map node), for memory figures.
int64_t resultset_page_count(const resultset& set);
bool resultset_empty(const resultset& set);
// Negative values are never elements.
bool resultset_contains(const resultset& set, int32_t value);
// Smallest element, -1 for an empty set.
int32_t resultset_first(const resultset& set);
// At value when it is an element, otherwise the end.
resultset_iterator resultset_find(resultset& set, int32_t value);
resultset_const_iterator resultset_find_const(const resultset& set, int32_t value);
resultset_iterator resultset_begin(resultset& set);
resultset_const_iterator resultset_begin_const(const resultset& set);
resultset_reverse_iterator resultset_rbegin(resultset& set);
resultset_const_reverse_iterator resultset_rbegin_const(const resultset& set);
resultset_iterator resultset_end(resultset& set);
resultset_const_iterator resultset_end_const(const resultset& set);
resultset_reverse_iterator resultset_rend(resultset& set);
resultset_const_reverse_iterator resultset_rend_const(const resultset& set);
// Same elements, however the sets were built.
bool resultset_equal(const resultset& a, const resultset& b);
// "[1,3,700]": the elements in ascending order; "[]" when empty. A text that
// would pass the string's 2 GiB limit ends early (the closing "]" stays).
str resultset_to_string(const resultset& set);

// --- changes (each takes a private body first when the body is shared) -----------

// A negative value is ignored.
void resultset_insert(resultset& set, int32_t value);
void resultset_erase(resultset& set, int32_t value);
// Erases the iterator's value from the set it walks; the iterator stays where
// it is, and its next step goes to the next larger element.
void resultset_erase_at(const resultset_iterator& it);
// An empty set keeps sharing its body.
void resultset_clear(resultset& set);
// Inserts each value from first up to, not including, last (or to the end of
// first's set when last is never met).
void resultset_insert_range(resultset& set, resultset_const_iterator first,
                            const resultset_const_iterator& last);
void resultset_insert_all(resultset& set, const resultset& other);
void resultset_erase_all(resultset& set, const resultset& other);
// New handles; a and b keep their contents. A union with an empty operand
// shares the other operand's body.
resultset resultset_union(const resultset& a, const resultset& b);
resultset resultset_intersection(const resultset& a, const resultset& b);
// The size of the intersection, without building it.
uint64_t resultset_intersection_size(const resultset& a, const resultset& b);
