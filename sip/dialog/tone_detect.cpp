#include "sip/dialog/tone_detect.h"

#include <cmath>

#include <immintrin.h>

#include "core/format.h"
#include "core/setting_names.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "sip/dialog/dtmf_records.h"

namespace {

constexpr int progress_frequencies[7] = { 350, 400, 425, 440, 450, 480, 620 };
constexpr int dtmf_frequencies[9] = { 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 };
constexpr char dtmf_keys[4][4] = {
    { '1', '2', '3', 'A' },
    { '4', '5', '6', 'B' },
    { '7', '8', '9', 'C' },
    { '*', '0', '#', 'D' },
};

struct coefficients {
    int32_t progress[7];
    int32_t dtmf[9];
    coefficients()
    {
        for (int i = 0; i < 7; i++)
            progress[i] = goertzel_coefficient(progress_frequencies[i]);
        for (int i = 0; i < 9; i++)
            dtmf[i] = goertzel_coefficient(dtmf_frequencies[i]);
    }
};

const coefficients& table()
{
    static const coefficients c;
    return c;
}

int tone_gain = 0;
int dtmf_gain = 0;

int cached_gain(int& cache, int setting)
{
    if (cache == 0)
        cache = to_int(srv_read_registry(setting));
    return cache;
}

// Far above any sample at a sane gain (full scale times 128), and low
// enough that the filter's 64-bit products cannot overflow on 640 samples.
constexpr int64_t sample_limit = 1 << 22;

int32_t scaled(int16_t x, int gain)
{
    int64_t v = static_cast<int64_t>(x) * gain / 256;
    if (v > sample_limit)
        return static_cast<int32_t>(sample_limit);
    if (v < -sample_limit)
        return static_cast<int32_t>(-sample_limit);
    return static_cast<int32_t>(v);
}

// A run of samples scaled into a block. A gain that is a whole multiple of
// 256 up to 128 times is a plain multiply that never reaches the limit (the
// defaults, 256 and 512, are), done many samples at a time: the detector
// runs on every received packet of a leg without RFC 4733 events.
void scale_into(int32_t* out, const int16_t* in, int n, int gain)
{
    if (gain >= 0 && gain % 256 == 0 && gain <= 128 * 256) {
        int32_t factor = gain / 256;
        for (int i = 0; i < n; i++)
            out[i] = static_cast<int32_t>(in[i]) * factor;
        return;
    }
    for (int i = 0; i < n; i++)
        out[i] = scaled(in[i], gain);
}

// Fills blocks of block_size from samples, calling full(d) at each one.
template <typename Detector>
void fill_blocks(Detector& d, int32_t* block, int32_t& filled, int block_size, const int16_t* samples,
                 int count, int gain, void (*full)(Detector&))
{
    while (count > 0) {
        int n = block_size - filled < count ? block_size - filled : count;
        scale_into(block + filled, samples, n, gain);
        filled += n;
        samples += n;
        count -= n;
        if (filled == block_size) {
            filled = 0;
            full(d);
        }
    }
}

// goertzel_energies for a detector's own block, whose samples scale_into
// kept within the sample limit.
void block_energies(const int32_t* samples, int count, const int32_t* coefficients, int filters,
                    int64_t* energies);

char classify_progress(constant_tone_detector& d)
{
    block_energies(d.samples, 640, table().progress, 7, d.energies);
    int64_t max = 0;
    for (int i = 0; i < 7; i++)
        if (d.energies[i] > max)
            max = d.energies[i];
    if (log_enabled(LOG_MEDIA, 9)) {
        char digits[8];
        for (int i = 0; i < 7; i++)
            digits[i] = static_cast<char>(
                '0' + (max > 0 && d.energies[i] >= 1 ? d.energies[i] * 9 / max : 0));
        digits[7] = 0;
        str line;
        str_format4(line, "Media: Tone %s %d %d %d", format_arg_cstr(digits),
                    format_arg_long_as_int(max), format_arg_int(d.run), format_arg_int(d.cadence));
        log_add_message_global(LOG_MEDIA, 9, 0, line, empty_str);
    }
    if (max < d.level_floor)
        return 's';
    int present = 0, first = -1, mask = 0;
    for (int i = 0; i < 7; i++)
        if (d.energies[i] > max / 4) {
            present++;
            mask |= 1 << i;
            if (first < 0)
                first = i;
        }
    if (present == 1)
        return first <= 4 ? static_cast<char>('0' + first) : 'n';
    if (present == 2 && mask == ((1 << 5) | (1 << 6)))
        return 'd';
    return 'n';
}

void progress_block(constant_tone_detector& d)
{
    char c = classify_progress(d);
    if (c != 'n' && c == d.previous) {
        d.run++;
        if (c != 's' && d.run > 37) {
            if (log_enabled(LOG_MEDIA, 8))
                log_add_message_global(LOG_MEDIA, 8, 0,
                                       str_from_cstr("Media: Constant tone detected"), empty_str);
            d.detected = true;
        }
    } else if (c != 'n') {
        if (d.run < 2 || d.run > 8) {
            d.cadence = 0;
        } else if (c != 's') {
            d.cadence++;
            if (d.cadence > d.cadence_limit)
                d.detected = true;
        }
        d.run = 1;
    } else if (d.previous == 'n') {
        d.run = 0;
        d.cadence = 0;
    }
    d.previous = c;
}

// A block whose magnitudes sum to no more than this is quiet (' ') without
// the filters: each filter's state is the input plus its rounding (at most
// c / 128 + 1 = 438 a step at 697 Hz, the largest c) through a resonator
// whose response never exceeds 1 / sin w (1.93 at 697 Hz), so
// |s| <= (8192 + 160 * 438) * 1.93 < 151,000, each >> 8 below 590, and the
// energy at most (590 + 590)^2 / 2^15 + 3 = 45.5, under the quiet line of 50.
// Digital silence and faint noise never reach the filters.
constexpr int64_t quiet_block_sum = 8192;

bool block_is_quiet(const int32_t* samples)
{
    int64_t sum = 0;
    for (int i = 0; i < 160; i++)
        sum += samples[i] < 0 ? -static_cast<int64_t>(samples[i]) : samples[i];
    return sum <= quiet_block_sum;
}

char classify_dtmf(dtmf_detector& d)
{
    if (block_is_quiet(d.samples)) {
        for (int64_t& e : d.energies)
            e = 0;
        return ' ';
    }
    block_energies(d.samples, 160, table().dtmf, 9, d.energies);
    int64_t max = 0;
    for (int i = 0; i < 9; i++)
        if (d.energies[i] > max)
            max = d.energies[i];
    if (max < 50)
        return ' ';
    int present = 0, row = -1, column = -1;
    bool fax = false;
    for (int i = 0; i < 9; i++) {
        if (d.energies[i] <= max / 10)
            continue;
        present++;
        if (i < 4 && row < 0)
            row = i;
        else if (i == 4)
            fax = true;
        else if (i > 4 && column < 0)
            column = i - 5;
    }
    if (present == 1)
        return fax ? 'F' : '?';
    if (present != 2 || row < 0 || column < 0)
        return '?';
    return dtmf_keys[row][column];
}

void dtmf_block(dtmf_detector& d)
{
    char c = classify_dtmf(d);
    d.history[0] = d.history[1];
    d.history[1] = d.history[2];
    d.history[2] = c;
    if (d.history[2] == d.history[1] && d.history[2] != d.history[0] &&
        d.digit_count < static_cast<int>(sizeof d.digits))
        d.digits[d.digit_count++] = c;
}

} // namespace

