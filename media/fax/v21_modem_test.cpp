/*
 * Checks the modem from the bottom up: the frame check and bit stuffing on byte strings, the HDLC
 * receiver on bits, the transmitter's timing, sender and receiver back to back, the carrier
 * thresholds, and finally both directions against a separate Python modem. Where several frames
 * can arrive, the finished frame is read after each bit or sample, because the modem keeps just
 * the last good one. The peer tests run a script and exchange raw 16-bit samples through files in
 * the working directory, and are skipped when its Python modules are missing.
 */
#include "media/fax/v21_modem.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

str bytes(const std::string& hex) { return from_std(from_hex(hex)); }

// Construct alone leaves every field zero; the reset after it sets the correlator shift and the
// power average the demodulator works with.
v21_modem fresh()
{
    v21_modem m;
    v21_modem_construct(m);
    v21_modem_reset(m);
    return m;
}

// Plays the modem's queue until it is idle and one more bit period passed.
std::vector<int16_t> play(v21_modem& m)
{
    std::vector<int16_t> out;
    // The size limit, 500 seconds of audio, ends the loop should the queue never drain.
    while (!v21_tx_idle(m) && out.size() < 4000000)
        out.push_back(v21_next_sample(m));
    // Idle means the last symbol has been taken, not that it has been played. A bit period is 26.7
    // samples, so 60 more samples carry it to its end.
    for (int i = 0; i < 60; i++)
        out.push_back(v21_next_sample(m));
    return out;
}

void feed(v21_modem& m, const std::vector<int16_t>& samples)
{
    for (int16_t s : samples)
        v21_demod_sample(m, s);
}

// Goes straight into the HDLC receiver, past the demodulator. A character other than '1' counts as
// a 0.
void feed_bits(v21_modem& m, const std::string& bits)
{
    for (char c : bits)
        v21_hdlc_receive(m, c == '1');
}

const std::string FLAG = "01111110";

// The bits of a frame as they come off the line, between flags.
std::string on_line(const str& frame_with_fcs) { return to_std(hdlc_bit_string(frame_with_fcs)); }

} // namespace

TEST(V21Fcs, AppendsTheComplementLowByteFirstAndChecksToTheResidue)
{
    str f = bytes("ff1384");
    hdlc_add_fcs(f);
    EXPECT_EQ(to_hex(to_std(f)), "ff1384ea7d");
    // hdlc_fcs_ok continues from the register it is given, so it is set to 0xFFFF again before
    // each check.
    uint16_t reg = 0xFFFF;
    EXPECT_TRUE(hdlc_fcs_ok(f, reg));
    EXPECT_EQ(reg, 0xF0B8);
    // Index 20 is bit 4 of byte 2, so 0x84 turns into 0x94 while the FCS bytes stay as they were.
    str bad = bits_with_flip(f, 20);
    reg = 0xFFFF;
    EXPECT_FALSE(hdlc_fcs_ok(bad, reg));
    EXPECT_EQ(to_hex(to_std(bad)), "ff1394ea7d");
}

