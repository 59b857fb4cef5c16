// Index block files of disk-resident tables: the change records, the
// snapshot rewrite, the replay at start with the repair of damaged blocks,
// and the rebuild from the row files. The format is described in the
// header.
#include "store/paged_index.h"
#include "store/paged_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>
#include "core/files.h"
#include "core/format.h"
#include "runtime/log.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/value_index.h"

namespace {

constexpr uint32_t ID_LIMIT = 2147483647;

void append_be32(str& out, uint32_t v)
{
    char b[4] = { static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                  static_cast<char>(v >> 8), static_cast<char>(v) };
    append_bytes(out, b, 4);
}

uint32_t read_be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void add_column_record(str& out, const str& name)
{
    append_char(out, 'c');
    append_char(out, static_cast<uint8_t>(string_length(name)));
    append(out, name);
}

str index_directory(const paged_table& t)
{
    str path = t.dir;
    append_cstr(path, "/index");
    return path;
}

bool may_touch_files(const paged_table& t)
{
    return !string_is_empty(t.dir) && !store_is_standby();
}

void log_table_line(int level, const char* format, const paged_table& t)
{
    if (!log_enabled(LOG_GENERAL, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(t.dir));
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

// The number of the block a pending record names: every record added to
// pending makes its row current, so current_row lies in the block.
int32_t block_number_of(const paged_table& t, const index_block& block)
{
    if (block.current_row > 0)
        return paged_block_of(block.current_row);
    for (const auto& b : t.blocks)
        if (&b.second == &block)
            return b.first;
    return -1;
}

// The snapshot of block n; last_column gets the name of its last c record.
str build_snapshot(const paged_table& t, int32_t n, str& last_column)
{
    str out;
    str_clear(last_column);
    int64_t low = static_cast<int64_t>(n) * PAGED_BLOCK_ROWS;
    int64_t high = low + PAGED_BLOCK_ROWS - 1;
    if (low < 1)
        low = 1;
    if (high > ID_LIMIT)
        high = ID_LIMIT;
    struct filed {
        const paged_value_entry* entry;
        int32_t id;
    };
    std::vector<filed> rows;
    // Columns in ascending byte order of their names.
    for (const auto& c : t.columns) {
        auto vi = t.value_indexes.find(c.second);
        if (vi == t.value_indexes.end())
            continue;
        const paged_value_index& index = vi->second;
        rows.clear();
        for (int64_t id = low; id <= high; id++) {
            const paged_value_entry* e = paged_row_entry(index, static_cast<int32_t>(id));
            if (e != nullptr)
                rows.push_back({ e, static_cast<int32_t>(id) });
        }
        if (rows.empty())
            continue;
        // Ids were gathered ascending; a stable sort by value keeps them so.
        std::stable_sort(rows.begin(), rows.end(), [&](const filed& a, const filed& b) {
            if (a.entry == b.entry)
                return false;
            uint32_t la = a.entry->length, lb = b.entry->length;
            uint32_t m = la < lb ? la : lb;
            int r = m == 0 ? 0
                           : memcmp(paged_entry_bytes(index, *a.entry),
                                    paged_entry_bytes(index, *b.entry), m);
            return r != 0 ? r < 0 : la < lb;
        });
        add_column_record(out, c.first);
        last_column = c.first;
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j < rows.size() && rows[j].entry == rows[i].entry)
                j++;
            const paged_value_entry& e = *rows[i].entry;
            append_char(out, 'v');
            append_be32(out, e.length);
            append_bytes(out, paged_entry_bytes(index, e), static_cast<int>(e.length));
            append_char(out, 'i');
            append_be32(out, static_cast<uint32_t>(j - i));
            for (size_t k = i; k < j; k++)
                append_be32(out, static_cast<uint32_t>(rows[k].id));
            i = j;
        }
    }
    return out;
}

// --- the replay ---------------------------------------------------------------

// Membership of id_set for the rows of one block at a time: a set bit is a
// row known to be in id_set, so the ten columns of a call record ask the
// id set once per row.
struct id_tracker {
    paged_table& t;
    int32_t block = -1;
    index_block* record = nullptr;
    uint64_t known[PAGED_BLOCK_ROWS / 64];

