// Our decoder against Debian's libbcg729 on the same frames: libbcg729's
// encoder codes each test signal, both decoders decode the frames from a
// fresh state, and the outputs must agree (segmental SNR) and be as close
// to the input as libbcg729's own. Each signal runs on a thread of its
// own, so it starts from the generator's initial seed like a new process.
#include "media/g729a/g729a.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "media/g729a/g729a_peer_test_util.h"

namespace {

std::vector<int16_t> our_decode(const std::vector<uint8_t>& frames)
{
    static g729a_state block;
    g729a_state_reset(block);
    std::vector<int16_t> out;
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        const int16_t* synthesis = g729a_peer::decode_one(block, frames.data() + f, false);
        out.insert(out.end(), synthesis, synthesis + 80);
    }
    return out;
}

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
    std::thread([&] { ours = our_decode(frames); }).join();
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
    static const char* signals[] = {"sweep", "noise", "silence", "clipped", "speech-en", "speech-de",
                                    "speech-fr", "speech-en+f3"};
    int ran = 0;
    for (const char* name : signals) {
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

} // namespace
