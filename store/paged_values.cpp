// The value indexes of disk-resident tables, kept small because a record
// table holds millions of rows: a value's bytes live once in an arena, a
// value of one row keeps that row in its entry (most call-record values are
// unique) and only values of several rows own a resultset; each row costs 4
// bytes per indexed column in the chunk of its block.
#include "store/paged_table.h"

#include <algorithm>
#include <cstring>
#include "store/value_index.h"

namespace {

constexpr uint64_t COMPACT_MIN_GARBAGE = 1 << 20;

const char* entry_bytes(const paged_value_rows& rows, const paged_value_entry& e)
{
    return rows.arena.data() + e.offset;
}

bool entry_equals(const paged_value_rows& rows, const paged_value_entry& e, const char* p,
                  uint32_t n, uint32_t hash)
{
    return e.hash == hash && e.length == n && (n == 0 || memcmp(entry_bytes(rows, e), p, n) == 0);
}

// The slot of the value's entry, or the free slot where it would go. The
// table is never full (at most half), so the probe ends.
size_t probe(const paged_value_rows& rows, const char* p, uint32_t n, uint32_t hash)
{
    size_t mask = rows.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t s = rows.slots[i];
        if (s == 0 || entry_equals(rows, rows.entries[s - 1], p, n, hash))
            return i;
    }
}

void grow_slots(paged_value_rows& rows)
{
    size_t size = rows.slots.empty() ? 16 : rows.slots.size() * 2;
    rows.slots.assign(size, 0);
    size_t mask = size - 1;
    for (size_t k = 0; k < rows.entries.size(); k++) {
        if (rows.entries[k].count == 0)
            continue;
        size_t i = rows.entries[k].hash & mask;
        while (rows.slots[i] != 0)
            i = (i + 1) & mask;
        rows.slots[i] = static_cast<uint32_t>(k + 1);
    }
}

// Empties slot i and moves later members of its probe run back, so that no
// run has a gap.
void free_slot(paged_value_rows& rows, size_t i)
{
    size_t mask = rows.slots.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; rows.slots[j] != 0; j = (j + 1) & mask) {
        size_t home = rows.entries[rows.slots[j] - 1].hash & mask;
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            rows.slots[hole] = rows.slots[j];
            hole = j;
        }
    }
    rows.slots[hole] = 0;
}

// Rewrites the arena with the live values only, once freed values make up
// most of it.
void compact_arena(paged_value_rows& rows)
{
    if (rows.arena_garbage < COMPACT_MIN_GARBAGE || rows.arena_garbage * 2 < rows.arena.size())
        return;
    std::vector<char> fresh;
    fresh.reserve(rows.arena.size() - rows.arena_garbage);
    for (paged_value_entry& e : rows.entries) {
        if (e.count == 0)
            continue;
        uint64_t at = fresh.size();
        fresh.insert(fresh.end(), rows.arena.begin() + static_cast<int64_t>(e.offset),
                     rows.arena.begin() + static_cast<int64_t>(e.offset + e.length));
        e.offset = at;
    }
    rows.arena.swap(fresh);
    rows.arena_garbage = 0;
}

// The entry of value, created without rows when missing.
uint32_t acquire_entry(paged_value_rows& rows, const str& value)
{
    if ((static_cast<size_t>(rows.live) + 1) * 2 > rows.slots.size())
        grow_slots(rows);
    const char* p = str_peek(value);
    uint32_t n = static_cast<uint32_t>(string_length(value));
    uint32_t hash = value_hash(value);
    size_t i = probe(rows, p, n, hash);
    if (rows.slots[i] != 0)
        return rows.slots[i] - 1;
    uint32_t k;
    if (rows.free_entry >= 0) {
        k = static_cast<uint32_t>(rows.free_entry);
        rows.free_entry = rows.entries[k].rows;
    } else {
        k = static_cast<uint32_t>(rows.entries.size());
        rows.entries.push_back(paged_value_entry{});
    }
    paged_value_entry& e = rows.entries[k];
    e.offset = rows.arena.size();
    e.length = n;
    e.hash = hash;
    e.count = 0;
    e.rows = 0;
    rows.arena.insert(rows.arena.end(), p, p + n);
    rows.slots[i] = k + 1;
    rows.live++;
    return k;
}

void release_entry(paged_value_rows& rows, uint32_t k)
{
    paged_value_entry& e = rows.entries[k];
    size_t i = probe(rows, entry_bytes(rows, e), e.length, e.hash);
    free_slot(rows, i);
    rows.arena_garbage += e.length;
    e.count = 0;
    e.length = 0;
    e.rows = rows.free_entry;
    rows.free_entry = static_cast<int32_t>(k);
    rows.live--;
    compact_arena(rows);
}

int32_t take_set(paged_value_rows& rows)
{
    if (!rows.free_sets.empty()) {
        int32_t s = rows.free_sets.back();
        rows.free_sets.pop_back();
        return s;
    }
    rows.sets.emplace_back();
    return static_cast<int32_t>(rows.sets.size() - 1);
}

