// The G.722 sub-band ADPCM blocks. Block 4 runs in 32 bits without the
// 16-bit saturation of the reference arithmetic; products go through 64
// bits so a hostile codeword stream cannot overflow them.
#include "media/codec/g722.h"

namespace {

// Codes 8 kHz audio as G.722, one codeword byte per sample, and back. The sub-band coder takes 16
// kHz pairs, so g722_encode interpolates a partner for each sample and g722_decode filters each
// decoded pair down to one. Per band, the quantised difference adapts the scale factor and then
// the predictor, with the same arithmetic on both sides, which keeps encoder and decoder in step.
// The state lives in g722_codec, so each stream needs its own and must be fed in order.
const int q6[32] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                    473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                    1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,    0};
// Codes for a negative (iln) and a positive (ilp) difference. The level search ends between 1 and
// 30, so the first and last entries are not reached.
const int iln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                     18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
const int ilp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                     46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
// Reconstruction from all six low-band bits, used for the decoder's output but not for its
// predictor.
const int qm6[64] = {-136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704,
                     -14984, -13512, -12280, -11192, -10232, -9360,  -8576,  -7856,
                     -7192,  -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,
                     -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,
                     24808,  21904,  19008,  16704,  14984,  13512,  12280,  11192,
                     10232,  9360,   8576,   7856,   7192,   6576,   6000,   5456,
                     4944,   4464,   4008,   3576,   3168,   2776,   2400,   2032,
                     1688,   1360,   1040,   728,    432,    136,    -432,   -136};
// Indexed by the upper four bits of the low code. Encoder and decoder both adapt from this coarser
// table, so the two lowest bits never influence the predictor.
const int qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                     20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int qm2[4] = {-7408, -1616, 7408, 1616};
const int wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
const int rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
const int ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                     2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                     3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
const int wh[4] = {0, -214, 798, 0};
const int rh2[4] = {2, 1, 2, 1};
const int ihn[3] = {0, 1, 0};
const int ihp[3] = {0, 3, 2};
// Half of a symmetric 24-tap filter; the other half is the same values read backwards, hence the
// qmf[11 - i] in the loops. The twelve add up to 4096.
const int qmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
// The odd taps of a Kaiser-windowed half-band low-pass (Q15, sum 32768):
// flat to 3.4 kHz within 0.1 dB, -22 dB at 4.4 kHz. Linear interpolation
// and the plain sum of the two phases lost 1-4 dB above 2 kHz and let the
// images through.
const int half_band[G722_HALF_BAND_TAPS] = {-12,   40,    -94,  188,  -341, 576,  -926, 1447,
                                            -2250, 3620,  -6610, 20746, 20746, -6610, 3620, -2250,
                                            1447,  -926,  576,  -341, 188,  -94,  40,   -12};
// Twelve with the 24 taps above: the filter's centre lies between entries 11 and 12.
constexpr int HALF_DELAY = G722_HALF_BAND_TAPS / 2;

// The half-sample point between history[HALF_DELAY - 1] and [HALF_DELAY].
int64_t half_band_mid(const int32_t* history)
{
    int64_t sum = 0;
    for (int k = 0; k < G722_HALF_BAND_TAPS; k++)
        sum += static_cast<int64_t>(history[k]) * half_band[k];
    return sum >> 15;
}

// Moves from the oldest end so that no value is overwritten before it is copied; index 0 is the
// newest.
void push(int32_t* history, int length, int32_t value)
{
    for (int k = length - 1; k >= 1; k--)
        history[k] = history[k - 1];
    history[0] = value;
}

int limit(int64_t v, int low, int high) { return v < low ? low : v > high ? high : static_cast<int>(v); }
int sign_of(int32_t v) { return v >> 15; }
int32_t mul_shift(int64_t a, int64_t b, int bits) { return static_cast<int32_t>((a * b) >> bits); }

// 2^(nb/2048) scaled: the antilog of the log scale factor.
int scale(int nb, int shift_base)
{
    // The low bits of nb pick the mantissa, the bits from 11 up the exponent. With shift_base 8,
    // nb 0 gives (2048 >> 8) << 2 = 32, and nb 18432 turns the shift round: (2048 << 1) << 2 =
    // 16384.
    int wd1 = (nb >> 6) & 31;
    int wd2 = shift_base - (nb >> 11);
    int wd3 = wd2 < 0 ? ilb[wd1] << -wd2 : ilb[wd1] >> wd2;
    return wd3 << 2;
}

void low_band_adapt(int32_t& nb_l, int32_t& det_l, int ilow)
{
    // The old value leaks by 1/128 before the step is added. The clamp keeps det_l between 32 and
    // 16384, so the quantiser step can neither vanish nor run away.
    nb_l = limit(((static_cast<int64_t>(nb_l) * 127) >> 7) + wl[rl42[ilow >> 2]], 0, 18432);
    det_l = scale(nb_l, 8);
}