    explicit id_tracker(paged_table& table) : t(table) {}

    void switch_to(int32_t b)
    {
        if (b == block)
            return;
        block = b;
        record = nullptr;
        memset(known, 0, sizeof known);
    }

    // The row joins id_set (and its block's count) unless it is there.
    void ensure(int32_t id)
    {
        switch_to(paged_block_of(id));
        int bit = id % PAGED_BLOCK_ROWS;
        uint64_t mask = 1ull << (bit & 63);
        if (known[bit >> 6] & mask)
            return;
        known[bit >> 6] |= mask;
        if (resultset_contains(t.id_set, id))
            return;
        resultset_insert(t.id_set, id);
        if (record == nullptr)
            record = &paged_block(t, block);
        record->rows_in_block++;
    }

    // The row's block record, null when it has none.
    index_block* record_of(int32_t id)
    {
        switch_to(paged_block_of(id));
        if (record == nullptr) {
            auto b = t.blocks.find(block);
            if (b != t.blocks.end())
                record = &b->second;
        }
        return record;
    }

    void forget(int32_t id)
    {
        if (paged_block_of(id) == block)
            known[(id % PAGED_BLOCK_ROWS) >> 6] &= ~(1ull << (id % 64));
    }
};

// The rows of one file that it files and has not deleted, a bitmap per
// block.
struct live_rows {
    std::map<int32_t, std::array<uint64_t, PAGED_BLOCK_ROWS / 64>> blocks;
    int32_t last = -1;
    uint64_t* bits = nullptr;

