/*
 * Checks the V.29 receiver at two levels: single stages called directly with hand-set state, and
 * whole receptions of synthesised audio. The direct tests put a fresh receiver into a chosen
 * stage, call a slicer or bit routine and inspect the fields it leaves. The reception tests have a
 * Python script write samples and the sent bits to files, feed the samples through the receiver,
 * and compare the sequence of statuses and the recovered bits with what was sent. They are skipped
 * when numpy is not installed.
 */
#include "media/fax/v29_demod.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"

namespace {

// Empty samples mean the generator failed, so callers assert on them before feeding a receiver.
struct modem_signal {
    std::vector<int16_t> samples;
    std::string bits; // the data bits sent, '0'/'1'
};

bool have_numpy() { return run_ok("/usr/bin/python3 -c 'import numpy'"); }

// The V.29 transmitter of testdata/v29_modem.py with its options.
modem_signal v29_signal(const std::string& options)
{
    // Both output names are fixed and relative to the working directory, so each call overwrites
    // the files of the one before; the contents are read into memory before returning.
    std::string command = "/usr/bin/python3 " + source_path("media/fax/testdata/v29_modem.py") +
                          " v29_signal.raw v29_signal.txt " + options;
    modem_signal s;
    if (!run_ok(command))
        return s;
    std::string raw = read_whole("v29_signal.raw");
    s.samples.resize(raw.size() / 2);
    std::memcpy(s.samples.data(), raw.data(), s.samples.size() * 2);
    s.bits = read_whole("v29_signal.txt");
    return s;
}

struct run_result {
    std::vector<int> statuses; // each change of the last status, in order
    std::string bits;          // the bits read out after each block
};

// Feeds blocks of 160 samples, reading the bit buffer after each as the
// fax engine does.
run_result demodulate(v29_demodulator& d, const std::vector<int16_t>& samples, int block = 160)
{
    run_result r;
    // Starting from the current status keeps the state before the first sample out of the list.
    int last = d.last_status;
    for (size_t at = 0; at < samples.size(); at += block) {
        int n = static_cast<int>(std::min<size_t>(block, samples.size() - at));
        for (int i = 0; i < n; i++) {
            // One sample per call, so that two status changes inside one block are both seen;
            // after a whole-block call just the later one would remain in last_status.
            v29_demod_feed(d, &samples[at + i], 1);
            if (d.last_status != last) {
                r.statuses.push_back(d.last_status);
                last = d.last_status;
            }
        }
        for (int b = 0; b < d.bit_count; b++)
            r.bits += ((d.bits[b / 8] >> (b % 8)) & 1) ? '1' : '0';
        // The reader has to empty the buffer. A block of 160 samples is 20 ms, which is 192 bits
        // at 9600 bit/s, so without this the 512-bit buffer would fill within three blocks.
        d.bit_count = 0;
    }
    return r;
}

// Bit errors of the sent data inside the received bits, at the best
// alignment near the start; -1 when the data is not found.
int bit_errors(const std::string& sent, const std::string& got)
{
    int best = -1;
    // Up to 63 extra bits ahead of the data are tolerated. If fewer bits were received than sent,
    // the loop body never runs and -1 stays; an unrelated stream of sufficient length gives a
    // large count instead.
    for (size_t offset = 0; offset < 64 && offset + sent.size() <= got.size(); offset++) {
        int errors = 0;
        for (size_t i = 0; i < sent.size(); i++)
            errors += sent[i] != got[offset + i];
        if (best < 0 || errors < best)
            best = errors;
    }
    return best;
}

v29_demodulator started(int rate)
{
    v29_demodulator d;
    v29_demod_construct(d);
    v29_demod_start(d, rate);
    return d;
}

} // namespace

