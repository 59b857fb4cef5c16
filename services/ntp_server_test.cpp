// The NTP reply: which requests are answered, and the fields of the answer.
#include "services/ntp_server.h"

#include <gtest/gtest.h>

#include <string>

#include "core/str_literal.h"
#include "core/test_util.h"

namespace {

// Checks ntp_build_reply alone, without sockets or a running clock: the cases pass their own time
// in milliseconds. request makes a zeroed packet with the given first byte and a recognisable
// stamp, a0 to a7, in bytes 40 to 47 as far as the length reaches; u32_at reads big-endian fields
// back out of the reply. The cases cover which requests are refused, the layout of the answer and
// the wrap of the seconds.
std::string request(int first_byte, int length)
{
    std::string r(static_cast<size_t>(length), '\0');
    if (length > 0)
        r[0] = static_cast<char>(first_byte);
    for (int i = 40; i < 48 && i < length; i++)
        r[static_cast<size_t>(i)] = static_cast<char>(0xa0 + i - 40); // the client's transmit stamp
    return r;
}

// Each char goes through uint8_t first: where char is signed, a byte such as 0xee would otherwise
// spread its sign over the higher bytes.
uint32_t u32_at(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

} // namespace

TEST(NtpServer, AnswersOnlyClientRequestsOfFullLength)
{
    // The first bytes vary leap and version around mode 3 (0x0b is version 1, 0xe3 is leap 3 with
    // version 4), then the mode itself. The 68-byte row is a request with 20 more bytes behind the
    // packet.
    static const struct {
        int first_byte, length;
        bool answered;
    } rows[] = {
        { 0x23, 48, true },  { 0x1b, 48, true },  { 0x0b, 48, true }, { 0xe3, 48, true }, { 0x23, 68, true },
        { 0x23, 47, false }, { 0x21, 48, false }, { 0x24, 48, false }, { 0x22, 48, false },
        { 0x25, 48, false }, { 0x23, 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.first_byte) + "/" + std::to_string(r.length));
        // Seeded so that a refused request can show that out was left alone.
        str out = S("untouched");
        EXPECT_EQ(ntp_build_reply(from_std(request(r.first_byte, r.length)), 1000, str(), out), r.answered);
        if (!r.answered) {
            EXPECT_EQ(to_std(out), "untouched");
        }
    }
}

TEST(NtpServer, ReplyFields)
{
    // 2026-03-14 10:00:00.500 UTC
    const uint64_t now_ms = 1773482400500ULL;
    // The binary rows give their length, because a plain literal would end at its first zero byte.
    static const struct {
        std::string local;
        std::string reference;
    } rows[] = {
        { std::string("\x7f\x00\x00\x01", 4), std::string("\x7f\x00\x00\x01", 4) },
        { std::string(16, '\0'), "IPv6" },
        { "", "IPv6" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reference);
        str out;
        ASSERT_TRUE(ntp_build_reply(from_std(request(0x23, 48)), now_ms, from_std(r.local), out));
        std::string reply = to_std(out);
        ASSERT_EQ(reply.size(), 48u);
        EXPECT_EQ(reply.substr(0, 4), std::string("\x1c\x02\x00\xee", 4));
        EXPECT_EQ(reply.substr(4, 8), std::string(8, '\0')) << "root delay and dispersion";
        EXPECT_EQ(reply.substr(12, 4), r.reference);
        EXPECT_EQ(reply.substr(16, 8), std::string(8, '\0')) << "reference timestamp";
        EXPECT_EQ(reply.substr(24, 8), request(0x23, 48).substr(40, 8)) << "originate echoes the client";
        EXPECT_EQ(u32_at(reply, 32), static_cast<uint32_t>(now_ms / 1000 + 2208988800ULL));
        EXPECT_EQ(u32_at(reply, 36), 500u * 4294967u);
        EXPECT_EQ(reply.substr(40, 8), reply.substr(32, 8)) << "receive and transmit are one reading";
    }
}

TEST(NtpServer, SecondsWrapIntoTheNextEra)
{
    // 2036-02-07 06:28:16 UTC is second 0 of NTP era 1.
    str out;
    // 2085978496 + 2208988800 is exactly 2^32, so the seconds read 0 while the 999 ms stay in the
    // fraction.
    ASSERT_TRUE(ntp_build_reply(from_std(request(0x23, 48)), 2085978496999ULL, str(), out));
    std::string reply = to_std(out);
    EXPECT_EQ(u32_at(reply, 32), 0u);
    EXPECT_EQ(u32_at(reply, 36), 999u * 4294967u);
}
