// The value indexes of disk-resident tables, kept small because a record
// table holds millions of rows: a value's bytes live once in an arena, a
// value of one or two rows keeps them in its entry, one of a few thousand
// rows in a sorted list, and only larger ones own a resultset; each row
// costs 4 bytes per indexed column in the chunk of its block.
#include "store/paged_table.h"

#include <algorithm>
#include <cstring>
#include "store/value_index.h"

namespace {

// In bytes, so 1 MiB: below this much freed value space the arena is never rewritten, however
// large a share of it is dead.
constexpr uint64_t COMPACT_MIN_GARBAGE = 1 << 20;

// The high half of an offset picks the arena chunk and the low half the byte within it. The
// pointer holds only until the next compaction, which can follow any removal.
const char* entry_bytes(const paged_value_rows& rows, const paged_value_entry& e)
{
    return rows.arena_chunks[e.offset >> 32] + (e.offset & 0xffffffffu);
}

// Room for n bytes; the value's offset.
uint64_t arena_take(paged_value_rows& rows, const char* p, uint32_t n)
{
    // A value never spans two chunks. If the last chunk has too little room, its tail stays unused
    // and a new chunk starts; a value longer than PAGED_ARENA_CHUNK gets a chunk of exactly its
    // own size. An empty value also passes here, so its offset always names an existing chunk.
    if (rows.arena_chunks.empty() || rows.arena_sizes.back() - rows.arena_used < n) {
        uint32_t size = n > PAGED_ARENA_CHUNK ? n : PAGED_ARENA_CHUNK;
        rows.arena_chunks.push_back(new char[size]);
        rows.arena_sizes.push_back(size);
        rows.arena_used = 0;
        rows.arena_bytes += size;
    }
    // With three chunks and 100 bytes used in the last, the offset is (2 << 32) | 100.
    uint64_t offset = (static_cast<uint64_t>(rows.arena_chunks.size() - 1) << 32) | rows.arena_used;
    if (n > 0)
        memcpy(rows.arena_chunks.back() + rows.arena_used, p, n);
    rows.arena_used += n;
    return offset;
}

void free_arena(paged_value_rows& rows)
{
    for (char* c : rows.arena_chunks)
        delete[] c;
    rows.arena_chunks.clear();
    rows.arena_sizes.clear();
    rows.arena_used = 0;
    rows.arena_bytes = 0;
}

// Hash and length are compared first, so the arena is read only when both agree. Two empty values
// are equal without a memcmp.
bool entry_equals(const paged_value_rows& rows, const paged_value_entry& e, const char* p,
                  uint32_t n, uint32_t hash)
{
    return e.hash == hash && e.length == n && (n == 0 || memcmp(entry_bytes(rows, e), p, n) == 0);
}

// A slot holds the entry's position + 1 below the value's hash, so that a
// probe passes other values without touching their entries; 0 is free.
constexpr uint64_t slot_of(uint32_t hash, uint32_t k)
{
    // Hash 0xAB and entry 4 give 0xAB00000005. The + 1 keeps entry 0 with hash 0 from looking like
    // a free slot.
    return (static_cast<uint64_t>(hash) << 32) | (static_cast<uint64_t>(k) + 1);
}
// Meaningful only for a slot in use: a free one would wrap to 0xffffffff, so callers test for 0
// first.
uint32_t slot_entry(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
uint32_t slot_hash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }

// The slot of the value's entry, or the free slot where it would go. The
// table is never full (at most half), so the probe ends.
size_t probe(const paged_value_rows& rows, const char* p, uint32_t n, uint32_t hash)
{
    // The mask works as a modulo because grow_slots keeps the size a power of two. With no slots
    // at all it would wrap, so callers must make sure the table exists.
    size_t mask = rows.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t s = rows.slots[i];
        if (s == 0 ||
            (slot_hash(s) == hash && entry_equals(rows, paged_entry_at(rows, slot_entry(s)), p, n, hash)))
            return i;
    }
}

