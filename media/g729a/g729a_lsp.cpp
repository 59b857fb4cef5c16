// LSP conversions, in the standard's fixed-point steps.
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

// Converts spectral pairs between cosines and angles by table lookup with linear interpolation,
// and turns the cosines into LP coefficients by multiplying out two polynomials. The subframe
// interpolation runs that expansion on a mid-point vector and on the new one. The way to angles
// needs cosines in falling order, because its table index moves only downwards.
void g729a_lsp_to_lsf(const int16_t lsp[], int16_t lsf[], int16_t count)
{
    // The cosine table falls with k: each search goes on where the last
    // (higher) coefficient stopped.
    int k = 63;
    for (int i = count - 1; i >= 0; i--) {
        while (k > 0 && g729a_cosine_table[k] < lsp[i])
            k--;
        int16_t offset = g729a_sub16(lsp[i], g729a_cosine_table[k]);
        int32_t L = g729a_mult32(g729a_arccos_slope[k], offset);
        int16_t f = g729a_add16(static_cast<int16_t>(k << 9), g729a_low16(g729a_shift_right32(L, 12)));
        lsf[i] = g729a_mult16(f, 25736); // 2π in Q12
    }
}

void g729a_lsf_to_lsp(const int16_t lsf[], int16_t lsp[], int16_t count)
{
    for (int i = 0; i < count; i++) {
        int16_t f = g729a_mult16(lsf[i], 20861); // 1/(2π) in Q17
        int k = f >> 8;
        int16_t offset = static_cast<int16_t>(f & 0xFF);
        // An LSF of π, 25736 in Q13, gives f = 16384 and k = 64; the clamp keeps the lookup in
        // segment 63.
        if (k > 63)
            k = 63;
        if (k < 0) // no stable LSF vector gets here
            k = 0;
        int32_t L = g729a_mult32(g729a_cosine_slope[k], offset);
        lsp[i] = g729a_add16(g729a_cosine_table[k], g729a_low16(g729a_shift_right32(L, 13)));
    }
}

void g729a_weight_lpc(const int16_t a[], int16_t gamma, int16_t order, int16_t ap[])
{
    ap[0] = a[0];
    int16_t g = gamma;
    for (int i = 1; i < order; i++) {
        ap[i] = g729a_round16(g729a_mult32(a[i], g));
        // g holds gamma to the power i, rounded at each step: 24576 (0.75) becomes 18432 for i =
        // 2.
        g = g729a_round16(g729a_mult32(g, gamma));
    }
    ap[order] = g729a_round16(g729a_mult32(a[order], g));
}

// The degree-5 polynomial (Q24) whose roots are the five cosines c[0],
// c[2], ..., c[8].
static void lsp_polynomial(const int16_t* c, int32_t f[6])
{
    f[0] = g729a_mult32(4096, 2048);
    f[1] = g729a_msu32(0, c[0], 512);
    for (int n = 2; n <= 5; n++) {
        int16_t cn = c[2 * (n - 1)];
        // Multiplies by 1 - 2·cn·x + x². The old polynomial is a palindrome, so its missing f[n]
        // equals f[n - 2]. k falls so that f[k - 1] and f[k - 2] are still old values.
        f[n] = f[n - 2];
        for (int k = n; k >= 2; k--) {
            int16_t hi, lo;
            g729a_split_dpf(f[k - 1], hi, lo);
            int32_t t = g729a_shift_left32(g729a_mult_dpf16(hi, lo, cn), 1);
            f[k] = g729a_add32(f[k], f[k - 2]);
            f[k] = g729a_sub32(f[k], t);
        }
        f[1] = g729a_msu32(f[1], cn, 512);
    }
}

void g729a_lsp_to_lpc(const int16_t lsp[10], int16_t a[11])
{
    int32_t f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);
    // Multiplies in the factors 1 + x and 1 - x, again from the top down. f1 is then symmetric and
    // f2 antisymmetric, so a[n] is half their sum and a[11 - n] half their difference; the shift
    // of 13 is that half plus Q24 to Q12.
    for (int n = 5; n >= 1; n--) {
        f1[n] = g729a_add32(f1[n], f1[n - 1]);
        f2[n] = g729a_sub32(f2[n], f2[n - 1]);
    }
    a[0] = 4096;
    for (int n = 1; n <= 5; n++) {
        a[n] = g729a_low16(g729a_shift_right32_round(g729a_add32(f1[n], f2[n]), 13));
        a[11 - n] = g729a_low16(g729a_shift_right32_round(g729a_sub32(f1[n], f2[n]), 13));
    }
}

void g729a_interpolate_lpc(const int16_t lsp_old[10], const int16_t lsp_new[10], int16_t a[22])
{
    int16_t mid[10];
    // Halving before adding keeps the sum within 16 bits; each half drops its fraction, so 3 and 5
    // give 3.
    for (int i = 0; i < 10; i++)
        mid[i] = g729a_add16(static_cast<int16_t>(lsp_new[i] >> 1), static_cast<int16_t>(lsp_old[i] >> 1));
    g729a_lsp_to_lpc(mid, a);
    g729a_lsp_to_lpc(lsp_new, a + 11);
}
