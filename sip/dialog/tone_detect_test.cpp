// Tests of the call-progress tone and in-band DTMF detectors on audio that
// sox synthesises, and of the DTMF tone frames measured by sox.
#include "sip/dialog/tone_detect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sip/dialog/dtmf_records.h"
#include "sip/dialog/dtmf_tone.h"
#include "sip/transport/transport_test_util.h"

namespace {

bool have_sox() { return system("command -v sox >/dev/null 2>&1") == 0; }

std::string scratch(const char* name)
{
    return std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/tone_detect_" +
           std::to_string(getpid()) + "_" + name;
}

// 8 kHz 16-bit mono samples of "synth <effects>".
std::vector<int16_t> synth(const std::string& effects)
{
    std::string file = scratch("synth.raw");
    std::string cmd = "sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw " + file + " " + effects +
                      " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(file.c_str());
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::vector<int16_t> silence(int ms) { return std::vector<int16_t>(static_cast<size_t>(ms) * 8, 0); }

int count_of(const std::string& text, char c)
{
    int n = 0;
    for (char x : text)
        n += x == c;
    return n;
}

class ToneDetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_sox())
            GTEST_SKIP() << "sox missing";
        sip_test::reset_all();
        tone_gains_reset();
        tone_detector_init(progress);
        dtmf_detector_init(dtmf);
    }
    void feed_dtmf(const std::vector<int16_t>& s)
    {
        detect_inband_tones(dtmf, s.data(), static_cast<int>(s.size()));
    }
    // Whole 80 ms blocks; the number fed until the detector fired, 0 if never.
    int blocks_until_detected(const std::vector<int16_t>& s)
    {
        for (size_t i = 0; i + 640 <= s.size(); i += 640) {
            detect_constant_tone(progress, s.data() + i, 640);
            if (tone_detector_detected(progress))
                return static_cast<int>(i / 640) + 1;
        }
        return 0;
    }
    constant_tone_detector progress;
    dtmf_detector dtmf;
};

} // namespace

TEST_F(ToneDetect, DigitOnceAtItsStartAndAgainAfterAPause)
{
    std::vector<int16_t> six = synth("synth 0.06 sine 770 synth 0.06 sine mix 1477 vol 0.5");
    ASSERT_EQ(six.size(), 480u);
    feed_dtmf(six);
    feed_dtmf(silence(100));
    std::string digits = to_std(dtmf_detector_digits(dtmf));
    EXPECT_EQ(count_of(digits, '6'), 1) << digits;
    feed_dtmf(six);
    EXPECT_EQ(dtmf_detected_digit(dtmf), '6');
    EXPECT_EQ(count_in_history(dtmf, '6'), 3);
    digits = to_std(dtmf_detector_take_digits(dtmf));
    EXPECT_EQ(count_of(digits, '6'), 2) << digits;
    EXPECT_TRUE(string_is_empty(dtmf_detector_digits(dtmf)));
}

TEST_F(ToneDetect, EveryKeyAndTheFaxTone)
{
    struct key_case {
        int low, high;
        char key;
    } cases[] = {
        { 697, 1209, '1' }, { 697, 1633, 'A' }, { 852, 1336, '8' },
        { 941, 1209, '*' }, { 941, 1477, '#' }, { 941, 1633, 'D' },
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        dtmf_detector_reset(dtmf);
        feed_dtmf(synth("synth 0.1 sine " + std::to_string(c.low) + " synth 0.1 sine mix " +
                        std::to_string(c.high) + " vol 0.5"));
        EXPECT_EQ(count_of(to_std(dtmf_detector_digits(dtmf)), c.key), 1);
    }
    dtmf_detector_reset(dtmf);
    feed_dtmf(synth("synth 0.5 sine 1100 vol 0.5"));
    EXPECT_EQ(count_of(to_std(dtmf_detector_digits(dtmf)), 'F'), 1);
    // A single tone that is no row and no column is not a digit.
    dtmf_detector_reset(dtmf);
    feed_dtmf(synth("synth 0.2 sine 770 vol 0.5"));
    EXPECT_EQ(dtmf_detected_digit(dtmf), '?');
}

