// The Opus adapter: 20 ms framing, the FEC request, long packets, and a
// round trip that keeps a tone.
#include "media/codec/opus_adapter.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "core/str.h"

namespace {

str sine(int count, double frequency, int amplitude, int start = 0)
{
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * (start + i) / 8000.0));
    return str_from_bytes(v.data(), 2 * count);
}

struct Opus : ::testing::Test {
    opus_state* slot = nullptr;
    void SetUp() override { opus_state_create(slot); }
    void TearDown() override { opus_state_release(slot); }
};

} // namespace

TEST_F(Opus, TwentyMillisecondFrames)
{
    int packets = 0;
    for (int call = 0; call < 10; call++) {
        str packet = opus_encode_frame(slot, sine(80, 440, 8000, 80 * call));
        SCOPED_TRACE(call);
        EXPECT_EQ(string_length(packet) > 0, call % 2 == 1);
        packets += string_length(packet) > 0;
    }
    EXPECT_EQ(packets, 5);

    opus_state* other = nullptr;
    opus_state_create(other);
    // 40 ms at once: one packet, the other 20 ms wait for the next call.
    EXPECT_GT(string_length(opus_encode_frame(other, sine(320, 440, 8000))), 0);
    EXPECT_GT(string_length(opus_encode_frame(other, str())), 0);
    EXPECT_EQ(string_length(opus_encode_frame(other, str())), 0);
    EXPECT_EQ(string_length(opus_encode_frame(other, sine(159, 440, 8000))), 0);
    opus_state_release(other);
    EXPECT_EQ(other, nullptr);
}

TEST_F(Opus, FecOnTheFirstPacketAndAfterARequest)
{
    str packet = opus_encode_frame(slot, sine(160, 440, 8000));
    ASSERT_GT(string_length(packet), 0);
    EXPECT_TRUE(opus_state_fec_requested(slot));
    opus_decode_frame(slot, packet);
    EXPECT_FALSE(opus_state_fec_requested(slot));
    EXPECT_EQ(string_length(opus_decode_frame(slot, packet)), 320);
    opus_state_request_fec(slot);
    EXPECT_TRUE(opus_state_fec_requested(slot));
    opus_decode_frame(slot, packet);
    EXPECT_FALSE(opus_state_fec_requested(slot));
    // A reset keeps the request flag as it is, and the complexity of 1.
    opus_state_request_fec(slot);
    opus_state_reset(slot);
    EXPECT_TRUE(opus_state_fec_requested(slot));
    EXPECT_EQ(opus_state_complexity(slot), 1);
}

TEST_F(Opus, ResetWithoutTheLowComplexityFallsBackToTheLibraryDefault)
{
    EXPECT_EQ(opus_state_complexity(slot), 1); // made at 1
    opus_keep_low_complexity = false;
    opus_state_reset(slot);
    int library_default = opus_state_complexity(slot);
    opus_keep_low_complexity = true;
    EXPECT_GT(library_default, 1);
    opus_state_reset(slot);
    EXPECT_EQ(opus_state_complexity(slot), 1);
}

TEST_F(Opus, LongPacketsAndBadInput)
{
    // A 60 ms packet (frame code 3, three 20 ms CELT frames) decodes whole.
    opus_state* encoder = nullptr;
    opus_state_create(encoder);
    str frame = opus_encode_frame(encoder, sine(160, 440, 8000));
    opus_state_release(encoder);
    ASSERT_GT(string_length(frame), 1);
    int toc = string_char_at(frame, 0) & 0xFC;
    str body = substr_from(frame, 1);
    int size = string_length(body);
    ASSERT_LT(size, 252);
    // Code 3, CBR, three frames of the same size.
    str sixty;
    append_char(sixty, static_cast<uint8_t>(toc | 3));
    append_char(sixty, 3);
    for (int i = 0; i < 3; i++)
        append(sixty, body);
    EXPECT_EQ(opus_packet_samples(slot, sixty), 160);
    // The first decode (FEC) yields the packet's own length, then normal
    // decoding the whole 60 ms.
    EXPECT_EQ(string_length(opus_decode_frame(slot, frame)), 320);
    EXPECT_EQ(string_length(opus_decode_frame(slot, sixty)), 960);

    EXPECT_EQ(opus_packet_samples(slot, str()), 0);
    EXPECT_EQ(string_length(opus_decode_frame(slot, str_from_cstr("\xff\xff\xff"))), 0);
}

TEST_F(Opus, RoundTripKeepsATone)
{
    str decoded;
    for (int i = 0; i < 50; i++) {
        str packet = opus_encode_frame(slot, sine(160, 1000, 10000, 160 * i));
        ASSERT_GT(string_length(packet), 0);
        append(decoded, opus_decode_frame(slot, packet));
    }
    int n = string_length(decoded) / 2;
    ASSERT_EQ(n, 8000);
    std::vector<int16_t> v(static_cast<size_t>(n));
    memcpy(v.data(), str_peek(decoded), 2 * static_cast<size_t>(n));
    // Upward zero crossings over the last half second: 1000 Hz gives 500.
    int crossings = 0;
    for (int i = 4001; i < n; i++)
        if (v[i - 1] < 0 && v[i] >= 0)
            crossings++;
    EXPECT_NEAR(crossings, 500, 5);
}

// The level a tone leaves with is the level it arrives with: the engine
// sits between phones, and a coder that loses 2 dB makes every Opus call
// quieter than the same call on G.711.
TEST_F(Opus, RoundTripKeepsTheLevel)
{
    static const struct { double frequency; int amplitude; } tones[] = {
        {1000, 11600}, {440, 11600}, {2500, 11600}, {1000, 2900}, {300, 23000},
    };
    for (const auto& t : tones) {
        SCOPED_TRACE(testing::Message() << t.frequency << " Hz at " << t.amplitude);
        opus_state_release(slot);
        opus_state_create(slot);
        double sent = 0, received = 0;
        int counted = 0;
        for (int i = 0; i < 100; i++) {
            str in = sine(160, t.frequency, t.amplitude, 160 * i);
            str out = opus_decode_frame(slot, opus_encode_frame(slot, in));
            ASSERT_EQ(string_length(out), 320);
            if (i < 25)
                continue; // the coder settles
            const int16_t* a = reinterpret_cast<const int16_t*>(str_peek(in));
            const int16_t* b = reinterpret_cast<const int16_t*>(str_peek(out));
            for (int k = 0; k < 160; k++) {
                sent += double(a[k]) * a[k];
                received += double(b[k]) * b[k];
            }
            counted += 160;
        }
        ASSERT_GT(counted, 0);
        EXPECT_NEAR(10 * std::log10(received / sent), 0.0, 0.5);
    }
}
