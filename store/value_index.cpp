// Value indexes: a dense array of entries behind an open-addressed hash of
// the values, with linear probing and backward-shift removal.
#include "store/value_index.h"

#include <algorithm>
#include <cstring>
#include "core/lists.h"
#include "store/table.h"

namespace {

// Draws the seed on first use and keeps it for the life of the process. It must stay fixed,
// because entries keep their hash and would not be found under another seed. Hashes therefore mean
// nothing to another run.
uint64_t hash_seed()
{
    static const uint64_t seed = (static_cast<uint64_t>(random_number()) << 32) ^
                                 static_cast<uint64_t>(random_number()) ^ 0x9e3779b97f4a7c15ull;
    return seed;
}

// Spreads the state over all bits: the shifts carry high bits down and the multiplications carry
// low bits up. The table picks slots by the low bits, so these must depend on the whole value.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

uint32_t value_hash(const str& value)
{
    // The length is passed along, so zero bytes inside a value count.
    return value_hash_bytes(str_peek(value), static_cast<size_t>(string_length(value)));
}

// Eight bytes a step; the length goes in too, so "a" and "a\0" differ.
uint32_t value_hash_bytes(const void* bytes, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t h = hash_seed() ^ (n * 0x9e3779b97f4a7c15ull);
    // A value of 19 bytes takes two rounds here and leaves 3 bytes for the tail. Copying with
    // memcpy avoids an unaligned read.
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001b3ull;
        // Multiplication moves differences upwards only; this shift brings them back to the low
        // bits before the next word.
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    // The unread bytes of w stay zero, so the tails of "a" and "a\0" look alike here and the
    // length mixed in above separates them.
    memcpy(&w, p, n);
    h = mix(h ^ w);
    return static_cast<uint32_t>(h);
}

namespace {

constexpr uint64_t slot_of(uint32_t hash, size_t position)
{
    // Adding 1 keeps a used slot from being 0 even for hash 0 at position 0, which gives 1. The
    // position plus 1 must fit 32 bits, or it would spill into the hash.
    return (static_cast<uint64_t>(hash) << 32) | static_cast<uint64_t>(position + 1);
}

// Valid for a used slot only: 0 would wrap round to a huge position.
size_t slot_position(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }
uint32_t slot_hash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }

// The slot holding value's entry, or the free slot where it would go.
size_t probe(const value_index& index, const str& value, uint32_t hash)
{
    // Needs a table that is not empty and whose size is a power of two. index_find and
    // index_remove return early when there are no entries, and index_add grows first. At least
    // half the slots are free, so the search ends.
    size_t mask = index.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t s = index.slots[i];
        if (s == 0)
            return i;
        if (slot_hash(s) == hash && equals(index.entries[slot_position(s)].value, value))
            return i;
    }
}

void grow(value_index& index)
{
    // Starts at 16 slots, then doubles. Slots are rebuilt from the stored hashes without comparing
    // values, because the entries are already distinct.
    size_t size = index.slots.empty() ? 16 : index.slots.size() * 2;
    index.slots.assign(size, 0);
    size_t mask = size - 1;
    for (size_t k = 0; k < index.entries.size(); k++) {
        size_t i = index.entries[k].hash & mask;
        while (index.slots[i] != 0)
            i = (i + 1) & mask;
        index.slots[i] = slot_of(index.entries[k].hash, k);
    }
}

// Empties slot i and moves later members of its probe run back, so that no
// run has a gap (no tombstones).
void free_slot(value_index& index, size_t i)
{
    // A look-up stops at the first free slot, so a gap left inside a run would hide the members
    // behind it.
    size_t mask = index.slots.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; index.slots[j] != 0; j = (j + 1) & mask) {
        size_t home = slot_hash(index.slots[j]) & mask;
        // The member at j may move to the hole when its home is not in
        // (hole, j] (cyclically).
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        // With 16 slots and the hole at 5, a member at 7 stays if its home is 6 but moves if its
        // home is 5. Across the end, with the hole at 15 and a member at 1, home 0 stays and home
        // 15 moves.
        if (!stays) {
            index.slots[hole] = index.slots[j];
            hole = j;
        }
    }
    index.slots[hole] = 0;
}

