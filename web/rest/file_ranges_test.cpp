/*
 * Checks the range senders by comparing each parsed reply with an expected status, Content-Range,
 * length and body. The fixture writes generated audio and text files to the working directory,
 * keeps the same bytes in a map and stamps a fixed modification time, so a table row needs only a
 * header, a file name and an offset. Each row takes a client connection, sets its request headers,
 * calls the sender and collects what was sent. A row expected to be refused must leave nothing
 * sent.
 */
#include "web/rest/file_ranges.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

#include "core/dates.h"
#include "web/server/http_reply.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// A canonical 44-byte header of format, channels at 8000 Hz, then data
// up to size bytes (byte i is i % 251).
std::string wav(int format, int channels, size_t size)
{
    // RIFF numbers are little-endian, so the low byte goes first: 8000 (0x1f40) is written as 40
    // 1f.
    auto le16 = [](std::string& s, int v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>((v >> 8) & 0xff);
    };
    // The low half goes first, which with le16 gives the four bytes in little-endian order: 8000
    // becomes 40 1f 00 00.
    auto le32 = [&](std::string& s, uint32_t v) {
        le16(s, static_cast<int>(v & 0xffff));
        le16(s, static_cast<int>(v >> 16));
    };
    // Format 1 gets 16-bit samples and every other format 8. A mono format 7 header thus says 8000
    // bytes per second and a block of 1 byte.
    int bits = format == 1 ? 16 : 8;
    std::string out = "RIFF";
    // The RIFF size leaves out the first 8 bytes: a file of 2000 bytes says 1992 here and 1956 for
    // its data. size must be at least 44, or the unsigned subtraction for the data chunk wraps.
    le32(out, static_cast<uint32_t>(size - 8));
    out += "WAVEfmt ";
    le32(out, 16);
    le16(out, format);
    le16(out, channels);
    le32(out, 8000);
    le32(out, static_cast<uint32_t>(8000 * channels * bits / 8));
    le16(out, channels * bits / 8);
    le16(out, bits);
    out += "data";
    le32(out, static_cast<uint32_t>(size - 44));
    // i starts at 44, so each data byte depends on its offset in the file: offset 500000 holds 8.
    // Since 251 divides no power of two, a body read 256 or 4096 bytes off does not match.
    for (size_t i = out.size(); i < size; i++)
        out += static_cast<char>(i % 251);
    return out;
}

constexpr int64_t FILE_TIME = 1600000000; // Sun, 13 Sep 2020 12:26:40 GMT

class FileRanges : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // Longer than RANGE_OPEN_END_BYTES, so an open range has to stop at the limit; the
        // 2000-byte files end well before it.
        files["mono.wav"] = wav(1, 1, 1000000);
        files["stereo.wav"] = wav(1, 2, 2000);
        files["ulaw.wav"] = wav(7, 1, 2000);
        // This and the next file have formats that are refused at byte 0, although gsm.wav is
        // served from byte 100 on.
        files["gsm.wav"] = wav(49, 1, 2000);
        files["g722.wav"] = wav(0x28f, 1, 2000);
        files["text.txt"] = std::string(1000, 'x');
        for (const auto& [name, bytes] : files) {
            // The temporary stream is destroyed, and so flushed and closed, at the end of this
            // statement. utime has to come after that, because a later write would replace the
            // fixed time that the Last-Modified checks expect.
            std::ofstream(name, std::ios::binary) << bytes;
            utimbuf times = { FILE_TIME, FILE_TIME };
            utime(name.c_str(), &times);
        }
    }
    // The expected bytes by file name. The tests index it with operator[], which would add an
    // empty entry for an unknown name; the row for missing.wav never gets that far.
    std::map<std::string, std::string> files;
};

} // namespace

// The rows take both sides of the upper int32 limit: 2147483647 passes unchanged and 2147483648 is
// held there. Text without a leading number reads as 0.
TEST_F(FileRanges, SaturatingNumbers)
{
    static const struct {
        const char* in;
        int32_t want;
    } rows[] = {
        { "0", 0 }, { "  42x", 42 }, { "+7", 7 }, { "-3", -3 }, { "", 0 }, { "abc", 0 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "99999999999", 2147483647 },
        { "-99999999999", INT32_MIN },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_int_saturated(S(r.in)), r.want);
    }
}

