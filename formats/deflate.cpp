// One-shot deflate into the zlib format: a single fixed-Huffman block
// found by a hash-chain LZ77 matcher with one-step lazy evaluation, closed
// by an empty stored block so the data ends like a sync flush.
//
// Matcher: each input position is hashed (multiplicatively) over its
// first four bytes into a head table of up to 32768 buckets; a bucket's
// chain links its positions from the newest to the oldest, each node
// holding the distance to the next older one, so a chain ends at the
// first node more than 32 KiB back. A second, chainless table keeps the
// newest position of each three-byte hash, for three-byte matches, which
// only pay within 4 KiB. The longest match wins and, among equals, the
// nearest. Matches are not capped at 258 bytes: a longer one becomes
// several pairs with the same distance.
//
// Work per byte is bounded whatever the input. Every search costs
// DEFLATE_SEARCH_COST units, and every chain node walked and every eight
// bytes compared one more; each byte consumed earns
// DEFLATE_CREDIT_PER_BYTE. A search walks at most DEFLATE_MAX_CHAIN nodes
// and never more than the credit; a position the credit cannot pay for is
// written as a literal without a search and never enters the tables.
// Ordinary text spends about half of what it earns (short chains, long
// matches whose bytes need no search); input shaped so that every
// position lands in one bucket, or incompressible input that needs a
// search at every byte, runs on the credit.
#include "formats/deflate.h"

#include <array>
#include <cstring>

#include "formats/deflate_internal.h"
#include "formats/image.h"
#include "core/encoding.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word compares assume little-endian");

