// Big integers: value semantics over a shared str, and the arithmetic on
// word arrays that RSA and the curve code need.
//
// The kernels work on arrays of 32-bit words held in str blocks taken for
// the call (so nothing is allocated outside str); the magnitude_* routines
// turn str magnitudes into such arrays and back. Words are read byte by
// byte, so a magnitude of any length or alignment is safe to read.
#include "crypto/bigint.h"

#include <cstdint>
#include <cstring>

#include "crypto/bigint_internal.h"

namespace {

// --- word storage -----------------------------------------------------------

inline uint32_t get_word(const char* p, int i)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p) + 4 * i;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline void put_word(char* p, int i, uint32_t w)
{
    uint8_t* b = reinterpret_cast<uint8_t*>(p) + 4 * i;
    b[0] = static_cast<uint8_t>(w);
    b[1] = static_cast<uint8_t>(w >> 8);
    b[2] = static_cast<uint8_t>(w >> 16);
    b[3] = static_cast<uint8_t>(w >> 24);
}

// Uninitialised room for count elements of T in a fresh block of holder,
// aligned for 64-bit access. holder must be empty.
template <class T>
T* take_room(str& holder, int count)
{
    if (count < 1)
        count = 1;
    char* p = writable(holder, count * static_cast<int>(sizeof(T)) + 8);
    uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 7) & ~static_cast<uintptr_t>(7);
    return reinterpret_cast<T*>(a);
}

uint32_t* take_words(str& holder, int count)
{
    return take_room<uint32_t>(holder, count);
}

uint32_t* take_zero_words(str& holder, int count)
{
    uint32_t* w = take_words(holder, count);
    memset(w, 0, static_cast<size_t>(count < 1 ? 1 : count) * 4);
    return w;
}

inline int mag_words(const str& m)
{
    return string_length(m) / 4;
}

inline int norm(const uint32_t* w, int n)
{
    while (n > 0 && w[n - 1] == 0)
        n--;
    return n;
}

// The words of m into fresh room of at least room words (the rest zero);
// returns the count without top zero words.
int load_words(const str& m, str& holder, uint32_t*& w, int room = 0)
{
    int n = mag_words(m);
    int size = room > n ? room : n;
    w = take_words(holder, size);
    const char* p = str_peek(m);
    for (int i = 0; i < n; i++)
        w[i] = get_word(p, i);
    for (int i = n; i < size; i++)
        w[i] = 0;
    return norm(w, n);
}

str make_magnitude(const uint32_t* w, int n)
{
    n = norm(w, n);
    str out;
    if (n == 0)
        return out;
    char* p = writable(out, 4 * n);
    for (int i = 0; i < n; i++)
        put_word(p, i, w[i]);
    return out;
}

// --- kernels on normalised word arrays -----------------------------------------

