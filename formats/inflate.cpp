// Incremental inflate of zlib or raw deflate data (RFC 1950, RFC 1951).
//
// The stream is a state machine that keeps everything between calls, so
// input may be cut at any byte:
//   ZLIB_HEADER -> BLOCK_HEADER
//   BLOCK_HEADER -type 0-> STORED_LENGTH -> STORED_CHECK -> STORED_BYTES -> BLOCK_HEADER
//                -type 1-> LITERAL_LENGTH (fixed tables)
//                -type 2-> DYNAMIC_COUNTS -> CODE_LENGTH_CODES -> CODE_LENGTHS <-> REPEAT
//                          -> LITERAL_LENGTH (dynamic tables)
//                -type 3-> BLOCK_HEADER (skipped)
//   LITERAL_LENGTH -literal-> LITERAL_LENGTH, -256-> BLOCK_HEADER,
//                  -length-> LENGTH_EXTRA -> DISTANCE -> DISTANCE_EXTRA -> LITERAL_LENGTH
// Each step needs a fixed number of bits or one whole code, and consumes
// nothing until it has them. Before a step the bit buffer is topped up a
// byte at a time while it holds 23 bits or fewer, so what stays buffered
// after a data error does not depend on how the input was cut.
//
// A fast loop decodes whole literal/length/distance sequences while the
// chunk has at least 8 bytes left; it stops at anything unusual (end of
// block, a bad code) and gives the unread bytes back, so the step-by-step
// path sees exactly the buffer it would have had.
//
// Output of one call collects in a scratch buffer and enters the 32 KiB
// window only when the call ends; copies reach back into the scratch
// buffer first and into the window for bytes of earlier calls.
#include "formats/deflate.h"

#include <algorithm>
#include <cstring>

#include "formats/deflate_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit buffer loads assume little-endian");

// A table indexed by k bits of the bit buffer (low bits first) has 2^k
// entries. A leaf holds the symbol and the code's whole length; a link
// holds -1, the sub-table for the next bits and, as bits, where those
// bits start; an entry with -1 and no sub-table is no code, and its bits
// tell how many bits must be buffered before that can be trusted.
struct inflate_entry {
    uint8_t bits;
    int16_t symbol;
    inflate_table* sub;
};

struct inflate_table {
    uint32_t mask;
    inflate_entry* entries;
};

namespace {

constexpr uint32_t WINDOW_MASK = INFLATE_WINDOW_SIZE - 1;
constexpr int ROOT_BITS = 9;
constexpr int SUB_BITS = 7;
constexpr int DECODE_MORE = -1; // more bits are needed
constexpr int DECODE_NONE = -2; // the buffered bits are no code
// Room beyond a copy: eight-byte copies may write past its end.
constexpr int64_t COPY_SLACK = 16;

const uint8_t code_length_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15,
};

struct code_item {
    uint16_t symbol;
    uint8_t length;
    uint16_t reversed; // the code, first bit lowest
};

uint16_t reverse_code(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return static_cast<uint16_t>(r);
}

// Index of an item in a table whose bits start at shift.
inline uint32_t item_index(const code_item& c, int shift, uint32_t mask)
{
    return (static_cast<uint32_t>(c.reversed) >> shift) & mask;
}

inflate_table* build_level(code_item* items, int count, int shift, int index_bits)
{
    auto* t = new inflate_table;
    const uint32_t size = 1u << index_bits;
    t->mask = size - 1;
    t->entries = new inflate_entry[size];
    for (uint32_t i = 0; i < size; i++)
        t->entries[i] = inflate_entry{static_cast<uint8_t>(shift + index_bits), -1, nullptr};

    int long_count = 0;
    for (int i = 0; i < count; i++) {
        const code_item& c = items[i];
        int own = c.length - shift;
        if (own > index_bits) {
            items[long_count++] = c;  // kept for the sub-tables below
            continue;
        }
        for (uint32_t j = item_index(c, shift, (1u << own) - 1); j < size; j += 1u << own)
            t->entries[j] = inflate_entry{c.length, static_cast<int16_t>(c.symbol), nullptr};
    }

    // Longer codes, grouped by this level's bits, each group a sub-table.
    std::sort(items, items + long_count, [&](const code_item& a, const code_item& b) {
        return item_index(a, shift, t->mask) < item_index(b, shift, t->mask);
    });
    for (int first = 0; first < long_count;) {
        uint32_t index = item_index(items[first], shift, t->mask);
        int last = first;
        int longest = 0;
        while (last < long_count && item_index(items[last], shift, t->mask) == index) {
            longest = std::max<int>(longest, items[last].length);
            last++;
        }
        int next_shift = shift + index_bits;
        int bits = std::min(longest - next_shift, SUB_BITS);
        t->entries[index].sub = build_level(items + first, last - first, next_shift, bits);
        first = last;
    }
    return t;
}

