/*
 * Turns 8000 Hz samples of a V.29 signal into descrambled bits at 9600, 7200 or 4800 bit/s.
 * v29_demod_feed puts each sample in a ring and checks for a carrier; front_end then filters it
 * and passes two complex points per 2400 baud symbol to v29_demod_symbol. That runs timing
 * recovery, equalizer and a stage machine: stages 1 to 3 settle the gain and find the carrier
 * frequency, 4 and 5 train on a known sequence, 6 tests free decisions, 0 delivers data and 7
 * waits after a failure. Loss of the carrier restarts it at stage 1. The state is in
 * v29_demodulator, which must be constructed or started before samples are fed.
 */
#include "media/fax/v29_demod.h"

#include <cmath>
#include <cstring>
#include "core/format.h"
#include "core/str.h"
#include "runtime/log.h"

namespace {

// Divided by the number of taps, so that the total correction per update does not grow with the
// equalizer's length.
constexpr float EQ_STEP = 0.21f / V29_EQ_TAPS;
// Each update shrinks the coefficients by 0.01 %, which stops them drifting where the signal gives
// them no direction.
constexpr float EQ_LEAK = 0.9999f;
constexpr int FILTER_START = 79;
constexpr float PI_F = 3.14159f;

// The low three bits of an index are the phase in eighths of a turn, bit 3 selects the outer point
// at that phase. Slicing and differential decoding depend on this order.
const v29_complex constellation[16] = {
    { 3, 0 }, { 1, 1 }, { 0, 3 }, { -1, 1 }, { -3, 0 }, { -1, -1 }, { 0, -3 }, { 1, -1 },
    { 5, 0 }, { 3, 3 }, { 0, 5 }, { -3, 3 }, { -5, 0 }, { -3, -3 }, { 0, -5 }, { 3, -3 },
};

// C/D points by rate index + training bit.
const int training_points[6] = { 0, 11, 0, 3, 0, 2 };
// Indexed by the phase change in quarter turns; the low bit of an entry is delivered first.
const int phase_bits_4800[4] = { 0, 2, 3, 1 };
// Indexed by the phase change in eighths of a turn, low bit first: no change gives 4, delivered as
// 0, 0, 1.
const int phase_bits_9600[8] = { 4, 0, 2, 6, 7, 3, 1, 5 };

// Entry n belongs to status code -(n + 1), so the order must follow the codes.
const char* const status_texts[13] = {
    "V28 status CARRIER_DOWN",
    "V28 status CARRIER_UP",
    "V28 status TRAINING_IN_PROGRESS",
    "V28 status TRAINING_SUCCEEDED",
    "V28 status TRAINING_FAILED",
    "V28 status FRAMING_OK",
    "V28 status END_OF_DATA",
    "V28 status ABORT",
    "V28 status BREAK",
    "V28 status SHUTDOWN_COMPLETE",
    "V28 status OCTET_REPORT",
    "V28 status POOR_SIGNAL_QUALITY",
    "V28 status MODEM_RETRAIN_OCCURRED",
};

// Root-raised-cosine, roll-off 0.5, at 2400 baud (T = 10/3 samples).
double rrc(double t)
{
    const double beta = 0.5;
    double x = t / (10.0 / 3.0);
    // The general formula is 0/0 at t = 0, so its limit is returned. Row 24 meets this at tap 13:
    // 13 - (13.5 - 0.5) = 0.
    if (std::fabs(x) < 1e-9)
        return 1 - beta + 4 * beta / M_PI;
    // The formula is also 0/0 where 4 * beta * x is 1 or -1, at t = 5/3 either way. Row 8 reaches
    // it at tap 15, and since 8/48 is not exact in binary the comparison needs a tolerance.
    if (std::fabs(std::fabs(4 * beta * x) - 1) < 1e-9)
        return beta / std::sqrt(2.0) *
               ((1 + 2 / M_PI) * std::sin(M_PI / (4 * beta)) + (1 - 2 / M_PI) * std::cos(M_PI / (4 * beta)));
    return (std::sin(M_PI * x * (1 - beta)) + 4 * beta * x * std::cos(M_PI * x * (1 + beta))) /
           (M_PI * x * (1 - (4 * beta * x) * (4 * beta * x)));
}

struct tables {
    float in_phase[V29_FILTER_STEPS][V29_FILTER_TAPS];
    float quadrature[V29_FILTER_STEPS][V29_FILTER_TAPS];
    float sine[2048];
    uint8_t decision[20][20];
    tables()
    {
        // Row r samples the pulse r/48 of a sample later, shifted to the
        // 1700 Hz carrier with phase 0 at tap 13; scaled so that row 0's
        // centre tap is 0.322716.
        const double w = 2 * M_PI * 1700 / 8000;
        // At row 0, tap 13, the pulse is sampled at -0.5 and the cosine is 1; the pulse is even,
        // so dividing by rrc(0.5) gives exactly the wanted tap.
        const double gain = 0.322716 / rrc(0.5);
        for (int r = 0; r < V29_FILTER_STEPS; r++)
            for (int k = 0; k < V29_FILTER_TAPS; k++) {
                double h = gain * rrc(k - (13.5 - r / 48.0));
                in_phase[r][k] = static_cast<float>(h * std::cos(w * (k - 13)));
                quadrature[r][k] = static_cast<float>(h * std::sin(w * (k - 13)));
            }
        for (int i = 0; i < 2048; i++)
            sine[i] = static_cast<float>(std::sin(2 * M_PI * i / 2048));
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) {
                // The middle of a cell half a unit wide, matching cell(): i = 16 covers 3.0 to 3.5
                // and is judged at 3.25.
                double x = i / 2.0 - 5 + 0.25, y = j / 2.0 - 5 + 0.25;
                int best = 0;
                double best_d = 1e9;
                for (int p = 0; p < 16; p++) {
                    double dx = x - constellation[p].re, dy = y - constellation[p].im;
                    // The coordinates are multiples of 1/4, so the distances are exact in a double
                    // and the test for equality finds true ties.
                    double dist = dx * dx + dy * dy;
                    // Ties go to the outer point (8..15), which come later.
                    if (dist < best_d || (dist == best_d && p >= 8 && best < 8)) {
                        best = p;
                        best_d = dist;
                    }
                }
                decision[i][j] = static_cast<uint8_t>(best);
            }
    }
};