TEST(V29Tables, FilterConstellationAndSmallRoutines)
{
    EXPECT_NEAR(v29_filter_tap(false, 0, 13), 0.322716, 1e-4);
    EXPECT_NEAR(v29_filter_tap(false, 0, 15), -0.178202, 1e-4);
    EXPECT_NEAR(v29_filter_tap(true, 0, 14), 0.313799, 1e-4);
    // Tap 13 is the middle of the 27, where this quadrature row is exactly zero, hence the exact
    // comparison.
    EXPECT_EQ(v29_filter_tap(true, 0, 13), 0.0f);
    EXPECT_NEAR(v29_filter_tap(true, 0, 12), -0.194474, 1e-4);
    EXPECT_NEAR(v29_filter_tap(false, 47, 13), 0.324166, 1e-4);

    // The unit is 2^32 per turn: 1 << 29 is an eighth of a turn (45 degrees) and 3 << 29 is 135
    // degrees. The first four rows have a zero part and expect 0, even on the negative axis.
    struct {
        float im, re;
        int32_t angle;
    } angles[] = {
        { 0, 1, 0 }, { 0, -1, 0 }, { 1, 0, 0 }, { -1, 0, 0 },
        { 1, 1, 1 << 29 }, { -1, 1, -(1 << 29) },
        { 1, -1, 3 << 29 }, { -1, -1, -(3 << 29) },
    };
    for (const auto& a : angles)
        EXPECT_EQ(v29_phase_angle(a.im, a.re), a.angle) << a.im << " " << a.re;
    // Near the negative in-phase axis the angle wraps, never overflows.
    int32_t near_half = v29_phase_angle(1e-30f, -1.0f);
    // Compared as unsigned because half a turn may come out just below 2^31 or wrapped to a
    // negative value; both pass this way.
    EXPECT_GT(static_cast<uint32_t>(near_half), 0x7F000000u);

    v29_complex p = v29_demod_phasor(0);
    EXPECT_FLOAT_EQ(p.re, 1);
    EXPECT_FLOAT_EQ(p.im, 0);
    p = v29_demod_phasor(0x40000000u);
    EXPECT_NEAR(p.re, 0, 1e-6);
    EXPECT_FLOAT_EQ(p.im, 1);

    EXPECT_NEAR(v29_step_to_hz(v29_hz_to_step(1700)), 1700, 0.01);
    // Both levels expect 32767 squared, so the conversion must saturate there instead of growing
    // with the level.
    EXPECT_EQ(level_to_power(6.16f), 1073676289);
    EXPECT_EQ(level_to_power(20), 1073676289);
    v29_demodulator d = started(9600);
    // The on threshold is about 3.16 times the off threshold, a 5 dB hysteresis that keeps a level
    // between them from toggling the carrier.
    EXPECT_EQ(d.carrier_on, 261176);
    EXPECT_EQ(d.carrier_off, 82590);
}

TEST(V29Tables, DecisionCellsAndSectors)
{
    // Cells are closed at their lower edge; beyond +-5 the outer cells.
    struct {
        float re, im;
        int point;
    } cases[] = {
        { 3, 0, 0 }, { 5, 0, 8 }, { 9, 0.1f, 8 }, { 1, 1, 1 }, { 3, 3, 9 },
        { -5.5f, 0, 12 }, { 0, -7, 14 }, { 4.0f, 0.2f, 8 }, { 3.99f, 0.2f, 0 },
    };
    v29_demodulator d = started(9600);
    for (const auto& c : cases) {
        // The slicer works from the last decided point, so every case starts from the same one.
        d.constellation_state = 0;
        v29_demod_slice(d, { c.re, c.im });
        EXPECT_EQ(d.constellation_state, c.point) << c.re << " " << c.im;
    }
    // The border at 4.0 between (3,0) and (5,0): 4.0 opens the upper cell.
    EXPECT_EQ(v29_decision(18, 10), 8);
    // Cells are half a unit wide from -5: 4.0 gives (4 + 5) * 2 = 18, 3.99 gives 17.98 and so 17,
    // and 0 gives 10.
    EXPECT_EQ(v29_decision(17, 10), 0);

    v29_demodulator f = started(4800);
    // At 4800 the nearest axis decides. (2, 1.9) lies just below the 45 degree diagonal and goes
    // to point 0, (1.9, 2) just above it and goes to point 2.
    struct {
        float re, im;
        int point;
    } sectors[] = {
        { 3, 0, 0 }, { 0, 3, 2 }, { -3, 0, 4 }, { 0, -3, 6 }, { 2, 1.9f, 0 }, { 1.9f, 2, 2 },
    };
    for (const auto& s : sectors) {
        f.constellation_state = 0;
        v29_demod_slice(f, { s.re, s.im });
        EXPECT_EQ(f.constellation_state, s.point) << s.re << " " << s.im;
    }
}