TEST(V21Fcs, BitStringStuffsAfterFiveOnesAcrossBytes)
{
    struct {
        const char* hex;
        const char* bits;
    } cases[] = {
        { "00", "00000000" },
        { "1f", "111110000" }, // five ones, then the stuffed 0
        { "f8", "000111110" },
        { "f01f", "00001111101111000" }, // the run crosses the byte boundary
        { "ff", "111110111" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(hdlc_bit_string(bytes(c.hex))), c.bits) << c.hex;
    // 0x7E after a byte ending in 0: 0 1 1 1 1 1 0 1 0.
    std::string s = to_std(hdlc_bit_string(bytes("007e")));
    // The first eight symbols are the byte 00, which has no 1s and so gets no stuffed bit.
    EXPECT_EQ(s.substr(8), "011111010");
}

TEST(V21Fcs, RepairTakesOneAndTwoWrongBitsInShortFramesOnly)
{
    str good = bytes("ff1384");
    hdlc_add_fcs(good);
    int bits = 8 * string_length(good);
    // Starts at bit 8 because the address byte is never repaired. The FCS bytes are included: an
    // error there must be mended as well.
    for (int i = 8; i < bits; i++) {
        str f = bits_with_flip(good, i);
        ASSERT_TRUE(hdlc_fcs_repair(f)) << i;
        EXPECT_EQ(to_std(f), to_std(good)) << i;
    }
    // A sample of the bit pairs, again outside the address. With its FCS the frame is five bytes,
    // within V21_REPAIR_TWO_MAX.
    for (int j = 8; j < bits; j += 3)
        for (int k = j + 1; k < bits; k += 5) {
            str f = bits_with_flip(bits_with_flip(good, j), k);
            ASSERT_TRUE(hdlc_fcs_repair(f)) << j << " " << k;
            EXPECT_EQ(to_std(f), to_std(good));
        }
    // Above eight bytes two wrong bits are not guessed at; one still is.
    str longer = bytes("ff03400000000000000000000000000000000000");
    // Twenty bytes plus two of FCS put this frame well above the limit for two-bit repair.
    hdlc_add_fcs(longer);
    str one = bits_with_flip(longer, 100);
    EXPECT_TRUE(hdlc_fcs_repair(one));
    EXPECT_EQ(to_std(one), to_std(longer));
    str two = bits_with_flip(bits_with_flip(longer, 40), 100);
    EXPECT_FALSE(hdlc_fcs_repair(two));
    str empty;
    EXPECT_FALSE(hdlc_fcs_repair(empty));
}

// Inputs the fuzz target found, bits LSB first of each byte: whatever
// frame comes out keeps its 0xFF address and passes its check.
TEST(V21Hdlc, RepairedFramesStayWhole)
{
    static const char* inputs[] = { "df03db7d7e" };
    for (const char* hex : inputs) {
        SCOPED_TRACE(hex);
        str data = bytes(hex);
        v21_modem m = fresh();
        for (int i = 0; i < string_length(data); i++)
            for (int b = 0; b < 8; b++) {
                // The receiver is polled after each bit, so a frame is examined before a later one
                // can replace it. The test does not demand that a frame appears, only that one
                // which does is whole.
                v21_hdlc_receive(m, (string_char_at(data, i) >> b) & 1);
                if (!v21_frame_waiting(m))
                    continue;
                str frame = v21_take_frame(m);
                uint16_t reg = 0xFFFF;
                EXPECT_EQ(string_char_at(frame, 0), 0xFF) << to_hex(to_std(frame));
                EXPECT_TRUE(hdlc_fcs_ok(frame, reg)) << to_hex(to_std(frame));
            }
    }
    // A frame whose one wrong bit is in the address is dropped, not mended.
    str good = bytes("ff1384");
    hdlc_add_fcs(good);
    for (int i = 0; i < 8; i++) {
        str f = bits_with_flip(good, i);
        str before = f;
        // Fails only when a repair is reported and byte 0 has changed, so the address is what this
        // pins down.
        EXPECT_FALSE(hdlc_fcs_repair(f) && string_char_at(f, 0) != string_char_at(before, 0)) << i;
    }
}

TEST(V21Hdlc, TakesFramesBetweenFlagsAndLogsBothOutcomes)
{
    log_capture_all();
    str good = bytes("ff1384");
    hdlc_add_fcs(good);
    v21_modem m = fresh();
    // The closing flag is what makes the receiver judge the frame; until it arrives the bytes just
    // collect.
    feed_bits(m, FLAG + FLAG + on_line(good) + FLAG);
    ASSERT_TRUE(v21_frame_waiting(m));
    EXPECT_EQ(to_hex(to_std(v21_take_frame(m))), "ff1384ea7d");
    EXPECT_FALSE(v21_frame_waiting(m));
    EXPECT_TRUE(was_logged("Received V.21 HDLC ff1384ea7d")) << testing::PrintToString(logged_lines());

    // A wrong address byte is never repaired.
    str wrong = bits_with_flip(good, 3);
    // No opening flag is needed, since the flag that closed the previous frame also opens this
    // one. Flipping bit 3 turns the address ff into f7, as the log line below shows.
    feed_bits(m, on_line(wrong) + FLAG);
    EXPECT_FALSE(v21_frame_waiting(m));
    EXPECT_TRUE(was_logged("V.21 HDLC CRC mismatch f71384ea7d"));

    // One wrong bit after the address: repaired.
    feed_bits(m, on_line(bits_with_flip(good, 30)) + FLAG);
    ASSERT_TRUE(v21_frame_waiting(m));
    EXPECT_EQ(to_hex(to_std(v21_take_frame(m))), "ff1384ea7d");
}

TEST(V21Hdlc, SevenOnesAbortButKeepTheBytesForTheNextFlag)
{
    log_capture_all();
    str good = bytes("ff1384");
    hdlc_add_fcs(good);
    std::string line = on_line(good);
    v21_modem m = fresh();
    // Two bytes in, then an abort, then the rest and a flag.
    feed_bits(m, FLAG + line.substr(0, 17) + "11111110" + line.substr(17) + FLAG);
    EXPECT_FALSE(v21_frame_waiting(m));
    bool mismatch = false;
    // Only the start of the logged bytes is compared: the ff came in before the abort, so finding
    // it shows that the abort did not empty the frame.
    for (const std::string& l : logged_lines())
        mismatch = mismatch || l.rfind("V.21 HDLC CRC mismatch ff", 0) == 0;
    EXPECT_TRUE(mismatch);
    // The receiver is in step again after the flag.
    feed_bits(m, line + FLAG);
    EXPECT_TRUE(v21_frame_waiting(m));
}

TEST(V21Hdlc, NoiseWithoutFlagsStopsAtTheFrameCap)
{
    log_capture_all();
    v21_modem m = fresh();
    feed_bits(m, FLAG);
    uint32_t lfsr = 0xACE1;
    std::string noise;
    for (int i = 0; i < 8 * 4000; i++) {
        // One step of a 16-bit shift register. The negated low bit is all ones or zero, so the
        // feedback mask is applied only when a 1 is shifted out. The fixed seed gives the same
        // noise on each run.
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
        // Never six ones in a row: no flag, no abort.
        bool one = (lfsr & 1) && (noise.size() < 4 || noise.substr(noise.size() - 4) != "1111");
        noise += one ? '1' : '0';
    }
    // 32000 bits are some 4000 bytes, far beyond V21_FRAME_MAX. A 1 is refused after four 1s, so
    // no run reaches five and no bit is taken for a stuffed one.
    feed_bits(m, noise);
    EXPECT_LE(string_length(m.frame), V21_FRAME_MAX);
    // The next flag ends the capped frame: it fails the check and the buffer is emptied for the
    // following one.
    feed_bits(m, FLAG);
    EXPECT_FALSE(v21_frame_waiting(m));
    EXPECT_TRUE(string_is_empty(m.frame));
}

TEST(V21Transmit, SilenceToneSilenceTiming)
{
    v21_modem m = fresh();
    v21_queue_silence(m);
    v21_queue_answer_tone(m);
    v21_queue_silence(m);
    int zeros = 0;
    while (v21_next_sample(m) == 0)
        zeros++;
    // The first symbol is taken at the first bit boundary and lasts 301 periods, so the tone
    // starts after 302 periods: 302 * 800000 / 30000 = 8053.3, which leaves 8053 silent samples.
    EXPECT_EQ(zeros, 8053);
    // The first tone sample is taken, count it with the rest.
    int tone = 1, peak = 0;
    int crossings = 0;
    int16_t last = 1;
    for (;;) {
        // A sine can also pass through 0 in mid-tone, so a zero sample ends the count only after
        // 26000 samples, close to the expected end.
        int16_t s = v21_next_sample(m);
        if (s == 0 && tone > 26000)
            break;
        tone++;
        peak = std::max(peak, std::abs(static_cast<int>(s)));
        if ((last < 0) != (s < 0))
            crossings++;
        last = s;
        ASSERT_LT(tone, 40000);
    }
    // The tone lasts 991 periods, up to boundary 1293, which falls exactly on sample 34480.
    // Samples 8054 to 34479 are tone, 26426 of them.
    EXPECT_EQ(tone, 26426);
    EXPECT_EQ(peak, 4554);
    // Two sign changes make one cycle. Over 3.3 seconds a single miscounted change moves the
    // result by about 0.15 Hz, well inside the tolerance.
    double hz = crossings / 2.0 / (tone / 8000.0);
    EXPECT_NEAR(hz, 2100.0, 1.0);
    // The sample that ended the tone took the last '.'.
    EXPECT_TRUE(v21_tx_idle(m));
}

TEST(V21Transmit, UnknownSymbolIsOneSilentBitAndResetKeepsTheRepeatCount)
{
    v21_modem m = fresh();
    // Written directly into the queue, because no queue function puts in an unknown symbol. The
    // '1' behind it ends the run of zeros.
    m.tx_queue = S("x1");
    int zeros = 0;
    while (v21_next_sample(m) == 0 && zeros < 200)
        zeros++;
    // 26 samples before the first period, then one silent period of 26 or 27.
    EXPECT_GE(zeros, 26 + 26);
    EXPECT_LE(zeros, 26 + 27);

    v21_modem r = fresh();
    v21_queue_answer_tone(r);
    // 297 samples are 11.1 bit periods, so the tone has been taken and about ten of its 991
    // periods are used up.
    for (int i = 0; i < 27 + 27 * 10; i++)
        v21_next_sample(r);
    int left = r.repeat_count;
    EXPECT_GT(left, 970);
    v21_modem_reset(r);
    EXPECT_EQ(r.repeat_count, left);
    // The rest of the tone is silent, then new symbols play.
    v21_queue_frame(r, bytes("ff1384"));
    int silent = 0;
    while (v21_next_sample(r) == 0)
        silent++;
    // A bit period has at least 26 whole samples, so the periods left over from the tone take more
    // than left * 26 samples before the new frame is heard.
    EXPECT_GT(silent, left * 26);
}

TEST(V21Loop, OwnFramesComeBackThroughTheDemodulator)
{
    struct {
        const char* first;
        const char* second; // empty: a single frame
    } cases[] = {
        { "ff1384", "" },
        { "ff13807e7e00", "" }, // flags in the data are stuffed
        { "ff0340313233202020", "ff1380004678" },
    };
    for (const auto& c : cases) {
        v21_modem tx = fresh();
        if (*c.second == 0)
            v21_queue_frame(tx, bytes(c.first));
        else
            v21_queue_frame_pair(tx, bytes(c.first), bytes(c.second));
        std::vector<int16_t> audio = play(tx);
        v21_modem rx = fresh();
        std::vector<std::string> got;
        for (int16_t s : audio) {
            // Reading after each sample matters for the pair: the second good frame would replace
            // the first if both were read at the end.
            v21_demod_sample(rx, s);
            if (v21_frame_waiting(rx))
                got.push_back(to_hex(to_std(v21_take_frame(rx))));
        }
        str first = bytes(c.first);
        hdlc_add_fcs(first);
        // A single frame is only required to come first, while the pair below must yield exactly
        // two frames.
        ASSERT_GE(got.size(), 1u) << c.first;
        EXPECT_EQ(got[0], to_hex(to_std(first)));
        if (*c.second != 0) {
            str second = bytes(c.second);
            hdlc_add_fcs(second);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], to_hex(to_std(second)));
        }
    }
}