const tables& tab()
{
    // Built on first use, and only once even if two threads arrive together; read-only from then
    // on.
    static const tables t;
    return t;
}

// Bad signal can drive the loops to huge values or NaN: casts saturate.
int32_t to_int32(float v)
{
    // Only NaN differs from itself.
    if (!(v == v))
        return 0;
    // As a float this constant is 2^31, so each value that does not fit is caught before the cast,
    // which would be undefined for it.
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t wrap_add(int32_t a, int32_t b)
{
    // Goes through unsigned because signed overflow is undefined, while angles with 2^32 to the
    // turn are meant to wrap.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrap_sub(int32_t a, int32_t b)
{
    // Gives the short way round: 0x70000000 minus -0x70000000 is -0x20000000, an eighth of a turn
    // back.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int cell(float v)
{
    float c = (v + 5) * 2;
    // Written as a negation so that NaN lands in cell 0 along with values below -5.
    if (!(c >= 0))
        return 0;
    if (c >= 19)
        return 19;
    return static_cast<int>(c);
}

v29_complex mul(v29_complex a, v29_complex b) { return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re }; }

float distance2(v29_complex a, v29_complex b)
{
    float dr = a.re - b.re, di = a.im - b.im;
    return dr * dr + di * di;
}

void log_int(int level, const char* format, int value)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(value));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
}

void training_failed(v29_demodulator& d, const char* format, int value)
{
    log_int(9, format, value);
    // Zero hands the gain back to front_end's power tracking. Stage 7 stops demodulation, but
    // v29_demod_feed still runs the carrier check, so the end of the carrier leads to a restart.
    d.saved_scale = 0;
    d.stage = 7;
    v29_demod_status(d, V29_TRAINING_FAILED);
}

float filter(const v29_demodulator& d, const float* row)
{
    float sum = 0;
    // The feed has already moved ring_pos past the newest sample, so it points at the oldest,
    // which meets tap 0.
    int pos = d.ring_pos;
    for (int k = 0; k < V29_FILTER_TAPS; k++) {
        sum += row[k] * d.ring[pos];
        pos = pos == V29_FILTER_TAPS - 1 ? 0 : pos + 1;
    }
    return sum;
}