int cmp_words(const uint32_t* a, int na, const uint32_t* b, int nb)
{
    if (na != nb)
        return na > nb ? 1 : -1;
    for (int i = na - 1; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

// r = a + b; r has room for max(na, nb) + 1 words and may be a.
int add_words(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb)
{
    int n = na > nb ? na : nb;
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        uint64_t t = (i < na ? a[i] : 0u) + static_cast<uint64_t>(i < nb ? b[i] : 0u) + carry;
        r[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0)
        r[n++] = static_cast<uint32_t>(carry);
    return n;
}

// r = a - b for a not below b; r may be a.
int sub_words(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb)
{
    uint64_t borrow = 0;
    for (int i = 0; i < na; i++) {
        uint64_t t = static_cast<uint64_t>(a[i]) - (i < nb ? b[i] : 0u) - borrow;
        r[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) != 0 ? 1 : 0;
    }
    return norm(r, na);
}

// r = a * b in na + nb words (r must not overlap a or b), row by row with
// the carry in a register: a word product plus two words fits in 64 bits.
// A square adds each cross product once, doubles the sum and then adds the
// squares of the words. With skip > 0 the products a_i b_j with i + j
// below skip are left out, for a caller that reads only the words from
// skip + 2 up: those come out too small by at most one unit of word
// skip + 2 (the left-out part is below skip * 2^(32 (skip + 1)) * 2^32 /
// (2^32 - 1)).
int mul_words(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb, int skip = 0)
{
    if (na == 0 || nb == 0)
        return 0;
    int n = na + nb;
    memset(r, 0, static_cast<size_t>(n) * 4);
    if (a == b && na == nb && skip == 0) {
        for (int i = 0; i < na; i++) {
            uint64_t ai = a[i];
            uint64_t carry = 0;
            for (int j = i + 1; j < na; j++) {
                uint64_t t = ai * a[j] + r[i + j] + carry;
                r[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            r[i + na] = static_cast<uint32_t>(carry);
        }
        uint32_t top = 0;
        for (int i = 0; i < n; i++) {
            uint32_t w = r[i];
            r[i] = (w << 1) | top;
            top = w >> 31;
        }
        uint64_t carry = 0;
        for (int i = 0; i < na; i++) {
            uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
            uint64_t t = static_cast<uint64_t>(r[2 * i]) + static_cast<uint32_t>(sq) + carry;
            r[2 * i] = static_cast<uint32_t>(t);
            t = static_cast<uint64_t>(r[2 * i + 1]) + (sq >> 32) + (t >> 32);
            r[2 * i + 1] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        return norm(r, n);
    }
    for (int i = 0; i < na; i++) {
        uint64_t ai = a[i];
        if (ai == 0)
            continue;
        uint64_t carry = 0;
        int j = skip > i ? skip - i : 0;
        if (j >= nb)
            continue;
        for (; j < nb; j++) {
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        r[i + nb] = static_cast<uint32_t>(carry);
    }
    return norm(r, n);
}

// In-place shift right by one bit.
int shr1_words(uint32_t* w, int n)
{
    for (int i = 0; i < n; i++)
        w[i] = (w[i] >> 1) | (i + 1 < n ? w[i + 1] << 31 : 0u);
    return norm(w, n);
}

// Bitwise long division of a by b (b not zero). q gets the quotient and r
// the remainder; q and r need na + 1 words, d max(na, nb) + 1. With
// q == nullptr only the remainder is made, and the loop stops as soon as
// the remainder is below b.
void divmod_words(const uint32_t* a, int na, const uint32_t* b, int nb, uint32_t* q, int& nq,
                  uint32_t* r, int& nr, uint32_t* d)
{
    // d = b with as many zero words below as make it greater than a.
    int z = 0;
    for (;;) {
        int nd = nb + z;
        bool greater;
        if (nd != na)
            greater = nd > na;
        else {
            int c = cmp_words(a + z, na - z, b, nb);
            // a's lowest z words do not matter unless the top parts tie.
            greater = c < 0;
            if (c == 0)
                greater = false;
        }
        if (greater)
            break;
        z++;
    }
    int nd = nb + z;
    memset(d, 0, static_cast<size_t>(z) * 4);
    memcpy(d + z, b, static_cast<size_t>(nb) * 4);
    memcpy(r, a, static_cast<size_t>(na) * 4);
    nr = na;
    if (q != nullptr)
        memset(q, 0, static_cast<size_t>(z > 0 ? z : 1) * 4);
    nq = z;
    uint32_t w = 0;
    for (int c = 32 * z; c > 0;) {
        w <<= 1;
        nd = shr1_words(d, nd);
        c--;
        if (cmp_words(d, nd, r, nr) <= 0) {
            nr = sub_words(r, r, nr, d, nd);
            w |= 1;
        }
        if (q != nullptr) {
            if (c % 32 == 0) {
                q[c / 32] = w;
                w = 0;
            }
        } else if (cmp_words(r, nr, b, nb) < 0) {
            break;
        }
    }
    if (q != nullptr)
        nq = norm(q, nq);
}

// Remainder of a modulo m (m not zero) into r (na + 1 words of room).
// Long values are reduced with a table of m * 2^i (i = 0..31), settling 32
// quotient bits per word position; short ones take the bitwise method.
int mod_words(const uint32_t* a, int na, const uint32_t* m, int nm, uint32_t* r)
{
    if (cmp_words(m, nm, a, na) > 0) {
        memcpy(r, a, static_cast<size_t>(na) * 4);
        return na;
    }
    if (4 * na - 4 * nm > 7) {
        // T[i] = m << i, each in nm + 1 words.
        str table_holder;
        int width = nm + 1;
        uint32_t* table = take_words(table_holder, 32 * width);
        int lengths[32];
        for (int i = 0; i < 32; i++) {
            uint32_t* t = table + i * width;
            if (i == 0) {
                memcpy(t, m, static_cast<size_t>(nm) * 4);
                t[nm] = 0;
            } else {
                const uint32_t* prev = t - width;
                uint32_t carry = 0;
                for (int j = 0; j < width; j++) {
                    t[j] = (prev[j] << 1) | carry;
                    carry = prev[j] >> 31;
                }
            }
            lengths[i] = norm(t, width);
        }
        // Word position of the first round: T[31] aligned to a's length.
        int top = na - lengths[31];
        if (top < 0)
            top = 0;
        // The rounds are exact only while a < m * 2^(32 (top + 1)), that
        // is while a's words above top + 1 form a value below m. A value
        // beyond that (an oversized signature from a peer) starts one word
        // higher, where a < 2^(32 na) <= m * 2^(32 (na - nm + 1)) always
        // holds: the bitwise method would take quadratic time on it.
        int above = na - (top + 1);
        if (above > 0 && cmp_words(a + top + 1, above, m, nm) >= 0)
            top++;
        {
            memcpy(r, a, static_cast<size_t>(na) * 4);
            int nr = na;
            for (int pos = top; pos >= 0; pos--) {
                for (int i = 31; i >= 0; i--) {
                    const uint32_t* t = table + i * width;
                    int nt = lengths[i];
                    // Compare r with t shifted up by pos words.
                    int c;
                    if (nt + pos != nr)
                        c = nt + pos > nr ? 1 : -1;
                    else
                        c = cmp_words(t, nt, r + pos, nr - pos);
                    if (c <= 0)
                        nr = pos + sub_words(r + pos, r + pos, nr - pos, t, nt);
                    if (nr <= pos)
                        nr = norm(r, nr > pos ? nr : pos);
                }
            }
            nr = norm(r, nr);
            if (cmp_words(r, nr, m, nm) < 0)
                return nr;
        }
    }
    str d_holder;
    uint32_t* d = take_words(d_holder, na + 1);
    int nq = 0, nr = 0;
    divmod_words(a, na, m, nm, nullptr, nq, r, nr, d);
    return nr;
}

// --- magnitudes as str ----------------------------------------------------------

bool magnitude_greater(const str& a, const str& b)
{
    str ha, hb;
    uint32_t *wa, *wb;
    int na = load_words(a, ha, wa);
    int nb = load_words(b, hb, wb);
    return cmp_words(wa, na, wb, nb) > 0;
}

str magnitude_add(const str& a, const str& b)
{
    str ha, hb, hr;
    uint32_t *wa, *wb;
    int na = load_words(a, ha, wa);
    int nb = load_words(b, hb, wb);
    uint32_t* r = take_words(hr, (na > nb ? na : nb) + 1);
    return make_magnitude(r, add_words(r, wa, na, wb, nb));
}

// a - b for a not below b.
str magnitude_sub(const str& a, const str& b)
{
    str ha, hb;
    uint32_t *wa, *wb;
    int na = load_words(a, ha, wa);
    int nb = load_words(b, hb, wb);
    return make_magnitude(wa, sub_words(wa, wa, na, wb, nb));
}

str magnitude_mul(const str& a, const str& b)
{
    str ha, hb, hr;
    uint32_t *wa, *wb;
    int na = load_words(a, ha, wa);
    int nb = load_words(b, hb, wb);
    if (na == 0 || nb == 0)
        return str();
    uint32_t* r = take_words(hr, na + nb);
    return make_magnitude(r, mul_words(r, wa, na, wb, nb));
}

// Positive counts shift left, negative ones right.
str magnitude_shift(const str& a, int64_t bits)
{
    str ha, hr;
    uint32_t* wa;
    int na = load_words(a, ha, wa);
    if (na == 0 || bits == 0)
        return make_magnitude(wa, na);
    if (bits > 0) {
        if (bits > (int64_t(1) << 30))
            bits = int64_t(1) << 30; // beyond what a str can hold anyway
        int q = static_cast<int>(bits / 32);
        int s = static_cast<int>(bits % 32);
        uint32_t* r = take_zero_words(hr, na + q + 1);
        uint32_t carry = 0;
        for (int i = 0; i < na; i++) {
            uint64_t t = static_cast<uint64_t>(wa[i]) << s;
            r[q + i] = static_cast<uint32_t>(t) | carry;
            carry = static_cast<uint32_t>(t >> 32);
        }
        r[q + na] = carry;
        return make_magnitude(r, na + q + 1);
    }
    int64_t down = -bits;
    if (down / 32 >= na)
        return str();
    int q = static_cast<int>(down / 32);
    int s = static_cast<int>(down % 32);
    int n = na - q;
    uint32_t* r = take_words(hr, n);
    for (int i = 0; i < n; i++) {
        uint64_t pair = (static_cast<uint64_t>(i + 1 < n ? wa[q + i + 1] : 0u) << 32) | wa[q + i];
        r[i] = static_cast<uint32_t>(pair >> s);
    }
    return make_magnitude(r, n);
}

// Quotient and remainder; a zero divisor gives zero for both.
void magnitude_divmod(const str& a, const str& b, str& quotient, str& remainder)
{
    str ha, hb;
    uint32_t *wa, *wb;
    int na = load_words(a, ha, wa);
    int nb = load_words(b, hb, wb);
    if (nb == 0) {
        quotient = str();
        remainder = str();
        return;
    }
    str hq, hr, hd;
    uint32_t* q = take_words(hq, na + 1);
    uint32_t* r = take_words(hr, na + 1);
    uint32_t* d = take_words(hd, (na > nb ? na : nb) + 1);
    int nq = 0, nr = 0;
    divmod_words(wa, na, wb, nb, q, nq, r, nr, d);
    quotient = make_magnitude(q, nq);
    remainder = make_magnitude(r, nr);
}

// a mod m; zero for a zero m.
str magnitude_mod(const str& a, const str& m)
{
    str ha, hm, hr;
    uint32_t *wa, *wm;
    int na = load_words(a, ha, wa);
    int nm = load_words(m, hm, wm);
    if (nm == 0)
        return str();
    uint32_t* r = take_words(hr, na + 1);
    return make_magnitude(r, mod_words(wa, na, wm, nm, r));
}

bigint make(uint8_t sign, const str& magnitude)
{
    bigint v;
    v.magnitude = magnitude;
    v.sign = string_is_empty(magnitude) ? 0 : sign;
    return v;
}

// Signed sum with b's sign taken as b_sign.
bigint signed_add(const bigint& a, const str& b_mag, uint8_t b_sign)
{
    uint8_t a_sign = string_is_empty(a.magnitude) ? 0 : a.sign;
    if (string_is_empty(b_mag))
        return make(a_sign, a.magnitude);
    if (a_sign == b_sign)
        return make(a_sign, magnitude_add(a.magnitude, b_mag));
    if (magnitude_greater(b_mag, a.magnitude))
        return make(b_sign, magnitude_sub(b_mag, a.magnitude));
    return make(a_sign, magnitude_sub(a.magnitude, b_mag));
}

// Barrett reduction modulo m (k words) with mu = floor(b^2k / m), b = 2^32,
// for x below b^2k. Work areas are made once per exponentiation.
struct barrett_state {
    const uint32_t* m;
    int k;
    const uint32_t* mu;
    int nmu;
    uint32_t* q2;   // 2k + 2 words
    uint32_t* r2;   // k + 1 words
    uint32_t* r;    // k + 1 words
};

// out (k words of room) = x mod m; x is not changed.
int barrett_reduce(const barrett_state& s, const uint32_t* x, int nx, uint32_t* out)
{
    int k = s.k;
    int nq1 = nx - (k - 1);
    int nq3 = 0;
    const uint32_t* q3 = nullptr;
    if (nq1 > 0) {
        // Only the words from k + 1 up are used; the left-out low columns
        // make q3 at most one smaller, which the subtractions below absorb.
        int nq2 = mul_words(s.q2, x + (k - 1), nq1, s.mu, s.nmu, k - 1);
        if (nq2 > k + 1) {
            q3 = s.q2 + (k + 1);
            nq3 = nq2 - (k + 1);
        }
    }
    // r2 = q3 * m mod b^(k+1), in k + 1 words only.
    uint32_t* r2 = s.r2;
    memset(r2, 0, static_cast<size_t>(k + 1) * 4);
    for (int i = 0; i < nq3 && i < k + 1; i++) {
        uint64_t qi = q3[i];
        if (qi == 0)
            continue;
        uint64_t carry = 0;
        int j = 0;
        for (; j < k && i + j < k + 1; j++) {
            uint64_t t = qi * s.m[j] + r2[i + j] + carry;
            r2[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (i + j < k + 1)
            r2[i + j] = static_cast<uint32_t>(carry);
    }
    // r = r1 - r2 modulo b^(k+1): the borrow out of the top word is the
    // b^(k+1) that a negative difference gets added.
    uint32_t* rp = s.r;
    uint64_t borrow = 0;
    for (int i = 0; i < k + 1; i++) {
        uint64_t t = static_cast<uint64_t>(i < nx ? x[i] : 0u) - r2[i] - borrow;
        rp[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) != 0 ? 1 : 0;
    }
    int nr = norm(rp, k + 1);
    // The quotient estimate is at most three below the true one (two from
    // Barrett's bound, one from the shortened product), so r < 4m: a loop
    // of subtractions, not a single one.
    while (cmp_words(rp, nr, s.m, k) >= 0)
        nr = sub_words(rp, rp, nr, s.m, k);
    memcpy(out, rp, static_cast<size_t>(nr) * 4);
    return nr;
}

// Built before main, after the str constants.
#define BIGINT_CONSTANT __attribute__((init_priority(102)))

bigint make_one()
{
    bigint v;
    v.magnitude = str_from_bytes("\x01\x00\x00\x00", 4);
    return v;
}

} // namespace

const bigint bigint_zero BIGINT_CONSTANT;
const bigint bigint_one BIGINT_CONSTANT = make_one();

// --- life and conversion ------------------------------------------------------------

void bigint_init(bigint& v)
{
    v.sign = 0;
    str_clear(v.magnitude);
}

bigint& bigint_assign(bigint& dst, const bigint& src)
{
    dst.sign = src.sign;
    dst.magnitude = src.magnitude;
    return dst;
}

void bigint_copy(bigint& dst, const bigint& src)
{
    bigint_assign(dst, src);
}

void bigint_destroy(bigint& v)
{
    cleanup(v.magnitude);
    v.sign = 0;
}

bigint bigint_from_uint(uint32_t v)
{
    bigint r;
    if (v != 0) {
        char* p = writable(r.magnitude, 4);
        put_word(p, 0, v);
    }
    return r;
}

bigint bigint_from_int(int32_t v)
{
    int64_t wide = v;
    bigint r = bigint_from_uint(static_cast<uint32_t>(wide < 0 ? -wide : wide));
    r.sign = v < 0 ? 1 : 0;
    return r;
}

bigint bigint_from_bytes(const str& bytes)
{
    int length = string_length(bytes);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(bytes));
    int n = (length + 3) / 4;
    str holder;
    uint32_t* w = take_words(holder, n);
    for (int i = 0; i < n; i++) {
        // Group i ends i * 4 bytes before the end of the string.
        uint32_t word = 0;
        for (int b = 3; b >= 0; b--) {
            int index = length - 4 * i - 1 - b;
            word = (word << 8) | (index >= 0 ? p[index] : 0u);
        }
        w[i] = word;
    }
    bigint r;
    r.magnitude = make_magnitude(w, n);
    return r;
}

str bigint_to_bytes(const bigint& v, int min_length)
{
    if (min_length < 0)
        min_length = 0;
    int n = mag_words(v.magnitude);
    const char* m = str_peek(v.magnitude);
    // Skip leading zero bytes (and the bytes of a partial word) first, so
    // only what is kept gets copied.
    int length = 4 * n;
    int skip = 0;
    while (length - skip > min_length && skip < length &&
           static_cast<uint8_t>(m[length - 1 - skip]) == 0)
        skip++;
    int kept = length - skip;
    int pad = min_length > kept ? min_length - kept : 0;
    str out;
    if (kept + pad == 0)
        return out;
    char* p = writable(out, kept + pad);
    memset(p, 0, static_cast<size_t>(pad));
    for (int i = 0; i < kept; i++)
        p[pad + i] = m[kept - 1 - i];
    return out;
}

void bigint_trim(bigint& v)
{
    int n = mag_words(v.magnitude);
    const char* p = str_peek(v.magnitude);
    while (n > 0 && get_word(p, n - 1) == 0)
        n--;
    if (4 * n != string_length(v.magnitude))
        v.magnitude = n == 0 ? str() : str_left(v.magnitude, 4 * n);
    if (n == 0)
        v.sign = 0;
}

// --- inspection and order -------------------------------------------------------------

int bigint_word_count(const bigint& v)
{
    return mag_words(v.magnitude);
}

int bigint_byte_length(const bigint& v)
{
    return 4 * mag_words(v.magnitude);
}

bool bigint_equals(const bigint& a, const bigint& b)
{
    return a.sign == b.sign && equals(a.magnitude, b.magnitude);
}

bool bigint_greater(const bigint& a, const bigint& b)
{
    if (a.sign != b.sign)
        return a.sign == 0;
    if (a.sign == 0)
        return magnitude_greater(a.magnitude, b.magnitude);
    return magnitude_greater(b.magnitude, a.magnitude);
}

bool bigint_less(const bigint& a, const bigint& b)
{
    return bigint_greater(b, a);
}

bool bigint_greater_equal(const bigint& a, const bigint& b)
{
    return !bigint_less(a, b);
}

bool bigint_less_equal(const bigint& a, const bigint& b)
{
    return bigint_greater_equal(b, a);
}

bool bigint_equals_int(const bigint& a, int32_t v)
{
    if (v == 0)
        return bigint_is_zero(a);
    if (mag_words(a.magnitude) != 1 || string_length(a.magnitude) != 4)
        return false;
    int64_t wide = v;
    uint32_t absolute = static_cast<uint32_t>(wide < 0 ? -wide : wide);
    return a.sign == (v < 0 ? 1 : 0) && get_word(str_peek(a.magnitude), 0) == absolute;
}

bool bigint_not_equals_int(const bigint& a, int32_t v)
{
    return !bigint_equals_int(a, v);
}

bool bigint_is_zero(const bigint& a)
{
    return string_is_empty(a.magnitude);
}

bool bigint_is_even(const bigint& a)
{
    return !bigint_is_odd(a);
}

bool bigint_is_odd(const bigint& a)
{
    return string_length(a.magnitude) > 0 && (string_char_at(a.magnitude, 0) & 1) != 0;
}

bool bigint_bit(const bigint& a, int i)
{
    if (i < 0 || i / 32 >= mag_words(a.magnitude))
        return false;
    return ((string_char_at(a.magnitude, i / 8) >> (i % 8)) & 1) != 0;
}

int bigint_bit_length(const bigint& a)
{
    int n = mag_words(a.magnitude);
    const char* p = str_peek(a.magnitude);
    while (n > 0 && get_word(p, n - 1) == 0)
        n--;
    if (n == 0)
        return 0;
    uint32_t top = get_word(p, n - 1);
    int bits = 0;
    while (top != 0) {
        bits++;
        top >>= 1;
    }
    return 32 * (n - 1) + bits;
}

// --- arithmetic -------------------------------------------------------------------------

bigint bigint_add(const bigint& a, const bigint& b)
{
    return signed_add(a, b.magnitude, b.sign);
}

bigint bigint_sub(const bigint& a, const bigint& b)
{
    return signed_add(a, b.magnitude, b.sign == 0 ? 1 : 0);
}

void bigint_add_assign(bigint& a, const bigint& b)
{
    bigint r = bigint_add(a, b);
    bigint_assign(a, r);
}

void bigint_sub_assign(bigint& a, const bigint& b)
{
    bigint r = bigint_sub(a, b);
    bigint_assign(a, r);
}

bigint bigint_mul(const bigint& a, const bigint& b)
{
    return make(a.sign != b.sign ? 1 : 0, magnitude_mul(a.magnitude, b.magnitude));
}

bigint bigint_div(const bigint& a, const bigint& b)
{
    str q, r;
    magnitude_divmod(a.magnitude, b.magnitude, q, r);
    return make(a.sign != b.sign ? 1 : 0, q);
}

bigint bigint_mod(const bigint& a, const bigint& m)
{
    str r = magnitude_mod(a.magnitude, m.magnitude);
    // A remainder of zero stays zero: its complement would be abs(m), which
    // is not a remainder at all.
    if (a.sign != m.sign && !string_is_empty(r) && !string_is_empty(a.magnitude))
        r = magnitude_sub(m.magnitude, r);
    return make(0, r);
}

bigint bigint_negate(const bigint& a)
{
    return make(a.sign == 0 ? 1 : 0, a.magnitude);
}

bigint bigint_abs(const bigint& a)
{
    return make(0, a.magnitude);
}

bigint bigint_shift_left(const bigint& a, int bits)
{
    if (bits <= 0)
        return a;
    return make(a.sign, magnitude_shift(a.magnitude, bits));
}

bigint bigint_shift_right(const bigint& a, int bits)
{
    if (bits <= 0)
        return a;
    return make(a.sign, magnitude_shift(a.magnitude, -static_cast<int64_t>(bits)));
}

bigint bigint_div_small(const bigint& a, int32_t d)
{
    if (d == 2)
        return bigint_shift_right(a, 1);
    return bigint_div(a, bigint_from_int(d));
}

// --- modular operations ---------------------------------------------------------------------

bigint bigint_inverse_odd(const bigint& a, const bigint& m)
{
    bigint mod = bigint_abs(m);
    if (bigint_is_zero(a) || bigint_is_even(mod))
        return bigint();
    bigint u = mod;
    bigint v = bigint_abs(a);
    bigint b;
    bigint d = bigint_one;
    do {
        while (bigint_is_even(u)) {
            u = bigint_div_small(u, 2);
            if (bigint_is_odd(b))
                bigint_sub_assign(b, mod);
            b = bigint_div_small(b, 2);
        }
        while (bigint_is_even(v)) {
            v = bigint_div_small(v, 2);
            if (bigint_is_odd(d))
                bigint_sub_assign(d, mod);
            d = bigint_div_small(d, 2);
        }
        if (bigint_greater_equal(u, v)) {
            bigint_sub_assign(u, v);
            bigint_sub_assign(b, d);
        } else {
            bigint_sub_assign(v, u);
            bigint_sub_assign(d, b);
        }
    } while (!bigint_is_zero(u));
    if (!bigint_equals_int(v, 1))
        return bigint();
    while (d.sign == 1)
        bigint_add_assign(d, mod);
    if (!bigint_less(d, mod))
        d = bigint_mod(d, mod);
    return a.sign == 1 ? bigint_negate(d) : d;
}

bigint bigint_inverse(const bigint& a, const bigint& m)
{
    if (m.sign == 1 || bigint_is_zero(m) || bigint_is_zero(a))
        return bigint();
    if (bigint_is_odd(m))
        return bigint_inverse_odd(a, m);
    bigint x = bigint_abs(a);
    if (bigint_is_even(x))
        return bigint();
    const bigint& y = m;
    bigint u = x, v = y;
    bigint A = bigint_one, B, C, D = bigint_one;
    do {
        while (bigint_is_even(u) && !bigint_is_zero(u)) {
            u = bigint_div_small(u, 2);
            if (bigint_is_odd(A) || bigint_is_odd(B)) {
                bigint_add_assign(A, y);
                bigint_sub_assign(B, x);
            }
            A = bigint_div_small(A, 2);
            B = bigint_div_small(B, 2);
        }
        while (bigint_is_even(v) && !bigint_is_zero(v)) {
            v = bigint_div_small(v, 2);
            if (bigint_is_odd(C) || bigint_is_odd(D)) {
                bigint_add_assign(C, y);
                bigint_sub_assign(D, x);
            }
            C = bigint_div_small(C, 2);
            D = bigint_div_small(D, 2);
        }
        if (bigint_greater_equal(u, v)) {
            bigint_sub_assign(u, v);
            bigint_sub_assign(A, C);
            bigint_sub_assign(B, D);
        } else {
            bigint_sub_assign(v, u);
            bigint_sub_assign(C, A);
            bigint_sub_assign(D, B);
        }
    } while (!bigint_is_zero(u));
    if (!bigint_equals_int(v, 1))
        return bigint();
    // C inverts abs(a); a negative a needs its negation.
    return a.sign == 1 ? bigint_negate(C) : C;
}

bigint bigint_power_mod(const bigint& base, const bigint& exponent, const bigint& m)
{
    if (bigint_is_zero(exponent))
        return bigint_one;
    return bigint_mod_exp(base, exponent, m);
}

bigint bigint_mod_exp(const bigint& base, const bigint& e, const bigint& m)
{
    bigint modulus = bigint_abs(m);
    if (bigint_is_zero(modulus))
        return bigint(); // no key or curve was filled in
    if (bigint_equals_int(modulus, 1))
        return bigint();
    bigint x0 = bigint_mod(base, modulus);
    int bits = bigint_bit_length(e);
    if (bits == 0)
        return bigint_one;

    // An odd modulus (every RSA modulus and prime): Montgomery arithmetic on
    // 64-bit limbs, converted once, with a sliding window.
    int limbs = limbs_for_magnitude(modulus.magnitude);
    if (bigint_is_odd(modulus) && limbs <= LIMBS_MAX) {
        mont_modulus mod;
        uint64_t ml[LIMBS_MAX], xl[LIMBS_MAX], rl[LIMBS_MAX];
        limbs_from_magnitude(ml, limbs, modulus.magnitude);
        mont_setup(mod, ml, limbs, false);
        limbs_from_magnitude(xl, limbs, x0.magnitude);
        int e_limbs = limbs_for_magnitude(e.magnitude);
        str e_holder;
        uint64_t* el = take_room<uint64_t>(e_holder, e_limbs);
        limbs_from_magnitude(el, e_limbs, e.magnitude);
        mont_exp_public(rl, xl, el, e_limbs, mod);
        bigint r;
        r.magnitude = limbs_to_magnitude(rl, limbs);
        return r;
    }
    // An even modulus: Barrett reduction on the same limbs, with
    // mu = floor(2^(128 k) / m) computed once.
    if (limbs <= LIMBS_MAX) {
        static thread_local barrett_modulus mod;
        str mu_q, mu_r;
        magnitude_divmod(magnitude_shift(bigint_one.magnitude, int64_t(128) * limbs),
                         modulus.magnitude, mu_q, mu_r);
        mod.n = limbs;
        mod.mu_limbs = limbs_for_magnitude(mu_q);
        if (mod.mu_limbs <= limbs + 1) {
            limbs_from_magnitude(mod.m, limbs, modulus.magnitude);
            limbs_from_magnitude(mod.mu, mod.mu_limbs, mu_q);
            uint64_t xl[LIMBS_MAX], rl[LIMBS_MAX];
            limbs_from_magnitude(xl, limbs, x0.magnitude);
            int e_limbs = limbs_for_magnitude(e.magnitude);
            str e_holder;
            uint64_t* el = take_room<uint64_t>(e_holder, e_limbs);
            limbs_from_magnitude(el, e_limbs, e.magnitude);
            barrett_exp_public(rl, xl, el, e_limbs, mod);
            bigint r;
            r.magnitude = limbs_to_magnitude(rl, limbs);
            return r;
        }
    }

    str hm, hmu, hx, hres, hprod, hq2, hr2, hr;
    uint32_t* wm;
    int k = load_words(modulus.magnitude, hm, wm);
    str mu_q, mu_r;
    magnitude_divmod(magnitude_shift(bigint_one.magnitude, int64_t(64) * k), modulus.magnitude,
                     mu_q, mu_r);
    uint32_t* mu;
    int nmu = load_words(mu_q, hmu, mu);
    uint32_t* x;
    int nx = load_words(x0.magnitude, hx, x, k);
    uint32_t* result = take_zero_words(hres, k);
    result[0] = 1;
    int nresult = 1;
    uint32_t* prod = take_words(hprod, 2 * k);
    barrett_state s;
    s.m = wm;
    s.k = k;
    s.mu = mu;
    s.nmu = nmu;
    s.q2 = take_words(hq2, 2 * k + 2);
    s.r2 = take_words(hr2, k + 1);
    s.r = take_words(hr, k + 1);

    const char* ep = str_peek(e.magnitude);
    for (int i = 0; i < bits; i++) {
        bool set = ((get_word(ep, i / 32) >> (i % 32)) & 1) != 0;
        if (set) {
            int np = mul_words(prod, result, nresult, x, nx);
            nresult = barrett_reduce(s, prod, np, result);
        }
        if (i + 1 == bits)
            break; // the last square would go unused
        int np = mul_words(prod, x, nx, x, nx);
        nx = barrett_reduce(s, prod, np, x);
        if (nx == 1 && x[0] == 1)
            break; // every further power of the base is 1
    }
    bigint r;
    r.magnitude = make_magnitude(result, nresult);
    return r;
}