TEST(V21Carrier, ThresholdsWithHysteresis)
{
    // The detector averages squared differences of half samples; a 1650 Hz
    // tone of amplitude a gives about (a * sin(pi f / 8000))^2 / 2.
    auto tone = [](double amplitude, int n) {
        std::vector<int16_t> v;
        for (int i = 0; i < n; i++)
            v.push_back(static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1650 * i / 8000.0)));
        return v;
    };
    // Halving a sine of amplitude a and taking differences gives amplitude a * sin(pi f / 8000),
    // and the mean square is half its square. Here unit is about 0.182, so the carrier comes on
    // near amplitude 795 and goes off near 447.
    double unit = std::pow(std::sin(M_PI * 1650 / 8000.0), 2) / 2;
    double on_amp = std::sqrt(V21_POWER_ON / unit);
    double off_amp = std::sqrt(V21_POWER_OFF / unit);
    v21_modem m = fresh();
    // Each stretch is a quarter of a second, long enough for the power average to settle before
    // the carrier is examined.
    feed(m, tone(on_amp * 0.8, 2000));
    EXPECT_EQ(m.carrier, 0);
    feed(m, tone(on_amp * 1.3, 2000));
    EXPECT_EQ(m.carrier, 1);
    // Between the two thresholds it stays on.
    feed(m, tone((on_amp + off_amp) / 2, 2000));
    EXPECT_EQ(m.carrier, 1);
    feed(m, tone(off_amp * 0.7, 2000));
    EXPECT_EQ(m.carrier, 0);
    // The same amplitude, about 621, that kept the carrier on above must not switch it on now.
    feed(m, tone((on_amp + off_amp) / 2, 2000));
    EXPECT_EQ(m.carrier, 0);
}

