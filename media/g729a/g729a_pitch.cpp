// Pitch analysis and the adaptive codebook, in the standard's fixed-point
// steps.
#include "media/g729a/g729a_pitch.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "media/g729a/g729a_codebook.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

// Σ 2·x[i·step]·y[i·step] for i < count by the saturating chain, starting
// from L; the plain 64-bit sum where no partial sum can leave 32 bits.
static int32_t mac_chain(int32_t L, const int16_t* x, const int16_t* y, int count, int step)
{
    int64_t s = L, bound = L < 0 ? -int64_t(L) : L;
    for (int i = 0; i < count * step; i += step) {
        int64_t t = 2 * int64_t(x[i]) * y[i];
        s += t;
        bound += t < 0 ? -t : t;
    }
    if (bound <= G729A_MAX32)
        return static_cast<int32_t>(s);
    for (int i = 0; i < count * step; i += step)
        L = g729a_mac32(L, x[i], y[i]);
    return L;
}

namespace {
// The open-loop search's working copy: C(T) and the energy at lag T over
// every second sample of the frame. When twice the copy's energy fits 32
// bits, Cauchy-Schwarz keeps every partial sum in range, so the plain sums
// over the even and odd samples, stored apart to run contiguously, are
// the chain's; otherwise the chain runs.
struct decimated {
    const int16_t* x; // x[0] the frame's first sample, x[-143] readable
    int pairs;        // products per sum: length / 2
    bool plain;
    int16_t part[2][112]; // x[i] at part[(i + 144) & 1][(i + 144) >> 1]

    const int16_t* at(int i) const { return &part[(i + 144) & 1][(i + 144) >> 1]; }
    int32_t correlation(int T) const
    {
        if (!plain)
            return mac_chain(0, x, x - T, pairs, 2);
        const int16_t* a = at(0);
        const int16_t* b = at(-T);
        int32_t s = 0;
        for (int m = 0; m < pairs; m++)
            s += int32_t(a[m]) * b[m];
        return 2 * s;
    }
    int32_t energy(int T) const
    {
        if (!plain)
            return mac_chain(1, x - T, x - T, pairs, 2);
        const int16_t* b = at(-T);
        int32_t s = 0;
        for (int m = 0; m < pairs; m++)
            s += int32_t(b[m]) * b[m];
        return 1 + 2 * s;
    }
};

void decimate(decimated& d, const int16_t* x, int max_lag, int length)
{
    d.x = x;
    d.pairs = length / 2;
    int64_t q = 0;
    for (int i = -max_lag; i < length; i++) {
        q += int32_t(x[i]) * x[i];
        d.part[(i + 144) & 1][(i + 144) >> 1] = x[i];
    }
    d.plain = 2 * q + 1 <= G729A_MAX32;
}

// The normalised maximum of one section: C(T)/sqrt(energy of T), low half.
int16_t normalised(const decimated& d, int16_t lag, int32_t best)
{
    int32_t inverse = g729a_inverse_sqrt(d.energy(lag));
    int16_t bh, bl, ih, il;
    g729a_split_dpf(best, bh, bl);
    g729a_split_dpf(inverse, ih, il);
    return g729a_low16(g729a_mult_dpf(bh, bl, ih, il));
}

// The lag of from..to (by step) with the strictly largest correlation,
// starting below any sum, so ties keep the smaller lag.
int16_t best_lag(const decimated& d, int from, int to, int step, int32_t& best)
{
    best = G729A_MIN32;
    int16_t lag = static_cast<int16_t>(from);
    for (int t = from; t <= to; t += step) {
        int32_t c = d.correlation(t);
        if (g729a_sub32(c, best) > 0) {
            best = c;
            lag = static_cast<int16_t>(t);
        }
    }
    return lag;
}
} // namespace

