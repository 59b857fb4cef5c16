// Caching, ranges and compression of the daemon's built-in files, as curl,
// python3 and headless chromium see them. The daemon runs on a copy of the
// one-domain fixture whose telsrvd.dat telsrvd-dict packs from the content
// folders and a folder of test files laid over them (a page under a
// sub-folder, a bundle with a content hash in its name, a style sheet, a
// 1 MB JSON list and a recording made by sox), with http_content at its
// default "none": a different copy of the page on disk is never served.
#include <gtest/gtest.h>

#include <string>

#include "tests/web_daemon_util.h"

namespace {

std::string header_of(const http_answer& a, const std::string& name)
{
    std::string head = "\r\n" + a.head + "\r\n";
    std::string lower_head = head, lower_name = "\r\n" + name + ":";
    for (char& ch : lower_head)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (char& ch : lower_name)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t at = lower_head.find(lower_name);
    if (at == std::string::npos)
        return "(none)";
    at += lower_name.size();
    size_t end = head.find("\r\n", at);
    std::string value = head.substr(at, end - at);
    size_t first = value.find_first_not_of(' ');
    return first == std::string::npos ? "" : value.substr(first);
}

const char* const BUNDLE = "/ui/app.3f9a1c2e.js";

class WebCaching : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("sox"))
            return;
        web = new web_daemon("web_caching");
        ASSERT_FALSE(web->dir.empty());
        const std::string extra = web->dir + "/extra";
        std::string bundle = "document.title = 'ready';\n";
        for (int i = 0; i < 4000; i++)
            bundle += "window.item" + std::to_string(i) + " = { id: " + std::to_string(i) + ", label: 'entry " +
                      std::to_string(i) + "' };\n";
        write_file(extra + "/ui/app.3f9a1c2e.js", bundle);
        // A body larger than the headers of a 304, so the browser's timing
        // tells a revalidation from a download.
        std::string rows = "<ol>";
        for (int i = 0; i < 200; i++)
            rows += "<li>Line " + std::to_string(i * 7919 % 100003) + "</li>";
        rows += "</ol>";
        write_file(extra + "/ui/index.htm",
                   "<!DOCTYPE html><html><head><title>loading</title><link rel=\"stylesheet\" href=\"/ui/site.css\">"
                   "</head><body><h1>Built-in page</h1><p id=\"p\">Served from the dictionary.</p>" + rows +
                   "<script src=\"/ui/app.3f9a1c2e.js\"></script></body></html>\n");
        write_file(extra + "/ui/site.css", "body { font-family: sans-serif; background: #eef; }\nh1 { color: #226; }\n");
        write_file(extra + "/ui/audio.htm",
                   "<!DOCTYPE html><html><head><title>audio</title></head><body><h1>Recording</h1>"
                   "<audio id=\"player\" controls preload=\"auto\" src=\"/ui/recording.wav\"></audio></body></html>\n");
        std::string list = "[";
        for (int i = 0; list.size() < 1024 * 1024; i++)
            list += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"name\":\"Contact " +
                    std::to_string(i) + "\",\"number\":\"+4930" + std::to_string(1000000 + i) + "\"}";
        list += "]";
        write_file(extra + "/ui/contacts.json", list);
        ASSERT_TRUE(run_ok("sox -n -r 22050 -c 1 -b 16 '" + extra + "/ui/recording.wav' synth 40 sine 440 2>/dev/null"));
        // A disk copy that http_content "none" must leave unread.
        write_file(web->dir + "/pbxwebai/ui/index.htm", "<p>from disk</p>");
        std::string binary = getenv("TELSRVD_BINARY") ? getenv("TELSRVD_BINARY") : "";
        std::string tool = binary.substr(0, binary.rfind('/') + 1) + "telsrvd-dict";
        ASSERT_TRUE(run_ok("'" + tool + "' '" + web->dir + "/telsrvd.dat' '" + source_path("content/web") + "' '" +
                           source_path("content/email") + "' '" + extra + "'"));
        std::string pass = run("printf %s Cache-Pass-1 | md5sum").substr(0, 32);
        ASSERT_TRUE(web->start({ { "pw_user", "admin" }, { "pw_pass", pass } }));
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or sox missing";
    }
    static void write_file(const std::string& path, const std::string& text)
    {
        run_ok("mkdir -p \"$(dirname '" + path + "')\"");
        write_text(path, text);
    }
    static http_answer get(const std::string& path, const std::string& options = "")
    {
        // curl leaves the output file alone when an answer has no body.
        unlink((web->dir + "/answer.bin").c_str());
        return web->json_request(options, path);
    }
    static web_daemon* web;
};
web_daemon* WebCaching::web = nullptr;

