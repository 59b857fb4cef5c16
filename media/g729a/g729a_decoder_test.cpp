// The decoder below the codec layer: lag, pulse and gain decoding as
// tables, then whole frames with the bad-frame and parity paths, the
// sharpening limits and the excitation rescale after an overflow.
#include "media/g729a/g729a_decoder.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_gain.h"
#include "media/g729a/g729a_peer_test_util.h"
#include "media/g729a/g729a_tables.h"

namespace {

TEST(G729aDecoder, LagIndices)
{
    static const struct {
        int index, subframe, first_lag, lag, fraction;
    } rows[] = {
        {255, 0, 0, 143, 0},  {197, 0, 0, 85, 0},    {196, 0, 0, 85, -1},   {0, 0, 0, 19, 1},
        {1, 0, 0, 20, -1},    {2, 0, 0, 20, 0},      {3, 0, 0, 20, 1},      {198, 0, 0, 86, 0},
        {0, 40, 140, 133, 1}, {2, 40, 140, 134, 0},  {31, 40, 140, 144, -1}, {0, 40, 20, 19, 1},
        {2, 40, 20, 20, 0},   {31, 40, 20, 30, -1},  {17, 40, 60, 60, 0},   {16, 40, 60, 60, -1},  {15, 40, 60, 59, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.index) + " in subframe " + std::to_string(r.subframe));
        int16_t lag = static_cast<int16_t>(r.first_lag), fraction = 9;
        g729a_decode_lag(static_cast<int16_t>(r.index), 20, 143, static_cast<int16_t>(r.subframe), &lag, &fraction);
        EXPECT_EQ(lag, r.lag);
        EXPECT_EQ(fraction, r.fraction);
    }
}

TEST(G729aDecoder, PulsePositionsAndSigns)
{
    static const struct {
        int positions, signs;
        int pulse[4];
        bool positive[4];
    } rows[] = {
        {0, 15, {0, 1, 2, 3}, {true, true, true, true}},
        {8191, 0, {35, 36, 37, 39}, {false, false, false, false}},
        {512, 5, {0, 1, 2, 4}, {true, false, true, false}},
        {(3 << 0) | (2 << 3) | (7 << 6) | (1 << 9) | (4 << 10), 10, {15, 11, 37, 24}, {false, true, false, true}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.positions);
        int16_t code[40];
        g729a_decode_codebook(static_cast<int16_t>(r.signs), static_cast<int16_t>(r.positions), code);
        int nonzero = 0;
        for (int n = 0; n < 40; n++)
            nonzero += code[n] != 0;
        EXPECT_EQ(nonzero, 4);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(code[r.pulse[k]], r.positive[k] ? 8191 : -8192) << "pulse " << k;
    }
}

TEST(G729aDecoder, LostSubframesDecayTheGains)
{
    static g729a_state block;
    g729a_state_reset(block);
    static const struct {
        int pitch_in, code_in, pitch_out, code_out;
    } rows[] = {
        {16384, 1000, 14745, 979}, {32767, 32767, 29490, 32110}, {29491, 0, 26541, 0}, {0, -100, 0, -98},
    };
    int16_t code[40] = {};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pitch_in);
        int16_t gp = static_cast<int16_t>(r.pitch_in), gc = static_cast<int16_t>(r.code_in);
        int16_t before[4];
        memcpy(before, block.dec_energy_history, sizeof before);
        g729a_decode_gains(0, code, 40, 1, &gp, &gc);
        EXPECT_EQ(gp, r.pitch_out);
        EXPECT_EQ(gc, r.code_out);
        EXPECT_LE(gp, 29491);
        // The concealed energy: the mean minus 4 dB, never below -14 dB.
        int mean = (before[0] + before[1] + before[2] + before[3]) >> 2;
        EXPECT_EQ(block.dec_energy_history[0], std::max(mean - 4096, -14336));
        EXPECT_EQ(block.dec_energy_history[1], before[0]);
        EXPECT_EQ(block.dec_energy_history[3], before[2]);
    }
}

TEST(G729aDecoder, GoodSubframeGainsFromBothCodebooks)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t code[40];
    g729a_decode_codebook(15, 0, code);
    for (int index = 0; index < 128; index++) {
        SCOPED_TRACE(index);
        g729a_state_reset(block);
        int16_t g, e;
        g729a_predict_code_gain(block.dec_energy_history, code, 40, &g, &e);
        int16_t gp = 0, gc = 0;
        g729a_decode_gains(static_cast<int16_t>(index), code, 40, 0, &gp, &gc);
        int row1 = g729a_gain_unmap1[index >> 4], row2 = g729a_gain_unmap2[index & 15];
        EXPECT_EQ(gp, g729a_gain_codebook1[row1][0] + g729a_gain_codebook2[row2][0]);
        // The code gain (Q1) is the predicted gain times the correction.
        double correction = (g729a_gain_codebook1[row1][1] + g729a_gain_codebook2[row2][1]) / 8192.0;
        double want = g * std::pow(2.0, -e) * correction;
        EXPECT_NEAR(gc / 2.0, want, want * 0.002 + 1);
        // Pushed once: the new energy is 20·log10 of the correction.
        EXPECT_NEAR(block.dec_energy_history[0] / 1024.0, 20 * std::log10(correction), 0.02);
        EXPECT_EQ(block.dec_energy_history[1], -14336);
    }
}

