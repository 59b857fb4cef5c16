// The daemon's web pages and static files on a copy of the one-domain
// fixture with a page set in pbxwebai/ (a welcome.htm with translated
// texts, dict.json in English and German, files under img/): curl for the
// MIME table, Last-Modified, If-Modified-Since (-z and raw), deflate and
// ranges; raw sockets (tests/tools/page_peer.py raw) for the exact header
// lines; headless chromium through python3-selenium for the rendered page,
// in English, then in German after a restart with setting 192
// language_web "de". The daemon runs with TELSRVD_TEST_ROUTES=1 for its
// test session route (which takes an err_web text). Files under img/
// reach serve_file without a session; the other asset folders are
// answered by the router's named-file step unless the request has a query.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

const char* const welcome_page =
    "<!DOCTYPE html><html><head><title>{lng title}</title></head>"
    "<body><h1 id=\"greeting\">{lng greeting}</h1><p id=\"hint\">[[hint]]</p>"
    "<p id=\"version\">v[[#version]]</p></body></html>";

const char* const dictionary =
    "{\"de\":{\"welcome\":{\"greeting\":\"Guten Morgen\",\"hint\":\"Bitte anmelden\",\"title\":\"Willkommen\"}},"
    "\"en\":{\"welcome\":{\"greeting\":\"Good morning\",\"hint\":\"Please log in\",\"title\":\"Welcome\"}}}";

std::string header_line(const std::string& reply, const std::string& name)
{
    size_t at = reply.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return reply.substr(at, reply.find_first_of("\r\n", at) - at);
}

class WebPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = new web_daemon("web_pages");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/pbxwebai/img' '" + dir + "/webpages'"));
        std::ofstream(dir + "/pbxwebai/welcome.htm") << welcome_page;
        std::ofstream(dir + "/pbxwebai/dict.json") << dictionary;
        std::string css;
        for (int i = 0; css.size() < 10240; i++)
            css += ".rule" + std::to_string(i) + " { color: #" + std::to_string(100000 + i * 7) + "; }\n";
        std::ofstream(dir + "/pbxwebai/img/site.css") << css;
        std::ofstream(dir + "/pbxwebai/img/logo.png") << "\x89PNG fake";
        std::ofstream(dir + "/pbxwebai/img/logo.PNG") << "\x89PNG upper";
        std::ofstream(dir + "/pbxwebai/img/app.js") << "var x = 1;\n";
        std::ofstream(dir + "/pbxwebai/img/data.json") << "{}";
        std::ofstream(dir + "/pbxwebai/img/clip.bin") << std::string(500, 'b');
        // A copy stored through the web interface without a timestamp.
        std::ofstream(dir + "/webpages/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><name>img/stamp.png</name><content>STORED</content></row>";
        std::ofstream(dir + "/webpages/index.txt") << "2";
        http_port = web->http_port;
        ASSERT_TRUE(web->start({ { "http_content", "plain" }, { "language_web", "en" } })) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    static std::string log_text() { return web->log_text(); }
    static std::string url(const std::string& path) { return web->url(path); }
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // One raw request (LF line ends become CR LF); the reply's lines.
    static std::string raw(const std::string& request)
    {
        std::ofstream(dir + "/request.txt", std::ios::binary) << request;
        return run("timeout 60 python3 '" + source_path("tests/tools/page_peer.py") + "' raw " +
                   std::to_string(http_port) + " < '" + dir + "/request.txt'");
    }

    static web_daemon* web;
    static std::string dir;
    static int http_port;
};

web_daemon* WebPages::web = nullptr;
std::string WebPages::dir;
int WebPages::http_port = 0;