// Doubles the table, from 16, and refills it from the entries. The stored hashes are enough for
// that: live entries hold distinct values, so no bytes are compared. Any slot position found
// earlier is void afterwards.
void grow_slots(paged_value_rows& rows)
{
    size_t size = rows.slots.empty() ? 16 : rows.slots.size() * 2;
    rows.slots.assign(size, 0);
    size_t mask = size - 1;
    for (uint32_t k = 0; k < rows.entry_count; k++) {
        const paged_value_entry& e = paged_entry_at(rows, k);
        // Freed entries keep their old hash, but must not get a slot again.
        if (e.form == PAGED_ROWS_FREE)
            continue;
        size_t i = e.hash & mask;
        while (rows.slots[i] != 0)
            i = (i + 1) & mask;
        rows.slots[i] = slot_of(e.hash, k);
    }
}

// Empties slot i and moves later members of its probe run back, so that no
// run has a gap.
void free_slot(paged_value_rows& rows, size_t i)
{
    size_t mask = rows.slots.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; rows.slots[j] != 0; j = (j + 1) & mask) {
        size_t home = slot_hash(rows.slots[j]) & mask;
        // A member stays if its home lies after the hole and up to its own slot, counted round the
        // end of the table. With 16 slots and the hole at 15, a member in slot 0 with home 15
        // moves into the hole, since a probe from 15 would stop there; one with home 0 stays.
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            rows.slots[hole] = rows.slots[j];
            // The moved member leaves a new hole behind, which the rest of the run is tested
            // against.
            hole = j;
        }
    }
    rows.slots[hole] = 0;
}

// Rewrites the arena with the live values only, once freed values make up
// most of it.
void compact_arena(paged_value_rows& rows)
{
    // Both limits must be reached: 1 MiB of garbage in a 4 MiB arena is left alone, 2 MiB in the
    // same arena is compacted.
    if (rows.arena_garbage < COMPACT_MIN_GARBAGE || rows.arena_garbage * 2 < rows.arena_bytes)
        return;
    std::vector<char*> old_chunks;
    // The old chunks are set aside and not freed yet, as the loop below copies the values out of
    // them while arena_take fills new ones.
    old_chunks.swap(rows.arena_chunks);
    rows.arena_sizes.clear();
    rows.arena_used = 0;
    rows.arena_bytes = 0;
    rows.arena_garbage = 0;
    for (uint32_t k = 0; k < rows.entry_count; k++) {
        paged_value_entry& e = paged_entry_at(rows, k);
        // The form decides, not the row count: an entry just acquired has no rows yet, but its
        // bytes must survive a compaction set off by the removal of the row's former value.
        if (e.form == PAGED_ROWS_FREE)
            continue;
        // Only the offset changes. Entries keep their position, so slots and row chunks, which
        // refer to positions, need no update.
        e.offset = arena_take(rows, old_chunks[e.offset >> 32] + (e.offset & 0xffffffffu), e.length);
    }
    for (char* c : old_chunks)
        delete[] c;
}

// The entry of value, created without rows when missing.
uint32_t acquire_entry(paged_value_rows& rows, const char* p, uint32_t n, uint32_t hash)
{
    // Growing comes before the probe, because it would invalidate the slot found. With 16 slots,
    // eight values fit and the ninth doubles the table.
    if ((static_cast<size_t>(rows.live) + 1) * 2 > rows.slots.size())
        grow_slots(rows);
    size_t i = probe(rows, p, n, hash);
    if (rows.slots[i] != 0)
        return slot_entry(rows.slots[i]);
    uint32_t k;
    if (rows.free_entry >= 0) {
        k = static_cast<uint32_t>(rows.free_entry);
        // Freed entries form a chain through their field a, last freed first; a negative number
        // ends it.
        rows.free_entry = paged_entry_at(rows, k).a;
    } else {
        // Entries are allocated in blocks that never move, so pointers and references to them stay
        // valid while more are added.
        if (rows.entry_count % PAGED_ENTRY_CHUNK == 0)
            rows.entry_chunks.push_back(new paged_value_entry[PAGED_ENTRY_CHUNK]);
        k = rows.entry_count++;
    }
    paged_value_entry& e = paged_entry_at(rows, k);
    e.offset = arena_take(rows, p, n);
    e.length = n;
    e.hash = hash;
    e.count = 0;
    e.a = 0;
    e.b = 0;
    // The entry starts without rows. It is live and can be found from here on, though its count is
    // 0 until entry_add runs.
    e.form = PAGED_ROWS_INLINE;
    rows.slots[i] = slot_of(hash, k);
    rows.live++;
    return k;
}