TEST_F(ToneDetect, GainScalesEachSampleAndPiecesFillTheSameBlocks)
{
    // Each sample is x * gain / 256, held within +-2^22, whatever the gain
    // (whole multiples of 256 take a shorter road).
    std::vector<int16_t> edge = { -32768, -32767, -1000, -1, 0, 1, 255, 1000, 32767 };
    std::vector<int16_t> input;
    while (input.size() < 150)
        input.insert(input.end(), edge.begin(), edge.end());
    for (int64_t gain : { 0, 256, 512, 300, 32768, 33024, -512, 100000000 }) {
        SCOPED_TRACE(gain);
        sip_test::set_setting(SETTING_DTMF_GAIN, std::to_string(gain).c_str());
        tone_gains_reset();
        dtmf_detector_reset(dtmf);
        feed_dtmf(input);
        ASSERT_EQ(dtmf.count, static_cast<int>(input.size()));
        for (size_t i = 0; i < input.size(); i++) {
            int64_t want = std::clamp<int64_t>(input[i] * gain / 256, -(1 << 22), 1 << 22);
            ASSERT_EQ(dtmf.samples[i], want) << i;
        }
    }
    // A whole block's energies, clipped or not, are each filter's alone
    // over the scaled samples.
    std::vector<int16_t> loud = synth("synth 0.02 sine 941 synth 0.02 sine mix 1477 vol 0.99");
    loud.resize(160);
    const int frequencies[9] = { 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 };
    for (int64_t gain : { 256, 512, 300, 32768, 100000000 }) {
        SCOPED_TRACE(gain);
        sip_test::set_setting(SETTING_DTMF_GAIN, std::to_string(gain).c_str());
        tone_gains_reset();
        dtmf_detector_reset(dtmf);
        feed_dtmf(loud);
        std::vector<int32_t> scaled_block;
        for (int16_t x : loud)
            scaled_block.push_back(static_cast<int32_t>(std::clamp<int64_t>(x * gain / 256, -(1 << 22), 1 << 22)));
        for (int k = 0; k < 9; k++)
            EXPECT_EQ(dtmf.energies[k], goertzel_energy(scaled_block.data(), 160, goertzel_coefficient(frequencies[k])))
                << k;
    }
    // Odd pieces across block ends give what one call gives.
    sip_test::set_setting(SETTING_DTMF_GAIN, "512");
    tone_gains_reset();
    std::vector<int16_t> digit = synth("synth 0.1 sine 852 synth 0.1 sine mix 1336 vol 0.5");
    digit.insert(digit.end(), 77, 0);
    dtmf_detector_reset(dtmf);
    feed_dtmf(digit);
    dtmf_detector whole = dtmf;
    dtmf_detector_reset(dtmf);
    for (size_t at = 0; at < digit.size(); at += 37)
        detect_inband_tones(dtmf, digit.data() + at, static_cast<int>(std::min<size_t>(37, digit.size() - at)));
    EXPECT_EQ(to_std(dtmf_detector_digits(dtmf)), to_std(dtmf_detector_digits(whole)));
    EXPECT_EQ(std::string(dtmf.history, 3), std::string(whole.history, 3));
    EXPECT_EQ(dtmf.count, whole.count);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(dtmf.energies[i], whole.energies[i]) << i;
    EXPECT_EQ(count_of(to_std(dtmf_detector_digits(dtmf)), '8'), 1);
}

TEST_F(ToneDetect, QuietBlocksAreBlank)
{
    std::vector<int16_t> faint(480, 0);
    faint[0] = 40; // far below the level of a tone
    feed_dtmf(faint);
    EXPECT_EQ(dtmf_detected_digit(dtmf), ' ');
}