// The power of the sample when a carrier is present, else 0.
int32_t carrier_check(v29_demodulator& d, int16_t x)
{
    // Halved so that the difference of two samples fits in 16 bits. Taking differences also
    // removes any constant offset from the power.
    int16_t half = static_cast<int16_t>(x >> 1);
    int16_t diff = static_cast<int16_t>(half - d.prev_half);
    d.prev_half = half;
    power_average_step(d.power, diff);
    int magnitude = diff < 0 ? -diff : diff;
    // A sudden drop to near silence ends the average quickly.
    if (10 * magnitude < d.peak) {
        if (++d.quiet_count > 120) {
            d.power.value = 0;
            d.peak = 0;
            d.quiet_count = 0;
        }
    } else {
        d.quiet_count = 0;
        if (magnitude > d.peak)
            d.peak = static_cast<int16_t>(magnitude > 32767 ? 32767 : magnitude);
    }
    int32_t power = d.power.value;
    if (d.carrier_countdown <= 0) {
        if (power < d.carrier_on)
            return 0;
        // With a count of 1 the first sample below carrier_off ends the carrier. Successful
        // training raises the count to 60.
        d.carrier_countdown = 1;
        d.drop_pending = 0;
        v29_demod_status(d, V29_CARRIER_UP);
        return power;
    }
    // Once a drop is pending, a return of power no longer stops the countdown. After training, 59
    // further samples are still demodulated and the 60th ends the carrier.
    if (!d.drop_pending && power >= d.carrier_off)
        return power;
    if (--d.carrier_countdown <= 0) {
        v29_demod_restart(d, d.bit_rate, 0);
        v29_demod_status(d, V29_CARRIER_DOWN);
        return 0;
    }
    d.drop_pending = 1;
    return power;
}

void front_end(v29_demodulator& d, int32_t power)
{
    const tables& t = tab();
    // filter_pos is the distance to the next point in 1/48 sample; a point is due at 0 or below,
    // and then 80 is added. From 79 it runs 31, -17 (point), 63, 15, -33 (point), 47, -1 (point),
    // 79: three points in five samples, two per symbol.
    d.filter_pos -= 48;
    int row = -d.filter_pos;
    if (row > V29_FILTER_STEPS - 1)
        row = V29_FILTER_STEPS - 1;
    // No point is due yet, but the in-phase filter still runs, because the resonators below need
    // each sample. Adding a whole sample picks the row the coming point will use: 31 and -17 both
    // give row 17.
    if (row < 0)
        row += V29_FILTER_STEPS;
    float re = d.scale * filter(d, t.in_phase[row]);
    // Two resonators with pole radius 0.99, tuned to 500 and 2900 Hz: the carrier minus and plus
    // half the symbol rate. The timing loop reads the symbol clock from them.
    float low = re + 1.8292814f * d.low[0] - 0.98010004f * d.low[1];
    float high = re - 1.2859071f * d.high[0] - 0.98010004f * d.high[1];
    d.low[1] = d.low[0];
    d.low[0] = low;
    d.high[1] = d.high[0];
    d.high[0] = high;
    if (d.filter_pos > 0)
        return;
    // The gain follows the power only while saved_scale is 0; stage 1 sets it when it ends, so
    // that level changes do not disturb the trained equalizer.
    if (d.saved_scale == 0 && power > 0)
        d.scale = 1.25f / std::sqrt(static_cast<float>(power));
    int row2 = -d.filter_pos;
    if (row2 > V29_FILTER_STEPS - 1)
        row2 = V29_FILTER_STEPS - 1;
    d.filter_pos += 80;
    float im = d.scale * filter(d, t.quadrature[row2]);
    v29_complex p = v29_demod_phasor(d.carrier_phase);
    // This is (re - j im) times the conjugate of the carrier phasor, which moves the signal down
    // to 0 Hz.
    v29_demod_symbol(d, { p.re * re - p.im * im, -re * p.im - p.re * im });
}

} // namespace

v29_complex v29_constellation(int index) { return constellation[index & 15]; }

float v29_filter_tap(bool quadrature, int row, int tap)
{
    return quadrature ? tab().quadrature[row][tap] : tab().in_phase[row][tap];
}