TEST_F(FileRanges, FileRangesByHeaderAndKind)
{
    // An open range from 500000 ends at 500000 + 122880 - 1 = 622879, while one from 999990 is cut
    // to the 10 bytes left. A far last byte is cut the same way: 10-99999999999 of 1000 bytes
    // gives 990 bytes ending at 999. A value without any '-' is refused.
    static const struct {
        const char* header; // the request's line, "" for none
        const char* file;
        bool sent;
        const char* range;  // Content-Range
        size_t length;
        size_t from;        // offset of the body in the file
    } rows[] = {
        { "", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=0-\r\n", "mono.wav", true, "bytes 0-122879/1000000", 122880, 0 },
        { "Range: bytes=500000-\r\n", "mono.wav", true, "bytes 500000-622879/1000000", 122880, 500000 },
        { "Range: bytes=999990-\r\n", "mono.wav", true, "bytes 999990-999999/1000000", 10, 999990 },
        { "Range: bytes=0-1\r\n", "mono.wav", true, "bytes 0-1/1000000", 2, 0 },
        { "Range: bytes=-500\r\n", "mono.wav", true, "bytes 0-500/1000000", 501, 0 },
        { "Range: bytes=0-99,200-299\r\n", "mono.wav", true, "bytes 0-99/1000000", 100, 0 },
        { "RANGE: bytes=10-19\r\n", "mono.wav", true, "bytes 10-19/1000000", 10, 10 },
        { "Range:   bytes=10-19  \r\n", "mono.wav", true, "bytes 10-19/1000000", 10, 10 },
        { "Range: Bytes=10-19\r\n", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=10\r\n", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=9-5\r\n", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=1000000-\r\n", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=99999999999-\r\n", "mono.wav", false, "", 0, 0 },
        { "Range: bytes=10-99999999999\r\n", "text.txt", true, "bytes 10-999/1000", 990, 10 },
        { "Range: bytes=0-1\r\n", "stereo.wav", true, "bytes 0-1/2000", 2, 0 },
        { "Range: bytes=0-\r\n", "ulaw.wav", true, "bytes 0-1999/2000", 2000, 0 },
        { "Range: bytes=0-1\r\n", "gsm.wav", false, "", 0, 0 },
        { "Range: bytes=0-1\r\n", "g722.wav", false, "", 0, 0 },
        { "Range: bytes=0-1\r\n", "text.txt", false, "", 0, 0 },
        { "Range: bytes=100-199\r\n", "text.txt", true, "bytes 100-199/1000", 100, 100 },
        { "Range: bytes=100-199\r\n", "gsm.wav", true, "bytes 100-199/2000", 100, 100 },
        { "Range: bytes=0-1\r\n", "missing.wav", false, "", 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.header) + r.file);
        connection& c = client();
        headers(c, r.header);
        EXPECT_EQ(http_send_file_range(c, S(r.file)), r.sent);
        std::vector<rest_reply> got = replies(c);
        if (!r.sent) {
            // Nothing may have been sent, because the caller still has to be able to answer with
            // the whole file.
            EXPECT_TRUE(got.empty());
            continue;
        }
        // Has to be fatal: the checks below read got[0], which does not exist when no reply came.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, 206);
        EXPECT_EQ(got[0].reason, "Partial Content");
        EXPECT_EQ(got[0].header("Content-Range"), r.range);
        EXPECT_EQ(got[0].header("Content-Type"), "audio/wav");
        EXPECT_EQ(got[0].header("Content-Length"), std::to_string(r.length));
        EXPECT_EQ(got[0].header("Last-Modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
        EXPECT_EQ(got[0].body, files[r.file].substr(r.from, r.length));
    }
}

TEST_F(FileRanges, ReplyLinesInOrderWithTheRequestsVersion)
{
    connection& c = client();
    // The status line must repeat this version, so it is set to something other than HTTP/1.1.
    c.http_version = S("HTTP/1.0");
    headers(c, "Range: bytes=0-1\r\nOrigin: https://app.example\r\n");
    c.request_origin = S("https://app.example");
    ASSERT_TRUE(http_send_file_range(c, S("mono.wav")));
    std::string bytes = raw(c);
    // The 4 keeps the blank line in head, so the Content-Length check below can match up to the
    // end of the headers.
    std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 4);
    std::string date = to_std(http_date(c));
    std::string want = "HTTP/1.0 206 Partial Content\r\nDate: " + date +
                       "\r\nLast-Modified: Sun, 13 Sep 2020 12:26:40 GMT\r\n" + to_std(server_header()) +
                       "Content-Range: bytes 0-1/1000000\r\nContent-Type: audio/wav\r\n";
    // Compares only the start of the headers, where the order is fixed. The cookie and CORS lines
    // that follow are left open.
    ASSERT_EQ(head.substr(0, want.size()), want);
    // The blank line in the pattern makes Content-Length the last header.
    EXPECT_NE(head.find("Content-Length: 2\r\n\r\n"), std::string::npos);
    for (const char* absent : { "Accept-Ranges", "Cache-Control", "Keep-Alive" })
        EXPECT_EQ(head.find(absent), std::string::npos) << absent;
}

// Content in memory has no file time, so every reply carries time 0, the start of 1970. Unlike a
// file, it answers a range past its end: 5000- over 1000 bytes gives an empty 206.
TEST_F(FileRanges, ContentInMemory)
{
    static const struct {
        const char* header;
        const char* file;
        bool sent;
        const char* range;
        size_t length;
        size_t from;
    } rows[] = {
        { "", "stereo.wav", false, "", 0, 0 },
        { "Range: bytes=0-\r\n", "stereo.wav", true, "bytes 0-1999/2000", 2000, 0 },
        { "Range: bytes=0-9\r\n", "ulaw.wav", true, "bytes 0-9/2000", 10, 0 },
        { "Range: bytes=0-9\r\n", "gsm.wav", false, "", 0, 0 },
        { "Range: bytes=1990-2100\r\n", "gsm.wav", true, "bytes 1990-1999/2000", 10, 1990 },
        // Past the end: an empty 206 whose last byte is first - 1.
        { "Range: bytes=5000-\r\n", "text.txt", true, "bytes 5000-4999/1000", 0, 0 },
        { "Range: bytes=9-5\r\n", "text.txt", false, "", 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.header) + r.file);
        connection& c = client();
        headers(c, r.header);
        EXPECT_EQ(http_send_wav_range(c, from_std(files[r.file])), r.sent);
        std::vector<rest_reply> got = replies(c);
        if (!r.sent) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header("Content-Range"), r.range);
        EXPECT_EQ(got[0].header("Content-Length"), std::to_string(r.length));
        EXPECT_EQ(got[0].header("Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
        // substr throws when the offset lies past the end, as 5000 does in the 1000-byte text, so
        // an empty body is compared without calling it.
        EXPECT_EQ(got[0].body, r.length == 0 ? "" : files[r.file].substr(r.from, r.length));
    }
}