// Blocks whose magnitudes sum to the quiet line (8192) skip the filters:
// the filters must find them quiet too, in the shapes that drive a filter
// hardest (one impulse, square waves and tones at each frequency, random
// signs, steady offsets), and a block just above the line still runs them.
TEST_F(ToneDetect, QuietCheckAgreesWithTheFilters)
{
    sip_test::set_setting(SETTING_DTMF_GAIN, "256");
    tone_gains_reset();
    const int frequencies[9] = { 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 };
    std::mt19937 random(4733);
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int16_t> b(160, 0);
    b[0] = 8192;
    blocks.push_back(b);
    b[0] = 0;
    b[159] = -8192;
    blocks.push_back(b);
    blocks.emplace_back(160, static_cast<int16_t>(51));
    blocks.emplace_back(160, static_cast<int16_t>(-51));
    for (int f : frequencies) {
        for (int i = 0; i < 160; i++)
            b[i] = static_cast<int16_t>(std::sin(2 * M_PI * f * i / 8000.0) >= 0 ? 51 : -51);
        blocks.push_back(b);
        for (int i = 0; i < 160; i++)
            b[i] = static_cast<int16_t>(std::lround(80 * std::sin(2 * M_PI * f * i / 8000.0)));
        blocks.push_back(b);
    }
    for (int n = 0; n < 200; n++) {
        for (auto& x : b)
            x = static_cast<int16_t>(random() % 2 ? 51 : -51);
        blocks.push_back(b);
    }
    for (size_t k = 0; k < blocks.size(); k++) {
        std::vector<int16_t>& block = blocks[k];
        int64_t sum = 0;
        for (int16_t x : block)
            sum += std::abs(x);
        ASSERT_LE(sum, 8192) << k;
        std::vector<int32_t> wide(block.begin(), block.end());
        int64_t max = 0;
        for (int f : frequencies)
            max = std::max(max, goertzel_energy(wide.data(), 160, goertzel_coefficient(f)));
        EXPECT_LT(max, 50) << "block " << k;
        dtmf_detector_reset(dtmf);
        feed_dtmf(block);
        EXPECT_EQ(dtmf.history[2], ' ') << k;
    }
    // Far above the line the filters run and find the tone.
    for (int i = 0; i < 160; i++)
        b[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1100 * i / 8000.0)));
    dtmf_detector_reset(dtmf);
    feed_dtmf(b);
    EXPECT_NE(dtmf.history[2], ' ');
    EXPECT_GT(dtmf.energies[4], 0);
}

TEST_F(ToneDetect, SteadyToneAfterThirtyEightBlocks)
{
    EXPECT_EQ(blocks_until_detected(synth("synth 3.2 sine 425 vol 0.5")), 38);
    // Once detected, further audio is ignored until a reset.
    detect_constant_tone(progress, silence(80).data(), 640);
    EXPECT_TRUE(tone_detector_detected(progress));
    tone_detector_reset(progress);
    EXPECT_FALSE(tone_detector_detected(progress));
}

TEST_F(ToneDetect, BusyCadenceAtTheSeventhBurst)
{
    std::vector<int16_t> burst = synth("synth 0.5 sine 480 synth 0.5 sine mix 620 vol 0.5");
    std::vector<int16_t> audio;
    for (int i = 0; i < 8; i++) {
        audio.insert(audio.end(), burst.begin(), burst.end());
        std::vector<int16_t> pause = silence(500);
        audio.insert(audio.end(), pause.begin(), pause.end());
    }
    int blocks = blocks_until_detected(audio);
    ASSERT_GT(blocks, 0);
    // The seventh burst starts at 6 s, block 75.
    EXPECT_GE(blocks, 75);
    EXPECT_LE(blocks, 77);
}

TEST_F(ToneDetect, DialToneIsNoProgressTone)
{
    EXPECT_EQ(blocks_until_detected(synth("synth 6 sine 350 synth 6 sine mix 440 vol 0.5")), 0);
}

TEST_F(ToneDetect, FullScaleInputStaysDefined)
{
    // A full-scale square wave, at the default gains and at an absurd one:
    // the filter products pass 32 bits and must stay defined (UBSan).
    std::vector<int16_t> loud = synth("synth 1 square 440 vol 1");
    for (int16_t& x : loud)
        x = x >= 0 ? 32767 : -32768;
    for (const char* gain : { "256", "100000000" }) {
        SCOPED_TRACE(gain);
        sip_test::set_setting(SETTING_TONE_GAIN, gain);
        sip_test::set_setting(SETTING_DTMF_GAIN, gain);
        tone_gains_reset();
        tone_detector_reset(progress);
        dtmf_detector_reset(dtmf);
        feed_dtmf(loud);
        detect_constant_tone(progress, loud.data(), static_cast<int>(loud.size()));
        for (int64_t e : progress.energies)
            EXPECT_GE(e, 0);
    }
}