int v29_decision(int i, int j) { return tab().decision[i][j]; }

// A cheap arctangent with 2^32 to the turn, linear in the ratio within each quadrant; 536870912 is
// 45 degrees. For re = 2, im = 1 it gives 2^29 * (1 - 1/3), which is 30 degrees where the true
// angle is 26.6.
int32_t v29_phase_angle(float im, float re)
{
    if (re == 0 || im == 0)
        return 0;
    float d = std::fabs(im);
    float t;
    if (re >= 0)
        t = 536870912.0f * (1 - (re - d) / (re + d));
    else
        t = 536870912.0f * (3 - (re + d) / (d - re));
    if (im < 0)
        t = -t;
    // A half turn (2^31) wraps to -2^31, the same angle.
    if (!(t == t))
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

v29_complex v29_demod_phasor(uint32_t phase)
{
    const float* s = tab().sine;
    // The top 11 bits of the phase index the 2048 sine entries; the cosine is read a quarter turn
    // ahead.
    return { s[(phase + 0x40000000u) >> 21], s[phase >> 21] };
}

int32_t v29_hz_to_step(float hz)
{
    float v = 65536.0f * hz * 65536.0f / 8000.0f;
    return to_int32(v);
}

float v29_step_to_hz(int32_t step) { return static_cast<float>(step) * 8000.0f / 4294967296.0f; }

int32_t level_to_power(float dbm0)
{
    // Capped at full scale, so the result is at most 32767 squared and fits in 32 bits.
    float l = dbm0 - 6.16f;
    if (l > 0)
        l = 0;
    return static_cast<int32_t>(std::pow(10.0, l / 10.0) * 32767.0 * 32767.0);
}

void v29_demod_construct(v29_demodulator& d)
{
    power_average_reset(d.power, 0);
    for (int k = 0; k < V29_EQ_TAPS; k++)
        d.coeff[k] = d.saved_coeff[k] = d.eq_ring[k] = v29_complex();
    v29_demod_start(d, 9600);
}

void v29_demod_start(v29_demodulator& d, int rate)
{
    // An unsupported rate returns before anything is touched, so a running demodulator goes on as
    // it was.
    if (rate != 9600 && rate != 7200 && rate != 4800)
        return;
    d = v29_demodulator();
    power_average_reset(d.power, 0);
    // Must come after the record is replaced. Later restarts leave the thresholds alone.
    v29_demod_set_thresholds(d, -28.5f);
    v29_demod_restart(d, rate, 0);
}

// Returns to waiting for a training signal; -1 for an unknown rate, with nothing changed. With
// keep_training the carrier step, gain and equalizer of the last successful training are the
// starting point, otherwise nominal values are. Bits already received stay in the buffer with
// their count.
int v29_demod_restart(v29_demodulator& d, int rate, int keep_training)
{
    // Steps of two, because training_points holds a pair per rate and the training bit is added to
    // the index.
    int index = rate == 9600 ? 0 : rate == 7200 ? 2 : rate == 4800 ? 4 : -1;
    if (index < 0)
        return -1;
    d.rate_index = index;
    d.bit_rate = rate;
    std::memset(d.ring, 0, sizeof d.ring);
    d.ring_pos = 0;
    d.descrambler = 0;
    d.constellation_state = 0;
    d.carrier_phase = 0;
    d.carrier_countdown = 0;
    d.drop_pending = 0;
    d.quiet_count = 0;
    d.peak = 0;
    d.prev_half = 0;
    d.skip_count = 0;
    d.half_baud = 0;
    d.low[0] = d.low[1] = d.high[0] = d.high[1] = 0;
    d.past_v[0] = d.past_v[1] = 0;
    d.integrator = 0;
    // The sequence must begin at the same place for each training, or the expected points would
    // not match those received.
    d.training_gen = 0x2A;
    d.stage = 1;
    d.training_count = 0;
    power_average_reset(d.power, 4);
    d.keep_training = keep_training;
    if (keep_training) {
        d.phase_step = d.saved_phase_step;
        d.scale = d.saved_scale;
        v29_demod_eq_reload(d);
    } else {
        d.phase_step = v29_hz_to_step(1700);
        d.saved_scale = 0;
        d.scale = 0.0017f;
        v29_demod_eq_clear(d);
    }
    // Wide loop gains to pull in quickly; stage 5 lowers both once the equalizer has converged.
    d.phase_gain = 8000000.0f;
    d.step_gain = 8000.0f;
    return 0;
}

void v29_demod_status(v29_demodulator& d, int code)
{
    // Recorded for any code, though only -13 to -1 have a text to log.
    d.last_status = code;
    if (code >= -13 && code <= -1 && log_enabled(LOG_MEDIA, 9))
        log_add_message_global(LOG_MEDIA, 9, 0, str_from_cstr(status_texts[-code - 1]), empty_str);
}

void v29_demod_set_thresholds(v29_demodulator& d, float cutoff_dbm0)
{
    // On and off lie 5 dB apart so that a level near the cutoff does not toggle the carrier. The
    // default of -28.5 gives about 261000 and 82600.
    d.carrier_on = static_cast<int32_t>(0.4 * level_to_power(cutoff_dbm0 + 2.5f));
    d.carrier_off = static_cast<int32_t>(0.4 * level_to_power(cutoff_dbm0 - 2.5f));
}

void v29_demod_feed(v29_demodulator& d, const int16_t* samples, int count)
{
    for (int n = 0; n < count; n++) {
        int16_t x = samples[n];
        // Stored even without a carrier, so the filter is already filled when one is detected.
        d.ring[d.ring_pos] = x;
        d.ring_pos = d.ring_pos == V29_FILTER_TAPS - 1 ? 0 : d.ring_pos + 1;
        int32_t power = carrier_check(d, x);
        if (power == 0 || d.stage == 7)
            continue;
        front_end(d, power);
        // Advances once per demodulated sample, after it has been used; v29_demod_skip makes the
        // same steps for samples that never arrived.
        d.carrier_phase += static_cast<uint32_t>(d.phase_step);
    }
}

void v29_demod_skip(v29_demodulator& d, int count)
{
    log_int(9, "Fill-in %d samples\n", count);
    if (d.carrier_countdown <= 0 || d.stage == 7)
        return;
    // Only carrier phase and symbol clock move on, so both are still in step when samples resume;
    // equalizer and stage are untouched.
    for (int n = 0; n < count; n++) {
        d.carrier_phase += static_cast<uint32_t>(d.phase_step);
        d.filter_pos -= 48;
        if (d.filter_pos <= 0)
            d.filter_pos += 80;
    }
}

float v29_demod_carrier_hz(const v29_demodulator& d) { return v29_step_to_hz(d.phase_step); }

float v29_demod_signal_level(const v29_demodulator& d)
{
    float level = d.power.value > 0 ? 10.0f * std::log10(static_cast<float>(d.power.value) / (32767.0f * 32767.0f)) + 6.16f
                                    : -90.169f;
    // 3.98 dB is 10 * log10(1 / 0.4) and undoes the factor in the thresholds: a power of 261000
    // reads as -26 dBm0, the level it was set from.
    return level + 3.98f;
}

// A symbol is 160 units of 1/48 sample, so the result is in symbols.
float v29_demod_timing_offset(const v29_demodulator& d) { return static_cast<float>(d.timing_correction) / 160.0f; }

void v29_demod_symbol(v29_demodulator& d, v29_complex z)
{
    d.eq_ring[d.eq_pos] = z;
    d.eq_pos = d.eq_pos == V29_EQ_TAPS - 1 ? 0 : d.eq_pos + 1;
    // The first point of a pair is only stored; the second completes the symbol and triggers the
    // work below. The equalizer thus sees two points per symbol and gives one output.
    d.half_baud ^= 1;
    if (d.half_baud == 1)
        return;
    v29_demod_timing_loop(d);
    v29_complex y = v29_demod_eq_output(d);
    switch (d.stage) {
    case 0: v29_demod_slice(d, y); break;
    case 1:
        // 60 symbols are 25 ms, in which the gain settles before it is frozen below.
        if (++d.training_count >= 60) {
            d.stage = 2;
            d.start_angle[0] = d.angles[0] = v29_phase_angle(y.im, y.re);
            if (d.saved_scale == 0)
                d.saved_scale = d.scale;
        }
        break;
    case 2:
        d.start_angle[1] = d.angles[1] = v29_phase_angle(y.im, y.re);
        d.training_count = 1;
        d.stage = 3;
        break;
    case 3: {
        int32_t angle = v29_phase_angle(y.im, y.re);
        // The opening signal alternates between two points, so each angle is compared with the one
        // two symbols earlier. A jump of more than an eighth of a turn marks the start of the
        // known sequence; after 128 symbols without one, training fails.
        int32_t a = wrap_sub(angle, d.angles[(d.training_count - 1) & 15]);
        d.angles[(d.training_count + 1) & 15] = angle;
        bool reversal = (a > 0x20000000 || a < -0x20000000) && d.training_count >= 13;
        if (!reversal) {
            if (++d.training_count > 128)
                training_failed(d, "Training failed (sequence failed)", 0);
            break;
        }
        // Takes an even index some symbols before the jump; the ring of 16 still holds it. With
        // the count at 20, i is 12.
        int i = (d.training_count - 8) & ~1;
        if (i != 0) {
            // Drift per symbol of the even points, then of the odd ones. It holds as long as the
            // total drift stays within half a turn.
            int32_t a0 = wrap_sub(d.angles[i & 15], d.start_angle[0]) / i;
            int32_t a1 = wrap_sub(d.angles[(i & 15) | 1], d.start_angle[1]) / i;
            int64_t sum = static_cast<int64_t>(a0) + a1;
            // Half the sum is the drift per symbol, and a symbol is 10/3 samples, hence 3/20.
            // Drifts of 12526000 each add 3757800, about 7 Hz.
            d.phase_step = wrap_add(d.phase_step, static_cast<int32_t>(3 * (sum / 20)));
        }
        log_int(9, "Coarse carrier frequency %d", static_cast<int>(v29_step_to_hz(d.phase_step)));
        if (d.phase_step < v29_hz_to_step(1680) || d.phase_step > v29_hz_to_step(1720)) {
            training_failed(d, "Training failed (sequence failed)", 0);
            break;
        }
        float p = static_cast<float>(angle) * 2 * PI_F / 4294967296.0f;
        // Turns the stored points so that the symbol just received lies on the positive real axis,
        // where point 0, the first of the sequence at each rate, belongs. Moving carrier_phase by
        // the same angle does this for the points to come.
        v29_complex rot = { std::cos(p), -std::sin(p) };
        for (int k = 0; k < V29_EQ_TAPS; k++)
            d.eq_ring[k] = mul(d.eq_ring[k], rot);
        d.carrier_phase += static_cast<uint32_t>(angle);
        d.constellation_state = training_points[d.rate_index + v29_demod_training_bit(d)];
        d.training_count = 1;
        d.stage = 4;
        v29_demod_status(d, V29_TRAINING_IN_PROGRESS);
        break;
    }
    case 4:
    case 5: {
        // The expected point comes from the generator, not from a decision, so the loops converge
        // even while the eye is closed.
        d.constellation_state = training_points[d.rate_index + v29_demod_training_bit(d)];
        v29_complex target = constellation[d.constellation_state];
        v29_demod_carrier_loop(d, y, target);
        v29_demod_eq_adapt(d, y, target);
        if (d.stage == 5)
            d.training_error += distance2(y, target);
        d.training_count++;
        if (d.stage == 4 && d.training_count >= 336) {
            d.stage = 5;
            d.training_error = 0;
            d.phase_gain = 1000000.0f;
            d.step_gain = 200.0f;
        } else if (d.stage == 5 && d.training_count >= 384) {
            int error = to_int32(d.training_error);
            log_int(9, "Constellation mismatch %d", error);
            // Summed over 48 symbols, so the mean squared error must stay below 2. A NaN fails the
            // comparison and ends in failure too.
            if (d.training_error < 96) {
                d.stage = 6;
                d.training_count = 0;
                d.training_error = 0;
                d.constellation_state = 0;
            } else {
                training_failed(d, "Training failed (convergence failed)", 0);
            }
        }
        break;
    }
    case 6:
        // Decisions now come from the slicer. Its bits fill the descrambler but are not stored
        // until stage 0.
        v29_demod_slice(d, y);
        d.training_error += distance2(y, constellation[d.constellation_state]);
        if (++d.training_count >= 48) {
            int error = to_int32(d.training_error);
            if (d.training_error < 48) {
                if (log_enabled(LOG_MEDIA, 9)) {
                    str line;
                    str_format2(line, "Training succeeded at %dbps (constellation mismatch %d)",
                                format_arg_int(d.bit_rate), format_arg_int(error));
                    log_add_message_global(LOG_MEDIA, 9, 0, line, empty_str);
                }
                v29_demod_status(d, V29_TRAINING_SUCCEEDED);
                d.carrier_countdown = 60;
                d.stage = 0;
                // Kept together with frequency and gain for a later restart with keep_training.
                v29_demod_eq_store(d);
                d.saved_phase_step = d.phase_step;
                d.saved_scale = d.scale;
            } else {
                training_failed(d, "Training failed (constellation mismatch %d)\n", error);
            }
        }
        break;
    default: break;
    }
}

void v29_demod_timing_loop(v29_demodulator& d)
{
    float v = -0.3788566f * d.low[1] * d.high[0] + 0.7528019f * d.low[0] * d.high[1] -
              0.9321305f * d.low[1] * d.high[1];
    // Compares the clock measure with its value two symbols earlier and sums the change. Beyond 30
    // the next point moves by 1/48 sample, beyond 1000 by 5/48; a positive correction makes it
    // later.
    float p = v - d.past_v[1];
    d.past_v[1] = d.past_v[0];
    d.past_v[0] = v;
    d.integrator -= p;
    if (std::fabs(d.integrator) > 30) {
        int correction = d.integrator > 0 ? (d.integrator > 1000 ? 5 : 1) : (d.integrator < -1000 ? -5 : -1);
        d.filter_pos += correction;
        d.timing_correction += correction;
    }
}

v29_complex v29_demod_eq_output(const v29_demodulator& d)
{
    v29_complex y;
    // eq_pos is the oldest point here, and v29_demod_eq_adapt walks the ring in the same order, so
    // the ring must not move between the two.
    int pos = d.eq_pos;
    for (int k = 0; k < V29_EQ_TAPS; k++) {
        const v29_complex& c = d.coeff[k];
        const v29_complex& x = d.eq_ring[pos];
        y.re += c.re * x.re - c.im * x.im;
        y.im += c.re * x.im + c.im * x.re;
        pos = pos == V29_EQ_TAPS - 1 ? 0 : pos + 1;
    }
    return y;
}

void v29_demod_slice(v29_demodulator& d, v29_complex y)
{
    int point;
    if (d.bit_rate == 4800) {
        // The two diagonals split the plane into four quarters around points 0, 2, 4 and 6. For
        // (-3, 0) both tests are true, giving 2 * (2 + 0) = 4.
        int a = y.im < -y.re;
        int b = y.im > y.re;
        point = 2 * (2 * a + (a ^ b));
        int bits = phase_bits_4800[((point - d.constellation_state) >> 1) & 3];
        v29_demod_emit_bit(d, bits & 1);
        v29_demod_emit_bit(d, (bits >> 1) & 1);
    } else {
        point = tab().decision[cell(y.re)][cell(y.im)];
        // At 9600 the first bit is the amplitude; at 7200 there is none and only the phase of the
        // decision counts.
        if (d.bit_rate == 9600)
            v29_demod_emit_bit(d, point >> 3);
        else
            point &= 7;
        // The data is in the phase change, not the phase: from point 9 to point 2 is (2 - 9) & 7 =
        // 1, an eighth of a turn.
        int bits = phase_bits_9600[(point - d.constellation_state) & 7];
        v29_demod_emit_bit(d, bits & 1);
        v29_demod_emit_bit(d, (bits >> 1) & 1);
        v29_demod_emit_bit(d, (bits >> 2) & 1);
    }
    v29_complex target = constellation[point];
    v29_demod_carrier_loop(d, y, target);
    // In data the equalizer adapts on one symbol in ten, while training adapts on each.
    if (--d.skip_count <= 0) {
        d.skip_count = 10;
        v29_demod_eq_adapt(d, y, target);
    }
    d.constellation_state = point;
}

void v29_demod_carrier_loop(v29_demodulator& d, v29_complex y, v29_complex target)
{
    // Proportional to the sine of the angle by which y leads the target. For y = (3, 0.1) and
    // target (3, 0) it is 0.3; with the wide gain that turns the phase by 2400000, about 0.2
    // degrees.
    float error = target.re * y.im - y.re * target.im;
    d.phase_step = wrap_add(d.phase_step, to_int32(d.step_gain * error));
    d.carrier_phase += static_cast<uint32_t>(to_int32(d.phase_gain * error));
}

void v29_demod_eq_adapt(v29_demodulator& d, v29_complex y, v29_complex target)
{
    // Least-mean-squares step: each coefficient moves along the error times the conjugate of the
    // point it was multiplied with.
    v29_complex e = { (target.re - y.re) * d.eq_step, (target.im - y.im) * d.eq_step };
    int pos = d.eq_pos;
    for (int k = 0; k < V29_EQ_TAPS; k++) {
        const v29_complex& x = d.eq_ring[pos];
        v29_complex& c = d.coeff[k];
        // e times the conjugate of the input
        float re = e.re * x.re + e.im * x.im;
        float im = e.im * x.re - e.re * x.im;
        c.re = EQ_LEAK * c.re + re;
        c.im = EQ_LEAK * c.im + im;
        pos = pos == V29_EQ_TAPS - 1 ? 0 : pos + 1;
    }
}

void v29_demod_eq_clear(v29_demodulator& d)
{
    for (int k = 0; k < V29_EQ_TAPS; k++) {
        d.coeff[k] = v29_complex();
        d.eq_ring[k] = v29_complex();
    }
    // A single tap at first, so the equalizer just delays the signal and multiplies it by 3 until
    // training shapes it.
    d.coeff[14] = { 3.0f, 0 };
    d.eq_step = EQ_STEP;
    d.filter_pos = FILTER_START;
    d.eq_pos = 0;
}

void v29_demod_eq_reload(v29_demodulator& d)
{
    for (int k = 0; k < V29_EQ_TAPS; k++) {
        d.coeff[k] = d.saved_coeff[k];
        // The coefficients carry over, but points of the earlier signal must not.
        d.eq_ring[k] = v29_complex();
    }
    d.eq_step = EQ_STEP;
    d.filter_pos = FILTER_START;
    d.eq_pos = 0;
}

void v29_demod_eq_store(v29_demodulator& d)
{
    for (int k = 0; k < V29_EQ_TAPS; k++)
        d.saved_coeff[k] = d.coeff[k];
}

void v29_demod_emit_bit(v29_demodulator& d, int bit)
{
    // XOR with the received bits 18 and 23 places back. As the register holds received bits, it
    // falls into step by itself after 23 of them, and a wrong bit affects only three outputs.
    int out = (bit ^ (d.descrambler >> 17) ^ (d.descrambler >> 22)) & 1;
    d.descrambler = (d.descrambler << 1) | static_cast<uint32_t>(bit & 1);
    if (d.stage != 0)
        return;
    int byte = d.bit_count / 8;
    // When the buffer is full the bit is dropped and the count stays; the descrambler has already
    // moved on and keeps in step.
    if (byte > V29_BUFFER_BYTES - 1) {
        if (log_enabled(LOG_MEDIA, 0))
            log_add_message_global(LOG_MEDIA, 0, 0, str_from_cstr("V29 buffer overflow"), empty_str);
        return;
    }
    int at = d.bit_count % 8;
    // Cleared when its first bit arrives, so leftovers of earlier data do not matter. Bits fill a
    // byte from the low end.
    if (at == 0)
        d.bits[byte] = 0;
    if (out)
        d.bits[byte] = static_cast<uint8_t>(d.bits[byte] | (1 << at));
    d.bit_count++;
}

int v29_demod_training_bit(v29_demodulator& d)
{
    uint8_t g = d.training_gen;
    int bit = g & 1;
    // A 7-bit shift register whose two lowest bits feed the top: 0x2A gives 0 and becomes 0x55,
    // which gives 1 and becomes 0x6A. The sequence repeats after 127 bits.
    d.training_gen = static_cast<uint8_t>((g >> 1) | ((((g ^ (g >> 1)) & 1)) << 6));
    return bit;
}
