// Tests of the metric lines made from an RFC 3611 VoIP metrics block.
#include <gtest/gtest.h>

#include <string>

#include "core/test_util.h"
#include "media/rtp/vq_metrics.h"

namespace {

// A 36-byte type-7 block with the given bytes set.
std::string block(std::initializer_list<std::pair<int, int>> bytes)
{
    // Bytes not listed stay 0, which for MOS and RERL is a real value and not "unavailable". Rows
    // that want those lines left out must set 127 themselves.
    std::string b(36, '\0');
    b[0] = 7;
    // The length field counts the 32-bit words after the 4-byte header: 8 * 4 + 4 = 36 bytes.
    b[3] = 8;
    for (auto [i, v] : bytes)
        b[i] = static_cast<char>(v);
    return b;
}

} // namespace

TEST(VqMetrics, RatesRoundToTenthsOfAPercent)
{
    // The ends of the range and values between them. Byte 254 gives 254127 / 255 = 996, so "99.6":
    // only 255 reaches 100.0.
    static const struct { int byte; const char* want; } rows[] = {
        { 0, "0.0" }, { 1, "0.4" }, { 13, "5.1" }, { 64, "25.1" }, { 128, "50.2" }, { 254, "99.6" },
        { 255, "100.0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.byte);
        EXPECT_EQ(to_std(vq_rate_text(r.byte)), r.want);
    }
}

TEST(VqMetrics, LinesOfABlock)
{
    static const struct {
        const char* name;
        // A std::string and not a C string, because blocks contain zero bytes that would end the
        // text early; the header-only row passes its length of 4 for the same reason.
        std::string block;
        int jitter;
        const char* want;
    } rows[] = {
        { "header only", std::string("\x07\x00\x00\x08", 4), 3, "" },
        { "empty", "", 0, "" },
        { "every line",
          block({ {8, 64}, {9, 255}, {10, 13}, {11, 1}, {12, 0x01}, {13, 0x2c}, {14, 0x27}, {15, 0x10},
                  {16, 0}, {17, 120}, {18, 0}, {19, 40}, {22, 55}, {23, 16}, {26, 41}, {27, 38},
                  {28, 0x25}, {30, 0}, {31, 60}, {32, 0}, {33, 120}, {34, 0x01}, {35, 0x2c} }),
          7,
          "JitterBuffer:JBA=2 JBR=5 JBN=60 JBM=120 JBX=300\r\n"
          "PacketLoss:NLR=25.1 JDR=100.0\r\n"
          "BurstGapLoss:BLD=5.1 BD=300 GLD=0.4 GD=10000 GMIN=16\r\n"
          "Delay:RTD=120 ESD=40 IAJ=7\r\n"
          "QualityEst:MOSLQ=4.1 MOSCQ=3.8\r\n"
          "Signal:RERL=55\r\n" },
        { "jitter buffer all 0, MOS-LQ and RERL unavailable",
          block({ {22, 127}, {23, 16}, {26, 127}, {27, 41} }), 0,
          "PacketLoss:NLR=0.0 JDR=0.0\r\n"
          "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
          "Delay:RTD=0 ESD=0 IAJ=0\r\n" },
        { "MOS-CQ unavailable alone", block({ {22, 127}, {26, 41}, {27, 127} }), 0,
          "PacketLoss:NLR=0.0 JDR=0.0\r\n"
          "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\n"
          "Delay:RTD=0 ESD=0 IAJ=0\r\n" },
        // A peer's truncated block reads 0 where it ends, never past it.
        { "cut after the loss rates", block({ {8, 255} }).substr(0, 10), 2,
          "PacketLoss:NLR=100.0 JDR=0.0\r\n"
          "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\n"
          "Delay:RTD=0 ESD=0 IAJ=2\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The whole text is compared, so a line that is extra, absent or out of order fails the
        // row as much as a wrong number does.
        EXPECT_EQ(to_std(vq_metrics_text(from_std(r.block), r.jitter)), r.want);
    }
}
