// G.726 at 32 kbit/s: adaptive quantiser, scale-factor and speed control,
// the sixth-order zero and second-order pole predictor, tone and transition
// detection. Linear PCM only: no tandem adjustment.
#include "media/codec/g726.h"

namespace {

// Indexed by the code magnitude (sign folded: codes 8..15 mirror 7..0).
const int decision_levels[7] = {-124, 80, 178, 246, 300, 349, 400};
const int dqln[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
const int witab[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
const int fitab[8] = {0, 0, 0, 1, 1, 1, 3, 7};

// Subtracting 0x400 leaves the low ten bits alone, so exponent and mantissa read the same for
// either sign: 498 and -526 both hold 7 and 50.
constexpr int FLOAT_NEGATIVE = 0x400; // sign offset of the floating-point form
constexpr int FLOAT_ZERO = 0x20;

// Bits needed for v (0 for 0), at most 15 as in the G.726 blocks.
int bit_length(int v)
{
    if (v <= 0)
        return 0;
    int n = 32 - __builtin_clz(static_cast<unsigned>(v));
    return n > 15 ? 15 : n;
}

int fold(int code) { return code < 8 ? code : 15 - code; }

// FMULT: coefficient (already shifted right by 2) times a floating-point
// value, in the floating-point arithmetic of G.726.
int fmult(int an, int srn)
{
    int magnitude = an > 0 ? an : (-an) & 0x1FFF;
    int exponent = bit_length(magnitude) - 6;
    int mantissa = magnitude == 0 ? 32 : exponent >= 0 ? magnitude >> exponent : magnitude << -exponent;
    int w_exponent = exponent + ((srn >> 6) & 0x0F) - 13;
    // With an 32 and srn 498 (the value 100), the mantissas 32 and 50 give w_mantissa 103,
    // w_exponent is -6 and the product is 1.
    int w_mantissa = (mantissa * (srn & 0x3F) + 0x30) >> 4;
    int product = w_exponent >= 0 ? (w_mantissa << w_exponent) & 0x7FFF : w_mantissa >> -w_exponent;
    return (an ^ srn) < 0 ? -product : product;
}

// Magnitude 0..32767 with a sign to the floating-point form.
int to_float(int magnitude, bool negative)
{
    int value;
    if (magnitude == 0) {
        value = FLOAT_ZERO;
    } else {
        int exponent = bit_length(magnitude);
        value = (exponent << 6) + ((magnitude << 6) >> exponent);
    }
    return negative ? value - FLOAT_NEGATIVE : value;
}

// Both directions share this step: once the code is known, the state adapts from the code alone,
// so encoder and decoder stay equal while codes arrive intact. From reset, input 40 gives d 10,
// dln 280 and code 4, which becomes dq 9 and decodes to 36.
int code_step(g726_state& s, int input, bool encoding)
{
    // Scale factor with the speed control's mix of fast and slow.
    int al = s.ap > 256 ? 64 : s.ap >> 2;
    // yl has six more fraction bits than yu. The division truncates toward zero, where a shift
    // would round a negative mix down.
    int y = (s.yl >> 6) + (al * (s.yu - (s.yl >> 6))) / 64;

    int32_t* b[6] = {&s.b1, &s.b2, &s.b3, &s.b4, &s.b5, &s.b6};
    int32_t* dq_history[6] = {&s.dq1, &s.dq2, &s.dq3, &s.dq4, &s.dq5, &s.dq6};
    int sezi = 0;
    for (int i = 0; i < 6; i++)
        sezi += fmult(*b[i] >> 2, *dq_history[i]);
    int sei = sezi + fmult(s.a2 >> 2, s.sr2) + fmult(s.a1 >> 2, s.sr1);
    // The sums carry one extra fraction bit, dropped only after the terms are added.
    int sez = sezi >> 1;
    int se = sei >> 1;

    int code;
    if (encoding) {
        int d = (input >> 2) - se;
        int dqm = d < 0 ? -d : d;
        // Exponent and mantissa form a base-2 logarithm with seven fraction bits, so subtracting y
        // >> 2 divides by the scale factor.
        int exponent = bit_length(dqm >> 1);
        int mantissa = ((dqm << 7) >> exponent) & 0x7F;
        int dln = (exponent << 7) + mantissa - (y >> 2);
        int i = 0;
        while (i < 7 && dln >= decision_levels[i])
            i++;
        // Code 0 is never produced: a difference below the first level becomes 15 whatever its
        // sign.
        code = d < 0 ? 15 - i : (i == 0 ? 15 : i);
    } else {
        code = input & 0x0F;
    }
    int magnitude_index = fold(code);
    bool negative = (code & 0x08) != 0;

    // Inverse quantiser: dq in sign-magnitude, sign in bit 15.
    int dql = dqln[magnitude_index] + (y >> 2);
    int dq;
    if (dql < 0) {
        // Zero keeps its sign, because later steps compare it when adapting the b coefficients.
        dq = negative ? -0x8000 : 0;
    } else {
        int exponent = (dql >> 7) & 0x0F;
        int mantissa = 128 + (dql & 0x7F);
        // y is at most 5120, so dql is at most 425 + 1280 = 1705, exponent at most 13, and the
        // shift count stays positive.
        dq = (mantissa << 7) >> (14 - exponent);
        if (negative)
            dq -= 0x8000;
    }
    int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
    int dqsez = sr + sez - se;
    int magnitude = dq & 0x7FFF;

    // Transition: a tone ended when dq jumps above 3/4 of the threshold.
    int yl_int = s.yl >> 15;
    int yl_frac = (s.yl >> 10) & 0x1F;
    int threshold = yl_int > 9 ? 31 << 10 : (32 + yl_frac) << yl_int;
    // At the reset value of yl, 34816, threshold is 68 and dq_threshold 51.
    int dq_threshold = (threshold + (threshold >> 1)) >> 1;
    int tr = (s.td != 0 && magnitude > dq_threshold) ? 1 : 0;

    int pk0 = dqsez < 0 ? 1 : 0;
    int a2p = s.a2;
    if (tr) {
        s.a1 = s.a2 = 0;
        for (int i = 0; i < 6; i++)
            *b[i] = 0;
        a2p = 0;
    } else {
        int pks1 = pk0 ^ s.pk1;
        a2p = s.a2 - (s.a2 >> 7);
        if (dqsez != 0) {
            // Reads a1 before its own update below; the limits keep the a2 step within -256..255.
            int fa1 = pks1 ? s.a1 : -s.a1;
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            a2p += (pk0 ^ s.pk2) ? -0x80 : 0x80;
            if (a2p < -12288)
                a2p = -12288;
            else if (a2p > 12288)
                a2p = 12288;
        }
        s.a2 = a2p;
        s.a1 -= s.a1 >> 8;
        if (dqsez != 0)
            s.a1 += pks1 ? -192 : 192;
        // The bound follows the new a2 to keep the poles stable: a2 at -12288 allows 27648, at
        // 12288 only 3072.
        int a1_limit = 15360 - a2p;
        if (s.a1 < -a1_limit)
            s.a1 = -a1_limit;
        else if (s.a1 > a1_limit)
            s.a1 = a1_limit;
        for (int i = 0; i < 6; i++) {
            *b[i] -= *b[i] >> 8;
            // Needs the history before it shifts below; a zero difference only lets the
            // coefficients decay.
            if (magnitude != 0)
                *b[i] += (dq ^ *dq_history[i]) >= 0 ? 128 : -128;
        }
    }
    // Runs from the oldest slot, or dq1 would be copied into all of them.
    for (int i = 5; i > 0; i--)
        *dq_history[i] = *dq_history[i - 1];
    s.dq1 = to_float(magnitude, dq < 0);
    s.sr2 = s.sr1;
    // The magnitude would not fit 15 bits, so a negative zero is stored.
    if (sr <= -32768)
        s.sr1 = FLOAT_ZERO - FLOAT_NEGATIVE;
    else
        s.sr1 = to_float(sr < 0 ? -sr : sr, sr < 0);
    s.pk2 = s.pk1;
    s.pk1 = pk0;

    s.td = tr ? 0 : (a2p < -11776 ? 1 : 0);

    int fi = fitab[magnitude_index] * 512;
    s.dms += (fi - s.dms) >> 5;
    // dml is kept at four times the scale of dms, hence the factor 4 in spread.
    s.dml += ((fi * 4) - s.dml) >> 7;
    // ap 256 makes al 64, so the next step follows yu alone.
    if (tr) {
        s.ap = 256;
    } else {
        int spread = 4 * s.dms - s.dml;
        if (spread < 0)
            spread = -spread;
        // td is already the new value here, while the transition test used the old one.
        if (y < 1536 || s.td != 0 || spread >= (s.dml >> 3))
            s.ap += (0x200 - s.ap) >> 4;
        else
            s.ap += (-s.ap) >> 4;
    }

    // At y 544, index 7 gives 544 + 1105 = 1649; index 0 gives 515, which the floor lifts to 544.
    s.yu = y + ((witab[magnitude_index] * 32 - y) >> 5);
    if (s.yu < 544)
        s.yu = 544;
    else if (s.yu > 5120)
        s.yu = 5120;
    s.yl += (s.yu * 64 - s.yl) >> 6;

    if (encoding)
        return code;
    // Clips the output only; sr1 already holds the unclipped value.
    if (sr < -8192)
        sr = -8192;
    else if (sr > 8191)
        sr = 8191;
    return sr * 4;
}

} // namespace

void g726_state_init(g726_state& s)
{
    int bits = s.code_bits;
    s = g726_state();
    s.code_bits = bits;
    s.dq1 = s.dq2 = s.dq3 = s.dq4 = s.dq5 = s.dq6 = FLOAT_ZERO;
    s.sr1 = s.sr2 = FLOAT_ZERO;
    // 544 * 64, so the slow and fast scale factors start equal.
    s.yl = 34816;
    s.yu = 544;
}

void g726_set_bits(g726_state& s, int bits) { s.code_bits = bits; }

void g726_state_init_32(g726_state& s)
{
    g726_state_init(s);
    g726_set_bits(s, 4);
}

int g726_encode_sample(g726_state& s, int sample) { return code_step(s, sample, true); }

int g726_decode_sample(g726_state& s, int code) { return code_step(s, code, false); }
