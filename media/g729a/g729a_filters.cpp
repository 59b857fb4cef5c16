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
    if (2 * magnitude_sum(a, 11) * largest_magnitude(x - 10, length + 10) <= G729A_MAX32) {
        for (int n = 0; n < length; n++) {
            int32_t s = 0;
            for (int i = 0; i <= 10; i++)
                s += int32_t(a[i]) * x[n - i];
            y[n] = rounded_q12(s);
        }
        return;
    }
    for (int n = 0; n < length; n++)
        y[n] = g729a_round16(g729a_shift_left32(backward_sum(a, x + n, 11), 3));
}

static void synthesis(int16_t a0, const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                      int16_t memory[10], bool update)
{
    int16_t buf[10 + 240];
    if (length > 240)
        length = 240;
    int16_t* out = buf + 10;
    memcpy(buf, memory, 10 * sizeof(int16_t));
    const int64_t coefficients = magnitude_sum(a + 1, 10);
    int64_t largest = largest_magnitude(memory, 10); // of the outputs so far
    for (int n = 0; n < length; n++) {
        if (2 * (std::abs(int(x[n])) * int64_t(std::abs(int(a0))) + coefficients * largest) <= G729A_MAX32) {
            // The newest output last, so the older terms are summed while
            // it is still being made.
            int32_t s = int32_t(x[n]) * a0;
            for (int i = 10; i >= 2; i--)
                s -= int32_t(a[i]) * out[n - i];
            s -= int32_t(a[1]) * out[n - 1];
            out[n] = rounded_q12(s);
            largest = std::max<int64_t>(largest, std::abs(int(out[n])));
            continue;
        }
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
        largest = std::max<int64_t>(largest, std::abs(int(out[n])));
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