    uint64_t* of(int32_t id)
    {
        int32_t b = paged_block_of(id);
        if (b != last) {
            bits = blocks[b].data();
            last = b;
        }
        return bits;
    }
    void add(int32_t id) { of(id)[(id % PAGED_BLOCK_ROWS) >> 6] |= 1ull << (id & 63); }
    void remove(int32_t id) { of(id)[(id % PAGED_BLOCK_ROWS) >> 6] &= ~(1ull << (id & 63)); }
    bool any() const
    {
        for (const auto& b : blocks)
            for (uint64_t w : b.second)
                if (w != 0)
                    return true;
        return false;
    }
};

struct replay_outcome {
    int damaged_at = -1;             // byte where reading stopped; -1 read whole
    std::vector<int32_t> blocks;     // blocks of the rows the records named
    bool any_live = false;
};

void note_block(replay_outcome& out, int32_t id)
{
    int32_t b = paged_block_of(id);
    if (out.blocks.empty() || out.blocks.back() != b)
        out.blocks.push_back(b);
}

bool valid_id(uint32_t id) { return id >= 1 && id <= ID_LIMIT; }

// One change that a file's records make, decoded ahead of applying it.
struct replay_op {
    char kind;                  // 'i' rows filed, 's' the row filed, 'n' an s record of a
                                // column without index, 'x' the row deleted
    paged_value_index* column;  // 'i', 's'
    const char* value;          // 'i', 's'
    uint32_t length;
    const unsigned char* ids;   // 'i': count big-endian ids
    uint32_t count;
    int32_t row;                // 's', 'n', 'x'
    uint32_t hash;              // of the value, from the look-ahead
    int32_t entry;              // the entry the look-ahead found, -1 none
};

// Decodes a file's records into ops, up to the first sign of damage (noted
// in out with the blocks the records name).
void decode_file(paged_table& t, const str& text, std::vector<replay_op>& ops, replay_outcome& out)
{
    ops.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(text));
    const int64_t n = string_length(text);
    int64_t pos = 0;
    int32_t row = 0;
    paged_value_index* column = nullptr;
    const char* value = "";
    uint32_t value_length = 0;
    int last_kind = 0;
    while (pos < n) {
        int kind = p[pos];
        int64_t left = n - pos;
        bool bad = false;
        switch (kind) {
        case 'c': {
            if (left < 2 || left - 2 < p[pos + 1]) {
                bad = true;
                break;
            }
            int length = p[pos + 1];
            column = paged_index_of(t, substr(text, static_cast<int>(pos + 2), length));
            pos += 2 + length;
            break;
        }
        case 'v':
        case 's': {
            if (left < 5 || static_cast<uint64_t>(left - 5) < read_be32(p + pos + 1)) {
                bad = true;
                break;
            }
            uint32_t length = read_be32(p + pos + 1);
            const char* bytes = reinterpret_cast<const char*>(p + pos + 5);
            if (kind == 'v') {
                value = bytes;
                value_length = length;
            } else if (row == 0) {
                bad = true;
                break;
            } else {
                ops.push_back({ column != nullptr ? 's' : 'n', column, bytes, length, nullptr, 0, row, 0, -1 });
            }
            pos += 5 + length;
            break;
        }
        case 'r': {
            if (left < 5 || !valid_id(read_be32(p + pos + 1))) {
                bad = true;
                break;
            }
            row = static_cast<int32_t>(read_be32(p + pos + 1));
            note_block(out, row);
            pos += 5;
            break;
        }
        case 'i': {
            if (left < 5) {
                bad = true;
                break;
            }
            uint64_t count = read_be32(p + pos + 1);
            if (static_cast<uint64_t>(left - 5) / 4 < count) {
                bad = true;
                break;
            }
            const unsigned char* list = p + pos + 5;
            for (uint64_t k = 0; k < count && !bad; k++) {
                uint32_t id = read_be32(list + 4 * k);
                bad = !valid_id(id);
                if (!bad)
                    note_block(out, static_cast<int32_t>(id));
            }
            if (bad)
                break;
            if (column != nullptr && count > 0)
                ops.push_back({ 'i', column, value, value_length, list, static_cast<uint32_t>(count), 0, 0, -1 });
            pos += 5 + 4 * static_cast<int64_t>(count);
            break;
        }
        case 'x': {
            if (row == 0) {
                bad = true;
                break;
            }
            ops.push_back({ 'x', nullptr, nullptr, 0, nullptr, 0, row, 0, -1 });
            pos += 1;
            break;
        }
        default:
            bad = true;
        }
        if (bad) {
            out.damaged_at = static_cast<int>(pos);
            break;
        }
        last_kind = kind;
    }
    // Every append ends with an s or x record and a snapshot with an i
    // record: a file ending otherwise lost the rest of its last append.
    if (out.damaged_at < 0 && n > 0 && last_kind != 'i' && last_kind != 's' && last_kind != 'x')
        out.damaged_at = static_cast<int>(n);
    std::sort(out.blocks.begin(), out.blocks.end());
    out.blocks.erase(std::unique(out.blocks.begin(), out.blocks.end()), out.blocks.end());
}

// How far ahead each step of the look-ahead works, in ops: the home slot
// of a value, then its entry, then its bytes and list header, then the end
// of its list. A start is bound by these cache misses, one value after the
// other, so each is asked for a few values before it is needed.
constexpr size_t AHEAD_SLOT = 12;
constexpr size_t AHEAD_ENTRY = 8;
constexpr size_t AHEAD_ROWS = 4;
constexpr size_t AHEAD_LIST = 2;

bool files_rows(const replay_op& op) { return op.kind == 'i' || op.kind == 's'; }

