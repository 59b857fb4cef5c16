// LSP quantiser and its inverse, in the standard's fixed-point steps.
#include "media/g729a/g729a_lsp_quantiser.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

// Codes a vector of LSFs as two index words and rebuilds it from them, predicting each frame from
// the last four code vectors. The encoder weights the LSFs, tries both predictor modes against the
// codebooks and keeps the one with less distortion; the decoder unpacks the words or conceals a
// lost frame. Both rebuild through g729a_lsf_reconstruct, which also advances the history, so
// equal indices and equal starting histories keep them in step. The histories live in the block
// g729a_current_state points to, so that pointer must be set and the matching reset called before
// the first frame.
static void expand(int16_t v[10], int16_t gap, int from, int to)
{
    // Each pair sees what the pair before it moved.
    for (int j = from; j <= to; j++) {
        int16_t d = g729a_sub16(v[j - 1], v[j]);
        int16_t t = static_cast<int16_t>(g729a_add16(d, gap) >> 1);
        // With gap 10, the pair 100, 96 gives t = 7 and becomes 93, 103. An odd sum rounds down,
        // so a pair can end one short of the gap.
        if (t > 0) {
            v[j - 1] = g729a_sub16(v[j - 1], t);
            v[j] = g729a_add16(v[j], t);
        }
    }
}

void g729a_lsf_expand_lower(int16_t v[10], int16_t gap) { expand(v, gap, 1, 4); }
// Starts at the pair 4, 5, so the seam between the halves is opened too and v[4] can move.
void g729a_lsf_expand_upper(int16_t v[10], int16_t gap) { expand(v, gap, 5, 9); }
void g729a_lsf_expand_all(int16_t v[10], int16_t gap) { expand(v, gap, 1, 9); }

// The weights are Q15, so the result keeps the Q13 of v. history[0] is the newest vector; the
// history is only read here, and the caller pushes v afterwards.
void g729a_ma_compose(const int16_t v[10], int16_t mode, const int16_t history[4][10], int16_t lsf[10])
{
    for (int j = 0; j < 10; j++) {
        int32_t L = g729a_mult32(v[j], g729a_ma_predictor_sum[mode][j]);
        for (int k = 0; k < 4; k++)
            L = g729a_mac32(L, history[k][j], g729a_ma_predictor[mode][k][j]);
        lsf[j] = g729a_high16(L);
    }
}

// Inverts g729a_ma_compose for the same mode and history: the predicted part comes off, then the
// rest is divided by the predictor sum through its Q12 inverse. The shift by 3 makes 4096 a factor
// of 1.
void g729a_ma_extract(const int16_t lsf[10], int16_t mode, const int16_t history[4][10], int16_t target[10])
{
    for (int j = 0; j < 10; j++) {
        int32_t L = int32_t(lsf[j]) * 65536;
        for (int k = 0; k < 4; k++)
            L = g729a_msu32(L, history[k][j], g729a_ma_predictor[mode][k][j]);
        int16_t e = g729a_high16(L);
        L = g729a_mult32(e, g729a_ma_predictor_sum_inverse[mode][j]);
        target[j] = g729a_high16(g729a_shift_left32(L, 3));
    }
}

void g729a_ma_push(int16_t history[4][10], const int16_t v[10])
{
    memmove(history[1], history[0], 3 * sizeof history[0]);
    memcpy(history[0], v, sizeof history[0]);
}