TEST_F(ToneDetect, ToneFramesPeakAtTheTableFrequencies)
{
    struct frame_case {
        int key;
        double low, high;
    } cases[] = { { 1, 695.65, 1207.55 }, { 6, 769.23, 1476.92 }, { 0, 941.18, 1333.33 } };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.key);
        tone_state t;
        tone_state_init(t);
        std::string bytes;
        for (int i = 0; i < 100; i++)
            bytes += to_std(dtmf_tone_frame(t, c.key));
        std::string file = scratch("frame.raw");
        {
            std::ofstream out(file, std::ios::binary);
            out << bytes;
        }
        std::string cmd = "sox -r 8000 -c 1 -b 16 -e signed-integer -t raw " + file +
                          " -n stat -freq 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<std::pair<double, double>> bins;
        char line[256];
        while (fgets(line, sizeof line, p) != nullptr) {
            double f = 0, v = 0;
            if (sscanf(line, "%lf %lf", &f, &v) == 2)
                bins.emplace_back(f, v);
        }
        pclose(p);
        remove(file.c_str());
        ASSERT_FALSE(bins.empty());
        // The two strongest bins of separate peaks lie at the two tones.
        auto strongest_near = [&](double around) {
            double best = 0, at = 0;
            for (const auto& [f, v] : bins)
                if (f > around - 150 && f < around + 150 && v > best) {
                    best = v;
                    at = f;
                }
            return at;
        };
        double total_peak = 0, peak_at = 0;
        for (const auto& [f, v] : bins)
            if (v > total_peak) {
                total_peak = v;
                peak_at = f;
            }
        EXPECT_NEAR(strongest_near(c.low), c.low, 20);
        EXPECT_NEAR(strongest_near(c.high), c.high, 20);
        EXPECT_TRUE(std::abs(peak_at - c.low) < 20 || std::abs(peak_at - c.high) < 20) << peak_at;
    }
}

// The filters run side by side (in vector lanes where the machine has
// them) must give each filter's energy exactly as one filter alone does:
// quiet, random, clipped and full-scale tones and square waves at each
// frequency looked for (the loudest states), block lengths from none to
// 1024, and coefficient sets beyond the vector lanes' range (above 2000 Hz,
// below 163 Hz) that take the plain path.
TEST(Goertzel, SideBySideEnergiesEqualOneFilterAtATime)
{
    std::mt19937 random(61);
    std::uniform_int_distribution<int32_t> any(-(1 << 22), 1 << 22);
    const int sets[][9] = {
        { 350, 500, 650, 800, 950, 1100, 1250, 1400, 1550 },
        { 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 },
        { 350, 400, 425, 440, 450, 480, 620, 2000, 170 },
        { 697, 770, 852, 941, 2500, 3000, 100, 1477, 1633 },
    };
    const int limit = 1 << 22;
    for (const auto& set : sets) {
        int32_t coefficients[9];
        for (int k = 0; k < 9; k++)
            coefficients[k] = goertzel_coefficient(set[k]);
        for (int count : { 0, 1, 37, 160, 640, 1024 }) {
            std::vector<std::vector<int32_t>> blocks;
            blocks.emplace_back(static_cast<size_t>(count), 0);
            std::vector<int32_t> block(static_cast<size_t>(count));
            for (auto& x : block)
                x = any(random);
            blocks.push_back(block);
            for (size_t i = 0; i < block.size(); i++)
                block[i] = i % 2 ? limit : -limit;
            blocks.push_back(block);
            for (int f : set) {
                for (size_t i = 0; i < block.size(); i++) {
                    double v = std::sin(2 * M_PI * f * static_cast<double>(i) / 8000.0);
                    block[i] = static_cast<int32_t>(std::lround(v * limit));
                }
                blocks.push_back(block);
                for (auto& x : block)
                    x = x >= 0 ? limit : -limit;
                blocks.push_back(block);
            }
            for (size_t b = 0; b < blocks.size(); b++) {
                for (int filters : { 1, 2, 4, 7, 9 }) {
                    int64_t together[9] = {};
                    goertzel_energies(blocks[b].data(), count, coefficients, filters, together);
                    for (int k = 0; k < filters; k++)
                        ASSERT_EQ(together[k], goertzel_energy(blocks[b].data(), count, coefficients[k]))
                            << "set " << set[0] << " count " << count << " block " << b << " filter " << k;
                }
            }
        }
    }
}
