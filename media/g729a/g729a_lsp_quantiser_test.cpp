// The LSP quantiser: the spacing and stability rules as tables, the
// erased-frame rule of the decoder, and the encoder's search run in step
// with the decoder on speech LSPs (those libbcg729's frames carry).
#include "media/g729a/g729a_lsp_quantiser.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_peer_test_util.h"
#include "media/g729a/g729a_tables.h"

namespace {

std::vector<int> v10(const int16_t* v) { return std::vector<int>(v, v + 10); }

TEST(G729aLspQuantiser, StabilityRulesInOrder)
{
    static const struct {
        const char* what;
        int16_t in[10];
        int16_t out[10];
    } rows[] = {
        {"already fine", {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000},
         {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000}},
        {"first below 40", {10, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000},
         {40, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000}},
        {"gaps below 321 widen to exactly 321", {100, 200, 1000, 1100, 1200, 8000, 12000, 16000, 20000, 24000},
         {100, 421, 1000, 1321, 1642, 8000, 12000, 16000, 20000, 24000}},
        {"last above 25681", {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 26000},
         {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 25681}},
        {"one swap", {500, 100, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000},
         {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000}},
        // A single pass carries the largest value up; the spacing rule, not a
        // sort, orders the rest.
        {"out of order twice", {3000, 2000, 1000, 4000, 5000, 8000, 12000, 16000, 20000, 24000},
         {2000, 2321, 3000, 4000, 5000, 8000, 12000, 16000, 20000, 24000}},
        // The clamp comes last and may leave the last two closer than 321.
        {"clamp after spacing", {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 25600, 25700},
         {100, 500, 1000, 2000, 4000, 8000, 12000, 16000, 25600, 25681}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int16_t v[10];
        memcpy(v, r.in, sizeof v);
        g729a_lsf_stabilise(v);
        EXPECT_EQ(v10(v), v10(r.out));
    }
}

TEST(G729aLspQuantiser, SpacingSeesThePairBefore)
{
    int16_t v[10] = {1000, 1000, 1000, 5000, 6000, 7000, 7000, 9000, 10000, 11000};
    g729a_lsf_expand_lower(v, 10);
    // (0 + 10) >> 1 = 5 moves the first pair apart; the second pair then
    // sees 1005 against 1000: (5 + 10) >> 1 = 7.
    EXPECT_EQ(v10(v), (std::vector<int>{995, 998, 1007, 5000, 6000, 7000, 7000, 9000, 10000, 11000}));
    int16_t w[10] = {1000, 1000, 1000, 5000, 6000, 7000, 7000, 9000, 10000, 11000};
    g729a_lsf_expand_upper(w, 10);
    EXPECT_EQ(v10(w), (std::vector<int>{1000, 1000, 1000, 5000, 6000, 6995, 7005, 9000, 10000, 11000}));
}

TEST(G729aLspQuantiser, ErasedFramesRepeatTheLastGoodOne)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t none[2] = {0, 0}, lsp[10], want_lsp[10];
    // Right after a reset: the reset vector, and the history gains the
    // mode-0 target of that vector.
    int16_t target[10];
    g729a_ma_extract(g729a_lsf_reset_vector, 0, block.dec_lsf_history, target);
    g729a_decode_lsp(none, lsp, 1);
    g729a_lsf_to_lsp(g729a_lsf_reset_vector, want_lsp, 10);
    EXPECT_EQ(v10(lsp), v10(want_lsp));
    EXPECT_EQ(v10(block.dec_lsf_history[0]), v10(target));
    EXPECT_EQ(v10(block.dec_lsf_history[1]), v10(g729a_lsf_reset_vector));

    // A good frame, then two erased ones: the same vector twice while the
    // history moves twice; then a good frame against that history.
    int16_t good[2] = {static_cast<int16_t>(128 + 37), static_cast<int16_t>(5 * 32 + 9)};
    int16_t first[10], second[10], third[10];
    g729a_decode_lsp(good, first, 0);
    EXPECT_EQ(block.dec_last_mode, 1);
    int16_t h1[4][10];
    memcpy(h1, block.dec_lsf_history, sizeof h1);
    g729a_decode_lsp(none, second, 1);
    g729a_decode_lsp(none, third, 1);
    EXPECT_EQ(v10(second), v10(first));
    EXPECT_EQ(v10(third), v10(first));
    EXPECT_EQ(v10(block.dec_lsf_history[2]), v10(h1[0]));
    EXPECT_EQ(block.dec_last_mode, 1);
    int16_t history[4][10], lsf[10], after[10], want[10];
    memcpy(history, block.dec_lsf_history, sizeof history);
    g729a_lsf_reconstruct(37, 5, 9, 1, history, lsf);
    g729a_lsf_to_lsp(lsf, want, 10);
    g729a_decode_lsp(good, after, 0);
    EXPECT_EQ(v10(after), v10(want));
}

TEST(G729aLspQuantiser, TiesKeepTheLowestIndexAndModeZero)
{
    // A target equal to a row finds that row (or an equal, lower one).
    for (int i : {0, 1, 64, 127}) {
        int16_t t[10];
        memcpy(t, g729a_lsf_codebook1[i], sizeof t);
        int16_t found = g729a_first_stage_search(t);
        EXPECT_LE(found, i);
        EXPECT_EQ(memcmp(g729a_lsf_codebook1[found], t, sizeof t), 0);
    }
    int32_t same[2] = {1234, 1234}, lower[2] = {1234, 1233}, higher[2] = {1233, 1234};
    EXPECT_EQ(g729a_select_mode(same), 0);
    EXPECT_EQ(g729a_select_mode(lower), 1);
    EXPECT_EQ(g729a_select_mode(higher), 0);
}

TEST(G729aLspQuantiser, WeightsOfCloseFrequencies)
{
    // Neighbours closer than the limits weigh 1 + 10·d² (d in radians
    // below the limit), the middle two 1.2 times more, all then shifted so
    // that the largest reaches 16384.
    static const int16_t vectors[][10] = {
        {2300, 4600, 6900, 9200, 11500, 13800, 16100, 18400, 20700, 23000},
        {1000, 10300, 11000, 19500, 20000, 20400, 21000, 22000, 23000, 24000},
        {40, 361, 682, 1003, 1324, 1645, 1966, 2287, 2608, 25681},
    };
    // The first by hand: interior d = 4600 - 8192, e = d·d >> 13 = 1575.
    const int16_t first[10] = {17126, 11970, 11970, 11970, 14364, 14364, 11970, 11970, 11970, 20690};
    int16_t w0[10];
    g729a_lsf_weights(vectors[0], w0);
    EXPECT_EQ(std::vector<int>(w0, w0 + 10), std::vector<int>(first, first + 10));
    for (const auto& lsf : vectors) {
        SCOPED_TRACE(lsf[1]);
        int16_t w[10];

        g729a_lsf_weights(lsf, w);
        // The same from the formula, in plain integers.
        int16_t f[10];
        int d[10];
        d[0] = lsf[1] - 9221;
        for (int i = 1; i < 9; i++)
            d[i] = lsf[i + 1] - lsf[i - 1] - 8192;
        d[9] = 15485 - lsf[8];
        int largest = 0;
        for (int i = 0; i < 10; i++) {
            int e = d[i] > 0 ? 0 : (d[i] * d[i]) >> 13;
            f[i] = static_cast<int16_t>(2048 + ((5 * e) >> 1));
            if (i == 4 || i == 5)
                f[i] = static_cast<int16_t>((f[i] * 19661) >> 14);
            largest = std::max(largest, int(f[i]));
        }
        int shift = 0;
        while ((largest << shift) < 16384)
            shift++;
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(w[i], f[i] << shift) << i;
    }
}

// LSP vectors of real frames: libbcg729's frames of espeak-ng speech (or
// of the sweep), decoded by our LSP decoder.
std::vector<std::vector<int16_t>> words;

std::vector<std::vector<int16_t>> speech_lsps()
{
    std::vector<std::vector<int16_t>> out;
    if (g729a_peer::bcg729() == nullptr)
        return out;
    std::vector<int16_t> pcm = g729a_peer::make_signal("speech-en");
    if (pcm.empty())
        pcm = g729a_peer::make_signal("sweep");
    if (pcm.empty())
        return out;
    std::vector<uint8_t> frames = g729a_peer::peer_encode(pcm);
    static g729a_state block;
    g729a_state_reset(block);
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        int16_t p[11], lsp[10];
        g729_unpack_frame(frames.data() + f, p);
        g729a_decode_lsp(p, lsp, 0);
        out.emplace_back(lsp, lsp + 10);
        words.push_back({p[0], p[1]});
    }
    return out;
}