void high_band_adapt(int32_t& nb_h, int32_t& det_h, int ihigh)
{
    // As in the low band, but the different base and upper bound keep det_h between 8 and 16384.
    nb_h = limit(((static_cast<int64_t>(nb_h) * 127) >> 7) + wh[rh2[ihigh]], 0, 22528);
    det_h = scale(nb_h, 10);
}

} // namespace

// Adapts two pole and six zero coefficients by comparing signs, then returns the prediction for
// the next sample. Adaptation needs the histories before they are shifted, and the new prediction
// needs them afterwards, so the blocks cannot change places.
int g722_predictor_update(g722_band_predictor& p, int dq)
{
    p.d[0] = dq;
    // p.s still holds the prediction made for this sample; adding the difference gives the
    // reconstructed value.
    int32_t r0 = static_cast<int32_t>(static_cast<int64_t>(p.s) + dq);
    p.p[0] = static_cast<int32_t>(static_cast<int64_t>(p.sz) + dq);

    // UPPOL2
    int wd1 = limit(static_cast<int64_t>(p.a[1]) * 4, -32768, 32767);
    int wd2 = sign_of(p.p[0]) == sign_of(p.p[1]) ? -wd1 : wd1;
    if (wd2 > 32767)
        wd2 = 32767;
    int a2 = (wd2 >> 7) + (sign_of(p.p[0]) == sign_of(p.p[2]) ? 128 : -128) +
             static_cast<int>((static_cast<int64_t>(p.a[2]) * 127) >> 7);
    a2 = limit(a2, -12288, 12288);
    // UPPOL1
    int a1 = static_cast<int>((static_cast<int64_t>(p.a[1]) * 255) >> 8) +
             (sign_of(p.p[0]) == sign_of(p.p[1]) ? 192 : -192);
    // The bound depends on the a2 just limited, so a2 has to come first. With a2 at 12288, a1 may
    // reach only ±3072; together the limits keep the pole filter stable.
    a1 = limit(a1, -(15360 - a2), 15360 - a2);
    p.a_new[1] = a1;
    p.a_new[2] = a2;
    // UPZERO
    for (int i = 1; i <= 6; i++) {
        // A zero difference carries no sign, so the coefficients then only leak by 1/256.
        int step = dq == 0 ? 0 : (sign_of(p.d[i]) == sign_of(dq) ? 128 : -128);
        p.b_new[i] = static_cast<int32_t>(((static_cast<int64_t>(p.b[i]) * 255) >> 8) + step);
    }
    // DELAYA
    for (int i = 6; i >= 1; i--)
        p.d[i] = p.d[i - 1];
    for (int i = 1; i <= 6; i++)
        p.b[i] = p.b_new[i];
    p.r[2] = p.r[1];
    p.r[1] = r0;
    p.p[2] = p.p[1];
    p.p[1] = p.p[0];
    p.a[1] = p.a_new[1];
    p.a[2] = p.a_new[2];
    // FILTEP, FILTEZ, PREDIC
    int32_t sp = mul_shift(p.a[1], p.r[1], 14) + mul_shift(p.a[2], p.r[2], 14);
    int64_t sz = 0;
    for (int i = 1; i <= 6; i++)
        sz += mul_shift(p.b[i], p.d[i], 14);
    p.sz = static_cast<int32_t>(sz);
    p.s = static_cast<int32_t>(static_cast<int64_t>(sp) + p.sz);
    return p.s;
}

int g722_encode_sample(g722_encoder& e, int first, int second)
{
    // Each call brings two samples, so the 24-entry history moves by two, with the newest at index
    // 0.
    for (int i = 23; i >= 2; i--)
        e.x[i] = e.x[i - 2];
    e.x[1] = first;
    e.x[0] = second;
    int64_t sumodd = 0, sumeven = 0;
    for (int i = 0; i < 12; i++) {
        sumodd += static_cast<int64_t>(e.x[23 - 2 * i]) * qmf[i];
        sumeven += static_cast<int64_t>(e.x[22 - 2 * i]) * qmf[11 - i];
    }
    // Sum and difference of the two phases split the bands. A steady input of 1000 gives 4096 *
    // 1000 in each, so xlow is 1000 and xhigh 0.
    int xlow = static_cast<int>((sumeven + sumodd) >> 13);
    int xhigh = static_cast<int>((sumeven - sumodd) >> 13);

    // Low band: QUANTL, INVQAL, LOGSCL, SCALEL.
    int el = limit(static_cast<int64_t>(xlow) - e.s_l, -32768, 32767);
    // The + 1 maps -1 to 0 and -32768 to 32767, keeping the magnitude within 16 bits.
    int wd = el >= 0 ? el : -(el + 1);
    int i = 1;
    // Levels grow with det_l. At det_l 4096 they equal q6: a magnitude of 100 passes 35 and 72 and
    // stops at 110, so i is 3, giving code 59 if positive and 31 if negative.
    while (i < 30 && wd >= ((q6[i] * e.det_l) >> 12))
        i++;
    int ilow = el < 0 ? iln[i] : ilp[i];
    // Must use det_l before low_band_adapt changes it, because the decoder scales this codeword
    // with the old value too.
    int dlow = mul_shift(e.det_l, qm4[ilow >> 2], 15);
    low_band_adapt(e.nb_l, e.det_l, ilow);
    e.s_l = g722_predictor_update(e.low, dlow);

    // High band: QUANTH, INVQAH, LOGSCH, SCALEH.
    int64_t eh = static_cast<int64_t>(xhigh) - e.s_h;
    int64_t wdh = eh >= 0 ? eh : -(eh + 1);
    // The high band has two bits, one for the sign and one for which side of this single level the
    // magnitude falls.
    int mih = wdh >= ((564 * e.det_h) >> 12) ? 2 : 1;
    int ihigh = eh < 0 ? ihn[mih] : ihp[mih];
    int dhigh = mul_shift(e.det_h, qm2[ihigh], 15);
    high_band_adapt(e.nb_h, e.det_h, ihigh);
    e.s_h = g722_predictor_update(e.high, dhigh);

    return ilow | (ihigh << 6);
}

