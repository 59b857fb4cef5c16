// Gain prediction and quantisation, in the standard's fixed-point steps.
#include "media/g729a/g729a_gain.h"
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

// Predicts the fixed-codebook gain from four past energies, keeps that history, and picks the
// encoder's pair of gain rows. The quantiser predicts from the current block's encoder history,
// solves for the unquantised gains, narrows each codebook to a window of rows and searches the 4
// by 8 pairs for the least error. It pushes the chosen correction only at the end, because the
// prediction must see earlier subframes alone. A decoder stays in step by predicting and pushing
// in the same order. g729a_current_state must therefore point at the encoder's block before the
// quantiser runs.
void g729a_predict_code_gain(const int16_t history[4], const int16_t code[], int16_t length, int16_t* gain,
                             int16_t* exponent)
{
    // Each step adds 2·code², so Q13 samples give an energy in Q27; four pulses of 8192 give 2^29.
    int32_t E = 0;
    for (int n = 0; n < length; n++)
        E = g729a_mac32(E, code[n], code[n]);
    int16_t e, f;
    g729a_log_base2(E, e, f);
    // -3.0103·log2(E) dB in Q14, then the mean energy (127.298 dB, Q24)
    // and the predicted part, Q24.
    int32_t L = g729a_mult_dpf16(e, f, -24660);
    // Adds 2·32588·32 = 2085632, which is 127.297 in Q14. The shift by 10 after it moves the sum
    // to Q24, to match the history products.
    L = g729a_mac32(L, 32588, 32);
    L = g729a_shift_left32(L, 10);
    for (int i = 0; i < 4; i++)
        L = g729a_mac32(L, g729a_energy_predictor[i], history[i]);
    int16_t G = g729a_high16(L); // dB in Q8
    L = g729a_mult32(G, 5439);   // log2(10)/20 in Q15
    L = g729a_shift_right32(L, 8);
    int16_t n, frac;
    // n is the whole part of log2 of the gain and frac the rest. The power is taken at 14 to keep
    // full precision, and the exponent 14 - n undoes that: log2 = 2.5 gives 2^14.5 with exponent
    // 12.
    g729a_split_dpf(L, n, frac);
    *gain = g729a_low16(g729a_power2(14, frac));
    *exponent = g729a_sub16(14, n);
}

static void history_shift(int16_t history[4])
{
    // Runs from the oldest end so that no entry is overwritten before it is copied. Entry 0 keeps
    // its old value, and the caller must replace it.
    for (int i = 3; i > 0; i--)
        history[i] = history[i - 1];
}

void g729a_gain_history_push(int16_t history[4], int32_t correction)
{
    history_shift(history);
    int16_t e, f;
    g729a_log_base2(correction, e, f);
    // Subtracting 13 removes the Q13 scale of the correction. For 16384 (a factor of 2) the log is
    // 1, t is 8192 and the stored value is 8192·24660 >> 15 = 6165, or 6.02 dB.
    int32_t L = g729a_join_dpf(g729a_sub16(e, 13), f); // log2 in Q16
    int16_t t = g729a_high16(g729a_shift_left32(L, 13)); // Q13
    history[0] = g729a_mult16(t, 24660);                  // 20·log10, Q10
}

void g729a_gain_history_conceal(int16_t history[4])
{
    // The mean is taken before the shift, which drops the oldest entry. The new entry is that mean
    // less 4 dB, but not below -14 dB: {4096, 2048, -2048, 8192} has mean 3072 and gives -1024.
    int32_t L = 0;
    for (int i = 0; i < 4; i++)
        L = g729a_add32(L, history[i]);
    int16_t a = g729a_low16(g729a_shift_right32(L, 2));
    a = g729a_sub16(a, 4096);
    if (g729a_sub16(a, -14336) < 0)
        a = -14336;
    history_shift(history);
    history[0] = a;
}

// Two products with their exponents, brought to the smaller exponent and
// subtracted: L1·2^-f1 - L2·2^-f2, then normalised to 16 bits.
static int16_t aligned_difference(int32_t L1, int16_t f1, int32_t L2, int16_t f2, int16_t halve, int16_t* exponent)
{
    int32_t L;
    int16_t f;
    // The term with the larger exponent is shifted right by the difference, so neither can
    // overflow. halve shifts both once more, which leaves room for terms of opposite sign, and
    // lowers the result's exponent by one.
    if (g729a_sub16(f1, f2) > 0) {
        L = g729a_sub32(g729a_shift_right32(L1, g729a_add16(g729a_sub16(f1, f2), halve)),
                        g729a_shift_right32(L2, halve));
        f = g729a_sub16(f2, halve);
    } else {
        L = g729a_sub32(g729a_shift_right32(L1, halve),
                        g729a_shift_right32(L2, g729a_add16(g729a_sub16(f2, f1), halve)));
        f = g729a_sub16(f1, halve);
    }
    // Normalising adds s to the exponent and keeping the high half takes 16 off: L = 2^20 with s =
    // 10 returns 16384 and exponent f - 6. An L of zero returns 0, which the quantiser tests for.
    int16_t s = g729a_norm32(L);
    *exponent = g729a_sub16(g729a_add16(f, s), 16);
    return g729a_high16(g729a_shift_left32(L, s));
}

