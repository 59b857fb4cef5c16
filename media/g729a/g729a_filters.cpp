// LP filters. While the sum of a sum's terms' magnitudes stays within 32
// bits no partial sum of the standard's saturating chain can leave the
// range, so the plain sum is its result; otherwise the chain runs step by
// step. A cheap bound (coefficient magnitudes times the largest sample)
// settles most sums at once; the exact one is taken in 64 bits when it
// does not.
#include "media/g729a/g729a_filters.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "media/g729a/g729a_operators.h"

namespace {
int64_t magnitude_sum(const int16_t* a, int count)
{
    int64_t s = 0;
    for (int i = 0; i < count; i++)
        s += std::abs(int(a[i]));
    return s;
}

int largest_magnitude(const int16_t* x, int count)
{
    int m = 0;
    for (int i = 0; i < count; i++)
        m = std::max(m, std::abs(int(x[i])));
    return m;
}
// round16(shift_left32(2·s, 3)) for a 32-bit s, the flag as those set it:
// the shift saturates beyond 32 bits, the rounding's addition at the top.
inline int16_t rounded_q12(int32_t s)
{
    const int64_t t = int64_t(s) * 16;
    if (t > int64_t(G729A_MAX32) - 0x8000 || t < G729A_MIN32) {
        g729a_overflow = 1;
        return t > 0 ? int16_t(G729A_MAX16) : int16_t(G729A_MIN16);
    }
    return static_cast<int16_t>((t + 0x8000) >> 16);
}

// Σ 2·a[i]·x[-i] for i below count, as the chain from 0 gives it.
int32_t backward_sum(const int16_t* a, const int16_t* x, int count)
{
    int64_t s = 0, bound = 0;
    for (int i = 0; i < count; i++) {
        int64_t t = 2 * int64_t(a[i]) * x[-i];
        s += t;
        bound += t < 0 ? -t : t;
    }
    if (bound <= G729A_MAX32)
        return static_cast<int32_t>(s);
    int32_t L = 0;
    for (int i = 0; i < count; i++)
        L = g729a_mac32(L, a[i], x[-i]);
    return L;
}
} // namespace

void g729a_residual_filter(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length)
{
    if (length <= 240 && 2 * magnitude_sum(a, 11) * largest_magnitude(x - 10, length + 10) <= G729A_MAX32) {
        // Tap by tap over the whole block, which vectorises.
        int32_t s[240] = {};
        for (int i = 0; i <= 10; i++) {
            const int32_t c = a[i];
            const int16_t* from = x - i;
            for (int n = 0; n < length; n++)
                s[n] += c * from[n];
        }
        for (int n = 0; n < length; n++)
            y[n] = rounded_q12(s[n]);
        return;
    }
    for (int n = 0; n < length; n++)
        y[n] = g729a_round16(g729a_shift_left32(backward_sum(a, x + n, 11), 3));
}

// Each output from the 10 before it, the newest last, so the older terms
// are summed while it is still being made. The sums are made in unsigned
// (wrapping) arithmetic and checked after the block: when the inputs'
// and all outputs' magnitudes bound every sum within 32 bits (no partial
// sum of the chain can leave it either), the block stands; otherwise it
// is made again sample by sample, each sum checked, and the flag as that
// pass leaves it.
static bool synthesis_plain(int16_t a0, const int16_t a[11], const int16_t x[], int16_t* out, int length)
{
    const int16_t saved_flag = g729a_overflow;
    for (int n = 0; n < length; n++) {
        uint32_t s = uint32_t(int32_t(x[n]) * a0);
        for (int i = 10; i >= 2; i--)
            s -= uint32_t(int32_t(a[i]) * out[n - i]);
        s -= uint32_t(int32_t(a[1]) * out[n - 1]);
        out[n] = rounded_q12(static_cast<int32_t>(s));
    }
    const int64_t bound = 2 * (largest_magnitude(x, length) * int64_t(std::abs(int(a0))) +
                               magnitude_sum(a + 1, 10) * largest_magnitude(out - 10, length + 10));
    if (bound <= G729A_MAX32)
        return true;
    g729a_overflow = saved_flag;
    return false;
}

static void synthesis(int16_t a0, const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                      int16_t memory[10], bool update)
{
    int16_t buf[10 + 240];
    if (length > 240)
        length = 240;
    int16_t* out = buf + 10;
    memcpy(buf, memory, 10 * sizeof(int16_t));
    if (!synthesis_plain(a0, a, x, out, length)) {
        for (int n = 0; n < length; n++) {
            int64_t first = 2 * int64_t(x[n]) * a0;
            int64_t s = first, bound = first < 0 ? -first : first;
            for (int i = 1; i <= 10; i++) {
                int64_t t = 2 * int64_t(a[i]) * out[n - i];
                s -= t;
                bound += t < 0 ? -t : t;
            }
            int32_t L;
            if (bound <= G729A_MAX32) {
                L = static_cast<int32_t>(s);
            } else {
                L = g729a_mult32(x[n], a0);
                for (int i = 1; i <= 10; i++)
                    L = g729a_msu32(L, a[i], out[n - i]);
            }
            out[n] = g729a_round16(g729a_shift_left32(L, 3));
        }
    }
    memcpy(y, out, length * sizeof(int16_t));
    if (update)
        memcpy(memory, out + length - 10, 10 * sizeof(int16_t));
}

void g729a_synthesis_filter(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                            int16_t memory[10], bool update)
{
    synthesis(4096, a, x, y, length, memory, update);
}

void g729a_synthesis_filter_with_overflow(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                                          int16_t memory[10], bool update)
{
    synthesis(a[0], a, x, y, length, memory, update);
}

void g729a_convolve(const int16_t x[], const int16_t h[], int16_t y[], int16_t length)
{
    for (int n = 0; n < length; n++)
        y[n] = g729a_high16(g729a_shift_left32(backward_sum(x, h + n, n + 1), 3));
}
