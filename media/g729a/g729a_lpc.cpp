// LP analysis, in the standard's fixed-point steps.
#include "media/g729a/g729a_lpc.h"
#include <cstring>
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

namespace {
const int WINDOW = 240;
const int ORDER = 10;
const int GRID_POINTS = 50;
} // namespace

void g729a_autocorrelation(const int16_t window[240], int16_t r_h[11], int16_t r_l[11])
{
    int16_t y[WINDOW];
    for (int n = 0; n < WINDOW; n++)
        y[n] = g729a_mult16_round(window[n], g729a_analysis_window[n]);
    // The squares only grow the sum, so the chain overflows exactly when the
    // whole sum leaves 32 bits.
    int64_t energy;
    for (;;) {
        g729a_overflow = 0;
        energy = 1;
        for (int n = 0; n < WINDOW; n++)
            energy += 2 * int64_t(y[n]) * y[n];
        if (energy <= G729A_MAX32)
            break;
        // C's division truncates toward zero: -5 gives -1, not the -2 of a shift.
        for (int n = 0; n < WINDOW; n++)
            y[n] = static_cast<int16_t>(y[n] / 4);
    }
    int32_t L = static_cast<int32_t>(energy);
    int16_t s = g729a_norm32(L);
    g729a_split_dpf(g729a_shift_left32(L, s), r_h[0], r_l[0]);
    // Each lag's sum, every partial one too, stays within half the energy.
    for (int i = 1; i <= ORDER; i++) {
        int32_t sum = 0;
        for (int n = 0; n < WINDOW - i; n++)
            sum += int32_t(y[n]) * y[n + i];
        g729a_split_dpf(g729a_shift_left32(2 * sum, s), r_h[i], r_l[i]);
    }
}

void g729a_apply_lag_window(int16_t order, int16_t r_h[11], int16_t r_l[11])
{
    for (int i = 1; i <= order; i++) {
        int32_t L = g729a_mult_dpf(r_h[i], r_l[i], g729a_lag_window_high[i - 1], g729a_lag_window_low[i - 1]);
        g729a_split_dpf(L, r_h[i], r_l[i]);
    }
}

// 1 - K², K in double precision, as the split the recursion multiplies by.
static void one_minus_square(int16_t k_h, int16_t k_l, int16_t& hi, int16_t& lo)
{
    int32_t t = g729a_abs32(g729a_mult_dpf(k_h, k_l, k_h, k_l));
    g729a_split_dpf(g729a_sub32(G729A_MAX32, t), hi, lo);
}

void g729a_levinson_durbin(const int16_t r_h[11], const int16_t r_l[11], int16_t a[11], int16_t rc[10])
{
    g729a_state& st = *g729a_current_state;
    // Coefficients in Q27, double precision.
    int16_t a_h[ORDER + 1], a_l[ORDER + 1], an_h[ORDER + 1], an_l[ORDER + 1];
    int16_t k_h, k_l, hi, lo;

    int32_t t1 = g729a_join_dpf(r_h[1], r_l[1]);
    int32_t K = g729a_divide_dpf(g729a_abs32(t1), r_h[0], r_l[0]);
    if (t1 > 0)
        K = g729a_negate32(K);
    g729a_split_dpf(K, k_h, k_l);
    rc[0] = k_h;
    g729a_split_dpf(g729a_shift_right32(K, 4), a_h[1], a_l[1]);

    // The prediction error, normalised: alpha · 2^-exponent.
    one_minus_square(k_h, k_l, hi, lo);
    int32_t alpha = g729a_mult_dpf(r_h[0], r_l[0], hi, lo);
    int16_t exponent = g729a_norm32(alpha);
    int16_t alpha_h, alpha_l;
    g729a_split_dpf(g729a_shift_left32(alpha, exponent), alpha_h, alpha_l);

    for (int i = 2; i <= ORDER; i++) {
        int32_t t0 = 0;
        for (int j = 1; j < i; j++)
            t0 = g729a_add32(t0, g729a_mult_dpf(r_h[j], r_l[j], a_h[i - j], a_l[i - j]));
        t0 = g729a_shift_left32(t0, 4);
        t0 = g729a_add32(t0, g729a_join_dpf(r_h[i], r_l[i]));
        K = g729a_divide_dpf(g729a_abs32(t0), alpha_h, alpha_l);
        if (t0 > 0)
            K = g729a_negate32(K);
        // Saturates: a coefficient of 1 or more reaches the test as +-1.
        K = g729a_shift_left32(K, exponent);
        g729a_split_dpf(K, k_h, k_l);
        rc[i - 1] = k_h;
        if (g729a_abs16(k_h) > 32750) {
            // Unstable: the last stable filter stands in for this one.
            memcpy(a, st.lpc_prev_a, sizeof st.lpc_prev_a);
            rc[0] = st.lpc_prev_rc[0];
            rc[1] = st.lpc_prev_rc[1];
            return;
        }
        for (int j = 1; j < i; j++) {
            int32_t t = g729a_mult_dpf(k_h, k_l, a_h[i - j], a_l[i - j]);
            t = g729a_add32(t, g729a_join_dpf(a_h[j], a_l[j]));
            g729a_split_dpf(t, an_h[j], an_l[j]);
        }
        g729a_split_dpf(g729a_shift_right32(K, 4), an_h[i], an_l[i]);

        one_minus_square(k_h, k_l, hi, lo);
        alpha = g729a_mult_dpf(alpha_h, alpha_l, hi, lo);
        int16_t j = g729a_norm32(alpha);
        g729a_split_dpf(g729a_shift_left32(alpha, j), alpha_h, alpha_l);
        exponent = g729a_add16(exponent, j);
        for (int m = 1; m <= i; m++) {
            a_h[m] = an_h[m];
            a_l[m] = an_l[m];
        }
    }
    a[0] = 4096;
    for (int i = 1; i <= ORDER; i++)
        a[i] = g729a_round16(g729a_shift_left32(g729a_join_dpf(a_h[i], a_l[i]), 1));
    memcpy(st.lpc_prev_a, a, sizeof st.lpc_prev_a);
    st.lpc_prev_rc[0] = rc[0];
    st.lpc_prev_rc[1] = rc[1];
}