namespace {

std::string v21_peer(const std::string& arguments)
{
    return "/usr/bin/python3 " + source_path("media/fax/testdata/v21_modem.py") + " " + arguments;
}

bool have_peer() { return run_ok("/usr/bin/python3 -c 'import numpy, crcmod'"); }

} // namespace

// The peer is a V.21 modem and HDLC framer in numpy with crcmod's X.25 CRC.
TEST(V21Peer, DecodesOurFramesAndAgreesOnTheFcs)
{
    if (!have_peer())
        GTEST_SKIP() << "python3-numpy or python3-crcmod missing";
    // The same FCS as in the first test, this time worked out by the peer's own CRC.
    EXPECT_EQ(run(v21_peer("fcs ff1384")), "ea7d\n");
    v21_modem m = fresh();
    v21_queue_frame_pair(m, bytes("ff03403332312020202020202020202020202020202020"), bytes("ff1380004678"));
    std::vector<int16_t> audio = play(m);
    // The modem is used again without a reset, so this also covers queueing after the queue has
    // run empty.
    v21_queue_frame(m, bytes("ff13847e7e"));
    std::vector<int16_t> more = play(m);
    audio.insert(audio.end(), more.begin(), more.end());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the peer opens it.
    std::ofstream("v21_ours.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
    std::vector<std::string> want;
    for (const char* hex : { "ff03403332312020202020202020202020202020202020", "ff1380004678", "ff13847e7e" }) {
        str f = bytes(hex);
        hdlc_add_fcs(f);
        want.push_back(to_hex(to_std(f)));
    }
    // The whole list is compared, so a missing, extra or reordered frame fails as well as a
    // damaged one.
    EXPECT_EQ(lines_of(run(v21_peer("demod v21_ours.raw"))), want);
}

TEST(V21Peer, OurReceiverTakesItsFramesThroughNoiseAndOffset)
{
    if (!have_peer())
        GTEST_SKIP() << "python3-numpy or python3-crcmod missing";
    const char* frames[] = { "ff0343313233202020", "ff1383000600", "ff134f", "ff132f", "ff13fb7e3f" };
    std::string frame_args;
    for (const char* f : frames)
        frame_args += std::string(" ") + f;
    struct {
        const char* options;
        bool heard; // above the carrier threshold
    } cases[] = {
        { "--snr 20 --offset 10 --level -25", true },
        { "--snr 20 --offset -10 --level 0", true },
        { "--snr 25 --offset 0 --level -10", true },
        { "--snr 20 --offset -10 --level -16", true },
        { "--offset 0 --level -35", false },
        { "--snr 30 --level -40", false },
    };
    for (const auto& c : cases)
        for (int seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(c.options) + " seed " + std::to_string(seed));
            // Stops the test when the peer fails, since v21_peer.raw would otherwise still hold
            // the samples of the run before.
            ASSERT_TRUE(run_ok(v21_peer("mod v21_peer.raw" + frame_args + " " + c.options + " --seed " +
                                        std::to_string(seed))));
            std::string raw = read_whole("v21_peer.raw");
            std::vector<int16_t> samples(raw.size() / 2);
            std::memcpy(samples.data(), raw.data(), samples.size() * 2);
            // A fresh modem for each recording, so that neither carrier state nor leftover bits
            // pass from one case to the next.
            v21_modem m = fresh();
            std::vector<std::string> got;
            for (int16_t s : samples) {
                v21_demod_sample(m, s);
                if (v21_frame_waiting(m))
                    got.push_back(to_hex(to_std(v21_take_frame(m))));
            }
            // Below the carrier threshold nothing may come out at all, not even a correct frame.
            if (!c.heard) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 5u);
            for (int i = 0; i < 5; i++) {
                str f = bytes(frames[i]);
                hdlc_add_fcs(f);
                EXPECT_EQ(got[static_cast<size_t>(i)], to_hex(to_std(f)));
            }
        }
}
