// The replies as a client reads them: captured from a loopback connection
// and parsed by python3's http.client and zlib (testdata/http_replies.py);
// the HTTP date against email.utils.formatdate; the TLS page reply read by
// python3's ssl client.
#include "web/server/http_reply.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <fstream>
#include <random>

#include "core/dates.h"
#include "core/encoding.h"
#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "formats/deflate.h"
#include "formats/json_value.h"
#include "runtime/version.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;


// Sends replies over a loopback connection and checks what an independent client makes of them.
// Most tests set fields of the connection, call a reply function and let read_replies drain the
// client end, run the Python parser over the bytes and return one parsed_reply per request method.
// The WAV test searches the raw bytes, the date test compares with Python's own formatting, and
// the TLS test serves a live Python client. The fixture's connection is shared by all steps of a
// test, so cookies, origin and accepted coding stay set until a step changes them.
struct parsed_reply {
    int version = 0;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    int length = 0;
    std::string body;
    std::string inflated;
    // The name is compared case-sensitively and the first match wins. An absent header gives
    // "(none)", which keeps it apart from a header that is present but empty.
    std::string header(const std::string& name) const
    {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return "(none)";
    }
    // Repeated headers such as Set-Cookie need counting, since header shows only the first of
    // them.
    int count(const std::string& name) const
    {
        int n = 0;
        for (const auto& h : headers)
            n += h.first == name;
        return n;
    }
};

std::string latin1_of(const json_value& v, const char* name)
{
    // http_replies.py writes bodies as latin-1 code points; back to bytes.
    std::string utf8 = to_std(json_get_string(v, str_from_cstr(name)));
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        // Code points up to 255 take at most two UTF-8 bytes, so longer sequences are not handled.
        // Byte E9 arrives as C3 A9: the low five bits of C3 are 3, shifted to C0, and joined with
        // 29 from A9 they give E9 again.
        unsigned char ch = static_cast<unsigned char>(utf8[i]);
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(((ch & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            // Skips the second byte of the pair, which has just been used.
            i++;
        }
    }
    return out;
}

class Replies : public WebTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be up before a connection can be made in it.
        WebTest::SetUp();
        c = &connect_pair(false, &client);
    }
    // The replies the client end has, read by http.client in order.
    std::vector<parsed_reply> read_replies(const std::vector<std::string>& methods, int* left = nullptr)
    {
        // Draining takes everything the client end has received so far, so replies queued by
        // several calls are parsed together and a later call starts afresh.
        std::string raw = drain_client(client);
        std::ofstream("replies.bin", std::ios::binary) << raw;
        std::string command = "python3 " + source_path("web/server/testdata/http_replies.py") + " replies.bin";
        // The parser needs the request method of each reply in order: after a HEAD, Content-Length
        // announces a body that does not follow.
        for (const std::string& m : methods)
            command += " " + m;
        std::vector<parsed_reply> out;
        for (const std::string& line : lines_of(run(command))) {
            json_value v;
            json_parse(v, from_std(line));
            // One output line carries "left" in place of a reply; it is passed to the caller if
            // asked for and is not counted as a reply.
            if (json_has_int(v, str_from_cstr("left"))) {
                if (left != nullptr)
                    *left = json_get_int(v, str_from_cstr("left"));
                continue;
            }
            parsed_reply r;
            r.version = json_get_int(v, str_from_cstr("version"));
            r.status = json_get_int(v, str_from_cstr("status"));
            r.reason = to_std(json_get_string(v, str_from_cstr("reason")));
            const json_value& headers = json_get_array(v, str_from_cstr("headers"));
            for (uint32_t i = 0; i < json_array_size(headers); i++) {
                const json_value& pair = json_array_at(headers, i);
                r.headers.push_back({ to_std(json_string(json_array_at(pair, 0))),
                                      to_std(json_string(json_array_at(pair, 1))) });
            }
            r.length = json_get_int(v, str_from_cstr("length"));
            r.body = latin1_of(v, "body");
            r.inflated = latin1_of(v, "inflated");
            out.push_back(r);
        }
        // ASSERT macros work only in functions returning void, so a wrong count is merely recorded
        // here, with the raw bytes. Callers that index the result assert its size first.
        EXPECT_EQ(out.size(), methods.size()) << raw;
        return out;
    }
    connection* c = nullptr;
    int client = -1;
};

