// Byte ranges of audio files on the running daemon: files made by sox and
// ffmpeg (16-bit PCM mono and stereo, mu-law, GSM, G.722) and a text file,
// served from the web folder to a client with a session, asked by curl
// with every kind of range header. The expected answer of each pair comes
// from RFC 9110 14 as written out here (every kind of file alike: a player
// seeks in any of them); Last-Modified is read back by Python's
// email.utils.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/web_daemon_util.h"

namespace {

web_daemon* web = nullptr;
std::string session_id;

struct fixture_file {
    const char* name;
    const char* make; // shell command writing the file as $f
};
const fixture_file files[] = {
    { "mono.wav", "sox -n -r 8000 -c 1 -b 16 -e signed-integer \"$f\" synth 20 sine 440" },
    { "stereo.wav", "sox -n -r 8000 -c 2 -b 16 -e signed-integer \"$f\" synth 2 sine 440" },
    { "ulaw.wav", "sox -n -r 8000 -c 1 -e u-law \"$f\" synth 2 sine 440" },
    { "gsm.wav", "sox -n -r 8000 -c 1 -e gsm-full-rate \"$f\" synth 2 sine 440" },
    { "g722.wav", "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=2 -ar 16000 -c:a g722 \"$f\"" },
    { "text.wav", "printf 'this is no audio file, only text %.0s' $(seq 40) > \"$f\"" },
};

class RestRanges : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("sox") || !have("ffmpeg") || !have("python3"))
            return;
        web = new web_daemon("rest_ranges");
        ASSERT_FALSE(web->dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/pbxwebai/audio'"));
        for (const fixture_file& f : files)
            ASSERT_TRUE(run_ok("f='" + web->dir + "/pbxwebai/audio/" + f.name + "'; " + f.make)) << f.name;
        ASSERT_TRUE(web->start({ { "http_content", "all" } })) << web->log_text();
        session_id = run("curl -s " + web->url("/test/session?origin="));
        ASSERT_EQ(session_id.size(), 20u) << session_id;
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, sox, ffmpeg or python3 missing";
    }
};

// What the rules give for a header value on content of size bytes.
struct expected {
    int status;
    std::string range; // Content-Range, "" for none
    size_t from = 0, length = 0;
};

int64_t leading_number(const std::string& text)
{
    int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            break;
        v = std::min<int64_t>(v * 10 + (ch - '0'), 2147483647);
    }
    return v;
}

bool all_digits(const std::string& text)
{
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// One range "first-last", "first-" or "-suffix" (unit and header name in
// any case) is served; several ranges, a last before the first or bad
// syntax give the whole file; a first at or past the end gives 416.
expected rules(const std::string& line, size_t size)
{
    expected whole = { 200, "", 0, size };
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos)
        return whole;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    std::string unit = value.substr(0, 6);
    for (char& ch : unit)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (unit != "bytes=")
        return whole;
    std::string rest = value.substr(6);
    size_t dash = rest.find('-');
    if (dash == std::string::npos || rest.find(',') != std::string::npos)
        return whole;
    std::string a = rest.substr(0, dash), b = rest.substr(dash + 1);
    if (!all_digits(a) || !all_digits(b) || (a.empty() && b.empty()))
        return whole;
    int64_t total = static_cast<int64_t>(size);
    int64_t first, last;
    if (a.empty()) {
        int64_t suffix = leading_number(b);
        first = std::max<int64_t>(0, total - suffix);
        last = total - 1;
    } else {
        first = leading_number(a);
        if (!b.empty() && leading_number(b) < first)
            return whole;
        last = b.empty() ? total - 1 : std::min<int64_t>(leading_number(b), total - 1);
    }
    if (first >= total)
        return { 416, "bytes */" + std::to_string(size), 0, 0 };
    expected e = { 206, "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size),
                   static_cast<size_t>(first), static_cast<size_t>(last - first + 1) };
    return e;
}

} // namespace

TEST_F(RestRanges, EveryKindOfFileAndRange)
{
    const char* const ranges[] = {
        "",
        "Range: bytes=0-",
        "Range: bytes=0-1",
        "Range: bytes=100-199",
        "Range: bytes=-500",
        "Range: bytes=0-99,200-299",
        "RANGE: bytes=10-19",
        "Range: Bytes=10-19",
        "Range: bytes=10000000-",
        "Range: bytes=9-5",
        "Range: bytes=99999999999-",
    };
    for (const fixture_file& f : files) {
        std::string content = read_file(web->dir + "/pbxwebai/audio/" + f.name);
        ASSERT_GT(content.size(), 256u) << f.name;
        for (const char* line : ranges) {
            SCOPED_TRACE(std::string(f.name) + " " + line);
            expected want = rules(line, content.size());
            std::string head = web->dir + "/head.txt", body = web->dir + "/body.bin";
            std::string header = *line ? "-H '" + std::string(line) + "' " : "";
            run("timeout 60 curl -s -D '" + head + "' -o '" + body + "' -H 'Cookie: session=" + session_id + "' " +
                header + web->url(std::string("/audio/") + f.name));
            std::string h = read_file(head), b = read_file(body);
            EXPECT_EQ(atoi(h.c_str() + h.find(' ') + 1), want.status) << h;
            size_t at = h.find("Content-Range: ");
            std::string range = at == std::string::npos ? "" : h.substr(at + 15, h.find('\r', at) - at - 15);
            EXPECT_EQ(range, want.range);
            EXPECT_NE(h.find("Content-Length: " + std::to_string(want.length) + "\r\n"), std::string::npos) << h;
            std::string part = want.length == 0 ? "" : content.substr(want.from, want.length);
            EXPECT_TRUE(b == part) << "body of " << b.size() << " bytes";
            if (want.status == 206) {
                EXPECT_NE(h.find("Content-Type: audio/wav\r\n"), std::string::npos) << h;
                EXPECT_NE(h.find("Accept-Ranges: bytes\r\n"), std::string::npos) << h;
                at = h.find("Last-Modified: ");
                ASSERT_NE(at, std::string::npos) << h;
                std::string date = h.substr(at + 15, h.find('\r', at) - at - 15);
                std::string epoch = run("python3 -c 'import email.utils,sys; print(int(email.utils."
                                        "parsedate_to_datetime(sys.argv[1]).timestamp()))' '" + date + "'");
                // The range is read from the file alone, which gives its time.
                struct stat st;
                ASSERT_EQ(stat((web->dir + "/pbxwebai/audio/" + f.name).c_str(), &st), 0);
                EXPECT_EQ(epoch, std::to_string(st.st_mtime) + "\n") << date;
            }
        }
    }
}

TEST_F(RestRanges, AnHttp10RequestGetsAnHttp10Answer)
{
    std::string out = run("timeout 60 curl -s -0 -D - -o /dev/null -H 'Cookie: session=" + session_id +
                          "' -H 'Range: bytes=0-1' " + web->url("/audio/mono.wav"));
    EXPECT_EQ(out.substr(0, 29), "HTTP/1.0 206 Partial Content\r") << out;
    EXPECT_NE(out.find("Content-Range: bytes 0-1/"), std::string::npos) << out;
}
