// Our coder against Debian's libbcg729 on the test signals. Decoding:
// libbcg729's encoder codes each signal, both decoders decode the frames
// from a fresh state, and the outputs must agree (segmental SNR) and be as
// close to the input as libbcg729's own. Encoding: our frames, decoded by
// either decoder, are as close to the input as libbcg729's own coding, and
// our encoder and decoder stay in step. Each signal runs on a thread of its
// own, so it starts from the generator's initial seed like a new process.
#include "media/g729a/g729a.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "media/g729a/g729a_peer_test_util.h"

namespace {

const char* const all_signals[] = {"sweep",     "noise",     "silence",   "clipped",
                                   "speech-en", "speech-de", "speech-fr", "speech-en+f3"};

struct outcome {
    bool ran = false;
    double agreement = 0, ours = 0, theirs = 0, ffmpeg = -1000;
    size_t identical = 0, samples = 0;
};

outcome run_signal(const std::string& name)
{
    outcome o;
    std::vector<int16_t> input = g729a_peer::make_signal(name);
    if (input.empty())
        return o;
    std::vector<uint8_t> frames = g729a_peer::peer_encode(input);
    std::vector<int16_t> theirs = g729a_peer::peer_decode(frames);
    std::vector<int16_t> ours;
    std::thread([&] { ours = g729a_peer::our_decode(frames); }).join();
    o.ran = true;
    o.samples = ours.size();
    for (size_t i = 0; i < ours.size() && i < theirs.size(); i++)
        o.identical += ours[i] == theirs[i];
    o.agreement = g729a_peer::segmental_snr(theirs, ours);
    o.ours = g729a_peer::aligned_segmental_snr(input, ours, 240);
    o.theirs = g729a_peer::aligned_segmental_snr(input, theirs, 240);
    std::vector<int16_t> other = g729a_peer::ffmpeg_decode(frames, name);
    if (!other.empty())
        o.ffmpeg = g729a_peer::segmental_snr(other, ours);
    return o;
}

TEST(G729aPeer, DecodesLikeLibbcg729)
{
    if (g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "libbcg729 missing";
    int ran = 0;
    for (const char* name : all_signals) {
        SCOPED_TRACE(name);
        outcome o = run_signal(name);
        if (!o.ran) {
            std::printf("%s: no signal (sox or espeak-ng missing)\n", name);
            continue;
        }
        ran++;
        std::printf("%-14s agreement %.1f dB, %zu of %zu samples identical; against the input: ours %.2f dB, "
                    "libbcg729 %.2f dB; ffmpeg against ours %.1f dB\n",
                    name, o.agreement, o.identical, o.samples, o.ours, o.theirs, o.ffmpeg);
        // The first run gave 36.8 to 46 dB (silence: identical); a slip in
        // the arithmetic drops far below.
        EXPECT_GE(o.agreement, 30.0);
        EXPECT_NEAR(o.ours, o.theirs, 1.0);
        // ffmpeg decodes without the Annex A post-filter's exact steps.
        if (o.ffmpeg > -1000) {
            EXPECT_GE(o.ffmpeg, 20.0);
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "no test signal could be made";
}

struct coding {
    bool ran = false;
    double theirs = 0, ours = 0, ours_by_peer = 0, ffmpeg_agreement = -1000;
    size_t frames = 0, ffmpeg_samples = 0;
};

coding code_signal(const std::string& name)
{
    coding c;
    std::vector<int16_t> input = g729a_peer::make_signal(name);
    if (input.empty())
        return c;
    c.ran = true;
    std::vector<uint8_t> theirs = g729a_peer::peer_encode(input), ours;
    std::vector<int16_t> ours_decoded;
    std::thread([&] {
        ours = g729a_peer::our_encode(input);
        ours_decoded = g729a_peer::our_decode(ours);
    }).join();
    c.frames = ours.size() / 10;
    c.theirs = g729a_peer::aligned_segmental_snr(input, g729a_peer::peer_decode(theirs), 240);
    c.ours = g729a_peer::aligned_segmental_snr(input, ours_decoded, 240);
    c.ours_by_peer = g729a_peer::aligned_segmental_snr(input, g729a_peer::peer_decode(ours), 240);
    std::vector<int16_t> other = g729a_peer::ffmpeg_decode(ours, name + ".ours");
    if (!other.empty()) {
        c.ffmpeg_samples = other.size();
        c.ffmpeg_agreement = g729a_peer::segmental_snr(other, ours_decoded);
    }
    return c;
}

TEST(G729aPeer, EncodesLikeLibbcg729)
{
    if (g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "libbcg729 missing";
    int ran = 0;
    for (const char* name : all_signals) {
        SCOPED_TRACE(name);
        coding c = code_signal(name);
        if (!c.ran) {
            std::printf("%s: no signal (sox or espeak-ng missing)\n", name);
            continue;
        }
        ran++;
        std::printf("%-14s against the input: libbcg729 coding %.2f dB, ours %.2f dB, our frames by libbcg729 %.2f dB; "
                    "ffmpeg against our decoder %.1f dB\n",
                    name, c.theirs, c.ours, c.ours_by_peer, c.ffmpeg_agreement);
        EXPECT_NEAR(c.ours, c.theirs, 1.0);
        EXPECT_NEAR(c.ours_by_peer, c.theirs, 1.0);
        // ffmpeg reads our frames, all of them, and hears what ours does.
        if (c.ffmpeg_agreement > -1000) {
            EXPECT_EQ(c.ffmpeg_samples, c.frames * 80);
            EXPECT_GE(c.ffmpeg_agreement, 20.0);
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "no test signal could be made";
}

// Encoder and decoder reset together stay in step frame by frame on our own
// bit stream: the same quantised LSPs, LSF and energy histories, the same
// sharpening, and the same excitation (which only a decoder's rescale
// after an overflow could part; none of these signals needs one).
TEST(G729aPeer, EncoderAndDecoderStayInStep)
{
    std::vector<std::string> names = {"speech-en", "speech-fr", "sweep", "clipped", "noise"};
    int ran = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<int16_t> input = g729a_peer::make_signal(name);
        if (input.empty())
            continue;
        ran++;
        static g729a_state encoder, decoder;
        g729a_state_reset(encoder);
        g729a_state_reset(decoder);
        size_t same_excitation = 0, frames = 0;
        for (size_t f = 0; f + 80 <= input.size(); f += 80, frames++) {
            SCOPED_TRACE(f / 80);
            uint8_t frame[10];
            g729a_peer::encode_one(encoder, input.data() + f, frame);
            g729a_peer::decode_one(decoder, frame, false);
            ASSERT_EQ(memcmp(encoder.enc_prev_lsp_q, decoder.dec_prev_lsp, sizeof decoder.dec_prev_lsp), 0);
            ASSERT_EQ(memcmp(encoder.enc_lsf_history, decoder.dec_lsf_history, sizeof decoder.dec_lsf_history), 0);
            ASSERT_EQ(memcmp(encoder.enc_energy_history, decoder.dec_energy_history, sizeof decoder.dec_energy_history),
                      0);
            ASSERT_EQ(encoder.enc_sharpening, decoder.dec_sharpening);
            same_excitation +=
                memcmp(encoder.enc_old_exc, decoder.dec_excitation, G729A_EXC_FRAME * sizeof(int16_t)) == 0;
        }
        EXPECT_EQ(same_excitation, frames);
    }
    if (ran == 0)
        GTEST_SKIP() << "sox and espeak-ng missing";
}

} // namespace