TEST_F(WebCaching, BuiltInPagesRevalidateWithTheirOwnValidators)
{
    http_answer page = get("/ui/index.htm");
    ASSERT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(header_of(page, "Content-Type"), "text/html");
    EXPECT_NE(page.body.find("Built-in page"), std::string::npos) << "the disk copy was served: " << page.body;
    EXPECT_EQ(header_of(page, "Cache-Control"), "no-cache");
    std::string modified = header_of(page, "Last-Modified");
    std::string etag = header_of(page, "ETag");
    // IMF-fixdate, which python's email.utils reads back to the same text.
    EXPECT_EQ(run_checked("python3 -c \"import email.utils,sys; d = email.utils.parsedate_to_datetime('" + modified +
                          "'); print(email.utils.format_datetime(d, usegmt=True))\""),
              modified + "\n");
    ASSERT_NE(etag, "(none)");
    // curl -z sends the time back as If-Modified-Since; then the ETag.
    EXPECT_EQ(get("/ui/index.htm", "-z '" + modified + "' ").status, 304);
    http_answer by_tag = get("/ui/index.htm", "-H 'If-None-Match: " + etag + "' ");
    EXPECT_EQ(by_tag.status, 304);
    EXPECT_EQ(by_tag.body, "");
    EXPECT_EQ(header_of(by_tag, "ETag"), etag);
    EXPECT_EQ(get("/ui/index.htm", "-H 'If-None-Match: \"stale\"' ").status, 200);
    // The form older answers carried ("Dec, 29 2026 ...") still matches.
    std::string old_form = run_checked("python3 -c \"import email.utils; d = email.utils.parsedate_to_datetime('" +
                                       modified + "'); print(d.strftime('%b, ') + str(d.day) + d.strftime(' %Y %H:%M:%S GMT'), end='')\"");
    EXPECT_EQ(get("/ui/index.htm", "-H 'If-Modified-Since: " + old_form + "' ").status, 304) << old_form;
}

TEST_F(WebCaching, HashedBundleIsKeptForAYearAndArrivesGzipped)
{
    http_answer plain = get(BUNDLE);
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(header_of(plain, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(header_of(plain, "Content-Type"), "application/javascript");
    http_answer zipped = get(BUNDLE, "-H 'Accept-Encoding: gzip' ");
    EXPECT_EQ(header_of(zipped, "Content-Encoding"), "gzip");
    EXPECT_EQ(header_of(zipped, "Vary"), "Accept-Encoding");
    EXPECT_LT(zipped.body.size(), plain.body.size() / 3);
    EXPECT_EQ(header_of(zipped, "Content-Length"), std::to_string(zipped.body.size()));
    write_text(web->dir + "/bundle.gz", zipped.body);
    EXPECT_TRUE(run_checked("python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open('" + web->dir +
                            "/bundle.gz','rb').read()))\"") == plain.body);
    // HEAD says the length the GET sends, in either coding.
    for (const std::string& coding : { std::string(""), std::string("-H 'Accept-Encoding: gzip' ") }) {
        SCOPED_TRACE(coding);
        http_answer head = get(BUNDLE, "-I " + coding);
        http_answer whole = get(BUNDLE, coding);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(whole.body.size()));
    }
    // A 1 MB JSON list, and a REST list, compressed as asked.
    http_answer list = get("/ui/contacts.json", "--compressed ");
    EXPECT_EQ(header_of(list, "Content-Encoding"), "gzip");
    EXPECT_EQ(header_of(list, "Content-Type"), "application/json");
    EXPECT_GE(list.body.size(), 1024u * 1024u);
    write_text(web->dir + "/contacts.json", list.body);
    EXPECT_EQ(run_checked("python3 -c \"import json; print(len(json.load(open('" + web->dir + "/contacts.json'))) > 10000)\""),
              "True\n");
    http_answer rest = get("/rest/domain/localhost/userlist", "--compressed -u admin:Cache-Pass-1 ");
    EXPECT_EQ(rest.status, 200) << rest.head;
    EXPECT_EQ(header_of(rest, "Content-Encoding"), "gzip");
    EXPECT_EQ(rest.body.rfind("{\"action\":\"domain-list\"", 0), 0u) << rest.body;
}

TEST_F(WebCaching, RangesAndOversizedHeads)
{
    http_answer part = get(BUNDLE, "-H 'Range: bytes=0-9' ");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "document.t");
    http_answer plain = get(BUNDLE);
    EXPECT_EQ(header_of(part, "Content-Range"), "bytes 0-9/" + std::to_string(plain.body.size()));
    EXPECT_EQ(get(BUNDLE, "-H 'Range: bytes=-6' ").body, plain.body.substr(plain.body.size() - 6));
    EXPECT_EQ(get(BUNDLE, "-H 'Range: bytes=99999999-' ").status, 416);
    // A range is never compressed: its bytes are those of the file.
    http_answer zipped_range = get(BUNDLE, "-H 'Range: bytes=10-19' -H 'Accept-Encoding: gzip' ");
    EXPECT_EQ(zipped_range.body, plain.body.substr(10, 10));
    // A 64 KiB header: 431, and the daemon still serves.
    write_text(web->dir + "/big-header.txt", "X-Big: " + std::string(65536, 'a') + "\r\n");
    EXPECT_EQ(get("/ui/index.htm", "-H @'" + web->dir + "/big-header.txt' ").status, 431);
    EXPECT_EQ(get("/ui/index.htm").status, 200);
}