int16_t g729a_open_loop_pitch(const int16_t signal[], int16_t max_lag, int16_t length)
{
    int16_t buffer[143 + 80];
    if (max_lag > 143)
        max_lag = 143;
    if (length > 80)
        length = 80;
    int16_t* x = buffer + max_lag;
    g729a_overflow = 0;
    int32_t E = 0;
    for (int i = -max_lag; i < length; i += 2)
        E = g729a_mac32(E, signal[i], signal[i]);
    if (g729a_overflow == 1) {
        for (int i = -max_lag; i < length; i++)
            x[i] = static_cast<int16_t>(signal[i] >> 3);
    } else if (g729a_sub32(E, 1048576) < 0) {
        for (int i = -max_lag; i < length; i++)
            x[i] = g729a_shift_left16(signal[i], 3);
    } else {
        for (int i = -max_lag; i < length; i++)
            x[i] = signal[i];
    }
    decimated copy;
    decimate(copy, x, max_lag, length);

    int32_t c1, c2, c3;
    int16_t t1 = best_lag(copy, 20, 39, 1, c1);
    int16_t m1 = normalised(copy, t1, c1);
    int16_t t2 = best_lag(copy, 40, 79, 1, c2);
    int16_t m2 = normalised(copy, t2, c2);
    int16_t t3 = best_lag(copy, 80, 142, 2, c3);
    // One step either side of the even winner.
    const int around[2] = {t3 + 1, t3 - 1};
    for (int t : around) {
        int32_t c = copy.correlation(t);
        if (g729a_sub32(c, c3) > 0) {
            c3 = c;
            t3 = static_cast<int16_t>(t);
        }
    }
    int16_t m3 = normalised(copy, t3, c3);

    // Favour the shorter lag when a longer one is about its multiple.
    int16_t d = g729a_sub16(g729a_shift_left16(t2, 1), t3);
    if (g729a_sub16(g729a_abs16(d), 5) < 0)
        m2 = g729a_add16(m2, static_cast<int16_t>(m3 >> 2));
    d = g729a_add16(d, t2);
    if (g729a_sub16(g729a_abs16(d), 7) < 0)
        m2 = g729a_add16(m2, static_cast<int16_t>(m3 >> 2));
    d = g729a_sub16(g729a_shift_left16(t1, 1), t2);
    if (g729a_sub16(g729a_abs16(d), 5) < 0)
        m1 = g729a_add16(m1, g729a_mult16(m2, 6554));
    d = g729a_add16(d, t1);
    if (g729a_sub16(g729a_abs16(d), 7) < 0)
        m1 = g729a_add16(m1, g729a_mult16(m2, 6554));

    if (g729a_sub16(m1, m2) < 0) {
        m1 = m2;
        t1 = t2;
    }
    if (g729a_sub16(m1, m3) < 0)
        t1 = t3;
    return t1;
}

void g729a_long_term_predict(int16_t exc[], int16_t lag, int16_t fraction, int16_t length)
{
    const int16_t* h30 = g729a_pitch_interp_filter;
    int16_t* p = exc - lag;
    int f = -fraction;
    if (f < 0) {
        f += 3;
        p--;
    }
    // One 20-tap filter over p[n - 9 .. n + 10]: the taps before the point
    // from h30[f + 3i], those after it from h30[3 - f + 3i].
    int16_t taps[20];
    int64_t tap_sum = 0;
    for (int i = 0; i < 10; i++) {
        taps[9 - i] = h30[f + 3 * i];
        taps[10 + i] = h30[3 - f + 3 * i];
        tap_sum += std::abs(int(h30[f + 3 * i])) + std::abs(int(h30[3 - f + 3 * i]));
    }
    // The taps' magnitudes times the largest sample read bound each sum.
    int64_t largest = 0;
    for (const int16_t* q = p - 9; q < exc; q++)
        largest = std::max<int64_t>(largest, std::abs(int(*q)));
    if (p + length + 10 <= exc && length <= 40 && 2 * tap_sum * largest <= G729A_MAX32) {
        // Every sample read lies before this call's output: tap by tap over
        // the block, which vectorises.
        int32_t s[40] = {};
        for (int k = 0; k < 20; k++) {
            const int32_t c = taps[k];
            const int16_t* x = p - 9 + k;
            for (int n = 0; n < length; n++)
                s[n] += c * x[n];
        }
        for (int n = 0; n < length; n++)
            exc[n] = g729a_round16(2 * s[n]);
        return;
    }
    for (int n = 0; n < length; n++) {
        // For a lag below the subframe the filter reads samples this loop
        // wrote (the standard's repetition of short lags): they join the
        // bound as they are written. Below 11 it would read ones not yet
        // written, whose size the bound does not know.
        const int16_t* x = p + n - 9;
        int32_t L;
        if (lag > 10 && 2 * tap_sum * largest <= G729A_MAX32) {
            int32_t s = 0;
            for (int k = 0; k < 20; k++)
                s += int32_t(x[k]) * taps[k];
            L = 2 * s;
        } else {
            // The standard's order: the pairs i = 0..9, before then after.
            L = 0;
            for (int i = 0; i < 10; i++) {
                L = g729a_mac32(L, x[9 - i], taps[9 - i]);
                L = g729a_mac32(L, x[10 + i], taps[10 + i]);
            }
        }
        exc[n] = g729a_round16(L);
        largest = std::max<int64_t>(largest, std::abs(int(exc[n])));
    }
}