// Frees an entry whose last row is going. It must own no list or set by now, since neither is
// released here.
void release_entry(paged_value_rows& rows, uint32_t k)
{
    paged_value_entry& e = paged_entry_at(rows, k);
    // The slot is found through the value's own bytes, length and hash, so this has to come before
    // the fields are reset.
    size_t i = probe(rows, entry_bytes(rows, e), e.length, e.hash);
    free_slot(rows, i);
    rows.arena_garbage += e.length;
    e.count = 0;
    e.length = 0;
    e.form = PAGED_ROWS_FREE;
    e.a = rows.free_entry;
    rows.free_entry = static_cast<int32_t>(k);
    rows.live--;
    // Last, when the entry is marked free and its bytes are counted as garbage, so that the
    // rewrite leaves them out.
    compact_arena(rows);
}

// Reuses the most recently freed place, or appends one. Appending can move the whole vector, so
// references into it must be taken after this call. Callers rely on a reused place being empty,
// which release_list and release_set see to.
template <class T>
int32_t take_slot(std::vector<T>& items, std::vector<int32_t>& free_items)
{
    if (!free_items.empty()) {
        int32_t s = free_items.back();
        free_items.pop_back();
        return s;
    }
    items.emplace_back();
    return static_cast<int32_t>(items.size() - 1);
}

// In list form, field a is a position in lists; in set form it is one in sets.
std::vector<int32_t>& list_of(paged_value_rows& rows, const paged_value_entry& e)
{
    return rows.lists[static_cast<size_t>(e.a)];
}

resultset& set_of(paged_value_rows& rows, const paged_value_entry& e)
{
    return rows.sets[static_cast<size_t>(e.a)];
}

void release_list(paged_value_rows& rows, int32_t l)
{
    // Swapped out, so the memory goes now rather than at reuse.
    std::vector<int32_t>().swap(rows.lists[static_cast<size_t>(l)]);
    rows.free_lists.push_back(l);
}

void release_set(paged_value_rows& rows, int32_t s)
{
    // A fresh body: sharers of the old one (search results) keep theirs.
    resultset_release(rows.sets[static_cast<size_t>(s)]);
    rows.free_sets.push_back(s);
}

// Files a row the entry does not hold yet: the count goes up without a check, so a duplicate would
// put it out of step with the rows. The form changes as rows arrive, from the entry itself to a
// list at the third row and to a set once the list exceeds PAGED_LIST_MAX.
void entry_add(paged_value_rows& rows, uint32_t k, int id)
{
    paged_value_entry& e = paged_entry_at(rows, k);
    if (e.form == PAGED_ROWS_INLINE) {
        if (e.count == 0) {
            e.a = id;
        } else if (e.count == 1) {
            // The pair is kept in ascending order: row 3 added to row 7 gives a = 3 and b = 7.
            // Field b is set first, while a still holds the old row.
            e.b = id > e.a ? id : e.a;
            e.a = id > e.a ? e.a : id;
        } else {
            int32_t l = take_slot(rows.lists, rows.free_lists);
            std::vector<int32_t>& list = rows.lists[static_cast<size_t>(l)];
            list = { e.a, e.b };
            list.insert(std::lower_bound(list.begin(), list.end(), id), id);
            paged_entry_at(rows, k).form = PAGED_ROWS_LIST;
            paged_entry_at(rows, k).a = l;
        }
    } else if (e.form == PAGED_ROWS_LIST) {
        std::vector<int32_t>& list = list_of(rows, e);
        // New rows come with higher ids: mostly an append.
        if (list.empty() || list.back() < id)
            list.push_back(id);
        else
            list.insert(std::lower_bound(list.begin(), list.end(), id), id);
        if (list.size() > static_cast<size_t>(PAGED_LIST_MAX)) {
            int32_t s = take_slot(rows.sets, rows.free_sets);
            paged_value_entry& grown = paged_entry_at(rows, k);
            std::vector<int32_t>& whole = list_of(rows, grown);
            for (int32_t x : whole)
                resultset_insert(rows.sets[static_cast<size_t>(s)], x);
            // The list's position is still in grown.a here, so it is released before a is
            // overwritten with the set's.
            release_list(rows, grown.a);
            grown.form = PAGED_ROWS_SET;
            grown.a = s;
        }
    } else {
        resultset_insert(set_of(rows, e), id);
    }
    paged_entry_at(rows, k).count++;
}