namespace {

constexpr int WINDOW_SIZE = 32768;
constexpr int WINDOW_MASK = WINDOW_SIZE - 1;
constexpr int MAX_HASH_BITS = 15;
// Small inputs get a smaller head table, so that clearing it does not
// cost more than compressing them.
constexpr int MIN_HASH_BITS = 10;
constexpr int NEAR_HASH_BITS = 12;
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

// The compressor's working state. The input itself serves as the history
// window, so a node needs only the distance to the next older position.
struct matcher {
    const uint8_t* in;
    int n;
    int head_shift;              // 32 - bits of the head table's hash
    int near_shift;              // 32 - bits of the three-byte table's hash
    int64_t credit;              // work units the next searches may spend
    int64_t work;                // units spent so far, for the tests
    uint16_t older[WINDOW_SIZE]; // by slot: distance to the next older position, 0 at the end
    int32_t head[1 << MAX_HASH_BITS];  // newest position of each bucket, -1 when empty
    int32_t near3[1 << NEAR_HASH_BITS]; // newest position of each three-byte hash, -1 when none
};

// The three bytes at p, which need not be followed by a fourth.
inline uint32_t load3(const uint8_t* p)
{
    uint16_t low;
    memcpy(&low, p, 2);
    return low | static_cast<uint32_t>(p[2]) << 16;
}

// Knuth's multiplicative hash: the top bits of the product depend on
// every bit of the key. The last three positions of the input, without a
// fourth byte, hash their three.
inline uint32_t head_hash(const matcher& m, const uint8_t* p, int left)
{
    uint32_t key;
    if (left >= 4)
        memcpy(&key, p, 4);
    else
        key = load3(p);
    return (key * DEFLATE_HASH_MULTIPLIER) >> m.head_shift;
}

inline uint32_t near_hash(const matcher& m, const uint8_t* p)
{
    return (load3(p) * DEFLATE_HASH_MULTIPLIER) >> m.near_shift;
}

// Position q (with three bytes left) enters both tables and becomes the
// head of its chain; h is its head hash. A distance over 32 KiB ends the
// chain: that position is out of reach. Gives the previous head.
inline int32_t link_position(matcher& m, int q, uint32_t h)
{
    int32_t first = m.head[h];
    int distance = q - first;
    m.older[q & WINDOW_MASK] = static_cast<uint16_t>(first >= 0 && distance <= WINDOW_SIZE ? distance : 0);
    m.head[h] = q;
    return first;
}

inline void insert_position(matcher& m, int q)
{
    const uint8_t* p = m.in + q;
    m.near3[near_hash(m, p)] = q;
    link_position(m, q, head_hash(m, p, m.n - q));
}

// Number of equal leading bytes of a and b, at most limit; words counts
// the eight-byte loads.
inline int common_length(const uint8_t* a, const uint8_t* b, int limit, int& words)
{
    int len = 0;
    while (len + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        words++;
        if (x != y)
            return len + __builtin_ctzll(x ^ y) / 8;
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

// A three-byte match further back costs as many bits as its literals do
// (7 for the length, 5 + 11 or more for the distance), so it is none.
constexpr int TOO_FAR_FOR_THREE = 4096;

// The longest match at pos (three bytes or more left) that is longer than
// shorter, the nearest of equally long ones; 0 when there is none. pos
// enters the tables. The walk takes at most max_nodes nodes and what the
// credit leaves after the search's own cost, which is then paid. A
// candidate can only win when it agrees at the two bytes that end the
// length to beat, which is tested before anything else.
int find_match(matcher& m, int pos, int shorter, int max_nodes, int& best_distance)
{
    const int limit = m.n - pos;
    const uint8_t* here = m.in + pos;
    // The next position is usually searched too: its table entries can
    // be on their way while this one walks.
    if (limit > 8) {
        __builtin_prefetch(&m.head[head_hash(m, here + 1, 4)]);
        __builtin_prefetch(&m.near3[near_hash(m, here + 1)]);
    }
    const uint32_t near_slot = near_hash(m, here);
    const int near_cand = m.near3[near_slot];
    m.near3[near_slot] = pos;
    int cand = link_position(m, pos, head_hash(m, here, limit));
    int distance = pos - cand;

    if (shorter < 2)
        shorter = 2;
    if (max_nodes > m.credit - DEFLATE_SEARCH_COST)
        max_nodes = static_cast<int>(m.credit - DEFLATE_SEARCH_COST);
    const uint32_t first3 = load3(here);
    int best = shorter;
    int nodes = 0;
    int words = 0;
    if (shorter < limit) {
        uint16_t end_here;
        memcpy(&end_here, here + best - 1, 2);
        while (cand >= 0 && distance <= WINDOW_SIZE && nodes < max_nodes) {
            nodes++;
            const uint8_t* there = here - distance;
            uint16_t end_there;
            memcpy(&end_there, there + best - 1, 2);
            // Four bytes from there end at here + 3 at the latest, within the input.
            uint32_t word;
            memcpy(&word, there, 4);
            if (end_there == end_here && (word & 0xFFFFFF) == first3) {
                int len = 3 + common_length(there + 3, here + 3, limit - 3, words);
                if (len > best && (len > 3 || distance <= TOO_FAR_FOR_THREE)) {
                    best = len;
                    best_distance = distance;
                    if (len >= DEFLATE_NICE_LENGTH || len == limit)
                        break;
                    memcpy(&end_here, here + best - 1, 2);
                }
            }
            int step = m.older[cand & WINDOW_MASK];
            if (step == 0)
                break;
            cand -= step;
            distance += step;
        }
        // Chains are keyed by four bytes; a three-byte match, the shortest
        // there is, comes from the other table.
        if (best == 2 && near_cand >= 0 && pos - near_cand <= TOO_FAR_FOR_THREE &&
            load3(m.in + near_cand) == first3) {
            best = 3;
            best_distance = pos - near_cand;
        }
    }
    const int spent = DEFLATE_SEARCH_COST + nodes + words;
    m.credit -= spent;
    m.work += spent;
    return best > shorter ? best : 0;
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

// Lazy evaluation: a match found at a position is held while the next
// position is searched for one at least two bytes longer. A held match of
// DEFLATE_LAZY_LENGTH or more is written without that search, and one of
// DEFLATE_GOOD_LENGTH or more gets a quarter of the walk.
void compress_block(matcher& m, bit_writer& w)
{
    const int n = m.n;
    const int chain_end = n - 2;  // the last two bytes enter no table
    int next_insert = 0;          // positions below it are in the tables or skipped
    int held_length = 0;          // 0: nothing held
    int held_distance = 0;
    int pos = 0;
    while (pos < n) {
        int upto = pos < chain_end ? pos : chain_end;
        while (next_insert < upto)
            insert_position(m, next_insert++);
        int length = 0;
        int distance = 0;
        if (n - pos >= 3 && held_length < DEFLATE_LAZY_LENGTH) {
            // A position the credit cannot pay for is not searched and
            // stays out of the tables.
            if (m.credit > DEFLATE_SEARCH_COST) {
                int nodes = held_length >= DEFLATE_GOOD_LENGTH ? DEFLATE_MAX_CHAIN / 4 : DEFLATE_MAX_CHAIN;
                length = find_match(m, pos, held_length + 1, nodes, distance);
            }
            next_insert = pos + 1;
        }
        int advance = 1;
        if (held_length > 0) {
            // The held match starts one byte back.
            if (length == 0) {
                write_match(w, held_length, held_distance);
                advance = held_length - 1;
                held_length = 0;
            } else {
                write_literal(w, m.in[pos - 1]);
                held_length = length;
                held_distance = distance;
            }
        } else if (length > 0) {
            held_length = length;
            held_distance = distance;
        } else {
            write_literal(w, m.in[pos]);
        }
        pos += advance;
        m.credit += static_cast<int64_t>(advance) * DEFLATE_CREDIT_PER_BYTE;
        if (m.credit > DEFLATE_CREDIT_CAP)
            m.credit = DEFLATE_CREDIT_CAP;
    }
    if (held_length > 0)  // cannot happen: a held match ends within the input
        write_match(w, held_length, held_distance);
}

} // namespace

str deflate_buffer_counted(const str& input, int64_t& work)
{
    work = 0;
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

    // About 210 KB: large for a stack, but it lives only for this call.
    matcher m;
    m.in = reinterpret_cast<const uint8_t*>(str_peek(input));
    m.n = n;
    int bits = MIN_HASH_BITS;
    while (bits < MAX_HASH_BITS && (1 << bits) < n)
        bits++;
    const int near_bits = bits < NEAR_HASH_BITS ? bits : NEAR_HASH_BITS;
    m.head_shift = 32 - bits;
    m.near_shift = 32 - near_bits;
    m.credit = DEFLATE_CREDIT_CAP;
    m.work = 0;
    memset(m.head, 0xff, sizeof(int32_t) << bits);
    memset(m.near3, 0xff, sizeof(int32_t) << near_bits);
    compress_block(m, w);
    work = m.work;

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

uint32_t adler32(const str& bytes)
{
    const uint8_t* p = str_data(bytes);
    int64_t n = string_length(bytes);
    uint32_t a = 1;
    uint32_t b = 0;
    while (n > 0) {
        // 5552 bytes is the most the sums can take before they must be
        // reduced to stay inside 32 bits (RFC 1950's NMAX).
        int64_t run = n < 5552 ? n : 5552;
        n -= run;
        for (; run >= 8; run -= 8, p += 8) {
            a += p[0]; b += a;
            a += p[1]; b += a;
            a += p[2]; b += a;
            a += p[3]; b += a;
            a += p[4]; b += a;
            a += p[5]; b += a;
            a += p[6]; b += a;
            a += p[7]; b += a;
        }
        while (run-- > 0) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

str zlib_compress(const str& input)
{
    static const uint8_t empty_stream[] = { 0x78, 0x9C };
    str out = string_is_empty(input) ? str_from_bytes(empty_stream, sizeof empty_stream)
                                     : deflate_buffer(input);
    if (string_is_empty(out))
        return out;
    static const uint8_t final_block[] = { 0x03, 0x00 };
    append_bytes(out, final_block, sizeof final_block);
    append(out, str_from_be_int(adler32(input), 4));
    return out;
}

str gzip_compress(const str& input)
{
    // RFC 1952: ID1 ID2 CM=8, no flags, no time, XFL 0, OS 255 (unknown).
    static const uint8_t header[] = { 0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xff };
    str out = str_from_bytes(header, sizeof header);
    if (!string_is_empty(input)) {
        str zlib = deflate_buffer(input);
        if (string_is_empty(zlib))
            return zlib;
        append(out, substr_from(zlib, 2));
    }
    static const uint8_t final_block[] = { 0x03, 0x00 };
    append_bytes(out, final_block, sizeof final_block);
    uint32_t crc = png_crc32_update(0, str_data(input), string_length(input));
    uint32_t size = static_cast<uint32_t>(string_length(input));
    uint8_t trailer[8];
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<uint8_t>(crc >> (8 * i));
        trailer[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    append_bytes(out, trailer, sizeof trailer);
    return out;
}

str deflate_buffer(const str& input)
{
    int64_t work;
    return deflate_buffer_counted(input, work);
}