int32_t goertzel_coefficient(int frequency)
{
    return static_cast<int32_t>(std::lround(2.0 * std::cos(2.0 * M_PI * frequency / 8000.0) * 32768.0));
}

static int64_t goertzel_finish(int64_t s1, int64_t s2, int32_t c)
{
    int64_t a = s1 >> 8, b = s2 >> 8;
    return (a * a >> 15) + (b * b >> 15) - (((a * b >> 15) * c) >> 15);
}

// One sample through one filter; 64 bits throughout: loud input
// overflows 32-bit products.
static inline void goertzel_step(int64_t c, int64_t x, int64_t& s1, int64_t& s2)
{
    int64_t s0 = ((c * (s1 >> 8)) >> 7) + x - s2;
    s2 = s1;
    s1 = s0;
}

int64_t goertzel_energy(const int32_t* samples, int count, int32_t c)
{
    int64_t s1 = 0, s2 = 0;
    for (int i = 0; i < count; i++)
        goertzel_step(c, samples[i], s1, s2);
    return goertzel_finish(s1, s2, c);
}

// Three filters stepped side by side in registers: one filter alone is a
// chain of dependent multiplies per sample (the media thread paid for it in
// every block of every call that detects in-band digits), and more than
// three at once no longer fit the registers.
static void goertzel_three(const int32_t* samples, int count, const int32_t* c, int64_t* energies)
{
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2];
    int64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0, d1 = 0, d2 = 0;
    for (int i = 0; i < count; i++) {
        int64_t x = samples[i];
        goertzel_step(c0, x, a1, a2);
        goertzel_step(c1, x, b1, b2);
        goertzel_step(c2, x, d1, d2);
    }
    energies[0] = goertzel_finish(a1, a2, c[0]);
    energies[1] = goertzel_finish(b1, b2, c[1]);
    energies[2] = goertzel_finish(d1, d2, c[2]);
}