// Takes out a row the entry is known to hold; the count drops without a check. The forms are
// stepped back as rows leave, and the entry itself goes with its last row.
void entry_remove(paged_value_rows& rows, uint32_t k, int id)
{
    paged_value_entry& e = paged_entry_at(rows, k);
    // A list returns to the inline form at two rows, so an entry with a single row has no list or
    // set to give back.
    if (e.count == 1) {
        release_entry(rows, k);
        return;
    }
    e.count--;
    if (e.form == PAGED_ROWS_INLINE) {
        // Of rows 3 and 7, removing 3 moves 7 into a. Removing 7 changes only the count, and b
        // keeps a stale number that readers must ignore while the count is 1.
        if (e.a == id)
            e.a = e.b;
        return;
    }
    if (e.form == PAGED_ROWS_LIST) {
        std::vector<int32_t>& list = list_of(rows, e);
        auto at = std::lower_bound(list.begin(), list.end(), id);
        if (at != list.end() && *at == id)
            list.erase(at);
        if (e.count == 2) {
            // The list's position is saved because a is about to hold a row id instead.
            int32_t l = e.a;
            e.a = list[0];
            e.b = list[1];
            e.form = PAGED_ROWS_INLINE;
            release_list(rows, l);
        }
        return;
    }
    resultset& set = set_of(rows, e);
    resultset_erase(set, id);
    // Shrinking waits for half the size at which a list becomes a set, so a value that hovers
    // around PAGED_LIST_MAX is not converted back and forth at every change.
    if (e.count <= PAGED_LIST_MAX / 2) {
        int32_t l = take_slot(rows.lists, rows.free_lists);
        paged_value_entry& shrunk = paged_entry_at(rows, k);
        std::vector<int32_t>& list = rows.lists[static_cast<size_t>(l)];
        list.reserve(static_cast<size_t>(shrunk.count));
        const resultset& old = rows.sets[static_cast<size_t>(shrunk.a)];
        // The ids are appended as the set yields them, which must be ascending, as the list is
        // searched by bisection from now on.
        for (resultset_const_iterator it = resultset_begin_const(old); it.value >= 0;
             resultset_const_iterator_next(it))
            list.push_back(it.value);
        release_set(rows, shrunk.a);
        shrunk.form = PAGED_ROWS_LIST;
        shrunk.a = l;
    }
}

// Position of the block's chunk, or of the first chunk above it.
size_t chunk_position(const paged_row_values& rv, int32_t block)
{
    // The chunk found last is tried first, which saves the search for runs of rows in one block.
    // The hint is checked against the size and the block number, so a stale one does no harm.
    size_t h = rv.hint;
    if (h < rv.chunks.size() && rv.chunks[h].block == block)
        return h;
    // Chunks are sorted by block. For blocks 2, 5 and 9, looking for 5 gives position 1 and
    // looking for 6 gives 2, where a chunk for 6 would be inserted.
    size_t lo = 0, hi = rv.chunks.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (rv.chunks[mid].block < block)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < rv.chunks.size() && rv.chunks[lo].block == block)
        rv.hint = lo;
    return lo;
}

// The pointer holds until a chunk is inserted or dropped, as both shift the vector's elements.
paged_row_chunk* find_chunk(const paged_row_values& rv, int32_t block)
{
    size_t at = chunk_position(rv, block);
    if (at < rv.chunks.size() && rv.chunks[at].block == block)
        return const_cast<paged_row_chunk*>(&rv.chunks[at]);
    return nullptr;
}

paged_row_chunk& ensure_chunk(paged_row_values& rv, int32_t block)
{
    size_t at = chunk_position(rv, block);
    if (at < rv.chunks.size() && rv.chunks[at].block == block)
        return rv.chunks[at];
    paged_row_chunk c;
    c.block = block;
    c.filed = 0;
    // Zeroed by the parentheses: 0 means the row is not filed, any other number is the entry's
    // position + 1. The array belongs to the index and is freed by drop_chunk or the index's
    // destructor.
    c.entry_of = new uint32_t[PAGED_BLOCK_ROWS]();
    rv.chunks.insert(rv.chunks.begin() + static_cast<int64_t>(at), c);
    rv.hint = at;
    return rv.chunks[at];
}