TEST_F(WebCaching, ChromiumRevalidatesTheSecondLoadAndSeeksTheRecording)
{
    if (!run_ok("/usr/bin/python3 -c 'import selenium' 2>/dev/null") || !have("chromedriver"))
        GTEST_SKIP() << "python3-selenium or chromium-driver missing";
    std::string shots = web->dir + "/chromium";
    std::string out = run("timeout 240 /usr/bin/python3 '" + source_path("tests/tools/cache_browser.py") +
                          "' 'http://127.0.0.1:" + std::to_string(web->http_port) + "' '" + web->dir +
                          "/profile' '" + shots + "' 2>&1");
    std::vector<std::string> lines = lines_of(out);
    int revalidated = 0, downloaded = 0;
    bool seeked = false, partial = false;
    const std::string page = "http://127.0.0.1:" + std::to_string(web->http_port) + "/ui/index.htm ";
    for (const std::string& line : lines) {
        long transferred = 0, body = 0;
        if (sscanf(line.c_str(), "document %ld %ld", &transferred, &body) == 2) {
            if (transferred > 0 && transferred < body)
                revalidated++;
            else
                downloaded++;
        } else if (line.rfind("second ", 0) == 0 && line.find(page) != std::string::npos) {
            // The document's own line: its timing above decides.
        } else if (line.rfind("second 304 ", 0) == 0)
            revalidated++;
        else if (line.rfind("second ", 0) == 0)
            downloaded++;
        else if (line.rfind("audio 206 ", 0) == 0)
            partial = true;
        else if (line.rfind("seek ", 0) == 0) {
            double at = 0, duration = 0, end = 0;
            sscanf(line.c_str(), "seek %lf %lf %lf", &at, &duration, &end);
            seeked = duration > 39 && at > duration / 2 - 1 && at < duration / 2 + 1 && end > duration - 1;
        }
    }
    // The page and its style sheet come back as 304; the hashed bundle is
    // not asked for at all.
    EXPECT_GE(revalidated, 2) << out;
    EXPECT_EQ(downloaded, 0) << out;
    EXPECT_EQ(out.find(std::string("second 200 http://127.0.0.1:") + std::to_string(web->http_port) + BUNDLE),
              std::string::npos) << out;
    EXPECT_TRUE(seeked) << out;
    EXPECT_TRUE(partial) << out;
    std::printf("screenshots: %s-page.png %s-audio.png\n", shots.c_str(), shots.c_str());
}

} // namespace