void entry_add(paged_value_rows& rows, uint32_t k, int id)
{
    paged_value_entry& e = rows.entries[k];
    if (e.count == 0) {
        e.rows = id;
    } else if (e.count == 1) {
        int other = e.rows;
        int32_t s = take_set(rows);
        resultset_insert(rows.sets[static_cast<size_t>(s)], other);
        resultset_insert(rows.sets[static_cast<size_t>(s)], id);
        rows.entries[k].rows = s;
    } else {
        resultset_insert(rows.sets[static_cast<size_t>(e.rows)], id);
    }
    rows.entries[k].count++;
}

void entry_remove(paged_value_rows& rows, uint32_t k, int id)
{
    paged_value_entry& e = rows.entries[k];
    if (e.count == 1) {
        release_entry(rows, k);
        return;
    }
    resultset& set = rows.sets[static_cast<size_t>(e.rows)];
    resultset_erase(set, id);
    e.count--;
    if (e.count == 1) {
        int remaining = resultset_first(set);
        // A fresh body: sharers of the old one (search results) keep theirs.
        resultset_release(set);
        rows.free_sets.push_back(e.rows);
        e.rows = remaining;
    }
}

// Position of the block's chunk, or of the first chunk above it.
size_t chunk_position(const paged_row_values& rv, int32_t block)
{
    size_t h = rv.hint;
    if (h < rv.chunks.size() && rv.chunks[h].block == block)
        return h;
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

paged_value_index::~paged_value_index()
{
    for (paged_row_chunk& c : row_values.chunks)
        delete[] c.entry_of;
}

void paged_index_file(paged_value_index& index, int id, const str& value)
{
    if (id < 1)
        return;
    paged_row_chunk& chunk = ensure_chunk(index.row_values, paged_block_of(id));
    uint32_t& slot = chunk.entry_of[id % PAGED_BLOCK_ROWS];
    paged_value_rows& rows = index.value_rows;
    if (slot != 0) {
        const paged_value_entry& old = rows.entries[slot - 1];
        // The same value again: nothing moves (its hash is the entry's).
        if (entry_equals(rows, old, str_peek(value), static_cast<uint32_t>(string_length(value)),
                         old.hash))
            return;
        entry_remove(rows, slot - 1, id);
        slot = 0;
        chunk.filed--;
    }
    // acquire_entry may grow the entries, but the chunk stays where it is.
    uint32_t k = acquire_entry(rows, value);
    entry_add(rows, k, id);
    slot = k + 1;
    chunk.filed++;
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
    return slot == 0 ? nullptr : &index.value_rows.entries[slot - 1];
}

str paged_entry_value(const paged_value_index& index, const paged_value_entry& entry)
{
    return str_from_bytes(entry_bytes(index.value_rows, entry), entry.length);
}

const paged_value_entry* paged_value_find(const paged_value_index& index, const str& value)
{
    const paged_value_rows& rows = index.value_rows;
    if (rows.live == 0)
        return nullptr;
    uint32_t hash = value_hash(value);
    size_t i = probe(rows, str_peek(value), static_cast<uint32_t>(string_length(value)), hash);
    return rows.slots[i] == 0 ? nullptr : &rows.entries[rows.slots[i] - 1];
}

resultset paged_entry_rows(const paged_value_index& index, const paged_value_entry& entry)
{
    if (entry.count >= 2)
        return index.value_rows.sets[static_cast<size_t>(entry.rows)];
    resultset one;
    if (entry.count == 1)
        resultset_insert(one, entry.rows);
    return one;
}

int paged_entry_first(const paged_value_index& index, const paged_value_entry& entry)
{
    if (entry.count >= 2)
        return resultset_first(index.value_rows.sets[static_cast<size_t>(entry.rows)]);
    return entry.count == 1 ? entry.rows : 0;
}

int paged_index_rows_in_block(const paged_value_index& index, int32_t block)
{
    const paged_row_chunk* chunk = find_chunk(index.row_values, block);
    return chunk == nullptr ? 0 : chunk->filed;
}

int paged_value_count(const paged_value_index& index)
{
    return index.value_rows.live;
}

std::vector<const paged_value_entry*> paged_values_in_order(const paged_value_index& index)
{
    const paged_value_rows& rows = index.value_rows;
    std::vector<const paged_value_entry*> out;
    out.reserve(static_cast<size_t>(rows.live));
    for (const paged_value_entry& e : rows.entries)
        if (e.count > 0)
            out.push_back(&e);
    std::sort(out.begin(), out.end(), [&](const paged_value_entry* a, const paged_value_entry* b) {
        uint32_t n = a->length < b->length ? a->length : b->length;
        int c = n == 0 ? 0 : memcmp(entry_bytes(rows, *a), entry_bytes(rows, *b), n);
        return c != 0 ? c < 0 : a->length < b->length;
    });
    return out;
}