// Drops entry k: the last entry takes its place in the array.
void drop_entry(value_index& index, size_t slot, size_t k)
{
    // Comes before the probe below, since the shift may move the last entry's slot.
    free_slot(index, slot);
    size_t last = index.entries.size() - 1;
    if (k != last) {
        value_entry& moved = index.entries[last];
        // The probe compares values, so it must run before the entry is moved from. The slot keeps
        // its place and gets the new position k.
        size_t i = probe(index, moved.value, moved.hash);
        index.slots[i] = slot_of(moved.hash, k);
        index.entries[k] = std::move(moved);
    }
    index.entries.pop_back();
}

} // namespace

const value_entry* index_find(const value_index& index, const str& value)
{
    // Also covers an index without slots, where the mask in probe would be meaningless.
    if (index.entries.empty())
        return nullptr;
    uint64_t s = index.slots[probe(index, value, value_hash(value))];
    return s == 0 ? nullptr : &index.entries[slot_position(s)];
}

const resultset* index_lookup(const value_index& index, const str& value)
{
    const value_entry* e = index_find(index, value);
    return e == nullptr ? nullptr : &e->ids;
}

void index_add(value_index& index, int id, const str& value)
{
    // Growing comes before the probe because it relocates slots. With 8 entries in 16 slots, (8 +
    // 1) * 2 is 18, so the table doubles to 32.
    if ((index.entries.size() + 1) * 2 > index.slots.size())
        grow(index);
    uint32_t hash = value_hash(value);
    size_t i = probe(index, value, hash);
    if (index.slots[i] == 0) {
        // The size before the push is the position the new entry is about to take.
        index.slots[i] = slot_of(hash, index.entries.size());
        value_entry e;
        e.value = value;
        e.hash = hash;
        e.first_id = id;
        resultset_insert(e.ids, id);
        index.entries.push_back(std::move(e));
        return;
    }
    value_entry& e = index.entries[slot_position(index.slots[i])];
    resultset_insert(e.ids, id);
    if (id < e.first_id)
        e.first_id = id;
}

void index_remove(value_index& index, int id, const str& value)
{
    if (index.entries.empty())
        return;
    size_t i = probe(index, value, value_hash(value));
    if (index.slots[i] == 0)
        return;
    size_t k = slot_position(index.slots[i]);
    value_entry& e = index.entries[k];
    resultset_erase(e.ids, id);
    // Dropping overwrites or destroys the entry that e refers to, so e is not touched after it.
    // Otherwise first_id is looked up again only when the lowest id has left.
    if (resultset_empty(e.ids))
        drop_entry(index, i, k);
    else if (id == e.first_id)
        e.first_id = resultset_first(e.ids);
}

void index_clear(value_index& index)
{
    // Both go together, since a slot left behind would point at an entry that is gone. The next
    // index_add starts again from 16 slots.
    index.entries.clear();
    index.slots.clear();
}

void index_build(table& t, int column)
{
    if (column < 0 || static_cast<size_t>(column) >= t.value_indexes.size())
        return;
    // A reference to the table's own pointer, so a newly created index is stored in the table.
    value_index*& index = t.value_indexes[static_cast<size_t>(column)];
    if (index == nullptr)
        index = new value_index;
    // Empties an existing index first, so ids filed under former values do not survive the
    // rebuild.
    index_clear(*index);
    for (const table_page_ref& ref : t.pages) {
        const row_page& page = *ref.page;
        for (int s = page.first_slot; s <= page.last_slot; s = page.next_slot[s])
            index_add(*index, page.base + s, page.rows[s]->values[static_cast<size_t>(column)]);
    }
}

std::vector<const value_entry*> value_index_in_order(const value_index& index)
{
    // Sorts pointers and leaves the entries in place, because the slots refer to them by position.
    // Like the entries they point to, these pointers hold until the index changes.
    std::vector<const value_entry*> out;
    out.reserve(index.entries.size());
    for (const value_entry& e : index.entries)
        out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const value_entry* a, const value_entry* b) {
        return less_than(a->value, b->value);
    });
    return out;
}
