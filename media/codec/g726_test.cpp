// G.726-32: the coder's fixed points, and frames exchanged with ffmpeg's
// G.726 in the RFC 3551 packing (g726le).
#include "media/codec/g726.h"

#include <gtest/gtest.h>

#include "media/codec/codec_peer_test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"

namespace {

const char* const signals[] = {
    "synth 2 sine 440 vol -6dB",
    "synth 2 sine 1000 vol -20dB",
    "synth 3 sine 300-3400 vol -12dB",
};

// The stream is raw, so code size and sample rate must be given here. The two %s take the input
// and the output file, in that order.
const char* const ffmpeg_decode =
    "ffmpeg -y -v error -f g726le -code_size 4 -sample_rate 8000 -i %s -f s16le -ar 8000 %s";

// The format must hold exactly two %s; a result over 511 characters is cut short.
std::string command(const char* format, const char* a, const char* b)
{
    char buffer[512];
    snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

} // namespace

TEST(G726, FixedPoints)
{
    g726_state s;
    g726_state_init_32(s);
    // Zero gives dln -136, below the first decision level of -124, hence code 15.
    EXPECT_EQ(g726_encode_sample(s, 0), 15);
    // -1..-4 all shift to -1, 0..3 to 0: the codes split there.
    for (int v : {-1, -2, -3, -4}) {
        // Each value needs fresh states, since encoding a sample changes the scale factor and
        // predictor.
        g726_state a, b;
        g726_state_init_32(a);
        g726_state_init_32(b);
        EXPECT_EQ(g726_encode_sample(a, v), g726_encode_sample(b, -1)) << v;
    }
    // Only the low four bits of a code count.
    g726_state a, b;
    g726_state_init_32(a);
    g726_state_init_32(b);
    // The two states run side by side through all 16 codes, so a stray high bit that disturbed the
    // state would also show in later samples.
    for (int code = 0; code < 16; code++)
        EXPECT_EQ(g726_decode_sample(a, code | 0xA0), g726_decode_sample(b, code));
    // Decoded values stay in the 14-bit range scaled by 4.
    g726_state d;
    g726_state_init_32(d);
    int low = 0, high = 0;
    for (int i = 0; i < 4000; i++) {
        // Three steps of code 8, then three of code 7: the largest magnitude of either sign, which
        // drives the scale factor to its upper limit and the signal into the clipping.
        int v = g726_decode_sample(d, (i / 3) % 2 ? 7 : 8);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    EXPECT_GE(low, -32768);
    EXPECT_LE(high, 32764);
    // Output is the clipped 14-bit value times 4, so its low two bits are zero.
    EXPECT_EQ(high % 4, 0);
}

TEST(G726, FramesExchangeWithFfmpeg)
{
    if (!codec_peer::have("sox ffmpeg"))
        GTEST_SKIP() << "sox, ffmpeg or numpy missing";
    init_codec_names();
    for (const char* signal : signals) {
        SCOPED_TRACE(signal);
        // -D turns off dither, so each run codes the same input.
        ASSERT_TRUE(run_ok(std::string("sox -D -n -r 8000 -b 16 -e signed -c 1 -t raw in.raw ") + signal));
        str input = codec_peer::read_file("in.raw");
        // Ours to ffmpeg's decoder.
        codec_state c;
        codec_peer::write_file("ours.g726", encode_audio(c, codec_g726_32, input));
        ASSERT_TRUE(run_ok(command(ffmpeg_decode, "ours.g726", "ff_of_ours.raw")));
        EXPECT_GE(codec_peer::snr("in.raw", "ff_of_ours.raw", 8000, 0, 4000, 4), 20.0);
        // ffmpeg's encoder to ours.
        ASSERT_TRUE(run_ok("ffmpeg -y -v error -f s16le -ar 8000 -ac 1 -i in.raw -c:a g726le -b:a 32k "
                           "-f g726le ff.g726"));
        // A new state, because ffmpeg's stream also starts from reset.
        codec_state d;
        codec_peer::write_file("ours_of_ff.raw", decode_audio(d, codec_g726_32, codec_peer::read_file("ff.g726"), true));
        EXPECT_GE(codec_peer::snr("in.raw", "ours_of_ff.raw", 8000, 0, 4000, 4), 20.0);
        // Both decoders on the same codes.
        ASSERT_TRUE(run_ok(command(ffmpeg_decode, "ff.g726", "ff_of_ff.raw")));
        // Comparing the two outputs leaves out the coding noise they share, so a decoder mismatch
        // stands out.
        double same_codes = codec_peer::snr("ff_of_ff.raw", "ours_of_ff.raw", 8000, 0, 4000, 0);
        printf("%s: both decoders %.1f dB apart\n", signal, same_codes);
        EXPECT_GE(same_codes, 30.0);
    }
}
