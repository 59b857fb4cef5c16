// G.722: the coder's fixed points, and streams exchanged with ffmpeg's
// G.722 at 16 kHz, which stands for a standard G.722 phone: the levels must
// match it, not just the waveform.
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
    int16_t in[3] = {0, 1, -1};
    uint8_t out[3];
    g722_encode(c, 1, in, out);
    EXPECT_EQ(out[0], 0xFA);
    // ±1 is 0 after the halving: the same codewords as silence.
    g722_codec a, b;
    uint8_t wa[2], wb[2];
    int16_t zeros[2] = {0, 0};
    g722_encode(a, 2, zeros, wa);
    g722_encode(b, 2, in + 1, wb);
    EXPECT_EQ(wa[0], wb[0]);
    EXPECT_EQ(wa[1], wb[1]);
    // 0xC0: low code 0, high code 3.
    g722_decoder x;
    int first = 0, second = 0;
    g722_decode_sample(x, 0, 3, first, second);
    int16_t sample;
    uint8_t word = 0xC0;
    g722_codec z;
    g722_decode(z, 1, &sample, &word);
    EXPECT_EQ(z.first_out[0], first);
    EXPECT_EQ(z.second_out[0], second);
    EXPECT_EQ(z.decoder.det_h, x.det_h);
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
        EXPECT_GE(codec_peer::snr("in16.raw", "ff16.raw", 16000, 300, 3400, 80), signal.least_snr);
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
        EXPECT_GE(codec_peer::snr("in8.raw", "ours8.raw", 8000, 300, 3400, 40), 15.0);
    }
}

// A tone sent through our coder and ffmpeg's, either way, arrives at the
// level it left with: a 14-bit against 16-bit sample convention in either
// direction shows as 6 dB.
TEST(G722, LevelsAgreeWithFfmpeg)
{
    if (!codec_peer::have("sox ffmpeg"))
        GTEST_SKIP() << "sox, ffmpeg or numpy missing";
    init_codec_names();
    static const char* tones[] = {"sine 1000 vol -9dB", "sine 440 vol -3dB", "sine 2000 vol -24dB"};
    for (const char* tone : tones) {
        SCOPED_TRACE(tone);
        ASSERT_TRUE(run_ok(std::string("sox -n -r 8000 -b 16 -e signed -c 1 -t raw in8.raw synth 2 ") + tone));
        ASSERT_TRUE(run_ok(std::string("sox -n -r 16000 -b 16 -e signed -c 1 -t raw in16.raw synth 2 ") + tone));
        double sent = codec_peer::level_dbfs("in8.raw");

        codec_state enc;
        codec_peer::write_file("ours.g722", encode_audio(enc, codec_g722, codec_peer::read_file("in8.raw")));
        ASSERT_TRUE(run_ok("ffmpeg -y -v error -f g722 -i ours.g722 -f s16le -ar 16000 ff16.raw"));
        EXPECT_NEAR(codec_peer::level_dbfs("ff16.raw", 1600), sent, 0.5) << "our encoder into ffmpeg";

        ASSERT_TRUE(run_ok("ffmpeg -y -v error -f s16le -ar 16000 -ac 1 -i in16.raw -c:a g722 -f g722 ff.g722"));
        codec_state dec;
        codec_peer::write_file("ours8.raw", decode_audio(dec, codec_g722, codec_peer::read_file("ff.g722"), true));
        EXPECT_NEAR(codec_peer::level_dbfs("ours8.raw", 800), sent, 0.5) << "ffmpeg into our decoder";
    }
}

// Speech from espeak-ng: our half of a call against ffmpeg must be about as
// good as ffmpeg's own round trip, in the telephone band both keep.
TEST(G722, SpeechAgainstFfmpegsRoundTrip)
{
    if (!codec_peer::have("sox ffmpeg espeak-ng"))
        GTEST_SKIP() << "sox, ffmpeg, espeak-ng or numpy missing";
    init_codec_names();
    ASSERT_TRUE(run_ok("espeak-ng -w speech.wav 'The quick brown fox jumps over the lazy dog, twice a day.'"));
    ASSERT_TRUE(run_ok("sox speech.wav -r 16000 -b 16 -e signed -c 1 -t raw sp16.raw norm -6"));
    ASSERT_TRUE(run_ok("sox -t raw -r 16000 -b 16 -e signed -c 1 sp16.raw -r 8000 -t raw sp8.raw"));
    ASSERT_TRUE(run_ok("ffmpeg -y -v error -f s16le -ar 16000 -ac 1 -i sp16.raw -c:a g722 -f g722 ff.g722"));
    ASSERT_TRUE(run_ok("ffmpeg -y -v error -f g722 -i ff.g722 -f s16le -ar 16000 rt16.raw"));
    ASSERT_TRUE(run_ok("sox -t raw -r 16000 -b 16 -e signed -c 1 rt16.raw -r 8000 -t raw rt8.raw"));
    double reference = codec_peer::snr("sp8.raw", "rt8.raw", 8000, 300, 3400, 40);
    ASSERT_GT(reference, 10.0);

    codec_state dec;
    codec_peer::write_file("ours8.raw", decode_audio(dec, codec_g722, codec_peer::read_file("ff.g722"), true));
    EXPECT_GE(codec_peer::snr("sp8.raw", "ours8.raw", 8000, 300, 3400, 40), reference - 1.0) << "ffmpeg into ours";

    codec_state enc;
    codec_peer::write_file("ours.g722", encode_audio(enc, codec_g722, codec_peer::read_file("sp8.raw")));
    ASSERT_TRUE(run_ok("ffmpeg -y -v error -f g722 -i ours.g722 -f s16le -ar 16000 back16.raw"));
    ASSERT_TRUE(run_ok("sox -t raw -r 16000 -b 16 -e signed -c 1 back16.raw -r 8000 -t raw back8.raw"));
    EXPECT_GE(codec_peer::snr("sp8.raw", "back8.raw", 8000, 300, 3400, 40), reference - 1.0) << "ours into ffmpeg";
}
