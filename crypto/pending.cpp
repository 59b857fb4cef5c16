// Stand-ins for the crypto library until it is built.
#include <cstring>
#include "core/str.h"

namespace {

const uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};

const uint8_t md5_shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

void md5_block(uint32_t state[4], const uint8_t* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        uint32_t x = a + f + md5_sines[i] + m[g];
        b = b + ((x << md5_shifts[i]) | (x >> (32 - md5_shifts[i])));
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

// The raw 16-byte MD5 digest (RFC 1321).
str md5(const str& data)
{
    uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(data));
    uint64_t length = static_cast<uint64_t>(string_length(data));
    uint64_t whole = length / 64 * 64;
    for (uint64_t i = 0; i < whole; i += 64)
        md5_block(state, p + i);
    uint8_t tail[128];
    size_t rest = static_cast<size_t>(length - whole);
    memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    size_t padded = rest + 1 + 8 <= 64 ? 64 : 128;
    memset(tail + rest + 1, 0, padded - rest - 1);
    uint64_t bits = length * 8;
    for (int i = 0; i < 8; i++)
        tail[padded - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    md5_block(state, tail);
    if (padded == 128)
        md5_block(state, tail + 64);
    uint8_t digest[16];
    for (int i = 0; i < 16; i++)
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
    return str_from_bytes(digest, 16);
}

// --- start-up (certificates not built yet) ---
// No certificate store to fill.
void load_certificates() {}
void load_default_certificates() {}

// --- certificates: no certificate store yet, so nothing is stored ---
#include <vector>
#include "core/certificate.h"
certificate add_certificate(const str&, const str&, const str&, const str&) { return certificate(); }
void set_client_ca_names(const std::vector<str>&) {}

// --- TLS record layer and settings (not built yet) ---
#include "crypto/tls_connection.h"
// No TLS engine yet: nothing is decrypted, so a TLS stream yields no
// plaintext (never the raw bytes, which would serve a TLS port in clear).
str tls_receive(tls_connection&, const str&) { return str(); }
// Nothing is encrypted, so nothing goes out.
str tls_send(tls_connection&, const str&) { return str(); }
// The TLS settings are applied once the engine exists.
void set_tls_parameters(tls_connection&) {}

// --- certificate chain verification (not built yet) ---
struct ms_time;
// No chain check yet: nothing is trusted, so verified sections get no key.
int verify_certificate(const str&, const ms_time&, std::vector<str>&, int, int) { return -1; }