// The canonical code of RFC 1951 3.2.2 for lengths[0..count). The set is
// not checked: codes of an over-subscribed set that do not fit their
// length get no entry (the ones that fit stay prefix-free), and patterns
// of an incomplete or empty set are no code.
inflate_table* build_table(const uint8_t* lengths, int count)
{
    int length_count[16] = {};
    for (int i = 0; i < count; i++)
        length_count[lengths[i] & 15]++;
    length_count[0] = 0;
    int64_t next_code[16] = {};
    int64_t code = 0;
    for (int bits = 1; bits < 16; bits++) {
        code = (code + length_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    code_item items[320];
    int n = 0;
    int longest = 0;
    for (int i = 0; i < count && n < 320; i++) {
        int len = lengths[i] & 15;
        if (len == 0)
            continue;
        int64_t c = next_code[len]++;
        if (c >= (int64_t(1) << len))
            continue;
        items[n++] = code_item{static_cast<uint16_t>(i), static_cast<uint8_t>(len),
                               reverse_code(static_cast<uint32_t>(c), len)};
        longest = std::max(longest, len);
    }
    return build_level(items, n, 0, std::min(longest, ROOT_BITS));
}

void free_table(inflate_table* t)
{
    if (t == nullptr)
        return;
    for (uint32_t i = 0; i <= t->mask; i++)
        free_table(t->entries[i].sub);
    delete[] t->entries;
    delete t;
}

// Symbol, DECODE_MORE or DECODE_NONE; used gets the code's length. Bits of
// buf above count are zero.
inline int decode(const inflate_table* t, uint64_t buf, int count, int& used)
{
    int shift = 0;
    for (;;) {
        const inflate_entry& e = t->entries[(buf >> shift) & t->mask];
        if (e.bits > count)
            return DECODE_MORE;
        if (e.symbol >= 0) {
            used = e.bits;
            return e.symbol;
        }
        if (e.sub == nullptr)
            return DECODE_NONE;
        shift = e.bits;
        t = e.sub;
    }
}

// Back to the fixed tables, freeing dynamic ones.
void release_current_tables(inflate_stream& s)
{
    if (s.literal != s.fixed_literal)
        free_table(s.literal);
    if (s.distance != s.fixed_distance)
        free_table(s.distance);
    s.literal = s.fixed_literal;
    s.distance = s.fixed_distance;
}

// Small outputs (a 300-byte chunk, a byte) stay in the inline room.
struct output_buffer {
    uint8_t* data;
    int64_t size = 0;
    int64_t capacity;
    uint8_t inline_room[2048];

    output_buffer() : data(inline_room), capacity(sizeof inline_room) {}
    output_buffer(const output_buffer&) = delete;
    output_buffer& operator=(const output_buffer&) = delete;
    ~output_buffer()
    {
        if (data != inline_room)
            delete[] data;
    }

    // Room for n more bytes plus the copy slack.
    void make_room(int64_t n)
    {
        int64_t need = size + n + COPY_SLACK;
        if (need <= capacity)
            return;
        int64_t grown = std::max<int64_t>(need, capacity * 2);
        auto* bigger = new uint8_t[grown];
        if (size > 0)
            memcpy(bigger, data, static_cast<size_t>(size));
        if (data != inline_room)
            delete[] data;
        data = bigger;
        capacity = grown;
    }
};

// Copies length bytes from distance back; bytes from before this call
// come from the window, which does not hold this call's output yet.
void copy_match(const inflate_stream& s, output_buffer& out, uint32_t window_start, int distance,
                int length)
{
    uint8_t* dst = out.data + out.size;
    int64_t from = out.size - distance;
    int n = length;
    if (from < 0) {
        int k = static_cast<int>(std::min<int64_t>(-from, n));
        for (int i = 0; i < k; i++)
            dst[i] = s.window[(window_start + static_cast<uint32_t>(from + i)) & WINDOW_MASK];
        dst += k;
        n -= k;
        from += k;
    }
    const uint8_t* src = out.data + from;
    if (distance >= 8) {
        for (int i = 0; i < n; i += 8)
            memcpy(dst + i, src + i, 8);
    } else {
        for (int i = 0; i < n; i++)
            dst[i] = src[i];
    }
    out.size += length;
}

// This call's output enters the window.
void window_take(inflate_stream& s, const uint8_t* data, int64_t size)
{
    uint32_t start = s.window_position;
    s.window_position = static_cast<uint32_t>((s.window_position + size) & WINDOW_MASK);
    if (size >= INFLATE_WINDOW_SIZE) {
        data += size - INFLATE_WINDOW_SIZE;
        start = s.window_position;
        size = INFLATE_WINDOW_SIZE;
    }
    size_t first = std::min<size_t>(static_cast<size_t>(size), INFLATE_WINDOW_SIZE - start);
    if (first > 0)
        memcpy(s.window + start, data, first);
    if (static_cast<size_t>(size) > first)
        memcpy(s.window, data + first, static_cast<size_t>(size) - first);
}

void finish_code_lengths(inflate_stream& s)
{
    inflate_table* literal = build_table(s.lengths, s.hlit);
    inflate_table* distance = build_table(s.lengths + s.hlit, s.hdist);
    release_current_tables(s);
    s.literal = literal;
    s.distance = distance;
    free_table(s.code_length);
    s.code_length = nullptr;
    s.state = INFLATE_LITERAL_LENGTH;
}

struct bit_reader {
    uint64_t buf;
    int count;
    const uint8_t* in;
    const uint8_t* end;

    void drop(int n)
    {
        buf >>= n;
        count -= n;
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(buf & ((uint64_t(1) << n) - 1)); }
};

// Whole literal/length/distance sequences while at least 8 input bytes
// are left, each with at most 48 bits (15 + 5 + 15 + 13) from a buffer of
// 56 or more. Leaves the stream at LITERAL_LENGTH or DISTANCE and the
// buffer at 31 bits or fewer, unread bytes given back to the chunk. Stops
// once the output is past cap.
void fast_sequences(inflate_stream& s, bit_reader& r, output_buffer& out, uint32_t window_start,
                    int64_t cap)
{
    const inflate_table* literal = s.literal;
    const inflate_table* distance = s.distance;
    uint64_t buf = r.buf;
    int count = r.count;
    const uint8_t* in = r.in;
    while (r.end - in >= 8 && out.size <= cap) {
        uint64_t word;
        memcpy(&word, in, 8);
        buf |= word << count;
        in += (63 - count) >> 3;
        count |= 56;

        const inflate_entry* e = &literal->entries[buf & literal->mask];
        while (e->symbol < 0) {
            if (e->sub == nullptr)
                goto done;
            e = &e->sub->entries[(buf >> e->bits) & e->sub->mask];
        }
        int symbol = e->symbol;
        if (symbol < 256) {
            out.make_room(1);
            out.data[out.size++] = static_cast<uint8_t>(symbol);
            buf >>= e->bits;
            count -= e->bits;
            continue;
        }
        if (symbol == 256 || symbol > 285)
            goto done;
        buf >>= e->bits;
        count -= e->bits;
        {
            int li = symbol - 257;
            int extra = deflate_length_extra[li];
            int length = deflate_length_base[li] + static_cast<int>(buf & ((1u << extra) - 1));
            buf >>= extra;
            count -= extra;

            e = &distance->entries[buf & distance->mask];
            while (e->symbol < 0 && e->sub != nullptr)
                e = &e->sub->entries[(buf >> e->bits) & e->sub->mask];
            if (e->symbol < 0 || e->symbol >= 30) {
                // The step-by-step path reports it.
                s.copy_length = length;
                s.state = INFLATE_DISTANCE;
                goto done;
            }
            int di = e->symbol;
            buf >>= e->bits;
            count -= e->bits;
            int dextra = deflate_distance_extra[di];
            int dist = deflate_distance_base[di] + static_cast<int>(buf & ((1u << dextra) - 1));
            buf >>= dextra;
            count -= dextra;
            out.make_room(length);
            copy_match(s, out, window_start, dist, length);
        }
    }
done:
    buf &= (uint64_t(1) << count) - 1;
    while (count >= 32) {
        in--;
        count -= 8;
        buf &= (uint64_t(1) << count) - 1;
    }
    r.buf = buf;
    r.count = count;
    r.in = in;
}

enum step_result { STEP_DONE, STEP_WAIT, STEP_FAIL };

step_result step(inflate_stream& s, bit_reader& r, output_buffer& out, uint32_t window_start)
{
    switch (s.state) {
    case INFLATE_ZLIB_HEADER: {
        if (r.count < 16)
            return STEP_WAIT;
        uint32_t cmf = r.peek(8);
        uint32_t flg = (r.peek(16) >> 8) & 0xff;
        r.drop(16);
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0)
            return STEP_FAIL;
        s.state = INFLATE_BLOCK_HEADER;
        return STEP_DONE;
    }
    case INFLATE_BLOCK_HEADER: {
        if (r.count < 3)
            return STEP_WAIT;
        uint32_t type = (r.peek(3) >> 1) & 3;
        r.drop(3);
        if (type == 0) {
            r.drop(r.count % 8);
            s.state = INFLATE_STORED_LENGTH;
        } else if (type == 1) {
            release_current_tables(s);
            s.state = INFLATE_LITERAL_LENGTH;
        } else if (type == 2) {
            s.state = INFLATE_DYNAMIC_COUNTS;
        }
        return STEP_DONE;
    }
    case INFLATE_DYNAMIC_COUNTS:
        if (r.count < 14)
            return STEP_WAIT;
        s.hlit = static_cast<int32_t>(r.peek(5)) + 257;
        s.hdist = static_cast<int32_t>((r.peek(10) >> 5) & 31) + 1;
        s.hclen = static_cast<int32_t>((r.peek(14) >> 10) & 15) + 4;
        r.drop(14);
        memset(s.code_length_lengths, 0, sizeof s.code_length_lengths);
        s.length_index = 0;
        s.state = INFLATE_CODE_LENGTH_CODES;
        return STEP_DONE;
    case INFLATE_CODE_LENGTH_CODES:
        if (r.count < 3)
            return STEP_WAIT;
        s.code_length_lengths[code_length_order[s.length_index++]] = static_cast<uint8_t>(r.peek(3));
        r.drop(3);
        if (s.length_index >= s.hclen) {
            free_table(s.code_length);  // left over when a restart cut a header short
            s.code_length = build_table(s.code_length_lengths, 19);
            s.length_index = 0;
            s.state = INFLATE_CODE_LENGTHS;
        }
        return STEP_DONE;
    case INFLATE_CODE_LENGTHS: {
        const int total = s.hlit + s.hdist;
        if (s.length_index >= total) {
            finish_code_lengths(s);
            return STEP_DONE;
        }
        int used = 0;
        int symbol = decode(s.code_length, r.buf, r.count, used);
        if (symbol == DECODE_MORE)
            return STEP_WAIT;
        if (symbol == DECODE_NONE)
            return STEP_FAIL;
        r.drop(used);
        if (symbol < 16) {
            s.lengths[s.length_index++] = static_cast<uint8_t>(symbol);
            if (s.length_index >= total)
                finish_code_lengths(s);
            return STEP_DONE;
        }
        if (symbol == 16) {
            s.repeat_bits = 2;
            s.repeat_base = 3;
            s.repeat_value = s.length_index > 0 ? s.lengths[s.length_index - 1] : 0;
        } else if (symbol == 17) {
            s.repeat_bits = 3;
            s.repeat_base = 3;
            s.repeat_value = 0;
        } else {
            s.repeat_bits = 7;
            s.repeat_base = 11;
            s.repeat_value = 0;
        }
        s.state = INFLATE_REPEAT;
        return STEP_DONE;
    }
    case INFLATE_REPEAT: {
        if (r.count < s.repeat_bits)
            return STEP_WAIT;
        int times = s.repeat_base + static_cast<int>(r.peek(s.repeat_bits));
        r.drop(s.repeat_bits);
        const int total = s.hlit + s.hdist;
        while (times-- > 0 && s.length_index < total)  // the rest is dropped
            s.lengths[s.length_index++] = static_cast<uint8_t>(s.repeat_value);
        s.state = INFLATE_CODE_LENGTHS;
        if (s.length_index >= total)
            finish_code_lengths(s);
        return STEP_DONE;
    }
    case INFLATE_LITERAL_LENGTH: {
        int used = 0;
        int symbol = decode(s.literal, r.buf, r.count, used);
        if (symbol == DECODE_MORE)
            return STEP_WAIT;
        if (symbol == DECODE_NONE)
            return STEP_FAIL;
        r.drop(used);
        if (symbol < 256) {
            out.make_room(1);
            out.data[out.size++] = static_cast<uint8_t>(symbol);
        } else if (symbol == 256) {
            release_current_tables(s);
            s.state = INFLATE_BLOCK_HEADER;
        } else if (symbol <= 285) {
            s.symbol = symbol;
            s.state = INFLATE_LENGTH_EXTRA;
        }
        // 286 and 287 are no length; they are skipped.
        return STEP_DONE;
    }
    case INFLATE_LENGTH_EXTRA: {
        int li = s.symbol - 257;
        int extra = deflate_length_extra[li];
        if (r.count < extra)
            return STEP_WAIT;
        s.copy_length = deflate_length_base[li] + static_cast<int>(r.peek(extra));
        r.drop(extra);
        s.state = INFLATE_DISTANCE;
        return STEP_DONE;
    }
    case INFLATE_DISTANCE: {
        int used = 0;
        int symbol = decode(s.distance, r.buf, r.count, used);
        if (symbol == DECODE_MORE)
            return STEP_WAIT;
        if (symbol == DECODE_NONE || symbol >= 30)
            return STEP_FAIL;
        r.drop(used);
        s.symbol = symbol;
        s.state = INFLATE_DISTANCE_EXTRA;
        return STEP_DONE;
    }
    case INFLATE_DISTANCE_EXTRA: {
        int extra = deflate_distance_extra[s.symbol];
        if (r.count < extra)
            return STEP_WAIT;
        int distance = deflate_distance_base[s.symbol] + static_cast<int>(r.peek(extra));
        r.drop(extra);
        out.make_room(s.copy_length);
        copy_match(s, out, window_start, distance, s.copy_length);
        s.state = INFLATE_LITERAL_LENGTH;
        return STEP_DONE;
    }
    case INFLATE_STORED_LENGTH:
        if (r.count < 16)
            return STEP_WAIT;
        s.stored_remaining = static_cast<int32_t>(r.peek(16));
        r.drop(16);
        s.state = INFLATE_STORED_CHECK;
        return STEP_DONE;
    case INFLATE_STORED_CHECK: {
        if (r.count < 16)
            return STEP_WAIT;
        uint32_t check = r.peek(16);
        r.drop(16);
        if (check != (~static_cast<uint32_t>(s.stored_remaining) & 0xffff))
            return STEP_FAIL;
        s.state = s.stored_remaining == 0 ? INFLATE_BLOCK_HEADER : INFLATE_STORED_BYTES;
        return STEP_DONE;
    }
    case INFLATE_STORED_BYTES: {
        if (r.count < 8)
            return STEP_WAIT;
        // The buffer holds whole bytes here; once it is empty the rest of
        // the block is taken straight from the chunk.
        out.make_room(std::min<int64_t>(s.stored_remaining, r.count / 8 + (r.end - r.in)));
        while (s.stored_remaining > 0 && r.count >= 8) {
            out.data[out.size++] = static_cast<uint8_t>(r.buf);
            r.drop(8);
            s.stored_remaining--;
        }
        if (s.stored_remaining > 0 && r.count == 0) {
            int64_t n = std::min<int64_t>(s.stored_remaining, r.end - r.in);
            memcpy(out.data + out.size, r.in, static_cast<size_t>(n));
            out.size += n;
            r.in += n;
            s.stored_remaining -= static_cast<int32_t>(n);
        }
        if (s.stored_remaining == 0)
            s.state = INFLATE_BLOCK_HEADER;
        return STEP_DONE;
    }
    default:
        // Only a corrupted stream record gets here; start over cleanly.
        s.state = INFLATE_BLOCK_HEADER;
        return STEP_FAIL;
    }
}

} // namespace