TEST_F(WebPages, StaticFilesCarryTheirTypeAndLastModified)
{
    static const struct {
        const char* path;
        const char* type;
    } rows[] = {
        { "/img/logo.png", "image/png" },
        { "/img/logo.PNG", "application/octet-stream" },
        { "/img/app.js", "application/javascript" },
        { "/img/data.json", "application/json" },
        { "/img/site.css", "text/css" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        std::string head = curl("-I " + url(r.path));
        EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 Ok\r\n") << head;
        EXPECT_EQ(header_line(head, "Content-Type"), r.type);
        // Revalidated on every use; stored all the same.
        EXPECT_EQ(header_line(head, "Cache-Control"), "no-cache");
        EXPECT_EQ(header_line(head, "Keep-Alive"), "timeout=15");
        EXPECT_NE(header_line(head, "ETag"), "");
        // An HTTP date python3's email.utils reads.
        std::string stamp = header_line(head, "Last-Modified");
        EXPECT_TRUE(run_ok("python3 -c 'import email.utils; email.utils.parsedate_to_datetime(\"" + stamp + "\")'"))
            << stamp;
    }
}

TEST_F(WebPages, IfModifiedSinceTheSameTextIsNotModified)
{
    std::string head = curl("-I " + url("/img/logo.png"));
    std::string stamp = header_line(head, "Last-Modified");
    ASSERT_FALSE(stamp.empty()) << head;

    // The exact lines of the answer, over a raw socket.
    std::string cached = raw("GET /img/logo.png HTTP/1.1\nHost: localhost\nIf-Modified-Since: " + stamp + "\n\n");
    std::vector<std::string> lines = lines_of(cached);
    ASSERT_EQ(lines.size(), 9u) << cached;
    EXPECT_EQ(lines[0], "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(lines[1].substr(0, 6), "Date: ");
    EXPECT_EQ(lines[2].substr(0, 8), "Server: ");
    EXPECT_EQ(lines[3], "Connection: keep-alive");
    EXPECT_EQ(lines[4], "Keep-Alive: timeout=15");
    // RFC 9110 15.4.5: the validators and the caching rule of the 200.
    EXPECT_EQ(lines[5], "ETag: " + header_line(head, "ETag"));
    EXPECT_EQ(lines[6], "Last-Modified: " + stamp);
    EXPECT_EQ(lines[7], "Cache-Control: no-cache");
    EXPECT_EQ(lines[8], "body 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The ETag alone revalidates too.
    std::string by_tag = raw("GET /img/logo.png HTTP/1.1\nHost: localhost\nIf-None-Match: " + header_line(head, "ETag") + "\n\n");
    EXPECT_EQ(by_tag.substr(0, 26), "HTTP/1.1 304 Not Modified\n") << by_tag;

    // curl -z sends the date back in the same form.
    std::string z = curl("-o /dev/null -w '%{http_code}' -z '" + stamp + "' " + url("/img/logo.png"));
    EXPECT_EQ(z, "304");
    // A time before the file's: the file comes.
    std::string older = "Thu, 01 Jan 2015 00:00:00 GMT";
    std::string full = raw("GET /img/logo.png HTTP/1.1\nHost: localhost\nIf-Modified-Since: " + older + "\n\n");
    EXPECT_EQ(full.substr(0, 16), "HTTP/1.1 200 Ok\n") << full;
    EXPECT_NE(full.find("body 9 "), std::string::npos) << full;
}

TEST_F(WebPages, AStoredCopyWithoutTimestampIsNeverNotModified)
{
    std::string reply = raw("GET /img/stamp.png HTTP/1.1\nHost: localhost\nIf-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\n\n");
    EXPECT_EQ(reply.substr(0, 16), "HTTP/1.1 200 Ok\n") << reply;
    EXPECT_EQ(header_line(reply, "Last-Modified"), "");
    EXPECT_EQ(header_line(reply, "Connection"), "keep-alive");
    EXPECT_NE(reply.find("body 6 "), std::string::npos);
}

TEST_F(WebPages, ACompressedStyleSheetInflatesToTheFile)
{
    std::string file = dir + "/pbxwebai/img/site.css";
    std::string decoded = dir + "/decoded.css";
    std::string headers = curl("--compressed -D - -o '" + decoded + "' " + url("/img/site.css"));
    // curl offers gzip and deflate: gzip is taken.
    EXPECT_EQ(header_line(headers, "Content-Encoding"), "gzip") << headers;
    EXPECT_EQ(read_file(decoded), read_file(file));
    std::string raw_body = dir + "/raw.css";
    curl("-H 'Accept-Encoding: deflate' -o '" + raw_body + "' " + url("/img/site.css"));
    EXPECT_LT(read_file(raw_body).size(), read_file(file).size());
    EXPECT_EQ(run("python3 '" + source_path("tests/tools/page_peer.py") + "' inflate '" + raw_body + "' '" + file + "'"),
              "same\n");
}

TEST_F(WebPages, ASessionSeesItsErrorOnceAndPartsOfFilesForRanges)
{
    std::string id = curl(url("/test/session?origin=&err_web=Upload+failed"));
    ASSERT_EQ(id.size(), 20u) << id;
    std::string cookie = "-H 'Cookie: session=" + id + "' ";
    std::string first = curl(cookie + url("/nothing.htm"));
    EXPECT_NE(first.find("<h1>File nothing.htm not found.</h1>"), std::string::npos) << first;
    EXPECT_NE(first.find("<b>Upload failed</b>"), std::string::npos) << first;
    std::string second = curl(cookie + url("/nothing.htm"));
    EXPECT_NE(second.find("<b></b>"), std::string::npos) << second;
    EXPECT_TRUE(web->logged_within("Web Server: File nothing.htm not found (127.0.0.1:"));

    std::string ranged = curl(cookie + "-D - -o /dev/null -H 'Range: bytes=0-99' " + url("/img/clip.bin"));
    EXPECT_EQ(ranged.substr(0, 28), "HTTP/1.1 206 Partial Content") << ranged;
    EXPECT_EQ(header_line(ranged, "Content-Length"), "100");
    EXPECT_EQ(header_line(ranged, "Content-Range"), "bytes 0-99/500");
}

TEST_F(WebPages, TheWelcomePageRendersInTheSystemLanguage)
{
    std::string python = "/usr/bin/python3";
    if (!run_ok(python + " -c 'import selenium, PIL'") || !run_ok("test -x /usr/bin/chromedriver"))
        GTEST_SKIP() << "python3-selenium or chromium-driver missing";
    for (const char* language : { "en", "de" }) {
        SCOPED_TRACE(language);
        if (std::string(language) == "de") {
            EXPECT_EQ(web->stop(), "");
            ASSERT_TRUE(web->start({ { "language_web", "de" } })) << web->log_text();
        }
        std::string shot = dir + "/welcome-" + language + ".png";
        std::string out = run("timeout 120 " + python + " '" + source_path("tests/tools/page_peer.py") + "' browser " +
                              "http://127.0.0.1:" + std::to_string(http_port) + "/welcome.htm '" + shot +
                              "' greeting hint 2>&1");
        bool german = std::string(language) == "de";
        EXPECT_NE(out.find(german ? "title Willkommen\n" : "title Welcome\n"), std::string::npos) << out;
        EXPECT_NE(out.find(german ? "text greeting Guten Morgen\n" : "text greeting Good morning\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(german ? "text hint Bitte anmelden\n" : "text hint Please log in\n"), std::string::npos);
        EXPECT_NE(out.find("png 800 "), std::string::npos) << out;
    }
}

} // namespace