void drop_chunk(paged_row_values& rv, int32_t block)
{
    size_t at = chunk_position(rv, block);
    if (at >= rv.chunks.size() || rv.chunks[at].block != block)
        return;
    delete[] rv.chunks[at].entry_of;
    rv.chunks.erase(rv.chunks.begin() + static_cast<int64_t>(at));
    rv.hint = 0;
}

} // namespace

// Lists and sets free themselves as vector members; only the raw entry and arena blocks need
// deleting.
paged_value_rows::~paged_value_rows()
{
    for (paged_value_entry* c : entry_chunks)
        delete[] c;
    free_arena(*this);
}

paged_value_index::~paged_value_index()
{
    for (paged_row_chunk& c : row_values.chunks)
        delete[] c.entry_of;
}

// Gives the position of the value's entry, for paged_index_file_entry. A new entry has no rows
// until a row is filed under it.
uint32_t paged_value_acquire(paged_value_index& index, const char* p, uint32_t n)
{
    return acquire_entry(index.value_rows, p, n, value_hash_bytes(p, n));
}

// The hash must be value_hash_bytes of the same bytes, as paged_value_hash_prefetch returns it.
// With another one the probe would miss an existing entry and create a second for the same value.
uint32_t paged_value_acquire_hashed(paged_value_index& index, const char* p, uint32_t n,
                                    uint32_t hash)
{
    return acquire_entry(index.value_rows, p, n, hash);
}

// First of four prefetch steps for filing many rows: slot, entry, value bytes with list header,
// then list end. Each step reads what the one before has requested, so they pay off when spread
// over a batch of values.
uint32_t paged_value_hash_prefetch(const paged_value_index& index, const char* p, uint32_t n)
{
    uint32_t hash = value_hash_bytes(p, n);
    const paged_value_rows& rows = index.value_rows;
    if (!rows.slots.empty())
        __builtin_prefetch(&rows.slots[hash & (rows.slots.size() - 1)]);
    return hash;
}

// Looks at the home slot only and does not compare bytes. A value pushed further along its run
// yields -1, and an equal hash may belong to another value, so the result serves for prefetching
// and not as the value's entry.
int32_t paged_value_prefetch_entry(const paged_value_index& index, uint32_t hash)
{
    const paged_value_rows& rows = index.value_rows;
    if (rows.slots.empty())
        return -1;
    uint64_t s = rows.slots[hash & (rows.slots.size() - 1)];
    if (s == 0 || slot_hash(s) != hash || slot_entry(s) >= rows.entry_count)
        return -1;
    uint32_t k = slot_entry(s);
    __builtin_prefetch(&paged_entry_at(rows, k));
    return static_cast<int32_t>(k);
}

void paged_value_prefetch_rows(const paged_value_index& index, int32_t k)
{
    const paged_value_rows& rows = index.value_rows;
    if (k < 0 || static_cast<uint32_t>(k) >= rows.entry_count)
        return;
    const paged_value_entry& e = paged_entry_at(rows, static_cast<uint32_t>(k));
    // Entries may have been freed or changed since the position was obtained, so everything is
    // checked again before use.
    if (e.form == PAGED_ROWS_FREE || (e.offset >> 32) >= rows.arena_chunks.size())
        return;
    __builtin_prefetch(entry_bytes(rows, e));
    if (e.form == PAGED_ROWS_LIST && static_cast<size_t>(e.a) < rows.lists.size())
        __builtin_prefetch(&rows.lists[static_cast<size_t>(e.a)]);
}

void paged_value_prefetch_list_end(const paged_value_index& index, int32_t k)
{
    const paged_value_rows& rows = index.value_rows;
    if (k < 0 || static_cast<uint32_t>(k) >= rows.entry_count)
        return;
    const paged_value_entry& e = paged_entry_at(rows, static_cast<uint32_t>(k));
    if (e.form != PAGED_ROWS_LIST || static_cast<size_t>(e.a) >= rows.lists.size())
        return;
    const std::vector<int32_t>& list = rows.lists[static_cast<size_t>(e.a)];
    // The second argument asks for the line for writing, as a row with the highest id is appended
    // there.
    if (!list.empty())
        __builtin_prefetch(&list.back(), 1);
}