// Leading thresholds passed, at most limit: value > (2·thr·g4) >> shift
// while g4 > 0, value < ... otherwise.
static int16_t preselect(int32_t value, const int16_t* thresholds, int limit, int16_t g4, int16_t shift)
{
    // Counting stops at the first threshold not passed, so the result is also the first row of the
    // search window.
    int16_t count = 0;
    while (count < limit) {
        int32_t d = g729a_sub32(value, g729a_shift_right32(g729a_mult32(thresholds[count], g4), shift));
        if (g4 > 0 ? d > 0 : d < 0)
            count++;
        else
            break;
    }
    return count;
}

static int16_t code_gain_of(int32_t correction, int16_t gcode0, int16_t x0)
{
    // The product is in Q(13 + x0), and shifting by 4 - x0 makes it Q17, whose high half is Q1. A
    // factor of 1.0 with gcode0 16384 and x0 10 (a gain of 16) returns 32.
    int16_t t = g729a_low16(g729a_shift_right32(correction, 1)); // Q12
    int32_t L = g729a_mult32(t, gcode0);
    return g729a_high16(g729a_shift_left32(L, g729a_sub16(4, x0)));
}

int16_t g729a_quantise_gains(const int16_t code[], const int16_t coeff[5], const int16_t coeff_exp[5], int16_t length,
                             int16_t* pitch_gain, int16_t* code_gain, int16_t taming)
{
    const int16_t* c = coeff;
    const int16_t* e = coeff_exp;
    int16_t* history = g729a_current_state->enc_energy_history;
    int16_t gcode0, x0;
    g729a_predict_code_gain(history, code, length, &gcode0, &x0);

    // The unquantised optimum: -1 / (4·c0·c2 - c4²) first.
    int16_t fden;
    // The multiply already doubles, so 4·c0·c2 needs one off its exponent and c4² one more. No
    // halving is needed, as c0 and c2 are energies and c4² is a square, so both terms are
    // non-negative.
    int16_t den = aligned_difference(g729a_mult32(c[0], c[2]), g729a_sub16(g729a_add16(e[0], e[2]), 1),
                                     g729a_mult32(c[4], c[4]), g729a_add16(g729a_add16(e[4], e[4]), 1), 0, &fden);
    int16_t start1 = 0, start2 = 0;
    int16_t best0 = 0, best1 = 0;
    // A zero denominator (the correlations cancel exactly) leaves the
    // optimum undefined: nothing is divided, the best gains count as 0 and
    // the pre-selected rows are taken without a search.
    bool degenerate = den == 0;
    if (!degenerate) {
        // den is normalised, so its magnitude is at least 16384. At exactly 16384 the quotient
        // 2^29 / den would be 32768, one more than 16 bits hold.
        int16_t q = den == 16384 ? int16_t(32767) : static_cast<int16_t>(536870912 / den);
        int16_t inv = g729a_negate16(q);
        int16_t finv = g729a_sub16(29, fden);

        int16_t fnum;
        // Setting both derivatives of the error to zero gives a pitch gain of (2·c2·c1 - c3·c4)
        // times the negated inverse. These terms can differ in sign, hence the halving.
        int16_t num = aligned_difference(g729a_mult32(c[2], c[1]), g729a_add16(e[2], e[1]), g729a_mult32(c[3], c[4]),
                                         g729a_add16(g729a_add16(e[3], e[4]), 1), 1, &fnum);
        int16_t shift = g729a_sub16(g729a_add16(fnum, finv), 24);
        best0 = g729a_high16(g729a_shift_right32(g729a_mult32(num, inv), shift)); // Q9
        // 481 is about 0.94 in Q9.
        if (taming == 1 && g729a_sub16(best0, 481) > 0)
            best0 = 481;

        // The same formula with the roles of the two vectors exchanged gives the code gain.
        num = aligned_difference(g729a_mult32(c[0], c[3]), g729a_add16(e[0], e[3]), g729a_mult32(c[1], c[4]),
                                 g729a_add16(g729a_add16(e[1], e[4]), 1), 1, &fnum);
        shift = g729a_sub16(g729a_add16(fnum, finv), 17);
        best1 = g729a_high16(g729a_shift_right32(g729a_mult32(num, inv), shift)); // Q2
    }

    // gcode0 in Q4.
    int16_t g4;
    // With x0 below 4 the value has to grow, and going through 32 bits lets it saturate instead of
    // wrapping: 16384 with x0 2 would be 65536 and becomes 32767.
    if (g729a_sub16(x0, 4) >= 0)
        g4 = g729a_shift_right16(gcode0, g729a_sub16(x0, 4));
    else
        g4 = g729a_high16(g729a_shift_left32(gcode0, g729a_sub16(20, x0)));

    {
        // best1 is a whole gain while the codebooks hold factors of the predicted one. The
        // constant terms and the thresholds are therefore multiplied by g4, which avoids dividing
        // best1 by it.
        const int16_t A00 = g729a_gain_presel_coef[0][0], A10 = g729a_gain_presel_coef[1][0];
        const int32_t K01 = g729a_gain_presel_coef32[0][1], K11 = g729a_gain_presel_coef32[1][1];
        int32_t b = g729a_mult32(A00, best0); // Q20
        int16_t h = g729a_high16(g729a_add32(b, g729a_shift_right32(K11, 15)));
        int32_t a = g729a_sub32(g729a_shift_left32(best1, 7), g729a_mult32(h, g4));
        h = g729a_high16(g729a_shift_left32(a, 2));
        int32_t X = g729a_mult32(h, -17103);

        h = g729a_high16(g729a_sub32(b, g729a_shift_right32(K01, 10)));
        h = g729a_mult16(h, g4);
        a = g729a_sub32(g729a_mult32(h, A10), g729a_shift_right32(g729a_mult32(A00, best1), 3));
        h = g729a_high16(g729a_shift_left32(a, 2));
        int32_t Y = g729a_mult32(h, -17103);

        // The limits 4 and 8 keep the windows of 4 and 8 rows within rows 0 to 7 and 0 to 15.
        start1 = preselect(Y, g729a_gain_threshold1, 4, g4, 3);
        start2 = preselect(X, g729a_gain_threshold2, 8, g4, 5);
    }

    // These rows stand if the search is skipped or if taming rejects each pair in the window.
    int16_t row1 = start1, row2 = start2;
    if (!degenerate) {
        // The correlations brought to one exponent, in double precision.
        int16_t t[5];
        // Each entry adds to a correlation's exponent that of the gain term it multiplies. gp is
        // Q14, so gp² is Q13 after the multiply; gc has exponent x0 - 3, so gc² has 2·x0 - 21 and
        // gc·gp has x0 - 4.
        t[0] = g729a_add16(e[0], 13);
        t[1] = g729a_add16(e[1], 14);
        t[2] = g729a_add16(e[2], g729a_sub16(g729a_shift_left16(x0, 1), 21));
        t[3] = g729a_add16(e[3], g729a_sub16(x0, 3));
        t[4] = g729a_add16(e[4], g729a_sub16(x0, 4));
        // Aligning to the smallest exponent means only right shifts, so nothing overflows; the low
        // words keep bits a 16-bit value would lose.
        int16_t tmin = t[0];
        for (int k = 1; k < 5; k++)
            if (g729a_sub16(t[k], tmin) < 0)
                tmin = t[k];
        int16_t ch[5], cl[5];
        for (int k = 0; k < 5; k++)
            g729a_split_dpf(g729a_shift_right32(int32_t(c[k]) * 65536, g729a_sub16(t[k], tmin)), ch[k], cl[k]);

        int32_t best = G729A_MAX32;
        for (int i = start1; i < start1 + 4; i++) {
            for (int j = start2; j < start2 + 8; j++) {
                int16_t gp = g729a_add16(g729a_gain_codebook1[i][0], g729a_gain_codebook2[j][0]);
                // Taming refuses pairs whose pitch gain reaches about 1.0 in Q14.
                if (taming == 1 && gp >= 16383)
                    continue;
                int32_t corr = g729a_add32(g729a_gain_codebook1[i][1], g729a_gain_codebook2[j][1]);
                int16_t gc = g729a_mult16(gcode0, g729a_low16(g729a_shift_right32(corr, 1)));
                int16_t gp2 = g729a_mult16(gp, gp);
                int16_t gc2 = g729a_mult16(gc, gc);
                int16_t gpc = g729a_mult16(gc, gp);
                // D is the squared error without the target's own energy, which is the same for
                // each pair and so cannot change the choice. It may be negative.
                int32_t D = g729a_mult_dpf16(ch[0], cl[0], gp2);
                D = g729a_add32(D, g729a_mult_dpf16(ch[1], cl[1], gp));
                D = g729a_add32(D, g729a_mult_dpf16(ch[2], cl[2], gc2));
                D = g729a_add32(D, g729a_mult_dpf16(ch[3], cl[3], gc));
                D = g729a_add32(D, g729a_mult_dpf16(ch[4], cl[4], gpc));
                // The strict comparison keeps the earliest pair on a tie.
                if (g729a_sub32(D, best) < 0) {
                    best = D;
                    row1 = static_cast<int16_t>(i);
                    row2 = static_cast<int16_t>(j);
                }
            }
        }
    }

    *pitch_gain = g729a_add16(g729a_gain_codebook1[row1][0], g729a_gain_codebook2[row2][0]);
    int32_t correction = g729a_add32(g729a_gain_codebook1[row1][1], g729a_gain_codebook2[row2][1]);
    *code_gain = code_gain_of(correction, gcode0, x0);
    // The quantised correction is pushed, not the optimum, because a decoder can rebuild only the
    // former from the index.
    g729a_gain_history_push(history, correction);
    return static_cast<int16_t>(g729a_gain_map1[row1] * 16 + g729a_gain_map2[row2]);
}