// Applies the ops of one file in order; live gets the rows the file files
// and has not deleted.
void apply_ops(paged_table& t, id_tracker& ids, std::vector<replay_op>& ops, live_rows& live)
{
    size_t n = ops.size();
    for (size_t j = 0; j < n; j++) {
        if (j + AHEAD_SLOT < n && files_rows(ops[j + AHEAD_SLOT])) {
            replay_op& a = ops[j + AHEAD_SLOT];
            a.hash = paged_value_hash_prefetch(*a.column, a.value, a.length);
        }
        if (j + AHEAD_ENTRY < n && files_rows(ops[j + AHEAD_ENTRY]) && j + AHEAD_ENTRY >= AHEAD_SLOT) {
            replay_op& a = ops[j + AHEAD_ENTRY];
            a.entry = paged_value_prefetch_entry(*a.column, a.hash);
        }
        if (j + AHEAD_ROWS < n && files_rows(ops[j + AHEAD_ROWS]))
            paged_value_prefetch_rows(*ops[j + AHEAD_ROWS].column, ops[j + AHEAD_ROWS].entry);
        if (j + AHEAD_LIST < n && files_rows(ops[j + AHEAD_LIST]))
            paged_value_prefetch_list_end(*ops[j + AHEAD_LIST].column, ops[j + AHEAD_LIST].entry);
        replay_op& op = ops[j];
        switch (op.kind) {
        case 'i':
        case 's': {
            // The first ops were never looked ahead at.
            uint32_t hash = j >= AHEAD_SLOT ? op.hash : value_hash_bytes(op.value, op.length);
            uint32_t entry = paged_value_acquire_hashed(*op.column, op.value, op.length, hash);
            if (op.kind == 's') {
                paged_index_file_entry(*op.column, op.row, entry);
                ids.ensure(op.row);
                live.add(op.row);
            } else {
                for (uint32_t k = 0; k < op.count; k++) {
                    int32_t id = static_cast<int32_t>(read_be32(op.ids + 4 * k));
                    paged_index_file_entry(*op.column, id, entry);
                    ids.ensure(id);
                    live.add(id);
                }
            }
            if (op.kind == 's') {
                index_block* b = ids.record_of(op.row);
                if (b != nullptr)
                    b->changes++;
            }
            break;
        }
        case 'n': {
            index_block* b = ids.record_of(op.row);
            if (b != nullptr)
                b->changes++;
            break;
        }
        case 'x': {
            for (auto& vi : t.value_indexes)
                paged_index_remove_row(vi.second, op.row);
            if (resultset_contains(t.id_set, op.row)) {
                resultset_erase(t.id_set, op.row);
                index_block* b = ids.record_of(op.row);
                if (b != nullptr && b->rows_in_block > 0)
                    b->rows_in_block--;
            }
            ids.forget(op.row);
            live.remove(op.row);
            break;
        }
        }
    }
}

// Applies one file's records; stops at the first sign of damage.
void replay_file(paged_table& t, id_tracker& ids, const str& text, std::vector<replay_op>& ops,
                 replay_outcome& out)
{
    decode_file(t, text, ops, out);
    live_rows live;
    apply_ops(t, ids, ops, live);
    out.any_live = live.any();
}

// n from a name "<n>.bin" (decimal, no sign); -1 for any other name.
int32_t block_of_name(const str& name)
{
    int length = string_length(name);
    if (length < 5 || !equals_cstr(substr_from(name, length - 4), ".bin"))
        return -1;
    const char* p = str_peek(name);
    int64_t n = 0;
    for (int i = 0; i < length - 4; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        n = n * 10 + (p[i] - '0');
        if (n > ID_LIMIT / PAGED_BLOCK_ROWS)
            return -1;
    }
    return static_cast<int32_t>(n);
}

// Whether "<dir>/<id>.xml" opens, with its text.
bool read_row_file(const paged_table& t, int32_t id, str& text)
{
    int32_t total = 0;
    int64_t mtime = 0;
    str path = paged_row_path(t, id);
    int queued = paged_writer_read(path, text);
    if (queued >= 0)
        return queued == 1;
    return read_file_part(path, 0, INT32_MAX, total, mtime, text);
}

void block_range(int32_t n, int32_t& low, int32_t& high)
{
    int64_t l = static_cast<int64_t>(n) * PAGED_BLOCK_ROWS;
    int64_t h = l + PAGED_BLOCK_ROWS - 1;
    low = static_cast<int32_t>(l < 1 ? 1 : l);
    high = static_cast<int32_t>(h > ID_LIMIT ? ID_LIMIT : h);
}