void g729a_lsf_stabilise(int16_t lsf[10])
{
    // One pass of neighbour swaps, not a full sort: 3, 2, 1 becomes 2, 1, 3.
    for (int j = 0; j < 9; j++) {
        if (int32_t(lsf[j + 1]) - lsf[j] < 0) {
            int16_t t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < 40)
        lsf[0] = 40;
    // Each raised value is the base for the next: 100, 200, 500 becomes 100, 421, 742. The cap on
    // lsf[9] comes afterwards and takes precedence over this spacing.
    for (int j = 0; j < 9; j++)
        if (int32_t(lsf[j + 1]) - lsf[j] < 321)
            lsf[j + 1] = g729a_add16(lsf[j], 321);
    if (lsf[9] > 25681)
        lsf[9] = 25681;
}

// The indices go straight into the tables, so first must be 0 to 127, lower and upper 0 to 31, and
// mode 0 or 1.
void g729a_lsf_reconstruct(int16_t first, int16_t lower, int16_t upper, int16_t mode, int16_t history[4][10],
                           int16_t lsf_q[10])
{
    int16_t v[10];
    for (int j = 0; j < 5; j++)
        v[j] = g729a_add16(g729a_lsf_codebook1[first][j], g729a_lsf_codebook2[lower][j]);
    for (int j = 5; j < 10; j++)
        v[j] = g729a_add16(g729a_lsf_codebook1[first][j], g729a_lsf_codebook2[upper][j]);
    g729a_lsf_expand_all(v, 10);
    g729a_lsf_expand_all(v, 5);
    g729a_ma_compose(v, mode, history, lsf_q);
    // The prediction must see the history without v, so the push follows it. What is stored is the
    // expanded v, not the stabilised LSFs.
    g729a_ma_push(history, v);
    g729a_lsf_stabilise(lsf_q);
}

void g729a_lsf_dequantise(const int16_t indices[2], int16_t lsf[10], int16_t erased)
{
    g729a_state& s = *g729a_current_state;
    if (erased == 0) {
        // The first word holds the mode in bit 7 above the first-stage row: 133 is mode 1, row 5.
        // The second holds two 5-bit rows: 100 is lower 3, upper 4. Higher bits are masked off.
        int16_t mode = (indices[0] >> 7) & 1;
        int16_t first = indices[0] & 127;
        int16_t lower = (indices[1] >> 5) & 31;
        int16_t upper = indices[1] & 31;
        g729a_lsf_reconstruct(first, lower, upper, mode, s.dec_lsf_history, lsf);
        memcpy(s.dec_last_lsf, lsf, sizeof s.dec_last_lsf);
        s.dec_last_mode = mode;
        return;
    }
    // A lost frame repeats the last good LSFs; the predictor memory still
    // moves on, with what those LSFs would have been coded as.
    memcpy(lsf, s.dec_last_lsf, sizeof s.dec_last_lsf);
    int16_t t[10];
    g729a_ma_extract(s.dec_last_lsf, s.dec_last_mode, s.dec_lsf_history, t);
    g729a_ma_push(s.dec_lsf_history, t);
}

void g729a_decode_lsp(const int16_t indices[2], int16_t lsp_q[10], int16_t erased)
{
    int16_t lsf[10];
    g729a_lsf_dequantise(indices, lsf, erased);
    g729a_lsf_to_lsp(lsf, lsp_q, 10);
}

void g729a_lsp_decoder_reset()
{
    g729a_state& s = *g729a_current_state;
    for (int k = 0; k < 4; k++)
        memcpy(s.dec_lsf_history[k], g729a_lsf_reset_vector, sizeof s.dec_lsf_history[k]);
    // Gives a loss in the very first frame something to repeat.
    memcpy(s.dec_last_lsf, g729a_lsf_reset_vector, sizeof s.dec_last_lsf);
    s.dec_last_mode = 0;
}

void g729a_lsp_encoder_reset()
{
    g729a_state& s = *g729a_current_state;
    for (int k = 0; k < 4; k++)
        memcpy(s.enc_lsf_history[k], g729a_lsf_reset_vector, sizeof s.enc_lsf_history[k]);
}

// An LSF whose neighbours lie more than 1.0 apart (8192 in Q13) gets weight 1.0; otherwise the
// weight is 10·d² + 1, so errors in crowded LSFs cost more. Neighbours 4096 apart give d = -4096,
// e = 2048 and a weight of 7168, which is 3.5 in Q11.
void g729a_lsf_weights(const int16_t lsf[10], int16_t w[10])
{
    int16_t d[10];
    d[0] = g729a_sub16(lsf[1], 9221); // 0.04 pi + 1
    for (int i = 1; i < 9; i++)
        d[i] = g729a_sub16(g729a_sub16(lsf[i + 1], lsf[i - 1]), 8192);
    d[9] = g729a_sub16(15485, lsf[8]); // 0.92 pi - 1
    for (int i = 0; i < 10; i++) {
        if (d[i] > 0) {
            w[i] = 2048;
        } else {
            int16_t e = g729a_high16(g729a_shift_left32(g729a_mult32(d[i], d[i]), 2));
            w[i] = g729a_add16(g729a_high16(g729a_shift_left32(g729a_mult32(e, 20480), 2)), 2048);
        }
    }
    for (int i = 4; i <= 5; i++)
        w[i] = g729a_high16(g729a_shift_left32(g729a_mult32(w[i], 19661), 1));
    int16_t largest = 0;
    for (int i = 0; i < 10; i++)
        if (w[i] > largest)
            largest = w[i];
    // The ratios steer the choice, so the largest weight is scaled up to fill 16 bits. No weight
    // is below 2048 before this, so all stay positive, as the second stage needs.
    int16_t shift = g729a_norm16(largest);
    for (int i = 0; i < 10; i++)
        w[i] = g729a_shift_left16(w[i], shift);
}

// A difference as g729a_sub16 gives it, without its flag.
static inline int32_t saturated_difference(int32_t a, int32_t b)
{
    int32_t d = a - b;
    return d > G729A_MAX16 ? G729A_MAX16 : d < G729A_MIN16 ? G729A_MIN16 : d;
}

// The distances' terms are never negative, so the saturating chain ends at
// the sum clamped to 32 bits: a 64-bit sum and one clamp give it.
static inline int32_t clamped(int64_t sum) { return sum > G729A_MAX32 ? G729A_MAX32 : static_cast<int32_t>(sum); }

// Each column's smallest and largest value in the first-stage codebook.
struct column_range {
    int16_t low[10], high[10];
};

static column_range first_stage_columns()
{
    column_range r;
    for (int j = 0; j < 10; j++) {
        r.low[j] = r.high[j] = g729a_lsf_codebook1[0][j];
        for (int i = 1; i < 128; i++) {
            r.low[j] = std::min(r.low[j], g729a_lsf_codebook1[i][j]);
            r.high[j] = std::max(r.high[j], g729a_lsf_codebook1[i][j]);
        }
    }
    return r;
}

int16_t g729a_first_stage_search(const int16_t target[10])
{
    static const column_range columns = first_stage_columns();
    // When no row can be far enough from the target for a difference to
    // saturate or a distance to leave 32 bits, plain sums are exact.
    int64_t bound = 0;
    // The farther end of each column bounds every row's difference. A bound within 32 bits also
    // holds each difference to 32767, since 2·32768² is already 2^31.
    for (int j = 0; j < 10; j++) {
        int64_t e = std::max(std::abs(target[j] - columns.low[j]), std::abs(target[j] - columns.high[j]));
        bound += 2 * e * e;
    }
    int16_t best = 0;
    int32_t best_distance = G729A_MAX32;
    if (bound <= G729A_MAX32) {
        for (int i = 0; i < 128; i++) {
            int32_t L = 0;
            for (int j = 0; j < 10; j++) {
                int32_t e = target[j] - g729a_lsf_codebook1[i][j];
                L += e * e;
            }
            L *= 2;
            if (L < best_distance) {
                best_distance = L;
                best = static_cast<int16_t>(i);
            }
        }
        return best;
    }
    for (int i = 0; i < 128; i++) {
        int64_t L = 0;
        for (int j = 0; j < 10; j++) {
            int32_t e = saturated_difference(target[j], g729a_lsf_codebook1[i][j]);
            // e is within 16 bits, so e * e is at most 2^30 and fits an int before it is widened.
            L += 2 * int64_t(e * e);
        }
        int32_t distance = clamped(L);
        // A tie keeps the lower row, and if every distance is clamped the result is row 0.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int16_t>(i);
        }
    }
    return best;
}