TEST(V29Bits, NoPhaseChangeAndTheDescrambler)
{
    // Descrambler: out = in ^ in[-18] ^ in[-23]; stage 0 stores it.
    v29_demodulator d = started(9600);
    d.stage = 0;
    std::vector<int> in;
    uint32_t lfsr = 0x1234;
    for (int i = 0; i < 200; i++) {
        // A shift register gives a repeatable, irregular bit pattern; the negated low bit is an
        // all-ones mask, so the feedback is applied just when that bit is 1.
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
        in.push_back(lfsr & 1);
        v29_demod_emit_bit(d, in.back());
    }
    ASSERT_EQ(d.bit_count, 200);
    for (int i = 0; i < 200; i++) {
        // Terms reaching back before the first bit count as 0, which relies on the start having
        // cleared the descrambler.
        int want = in[i] ^ (i >= 18 ? in[i - 18] : 0) ^ (i >= 23 ? in[i - 23] : 0);
        EXPECT_EQ((d.bits[i / 8] >> (i % 8)) & 1, want) << i;
    }

    // No phase change: the amplitude bit, then 0, 0, 1 (9600); 0, 0 (4800).
    // A clear descrambler passes the first bits through unchanged.
    v29_demodulator n = started(9600);
    n.stage = 0;
    // Point 9 is (3, 3), the point sliced next, so the phase change is zero. The bits 1, 0, 0, 1
    // are stored lowest first and read back as 1 | 8.
    n.constellation_state = 9;
    v29_demod_slice(n, { 3, 3 });
    EXPECT_EQ(n.bit_count, 4);
    EXPECT_EQ(n.bits[0] & 15, 1 | 8);
    v29_demodulator q = started(4800);
    q.stage = 0;
    q.constellation_state = 2;
    v29_demod_slice(q, { 0, 3 });
    EXPECT_EQ(q.bit_count, 2);
    EXPECT_EQ(q.bits[0] & 3, 0);
}

TEST(V29Bits, BufferKeeps512AndLogsTheOverflowOnce)
{
    log_capture_all();
    v29_demodulator d = started(9600);
    d.stage = 0;
    // The buffer holds 64 * 8 = 512 bits, so the last call is the one that overflows and must
    // leave the count alone.
    for (int i = 0; i < 513; i++)
        v29_demod_emit_bit(d, 1);
    EXPECT_EQ(d.bit_count, 512);
    EXPECT_EQ(count_logged("V29 buffer overflow"), 1);
}

TEST(V29Receiver, StartAndRestartRefuseOtherRates)
{
    v29_demodulator d = started(7200);
    // Marker values that a successful start would clear; they show that the refused rate touched
    // nothing.
    d.stage = 5;
    d.bit_count = 17;
    v29_demod_start(d, 2400);
    EXPECT_EQ(d.stage, 5);
    EXPECT_EQ(d.bit_count, 17);
    EXPECT_EQ(d.bit_rate, 7200);
    EXPECT_EQ(v29_demod_restart(d, 2400, 0), -1);
    EXPECT_EQ(d.stage, 5);
    EXPECT_EQ(v29_demod_restart(d, 4800, 0), 0);
    EXPECT_EQ(d.stage, 1);
    EXPECT_EQ(d.bit_rate, 4800);
}

TEST(V29Receiver, WeakInputReportsNothing)
{
    v29_demodulator d = started(9600);
    std::vector<int16_t> weak;
    // One second of carrier at amplitude 150 has a mean square of 150 * 150 / 2 = 11250, far below
    // the carrier-on threshold of 261176.
    for (int i = 0; i < 8000; i++)
        weak.push_back(static_cast<int16_t>(150 * std::sin(2 * M_PI * 1700 * i / 8000.0)));
    run_result r = demodulate(d, weak);
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_TRUE(r.bits.empty());
    EXPECT_EQ(d.carrier_countdown, 0);
}

