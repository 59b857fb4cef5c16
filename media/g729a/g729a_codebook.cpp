// The algebraic codebook search, in the standard's fixed-point steps.
//
// Sums of products run in plain 32-bit arithmetic whenever Cauchy-Schwarz
// bounds every partial sum within 32 bits, which makes them equal to the
// saturating chain; otherwise the chain runs step by step.
#include "media/g729a/g729a_codebook.h"
#include <algorithm>
#include <cstring>
#include "media/g729a/g729a_operators.h"

namespace {
const int SUBFRAME = 40;
const int TRACK_POSITIONS = 8;

int64_t energy_of(const int16_t* v, int n)
{
    int64_t e = 0;
    for (int i = 0; i < n; i++)
        e += int32_t(v[i]) * v[i];
    return e;
}

// True when |Σ 2·a·b| over any run of the two vectors stays within 32 bits.
bool products_fit(int64_t energy_a, int64_t energy_b)
{
    return static_cast<__int128>(4) * energy_a * energy_b <= static_cast<__int128>(G729A_MAX32) * G729A_MAX32;
}

// The correlation matrix of the scaled response, signs folded in: rr[i][j]
// for every pair of positions, though the search reads only its 616 terms.
struct matrix {
    int16_t rr[SUBFRAME][SUBFRAME];
};

// rr(i, j) = upper half of Σ over n = 0 .. 39 - max(i, j) of
// 2·hs[n]·hs[n + |i - j|]: one running sum along each diagonal, its upper
// half taken at every position as it grows. Without saturation all
// diagonals advance together, n by n, which vectorises.
void fill_matrix(const int16_t hs[40], matrix& m)
{
    if (2 * energy_of(hs, SUBFRAME) <= G729A_MAX32) {
        int32_t running[SUBFRAME] = {};
        for (int n = 0; n < SUBFRAME; n++) {
            const int32_t h = hs[n];
            const int count = SUBFRAME - n;
            for (int d = 0; d < count; d++)
                running[d] += 2 * (h * hs[n + d]);
            int16_t* row = m.rr[SUBFRAME - 1 - n];
            for (int d = 0; d < count; d++)
                row[SUBFRAME - 1 - n - d] = g729a_high16(running[d]);
        }
        for (int j = 0; j < SUBFRAME; j++)
            for (int i = 0; i < j; i++)
                m.rr[i][j] = m.rr[j][i];
        return;
    }
    for (int d = 0; d < SUBFRAME; d++) {
        int32_t running = 0;
        for (int n = 0; n < SUBFRAME - d; n++) {
            running = g729a_mac32(running, hs[n], hs[n + d]);
            const int j = SUBFRAME - 1 - n, i = j - d;
            m.rr[i][j] = m.rr[j][i] = g729a_high16(running);
        }
    }
}

struct candidate {
    int16_t sq;    // the squared correlation, mult16(ps, ps)
    int16_t alpha; // the energy estimate
};

// A later candidate wins only when strictly better: ties keep the earlier.
inline bool beats(int16_t sq, int16_t alpha, const candidate& best)
{
    return g729a_msu32(g729a_mult32(best.alpha, sq), best.sq, alpha) > 0;
}

// The two positions of a track with the largest d, the first found first
// among equals.
void two_largest(const int16_t d[40], int track, int out[2])
{
    int16_t largest = -1;
    for (int p = track; p < SUBFRAME; p += 5)
        if (d[p] > largest) {
            largest = d[p];
            out[0] = p;
        }
    largest = -1;
    for (int p = track; p < SUBFRAME; p += 5)
        if (p != out[0] && d[p] > largest) {
            largest = d[p];
            out[1] = p;
        }
}

// Phase A of the search: the best pair of the two strongest positions of
// track first and every position of track second.
void best_pair(const int16_t d[40], const matrix& m, int first, int second, int& a, int& b, int16_t& ps_out,
               int16_t& alpha_out)
{
    candidate best = {-1, 1};
    int strongest[2] = {first, first};
    two_largest(d, first, strongest);
    a = strongest[0];
    b = second;
    ps_out = 0;
    alpha_out = 1;
    for (int i : strongest) {
        for (int j = second; j < SUBFRAME; j += 5) {
            int16_t ps = g729a_add16(d[i], d[j]);
            int32_t L = g729a_mult32(m.rr[i][i], 8192);
            L = g729a_mac32(L, m.rr[i][j], 16384);
            L = g729a_mac32(L, m.rr[j][j], 8192);
            int16_t alpha = g729a_round16(L);
            int16_t sq = g729a_mult16(ps, ps);
            if (beats(sq, alpha, best)) {
                best = {sq, alpha};
                a = i;
                b = j;
                ps_out = ps;
                alpha_out = alpha;
            }
        }
    }
}

// Phase B: with the pair (p, q) fixed, the best pair of track outer (each
// position) and track inner (each position, its cross terms with p and q
// gathered in v first). Returns the phase's best.
candidate best_completion(const int16_t d[40], const matrix& m, int p, int q, int16_t ps0, int16_t alpha_pair,
                          int outer, int inner, int& o_out, int& i_out)
{
    int16_t v[TRACK_POSITIONS];
    for (int k = 0; k < TRACK_POSITIONS; k++) {
        int j = inner + 5 * k;
        int32_t L = g729a_mult32(m.rr[p][j], 8192);
        L = g729a_mac32(L, m.rr[q][j], 8192);
        L = g729a_mac32(L, m.rr[j][j], 4096);
        v[k] = g729a_round16(L);
    }
    const int32_t alpha0 = g729a_mult32(alpha_pair, 8192);
    candidate best = {-1, 1};
    o_out = outer;
    i_out = inner;
    for (int o = outer; o < SUBFRAME; o += 5) {
        int32_t alpha1 = g729a_mac32(alpha0, m.rr[p][o], 4096);
        alpha1 = g729a_mac32(alpha1, m.rr[q][o], 4096);
        alpha1 = g729a_mac32(alpha1, m.rr[o][o], 2048);
        int16_t ps1 = g729a_add16(ps0, d[o]);
        for (int k = 0; k < TRACK_POSITIONS; k++) {
            int j = inner + 5 * k;
            int16_t ps = g729a_add16(ps1, d[j]);
            int32_t L = g729a_mac32(alpha1, m.rr[o][j], 4096);
            L = g729a_mac32(L, v[k], 16384);
            int16_t alpha = g729a_round16(L);
            int16_t sq = g729a_mult16(ps, ps);
            if (beats(sq, alpha, best)) {
                best = {sq, alpha};
                o_out = o;
                i_out = j;
            }
        }
    }
    return best;
}
} // namespace