// Searches 32 rows over five columns beginning at from, against what the first stage left over.
// The halves use separate columns of one table, so the same row number means a different vector in
// each.
static int16_t second_stage_search(const int16_t target[10], int16_t first, const int16_t w[10], int from)
{
    int32_t t[5];
    for (int j = 0; j < 5; j++)
        t[j] = saturated_difference(target[from + j], g729a_lsf_codebook1[first][from + j]);
    int16_t best = 0;
    int32_t best_distance = G729A_MAX32;
    for (int k = 0; k < 32; k++) {
        int64_t L = 0;
        for (int j = 0; j < 5; j++) {
            int32_t e = saturated_difference(t[j], g729a_lsf_codebook2[k][from + j]);
            // (w·e) >> 15 has e's sign (w > 0), so the term is not negative.
            int32_t we = (w[from + j] * e) >> 15;
            L += 2 * int64_t(we * e);
        }
        int32_t distance = clamped(L);
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int16_t>(k);
        }
    }
    return best;
}

int16_t g729a_second_stage_search_lower(const int16_t target[10], int16_t first, const int16_t w[10])
{
    return second_stage_search(target, first, w, 0);
}

int16_t g729a_second_stage_search_upper(const int16_t target[10], int16_t first, const int16_t w[10])
{
    return second_stage_search(target, first, w, 5);
}