// Frames from libbcg729's encoder of a sweep, so the parameters are those
// of real speech-like frames.
std::vector<uint8_t> peer_frames()
{
    if (g729a_peer::bcg729() == nullptr)
        return {};
    std::vector<int16_t> pcm = g729a_peer::make_signal("sweep");
    return pcm.empty() ? std::vector<uint8_t>() : g729a_peer::peer_encode(pcm);
}

void decode_one(g729a_state& block, const int16_t params[12], int16_t out[80])
{
    g729a_current_state = &block;
    memcpy(block.dec_params, params, 12 * sizeof(int16_t));
    g729a_decode_frame(block.dec_params, block.dec_synth + 10, block.dec_lpc, block.dec_lags);
    memcpy(out, block.dec_synth + 10, 80 * sizeof(int16_t));
}

void params_of(const uint8_t* frame, int16_t params[12])
{
    g729_unpack_frame(frame, params + 1);
    params[0] = 0;
    params[4] = 0;
}

double energy(const int16_t* x, int n)
{
    double e = 0;
    for (int i = 0; i < n; i++)
        e += double(x[i]) * x[i];
    return e;
}

TEST(G729aDecoder, BadFramesRepeatTheLagAndFadeOut)
{
    std::vector<uint8_t> frames = peer_frames();
    if (frames.empty())
        GTEST_SKIP() << "libbcg729 or sox missing";
    static g729a_state block;
    g729a_state_reset(block);
    int16_t params[12], out[80];
    for (int f = 0; f < 100; f++) {
        params_of(frames.data() + 10 * f, params);
        decode_one(block, params, out);
    }
    int16_t lag = block.dec_prev_lag;
    int16_t pitch = block.dec_pitch_gain, code_gain = block.dec_code_gain;
    ASSERT_GT(energy(out, 80), 0);
    std::vector<double> energies;
    for (int f = 0; f < 30; f++) {
        SCOPED_TRACE(f);
        params_of(frames.data() + 10 * (100 + f), params);
        params[0] = 1;
        int16_t given[12];
        memcpy(given, params, sizeof given);
        decode_one(block, params, out);
        // The lags repeat the last one and grow by one per subframe, to 143.
        EXPECT_EQ(block.dec_lags[0], std::min(143, lag + 2 * f));
        EXPECT_EQ(block.dec_lags[1], std::min(143, lag + 2 * f + 1));
        // Random pulses replace the frame's own.
        EXPECT_EQ(block.dec_params[5] & ~0x1FFF, 0);
        EXPECT_EQ(block.dec_params[6] & ~0xF, 0);
        EXPECT_EQ(block.dec_params[1], given[1]);
        for (int k = 0; k < 2; k++) {
            pitch = std::min<int16_t>(29491, static_cast<int16_t>((pitch * 29491) >> 15));
            code_gain = static_cast<int16_t>((code_gain * 32111) >> 15);
        }
        EXPECT_EQ(block.dec_pitch_gain, pitch);
        EXPECT_EQ(block.dec_code_gain, code_gain);
        double e = energy(out, 80);
        energies.push_back(e);
    }
    // Frame by frame the energy may wobble with the random pulses; over
    // five frames it falls, and the stream fades out.
    for (int f = 5; f < 30; f += 5) {
        double before = 0, now = 0;
        for (int k = 0; k < 5; k++) {
            before += energies[f - 5 + k];
            now += energies[f + k];
        }
        EXPECT_LT(now, before) << f;
    }
    EXPECT_LT(energies[29], energies[0] / 20);
}

TEST(G729aDecoder, ParityErrorRepeatsOnlyTheFirstLag)
{
    std::vector<uint8_t> frames = peer_frames();
    if (frames.empty())
        GTEST_SKIP() << "libbcg729 or sox missing";
    static g729a_state clean, flagged;
    g729a_state_reset(clean);
    g729a_state_reset(flagged);
    int16_t params[12], out_clean[80], out_flagged[80];
    int differ = 0;
    for (int f = 0; f < 200; f++) {
        params_of(frames.data() + 10 * f, params);
        int16_t prev = flagged.dec_prev_lag;
        decode_one(clean, params, out_clean);
        if (f % 10 == 5) {
            params[4] = 1;
            decode_one(flagged, params, out_flagged);
            EXPECT_EQ(flagged.dec_lags[0], prev) << f;
            // The second subframe decodes its relative index from it.
            int16_t lag = prev, fraction;
            g729a_decode_lag(params[8], 20, 143, 40, &lag, &fraction);
            EXPECT_EQ(flagged.dec_lags[1], lag) << f;
            differ += memcmp(out_clean, out_flagged, sizeof out_clean) != 0;
            // Back in step: copy the clean block over.
            flagged = clean;
        } else {
            decode_one(flagged, params, out_flagged);
            EXPECT_EQ(memcmp(out_clean, out_flagged, sizeof out_clean), 0) << f;
        }
    }
    EXPECT_GT(differ, 0);
}

