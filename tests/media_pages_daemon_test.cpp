// The daemon's media and download pages on a copy of the one-domain
// fixture: a music-on-hold WAV written by Python's wave module is fetched
// by curl and read back with wave and soxi, a "Range" request reaches the
// range reply, a stored certificate parses with openssl x509, an audio
// file of another domain and the backup without a backup service fall
// through to the page handling. Sessions come from the test route.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

class MediaPagesDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!run_ok("curl --version") || !run_ok("soxi -h >/dev/null 2>&1 || true") || !run_ok("openssl version"))
            return;
        web = new web_daemon("media_pages");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/recordings' '" + dir +
                           "/certificates' '" + dir + "/audiofiles'"));
        // One second of a 16-bit 8 kHz mono ramp: the format the reader
        // streams unchanged.
        ASSERT_TRUE(run_ok("python3 -c \"import wave,struct\n"
                           "w=wave.open('" + dir + "/audio_moh/moh.wav','wb')\n"
                           "w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)\n"
                           "w.writeframes(b''.join(struct.pack('<h',(i*37)%30000-15000) for i in range(8000)))\n"
                           "w.close()\""));
        ASSERT_TRUE(run_ok("cp '" + dir + "/audio_moh/moh.wav' '" + dir + "/recordings/other.wav'"));
        ASSERT_TRUE(run_ok("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                           "-days 30 -subj /CN=media.test >/dev/null 2>&1"));
        std::string pem = read_file(dir + "/cert.pem");
        std::ofstream(dir + "/certificates/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><public>" << pem
            << "</public><subject>media.test</subject><type>server</type></row>";
        std::ofstream(dir + "/certificates/index.txt") << "2";
        // An audio file of a domain that is not the fixture's.
        std::ofstream(dir + "/audiofiles/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><name>recordings/other.wav</name><domain>7</domain></row>";
        std::ofstream(dir + "/audiofiles/index.txt") << "2";
        ASSERT_TRUE(web->start({ { "http_content", "plain" } })) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, soxi or openssl missing";
    }
    static std::string session(const std::string& query)
    {
        return run("timeout 60 curl -s " + web->url("/test/session?origin=&" + query));
    }
    // The status line of the answer, its body into file.
    static std::string fetch(const std::string& id, const std::string& path, const std::string& file,
                             const std::string& args = "")
    {
        std::string head = run("timeout 60 curl -s -D - -o '" + dir + "/" + file + "' -H 'Cookie: session=" + id +
                               "' " + args + " " + web->url(path));
        return head.substr(0, head.find("\r\n"));
    }
    static web_daemon* web;
    static std::string dir;
};

web_daemon* MediaPagesDaemon::web = nullptr;
std::string MediaPagesDaemon::dir;

TEST_F(MediaPagesDaemon, ServedWavEqualsTheStoredFile)
{
    std::string admin = session("level=0");
    ASSERT_EQ(admin.size(), 20u) << admin;
    EXPECT_EQ(fetch(admin, "/audio.wav?type=moh&id=1", "served.wav"), "HTTP/1.1 200 Ok");
    std::string compare = run("python3 -c \"import wave\n"
                              "a=wave.open('" + dir + "/audio_moh/moh.wav'); b=wave.open('" + dir + "/served.wav')\n"
                              "print(b.getnchannels(), b.getsampwidth(), b.getframerate(), b.getnframes(),"
                              " a.readframes(a.getnframes())==b.readframes(b.getnframes()))\"");
    EXPECT_EQ(compare, "1 2 8000 8000 True\n");
    EXPECT_EQ(run("soxi -r '" + dir + "/served.wav'"), "8000\n");
    EXPECT_EQ(run("soxi -s '" + dir + "/served.wav'"), "8000\n");
    // A byte range gets exactly those bytes of the stored file.
    EXPECT_EQ(fetch(admin, "/audio.wav?type=moh&id=1", "range.wav", "-H 'Range: bytes=0-99'"),
              "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(run("stat -c %s '" + dir + "/range.wav'"), "100\n");
    EXPECT_TRUE(run_ok("cmp -n 100 '" + dir + "/range.wav' '" + dir + "/audio_moh/moh.wav'"));
}

TEST_F(MediaPagesDaemon, CertificateParsesWithOpenssl)
{
    std::string admin = session("level=0");
    EXPECT_EQ(fetch(admin, "/certificate.cert?id=1", "served.cert"), "HTTP/1.1 200 Ok");
    std::string text = run("openssl x509 -noout -text -in '" + dir + "/served.cert' 2>&1");
    EXPECT_NE(text.find("CN = media.test"), std::string::npos) << text;
    // Not for a domain administrator: on to the page handling.
    std::string domain_admin = session("level=2&domain=1");
    EXPECT_NE(fetch(domain_admin, "/certificate.cert?id=1", "refused.cert"), "HTTP/1.1 200 Ok");
}

TEST_F(MediaPagesDaemon, ForeignAudioFileAndTheBackupForOthersFallThrough)
{
    std::string domain_admin = session("level=2&domain=1");
    EXPECT_NE(fetch(domain_admin, "/playback.wav?file=audiofile_1", "foreign.wav"), "HTTP/1.1 200 Ok");
    EXPECT_EQ(read_file(dir + "/foreign.wav").find("RIFF"), std::string::npos);
    std::string admin = session("level=0");
    EXPECT_EQ(fetch(admin, "/playback.wav?file=audiofile_1", "own.wav"), "HTTP/1.1 200 Ok");
    // The backup is the system administrator's alone.
    EXPECT_NE(fetch(domain_admin, "/pbx.tar", "refused.tar"), "HTTP/1.1 200 Ok");
    EXPECT_FALSE(run_ok("tar tf '" + dir + "/refused.tar'"));
    EXPECT_EQ(fetch(admin, "/pbx.tar", "pbx.tar"), "HTTP/1.1 200 Ok");
    EXPECT_NE(run("tar tf '" + dir + "/pbx.tar'").find("audiofiles/1.xml"), std::string::npos);
}

} // namespace
