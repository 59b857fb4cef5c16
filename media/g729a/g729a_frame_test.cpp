// The 10-byte frame (RFC 3551 bit order, masking, libbcg729's frames) and
// the values of a freshly reset block.
#include "media/g729a/g729a.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "media/g729a/g729a_peer_test_util.h"

namespace {

// Checks that eleven parameters and an 80-bit frame convert into each other without loss, and that
// a reset state block holds its start values. The frame tests go from fixed patterns through
// single bits and random sets to frames from libbcg729, which is skipped when the library or sox
// is absent. The widths below, which sum to 80, are written out here rather than taken from the
// packer's own table, so a wrong entry there shows up. The state tests fill or alter a block
// first, so that a value left over from before cannot pass for a reset one.
const int widths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

TEST(G729aFrame, ZerosAndAllOnes)
{
    int16_t zero[11] = {};
    uint8_t frame[10];
    // The fill makes a byte that packing never writes visible; on a zeroed buffer it would go
    // unnoticed.
    memset(frame, 0xAA, sizeof frame);
    g729_pack_frame(zero, frame);
    for (uint8_t b : frame)
        EXPECT_EQ(b, 0);
    int16_t p[11];
    g729_unpack_frame(frame, p);
    for (int16_t v : p)
        EXPECT_EQ(v, 0);

    // Full fields must come out as 2^width - 1 with no sign extension: 13 set bits give 8191, not
    // -1.
    uint8_t ones[10];
    memset(ones, 0xFF, sizeof ones);
    g729_unpack_frame(ones, p);
    const int16_t want[11] = {255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(p[i], want[i]) << "parameter " << i;
}

// Each of the 80 bits alone: the field it lands in must follow RFC 3551's
// order L0 L1 L2 L3 P1 P0 C1 S1 GA1 GB1 P2 C2 S2 GA2 GB2, most significant
// bit first. The sub-fields sit inside parameters 0, 1, 6 and 10.
TEST(G729aFrame, BitsFollowTheRtpPayloadOrder)
{
    // Two of the parameters start with more than one sub-field below the top: L2 has shift 5
    // because L3 fills bits 0 to 4 of the same 10-bit parameter.
    static const struct {
        const char* name;
        int bits, parameter, shift; // field's width, its parameter, its lowest bit there
    } fields[] = {
        {"L0", 1, 0, 7},  {"L1", 7, 0, 0},  {"L2", 5, 1, 5},   {"L3", 5, 1, 0},  {"P1", 8, 2, 0},
        {"P0", 1, 3, 0},  {"C1", 13, 4, 0}, {"S1", 4, 5, 0},   {"GA1", 3, 6, 4}, {"GB1", 4, 6, 0},
        {"P2", 5, 7, 0},  {"C2", 13, 8, 0}, {"S2", 4, 9, 0},   {"GA2", 3, 10, 4}, {"GB2", 4, 10, 0},
    };
    // Runs over the whole frame and is not restarted for a new field, so it ties the table's order
    // to the position on the wire.
    int bit = 0;
    for (const auto& f : fields) {
        for (int b = f.bits - 1; b >= 0; b--, bit++) {
            SCOPED_TRACE(std::string(f.name) + " bit " + std::to_string(b));
            uint8_t frame[10] = {};
            // Bit 9, for example, is 0x40 in byte 1. It is bit 3 of L2, so parameter 1 must read 1
            // << (5 + 3) = 256 and the other ten must read 0.
            frame[bit / 8] = static_cast<uint8_t>(0x80 >> (bit % 8));
            int16_t p[11];
            g729_unpack_frame(frame, p);
            for (int i = 0; i < 11; i++)
                EXPECT_EQ(p[i], i == f.parameter ? 1 << (f.shift + b) : 0) << "parameter " << i;
            uint8_t back[10];
            g729_pack_frame(p, back);
            EXPECT_EQ(memcmp(back, frame, 10), 0);
        }
    }
    // Guards the table itself: a field missing or of the wrong width would leave part of the frame
    // untested.
    EXPECT_EQ(bit, 80);
}

// Values are masked to their widths because packing drops higher bits, so an unmasked value could
// not come back equal.
TEST(G729aFrame, RandomParametersRoundTrip)
{
    // The fixed seed repeats the same sets on each run, so a reported set number can be found
    // again.
    std::mt19937 rng(11);
    for (int n = 0; n < 10000; n++) {
        int16_t p[11], q[11];
        for (int i = 0; i < 11; i++)
            p[i] = static_cast<int16_t>(rng() & ((1u << widths[i]) - 1));
        uint8_t frame[10];
        g729_pack_frame(p, frame);
        g729_unpack_frame(frame, q);
        ASSERT_EQ(memcmp(p, q, sizeof p), 0) << "set " << n;
    }
}

TEST(G729aFrame, PeerFramesUnpackInRangeAndRepackIdentically)
{
    if (g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "libbcg729 missing";
    std::vector<int16_t> pcm = g729a_peer::make_signal("sweep");
    if (pcm.empty())
        GTEST_SKIP() << "sox missing";
    std::vector<uint8_t> frames = g729a_peer::peer_encode(pcm);
    ASSERT_GE(frames.size(), 2000u);
    std::vector<int> seen(11, 0);
    for (size_t f = 0; f < frames.size(); f += 10) {
        int16_t p[11];
        g729_unpack_frame(frames.data() + f, p);
        for (int i = 0; i < 11; i++) {
            ASSERT_GE(p[i], 0);
            ASSERT_LT(p[i], 1 << widths[i]);
            // Collects the bits seen in each field. Since each value is below 1 << width, the
            // result reaches 1 << (width - 1) just when the top bit was set in some frame.
            seen[i] |= p[i];
        }
        uint8_t back[10];
        g729_pack_frame(p, back);
        ASSERT_EQ(memcmp(back, frames.data() + f, 10), 0) << "frame " << f / 10;
    }
    // Real speech frames use the high bits of every field.
    for (int i = 0; i < 11; i++)
        EXPECT_GE(seen[i], 1 << (widths[i] - 1)) << "parameter " << i;
}

bool all_equal(const int16_t* v, int n, int16_t want)
{
    for (int i = 0; i < n; i++)
        if (v[i] != want)
            return false;
    return true;
}

TEST(G729aState, ResetGivesTheStartValues)
{
    static g729a_state block;
    // Sets each 16-bit field to 0x5A5A, so one the reset missed would differ from its expected
    // value.
    memset(&block, 0x5A, sizeof block);
    // Cleared so that the check below proves the reset itself selects the block.
    g729a_current_state = nullptr;
    g729a_state_reset(block);
    EXPECT_EQ(g729a_current_state, &block);
    const int16_t lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
    const g729a_state& s = block;
    EXPECT_EQ(memcmp(s.enc_prev_lsp, lsp, sizeof lsp), 0);
    EXPECT_EQ(memcmp(s.dec_prev_lsp, lsp, sizeof lsp), 0);
    EXPECT_EQ(s.lpc_prev_a[0], 4096);
    EXPECT_TRUE(all_equal(s.lpc_prev_a + 1, 10, 0));
    EXPECT_TRUE(all_equal(s.lpc_prev_rc, 2, 0));
    EXPECT_EQ(s.pst_tilt_memory, 0);
    EXPECT_EQ(s.pst_past_gain, 4096);
    // The history is dB in Q10, so -14336 is -14 dB.
    EXPECT_TRUE(all_equal(s.dec_energy_history, 4, -14336));
    EXPECT_TRUE(all_equal(s.enc_energy_history, 4, -14336));
    EXPECT_TRUE(all_equal(s.enc_params, 11, 0));
    EXPECT_TRUE(all_equal(s.dec_synth, G729A_SYNTH_FRAME, 0));
    // The decoder's, post-filter's and post-processing's own resets.
    const int16_t lsf[10] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
    EXPECT_TRUE(all_equal(s.dec_excitation, G729A_EXC_FRAME, 0));
    EXPECT_TRUE(all_equal(s.dec_syn_memory, 10, 0));
    EXPECT_EQ(s.dec_sharpening, 3277);
    EXPECT_EQ(s.dec_prev_lag, 60);
    EXPECT_EQ(s.dec_code_gain, 0);
    EXPECT_EQ(s.dec_pitch_gain, 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(memcmp(s.dec_lsf_history[k], lsf, sizeof lsf), 0) << k;
    EXPECT_EQ(s.dec_last_mode, 0);
    EXPECT_EQ(memcmp(s.dec_last_lsf, lsf, sizeof lsf), 0);
    EXPECT_TRUE(all_equal(s.pst_residual, 183, 0));
    EXPECT_TRUE(all_equal(s.pst_scaled_residual, 183, 0));
    EXPECT_TRUE(all_equal(s.pst_syn_memory, 10, 0));
    EXPECT_TRUE(all_equal(s.postprocess_memory, 6, 0));
}

TEST(G729aState, ResettingOneBlockLeavesTheOtherAlone)
{
    static g729a_state encoding, decoding;
    g729a_state_reset(encoding);
    g729a_state_reset(decoding);
    // These three differ from their reset values, so a reset that reached the wrong block would
    // change them.
    decoding.dec_prev_lag = 77;
    decoding.dec_synth[50] = 1234;
    decoding.pst_past_gain = 999;
    g729a_state before = decoding;
    g729a_state_reset(encoding);
    // The latest reset selects its block, so code that alternates between two must set the pointer
    // again after resetting one.
    EXPECT_EQ(g729a_current_state, &encoding);
    EXPECT_EQ(memcmp(&before, &decoding, sizeof before), 0);
}

} // namespace