bool block_has_row_file(const paged_table& t, int32_t n)
{
    int32_t low, high;
    block_range(n, low, high);
    str text;
    for (int64_t id = low; id <= high; id++)
        if (read_row_file(t, static_cast<int32_t>(id), text))
            return true;
    return false;
}

// Rows of id_set in blocks where an index files fewer rows than the block
// holds (a file cut short, or a column indexed since the files were
// written) are filed there under "", like new rows.
void file_unfiled_rows(paged_table& t, int32_t only_block)
{
    for (auto& b : t.blocks) {
        if (only_block >= 0 && b.first != only_block)
            continue;
        for (auto& vi : t.value_indexes) {
            if (paged_index_rows_in_block(vi.second, b.first) >= static_cast<int>(b.second.rows_in_block))
                continue;
            int32_t low, high;
            block_range(b.first, low, high);
            for (int64_t id = low; id <= high; id++)
                if (resultset_contains(t.id_set, static_cast<int32_t>(id)) &&
                    paged_row_entry(vi.second, static_cast<int32_t>(id)) == nullptr)
                    paged_index_file(vi.second, static_cast<int32_t>(id), empty_str);
        }
    }
}

// Rebuilds block n from its row files, as a rebuild of the whole table
// would: the rows of the block are those with a row file, each filed under
// the values its file holds. Then the block file becomes a clean snapshot.
int repair_block(paged_table& t, int32_t n)
{
    int32_t low, high;
    block_range(n, low, high);
    for (int64_t i = low; i <= high; i++) {
        int32_t id = static_cast<int32_t>(i);
        if (!resultset_contains(t.id_set, id))
            continue;
        for (auto& vi : t.value_indexes)
            paged_index_remove_row(vi.second, id);
        resultset_erase(t.id_set, id);
    }
    t.blocks.erase(n);
    int found = 0;
    str text;
    for (int64_t i = low; i <= high; i++) {
        int32_t id = static_cast<int32_t>(i);
        if (!read_row_file(t, id, text))
            continue;
        found++;
        paged_load_row_text(t, id, text);
        for (auto& vi : t.value_indexes)
            paged_index_file(vi.second, id, t.row_cache[static_cast<size_t>(vi.first)]);
        resultset_insert(t.id_set, id);
        paged_block(t, n).rows_in_block++;
    }
    if (found == 0)
        paged_writer_remove(t, index_block_path(t, n), true);
    else
        write_index_block(t, n);
    return found;
}

void log_repair(const str& path, int at, int found)
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format3(line, "Index block %s damaged at byte %d, rebuilt from %d row files",
                format_arg_string(path), format_arg_int(at), format_arg_int(found));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

bool all_digits(const char* p, int n)
{
    if (n <= 0)
        return false;
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// A temporary file of ours that a crash left: ".<name>.tmp<pid>_<serial>"
// for a row file, "index.txt" or a block file.
bool is_stale_temporary(const str& name)
{
    int n = string_length(name);
    if (n < 2 || string_char_at(name, 0) != '.')
        return false;
    int tmp = find_last(name, str_from_cstr(".tmp"));
    if (tmp <= 1)
        return false;
    str base = substr(name, 1, tmp - 1);
    if (!equals_cstr(base, "index.txt") && row_file_id(base) == 0 && block_of_name(base) < 0)
        return false;
    str tail = substr_from(name, tmp + 4);
    int underscore = find_char(tail, '_');
    const char* p = str_peek(tail);
    return underscore > 0 && all_digits(p, underscore) &&
           all_digits(p + underscore + 1, string_length(tail) - underscore - 1);
}

} // namespace

// --- records ------------------------------------------------------------------

str index_block_path(const paged_table& t, int32_t n)
{
    str path;
    str_format2(path, "%s/index/%d.bin", format_arg_string(t.dir), format_arg_int(n));
    return path;
}

str index_block_snapshot(const paged_table& t, int32_t n)
{
    str last;
    return build_snapshot(t, n, last);
}