void inflate_stream_init(inflate_stream& s)
{
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    s.fixed_literal = build_table(lengths, 288);
    memset(lengths, 5, 32);
    s.fixed_distance = build_table(lengths, 32);
    s.literal = nullptr;
    s.distance = nullptr;
    s.code_length = nullptr;
    s.state = INFLATE_ZLIB_HEADER;
    s.symbol = 0;
    s.hlit = 0;
    s.hdist = 0;
    s.hclen = 0;
    s.length_index = 0;
    s.repeat_bits = 0;
    s.repeat_base = 0;
    s.repeat_value = 0;
    s.copy_length = 0;
    s.stored_remaining = 0;
    memset(s.code_length_lengths, 0, sizeof s.code_length_lengths);
    memset(s.lengths, 0, sizeof s.lengths);
    s.bit_buffer = 0;
    s.bit_count = 0;
    s.window_position = 0;
    memset(s.window, 0, sizeof s.window);
}

void inflate_stream_destroy(inflate_stream& s)
{
    release_current_tables(s);
    s.literal = nullptr;
    s.distance = nullptr;
    free_table(s.code_length);
    s.code_length = nullptr;
    free_table(s.fixed_literal);
    free_table(s.fixed_distance);
    s.fixed_literal = nullptr;
    s.fixed_distance = nullptr;
}

