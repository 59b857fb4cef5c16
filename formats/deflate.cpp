// One-shot deflate into the zlib format: a single fixed-Huffman block
// found by a hash-chain LZ77 matcher with one-step lazy evaluation, closed
// by an empty stored block so the data ends like a sync flush.
//
// Matcher: each input position with three bytes left is hashed into one
// of 2039 buckets; a bucket's chain links the window slots of its
// positions from the newest to the oldest. The search at a position sees
// every earlier position of the last 32 KiB. Candidates are chain entries
// whose first three bytes agree; the longest wins and, among equals, the
// nearest. Matches are not capped at 258 bytes: a longer one becomes
// several pairs with the same distance.
#include "formats/deflate.h"

#include <array>
#include <cstring>

#include "formats/deflate_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word compares assume little-endian");

namespace {

constexpr int WINDOW_SIZE = 32768;
constexpr int WINDOW_MASK = WINDOW_SIZE - 1;
constexpr int HASH_BUCKETS = 2039;
constexpr int MAX_CANDIDATES = 32;
// Crafted input can fill one bucket with positions whose bytes all differ,
// and an unbounded walk then visits the whole window at every position.
// Ordinary data never comes near this many entries before 32 candidates.
constexpr int MAX_CHAIN_WALK = 4096;
constexpr int END_OF_BLOCK = 256;

struct fixed_code {
    uint16_t bits;  // the code reversed, ready to be written low bit first
    uint8_t length;
};

constexpr uint16_t reverse_bits(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return static_cast<uint16_t>(r);
}

// RFC 1951 3.2.6.
constexpr std::array<fixed_code, 288> make_fixed_codes()
{
    std::array<fixed_code, 288> t{};
    for (int s = 0; s < 288; s++) {
        uint32_t code;
        int length;
        if (s < 144) {
            code = 0x30 + s;
            length = 8;
        } else if (s < 256) {
            code = 0x190 + (s - 144);
            length = 9;
        } else if (s < 280) {
            code = s - 256;
            length = 7;
        } else {
            code = 0xC0 + (s - 280);
            length = 8;
        }
        t[s] = fixed_code{reverse_bits(code, length), static_cast<uint8_t>(length)};
    }
    return t;
}
constexpr std::array<fixed_code, 288> fixed_codes = make_fixed_codes();

// Index (symbol - 257) of each match length 3..258; 258 has its own symbol.
constexpr std::array<uint8_t, 259> make_length_index()
{
    std::array<uint8_t, 259> t{};
    for (int i = 0; i < 29; i++) {
        int last = deflate_length_base[i] + (1 << deflate_length_extra[i]) - 1;
        for (int len = deflate_length_base[i]; len <= last && len <= 258; len++)
            t[len] = static_cast<uint8_t>(i);
    }
    return t;
}
constexpr std::array<uint8_t, 259> length_index = make_length_index();

// Distance symbol by distance: 1..256 directly, above by (distance - 1) / 128.
constexpr std::array<uint8_t, 512> make_distance_index()
{
    std::array<uint8_t, 512> t{};
    for (int i = 0; i < 30; i++) {
        int last = deflate_distance_base[i] + (1 << deflate_distance_extra[i]) - 1;
        for (int d = deflate_distance_base[i]; d <= last; d++) {
            if (d <= 256)
                t[d - 1] = static_cast<uint8_t>(i);
            else
                t[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(i);
        }
    }
    return t;
}
constexpr std::array<uint8_t, 512> distance_index = make_distance_index();

inline int distance_symbol(int distance)
{
    return distance <= 256 ? distance_index[distance - 1] : distance_index[256 + ((distance - 1) >> 7)];
}

// Bits are packed least significant first; whole 32-bit words go out at once.
struct bit_writer {
    uint64_t bits = 0;
    uint32_t count = 0;
    uint8_t* out = nullptr;

    void put(uint32_t value, uint32_t n)
    {
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        if (count >= 32) {
            uint32_t word = static_cast<uint32_t>(bits);
            memcpy(out, &word, 4);
            out += 4;
            bits >>= 32;
            count -= 32;
        }
    }

    void align_and_flush()
    {
        put(0, (8 - count % 8) % 8);
        while (count > 0) {
            *out++ = static_cast<uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
    }
};

// The compressor's working state: 32768 chain nodes and the bucket heads.
// The input itself serves as the history window.
struct matcher {
    const uint8_t* in;
    int n;
    int16_t older[WINDOW_SIZE];  // next older slot of the chain, -1 at the end
    int16_t newer[WINDOW_SIZE];  // next newer slot, -1 at the head
    int16_t bucket[WINDOW_SIZE]; // bucket of the slot, -1 while never used
    int16_t head[HASH_BUCKETS];  // newest slot of each bucket, -1 when empty
};

inline int hash3(const uint8_t* p)
{
    return (257 * p[0] + 263 * p[1] + 269 * p[2]) % HASH_BUCKETS;
}

// Position q (with three bytes left) enters the head of its chain. Its slot
// last held position q - 32768, the oldest of its chain, which leaves first.
void insert_position(matcher& m, int q)
{
    int slot = q & WINDOW_MASK;
    if (m.bucket[slot] >= 0) {
        int nw = m.newer[slot];
        if (nw >= 0)
            m.older[nw] = -1;
        else
            m.head[m.bucket[slot]] = -1;
    }
    int h = hash3(m.in + q);
    int first = m.head[h];
    m.older[slot] = static_cast<int16_t>(first);
    m.newer[slot] = -1;
    m.bucket[slot] = static_cast<int16_t>(h);
    if (first >= 0)
        m.newer[first] = static_cast<int16_t>(slot);
    m.head[h] = static_cast<int16_t>(slot);
}

// Number of equal leading bytes of a and b, at most limit.
inline int common_length(const uint8_t* a, const uint8_t* b, int limit)
{
    int len = 0;
    while (len + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        if (x != y)
            return len + __builtin_ctzll(x ^ y) / 8;
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

// The longest match at pos among the first 32 candidates of its chain
// (the nearest of equally long ones); length 0 when there is none. A
// candidate can only win when it also agrees at the current best length,
// which is tested before the full compare.
void find_match(const matcher& m, int pos, int& best_length, int& best_distance)
{
    best_length = 0;
    best_distance = 0;
    const int limit = m.n - pos;
    const uint8_t* here = m.in + pos;
    const uint32_t first3 = here[0] | here[1] << 8 | here[2] << 16;
    int slot = m.head[hash3(here)];
    int candidates = 0;
    for (int walked = 0; slot >= 0 && walked < MAX_CHAIN_WALK; walked++, slot = m.older[slot]) {
        int distance = ((pos - slot - 1) & WINDOW_MASK) + 1;
        const uint8_t* there = here - distance;
        // Four bytes from there end at here + 3 at the latest, within the input.
        uint32_t word;
        memcpy(&word, there, 4);
        if ((word & 0xFFFFFF) != first3)
            continue;
        if (best_length == 0 || there[best_length] == here[best_length]) {
            int len = 3 + common_length(there + 3, here + 3, limit - 3);
            if (len > best_length) {
                best_length = len;
                best_distance = distance;
                if (len == limit)
                    return;  // nothing can be longer, and ties go to the nearest
            }
        }
        if (++candidates == MAX_CANDIDATES)
            return;
    }
}

inline void write_literal(bit_writer& w, uint8_t byte)
{
    w.put(fixed_codes[byte].bits, fixed_codes[byte].length);
}

// One pair, 3 <= length <= 258, 1 <= distance <= 32768.
inline void write_pair(bit_writer& w, int length, int distance)
{
    int li = length_index[length];
    const fixed_code& code = fixed_codes[257 + li];
    w.put(code.bits | static_cast<uint32_t>(length - deflate_length_base[li]) << code.length,
          code.length + deflate_length_extra[li]);
    int di = distance_symbol(distance);
    w.put(reverse_bits(di, 5) | static_cast<uint32_t>(distance - deflate_distance_base[di]) << 5,
          5 + deflate_distance_extra[di]);
}

// Long matches are cut into pairs of 258 while more than 260 bytes remain;
// 259 or 260 leave 3 for the last pair, since no pair is shorter than 3.
void write_match(bit_writer& w, int length, int distance)
{
    while (length > 260) {
        write_pair(w, 258, distance);
        length -= 258;
    }
    if (length == 259 || length == 260) {
        write_pair(w, length - 3, distance);
        length = 3;
    }
    write_pair(w, length, distance);
}

void compress_block(matcher& m, bit_writer& w)
{
    const int n = m.n;
    const int chain_end = n - 2;  // the last two bytes enter no chain
    int next_insert = 0;
    bool held = false;
    int held_length = 0;
    int held_distance = 0;
    int pos = 0;
    while (pos < n) {
        int upto = pos < chain_end ? pos : chain_end;
        while (next_insert < upto)
            insert_position(m, next_insert++);
        int length = 0;
        int distance = 0;
        if (n - pos >= 3)
            find_match(m, pos, length, distance);
        if (held) {
            // The held match starts one byte back.
            if (length == 0 || held_length + 1 >= length) {
                write_match(w, held_length, held_distance);
                pos += held_length - 1;
                held = false;
            } else {
                write_literal(w, m.in[pos - 1]);
                held_length = length;
                held_distance = distance;
                pos++;
            }
        } else if (length > 0) {
            held = true;
            held_length = length;
            held_distance = distance;
            pos++;
        } else {
            write_literal(w, m.in[pos]);
            pos++;
        }
    }
    if (held)  // cannot happen: a held match ends within the input
        write_match(w, held_length, held_distance);
}

} // namespace

str deflate_buffer(const str& input)
{
    const int n = string_length(input);
    if (n == 0)
        return str();
    // At most 9 bits a byte (a literal; every pair is cheaper than its
    // bytes as literals), plus header, block ends and the stored block.
    const int64_t bound = 2 + (static_cast<int64_t>(n) * 9 + 7) / 8 + 16;
    if (bound > 0x7fffffff)
        return str();

    str out;
    uint8_t* base = reinterpret_cast<uint8_t*>(writable(out, static_cast<int>(bound)));
    base[0] = 0x78;  // CM 8, CINFO 7 (32 KiB window)
    base[1] = 0x9C;  // FLEVEL 2, no dictionary; 0x789C is a multiple of 31
    bit_writer w;
    w.out = base + 2;
    w.put(0x2, 3);  // BFINAL 0, BTYPE 01

    // About 200 KB: large for a stack, but it lives only for this call.
    matcher m;
    m.in = reinterpret_cast<const uint8_t*>(str_peek(input));
    m.n = n;
    memset(m.bucket, 0xff, sizeof m.bucket);
    memset(m.head, 0xff, sizeof m.head);
    compress_block(m, w);

    w.put(fixed_codes[END_OF_BLOCK].bits, fixed_codes[END_OF_BLOCK].length);
    w.put(0, 3);  // an empty stored block, not final
    w.align_and_flush();
    static const uint8_t stored_tail[4] = {0x00, 0x00, 0xFF, 0xFF};
    memcpy(w.out, stored_tail, 4);
    w.out += 4;

    str result = str_left(out, static_cast<int>(w.out - base));
    out = str();
    compress(result);
    return result;
}