TEST(G729aDecoder, SharpeningFollowsThePitchGainWithinLimits)
{
    static g729a_state block;
    static const struct {
        int row1, row2, sharpening;
    } rows[] = {{0, 0, 3277}, {5, 15, 13017}, {4, 9, 13017}, {6, 3, 356 + 6160}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.row1) + "," + std::to_string(r.row2));
        g729a_state_reset(block);
        int16_t params[12] = {};
        params[3] = 100; // lag 52
        int16_t gain = static_cast<int16_t>(g729a_gain_map1[r.row1] * 16 + g729a_gain_map2[r.row2]);
        params[7] = gain;
        params[11] = gain;
        int16_t out[80];
        decode_one(block, params, out);
        EXPECT_EQ(block.dec_sharpening, r.sharpening);
    }
}

// A loud excitation history and the largest pitch gain make the first
// synthesis leave 16 bits: the whole excitation buffer drops by 4 and the
// subframe is filtered again, so the output saturates rather than wraps.
TEST(G729aDecoder, OverflowRescalesTheExcitation)
{
    static g729a_state block;
    g729a_state_reset(block);
    for (int i = 0; i < 154; i++)
        block.dec_excitation[i] = static_cast<int16_t>(i % 2 == 0 ? 24000 : 20000);
    int16_t params[12] = {};
    params[3] = 197; // lag 85
    int16_t gain = static_cast<int16_t>(g729a_gain_map1[5] * 16 + g729a_gain_map2[15]);
    params[7] = gain;
    params[11] = gain;
    params[6] = 15;
    int16_t out[80];
    decode_one(block, params, out);
    // History positions 80..153 moved to 0..73, divided by 4 at least once.
    for (int i = 0; i < 74; i++) {
        int16_t was = static_cast<int16_t>((i + 80) % 2 == 0 ? 24000 : 20000);
        ASSERT_LE(std::abs(block.dec_excitation[i]), was / 4) << i;
    }
    // A quiet history is left alone.
    g729a_state_reset(block);
    for (int i = 0; i < 154; i++)
        block.dec_excitation[i] = 20;
    decode_one(block, params, out);
    for (int i = 0; i < 74; i++)
        ASSERT_EQ(block.dec_excitation[i], 20) << i;
}

// libbcg729's frames of a full-scale 200 Hz square wave: where the first
// synthesis of a subframe overflows, the whole excitation history drops by
// 4 (by 16 when both subframes do), so the history kept for the next
// frame is the old one shifted right by 2 or 4; elsewhere it is kept as it
// was. ffmpeg's decoder, which rescales the same way, hears what ours
// does; libbcg729's does not (3.5 dB against ffmpeg's, 7 dB against ours
// when this was written), so it is no reference on this path.
TEST(G729aDecoder, FullScaleInputRescalesTheExcitation)
{
    if (g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "libbcg729 missing";
    std::vector<int16_t> pcm(16000);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>((i / 20) % 2 ? 32767 : -32768);
    std::vector<uint8_t> frames = g729a_peer::peer_encode(pcm);
    static g729a_state block;
    g729a_state_reset(block);
    int rescaled = 0;
    std::vector<int16_t> ours;
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        SCOPED_TRACE(f / 10);
        int16_t before[234];
        memcpy(before, block.dec_excitation, sizeof before);
        const int16_t* out = g729a_peer::decode_one(block, frames.data() + f, false);
        ours.insert(ours.end(), out, out + 80);
        int shift = -1;
        for (int s : {0, 2, 4}) {
            bool all = true;
            for (int i = 0; i < 74 && all; i++)
                all = block.dec_excitation[i] == static_cast<int16_t>(before[80 + i] >> s);
            if (all) {
                shift = s;
                break;
            }
        }
        ASSERT_GE(shift, 0);
        rescaled += shift > 0;
    }
    std::vector<int16_t> other = g729a_peer::ffmpeg_decode(frames, "square");
    std::printf("%d of %zu frames rescaled the excitation; against ours: ffmpeg %.1f dB, libbcg729 %.1f dB\n", rescaled,
                frames.size() / 10, other.empty() ? -1000 : g729a_peer::segmental_snr(other, ours),
                g729a_peer::segmental_snr(g729a_peer::peer_decode(frames), ours));
    EXPECT_GT(rescaled, 5);
    if (!other.empty()) {
        EXPECT_GE(g729a_peer::segmental_snr(other, ours), 20.0);
    }
}

} // namespace