// Moves a row to entry k, out of its former entry if it has one. Every row thus stays in at most
// one entry per index, which is what entry_add and entry_remove count on.
void paged_index_file_entry(paged_value_index& index, int id, uint32_t k)
{
    if (id < 1)
        return;
    paged_row_chunk& chunk = ensure_chunk(index.row_values, paged_block_of(id));
    // This reference points into the chunk's own array, which the entry changes below do not
    // touch.
    uint32_t& slot = chunk.entry_of[id % PAGED_BLOCK_ROWS];
    if (slot == k + 1)
        return; // filed there already
    paged_value_rows& rows = index.value_rows;
    if (slot != 0) {
        // This may free the former entry and compact the arena. Position k remains valid through
        // both, even if its entry has no rows yet.
        entry_remove(rows, slot - 1, id);
        chunk.filed--;
    }
    entry_add(rows, k, id);
    slot = k + 1;
    chunk.filed++;
}

void paged_index_file(paged_value_index& index, int id, const str& value)
{
    if (id < 1)
        return;
    const char* p = str_peek(value);
    uint32_t n = static_cast<uint32_t>(string_length(value));
    // The same value again moves nothing, and costs no hash.
    const paged_value_entry* old = paged_row_entry(index, id);
    // Passing the old entry's own hash makes the hash test trivially true, so length and bytes
    // alone decide.
    if (old != nullptr && entry_equals(index.value_rows, *old, p, n, old->hash))
        return;
    paged_index_file_entry(index, id, acquire_entry(index.value_rows, p, n, value_hash_bytes(p, n)));
}

void paged_index_remove_row(paged_value_index& index, int id)
{
    if (id < 1)
        return;
    paged_row_chunk* chunk = find_chunk(index.row_values, paged_block_of(id));
    if (chunk == nullptr)
        return;
    uint32_t& slot = chunk->entry_of[id % PAGED_BLOCK_ROWS];
    if (slot == 0)
        return;
    entry_remove(index.value_rows, slot - 1, id);
    slot = 0;
    // The block's array goes with its last filed row, so blocks without rows take no chunk.
    if (--chunk->filed == 0)
        drop_chunk(index.row_values, chunk->block);
}

const paged_value_entry* paged_row_entry(const paged_value_index& index, int id)
{
    if (id < 1)
        return nullptr;
    const paged_row_chunk* chunk = find_chunk(index.row_values, paged_block_of(id));
    if (chunk == nullptr)
        return nullptr;
    uint32_t slot = chunk->entry_of[id % PAGED_BLOCK_ROWS];
    return slot == 0 ? nullptr : &paged_entry_at(index.value_rows, slot - 1);
}

str paged_entry_value(const paged_value_index& index, const paged_value_entry& entry)
{
    return str_from_bytes(entry_bytes(index.value_rows, entry), entry.length);
}

const paged_value_entry* paged_value_find(const paged_value_index& index, const str& value)
{
    const paged_value_rows& rows = index.value_rows;
    // Also covers an index that never held a value and has no slots to probe.
    if (rows.live == 0)
        return nullptr;
    uint32_t hash = value_hash(value);
    size_t i = probe(rows, str_peek(value), static_cast<uint32_t>(string_length(value)), hash);
    return rows.slots[i] == 0 ? nullptr : &paged_entry_at(rows, slot_entry(rows.slots[i]));
}

// A set is returned as it is; for the smaller forms a resultset is built row by row. Callers that
// only need the ids get them more cheaply from paged_entry_ids.
resultset paged_entry_rows(const paged_value_index& index, const paged_value_entry& entry)
{
    const resultset* own = paged_entry_set(index, entry);
    if (own != nullptr)
        return *own;
    resultset out;
    std::vector<int32_t> ids;
    paged_entry_ids(index, entry, ids);
    for (int32_t id : ids)
        resultset_insert(out, id);
    return out;
}

