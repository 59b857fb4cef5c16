// P-256 arithmetic, ECDH and ECDSA. Field products use 16-word elements and
// the NIST fast reduction; only the inversion of an affine conversion and
// the scalar arithmetic modulo n go through bigint.
#include "crypto/p256.h"

#include <cstring>

#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "crypto/bigint_internal.h"
#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "crypto/p256_internal.h"
#include "runtime/log.h"

// SEC 2 / FIPS 186 parameters of secp256r1.
static const char p256_gx_hex[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
static const char p256_gy_hex[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
static const char p256_p_hex[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
static const char p256_a_hex[] = "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc";
static const char p256_b_hex[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
static const char p256_n_hex[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
static const char p256_two_p_hex[] =
    "01fffffffe00000002000000000000000000000001fffffffffffffffffffffffe";

// --- records ------------------------------------------------------------------------

void p256_curve_init(p256_curve& c)
{
    p256_point_clear(c.g);
    p256_element_clear(c.p);
    p256_element_clear(c.a);
    p256_element_clear(c.b);
    p256_element_clear(c.n);
    p256_element_clear(c.two_p);
    bigint_init(c.p_int);
    bigint_init(c.n_int);
}

void p256_curve_copy(p256_curve& dst, const p256_curve& src)
{
    dst.g = src.g;
    dst.p = src.p;
    dst.a = src.a;
    dst.b = src.b;
    dst.n = src.n;
    dst.two_p = src.two_p;
    bigint_assign(dst.p_int, src.p_int);
    bigint_assign(dst.n_int, src.n_int);
}

void p256_curve_destroy(p256_curve& c)
{
    bigint_destroy(c.n_int);
    bigint_destroy(c.p_int);
}

static p256_element element_from_hex(const char* hex)
{
    return p256_element_from_bytes(hex_decode(str_from_cstr(hex)));
}

namespace {

// The parameters as elements, decoded once; the big integers are made
// afresh per load from bytes, so no text block is shared between the
// records of different threads.
struct curve_constants {
    p256_element gx, gy, p, a, b, n, two_p;
    uint8_t p_bytes[32];
    uint8_t n_bytes[32];
};

const curve_constants& curve_values()
{
    static const curve_constants k = [] {
        curve_constants c;
        c.gx = element_from_hex(p256_gx_hex);
        c.gy = element_from_hex(p256_gy_hex);
        c.p = element_from_hex(p256_p_hex);
        c.a = element_from_hex(p256_a_hex);
        c.b = element_from_hex(p256_b_hex);
        c.n = element_from_hex(p256_n_hex);
        c.two_p = element_from_hex(p256_two_p_hex);
        memcpy(c.p_bytes, str_peek(hex_decode(str_from_cstr(p256_p_hex))), 32);
        memcpy(c.n_bytes, str_peek(hex_decode(str_from_cstr(p256_n_hex))), 32);
        return c;
    }();
    return k;
}

} // namespace

void p256_curve_load(p256_curve& c)
{
    const curve_constants& k = curve_values();
    c.g.x = k.gx;
    c.g.y = k.gy;
    p256_element_set(c.g.z, 1);
    c.p = k.p;
    c.a = k.a;
    c.b = k.b;
    c.n = k.n;
    c.two_p = k.two_p;
    c.p_int = bigint_from_bytes(str_from_bytes(k.p_bytes, 32));
    c.n_int = bigint_from_bytes(str_from_bytes(k.n_bytes, 32));
}

static bool curve_is_loaded(const p256_curve& c)
{
    return !bigint_is_zero(c.n_int);
}

static void ensure_curve(p256_curve& c)
{
    if (!curve_is_loaded(c))
        p256_curve_load(c);
}

// --- field elements -------------------------------------------------------------------

void p256_element_clear(p256_element& e)
{
    for (uint32_t& w : e.words)
        w = 0;
}

void p256_element_set(p256_element& e, uint32_t value)
{
    p256_element_clear(e);
    e.words[0] = value;
}

p256_element p256_element_from_bytes(const str& bytes)
{
    p256_element e;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(str_peek(bytes));
    int length = string_length(bytes);
    for (int i = 0; i < 36 && i < length; i++)
        e.words[i / 4] |= static_cast<uint32_t>(data[length - 1 - i]) << (8 * (i % 4));
    return e;
}

p256_element p256_element_from_bigint(const bigint& v)
{
    p256_element e;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(str_peek(v.magnitude));
    int words = string_length(v.magnitude) / 4;
    for (int i = 0; i < 9 && i < words; i++) {
        const uint8_t* w = data + 4 * i;
        e.words[i] = w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24);
    }
    return e;
}

bigint bigint_from_element(const p256_element& e)
{
    uint8_t bytes[36];
    for (int i = 0; i < 9; i++)
        for (int j = 0; j < 4; j++)
            bytes[4 * i + j] = static_cast<uint8_t>(e.words[i] >> (8 * j));
    bigint v;
    v.magnitude = str_from_bytes(bytes, sizeof bytes);
    bigint_trim(v);
    return v;
}

void p256_element_add(p256_element& dst, const p256_element& a, const p256_element& b)
{
    uint64_t carry = 0;
    for (int i = 0; i < 9; i++) {
        uint64_t t = static_cast<uint64_t>(a.words[i]) + b.words[i] + carry;
        dst.words[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

void p256_element_add_to(p256_element& a, const p256_element& b)
{
    p256_element_add(a, a, b);
}

void p256_element_sub(p256_element& dst, const p256_element& a, const p256_element& b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 9; i++) {
        uint64_t t = static_cast<uint64_t>(a.words[i]) - b.words[i] - borrow;
        dst.words[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) & 1;
    }
}

void p256_element_sub_from(p256_element& a, const p256_element& b)
{
    p256_element_sub(a, a, b);
}

bool p256_element_equals(const p256_element& a, const p256_element& b)
{
    for (int i = 8; i >= 0; i--)
        if (a.words[i] != b.words[i])
            return false;
    return true;
}

bool p256_element_not_equals(const p256_element& a, const p256_element& b)
{
    return !p256_element_equals(a, b);
}

bool p256_element_greater_equal(const p256_element& a, const p256_element& b)
{
    for (int i = 8; i >= 0; i--)
        if (a.words[i] != b.words[i])
            return a.words[i] > b.words[i];
    return true;
}

bool p256_element_is_even(const p256_element& e)
{
    return (e.words[0] & 1) == 0;
}

static bool element_is_zero(const p256_element& e)
{
    for (int i = 0; i < 9; i++)
        if (e.words[i] != 0)
            return false;
    return true;
}

void p256_element_normalize(const p256_curve& c, p256_element& e)
{
    // A curve that was never loaded has p = 0, and subtracting it would
    // never end.
    if (element_is_zero(c.p))
        return;
    while (p256_element_greater_equal(e, c.p))
        p256_element_sub_from(e, c.p);
}

p256_element p256_element_mod_sub(const p256_curve& c, const p256_element& x,
                                  const p256_element& y)
{
    p256_element d;
    bool below = !p256_element_greater_equal(x, y);
    if (below)
        p256_element_sub(d, y, x);
    else
        p256_element_sub(d, x, y);
    p256_element_normalize(c, d);
    if (below && !element_is_zero(d))
        p256_element_sub(d, c.p, d);
    return d;
}

p256_element p256_element_mul(const p256_element& a, const p256_element& b)
{
    uint64_t columns[16] = {};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            uint64_t t = static_cast<uint64_t>(a.words[i]) * b.words[j];
            columns[i + j] += t & 0xffffffffu;
            columns[i + j + 1] += t >> 32;
        }
    p256_element r;
    for (int k = 0; k < 16; k++) {
        r.words[k] = static_cast<uint32_t>(columns[k]);
        if (k < 15)
            columns[k + 1] += columns[k] >> 32;
    }
    return r;
}

void p256_element_halve(p256_element& e)
{
    for (int i = 0; i < 16; i++)
        e.words[i] = (e.words[i] >> 1) | (i < 15 ? e.words[i + 1] << 31 : 0);
}

// One 256-bit term of the fast reduction, its words given most significant
// first as indexes into the product (-1 for a zero word), brought below p.
static p256_element reduction_term(const p256_curve& c, const uint32_t* w, const int (&index)[8])
{
    p256_element t;
    for (int i = 0; i < 8; i++)
        t.words[7 - i] = index[i] < 0 ? 0 : w[index[i]];
    p256_element_normalize(c, t);
    return t;
}

p256_element p256_reduce(const p256_curve& c, const p256_element& product)
{
    // FIPS 186 routine for p256: T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4.
    static const int t_words[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    static const int s1_words[8] = {15, 14, 13, 12, 11, -1, -1, -1};
    static const int s2_words[8] = {-1, 15, 14, 13, 12, -1, -1, -1};
    static const int s3_words[8] = {15, 14, -1, -1, -1, 10, 9, 8};
    static const int s4_words[8] = {8, 13, 15, 14, 13, 11, 10, 9};
    static const int d1_words[8] = {10, 8, -1, -1, -1, 13, 12, 11};
    static const int d2_words[8] = {11, 9, -1, -1, 15, 14, 13, 12};
    static const int d3_words[8] = {12, -1, 10, 9, 8, 15, 14, 13};
    static const int d4_words[8] = {13, -1, 11, 10, 9, -1, 15, 14};
    const uint32_t* w = product.words;
    p256_element sum = reduction_term(c, w, t_words);
    p256_element s1 = reduction_term(c, w, s1_words);
    p256_element s2 = reduction_term(c, w, s2_words);
    p256_element_add_to(sum, s1);
    p256_element_add_to(sum, s1);
    p256_element_add_to(sum, s2);
    p256_element_add_to(sum, s2);
    p256_element_add_to(sum, reduction_term(c, w, s3_words));
    p256_element_add_to(sum, reduction_term(c, w, s4_words));
    p256_element_add_to(sum, p256_element_mod_sub(c, c.two_p, reduction_term(c, w, d1_words)));
    p256_element_add_to(sum, p256_element_mod_sub(c, c.two_p, reduction_term(c, w, d2_words)));
    p256_element_add_to(sum, p256_element_mod_sub(c, c.p, reduction_term(c, w, d3_words)));
    p256_element_add_to(sum, p256_element_mod_sub(c, c.p, reduction_term(c, w, d4_words)));
    p256_element_normalize(c, sum);
    return sum;
}

static p256_element mul_mod(const p256_curve& c, const p256_element& a, const p256_element& b)
{
    return p256_reduce(c, p256_element_mul(a, b));
}

static p256_element add_mod(const p256_curve& c, const p256_element& a, const p256_element& b)
{
    p256_element r;
    p256_element_add(r, a, b);
    p256_element_normalize(c, r);
    return r;
}

static p256_element sub_mod(const p256_curve& c, const p256_element& a, const p256_element& b)
{
    return p256_element_mod_sub(c, a, b);
}

static void halve_mod(const p256_curve& c, p256_element& e)
{
    if (!p256_element_is_even(e))
        p256_element_add_to(e, c.p);
    p256_element_halve(e);
}

static bool element_is_one(const p256_element& e)
{
    p256_element one;
    p256_element_set(one, 1);
    return p256_element_equals(e, one);
}

static void element_to_limbs(const p256_element& e, uint64_t out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = e.words[2 * i] | static_cast<uint64_t>(e.words[2 * i + 1]) << 32;
}

static p256_element element_from_limbs(const uint64_t a[4])
{
    p256_element e;
    for (int i = 0; i < 4; i++) {
        e.words[2 * i] = static_cast<uint32_t>(a[i]);
        e.words[2 * i + 1] = static_cast<uint32_t>(a[i] >> 32);
    }
    return e;
}

// A secret scalar as a bigint: the count of zero words at its top is the
// one thing that shapes the magnitude, so only that count is declassified.
static bigint scalar_bigint(const uint64_t s[4])
{
    uint32_t words[8];
    for (int i = 0; i < 4; i++) {
        words[2 * i] = static_cast<uint32_t>(s[i]);
        words[2 * i + 1] = static_cast<uint32_t>(s[i] >> 32);
    }
    uint32_t zero_top = 0;
    uint32_t still = 1;
    for (int i = 7; i >= 0; i--) {
        still &= static_cast<uint32_t>((static_cast<uint64_t>(words[i]) - 1) >> 63);
        zero_top += still;
    }
    ct_declassify(&zero_top, sizeof zero_top);
    bigint v;
    int n = 8 - static_cast<int>(zero_top);
    if (n > 0) {
        uint8_t* p = reinterpret_cast<uint8_t*>(writable(v.magnitude, 4 * n));
        for (int i = 0; i < 4 * n; i++)
            p[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    memset(words, 0, sizeof words);
    return v;
}

// A private scalar as four limbs below n (a longer bigint is reduced
// first, in variable time: no key of ours is longer than n).
static void scalar_limbs(const bigint& v, const bigint& n, uint64_t out[4])
{
    uint64_t raw[4];
    if (bigint_word_count(v) > 8)
        limbs_from_magnitude(raw, 4, bigint_mod(v, n).magnitude);
    else
        limbs_from_magnitude(raw, 4, v.magnitude);
    p256_scalar_reduce(out, raw);
    memset(raw, 0, sizeof raw);
}

// --- points ---------------------------------------------------------------------------

void p256_point_clear(p256_point& point)
{
    p256_element_clear(point.x);
    p256_element_clear(point.y);
    p256_element_set(point.z, 1);
}

p256_point p256_point_decode(const str& bytes)
{
    p256_point point;
    // SEC 1 2.3.4: 0x04 is the uncompressed form; compressed (02, 03) and
    // hybrid (06, 07) points are not taken, nor anything else.
    if (string_length(bytes) != 65 || string_char_at(bytes, 0) != 0x04)
        return point;
    point.x = p256_element_from_bytes(substr(bytes, 1, 32));
    point.y = p256_element_from_bytes(substr(bytes, 33, 32));
    return point;
}

bool p256_point_on_curve(key_pair& k, const p256_point& point)
{
    ensure_curve(k.curve);
    const p256_curve& c = k.curve;
    // SEC 1 3.2.2.1: coordinates are field elements, so a second encoding of
    // the same point (x + p) is refused.
    if (p256_element_greater_equal(point.x, c.p) || p256_element_greater_equal(point.y, c.p))
        return false;
    p256_element left = mul_mod(c, point.y, point.y);
    p256_element x3 = mul_mod(c, mul_mod(c, point.x, point.x), point.x);
    p256_element right = add_mod(c, add_mod(c, x3, mul_mod(c, c.a, point.x)), c.b);
    return p256_element_equals(left, right);
}

p256_point p256_point_double(const p256_curve& c, const p256_point& pt)
{
    p256_point r;
    if (element_is_zero(pt.z)) {
        p256_element_set(r.x, 1);
        p256_element_set(r.y, 1);
        p256_element_clear(r.z);
        return r;
    }
    // a = -3: M = 3 (X - Z^2)(X + Z^2).
    p256_element z2 = mul_mod(c, pt.z, pt.z);
    p256_element m = mul_mod(c, sub_mod(c, pt.x, z2), add_mod(c, pt.x, z2));
    m = add_mod(c, add_mod(c, m, m), m);
    p256_element yz = mul_mod(c, pt.y, pt.z);
    r.z = add_mod(c, yz, yz);
    p256_element y2 = mul_mod(c, pt.y, pt.y);
    p256_element s = mul_mod(c, pt.x, y2);
    s = add_mod(c, s, s);
    s = add_mod(c, s, s);
    p256_element two_s = add_mod(c, s, s);
    r.x = sub_mod(c, mul_mod(c, m, m), two_s);
    p256_element t = mul_mod(c, y2, y2);
    t = add_mod(c, t, t);
    t = add_mod(c, t, t);
    t = add_mod(c, t, t);
    r.y = sub_mod(c, mul_mod(c, m, sub_mod(c, s, r.x)), t);
    return r;
}

p256_point p256_point_add(const p256_curve& c, const p256_point& p0, const p256_point& p1)
{
    p256_point r;
    p256_element u0 = p0.x;
    p256_element s0 = p0.y;
    bool z1_is_one = element_is_one(p1.z);
    if (!z1_is_one) {
        p256_element z1_2 = mul_mod(c, p1.z, p1.z);
        u0 = mul_mod(c, p0.x, z1_2);
        s0 = mul_mod(c, p0.y, mul_mod(c, z1_2, p1.z));
    }
    p256_element z0_2 = mul_mod(c, p0.z, p0.z);
    p256_element u1 = mul_mod(c, p1.x, z0_2);
    p256_element s1 = mul_mod(c, p1.y, mul_mod(c, z0_2, p0.z));
    p256_element w = sub_mod(c, u0, u1);
    p256_element rr = sub_mod(c, s0, s1);
    if (element_is_zero(w)) {
        p256_element_clear(r.z);
        if (element_is_zero(rr)) {
            p256_element_clear(r.x);
            p256_element_clear(r.y);
        } else {
            p256_element_set(r.x, 1);
            p256_element_set(r.y, 1);
        }
        return r;
    }
    p256_element t = add_mod(c, u0, u1);
    p256_element m = add_mod(c, s0, s1);
    r.z = mul_mod(c, p0.z, w);
    if (!z1_is_one)
        r.z = mul_mod(c, r.z, p1.z);
    p256_element w2 = mul_mod(c, w, w);
    p256_element tw2 = mul_mod(c, t, w2);
    r.x = sub_mod(c, mul_mod(c, rr, rr), tw2);
    p256_element v = sub_mod(c, tw2, add_mod(c, r.x, r.x));
    p256_element w3 = mul_mod(c, w2, w);
    r.y = sub_mod(c, mul_mod(c, rr, v), mul_mod(c, m, w3));
    halve_mod(c, r.y);
    return r;
}

void p256_to_affine(const p256_curve& c, p256_point& point)
{
    if (element_is_zero(point.z)) {
        if (log_enabled(LOG_TLS, 3))
            log_add_message_global(LOG_TLS, 3, 0,
                                   str_from_cstr("Cannot affinify the point at infinity\n"),
                                   empty_str);
        return;
    }
    // Fermat: z^(p - 2), in constant time.
    uint64_t z[4], zi[4];
    element_to_limbs(point.z, z);
    p256_field_inverse(zi, z);
    p256_element zinv = element_from_limbs(zi);
    p256_element zinv2 = mul_mod(c, zinv, zinv);
    point.x = mul_mod(c, point.x, zinv2);
    point.y = mul_mod(c, point.y, mul_mod(c, zinv2, zinv));
    p256_element_set(point.z, 1);
}

p256_point p256_scalar_mul(const p256_curve& c, const bigint& k, const p256_point& point)
{
    p256_point result;
    p256_point_clear(result);
    if (bigint_is_zero(k))
        return result;
    // Callers pass scalars below n; a longer one is first brought to 256 bits.
    uint64_t s[4];
    if (bigint_word_count(k) > 8)
        limbs_from_magnitude(s, 4, bigint_mod(k, c.n_int).magnitude);
    else
        limbs_from_magnitude(s, 4, k.magnitude);
    p256_point in = point;
    if (!element_is_one(in.z))
        p256_to_affine(c, in);
    p256_affine a, out;
    element_to_limbs(in.x, a.x);
    element_to_limbs(in.y, a.y);
    bool is_g = p256_element_equals(in.x, curve_values().gx) && p256_element_equals(in.y, curve_values().gy);
    bool finite = is_g ? p256_mul_base(out, s) : p256_mul_point(out, s, a);
    memset(s, 0, sizeof s);
    if (!finite) {
        if (log_enabled(LOG_TLS, 3))
            log_add_message_global(LOG_TLS, 3, 0,
                                   str_from_cstr("Cannot affinify the point at infinity\n"),
                                   empty_str);
        p256_element_set(result.x, 1);
        p256_element_set(result.y, 1);
        p256_element_clear(result.z);
        return result;
    }
    result.x = element_from_limbs(out.x);
    result.y = element_from_limbs(out.y);
    return result;
}

// --- ECDH -----------------------------------------------------------------------------------

static str element_bytes(const p256_element& e)
{
    return bigint_to_bytes(bigint_from_element(e), 32);
}

bool ecdh_key_from_random(key_pair& k, const str& random48)
{
    if (bigint_is_zero(k.curve.n_int))
        p256_curve_load(k.curve);
    uint64_t wide[8], d[4];
    limbs_from_bytes(wide, 8, reinterpret_cast<const uint8_t*>(str_peek(random48)),
                     string_length(random48));
    p256_scalar_reduce_wide(d, wide);
    memset(wide, 0, sizeof wide);
    uint64_t zero = p256_limbs_are_zero(d);
    ct_declassify(&zero, sizeof zero);
    p256_affine q;
    if (zero != 0 || !p256_mul_base(q, d))
        return false;
    // The public point goes out in the key exchange.
    ct_declassify(&q, sizeof q);
    k.ephemeral_scalar = scalar_bigint(d);
    memset(d, 0, sizeof d);
    p256_point_clear(k.ephemeral_point);
    k.ephemeral_point.x = element_from_limbs(q.x);
    k.ephemeral_point.y = element_from_limbs(q.y);
    return true;
}

bool ecdh_generate_key(key_pair& k)
{
    p256_curve_load(k.curve);
    // 48 bytes reduced modulo n (FIPS 186-4 B.4.1 draws 64 extra bits; this
    // is 128), so the scalar's bias is below 2^-128. A zero scalar (one
    // chance in 2^256) would make the point at infinity: draw again.
    while (!ecdh_key_from_random(k, random_bytes(48))) {
    }
    return true;
}

str ecdh_public_key(const key_pair& k)
{
    str out = str_fill_byte(4, 1);
    append(out, element_bytes(k.ephemeral_point.x));
    append(out, element_bytes(k.ephemeral_point.y));
    return out;
}

str ecdh_shared_secret(key_pair& k, const str& peer_point)
{
    // Without a key the secret would be predictable, and a point off the
    // curve lets the peer probe the scalar modulo small orders.
    if (bigint_is_zero(k.ephemeral_scalar))
        return str();
    p256_point peer = p256_point_decode(peer_point);
    if (!p256_point_on_curve(k, peer))
        return str();
    uint64_t d[4];
    scalar_limbs(k.ephemeral_scalar, k.curve.n_int, d);
    p256_affine a, shared;
    element_to_limbs(peer.x, a.x);
    element_to_limbs(peer.y, a.y);
    bool finite = p256_mul_point(shared, d, a);
    memset(d, 0, sizeof d);
    if (!finite)
        return str();
    // The secret is written out byte for byte: no leading zero is dropped
    // or looked at.
    str out;
    limbs_to_bytes(reinterpret_cast<uint8_t*>(writable(out, 32)), 32, shared.x, 4);
    memset(&shared, 0, sizeof shared);
    return out;
}

// --- ECDSA ----------------------------------------------------------------------------------

// e = the whole digest as one number, modulo n, as four limbs.
static void digest_limbs(const key_pair& k, const str& digest, uint64_t e[4])
{
    bigint v = bigint_mod(bigint_from_bytes(digest), k.curve.n_int);
    limbs_from_magnitude(e, 4, v.magnitude);
}

// s = k^-1 (e + r d) mod n for the nonce k, from R = k G. False when r or
// s is 0. r and s are public from here on.
static bool sign_with(const uint64_t nonce[4], const uint64_t d[4], const uint64_t e[4],
                      uint64_t r_out[4], uint64_t s_out[4])
{
    p256_affine big_r;
    if (!p256_mul_base(big_r, nonce))
        return false;
    uint64_t r[4];
    p256_scalar_reduce(r, big_r.x);
    ct_declassify(r, sizeof r);
    if (p256_limbs_are_zero(r) != 0)
        return false;
    uint64_t rd[4], sum[4], kinv[4], s[4];
    p256_scalar_mul(rd, r, d);
    p256_scalar_add(sum, rd, e);
    p256_scalar_inverse(kinv, nonce);
    p256_scalar_mul(s, kinv, sum);
    ct_declassify(s, sizeof s);
    memset(rd, 0, sizeof rd);
    memset(sum, 0, sizeof sum);
    memset(kinv, 0, sizeof kinv);
    if (p256_limbs_are_zero(s) != 0)
        return false;
    memcpy(r_out, r, sizeof r);
    memcpy(s_out, s, sizeof s);
    return true;
}

static str minimal_bytes(const uint64_t v[4])
{
    bigint b;
    b.magnitude = limbs_to_magnitude(v, 4);
    return bigint_to_bytes(b, 0);
}

bool ecdsa_sign_with_nonce(key_pair& k, const str& digest, const str& nonce, str& r, str& s)
{
    if (bigint_is_zero(k.curve.n_int))
        p256_curve_load(k.curve);
    uint64_t kn[4], d[4], e[4], rl[4], sl[4];
    limbs_from_bytes(kn, 4, reinterpret_cast<const uint8_t*>(str_peek(nonce)), string_length(nonce));
    uint64_t usable = p256_limbs_below_n(kn) & ~p256_limbs_are_zero(kn);
    ct_declassify(&usable, sizeof usable);
    if (usable == 0 || string_length(nonce) > 32)
        return false;
    scalar_limbs(k.signing_scalar, k.curve.n_int, d);
    digest_limbs(k, digest, e);
    bool ok = sign_with(kn, d, e, rl, sl);
    memset(kn, 0, sizeof kn);
    memset(d, 0, sizeof d);
    if (!ok)
        return false;
    r = minimal_bytes(rl);
    s = minimal_bytes(sl);
    return true;
}

// RFC 6979 3.2 with HMAC-SHA-256: the nonce is a deterministic function
// of the key and the digest, so signing needs no randomness at all and a
// weak random source cannot give the key away.
void ecdsa_sign_raw(key_pair& k, const str& digest, str& r, str& s)
{
    if (bigint_is_zero(k.curve.n_int))
        p256_curve_load(k.curve);
    uint64_t d[4], e[4];
    scalar_limbs(k.signing_scalar, k.curve.n_int, d);
    digest_limbs(k, digest, e);
    // int2octets(x) and bits2octets(h1): 32 bytes each.
    uint8_t seed[64];
    limbs_to_bytes(seed, 32, d, 4);
    limbs_to_bytes(seed + 32, 32, e, 4);
    uint8_t v[32], key[32];
    memset(v, 0x01, sizeof v);
    memset(key, 0x00, sizeof key);
    hmac_key h;
    hmac_context ctx;
    for (uint8_t step = 0; step < 2; step++) {
        // K = HMAC_K(V || step || x || h1), V = HMAC_K(V).
        hmac_key_set(h, HMAC_SHA256, key, 32);
        hmac_begin(ctx, h);
        hmac_update(ctx, v, 32);
        hmac_update(ctx, &step, 1);
        hmac_update(ctx, seed, 64);
        hmac_finish(ctx, key);
        hmac_key_set(h, HMAC_SHA256, key, 32);
        hmac_key_mac(h, v, 32, v);
    }
    for (;;) {
        hmac_key_mac(h, v, 32, v);
        uint64_t nonce[4], rl[4], sl[4];
        limbs_from_bytes(nonce, 4, v, 32);
        uint64_t usable = p256_limbs_below_n(nonce) & ~p256_limbs_are_zero(nonce);
        ct_declassify(&usable, sizeof usable);
        bool ok = usable != 0 && sign_with(nonce, d, e, rl, sl);
        memset(nonce, 0, sizeof nonce);
        if (ok) {
            r = minimal_bytes(rl);
            s = minimal_bytes(sl);
            break;
        }
        // RFC 6979 3.2 h.3: K = HMAC_K(V || 0x00), V = HMAC_K(V).
        uint8_t zero = 0;
        hmac_begin(ctx, h);
        hmac_update(ctx, v, 32);
        hmac_update(ctx, &zero, 1);
        hmac_finish(ctx, key);
        hmac_key_set(h, HMAC_SHA256, key, 32);
        hmac_key_mac(h, v, 32, v);
    }
    memset(d, 0, sizeof d);
    memset(seed, 0, sizeof seed);
    memset(v, 0, sizeof v);
    memset(key, 0, sizeof key);
    hmac_key_clear(h);
    ctx = hmac_context();
}

// An INTEGER's content stays positive with a 0x00 before a set top bit.
static void append_der_integer(str& body, const str& value)
{
    str content;
    if (string_char_at(value, 0) & 0x80)
        content = str_fill_byte(0, 1);
    append(content, value);
    append_char(body, 0x02);
    append_char(body, static_cast<uint8_t>(string_length(content)));
    append(body, content);
}

str ecdsa_sign(key_pair& k, const str& digest)
{
    str r;
    str s;
    ecdsa_sign_raw(k, digest, r, s);
    str body;
    append_der_integer(body, r);
    append_der_integer(body, s);
    str out = str_fill_byte(0x30, 1);
    append_char(out, static_cast<uint8_t>(string_length(body)));
    append(out, body);
    return out;
}

// One DER INTEGER at position of a strict encoding: tag 0x02, a short-form
// length of 1 to 33, and minimal non-negative content (no 0x00 in front
// unless the next byte has its top bit set, no top bit set in the first
// byte). False for anything else; position moves past it on success.
static bool take_strict_integer(const uint8_t* p, int end, int& position, str& out)
{
    if (end - position < 2 || p[position] != 0x02)
        return false;
    int length = p[position + 1];
    if (length < 1 || length > 33 || end - position - 2 < length)
        return false;
    const uint8_t* content = p + position + 2;
    if (content[0] & 0x80)
        return false; // negative
    if (length > 1 && content[0] == 0 && !(content[1] & 0x80))
        return false; // a zero byte that is not needed
    out = str_from_bytes(content, length);
    position += 2 + length;
    return true;
}

void ecdsa_signature_parse(const str& signature, str& r, str& s)
{
    r = str();
    s = str();
    // Strict DER only (SEC 1 C.5, X.690 10): a signature that BER or a lax
    // reader would take in several forms is malleable, so one form alone
    // counts. The body of two INTEGERs of at most 33 bytes is at most 70
    // bytes, so its length is always one short-form byte.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(signature));
    int total = string_length(signature);
    if (total < 2 || p[0] != 0x30 || (p[1] & 0x80) || p[1] + 2 != total)
        return;
    int position = 2;
    str r_out, s_out;
    if (!take_strict_integer(p, total, position, r_out) ||
        !take_strict_integer(p, total, position, s_out) || position != total)
        return;
    r = r_out;
    s = s_out;
}

static str minimal_hex(const bigint& v)
{
    return hex_encode(bigint_to_bytes(v, 0), false);
}

bool ecdsa_verify(key_pair& k, const str& public_point, const str& digest,
                  const str& signature)
{
    p256_curve_load(k.curve);
    const p256_curve& c = k.curve;
    const bigint& n = c.n_int;
    str r_bytes;
    str s_bytes;
    ecdsa_signature_parse(signature, r_bytes, s_bytes);
    bigint r = bigint_from_bytes(r_bytes);
    bigint s = bigint_from_bytes(s_bytes);
    if (bigint_is_zero(r) || bigint_is_zero(s) || !bigint_less(r, n) || !bigint_less(s, n))
        return false;
    p256_point q = p256_point_decode(public_point);
    if (!p256_point_on_curve(k, q))
        return false;
    // u1 = e / s, u2 = r / s; public values, so the sum may branch.
    uint64_t sl[4], rl[4], el[4], w[4], u1[4], u2[4];
    limbs_from_magnitude(sl, 4, s.magnitude);
    limbs_from_magnitude(rl, 4, r.magnitude);
    digest_limbs(k, digest, el);
    p256_scalar_inverse(w, sl);
    p256_scalar_mul(u1, el, w);
    p256_scalar_mul(u2, rl, w);
    p256_affine qa, sum_a;
    element_to_limbs(q.x, qa.x);
    element_to_limbs(q.y, qa.y);
    if (!p256_mul_double(sum_a, u1, u2, qa)) {
        if (log_enabled(LOG_TLS, 3))
            log_add_message_global(LOG_TLS, 3, 0,
                                   str_from_cstr("Cannot affinify the point at infinity\n"),
                                   empty_str);
        return false;
    }
    p256_point sum;
    sum.x = element_from_limbs(sum_a.x);
    bigint x = bigint_mod(bigint_from_element(sum.x), n);
    bool match = bigint_equals(x, r);
    if (log_enabled(LOG_TLS, 3)) {
        str line;
        str_format2(line, match ? "MATCH\n Px = %s\n r = %s\n" : "NO MATCH\n Px = %s\n r = %s\n",
                    format_arg_string(minimal_hex(x)), format_arg_string(minimal_hex(r)));
        log_add_message_global(LOG_TLS, 3, 0, line, empty_str);
    }
    return match;
}