TEST(G729aLspQuantiser, EncoderAndDecoderStayInStep)
{
    std::vector<std::vector<int16_t>> lsps = speech_lsps();
    if (lsps.empty())
        GTEST_SKIP() << "libbcg729, sox and espeak-ng missing";
    static g729a_state encoder, decoder;
    g729a_state_reset(encoder);
    g729a_lsp_encoder_reset();
    g729a_state_reset(decoder);
    size_t same = 0;
    for (size_t f = 0; f < lsps.size(); f++) {
        SCOPED_TRACE(f);
        int16_t lsp_q[10], indices[2], decoded[10];
        g729a_current_state = &encoder;
        g729a_quantise_lsp(lsps[f].data(), lsp_q, indices);
        ASSERT_GE(indices[0], 0);
        ASSERT_LT(indices[0], 256);
        ASSERT_GE(indices[1], 0);
        ASSERT_LT(indices[1], 1024);
        g729a_current_state = &decoder;
        g729a_decode_lsp(indices, decoded, 0);
        ASSERT_EQ(v10(decoded), v10(lsp_q));
        // Given what the peer's quantiser chose, ours mostly chooses it too.
        // Not always: the decoder's re-spacing and the LSF to LSP and back
        // conversion move the target, and the search is stage by stage, so
        // a near neighbour can win (about 80% agree on this speech; always
        // taking mode 0 falls to about 35%).
        same += indices[0] == words[f][0] && indices[1] == words[f][1];
    }
    printf("%zu of %zu frames quantised to the peer's own indices\n", same, lsps.size());
    EXPECT_EQ(memcmp(encoder.enc_lsf_history, decoder.dec_lsf_history, sizeof encoder.enc_lsf_history), 0);
    EXPECT_GE(same * 100, lsps.size() * 70) << same << " of " << lsps.size();
}

} // namespace