// Null means that the rows are not in a set, not that there are none.
const resultset* paged_entry_set(const paged_value_index& index, const paged_value_entry& entry)
{
    if (entry.count == 0 || entry.form != PAGED_ROWS_SET)
        return nullptr;
    return &index.value_rows.sets[static_cast<size_t>(entry.a)];
}

void paged_entry_ids(const paged_value_index& index, const paged_value_entry& entry,
                     std::vector<int32_t>& out)
{
    out.clear();
    // An entry without rows has the inline form with a = 0, which would otherwise come out as row
    // 0.
    if (entry.count == 0)
        return;
    const paged_value_rows& rows = index.value_rows;
    switch (entry.form) {
    case PAGED_ROWS_INLINE:
        out.push_back(entry.a);
        if (entry.count == 2)
            out.push_back(entry.b);
        return;
    case PAGED_ROWS_LIST:
        out = rows.lists[static_cast<size_t>(entry.a)];
        return;
    case PAGED_ROWS_SET: {
        const resultset& set = rows.sets[static_cast<size_t>(entry.a)];
        out.reserve(static_cast<size_t>(entry.count));
        for (resultset_const_iterator it = resultset_begin_const(set); it.value >= 0;
             resultset_const_iterator_next(it))
            out.push_back(it.value);
        return;
    }
    case PAGED_ROWS_FREE:
        return;
    }
}

bool paged_entry_contains(const paged_value_index& index, const paged_value_entry& entry, int id)
{
    if (entry.count == 0)
        return false;
    const paged_value_rows& rows = index.value_rows;
    switch (entry.form) {
    case PAGED_ROWS_INLINE:
        return entry.a == id || (entry.count == 2 && entry.b == id);
    case PAGED_ROWS_LIST: {
        const std::vector<int32_t>& list = rows.lists[static_cast<size_t>(entry.a)];
        return std::binary_search(list.begin(), list.end(), id);
    }
    case PAGED_ROWS_SET:
        return resultset_contains(rows.sets[static_cast<size_t>(entry.a)], id);
    case PAGED_ROWS_FREE:
        return false;
    }
    return false;
}

// The lowest row id, or 0 for no rows, which is no valid id. The inline pair and the list are kept
// ascending, so their first element is the answer.
int paged_entry_first(const paged_value_index& index, const paged_value_entry& entry)
{
    if (entry.count == 0)
        return 0;
    switch (entry.form) {
    case PAGED_ROWS_INLINE:
        return entry.a;
    case PAGED_ROWS_LIST:
        return index.value_rows.lists[static_cast<size_t>(entry.a)].front();
    case PAGED_ROWS_SET:
        return resultset_first(index.value_rows.sets[static_cast<size_t>(entry.a)]);
    case PAGED_ROWS_FREE:
        return 0;
    }
    return 0;
}

int paged_index_rows_in_block(const paged_value_index& index, int32_t block)
{
    const paged_row_chunk* chunk = find_chunk(index.row_values, block);
    return chunk == nullptr ? 0 : chunk->filed;
}

// Includes entries that were acquired but have no rows yet; paged_values_in_order leaves those
// out.
int paged_value_count(const paged_value_index& index)
{
    return index.value_rows.live;
}

std::vector<const paged_value_entry*> paged_values_in_order(const paged_value_index& index)
{
    const paged_value_rows& rows = index.value_rows;
    std::vector<const paged_value_entry*> out;
    out.reserve(static_cast<size_t>(rows.live));
    for (uint32_t k = 0; k < rows.entry_count; k++) {
        const paged_value_entry& e = paged_entry_at(rows, k);
        if (e.form != PAGED_ROWS_FREE && e.count > 0)
            out.push_back(&e);
    }
    std::sort(out.begin(), out.end(), [&](const paged_value_entry* a, const paged_value_entry* b) {
        // The common length is compared as unsigned bytes, and on a tie the shorter value comes
        // first: "ab" before "abc", and the empty value before all others.
        uint32_t n = a->length < b->length ? a->length : b->length;
        int c = n == 0 ? 0 : memcmp(entry_bytes(rows, *a), entry_bytes(rows, *b), n);
        return c != 0 ? c < 0 : a->length < b->length;
    });
    return out;
}
