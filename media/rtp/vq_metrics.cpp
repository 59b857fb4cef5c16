// Metric lines of the end-of-call quality report from a VoIP metrics block.
#include "media/rtp/vq_metrics.h"

#include "core/format.h"

namespace {

// A truncated block from a peer is never read past its length: missing
// bytes read as absent (0, or 127 "unavailable" for MOS and RERL).
int byte_at(const str& b, int i, int absent = 0)
{
    return i < string_length(b) ? string_char_at(b, i) : absent;
}
// Big-endian 16-bit value: bytes 0x01 0x2c give 300. If the block ends between the two, the high
// byte still counts and the low one reads as 0.
int word_at(const str& b, int i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }

} // namespace

str vq_rate_text(int byte)
{
    // r is the rate in tenths of a percent. Adding 127, just under half of 255, makes the integer
    // division round to nearest: byte 13 gives 13127 / 255 = 51, printed as "5.1".
    int r = (byte * 1000 + 127) / 255;
    str out;
    str_format2(out, "%d.%d", format_arg_int(r / 10), format_arg_int(r % 10));
    return out;
}

str vq_metrics_text(const str& block, int jitter_ms)
{
    str out;
    if (string_length(block) <= 4)
        return out;
    str line;
    int config = byte_at(block, 28);
    // Byte 28 packs two values: bits 4 and 5 are JBA, the low four bits JBR, and the top two bits
    // are ignored. 0x25 gives JBA 2 and JBR 5.
    int jba = (config >> 4) & 3;
    int jbr = config & 15;
    int jbn = word_at(block, 30), jbm = word_at(block, 32), jbx = word_at(block, 34);
    if (jba != 0 || jbr != 0 || jbn != 0 || jbm != 0 || jbx != 0) {
        str_format5(line, "JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", format_arg_int(jba),
                    format_arg_int(jbr), format_arg_int(jbn), format_arg_int(jbm), format_arg_int(jbx));
        append(out, line);
    }
    str_format2(line, "PacketLoss:NLR=%s JDR=%s\r\n", format_arg_string(vq_rate_text(byte_at(block, 8))),
                format_arg_string(vq_rate_text(byte_at(block, 9))));
    append(out, line);
    str_format5(line, "BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n",
                format_arg_string(vq_rate_text(byte_at(block, 10))), format_arg_int(word_at(block, 12)),
                format_arg_string(vq_rate_text(byte_at(block, 11))), format_arg_int(word_at(block, 14)),
                format_arg_int(byte_at(block, 23)));
    append(out, line);
    // IAJ is the caller's figure; RTD and ESD come from the block.
    str_format3(line, "Delay:RTD=%d ESD=%d IAJ=%d\r\n", format_arg_int(word_at(block, 16)),
                format_arg_int(word_at(block, 18)), format_arg_int(jitter_ms));
    append(out, line);
    // Scores are in tenths, so 41 prints as 4.1. One unavailable score drops the whole line, since
    // both share it.
    int lq = byte_at(block, 26, 127), cq = byte_at(block, 27, 127);
    if (lq != 127 && cq != 127) {
        str_format4(line, "QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", format_arg_int(lq / 10),
                    format_arg_int(lq % 10), format_arg_int(cq / 10), format_arg_int(cq % 10));
        append(out, line);
    }
    int rerl = byte_at(block, 22, 127);
    if (rerl != 127) {
        str_format1(line, "Signal:RERL=%d\r\n", format_arg_int(rerl));
        append(out, line);
    }
    return out;
}