std::string text_of(size_t n)
{
    // Each line holds its own offset, so lost or swapped pieces show up. For n = 20 the lines of
    // 14 and 15 bytes make 29, which are cut to exactly 20.
    std::string s;
    while (s.size() < n)
        s += "<p>line " + std::to_string(s.size()) + "</p>\n";
    return s.substr(0, n);
}

TEST_F(Replies, OkRepliesDeflateAboveTheThresholdAndEchoTheVersion)
{
    // The first two rows sit on either side of the 1024-byte threshold; the others vary the
    // version, the accepted coding, the type and the method one way or another around it.
    static const struct {
        const char* what;
        const char* version;
        const char* method;   // "HEAD" uses send_ok_head_response
        size_t size;
        const char* type;
        bool accept_deflate;
        bool deflated;
    } rows[] = {
        { "1024 bytes stay plain", "HTTP/1.1", "GET", 1024, "text/html", true, false },
        { "1025 bytes are deflated", "HTTP/1.1", "GET", 1025, "text/html", true, true },
        { "HTTP/1.0 is echoed", "HTTP/1.0", "GET", 1025, "application/json", true, true },
        { "not accepted", "HTTP/1.1", "GET", 5000, "text/html", false, false },
        { "a charset parameter", "HTTP/1.1", "GET", 5000, "text/html; charset=utf-8", true, true },
        { "not a text type", "HTTP/1.1", "GET", 5000, "image/png", true, false },
        { "HEAD announces GET's encoding", "HTTP/1.1", "HEAD", 1025, "text/css", true, true },
        { "HEAD of a small body", "HTTP/1.1", "HEAD", 1024, "text/css", true, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        c->http_version = S(r.version);
        c->accept_encoding = S(r.accept_deflate ? "deflate" : "");
        std::string body = text_of(r.size);
        bool head = std::string(r.method) == "HEAD";
        // The two branches also cover the optional lines: the HEAD rows ask for keep-alive and
        // give a modification time, the GET rows do neither.
        if (head)
            send_ok_head_response(*c, from_std(body), S(r.type), S("Tue, 02 Mar 2021 10:00:00 GMT"), true);
        else
            send_ok_response(*c, from_std(body), S(r.type), str(), false);
        int left = -1;
        std::vector<parsed_reply> got = read_replies({ r.method }, &left);
        ASSERT_EQ(got.size(), 1u);
        const parsed_reply& p = got[0];
        // All rows share one connection, so a reply with surplus bytes would otherwise spoil the
        // row after it.
        EXPECT_EQ(left, 0);
        // http.client reports the version as a number, 10 for HTTP/1.0 and 11 for HTTP/1.1.
        EXPECT_EQ(p.version, std::string(r.version) == "HTTP/1.0" ? 10 : 11);
        EXPECT_EQ(p.status, 200);
        EXPECT_EQ(p.reason, "Ok");
        EXPECT_EQ(p.header("Content-Type"), r.type);
        EXPECT_EQ(p.header("Server"), std::string("PBX/") + telsrvd_version + " (" + telsrvd_system_tag + ")");
        EXPECT_EQ(p.header("Content-Encoding"), r.deflated ? "deflate" : "(none)");
        if (head) {
            // No body may arrive, although the Content-Length header below is not zero.
            EXPECT_EQ(p.length, 0);
            // What the GET would carry: the length of the encoded body.
            EXPECT_EQ(p.header("Content-Length"),
                      std::to_string(r.deflated ? string_length(zlib_compress(from_std(body))) : int(body.size())));
            EXPECT_EQ(p.header("Connection"), "Keep-Alive");
            EXPECT_EQ(p.header("Last-Modified"), "Tue, 02 Mar 2021 10:00:00 GMT");
            EXPECT_EQ(p.header("Cache-Control"), "public");
            continue;
        }
        // The announced length must be that of the bytes received, compressed or not.
        EXPECT_EQ(p.header("Content-Length"), std::to_string(p.length));
        EXPECT_EQ(p.header("Cache-Control"), "no-cache");
        EXPECT_EQ(p.header("Connection"), "(none)");
        if (r.deflated) {
            EXPECT_LT(p.length, static_cast<int>(body.size()));
            EXPECT_TRUE(p.inflated == body) << p.inflated.substr(0, 80);
        } else {
            EXPECT_TRUE(p.body == body);
        }
    }
}

TEST_F(Replies, CookiesGoOutOnceAndCorsOnlyWithAnOrigin)
{
    // Both cookies are pending before the first reply; that one must use them up, so the two later
    // replies carry none.
    c->extra_headers = { S("session=abc; Path=/"), S("lang=de") };
    send_http_response(*c, 200, S("OK"), S("text/plain"), S("first"));
    c->request_origin = S("https://app.example");
    send_rest_response(*c, 200, S("OK"), S("application/json"), S("{}"));
    // The origin outlives a reply, so it is emptied by hand to show that the third reply then has
    // no CORS lines.
    c->request_origin = str();
    send_error_page(*c, S("404 Not Found"), S("Gone"), S("x"));
    std::vector<parsed_reply> got = read_replies({ "GET", "GET", "GET" });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].count("Set-Cookie"), 2);
    // Position 2 follows from the order send_http_response writes: Content-Type, Content-Length,
    // then the cookies as they were queued. There are no fixed lines and no encoding line ahead of
    // them.
    EXPECT_EQ(got[0].headers[2], std::make_pair(std::string("Set-Cookie"), std::string("session=abc; Path=/")));
    EXPECT_EQ(got[0].headers[3], std::make_pair(std::string("Set-Cookie"), std::string("lang=de")));
    EXPECT_EQ(got[0].count("Access-Control-Allow-Origin"), 0);
    EXPECT_EQ(got[1].count("Set-Cookie"), 0);
    EXPECT_EQ(got[1].header("Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(got[1].header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(got[1].header("Cache-Control"), "no-cache");
    EXPECT_EQ(got[2].count("Set-Cookie"), 0);
    EXPECT_EQ(got[2].count("Access-Control-Allow-Origin"), 0);
}

TEST_F(Replies, RestRepliesLogTheirBodyAndKeepTheLastSuccess)
{
    c->domain_id = domain;
    c->accept_encoding = S("deflate");
    // One bracket, 4998 digits and one bracket make 5000 bytes, past the log's limit; the second
    // body has 4095, the largest size that is logged whole.
    std::string long_body = "[" + std::string(4998, '1') + "]";
    std::string edge_body = std::string(4095, 'e');
    send_rest_response(*c, 201, S("Created"), S("application/json"), from_std(long_body));
    EXPECT_EQ(to_std(c->rest_reply), long_body);
    send_rest_response(*c, 400, S("Bad Request"), S("application/json"), S("{\"error\":1}"));
    EXPECT_EQ(to_std(c->rest_reply), long_body) << "a failure keeps the last success";
    // Success with an empty body still counts as success, so it replaces the long body kept until
    // now with an empty one.
    send_rest_response(*c, 204, S("No Content"), S(""), S(""));
    EXPECT_EQ(to_std(c->rest_reply), "");
    send_rest_response(*c, 200, S("OK"), S("text/plain"), from_std(edge_body));

    bool long_seen = false, edge_seen = false;
    // The attachments are compared inside the walk. The two flags prove that the entries were
    // found at all, as the checks would otherwise be skipped unnoticed.
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        std::string text = to_std(n->entry.text);
        if (text == "REST: Return 201 Created (application/json) ... (5000 bytes)") {
            long_seen = true;
            // The log holds the plain body cut to 4096 bytes, although the client was sent the
            // compressed one.
            EXPECT_EQ(to_std(n->entry.attachment), long_body.substr(0, 4096));
        }
        if (text == "REST: Return 200 OK (text/plain)") {
            edge_seen = true;
            EXPECT_EQ(to_std(n->entry.attachment), edge_body);
        }
    }
    EXPECT_TRUE(long_seen);
    EXPECT_TRUE(edge_seen);
    EXPECT_TRUE(was_logged("REST: Return 400 Bad Request (application/json)"));
    EXPECT_TRUE(was_logged("REST: Return 204 No Content"));

    std::vector<parsed_reply> got = read_replies({ "GET", "GET", "GET", "GET" });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].header("Content-Encoding"), "deflate");
    EXPECT_TRUE(got[0].inflated == long_body);
    EXPECT_EQ(got[1].header("Content-Encoding"), "deflate") << "REST has no size threshold";
    // Even 11 bytes are compressed here, whereas send_ok_response would leave them plain.
    EXPECT_EQ(got[1].inflated, "{\"error\":1}");
    EXPECT_EQ(got[2].status, 204);
    EXPECT_EQ(got[3].inflated, edge_body);
}