namespace {
int64_t sum_of_squares(const int16_t* v, int n)
{
    int64_t e = 0;
    for (int i = 0; i < n; i++)
        e += int32_t(v[i]) * v[i];
    return e;
}

// Σ 2·a·b over n: plain when Cauchy-Schwarz bounds every partial sum by
// 2·sqrt(energy_a · energy_b) within 32 bits (the energies cover a and b),
// else the saturating chain.
int32_t bounded_correlation(const int16_t* a, int64_t energy_a, const int16_t* b, int64_t energy_b, int n)
{
    if (static_cast<__int128>(4) * energy_a * energy_b > static_cast<__int128>(G729A_MAX32) * G729A_MAX32)
        return mac_chain(0, a, b, n, 1);
    int32_t s = 0;
    for (int i = 0; i < n; i++)
        s += int32_t(a[i]) * b[i];
    return 2 * s;
}
} // namespace

int16_t g729a_closed_loop_pitch(int16_t exc[], const int16_t target[], const int16_t h[], int16_t length,
                                int16_t lag_min, int16_t lag_max, int16_t subframe_start, int16_t* fraction)
{
    int16_t D[40];
    g729a_correlate_target(h, target, D);
    if (length > 40)
        length = 40;
    const int64_t energy_d = sum_of_squares(D, length);
    // Every lag of the range reads within exc[-lag_max .. length - 1 - lag_min].
    const int64_t energy_past = sum_of_squares(exc - lag_max, length + lag_max - lag_min);
    int32_t best = G729A_MIN32;
    int16_t lag = lag_min;
    for (int t = lag_min; t <= lag_max; t++) {
        int32_t c = bounded_correlation(D, energy_d, exc - t, energy_past, length);
        if (g729a_sub32(c, best) > 0) {
            best = c;
            lag = static_cast<int16_t>(t);
        }
    }
    auto correlation = [&] { return bounded_correlation(D, energy_d, exc, sum_of_squares(exc, length), length); };
    g729a_long_term_predict(exc, lag, 0, length);
    best = correlation();
    *fraction = 0;
    // Long lags of the first subframe are coded without fractions.
    if (subframe_start == 0 && lag > 84)
        return lag;
    int16_t kept[40];
    memcpy(kept, exc, length * sizeof(int16_t));
    g729a_long_term_predict(exc, lag, -1, length);
    int32_t c = correlation();
    if (g729a_sub32(c, best) > 0) {
        best = c;
        *fraction = -1;
        memcpy(kept, exc, length * sizeof(int16_t));
    }
    g729a_long_term_predict(exc, lag, 1, length);
    c = correlation();
    if (g729a_sub32(c, best) > 0)
        *fraction = 1;
    else
        memcpy(exc, kept, length * sizeof(int16_t));
    return lag;
}

static int32_t energy_chain(int32_t L, const int16_t* y, int length) { return mac_chain(L, y, y, length, 1); }

int16_t g729a_pitch_gain(const int16_t target[], const int16_t y[], int16_t terms[4], int16_t length)
{
    int16_t y4[40];
    if (length > 40)
        length = 40;
    for (int n = 0; n < length; n++)
        y4[n] = static_cast<int16_t>(y[n] >> 2);

    g729a_overflow = 0;
    int32_t s = energy_chain(1, y, length);
    int16_t e_yy, yy;
    if (g729a_overflow == 0) {
        e_yy = g729a_norm32(s);
        yy = g729a_round16(g729a_shift_left32(s, e_yy));
    } else {
        s = energy_chain(1, y4, length);
        e_yy = g729a_norm32(s);
        yy = g729a_round16(g729a_shift_left32(s, e_yy));
        e_yy = g729a_sub16(e_yy, 4);
    }

    g729a_overflow = 0;
    s = mac_chain(0, target, y, length, 1);
    int16_t e_xy, xy;
    if (g729a_overflow == 0) {
        e_xy = g729a_norm32(s);
        xy = g729a_round16(g729a_shift_left32(s, e_xy));
    } else {
        s = mac_chain(0, target, y4, length, 1);
        e_xy = g729a_norm32(s);
        xy = g729a_round16(g729a_shift_left32(s, e_xy));
        e_xy = g729a_sub16(e_xy, 2);
    }

    terms[0] = yy;
    terms[1] = g729a_sub16(15, e_yy);
    terms[2] = xy;
    terms[3] = g729a_sub16(15, e_xy);
    if (xy <= 0) {
        terms[3] = -15;
        return 0;
    }
    int16_t g = g729a_divide16(static_cast<int16_t>(xy >> 1), yy);
    g = g729a_shift_right16(g, g729a_sub16(e_xy, e_yy));
    if (g > 19661)
        g = 19661;
    return g;
}