// C(x) of a sum or difference polynomial f (Q11, 6 coefficients) at the
// cosine x (Q15), by the Chebyshev recursion in Q24.
static int16_t chebyshev(int16_t x, const int16_t f[6])
{
    int16_t b2_h = 256, b2_l = 0; // 1.0
    int16_t b1_h, b1_l;
    int32_t t = g729a_mac32(g729a_mult32(x, 512), f[1], 4096);
    g729a_split_dpf(t, b1_h, b1_l);
    for (int k = 2; k <= 4; k++) {
        t = g729a_shift_left32(g729a_mult_dpf16(b1_h, b1_l, x), 1);
        t = g729a_mac32(t, b2_h, -32768);
        t = g729a_msu32(t, b2_l, 1);
        t = g729a_mac32(t, f[k], 4096);
        b2_h = b1_h;
        b2_l = b1_l;
        g729a_split_dpf(t, b1_h, b1_l);
    }
    t = g729a_mult_dpf16(b1_h, b1_l, x);
    t = g729a_mac32(t, b2_h, -32768);
    t = g729a_msu32(t, b2_l, 1);
    t = g729a_mac32(t, f[5], 2048);
    return g729a_high16(g729a_shift_left32(t, 7));
}

void g729a_lpc_to_lsp(const int16_t a[11], int16_t lsp[10], const int16_t fallback[10])
{
    // F1 from the half sums, F2 from the half differences of a[i+1] and a[10-i].
    int16_t f1[6], f2[6];
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; i++) {
        int32_t base = g729a_mult32(a[i + 1], 16384);
        int16_t x = g729a_high16(g729a_mac32(base, a[10 - i], 16384));
        f1[i + 1] = g729a_sub16(x, f1[i]);
        int16_t y = g729a_high16(g729a_msu32(base, a[10 - i], 16384));
        f2[i + 1] = g729a_add16(y, f2[i]);
    }

    // The roots of F1 and F2 alternate, so the search switches polynomial
    // after each one and goes on from it.
    const int16_t* grid = g729a_lsp_grid;
    const int16_t* f = f1;
    int found = 0;
    int16_t x_low = grid[0];
    int16_t y_low = chebyshev(x_low, f);
    int j = 0;
    while (found < ORDER && j < GRID_POINTS) {
        j++;
        int16_t x_high = x_low, y_high = y_low;
        x_low = grid[j];
        y_low = chebyshev(x_low, f);
        if (g729a_mult32(y_low, y_high) > 0)
            continue;
        for (int b = 0; b < 2; b++) {
            int16_t x_mid = g729a_add16(static_cast<int16_t>(x_low >> 1), static_cast<int16_t>(x_high >> 1));
            int16_t y_mid = chebyshev(x_mid, f);
            if (g729a_mult32(y_low, y_mid) <= 0) {
                y_high = y_mid;
                x_high = x_mid;
            } else {
                y_low = y_mid;
                x_low = x_mid;
            }
        }
        // The root by linear interpolation between the two ends.
        int16_t dx = g729a_sub16(x_high, x_low);
        int16_t dy = g729a_sub16(y_high, y_low);
        int16_t root;
        if (dy == 0) {
            root = x_low;
        } else {
            int16_t y = g729a_abs16(dy);
            int16_t s = g729a_norm16(y);
            y = g729a_shift_left16(y, s);
            int16_t q = g729a_divide16(16383, y);
            q = g729a_low16(g729a_shift_right32(g729a_mult32(dx, q), g729a_sub16(20, s)));
            if (dy < 0)
                q = g729a_negate16(q);
            root = g729a_sub16(x_low, g729a_low16(g729a_shift_right32(g729a_mult32(y_low, q), 11)));
        }
        lsp[found++] = root;
        x_low = root;
        f = f == f1 ? f2 : f1;
        y_low = chebyshev(x_low, f);
    }
    if (found < ORDER)
        memcpy(lsp, fallback, ORDER * sizeof(int16_t));
}