void index_block_position(paged_table&, index_block& block, int row, const str& column)
{
    if (row != block.current_row) {
        append_char(block.pending, 'r');
        append_be32(block.pending, static_cast<uint32_t>(row));
        block.current_row = row;
    }
    if (!string_is_empty(column) && !equals(column, block.current_column)) {
        add_column_record(block.pending, column);
        block.current_column = column;
    }
}

void index_block_set_value(paged_table& t, index_block& block, int row, const str& column,
                           const str& value)
{
    index_block_position(t, block, row, column);
    append_char(block.pending, 's');
    append_be32(block.pending, static_cast<uint32_t>(string_length(value)));
    append(block.pending, value);
    block.changes++;
    uint64_t limit = static_cast<uint64_t>(INDEX_BLOCK_CHANGES_PER_COLUMN) * t.columns.size();
    if (block.changes > limit) {
        flush_index_block(t, block);
        write_index_block(t, paged_block_of(row));
    }
}

void index_block_delete_row(paged_table& t, index_block& block, int row)
{
    index_block_position(t, block, row, empty_str);
    append_char(block.pending, 'x');
}

void flush_index_block(paged_table& t, index_block& block)
{
    if (string_is_empty(block.pending))
        return;
    if (may_touch_files(t)) {
        int32_t n = block_number_of(t, block);
        if (n >= 0)
            // One append: a single write for up to 256 KiB of records, so a
            // killed process leaves whole appends.
            paged_writer_append(t, index_block_path(t, n), block.pending);
    }
    str_clear(block.pending);
}

void write_index_block(paged_table& t, int32_t n)
{
    index_block& block = paged_block(t, n);
    str last_column;
    str snapshot = build_snapshot(t, n, last_column);
    if (may_touch_files(t)) {
        str path = index_block_path(t, n);
        if (!string_is_empty(snapshot))
            paged_writer_replace(t, path, t.dir, snapshot);
        else
            paged_writer_remove(t, path, false);
    }
    block.changes = 0;
    str_clear(block.pending);
    block.current_row = 0;
    block.current_column = last_column;
    if (block.rows_in_block == 0)
        t.blocks.erase(n);
}

// --- loading --------------------------------------------------------------------

void rebuild_index_files(paged_table& t)
{
    // The folder is read as files: what is queued for it lands first.
    paged_writer_drain();
    str directory = index_directory(t);
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    // Block files in ascending block order, so that rows arrive in ascending
    // id and the lists of the indexes grow at their ends; other names after
    // them, in listing order. Well-formed files name disjoint rows, so the
    // order changes nothing else.
    std::stable_sort(entries.begin(), entries.end(), [](const file_entry& a, const file_entry& b) {
        uint32_t x = static_cast<uint32_t>(block_of_name(a.name));
        uint32_t y = static_cast<uint32_t>(block_of_name(b.name));
        return x < y;
    });
    id_tracker ids(t);
    std::vector<replay_op> ops;
    struct damage {
        int32_t block;
        str path;
        int at;
    };
    std::vector<damage> repairs;
    std::vector<str> doomed; // files that go once the repairs are done
    for (const file_entry& e : entries) {
        if (e.is_directory)
            continue;
        str path = directory;
        append(path, slash_str);
        append(path, e.name);
        str text = read_file(path, false);
        replay_outcome out;
        replay_file(t, ids, text, ops, out);
        int32_t named = block_of_name(e.name);
        std::vector<int32_t> blocks;
        if (named >= 0)
            blocks.push_back(named);
        else
            blocks = out.blocks;
        bool damaged = out.damaged_at >= 0;
        if (!damaged && !out.any_live) {
            // Removing it would drop rows whose files are still there.
            for (int32_t b : blocks)
                if (block_has_row_file(t, b)) {
                    damaged = true;
                    out.damaged_at = string_length(text);
                    break;
                }
        }
        if (!damaged) {
            if (!out.any_live)
                remove_file(path, false);
            continue;
        }
        for (int32_t b : blocks)
            repairs.push_back({ b, path, out.damaged_at });
        // A damaged file of another name would be read again at every start.
        if (named < 0)
            doomed.push_back(path);
    }
    std::vector<int32_t> done;
    for (const damage& d : repairs) {
        if (std::find(done.begin(), done.end(), d.block) != done.end())
            continue;
        done.push_back(d.block);
        int found = 0;
        if (!store_is_standby())
            found = repair_block(t, d.block);
        log_repair(d.path, d.at, found);
    }
    for (const str& path : doomed)
        remove_file(path, false);
    file_unfiled_rows(t, -1);
}