TEST_F(Replies, ErrorPagesAndRedirectsEscapeWhatTheyShow)
{
    send_error_page(*c, S("404 Not Found"), S("File <x> not found"), S("/a?b=<script>&c"));
    // Queued only after the error page has gone out, since that page would have taken the cookie
    // along.
    c->extra_headers = { S("kept=1") };
    send_redirect(*c, S("/welcome.htm?\"><script>"));
    // The redirect is held for a second; then it goes, without the cookie.
    EXPECT_TRUE(c->output_held);
    // Only the error page can be read now; the redirect queued behind it is still held back.
    std::vector<parsed_reply> first = read_replies({ "GET" });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, 404);
    EXPECT_EQ(first[0].body,
              "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>File &lt;x&gt; not found</h1>\r\n"
              "<b>/a?b=&lt;script&gt;&amp;c</b>\r\n<p>Please ask your system administrator to check the log "
              "file.</p>\r\n</body></html>\r\n");
    EXPECT_EQ(first[0].count("Cache-Control"), 2);
    EXPECT_TRUE(was_logged("Return error 404 Not Found"));

    // The hold is tested from both sides: after 0.999 seconds it still stands, and the last 0.001
    // completes the second and releases it.
    advance_s(0.999);
    EXPECT_TRUE(c->output_held);
    advance_s(0.001);
    EXPECT_FALSE(c->output_held);
    std::vector<parsed_reply> second = read_replies({ "GET" });
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, 302);
    EXPECT_EQ(second[0].reason, "Moved Temporarily");
    // The header shows the location unescaped, while the link in the page needs its quote and
    // angle brackets as entities, or the quote would end the href attribute.
    EXPECT_EQ(second[0].header("Location"), "/welcome.htm?\"><script>");
    EXPECT_NE(second[0].body.find("<a href=\"/welcome.htm?&quot;&gt;&lt;script&gt;\">here</a>"), std::string::npos);
    EXPECT_EQ(second[0].count("Set-Cookie"), 0);
    EXPECT_EQ(c->extra_headers.size(), 1u) << "the cookie waits for the next reply";
}

