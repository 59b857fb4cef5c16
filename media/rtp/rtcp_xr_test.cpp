/*
 * Checks the receive-quality record and the RTCP XR reports made from it. Most cases follow one
 * path: parse_rtcp_xr_attribute stores the peer's wishes in a quality_record, receive feeds it
 * numbered packets, and a block builder turns the record into bytes that are compared at fixed
 * offsets. Order matters, since build_rtcp_xr closes the interval and empties the packet map, so
 * single blocks are built before it. Other cases drive the jitter, round-trip and MOS arithmetic
 * directly with worked numbers.
 */
#include "media/rtp/rtcp_xr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/vq_metrics.h"

namespace {

// Reads two bytes in network order without a range check, so at + 1 must lie inside the string.
// The casts through uint8_t keep bytes from 0x80 up from being sign-extended where char is signed.
uint32_t be16_of(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// Receives sequence numbers 1..count except the lost ones, 20 ms apart
// (160 arrival units).
void receive(quality_record& q, int count, const std::vector<int>& lost)
{
    // Timestamp and arrival advance together, so transit stays constant at 1000 units. A lost
    // packet is simply never recorded and shows only as a hole in the numbers.
    for (int s = 1; s <= count; s++) {
        bool gone = false;
        for (int l : lost)
            gone = gone || l == s;
        if (!gone)
            rx_packet_record(q, s, static_cast<uint32_t>(160 * s), static_cast<uint32_t>(1000 + 160 * s));
    }
}

// The block types of an XR packet in order, checking every length.
std::vector<int> block_types(const std::string& xr)
{
    std::vector<int> types;
    // RTCP lengths count 32-bit words minus one: a 36-byte block carries 8.
    EXPECT_EQ((be16_of(xr, 2) + 1) * 4, xr.size()) << "packet length";
    // Blocks start after the 4-byte header and the sender's SSRC. The bound keeps a block's own
    // header readable, and each step advances at least 4 bytes, so a zero length cannot stall the
    // walk.
    for (size_t at = 8; at + 4 <= xr.size();) {
        types.push_back(static_cast<uint8_t>(xr[at]));
        at += (be16_of(xr, at + 2) + 1) * 4;
        EXPECT_LE(at, xr.size()) << "block length";
    }
    return types;
}

} // namespace

TEST(RtcpXr, AttributeSetsWishesAndLimits)
{
    init_codec_names();
    // A bare pkt-loss-rle means the limit 65536, a number replaces it, and a negative one leaves
    // 0. Names match in either case, and rcvr-rtt alone does not enable XR.
    static const struct {
        const char* value;
        int loss, dup, rcpt;
        int stat, voip, enabled;
    } rows[] = {
        { "pkt-loss-rle stat-summary=loss,dup,jitt voip-metrics", 65536, 0, 0, 1, 1, 1 },
        { "rcvr-rtt=all", 0, 0, 0, 0, 0, 0 },
        { "PKT-DUP-RLE=400  pkt-rcpt-times=200", 0, 400, 200, 0, 0, 1 },
        { "pkt-loss-rle=-5 unknown=3", 0, 0, 0, 0, 0, 0 },
        { "", 0, 0, 0, 0, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        quality_record q;
        q.voip_metrics_wanted = 1; // cleared by each attribute
        parse_rtcp_xr_attribute(q, str_from_cstr(r.value));
        EXPECT_EQ(q.loss_rle_limit, r.loss);
        EXPECT_EQ(q.dup_rle_limit, r.dup);
        EXPECT_EQ(q.rcpt_times_limit, r.rcpt);
        EXPECT_EQ(q.stat_summary_wanted, r.stat);
        EXPECT_EQ(q.voip_metrics_wanted, r.voip);
        EXPECT_EQ(q.xr_enabled, r.enabled);
    }
}

TEST(RtcpXr, RcvrRttAloneKeepsNoMapAndSendsNoXr)
{
    quality_record q;
    parse_rtcp_xr_attribute(q, str_from_cstr("rcvr-rtt=all"));
    // receive calls rx_packet_record directly, without the rtcp_xr_enabled test that on_rtp makes,
    // so the map stays empty only if the recording itself declines.
    receive(q, 50, {});
    EXPECT_TRUE(q.packet_map.empty());
    EXPECT_TRUE(string_is_empty(build_rtcp_xr(q, str_from_cstr("RRRR"), str_from_cstr("OOOO"), 0)));
}

TEST(RtcpXr, PeerWishesGiveBlocksOneSixSeven)
{
    init_codec_names();
    quality_record q;
    parse_rtcp_xr_attribute(q, str_from_cstr("pkt-loss-rle stat-summary=loss,dup,jitt voip-metrics"));
    receive(q, 100, { 40, 41 });
    str ssrc = str_from_cstr("RRRR");
    std::string voip = to_std(build_voip_metrics_block(q, ssrc, codec_pcmu, 20));
    std::string stat = to_std(build_stat_summary_block(q, ssrc));
    // Fatal checks, because the fixed offsets below would otherwise read past a short block.
    ASSERT_EQ(voip.size(), 36u);
    ASSERT_EQ(stat.size(), 40u);
    // One flag each for loss, dup and jitt: 0x80 | 0x40 | 0x20.
    EXPECT_EQ(static_cast<uint8_t>(stat[1]), 0xE0);
    EXPECT_EQ(static_cast<uint8_t>(voip[26]), 42) << "MOS-LQ of PCMU";
    int mos_cq = static_cast<uint8_t>(voip[27]);
    EXPECT_EQ(static_cast<uint8_t>(voip[24]), r_factor_of_mos(mos_cq)) << "R factor";
    EXPECT_GT(static_cast<uint8_t>(voip[24]), 0) << "R factor";
    EXPECT_EQ(static_cast<uint8_t>(voip[25]), 127) << "external R factor";
    EXPECT_EQ(static_cast<uint8_t>(voip[23]), 16) << "Gmin";
    EXPECT_EQ(stat.substr(4, 4), "RRRR");
    EXPECT_EQ(be16_of(stat, 8), 1u);
    // The end of the range is exclusive: the last packet is 100, so the block says 101.
    EXPECT_EQ(be16_of(stat, 10), 101u);
    EXPECT_EQ(static_cast<uint8_t>(stat[15]), 2) << "lost in the interval";
    std::string xr = to_std(build_rtcp_xr(q, ssrc, str_from_cstr("OOOO"), 0));
    EXPECT_EQ(static_cast<uint8_t>(xr[1]), 207);
    // The packet header names the reporter, while the blocks inside name the reported stream,
    // RRRR.
    EXPECT_EQ(xr.substr(4, 4), "OOOO");
    EXPECT_EQ(block_types(xr), (std::vector<int>{ 1, 6, 7 }));
    EXPECT_TRUE(q.packet_map.empty()) << "the interval is over";
    EXPECT_EQ(q.last_reported_sequence, 100);
}

// G.107 annex B's MOS from R, inverted: MOS 4.2 is R 86 (4.198 at 85 falls
// short), 4.5 needs R 100, anything at or below 1 is R 0.
TEST(RtcpXr, RFactorOfMos)
{
    // MOS is in tenths. 36 gives 71 because R 70 reaches only 3.597; 127, the mark for an
    // unavailable value, passes through unchanged.
    static const struct { int mos; int r; } rows[] = {
        { 42, 86 }, { 45, 100 }, { 50, 100 }, { 10, 0 }, { 36, 71 }, { 127, 127 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mos);
        EXPECT_EQ(r_factor_of_mos(row.mos), row.r);
    }
}

// Loss positions -> (bursts so far, in burst, lost, burst lost, gap lost)
// after 60 positions and the 16-position look-behind.
TEST(RtcpXr, BurstGapModelWithGminSixteen)
{
    // Losses at 20 and 25 have 4 received packets between them, fewer than 16, so they form a
    // burst; 10 and 30 have 19 and stay separate. 50 and 55 lie within the last 16 positions, not
    // judged yet, so even the lost count is 0.
    static const struct {
        const char* name;
        std::vector<int> lost;
        int bursts, in_burst, lost_count, burst_lost, gap_lost;
    } rows[] = {
        { "no loss", {}, 0, 0, 0, 0, 0 },
        { "isolated loss is a gap loss", { 20 }, 0, 0, 1, 0, 1 },
        { "two losses 5 apart make a burst that ends", { 20, 25 }, 1, 0, 2, 1, 1 },
        { "burst still open at the end", { 50, 55 }, 0, 0, 0, 0, 0 },
        { "two isolated losses 20 apart", { 10, 30 }, 0, 0, 2, 0, 2 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        quality_record q;
        parse_rtcp_xr_attribute(q, str_from_cstr("voip-metrics"));
        receive(q, 60, r.lost);
        // The returned block is dropped; the checks read the state left in the record.
        build_voip_metrics_block(q, str(), codec_pcmu, 20);
        EXPECT_EQ(q.expected, 60);
        EXPECT_EQ(q.bursts, r.bursts);
        EXPECT_EQ(q.in_burst, r.in_burst);
        EXPECT_EQ(q.lost, r.lost_count);
        EXPECT_EQ(q.burst_lost, r.burst_lost);
        EXPECT_EQ(q.gap_lost, r.gap_lost);
    }
}

TEST(RtcpXr, NoLossGivesTheSpanAsGapDuration)
{
    init_codec_names();
    quality_record q;
    parse_rtcp_xr_attribute(q, str_from_cstr("voip-metrics"));
    // 251 packets have 250 steps between the first and the last.
    receive(q, 251, {});
    std::string b = to_std(build_voip_metrics_block(q, str_from_cstr("RRRR"), codec_pcmu, 20));
    EXPECT_EQ(static_cast<uint8_t>(b[8]), 0) << "loss rate";
    EXPECT_EQ(be16_of(b, 12), 0u) << "burst duration";
    EXPECT_EQ(be16_of(b, 14), 5000u) << "250 x 20 ms";
}

TEST(RtcpXr, LossRleChunks)
{
    quality_record q;
    parse_rtcp_xr_attribute(q, str_from_cstr("pkt-loss-rle"));
    // 16 received, one lost, four received: sequence numbers 1..21, 17 lost.
    receive(q, 21, { 17 });
    // Block type 1, thinning 0, and the range 1 up to but not including 22.
    std::string b = to_std(build_rle_block(q, 1, 0, str_from_cstr("RRRR"), 1, 22));
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(be16_of(b, 2), 3u) << "length";
    EXPECT_EQ(be16_of(b, 8), 1u);
    EXPECT_EQ(be16_of(b, 10), 22u);
    // Top bit 0 marks a run, the next bit its value, and the low 14 bits its length, 0x10.
    EXPECT_EQ(be16_of(b, 12), 0x4010u) << "run of 16 ones";
    // Top bit 1 marks a vector of 15 positions: 17 is 0, 18 to 21 are 1, and the unused rest is 0.
    EXPECT_EQ(be16_of(b, 14), 0xBC00u) << "bit vector 0 1111";
    // Thinning 2 keeps the multiples of 4 only: 4, 8, 12, 16, 20.
    std::string thin = to_std(build_rle_block(q, 1, 2, str_from_cstr("RRRR"), 1, 22));
    EXPECT_EQ(static_cast<uint8_t>(thin[1]), 2);
    // A run of five ones: the lost 17 is not a multiple of 4, so thinning hides it.
    EXPECT_EQ(be16_of(thin, 12), 0x4005u);
    EXPECT_EQ(be16_of(thin, 14), 0u) << "null chunk pads to 32 bits";
}

TEST(RtcpXr, RateTextAndMos)
{
    init_codec_names();
    // 13 * 100 / 255 is 5.098, shown as 5.1. Dividing by 256 would make 255 read 99.6.
    EXPECT_EQ(to_std(vq_rate_text(13)), "5.1");
    EXPECT_EQ(to_std(vq_rate_text(255)), "100.0");
    EXPECT_EQ(codec_mos_lq(codec_pcmu), 42);
    EXPECT_EQ(codec_mos_lq(codec_opus), 50);
    EXPECT_EQ(codec_mos_lq(9999), 127);
    // Loss weighs fourfold: 5 of 100 costs 20 percent and takes 41 to 33, while 30 gives 120,
    // above 100, and hits the floor of 10.
    static const struct { int jitter, expected, lost, want; } rows[] = {
        { 0, 0, 0, 41 },        // PCMU, 20 ms, 100 ms round trip
        { 200, 0, 0, 20 },      // half the quality
        { 400, 0, 0, 10 },      // outside 0..399: floor
        { 0, 100, 30, 10 },     // 4 x lost above expected
        { 0, 100, 5, 33 },
    };
    for (const auto& r : rows) {
        // Folds both inputs into one number that differs for each row.
        SCOPED_TRACE(r.jitter * 1000 + r.lost);
        EXPECT_EQ(estimate_mos_cq(codec_pcmu, 20, 100, r.jitter, r.expected, r.lost), r.want);
    }
    EXPECT_EQ(estimate_mos_cq(9999, 20, 100, 0, 0, 0), 127);
}

TEST(RtcpXr, RoundTripAveragesAcceptedSamples)
{
    quality_record q;
    // Units are 1/65536 s. Negative samples and those from 10 s (655360) up are ignored. The mean
    // truncates: (65536 + 655359) / 2 is 360447, then (2 * 360447 + 0) / 3 is 240298.
    static const struct { int32_t sample, want; } rows[] = {
        { 65536, 65536 }, { -1, 65536 }, { 655360, 65536 }, { 655359, 360447 }, { 0, 240298 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sample);
        update_round_trip(q, r.sample);
        EXPECT_EQ(q.round_trip, r.want);
    }
    EXPECT_EQ(q.round_trip_samples, 3);
    for (int i = 0; i < 40; i++)
        update_round_trip(q, 1000);
    // The count saturates: 3 + 40 samples would otherwise make 43.
    EXPECT_EQ(q.round_trip_samples, 16);
}

TEST(RtcpXr, JitterFollowsTransitDifferences)
{
    quality_record q;
    // 20 ms timestamps, arrivals alternately 10 ms early and late.
    for (int i = 0; i < 100; i++)
        rx_jitter_update(q, static_cast<uint32_t>(160 * i), static_cast<uint32_t>(160 * i + (i % 2 ? 80 : 0)));
    // The first packet has no predecessor, so 100 packets give 99 differences.
    EXPECT_EQ(q.jitter_count, 99);
    EXPECT_EQ(q.jitter_min, 80);
    EXPECT_EQ(q.jitter_max, 80);
    // The estimate truncates each step, so it settles within 15 of D.
    EXPECT_GE(q.jitter, 65);
    EXPECT_LE(q.jitter, 80);
    // 8 units make a millisecond, and adding 4 rounds to nearest: 80 becomes 10 ms.
    EXPECT_EQ(rx_jitter_ms(q), (q.jitter + 4) / 8);
}

TEST(RtcpXr, DlrrAndRrtGiveRoundTrip)
{
    quality_record q;
    // The explicit lengths keep the zero bytes, which would otherwise end the literal.
    std::string rrt = std::string("\x04\x00\x00\x02", 4) + std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    process_xr_rrt(q, from_std(rrt), 7000000);
    // LRR is the middle 32 bits of the 64-bit NTP time.
    EXPECT_EQ(to_std(q.lrr), "\x33\x44\x55\x66");
    // DLRR for us: LRR 0x00010000, DLRR 0x00008000, now 0x00028000: R = 1 s.
    std::string dlrr = std::string("\x05\x00\x00\x06", 4) + "XXXX" + std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8) +
                       "OOOO" + std::string("\x00\x01\x00\x00\x00\x00\x80\x00", 8);
    // 0x28000 - 0x10000 - 0x8000 is 0x10000, one second. The sub-block for XXXX comes first and
    // must be skipped, hence a single sample.
    process_xr_dlrr(q, str_from_cstr("OOOO"), from_std(dlrr), 0x00028000);
    EXPECT_EQ(q.round_trip, 65536);
    EXPECT_EQ(q.round_trip_samples, 1);
}

TEST(RtcpXr, FloodOfMadeUpSequencesStaysBounded)
{
    quality_record q;
    parse_rtcp_xr_attribute(q, str_from_cstr("pkt-loss-rle voip-metrics"));
    // Each number jumps by 5000, and 500 more packets arrive than the map may hold. Counting the
    // holes as losses would push expected far beyond the limit.
    for (int i = 0; i < QUALITY_MAP_LIMIT + 500; i++)
        rx_packet_record(q, i * 5000, 0, static_cast<uint32_t>(i));
    EXPECT_EQ(static_cast<int>(q.packet_map.size()), QUALITY_MAP_LIMIT);
    build_voip_metrics_block(q, str(), codec_pcmu, 20);
    EXPECT_EQ(q.expected, QUALITY_MAP_LIMIT) << "jumps are new starts, not losses";
    str xr = build_rtcp_xr(q, str_from_cstr("RRRR"), str_from_cstr("OOOO"), 0);
    EXPECT_FALSE(string_is_empty(xr));
}