void rebuild_index(paged_table& t)
{
    // The folder is read as files: what is queued for it lands first.
    paged_writer_drain();
    if (may_touch_files(t))
        remove_directory_tree(index_directory(t));
    t.blocks.clear();
    // Every table of a first start (and of a folder copied in) comes this
    // way: routine, so above the default level.
    log_table_line(6, "Rebuilding index for table %s", t);
    std::vector<file_entry> entries;
    list_directory(entries, t.dir);
    std::vector<int32_t> ids;
    std::vector<str> names;
    resultset canonical;
    for (const file_entry& e : entries) {
        int32_t id = row_file_id(e.name);
        if (id > 0) {
            ids.push_back(id);
            names.push_back(e.name);
            str plain = str_from_int(id);
            append_cstr(plain, ".xml");
            if (equals(e.name, plain))
                resultset_insert(canonical, id);
        } else if (is_stale_temporary(e.name) && may_touch_files(t)) {
            str path = t.dir;
            append(path, slash_str);
            append(path, e.name);
            remove_file(path, true);
        }
    }
    if (log_enabled(LOG_GENERAL, 7)) {
        str line;
        str_format2(line, "Found %d files for table %s",
                    format_arg_int(static_cast<int32_t>(ids.size())), format_arg_string(t.dir));
        log_add_message_global(LOG_GENERAL, 7, 0, line, empty_str);
    }
    for (size_t i = 0; i < ids.size(); i++) {
        int32_t id = ids[i];
        str path = paged_row_path(t, id);
        if (!resultset_contains(canonical, id)) {
            // "007.xml": the row's file is read under the name that writes
            // and deletions use, so it takes that name.
            str other = t.dir;
            append(other, slash_str);
            append(other, names[i]);
            if (may_touch_files(t))
                rename_file(other, path);
            resultset_insert(canonical, id);
        }
        paged_load_row(t, id);
        for (auto& vi : t.value_indexes)
            paged_index_file(vi.second, id, t.row_cache[static_cast<size_t>(vi.first)]);
        resultset_insert(t.id_set, id);
    }
    // Counted from id_set, so that rows held without a row file keep their
    // block and their entries are saved with it.
    for (resultset_const_iterator it = resultset_begin_const(t.id_set); it.value >= 0;
         resultset_const_iterator_next(it))
        paged_block(t, paged_block_of(it.value)).rows_in_block++;
    file_unfiled_rows(t, -1);
    log_table_line(7, "Writing index for table %s", t);
    std::vector<int32_t> numbers;
    for (const auto& b : t.blocks)
        numbers.push_back(b.first);
    for (int32_t n : numbers)
        write_index_block(t, n);
}

void read_index(paged_table& t, const str& directory)
{
    // The folder is read as files: what is queued for it lands first.
    paged_writer_drain();
    t.dir = directory;
    t.next_id = 1;
    if (store_is_standby())
        return;
    str next_path = t.dir;
    append_cstr(next_path, "/index.txt");
    int32_t next = to_int(read_file(next_path, true));
    if (next > 0)
        t.next_id = next;
    // What the file holds: no rewrite until creations pass the reservation.
    t.saved_next_id = t.next_id;
    if (is_directory(index_directory(t))) {
        log_table_line(8, "Reading index for table %s", t);
        rebuild_index_files(t);
    } else {
        log_table_line(8, "Rebuilding index for table %s", t);
        rebuild_index(t);
    }
}