void inflate_restart_raw(inflate_stream& s)
{
    s.state = INFLATE_BLOCK_HEADER;
    s.bit_buffer = 0;
    s.bit_count = 0;
}

str inflate_buffer(inflate_stream& s, const str& chunk)
{
    bool over = false;
    return inflate_buffer_capped(s, chunk, INFLATE_MAX_OUTPUT, over);
}

str inflate_buffer_capped(inflate_stream& s, const str& chunk, int64_t max_output, bool& over)
{
    // A step writes at most one match (258 bytes) or stored run past the
    // test, so the hard ceiling keeps its margin below INFLATE_MAX_OUTPUT.
    const int64_t cap = std::min<int64_t>(max_output, INFLATE_MAX_OUTPUT - 65536);
    over = false;
    bit_reader r;
    r.buf = s.bit_buffer;
    r.count = s.bit_count;
    r.in = reinterpret_cast<const uint8_t*>(str_peek(chunk));
    r.end = r.in + string_length(chunk);
    const uint32_t window_start = s.window_position;
    output_buffer out;
    out.make_room(std::min<int64_t>(int64_t(string_length(chunk)) * 4, 1 << 20));
    bool failed = false;
    for (;;) {
        if (s.state == INFLATE_LITERAL_LENGTH && r.end - r.in >= 16)
            fast_sequences(s, r, out, window_start, cap);
        while (r.count <= 23 && r.in < r.end) {
            r.buf |= static_cast<uint64_t>(*r.in++) << r.count;
            r.count += 8;
        }
        if (r.count == 0)
            break;  // chunk and bit buffer are both empty
        if (out.size > cap) {
            failed = over = true;
            break;
        }
        step_result result = step(s, r, out, window_start);
        if (result == STEP_WAIT)
            break;
        if (result == STEP_FAIL) {
            failed = true;
            break;
        }
    }
    s.bit_buffer = r.buf;
    s.bit_count = r.count;
    window_take(s, out.data, out.size);
    if (!failed && out.size > cap)
        failed = over = true;
    if (failed || out.size == 0)
        return str();
    return str_from_bytes(out.data, out.size);
}

void inflate_all(const str& input, std::vector<str>& output)
{
    static const int chunk_length = 300;
    const int length = string_length(input);
    inflate_stream stream;
    inflate_stream_init(stream);
    output.reserve(output.size() + (length + chunk_length - 1) / chunk_length);
    for (int at = 0; at < length; at += chunk_length)
        output.push_back(inflate_buffer(stream, substr(input, at, chunk_length)));
    inflate_stream_destroy(stream);
}
