// The G.711 tables, computed by the compiler from the code layouts.
#include "media/codec/g711.h"

#include <array>

#include "core/str.h"

namespace {

// µ-law code of a 14-bit value: bias 33, segment by the highest bit,
// four mantissa bits, all bits inverted for transmission.
constexpr uint8_t ulaw_code_14(int value)
{
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > 8159)
        value = 8159;
    value += 33;
    int segment = 0;
    while (segment < 8 && value > (0x40 << segment) - 1)
        segment++;
    if (segment >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (segment << 4) | ((value >> (segment + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

// The decoder's reconstruction (interval midpoint), 16-bit scale.
constexpr int ulaw_midpoint(uint8_t code)
{
    int u = ~code & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// A-law code of a 13-bit value (even bits inverted for transmission).
constexpr uint8_t alaw_code_13(int value)
{
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > (0x20 << segment) - 1)
        segment++;
    if (segment >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int alaw_midpoint(uint8_t code)
{
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return (a & 0x80) ? t : -t;
}

// Floor division by a power of two, as the code layouts expect.
constexpr int shift_down(int v, int bits) { return v >= 0 ? v >> bits : -((-v + (1 << bits) - 1) >> bits); }

constexpr std::array<uint8_t, 16384> make_compress()
{
    std::array<uint8_t, 16384> t{};
    for (int i = 0; i < 16384; i++)
        t[i] = ulaw_code_14(i - 8192);
    return t;
}

constexpr std::array<int16_t, 256> make_expand()
{
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        int u = c ^ 0xFF;
        int e = (u >> 4) & 7;
        int m = u & 0x0F;
        int magnitude = ((m + 16) << (e + 3)) - 128;
        t[c] = static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
    }
    return t;
}

// The code whose interval holds the other law's reconstruction. G.711's own
// table departs from that at µ 0xCE and 0x4E (±988), which it gives to the
// upper A-law code of the two the µ-law interval spans.
constexpr std::array<uint8_t, 256> make_ulaw_to_alaw()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = alaw_code_13(shift_down(ulaw_midpoint(static_cast<uint8_t>(c)), 3));
    t[0xCE] = 0xFA;
    t[0x4E] = 0x7A;
    return t;
}

constexpr std::array<uint8_t, 256> make_alaw_to_ulaw()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = ulaw_code_14(shift_down(alaw_midpoint(static_cast<uint8_t>(c)), 2));
    return t;
}

} // namespace

extern constexpr std::array<uint8_t, 16384> ulaw_compress = make_compress();
extern constexpr std::array<int16_t, 256> ulaw_expand = make_expand();
extern constexpr std::array<uint8_t, 256> ulaw_to_alaw_table = make_ulaw_to_alaw();
extern constexpr std::array<uint8_t, 256> alaw_to_ulaw_table = make_alaw_to_ulaw();

namespace {

// The µ-law road in one table: every received A-law packet of a leg that
// detects tones is decoded, and two passes cost the media thread twice.
constexpr std::array<int16_t, 256> make_alaw_expand()
{
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = ulaw_expand[alaw_to_ulaw_table[c]];
    return t;
}

constexpr std::array<int16_t, 256> alaw_expand = make_alaw_expand();

static_assert(ulaw_compress[8192] == 0xFF && ulaw_compress[8191] == 0x7E);
static_assert(ulaw_compress[8192 + 250] == 0xCE && ulaw_compress[0] == 0x00);
static_assert(ulaw_expand[0xCE] == 960 && ulaw_expand[0x80] == 31616);
static_assert(ulaw_to_alaw_table[0x2F] == 0x1A && ulaw_to_alaw_table[0xAF] == 0x9A && alaw_to_ulaw_table[0xFA] == 0xCE);

str map_bytes(const str& bytes, const uint8_t* table)
{
    int n = string_length(bytes);
    if (n == 0)
        return bytes;
    str out;
    char* w = writable(out, n);
    const uint8_t* r = str_data(bytes);
    for (int i = 0; i < n; i++)
        w[i] = static_cast<char>(table[r[i]]);
    return out;
}

str expand_bytes(const str& bytes, const int16_t* table)
{
    int n = string_length(bytes);
    if (n == 0)
        return bytes;
    str out;
    int16_t* w = reinterpret_cast<int16_t*>(writable(out, 2 * n));
    const uint8_t* r = str_data(bytes);
    for (int i = 0; i < n; i++)
        w[i] = table[r[i]];
    return out;
}

} // namespace

str ulaw_to_alaw(const str& bytes) { return map_bytes(bytes, ulaw_to_alaw_table.data()); }
str alaw_to_ulaw(const str& bytes) { return map_bytes(bytes, alaw_to_ulaw_table.data()); }

str ulaw_to_linear(const str& bytes) { return expand_bytes(bytes, ulaw_expand.data()); }

str alaw_to_linear(const str& bytes) { return expand_bytes(bytes, alaw_expand.data()); }

str linear_to_ulaw(const str& audio)
{
    int n = string_length(audio) / 2;
    if (string_length(audio) == 0)
        return audio;
    str out;
    char* w = writable(out, n);
    const uint8_t* r = str_data(audio);
    for (int i = 0; i < n; i++) {
        int16_t s;
        __builtin_memcpy(&s, r + 2 * i, 2);
        w[i] = static_cast<char>(ulaw_compress[s / 4 + 8192]);
    }
    return out;
}