TEST_F(Replies, OkReplyWithoutTypeAndWavHeaders)
{
    send_ok_response(*c, S("x"), str(), str(), false);
    static int dummy;
    // The address of an int stands in for a reader. That works because the hook below ignores its
    // argument and the empty deleter frees nothing; nothing may look inside this object.
    c->wav = std::shared_ptr<wav_reader>(reinterpret_cast<wav_reader*>(&dummy), [](wav_reader*) {});
    connection_hooks.wav_reader_output_size = [](const wav_reader&) { return 1044; };
    send_wav_response(*c);
    send_wav_attachment(*c, S("msg 1.wav"));
    // The hook belongs to the whole process and the fake reader to this connection, so both are
    // withdrawn before anything else can use them.
    connection_hooks.wav_reader_output_size = nullptr;
    c->wav.reset();
    // The raw bytes are searched because the two WAV headers each announce 1044 bytes that are not
    // sent here, so a parser would miss the bodies.
    std::string raw = drain_client(client);
    size_t first_end = raw.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(raw.substr(0, first_end).find("Content-Type"), std::string::npos);
    EXPECT_EQ(raw.substr(first_end + 4, 1), "x");
    // Four bytes of blank line and the one-byte body "x" lie between the first header and the WAV
    // headers.
    std::string wav_headers = raw.substr(first_end + 5);
    // Searching for adjoining lines also proves what is absent: here no Content-Disposition stands
    // between the caching line and the type.
    EXPECT_NE(wav_headers.find("Cache-Control: no-cache\r\nContent-Type: audio/wav\r\nContent-Length: 1044\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(wav_headers.find("Cache-Control: no-cache\r\nContent-Disposition: attachment; filename=\"msg 1.wav\"\r\n"
                               "Content-Type: audio/wav\r\nContent-Length: 1044\r\n\r\n"),
              std::string::npos);
}