TEST(V29Receiver, TrainsAndReceivesAtEachRate)
{
    if (!have_numpy())
        GTEST_SKIP() << "python3-numpy missing";
    log_capture_all();
    struct {
        int rate;
        const char* options;
    } cases[] = {
        { 9600, "--snr 30 --carrier 1702 --drift-ppm 50 --level -10" },
        { 7200, "--snr 30 --carrier 1697 --drift-ppm -50 --level -20" },
        { 4800, "--snr 30 --carrier 1701 --level 0" },
    };
    for (const auto& c : cases) {
        // At 9600 bit/s, 100000 bits last about 10.4 s; a 50 ppm clock error then adds up to
        // roughly 4 samples, so zero errors requires the symbol timing to keep tracking.
        modem_signal s = v29_signal("--rate " + std::to_string(c.rate) + " --bits 100000 " + c.options);
        ASSERT_FALSE(s.samples.empty());
        v29_demodulator d = started(c.rate);
        run_result r = demodulate(d, s.samples);
        std::vector<int> expected = { V29_CARRIER_UP, V29_TRAINING_IN_PROGRESS, V29_TRAINING_SUCCEEDED,
                                      V29_CARRIER_DOWN };
        EXPECT_EQ(r.statuses, expected) << c.rate;
        EXPECT_EQ(bit_errors(s.bits, r.bits), 0) << c.rate << " got " << r.bits.size() << " bits";
    }
}

TEST(V29Receiver, TrainingFailuresParkUntilTheCarrierDrops)
{
    if (!have_numpy())
        GTEST_SKIP() << "python3-numpy missing";
    struct {
        const char* options;
        // The first case has no TRAINING_IN_PROGRESS because it fails while still waiting for the
        // reversal; the second gets past that and fails later.
        std::vector<int> statuses;
        const char* line;
    } cases[] = {
        // No reversal within 128 bauds of waiting.
        { "--abab 400", { V29_CARRIER_UP, V29_TRAINING_FAILED, V29_CARRIER_DOWN }, "Training failed (sequence failed)" },
        // 40 Hz off: the coarse estimate, a phase difference over some 58
        // bauds, wraps beyond +-20 Hz and lands inside the range, so the
        // equaliser then fails to converge.
        { "--carrier 1740",
          { V29_CARRIER_UP, V29_TRAINING_IN_PROGRESS, V29_TRAINING_FAILED, V29_CARRIER_DOWN },
          "Training failed (convergence failed)" },
    };
    for (const auto& c : cases) {
        log_capture_all();
        modem_signal s = v29_signal(std::string("--rate 9600 --bits 2000 --snr 35 ") + c.options);
        ASSERT_FALSE(s.samples.empty());
        v29_demodulator d = started(9600);
        run_result r = demodulate(d, s.samples);
        EXPECT_EQ(r.statuses, c.statuses) << c.options;
        EXPECT_TRUE(was_logged(c.line)) << c.options << testing::PrintToString(logged_lines());
        // The signal carries 2000 data bits, yet a parked receiver must deliver none of them.
        EXPECT_TRUE(r.bits.empty());
    }
}

TEST(V29Receiver, CarrierLossAfterTrainingEndsOnTheSixtiethWeakSample)
{
    if (!have_numpy())
        GTEST_SKIP() << "python3-numpy missing";
    // With no tail the samples end while the carrier is still up, so the last status is success
    // and the loss can be timed from here.
    modem_signal s = v29_signal("--rate 7200 --bits 3000 --snr 35 --tail 0");
    ASSERT_FALSE(s.samples.empty());
    v29_demodulator d = started(7200);
    run_result r = demodulate(d, s.samples);
    ASSERT_EQ(r.statuses.back(), V29_TRAINING_SUCCEEDED);
    const int16_t zero = 0;
    int fed = 0;
    // The limit of 2000 samples keeps a receiver that misses the loss from hanging the test.
    while (!d.drop_pending && fed < 2000) {
        v29_demod_feed(d, &zero, 1);
        fed++;
    }
    ASSERT_TRUE(d.drop_pending);
    // The sample that set drop_pending counts as the first. The 20 signal samples bring the count
    // to 21, and 39 more zeros should reach 60.
    int weak = 1;
    // The power coming back does not stop the count.
    for (int i = 0; i < 20; i++, weak++)
        v29_demod_feed(d, &s.samples[s.samples.size() - 400 + i], 1);
    EXPECT_EQ(d.last_status, V29_TRAINING_SUCCEEDED);
    while (d.last_status != V29_CARRIER_DOWN && weak < 200) {
        v29_demod_feed(d, &zero, 1);
        weak++;
    }
    EXPECT_EQ(weak, 60);
    // Losing the carrier returns the receiver to symbol acquisition, ready for another training
    // sequence.
    EXPECT_EQ(d.stage, 1);
}