void g722_decode_sample(g722_decoder& d, int low_code, int high_code, int& first, int& second)
{
    // The masks keep the table indexes in range whatever the caller passes.
    int ilow = low_code & 0x3F;
    int ihigh = high_code & 0x03;
    // The output value uses all six bits, while dlow below uses four for the predictor. Both are
    // taken before det_l and s_l move on to the next sample.
    int64_t rlow = d.s_l + static_cast<int64_t>(mul_shift(qm6[ilow], d.det_l, 15));
    int dlow = mul_shift(qm4[ilow >> 2], d.det_l, 15);
    low_band_adapt(d.nb_l, d.det_l, ilow);
    d.s_l = g722_predictor_update(d.low, dlow);

    int dhigh = mul_shift(qm2[ihigh], d.det_h, 15);
    int64_t rhigh = d.s_h + static_cast<int64_t>(dhigh);
    high_band_adapt(d.nb_h, d.det_h, ihigh);
    d.s_h = g722_predictor_update(d.high, dhigh);

    for (int i = 11; i >= 1; i--) {
        d.xd[i] = d.xd[i - 1];
        d.xs[i] = d.xs[i - 1];
    }
    d.xd[0] = static_cast<int32_t>(rlow - rhigh);
    d.xs[0] = static_cast<int32_t>(rlow + rhigh);
    int64_t sum1 = 0, sum2 = 0;
    for (int k = 0; k < 12; k++) {
        // A steady low band of 500 with a silent high band gives 500 * 4096 >> 11 = 1000 in both
        // phases, the doubling that undoes the halving in g722_encode.
        sum1 += static_cast<int64_t>(d.xd[k]) * qmf[k];
        sum2 += static_cast<int64_t>(d.xs[k]) * qmf[11 - k];
    }
    // Each phase of the receive QMF is a 16-bit 16 kHz sample at >> 11, as
    // standard G.722 peers decode.
    first = limit(sum1 >> 11, -32768, 32767);
    second = limit(sum2 >> 11, -32768, 32767);
}

// Replaces the whole state, so encoder, decoder and filter histories restart together.
void g722_codec_init(g722_codec& c) { c = g722_codec(); }

void g722_encode(g722_codec& c, int count, const int16_t* samples, uint8_t* out)
{
    for (int i = 0; i < count; i++) {
        // Standard peers code 16-bit audio as the coder's 15-bit input (a
        // halving); a 14-bit reading (a quartering) leaves the call 6 dB quiet.
        push(c.input, G722_HALF_BAND_TAPS, samples[i] / 2);
        int mid = static_cast<int>(half_band_mid(c.input));
        // The midpoint is older than entry HALF_DELAY - 1, so it goes first in the pair. The coded
        // signal therefore trails the input by 11 samples.
        out[i] = static_cast<uint8_t>(g722_encode_sample(c.encoder, mid, c.input[HALF_DELAY - 1]));
    }
}

void g722_decode(g722_codec& c, int count, int16_t* out, const uint8_t* codewords)
{
    for (int i = 0; i < count; i++) {
        int first = 0, second = 0;
        // The low six bits carry the low band and the top two the high band, as g722_encode_sample
        // packs them.
        g722_decode_sample(c.decoder, codewords[i] & 0x3F, codewords[i] >> 6, first, second);
        push(c.first_out, G722_HALF_BAND_TAPS, first);
        // One entry longer than the delay, so that index HALF_DELAY exists.
        push(c.second_out, HALF_DELAY + 1, second);
        // The second sample of HALF_DELAY codewords ago sits halfway between
        // first_out[HALF_DELAY - 1] and [HALF_DELAY]; keeping it and the
        // filtered other phase, halved, is the half-band decimation.
        int64_t sum = c.second_out[HALF_DELAY] + half_band_mid(c.first_out);
        // Both terms have unity gain, so half their sum keeps the level. The filter can overshoot
        // on sharp edges, so the result is limited before it is narrowed.
        out[i] = static_cast<int16_t>(limit(sum / 2, -32768, 32767));
    }
}
