// Two ports coding G.729 at the same time on two threads: the current
// block, the overflow flag and the seed are per thread, so each stream
// decodes and encodes exactly as it does alone (run under ThreadSanitizer
// by make tsan).
#include "media/g729a/g729a.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "media/g729a/g729a_peer_test_util.h"

namespace {

std::vector<int16_t> decode_stream(g729a_state& block, const std::vector<uint8_t>& frames, int lost_every)
{
    g729a_state_reset(block);
    std::vector<int16_t> out;
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        // Some lost frames, so the random generator is drawn from too.
        const int16_t* synthesis = g729a_peer::decode_one(block, frames.data() + f, (f / 10) % lost_every == 7);
        out.insert(out.end(), synthesis, synthesis + 80);
    }
    return out;
}

std::vector<uint8_t> random_frames(uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(count) * 10);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(G729aThreads, TwoPortsDecodeAtOnceAsAlone)
{
    std::vector<uint8_t> a = random_frames(1, 400), b = random_frames(2, 400);
    static g729a_state alone_a, alone_b, port_a, port_b;
    std::vector<int16_t> want_a, want_b, got_a, got_b;
    // Alone, each on a fresh thread (a fresh seed).
    std::thread([&] { want_a = decode_stream(alone_a, a, 13); }).join();
    std::thread([&] { want_b = decode_stream(alone_b, b, 11); }).join();
    std::thread ta([&] { got_a = decode_stream(port_a, a, 13); });
    std::thread tb([&] { got_b = decode_stream(port_b, b, 11); });
    ta.join();
    tb.join();
    EXPECT_TRUE(got_a == want_a);
    EXPECT_TRUE(got_b == want_b);
    EXPECT_FALSE(got_a == got_b);
}

std::vector<uint8_t> encode_stream(g729a_state& block, const std::vector<int16_t>& pcm)
{
    g729a_state_reset(block);
    std::vector<uint8_t> out;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        g729a_peer::encode_one(block, pcm.data() + f, frame);
        out.insert(out.end(), frame, frame + 10);
    }
    return out;
}

std::vector<int16_t> noise_bursts(uint32_t seed, int frames)
{
    std::mt19937 rng(seed);
    std::vector<int16_t> v(static_cast<size_t>(frames) * 80);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int16_t>((i / 800) % 2 ? static_cast<int>(rng() % 30001) - 15000 : 0);
    return v;
}

TEST(G729aThreads, TwoPortsEncodeAtOnceAsAlone)
{
    std::vector<int16_t> a = noise_bursts(3, 200), b = noise_bursts(4, 200);
    static g729a_state alone_a, alone_b, port_a, port_b;
    std::vector<uint8_t> want_a = encode_stream(alone_a, a), want_b = encode_stream(alone_b, b), got_a, got_b;
    std::thread ta([&] { got_a = encode_stream(port_a, a); });
    std::thread tb([&] { got_b = encode_stream(port_b, b); });
    ta.join();
    tb.join();
    EXPECT_TRUE(got_a == want_a);
    EXPECT_TRUE(got_b == want_b);
    EXPECT_FALSE(got_a == got_b);
}

} // namespace
