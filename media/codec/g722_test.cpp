// G.722: the coder's fixed points, and streams exchanged with ffmpeg's
// G.722 at 16 kHz. ffmpeg scales 16-bit samples to the coder's range by 2,
// we by 4 (14-bit input), so its decoded level is 6 dB below ours: the
// comparisons fit the gain before they measure the noise.
#include "media/codec/g722.h"

#include <gtest/gtest.h>

#include "media/codec/codec_peer_test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"

namespace {

// The 8 kHz test signals: tones, a sweep, from -6 to -30 dBFS, with the
// least SNR each must reach through ffmpeg's decoder. The linear
// interpolation to 16 kHz loses 4 dB at 3.4 kHz, which the sweep's upper
// end pays for (19.7 dB measured).
const struct {
    const char* synth;
    double least_snr;
} signals[] = {
    {"synth 2 sine 440 vol -6dB", 20.0},
    {"synth 2 sine 1000 vol -18dB", 20.0},
    {"synth 2 sine 3000 vol -30dB", 20.0},
    {"synth 3 sine 300-3400 vol -12dB", 18.0},
};

} // namespace

TEST(G722, FixedPoints)
{
    g722_codec c;
    g722_codec_init(c);
    EXPECT_EQ(c.encoder.det_l, 32);
    EXPECT_EQ(c.decoder.det_h, 8);
    int16_t in[3] = {0, 3, -3};
    uint8_t out[3];
    g722_encode(c, 1, in, out);
    EXPECT_EQ(out[0], 0xFA);
    // ±3 is 0 after the division by 4; the interpolation memory stays 0.
    g722_codec a, b;
    uint8_t wa[2], wb[2];
    int16_t zeros[2] = {0, 0};
    int16_t threes[2] = {3, -3};
    g722_encode(a, 2, zeros, wa);
    g722_encode(b, 2, threes, wb);
    EXPECT_EQ(wa[0], wb[0]);
    EXPECT_EQ(wa[1], wb[1]);
    EXPECT_EQ(b.previous_sample, 0);
    // The first interpolated sample is half the first input (c / 2).
    g722_codec d, e;
    int16_t first[1] = {4000};
    uint8_t wd[1];
    g722_encode(d, 1, first, wd);
    EXPECT_EQ(d.previous_sample, 1000);
    EXPECT_EQ(wd[0], g722_encode_sample(e.encoder, 500, 1000));
    // 0xC0: low code 0, high code 3.
    g722_decoder x, y;
    int16_t sample;
    uint8_t word = 0xC0;
    g722_codec z;
    g722_decode(z, 1, &sample, &word);
    EXPECT_EQ(sample, g722_decode_sample(x, 0, 3));
    (void)y;
}

TEST(G722, HostileCodewordsStayDefined)
{
    g722_codec c;
    std::vector<uint8_t> words(80000);
    uint32_t r = 1;
    for (auto& w : words) {
        r = r * 1103515245 + 12345;
        w = static_cast<uint8_t>(r >> 16);
    }
    std::vector<int16_t> out(words.size());
    g722_decode(c, static_cast<int>(words.size()), out.data(), words.data());
    std::vector<uint8_t> all_ones(8000, 0xFF);
    g722_decode(c, 8000, out.data(), all_ones.data());
    // Meaningful only under the sanitizers: they flag an overflow or an
    // out-of-range read that a plain build lets pass.
    SUCCEED();
}

TEST(G722, FfmpegDecodesOurStream)
{
    if (!codec_peer::have("sox ffmpeg"))
        GTEST_SKIP() << "sox, ffmpeg or numpy missing";
    init_codec_names();
    for (const auto& signal : signals) {
        SCOPED_TRACE(signal.synth);
        ASSERT_TRUE(run_ok(std::string("sox -n -r 8000 -b 16 -e signed -c 1 -t raw in8.raw ") + signal.synth));
        ASSERT_TRUE(run_ok("sox -t raw -r 8000 -b 16 -e signed -c 1 in8.raw -r 16000 -t raw in16.raw"));
        codec_state c;
        codec_peer::write_file("ours.g722", encode_audio(c, codec_g722, codec_peer::read_file("in8.raw")));
        ASSERT_TRUE(run_ok("ffmpeg -y -v error -f g722 -i ours.g722 -f s16le -ar 16000 ff16.raw"));
        EXPECT_GE(codec_peer::snr("in16.raw", "ff16.raw", 16000, 300, 3400, 80, true), signal.least_snr);
    }
}

TEST(G722, OurDecoderReadsFfmpegsStream)
{
    if (!codec_peer::have("sox ffmpeg"))
        GTEST_SKIP() << "sox, ffmpeg or numpy missing";
    init_codec_names();
    for (const auto& signal : signals) {
        SCOPED_TRACE(signal.synth);
        ASSERT_TRUE(run_ok(std::string("sox -n -r 16000 -b 16 -e signed -c 1 -t raw in16.raw ") + signal.synth));
        ASSERT_TRUE(run_ok("sox -t raw -r 16000 -b 16 -e signed -c 1 in16.raw -r 8000 -t raw in8.raw"));
        ASSERT_TRUE(run_ok("ffmpeg -y -v error -f s16le -ar 16000 -ac 1 -i in16.raw -c:a g722 -f g722 ff.g722"));
        codec_state c;
        codec_peer::write_file("ours8.raw", decode_audio(c, codec_g722, codec_peer::read_file("ff.g722"), true));
        EXPECT_GE(codec_peer::snr("in8.raw", "ours8.raw", 8000, 300, 3400, 40, true), 15.0);
    }
}