// Up to twelve filters at once, four to a 256-bit register, bit for bit
// as goertzel_step. The vector unit has no signed 64-bit multiply or
// shift, so each state is kept as u = s + 2^39 (never negative while
// |s| < 2^39) and the step is done in unsigned lanes:
//   (u1 >> 8) = (s1 >> 8) + 2^31 fits 32 bits, so one 32 x 32 multiply
//   gives m = c (s1 >> 8) + c 2^31 exactly (0 <= c < 2^32);
//   (m + 2^62 - c 2^31) >> 7 = ((c (s1 >> 8)) >> 7) + 2^55, the sum being
//   the product plus 2^62 and so positive;
//   u0 = that + (x - 2^55 + 2^40) - u2 = s0 + 2^39.
// Callers make sure |s| stays below 2^39 (vector_bounds_hold).
__attribute__((target("avx2"))) static void goertzel_vector(const int32_t* samples, int count,
                                                            const int32_t* c, int filters, int64_t* energies)
{
    alignas(32) uint64_t cv[12], kv[12], u1[12], u2[12];
    for (int k = 0; k < 12; k++) {
        uint64_t ck = k < filters ? static_cast<uint64_t>(c[k]) : 0;
        cv[k] = ck;
        kv[k] = (uint64_t(1) << 62) - (ck << 31);
    }
    const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(cv));
    const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(cv + 4));
    const __m256i c2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(cv + 8));
    const __m256i k0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kv));
    const __m256i k1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kv + 4));
    const __m256i k2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kv + 8));
    const uint64_t zero = uint64_t(1) << 39;
    const uint64_t bias = (uint64_t(1) << 40) - (uint64_t(1) << 55);
    __m256i a1 = _mm256_set1_epi64x(static_cast<long long>(zero)), a2 = a1, b1 = a1, b2 = a1, d1 = a1, d2 = a1;
    for (int i = 0; i < count; i++) {
        __m256i y = _mm256_set1_epi64x(
            static_cast<long long>(static_cast<uint64_t>(static_cast<int64_t>(samples[i])) + bias));
        __m256i a0 = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(c0, _mm256_srli_epi64(a1, 8)), k0), 7),
            _mm256_sub_epi64(y, a2));
        __m256i b0 = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(c1, _mm256_srli_epi64(b1, 8)), k1), 7),
            _mm256_sub_epi64(y, b2));
        __m256i d0 = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(c2, _mm256_srli_epi64(d1, 8)), k2), 7),
            _mm256_sub_epi64(y, d2));
        a2 = a1;
        a1 = a0;
        b2 = b1;
        b1 = b0;
        d2 = d1;
        d1 = d0;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(u1), a1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(u1 + 4), b1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(u1 + 8), d1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(u2), a2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(u2 + 4), b2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(u2 + 8), d2);
    for (int k = 0; k < filters; k++)
        energies[k] = goertzel_finish(static_cast<int64_t>(u1[k] - zero), static_cast<int64_t>(u2[k] - zero), c[k]);
}