// Scaling by the predictor sum turns the error into one of the LSFs themselves, as
// g729a_ma_compose applies the same factor to v. The two modes have targets on different scales
// and become comparable only this way.
int32_t g729a_mode_distortion(const int16_t v[10], const int16_t target[10], const int16_t w[10], int16_t mode)
{
    int32_t D = 0;
    for (int j = 0; j < 10; j++) {
        int16_t e = g729a_mult16(g729a_sub16(v[j], target[j]), g729a_ma_predictor_sum[mode][j]);
        int16_t we = g729a_high16(g729a_shift_left32(g729a_mult32(w[j], e), 4));
        D = g729a_mac32(D, we, e);
    }
    return D;
}

// A tie goes to mode 0.
int16_t g729a_select_mode(const int32_t distortion[2]) { return g729a_sub32(distortion[1], distortion[0]) < 0 ? 1 : 0; }

void g729a_lsf_search(const int16_t lsf[10], const int16_t w[10], int16_t lsf_q[10], int16_t indices[2])
{
    g729a_state& s = *g729a_current_state;
    int16_t first[2], lower[2], upper[2];
    int32_t distortion[2];
    // Both trials leave the history unchanged; the reconstruction after the loop pushes just the
    // winner's vector.
    for (int16_t mode = 0; mode < 2; mode++) {
        int16_t t[10], v[10];
        g729a_ma_extract(lsf, mode, s.enc_lsf_history, t);
        first[mode] = g729a_first_stage_search(t);
        lower[mode] = g729a_second_stage_search_lower(t, first[mode], w);
        for (int j = 0; j < 5; j++)
            v[j] = g729a_add16(g729a_lsf_codebook1[first[mode]][j], g729a_lsf_codebook2[lower[mode]][j]);
        g729a_lsf_expand_lower(v, 10);
        upper[mode] = g729a_second_stage_search_upper(t, first[mode], w);
        for (int j = 5; j < 10; j++)
            v[j] = g729a_add16(g729a_lsf_codebook1[first[mode]][j], g729a_lsf_codebook2[upper[mode]][j]);
        // With the lower half already opened, this completes the same walk over the pairs as
        // g729a_lsf_expand_all(v, 10). The distortion is therefore measured on the same v that
        // g729a_lsf_reconstruct builds.
        g729a_lsf_expand_upper(v, 10);
        g729a_lsf_expand_all(v, 5);
        distortion[mode] = g729a_mode_distortion(v, t, w, mode);
    }
    int16_t mode = g729a_select_mode(distortion);
    indices[0] = static_cast<int16_t>(mode * 128 + first[mode]);
    indices[1] = static_cast<int16_t>(lower[mode] * 32 + upper[mode]);
    g729a_lsf_reconstruct(first[mode], lower[mode], upper[mode], mode, s.enc_lsf_history, lsf_q);
}

void g729a_lsf_quantise(const int16_t lsf[10], int16_t lsf_q[10], int16_t indices[2])
{
    int16_t w[10];
    g729a_lsf_weights(lsf, w);
    g729a_lsf_search(lsf, w, lsf_q, indices);
}

void g729a_quantise_lsp(const int16_t lsp[10], int16_t lsp_q[10], int16_t indices[2])
{
    int16_t lsf[10], lsf_q[10];
    g729a_lsp_to_lsf(lsp, lsf, 10);
    g729a_lsf_quantise(lsf, lsf_q, indices);
    // Converts the rebuilt LSFs, so the encoder goes on with the cosines a decoder in step gets
    // from these indices.
    g729a_lsf_to_lsp(lsf_q, lsp_q, 10);
}