TEST_F(Replies, PageRepliesSendTheSegmentsOrJoinThemToDeflate)
{
    std::string whole;
    for (int i = 0; i < 50; i++) {
        std::string segment = "<div>" + std::to_string(i) + text_of(100 + i) + "</div>";
        // No coding is accepted yet, so these 50 segments go out one by one; whole collects the
        // same bytes for the comparison.
        c->page_output.push_back(from_std(segment));
        whole += segment;
    }
    send_file_response(*c, S("text/html"), str());
    EXPECT_TRUE(c->page_output.empty());
    c->accept_encoding = S("deflate");
    // Three pieces of 100 bytes, which the client must get back as one compressed body of 300.
    for (int i = 0; i < 3; i++)
        c->page_output.push_back(from_std(whole.substr(i * 100, 100)));
    send_file_response(*c, S("application/json"), S("export.json"));
    std::vector<parsed_reply> got = read_replies({ "GET", "GET" });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].body == whole);
    EXPECT_EQ(got[0].header("Content-Length"), std::to_string(whole.size()));
    // The two lines are no-cache and no-store, the default for a page when no cache line is
    // passed; the JSON reply below has neither.
    EXPECT_EQ(got[0].count("Cache-Control"), 2);
    EXPECT_EQ(got[0].header("Content-Encoding"), "(none)");
    EXPECT_EQ(got[1].header("Content-Encoding"), "deflate");
    EXPECT_EQ(got[1].inflated, whole.substr(0, 300));
    EXPECT_EQ(got[1].header("Content-Disposition"), "attachment; filename=\"export.json\"");
    EXPECT_EQ(got[1].header("Cache-Control"), "(none)");
    // Only a page carries the script policy; no inline script may run in it.
    EXPECT_NE(got[0].header("Content-Security-Policy").find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(got[0].header("Content-Security-Policy").find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(got[1].header("Content-Security-Policy"), "(none)");
}

TEST_F(Replies, DeflateBodyAndMobileAgents)
{
    str header = S("X: 1\r\n");
    str body = S("{\"a\":1}");
    // With no accepted coding the call must return false and leave the header as it was.
    EXPECT_FALSE(deflate_reply_body(*c, S("application/json"), header, body));
    EXPECT_EQ(to_std(header), "X: 1\r\n");
    c->accept_encoding = S("deflate");
    // The media type decides; its parameters do not.
    EXPECT_TRUE(deflate_reply_body(*c, S("application/json; charset=utf-8"), header, body));
    EXPECT_EQ(to_std(header), "X: 1\r\nContent-Encoding: deflate\r\nVary: Accept-Encoding\r\n");
    EXPECT_EQ(to_std(body), to_std(zlib_compress(S("{\"a\":1}"))));
    // The call above replaced the body and lengthened the header, so both start over for gzip.
    header = S("X: 1\r\n");
    body = S("{\"a\":1}");
    c->accept_encoding = S("gzip");
    EXPECT_TRUE(deflate_reply_body(*c, S("application/json"), header, body));
    EXPECT_EQ(to_std(header), "X: 1\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding\r\n");
    EXPECT_EQ(to_std(body), to_std(gzip_compress(S("{\"a\":1}"))));
    c->accept_encoding = S("deflate");

    static const struct {
        const char* agent;
        bool mobile;
    } rows[] = {
        { "Mozilla/5.0 (Linux; Android 14) Mobile Safari", true },
        { "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", true },
        { "Mozilla/5.0 (iPhone; CPU OS 17_0)", false }, // "(iPhone;" is not the word
        { "App iPhone", true },
        { "Mozilla/5.0 (X11; Linux x86_64)", false },
        { "mobile android", false },
        { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.agent);
        EXPECT_EQ(is_mobile_user_agent(S(r.agent)), r.mobile);
    }
}

TEST_F(Replies, HttpDateMatchesPythonInEveryLocale)
{
    EXPECT_EQ(to_std(format_http_date(1614762307)), "Wed, 03 Mar 2021 09:05:07 GMT");
    std::mt19937_64 rng(62);
    // The fixed instants are edges: the epoch, the last second of its day and the next midnight,
    // 29 February 2000, 1 March 2100 in a year without a leap day, and the last second of 9999.
    std::vector<int64_t> instants = { 0, 86399, 86400, 951782400, 4107542400LL, 253402300799LL };
    // The remainder keeps the random instants between 1970 and the end of 9999, where the year has
    // four digits. The fixed seed gives the same list on each run.
    while (instants.size() < 2000)
        instants.push_back(static_cast<int64_t>(rng() % 253402300800ULL));
    std::string list;
    for (int64_t t : instants)
        list += std::to_string(t) + "\n";
    std::ofstream("instants.txt") << list;
    // Python runs once, before the locale changes, and its lines serve as the expected values for
    // both locales.
    std::string want = run("python3 -c 'import email.utils,sys\n"
                           "for l in open(\"instants.txt\"): print(email.utils.formatdate(int(l), usegmt=True))'");
    std::vector<std::string> want_lines = lines_of(want);
    // The loop below indexes want_lines by instant, so the counts have to agree first.
    ASSERT_EQ(want_lines.size(), instants.size());
    // A German locale of the test's own (localedef from the locales
    // package's sources): day and month names of the C library change,
    // the HTTP date must not.
    ASSERT_TRUE(run_ok("mkdir -p locales && localedef -i de_DE -f UTF-8 locales/de_DE.UTF-8")) << "localedef missing";
    // LOCPATH makes the C library look for locales in the directory just built, so none has to be
    // installed on the system.
    setenv("LOCPATH", (std::filesystem::current_path() / "locales").c_str(), 1);
    for (const char* locale : { "C", "de_DE.UTF-8" }) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        char day[32];
        time_t thursday = 0;
        // Second 0 was a Thursday. Finding "Do" for it proves that the German locale really took
        // effect; without that the second round would test nothing new.
        strftime(day, sizeof day, "%a", gmtime(&thursday));
        EXPECT_STREQ(day, std::string(locale) == "C" ? "Thu" : "Do");
        for (size_t i = 0; i < instants.size(); i++)
            ASSERT_EQ(to_std(format_http_date(instants[i])), want_lines[i]) << instants[i];
    }
    // The locale is process-wide and is put back for the tests that follow.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

// A page of 50 segments over TLS: every segment's records in order, read back
// whole by python3's ssl client.
TEST_F(Replies, TlsPageReplyReadsBackIntact)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    // The certificate is self-signed, so the same file can serve as the chain below, and the
    // client has to switch verification off.
    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -keyout srv.key -out srv.pem "
                       "-subj /CN=localhost -days 2"));
    default_certificate_path = "srv.pem";
    default_key_path = "srv.key";
    default_chain_path = "srv.pem";
    // The paths are set before this call, so that the store finds the new files.
    init_certificate_store();
    std::string whole;
    std::vector<str> segments;
    for (int i = 0; i < 50; i++) {
        // The text grows from 1000 bytes to 49853. A TLS record holds at most 16384 bytes of plain
        // text, so from i = 16 on one segment needs several records, and the leading number
        // exposes a wrong order.
        std::string segment = std::to_string(i) + ":" + text_of(1000 + 997 * i) + "\n";
        segments.push_back(from_std(segment));
        whole += segment;
    }
    web_test::route() = [&](connection& conn, const str&) {
        // A copy is handed over, because send_file_response empties page_output.
        conn.page_output = segments;
        send_file_response(conn, S("text/plain"), str());
    };
    accept_tls = true;
    int port = listen_port();
    std::string script =
        "import hashlib, http.client, ssl\n"
        "ctx = ssl._create_unverified_context()\n"
        "h = http.client.HTTPSConnection('127.0.0.1', " + std::to_string(port) + ", context=ctx, timeout=30)\n"
        "h.request('GET', '/page')\n"
        "r = h.getresponse()\n"
        "b = r.read()\n"
        "print(r.status, r.getheader('Content-Length'), len(b), hashlib.sha256(b).hexdigest())\n";
    std::ofstream("tls_client.py") << script;
    // This process is the server, so the client runs beside it while the pump drives the
    // connection until the client exits.
    pid_t pid = spawn("python3 tls_client.py", "tls_client.out");
    EXPECT_EQ(pump_until_exit(pid), 0);
    // The size appears twice, first as the announced length and then as the bytes read. The hash
    // covers content and order, in the lower-case digits that hexdigest prints.
    std::string want = "200 " + std::to_string(whole.size()) + " " + std::to_string(whole.size()) + " " +
                       to_std(hex_encode(sha256(from_std(whole)), false)) + "\n";
    EXPECT_EQ(read_whole("tls_client.out"), want);
}

} // namespace