void g729a_correlate_target(const int16_t h[40], const int16_t x[40], int16_t d[40])
{
    int32_t y32[SUBFRAME];
    const bool plain = products_fit(energy_of(x, SUBFRAME), energy_of(h, SUBFRAME));
    int32_t largest = 0;
    for (int i = 0; i < SUBFRAME; i++) {
        int32_t L = 0;
        if (plain) {
            for (int j = i; j < SUBFRAME; j++)
                L += int32_t(x[j]) * h[j - i];
            L *= 2;
        } else {
            for (int j = i; j < SUBFRAME; j++)
                L = g729a_mac32(L, x[j], h[j - i]);
        }
        y32[i] = L;
        int32_t a = g729a_abs32(L);
        if (g729a_sub32(a, largest) > 0)
            largest = a;
    }
    int16_t j = g729a_norm32(largest);
    if (j > 16)
        j = 16;
    j = static_cast<int16_t>(18 - j);
    for (int i = 0; i < SUBFRAME; i++)
        d[i] = g729a_low16(g729a_shift_right32(y32[i], j));
}

int16_t g729a_codebook_search(const int16_t x[40], int16_t h[40], int16_t lag, int16_t sharpening, int16_t code[40],
                              int16_t y[40], int16_t* signs)
{
    // Pitch sharpening of the response; a lag below 20 compounds.
    const int16_t sharp = g729a_shift_left16(sharpening, 1); // Q15
    if (lag < SUBFRAME)
        for (int i = lag; i < SUBFRAME; i++)
            h[i] = g729a_add16(h[i], g729a_mult16(h[i - lag], sharp));

    // The matrix from a copy scaled to a safe and useful range.
    int16_t hs[SUBFRAME];
    int64_t e64 = 0;
    for (int n = 0; n < SUBFRAME; n++)
        e64 += 2 * int64_t(h[n]) * h[n];
    // Non-negative terms: the saturating chain ends at the clamped sum.
    const int32_t energy = e64 > G729A_MAX32 ? int32_t(G729A_MAX32) : static_cast<int32_t>(e64);
    if (g729a_sub16(g729a_high16(energy), 32000) > 0) {
        for (int n = 0; n < SUBFRAME; n++)
            hs[n] = static_cast<int16_t>(h[n] >> 1);
    } else {
        int16_t k = static_cast<int16_t>(g729a_norm32(energy) >> 1);
        for (int n = 0; n < SUBFRAME; n++)
            hs[n] = g729a_shift_left16(h[n], k);
    }
    matrix m;
    fill_matrix(hs, m);

    // Signs from the backward-filtered target, d made non-negative.
    int16_t d[SUBFRAME], sign[SUBFRAME];
    bool negative[SUBFRAME];
    g729a_correlate_target(h, x, d);
    for (int i = 0; i < SUBFRAME; i++) {
        negative[i] = d[i] < 0;
        sign[i] = negative[i] ? -1 : 1;
        if (negative[i])
            d[i] = g729a_negate16(d[i]);
    }
    // An exact sign change of the cross terms, the diagonal's sign times
    // itself leaving it alone. Bounded by the scaled energy, a term reaches
    // -32768 only when the sums saturate; that one becomes 32767.
    for (int i = 0; i < SUBFRAME; i++)
        for (int j = 0; j < SUBFRAME; j++)
            m.rr[i][j] = static_cast<int16_t>(std::min(int(m.rr[i][j]) * sign[i] * sign[j], 32767));

    candidate overall = {-1, 1};
    int pulse[4] = {0, 1, 2, 3};
    for (int track = 3; track <= 4; track++) {
        // Pulses 2 and 3 first, then 0 and 1 around them.
        int i2, i3, i0, i1;
        int16_t ps, alpha;
        best_pair(d, m, 2, track, i2, i3, ps, alpha);
        candidate c = best_completion(d, m, i2, i3, ps, alpha, 0, 1, i0, i1);
        if (beats(c.sq, c.alpha, overall)) {
            overall = c;
            pulse[0] = i0;
            pulse[1] = i1;
            pulse[2] = i2;
            pulse[3] = i3;
        }
        // Pulses 3 and 0 first, then 1 and 2.
        best_pair(d, m, track, 0, i3, i0, ps, alpha);
        c = best_completion(d, m, i3, i0, ps, alpha, 1, 2, i1, i2);
        if (beats(c.sq, c.alpha, overall)) {
            overall = c;
            pulse[0] = i0;
            pulse[1] = i1;
            pulse[2] = i2;
            pulse[3] = i3;
        }
    }

    memset(code, 0, SUBFRAME * sizeof(int16_t));
    memset(y, 0, SUBFRAME * sizeof(int16_t));
    int16_t sign_bits = 0;
    for (int k = 0; k < 4; k++) {
        const int p = pulse[k];
        if (negative[p]) {
            code[p] = -8192;
            for (int n = 0; n < SUBFRAME - p; n++)
                y[p + n] = g729a_sub16(y[p + n], h[n]);
        } else {
            code[p] = 8191;
            sign_bits = static_cast<int16_t>(sign_bits | (1 << k));
            for (int n = 0; n < SUBFRAME - p; n++)
                y[p + n] = g729a_add16(y[p + n], h[n]);
        }
    }
    *signs = sign_bits;

    // p / 5 as the standard forms it: the multiplier is a little above 0.2.
    int16_t q[4];
    for (int k = 0; k < 4; k++)
        q[k] = g729a_mult16(static_cast<int16_t>(pulse[k]), 6554);
    const int track4 = pulse[3] - 5 * q[3] - 3; // 0 on track 3, 1 on track 4
    const int16_t index = static_cast<int16_t>(q[0] + 8 * q[1] + 64 * q[2] + 512 * (2 * q[3] + track4));

    if (lag < SUBFRAME)
        for (int i = lag; i < SUBFRAME; i++)
            code[i] = g729a_add16(code[i], g729a_mult16(code[i - lag], sharp));
    return index;
}