// The states stay below 2^39 when |x| <= 2^22 (the detectors' sample
// limit), there are at most 1024 samples and 0 <= c <= 65000 (163 to 2000
// Hz: every tone looked for). Each state is the input, plus at most
// c / 128 + 1 of rounding a step, through a resonator whose response never
// exceeds 1 / sin w (below 7.9 for such c): under
// 1024 * (2^22 + 509) * 7.9 < 2^36.
static bool vector_bounds_hold(const int32_t* samples, int count, const int32_t* c, int filters,
                               bool samples_limited)
{
    if (filters < 2 || filters > 12 || count > 1024)
        return false;
    for (int k = 0; k < filters; k++)
        if (c[k] < 0 || c[k] > 65000)
            return false;
    if (samples_limited)
        return true;
    bool outside = false;
    for (int i = 0; i < count; i++)
        outside |= samples[i] < -sample_limit || samples[i] > sample_limit;
    return !outside;
}

static bool vector_unit_present()
{
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}

static void filter_bank(const int32_t* samples, int count, const int32_t* coefficients, int filters,
                        int64_t* energies, bool samples_limited)
{
    if (vector_unit_present() && vector_bounds_hold(samples, count, coefficients, filters, samples_limited)) {
        goertzel_vector(samples, count, coefficients, filters, energies);
        return;
    }
    int k = 0;
    for (; k + 3 <= filters; k += 3)
        goertzel_three(samples, count, coefficients + k, energies + k);
    for (; k < filters; k++)
        energies[k] = goertzel_energy(samples, count, coefficients[k]);
}

void goertzel_energies(const int32_t* samples, int count, const int32_t* coefficients, int filters,
                       int64_t* energies)
{
    filter_bank(samples, count, coefficients, filters, energies, false);
}

namespace {

void block_energies(const int32_t* samples, int count, const int32_t* coefficients, int filters,
                    int64_t* energies)
{
    filter_bank(samples, count, coefficients, filters, energies, true);
}

} // namespace

void tone_gains_reset()
{
    tone_gain = 0;
    dtmf_gain = 0;
}

void detect_constant_tone(constant_tone_detector& d, const int16_t* samples, int count)
{
    int gain = cached_gain(tone_gain, SETTING_TONE_GAIN);
    if (d.detected)
        return;
    fill_blocks(d, d.samples, d.position, 640, samples, count, gain, progress_block);
}

void detect_inband_tones(dtmf_detector& d, const int16_t* samples, int count)
{
    int gain = cached_gain(dtmf_gain, SETTING_DTMF_GAIN);
    fill_blocks(d, d.samples, d.count, 160, samples, count, gain, dtmf_block);
}

char dtmf_detected_digit(const dtmf_detector& d)
{
    return d.history[0] == d.history[1] && d.history[1] == d.history[2] ? d.history[0] : '?';
}

int count_in_history(const dtmf_detector& d, char c)
{
    return (d.history[0] == c) + (d.history[1] == c) + (d.history[2] == c);
}
