// The G.726 states of a codec state: fresh after init and after a copy.
#include "media/codec_state.h"

#include <cstring>
#include <gtest/gtest.h>

static g726_state reset_32()
{
    g726_state s;
    g726_state_init(s);
    s.code_bits = 4;
    return s;
}

static bool same(const g726_state& a, const g726_state& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

static void scramble(g726_state& s)
{
    s.code_bits = 5;
    s.a1 = -1234;
    s.yl = 99;
    s.yu = 7;
    s.dq6 = 3;
    s.td = 1;
}

TEST(CodecState, G726StartsAtResetWithFourBitCodes)
{
    g726_state s;
    scramble(s);
    g726_32_state_init(s);
    EXPECT_EQ(s.code_bits, 4);
    EXPECT_TRUE(same(s, reset_32()));
}

TEST(CodecState, InitAndCopyGiveFreshCoders)
{
    codec_state src;
    codec_state_init(src);
    EXPECT_TRUE(same(src.g726_encoder, reset_32()));
    EXPECT_TRUE(same(src.g726_decoder, reset_32()));
    scramble(src.g726_encoder);
    scramble(src.g726_decoder);
    codec_state dst;
    scramble(dst.g726_encoder);
    codec_state_copy(dst, src);
    EXPECT_TRUE(same(dst.g726_encoder, reset_32()));
    EXPECT_TRUE(same(dst.g726_decoder, reset_32()));
    EXPECT_EQ(src.g726_encoder.a1, -1234); // the source keeps its state
}
