// The router over the real stream input on loopback connections: which
// handler or which answer each kind of request gets (the handlers that are
// not built yet answer 404 "<service> not available"), the Origin and
// cross-site refusals, the close flags, the masked log line, the tftp
// folder, the provisioning hooks, the DoS score and the session refresh.
#include "web/server/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "calls/web_services.h"
#include "core/file_layer.h"
#include "runtime/process_counters.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;
using web_test::fake_now;
using web_test::route;
namespace fs = std::filesystem;

// Shortens the conversion from std::string, since the tests build texts with std::string and the
// program's calls take str.
str S(const std::string& text) { return from_std(text); }

// Writes one fixture file below the current folder, replacing what was there. Paths are relative,
// so a test can add or change a file between two requests and the next request sees the new state.
void put(const std::string& path, const std::string& content)
{
    // A bare name such as "secret.txt" has an empty parent path, and there is then no folder to
    // create.
    if (fs::path(path).has_parent_path())
        fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a request can read it. Binary mode keeps the bytes as given, which matters where a
    // reply is compared by its last bytes.
    std::ofstream(path, std::ios::binary) << content;
}

// The global log's lines with their attachments, oldest first.
std::vector<std::pair<std::string, std::string>> logged_entries()
{
    // The texts are copied into std::string pairs, so the result stays usable after the lock is
    // released and later log entries don't change it.
    std::vector<std::pair<std::string, std::string>> out;
    // The list is walked under log_mutex because its nodes are linked and could change during the
    // walk. Nothing between lock and unlock leaves early, so the unlock below is reached on the
    // normal path.
    mutex_lock(log_mutex, "logged_entries", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out.emplace_back(to_std(n->entry.text), to_std(n->entry.attachment));
    mutex_unlock(log_mutex, "logged_entries", 2);
    return out;
}

// Cuts the reply at its first line end. A reply without one comes back whole, because find gives
// npos and substr then takes everything; an empty reply gives an empty text, so a comparison fails
// instead of throwing.
std::string status_line(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

// Fixture that puts the router behind the test connections, together with a small tree of files
// and sessions. A test makes sessions with session(), builds the text with get() or post() and
// sends it with ask(), then checks the reply, the connection or the session map.
class Router : public WebTest {
protected:
    // The base set-up runs first, as the settings and files below build on it. The hooks and the
    // admin folder are process-wide and are saved before anything changes them, so that a test may
    // replace hooks freely.
    void SetUp() override
    {
        WebTest::SetUp();
        web_server_static_init();
        // Requests that the stream input cuts out of a connection's bytes now go to the router
        // under test.
        route() = route_http_request;
        saved_services = web_service_hooks;
        saved_admin_dir = admin_dir;
        // This relative folder is the root of the "pbxwebai/..." files written below, so a request
        // for /css/site.css finds pbxwebai/css/site.css.
        set_admin_dir(S("pbxwebai"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        put("tftp/small.cfg", "small file");
        fs::create_directories("tftp/dir");
        put("secret.txt", "outside");
        // A link's relative target counts from the folder of the link, so this one leads from tftp
        // to the secret.txt beside it, outside the tftp folder. create_symlink throws when the
        // name already exists, so each test needs a working folder without these links.
        fs::create_symlink("../secret.txt", "tftp/link.cfg");
        put("tftp/inner.txt", "inside");
        // The counterpart of link.cfg: this target stays within tftp, so the two links together
        // show that the place a link leads to decides, not the fact that it is a link.
        fs::create_symlink("inner.txt", "tftp/inner-link.txt");
        put("pbxwebai/css/site.css", "body{}");
        put("pbxwebai/pbx.example/p.htm", "domain page");
        put("pbxwebai/lang/de.json", "{}");
    }
    // Undoes SetUp in reverse: the saved globals go back first, then the base class takes down its
    // own state. Without this, a hook set by one test would answer requests in the next.
    void TearDown() override
    {
        web_service_hooks = saved_services;
        admin_dir = saved_admin_dir;
        WebTest::TearDown();
    }

    // A session in the map at that level, of the fixture's domain.
    std::string session(int level, int account = 0, const char* origin = "")
    {
        http_session s;
        s.level = level;
        s.variables[S("domain")] = str_from_int(domain);
        // Account 0 means no account: the "id" variable is then left out altogether instead of
        // being stored as "0".
        if (account != 0)
            s.variables[S("id")] = str_from_int(account);
        s.origin = str_from_cstr(origin);
        // The counter makes the ids of one test distinct, for example "s1abcdefghijklmnopqr" and
        // then "s2abcdefghijklmnopqr". The id holds only letters and digits, so a suffix such as
        // "-x" in a cookie can be told apart from it.
        std::string id = "s" + std::to_string(++sessions) + "abcdefghijklmnopqr";
        http_session_map[S(id)] = s;
        return id;
    }
    // The request on a fresh connection and everything it got back (a
    // redirect's one-second hold passes on the virtual clock).
    std::string ask(const std::string& request, connection** out = nullptr)
    {
        int fd = -1;
        // Each call opens its own connection, so close flags, variables and the session binding of
        // an earlier request cannot colour the next one. Several requests on one connection have
        // to be joined into a single text by the caller.
        connection& c = connect_pair(false, &fd);
        if (out != nullptr)
            *out = &c;
        // The whole text arrives as one input, so joined requests are waiting together and the
        // stream input has to separate them.
        on_input(c, S(request), fake_now());
        // A refused login holds its answer 5 s, a redirect 1 s more.
        advance_s(7);
        // Reading comes after the clock has moved: the longest hold is 5 s + 1 s = 6 s, below the
        // 7 s advanced, so held answers are in the result too.
        return drain_client(fd);
    }

    web_services saved_services;
    str saved_admin_dir;
    int sessions = 0;
};

// Each header passed in must bring its own "\r\n", because only the empty line that ends the block
// is added here. With no extra headers the request ends in "\r\n\r\n" right after the Host line.
std::string get(const std::string& path, const std::string& headers = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: pbx.example\r\n" + headers + "\r\n";
}

// The length is the byte count of the body, so "a=1" sends Content-Length: 3. As in get(), extra
// headers must each end in "\r\n"; a missing one would merge the header with the end of the block.
std::string post(const std::string& path, const std::string& type, const std::string& body,
                 const std::string& headers = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: pbx.example\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// The answers serve as fingerprints of the handlers: a 302 to the welcome page means that a
// request fell through to the page rules without a session, while "File ... not found" means that
// a page or file was really looked up. A change in the order of the router's tests shows up as
// another row's fingerprint.
TEST_F(Router, EachRequestReachesItsHandler)
{
    enum { NONE = -1 };
    struct row {
        const char* what;
        std::string request;
        int level;               // session bound by cookie; NONE: no cookie
        const char* status;      // start of the answer; "" no answer at all
        const char* contains;    // also in the answer
    };
    // Neighbouring rows pin the borders between handlers: "/x.cgi?y=1" is a loop but "/x.cgi/y" is
    // not, and "/tftp/dir" is refused by the tftp folder while "/tftp/../secret.txt" is treated as
    // a page.
    const row rows[] = {
        { "REST", get("/rest/x"), NONE, "HTTP/1.1 404 Not Found", "Content-Length: 0\r\n" },
        { "REST behind two slashes", get("//rest/x?y=1"), NONE, "HTTP/1.1 404", "Content-Length: 0\r\n" },
        { "device application of no device", get("/app/list"), NONE, "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache",
          "Content-Length: 0\r\n\r\n" },
        { "a response message", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", NONE, "", "" },
        { "ACME without the script host", get("/.well-known/acme-challenge/t"), NONE, "HTTP/1.1 404", "" },
        { "robots.txt", get("/robots.txt"), NONE, "HTTP/1.1 404", "File robots.txt not found" },
        { "tftp file", get("/tftp/small.cfg"), NONE, "HTTP/1.1 200 Ok", "\r\n\r\nsmall file" },
        { "tftp link inside", get("/tftp/inner-link.txt"), NONE, "HTTP/1.1 200 Ok", "inside" },
        { "tftp link out", get("/tftp/link.cfg"), NONE, "HTTP/1.1 404", "File was not found" },
        { "tftp missing", get("/tftp/none.cfg"), NONE, "HTTP/1.1 404", "File was not found" },
        { "tftp directory", get("/tftp/dir"), NONE, "HTTP/1.1 404", "File was not found" },
        { "tftp/.. is a page", get("/tftp/../secret.txt"), NONE, "HTTP/1.1 302", "Location: /welcome.htm" },
        { "loop", get("/x.cgi?y=1"), NONE, "HTTP/1.1 500 Loop Detected", "Request would create a loop" },
        { "x.cgi/y asks the file layer", get("/x.cgi/y"), NONE, "HTTP/1.1 302", "/welcome.htm" },
        { "asset without a session", get("/css/site.css"), NONE, "HTTP/1.1 200 Ok", "body{}" },
        { "domain folder without a session", get("/pbx.example/p.htm"), NONE, "HTTP/1.1 302", "" },
        { "other folder without a session", get("/lang/de.json"), NONE, "HTTP/1.1 302", "" },
        { "SOAP post from loopback", post("/soap.htm", "text/xml", "<x/>"), NONE, "HTTP/1.1 500 Not Implemented",
          "Content-Type: application/xml" },
        { "JSON post", post("/json", "application/json", "{\"action\":\"x\"}"), NONE, "HTTP/1.1 404 Not Found",
          "Content-Type: application/json" },
        { "page without a session", get("/dom_index.htm"), NONE, "HTTP/1.1 302", "/welcome.htm" },
        { "public page", get("/usr_login.htm"), NONE, "HTTP/1.1 404", "File usr_login.htm not found" },
        { "public folder", get("/img/x.png"), NONE, "HTTP/1.1 404", "File img/x.png not found" },
        { "one-request login", get("/x.htm?auth=Basic"), NONE, "HTTP/1.1 401", "WWW-Authenticate: Basic realm=" },
        { "failed parameter login", get("/x.htm?page=a&username=b&password=c"), NONE, "HTTP/1.1 302", "" },
        { "upload with credentials", post("/post.htm", "text/plain", "x"), NONE, "HTTP/1.1 404",
          "to provide credentals" },
        { "link", get("/remote_call.htm?x=1"), NONE, "HTTP/1.1 401", "WWW-Authenticate: Basic realm=" },
        { "ajax without a session", get("/ajax.htm?x=1"), NONE, "HTTP/1.1 302", "" },
        { "ajax", get("/ajax.htm?x=1"), SESSION_USER, "HTTP/1.1 404 Not Found", "Content-Length: 0\r\n" },
        { "login pending", get("/usr_index.htm"), SESSION_LOGIN, "HTTP/1.1 404", "File welcome.htm not found." },
        { "page GET", get("/usr_index.htm"), SESSION_USER, "HTTP/1.1 404", "File usr_index.htm not found" },
        // The form posts answer with the page after their verb.
        { "page GET with parameters", get("/usr_index.htm?a=1"), SESSION_USER, "HTTP/1.1 404",
          "File usr_index.htm not found" },
        { "form POST", post("/usr_index.htm", "application/x-www-form-urlencoded", "a=1"), SESSION_USER,
          "HTTP/1.1 404", "File usr_index.htm not found" },
        { "multipart POST",
          post("/usr_index.htm", "multipart/form-data; boundary=\"b\"",
               "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--\r\n"),
          SESSION_USER, "HTTP/1.1 404", "File usr_index.htm not found" },
        { "multipart POST without its end", post("/usr_index.htm", "multipart/form-data; boundary=b", "--b--"),
          SESSION_USER, "HTTP/1.1 400 Bad Request", "" },
        { "other method", "PUT /usr_index.htm HTTP/1.1\r\nHost: pbx.example\r\n\r\n", SESSION_USER,
          "<html>Unknown request</html>\n", "" },
        { "media page without its answer", get("/audio.wav"), SESSION_USER, "HTTP/1.1 404", "File audio.wav not found" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string request = r.request;
        // The cookie line goes right behind the request line, two characters after the start of
        // the first "\r\n". It carries another cookie before the session and "-x" after the id;
        // the rows with a level expect the session to be found all the same.
        if (r.level != NONE)
            request.insert(request.find("\r\n") + 2, "Cookie: lang=en; session=" + session(r.level, 0) + "-x\r\n");
        std::string reply = ask(request);
        // An empty status stands for silence and needs its own branch: comparing zero characters
        // and searching for an empty text would both succeed with whatever reply came.
        if (*r.status == '\0') {
            EXPECT_EQ(reply, "");
            continue;
        }
        // Only as many characters as the row gives are compared, so "HTTP/1.1 404" accepts the
        // reason text that follows, while a longer entry can pin the first headers as well.
        EXPECT_EQ(reply.compare(0, strlen(r.status), r.status), 0) << reply;
        EXPECT_NE(reply.find(r.contains), std::string::npos) << reply;
    }
}

// A body sent after a HEAD would be taken by the client for the start of the next reply, so the
// test sends a HEAD and a GET on one connection and checks where the first answer ends.
TEST_F(Router, HeadAnswersCarryNoBodyOnAKeptConnection)
{
    web_service_hooks.js_acme_challenge = [](const str&) { return str_from_cstr("acme-token-answer"); };
    static const struct {
        const char* path;
        const char* body;   // what a GET of it would carry
    } rows[] = {
        { "/css/site.css", "body{}" },                        // a named file of the web sources
        { "/tftp/small.cfg", "small file" },                  // the tftp folder
        { "/.well-known/acme-challenge/t", "acme-token-answer" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        std::string reply = ask("HEAD " + std::string(r.path) + " HTTP/1.1\r\nHost: pbx.example\r\n\r\n" +
                                get("/tftp/inner.txt"));
        // Starting at index 1 skips the status line at index 0 and finds the one of the GET's
        // answer. Everything before it belongs to the HEAD.
        size_t second = reply.find("HTTP/1.1 200 Ok", 1);
        ASSERT_EQ(reply.rfind("HTTP/1.1 200 Ok", 0), 0u) << reply;
        // This has to stop the test: with npos the substr below would take the whole reply for the
        // HEAD's part.
        ASSERT_NE(second, std::string::npos) << reply;
        std::string head = reply.substr(0, second);
        EXPECT_EQ(head.find(r.body), std::string::npos) << head;
        // The part ends in the empty line that closes the header block, so not a single byte
        // follows the headers, whatever its content.
        EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
        // "inside" has 6 characters and is the full content of inner.txt, so the GET's body
        // arrived complete and last.
        EXPECT_EQ(reply.substr(reply.size() - 6), "inside") << "the next reply is whole";
    }
}

TEST_F(Router, CountsEveryMessage)
{
    // The counter outlives a single test, so only the difference is compared. Two requests and one
    // response message arrive in one input; the response message gets no answer but counts too,
    // which gives 3.
    int64_t before = counter_value(http_request_count);
    ask(get("/a") + get("/b") + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(counter_value(http_request_count) - before, 3);
}

TEST_F(Router, ScriptAndProvisioningHooks)
{
    // Answers a path with itself plus ".answer", which shows in the reply exactly which path the
    // hook was given. The one path ending in "boom" throws instead and so drives the router's 500
    // answer.
    web_service_hooks.js_acme_challenge = [](const str& path) {
        if (equals_cstr(path, "/.well-known/acme-challenge/boom"))
            throw std::runtime_error("script failed");
        str answer = path;
        append(answer, str_from_cstr(".answer"));
        return answer;
    };
    std::string acme = ask(get("/.well-known/acme-challenge/tok"));
    EXPECT_EQ(status_line(acme), "HTTP/1.1 200 Ok");
    EXPECT_NE(acme.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_NE(acme.find("\r\n\r\n/.well-known/acme-challenge/tok.answer"), std::string::npos);
    connection* c = nullptr;
    std::string failed = ask(get("/.well-known/acme-challenge/boom"), &c);
    EXPECT_EQ(status_line(failed), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(find_connection(c->id), nullptr) << "the connection stays usable";

    // Static, so that the hook's lambda can write to it without a capture.
    static std::string pnp_path;
    // Claims paths that end in ".cfg" and records what it was given. For "y0000.cfg" n is 9 and
    // the text from 5 is ".cfg", so it is claimed; for "small.cfg.txt" n is 13 and the text from 9
    // is ".txt", so it is not. Testing n > 4 first keeps the start index positive.
    web_service_hooks.pnp_http_request = [](const str& host, const str& path, const str& ua, str& file) {
        pnp_path = to_std(host) + " " + to_std(path) + " " + to_std(ua);
        file = str_from_cstr("matched.cfg");
        int n = string_length(path);
        return n > 4 && equals_cstr(substr_from(path, n - 4), ".cfg");
    };
    // Takes one word, not the whole header. The phones below send "Yealink SIP-T46G 28.0" and
    // "Yealink-T46 28.0", so the word has to be cut before the space as well as before the hyphen
    // for both to be recognised.
    web_service_hooks.is_provisioning_user_agent = [](const str& word) { return equals_cstr(word, "yealink"); };
    std::string prov = ask(get("/y0000.cfg?x=1&mac=1", "User-Agent: Agent/1\r\n"), &c);
    // No provisioning engine claims it: 404.
    EXPECT_NE(prov.find("File matched.cfg not found"), std::string::npos) << prov;
    // The hook gets the path without its leading slash and without the query, though the
    // "resource" variable checked below keeps both.
    EXPECT_EQ(pnp_path, "pbx.example y0000.cfg Agent/1");
    EXPECT_EQ(to_std(c->variables[S("x")]), "1");
    EXPECT_EQ(c->variables.count(S("mac")), 0u) << "a query never names the device";
    EXPECT_EQ(to_std(c->variables[S("resource")]), "/y0000.cfg?x=1&mac=1");
    EXPECT_EQ(to_std(c->variables[S("http_scheme")]), "http://");

    // Not claimed by the patterns: the listed phone reads the tftp folder.
    std::string phone = ask(get("/small.cfg.txt", "User-Agent: Yealink SIP-T46G 28.0\r\n"));
    EXPECT_EQ(status_line(phone), "HTTP/1.1 404 Not Found") << "no tftp/small.cfg.txt";
    // The same request path is sent before and after the file exists, so the change from 404 to
    // the content shows that the tftp folder is what answers this phone.
    put("tftp/small.cfg.txt", "for the phone");
    phone = ask(get("/small.cfg.txt", "User-Agent: Yealink-T46 28.0\r\n"));
    EXPECT_NE(phone.find("for the phone"), std::string::npos) << phone;
    EXPECT_TRUE(was_logged("Loading file small.cfg.txt from UA \"Yealink-T46 28.0\" from the tftp folder"));
    // With a session nothing is a provisioning file.
    std::string page = ask(get("/y0000.cfg", "Cookie: session=" + session(SESSION_USER) + "\r\n"));
    EXPECT_EQ(page.find("Provisioning not available"), std::string::npos) << page;
}

TEST_F(Router, OriginRuleAndCrossSiteRequests)
{
    std::string bound = session(SESSION_USER, 0, "https://pbx.example");
    std::string app = "Cookie: session=" + session(SESSION_USER, 0, "https://app.example") + "\r\n";
    std::string cookie = "Cookie: session=" + bound + "\r\n";
    // A plain read is refused here because the session is bound to an origin; the loop further
    // down sends a foreign Origin with an unbound session and gets through.
    std::string other = ask(get("/usr_index.htm", cookie + "Origin: https://evil.example\r\n"));
    EXPECT_EQ(status_line(other), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(other.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(was_logged("Request from domain https://evil.example is not the same like https://pbx.example"));
    // No request but the login binds an Origin: neither the session
    // resource nor a first request moves it.
    std::string moved = ask(get("/rest/system/session", cookie + "Origin: https://new.example\r\n"));
    EXPECT_EQ(status_line(moved), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(to_std(http_session_map[S(bound)].origin), "https://pbx.example");
    std::string same = ask(get("/usr_index.htm", cookie + "Origin: https://PBX.example\r\n"));
    // The comparison ignores case, and the answer names the origin in the request's spelling, not
    // in the stored one.
    EXPECT_NE(same.find("Access-Control-Allow-Origin: https://PBX.example\r\n"), std::string::npos) << same;
    for (int level : { SESSION_USER, SESSION_LOGIN }) {
        SCOPED_TRACE(level);
        std::string fresh = session(level);
        std::string read = ask(get("/x.htm", "Cookie: session=" + fresh + "\r\nOrigin: https://a.example\r\n"));
        EXPECT_NE(status_line(read), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(read.find("Access-Control-Allow-Origin"), std::string::npos) << "only a bound origin is named";
        EXPECT_EQ(to_std(http_session_map[S(fresh)].origin), "");
    }

    struct row {
        const char* what;
        std::string request;
        bool refused;
    };
    const row rows[] = {
        { "REST post from another site", post("/rest/x", "application/json", "{}", "Origin: http://evil.example\r\n"), true },
        { "REST post by referer", post("/rest/x", "application/json", "{}", "Referer: https://evil.example/page\r\n"), true },
        { "REST post from the same host, other port", post("/rest/x", "application/json", "{}", "Origin: http://PBX.example:8443\r\n"), true },
        { "REST post from the same host, other scheme", post("/rest/x", "application/json", "{}", "Origin: https://pbx.example\r\n"), true },
        { "REST post from this origin", post("/rest/x", "application/json", "{}", "Origin: http://PBX.example\r\n"), false },
        { "REST post from this origin, port written", post("/rest/x", "application/json", "{}", "Origin: http://pbx.example:80\r\n"), false },
        { "REST post without either", post("/rest/x", "application/json", "{}"), false },
        { "REST GET from another site", get("/rest/x", "Origin: http://evil.example\r\n"), false },
        { "JSON post", post("/j", "application/json", "{}", "Origin: null\r\n"), true },
        { "upload", post("/post.htm", "text/plain", "x", "Origin: http://evil.example\r\n"), true },
        { "form post", post("/usr_index.htm", "application/x-www-form-urlencoded", "a=1",
                            "Cookie: session=" + session(SESSION_USER) + "\r\nReferer: http://x@evil.example/\r\n"), true },
        { "form verbs by GET", get("/usr_index.htm?a=1", "Cookie: session=" + session(SESSION_USER) +
                                   "\r\nReferer: http://evil.example/\r\n"), true },
        { "page GET from another site", get("/usr_index.htm", "Cookie: session=" + session(SESSION_USER) +
                                            "\r\nReferer: http://evil.example/\r\n"), false },
        { "a login from another site", post("/rest/system/session", "application/json",
                                             "{\"name\":\"auth\",\"value\":\"a b\"}", "Origin: http://evil.example\r\n"), false },
        { "a login from another site beside a session", post("/rest/system/session", "application/json",
                                             "{\"name\":\"auth\",\"value\":\"a b\"}", cookie + "Origin: http://evil.example\r\n"), true },
        { "another verb from another site", post("/rest/system/session", "application/json",
                                             "{\"name\":\"reset\",\"value\":\"a\"}", "Origin: http://evil.example\r\n"), true },
        { "REST post marked cross-site", post("/rest/x", "application/json", "{}", "Sec-Fetch-Site: cross-site\r\n"), true },
        { "REST post marked same-site", post("/rest/x", "application/json", "{}", "Sec-Fetch-Site: same-site\r\n"), false },
        { "REST post from the session's own origin", post("/rest/x", "application/json", "{}",
                                                          app + "Origin: HTTPS://app.example\r\n"), false },
        { "REST post from the session's origin, cross-site", post("/rest/x", "application/json", "{}",
                                                          app + "Origin: https://app.example\r\nSec-Fetch-Site: cross-site\r\n"), false },
        { "REST post from the origin's other port", post("/rest/x", "application/json", "{}",
                                                         app + "Origin: https://app.example:444\r\n"), true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string reply = ask(r.request);
        // Only refused or not refused is compared. A row that passes the cross-site rule may still
        // end in a 404 or another answer from its handler.
        EXPECT_EQ(status_line(reply) == "HTTP/1.1 403 Forbidden", r.refused) << reply;
    }

    // A WebSocket upgrade acts with the session whatever login made it,
    // so another site's page is refused even for a session bound to no
    // origin; scripts and phones send no Origin.
    const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // This session is bound to no origin, so only the server's own origin can match, whereas app
    // brings a bound origin as a second one.
    const std::string plain = "Cookie: session=" + session(SESSION_USER) + "\r\n";
    const row upgrades[] = {
        { "upgrade from another site", get("/websocket", plain + upgrade + "Origin: http://evil.example\r\n"), true },
        { "upgrade from another port", get("/websocket", plain + upgrade + "Origin: http://pbx.example:1\r\n"), true },
        { "upgrade from the bound origin's site", get("/websocket", app + upgrade + "Origin: http://evil.example\r\n"), true },
        { "upgrade from this origin", get("/websocket", plain + upgrade + "Origin: http://pbx.example\r\n"), false },
        { "upgrade from the session's bound origin", get("/websocket", app + upgrade + "Origin: https://app.example\r\n"), false },
        { "upgrade without Origin", get("/websocket", plain + upgrade), false },
    };
    for (const row& r : upgrades) {
        SCOPED_TRACE(r.what);
        std::string reply = ask(r.request);
        EXPECT_EQ(status_line(reply) == "HTTP/1.1 403 Forbidden", r.refused) << reply;
        // A request that got past the rule must also complete its handshake; otherwise an upgrade
        // that failed for another reason would count as accepted.
        if (!r.refused) {
            EXPECT_EQ(status_line(reply), "HTTP/1.1 101 WebSocket Protocol Handshake") << reply;
        }
    }
}

TEST_F(Router, VersionAndConnectionTokensDecideTheClose)
{
    struct row {
        const char* request;
        bool closes;
    };
    // HTTP/1.1 and HTTP/2.0 keep the connection, while HTTP/1.0 and a request line without a
    // version close it. Connection is read as a list of tokens, so "close" counts even behind
    // "keep-alive".
    const row rows[] = {
        { "GET /a HTTP/1.0\r\n\r\n", true },
        { "GET /a HTTP/1.1\r\n\r\n", false },
        { "GET /a\r\n\r\n", true },
        { "GET /a HTTP/2.0\r\n\r\n", false },
        { "GET /a HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", true },
        { "GET /a HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", false },
        { "GET /a HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", true },  // no Upgrade: websocket
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.request);
        connection* c = nullptr;
        // A second request follows in the same input. Without a session both paths are redirected,
        // so the number of redirects tells how many requests were handled.
        std::string reply = ask(std::string(r.request) + get("/behind"), &c);
        EXPECT_EQ(c->close_after_reply, r.closes ? 1 : 0);
        EXPECT_EQ(c->close_after_output, r.closes ? 1 : 0);
        size_t answers = 0;
        // Searching again from at + 1 moves past the match just counted; starting from at would
        // find it for ever. The loop ends at npos with 1 answer after a close and 2 otherwise.
        for (size_t at = reply.find("302 Moved"); at != std::string::npos; at = reply.find("302 Moved", at + 1))
            answers++;
        EXPECT_EQ(answers, r.closes ? 1u : 2u) << "nothing behind a close is answered";
    }
}

TEST_F(Router, LogLinesHideSecrets)
{
    // Two names are written in unusual ways: PASS in capitals and login%5Fpassword, where %5F is
    // an encoded underscore. Both must be masked, yet the log line keeps each name as it was sent.
    ask(get("/x.htm?user=a&password=p1&PASS=p2&login%5Fpassword=p3&token=p4&auth=p5&authorization=p6&keep=k",
            "Authorization: Basic c2VjcmV0\r\nCookie: session=abc\r\n"));
    // Guards against an empty success: if no line began with "Request ", the loop would check
    // nothing.
    bool seen = false;
    for (const auto& [line, detail] : logged_entries()) {
        if (line.rfind("Request ", 0) != 0)
            continue;
        seen = true;
        // Applies to each logged line that begins with "Request ", so one left over from an
        // earlier request would fail it; the test relies on a log that holds only its own request.
        EXPECT_EQ(line, "Request /x.htm?user=a&password=***&PASS=***&login%5Fpassword=***&token=***&auth=***"
                        "&authorization=***&keep=k");
        for (const char* secret : { "p1", "p2", "p3", "p4", "p5", "p6", "c2VjcmV0", "session=abc" })
            EXPECT_EQ(detail.find(secret), std::string::npos) << secret << " in " << detail;
        // Ordinary headers must survive, so an attachment that was simply emptied doesn't pass for
        // a masked one.
        EXPECT_NE(detail.find("Host: pbx.example"), std::string::npos);
    }
    EXPECT_TRUE(seen);
}

TEST_F(Router, SessionRefreshSetsTheRequestState)
{
    int alice = account("alice");
    std::string id = session(SESSION_USER, alice);
    connection* c = nullptr;
    ask(get("//usr_index.htm?a=1", "Cookie: session=" + id + "\r\nAccept-Encoding: gzip, deflate\r\nUser-Agent: UA/1\r\n"), &c);
    http_session& s = http_session_map[S(id)];
    // Both leading slashes are gone and the query is kept, whereas the session's page, checked
    // below, is also cut at the "?".
    EXPECT_EQ(to_std(s.variables[S("filename")]), "usr_index.htm?a=1");
    EXPECT_EQ(to_std(s.variables[S("host")]), "pbx.example");
    EXPECT_EQ(to_std(s.variables[S("scheme")]), "http://");
    EXPECT_EQ(to_std(s.page), "usr_index.htm");
    // session() doesn't touch the expiry, so an armed timer here comes from the request.
    EXPECT_TRUE(timer_is_armed(s.expiry));
    EXPECT_EQ(to_std(c->accept_encoding), "gzip");   // preferred when both are accepted
    EXPECT_EQ(to_std(c->user_agent), "UA/1");
    EXPECT_EQ(to_std(c->variables[S("a")]), "1");
    EXPECT_EQ(to_std(c->session_id), "") << "the page request unbinds the session";
    // A form body wins over the query.
    ask(post("/usr_index.htm?a=query&b=2", "application/x-www-form-urlencoded", "a=body", "Cookie: session=" + id + "\r\n"), &c);
    // Both sources set a, as "query" and as "body", while b is only in the query. The body
    // replaces the one and leaves the other, so the two are merged, not swapped.
    EXPECT_EQ(to_std(c->variables[S("a")]), "body");
    EXPECT_EQ(to_std(c->variables[S("b")]), "2");
}

// The steps build on each other: the localhost alias is removed first, then sys_adr is set and
// finally emptied, so a step moved elsewhere would test a different state.
TEST_F(Router, HostCheckWithoutALocalhostDomain)
{
    ctrl_write_setting(SETTING_IGNORE_WRONG_DOMAIN, S("true"));
    EXPECT_EQ(status_line(ask(get("/a.htm"))), "HTTP/1.1 302 Moved Temporarily") << "localhost catches all";
    // With this alias gone no domain catches unknown hosts any more, and from here on a Host must
    // name a known domain or equal sys_adr.
    delete_rows(domain_alias, domain_alias_name.name, S("localhost"));
    EXPECT_EQ(status_line(ask(get("/a.htm"))), "HTTP/1.1 302 Moved Temporarily") << "a known domain";
    std::string other = ask("GET /a.htm HTTP/1.1\r\nHost: other.example:8080\r\n\r\n");
    EXPECT_EQ(status_line(other), "HTTP/1.1 404 Not Found");
    EXPECT_NE(other.find("Please use a valid domain name."), std::string::npos);
    // The name is not a domain, so a request can pass only by matching this setting. It is
    // accepted as "pbx.LOCAL", without regard to case, and a request without a Host is turned
    // away.
    ctrl_write_setting(SETTING_SYS_ADR, S("PBX.local"));
    std::string no_host = ask("GET /a.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(no_host), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(ask("GET /a.htm HTTP/1.1\r\nHost: pbx.LOCAL\r\n\r\n")), "HTTP/1.1 302 Moved Temporarily");
    // A missing Host counts as an empty name, which equals the empty setting, so the request that
    // got 404 above is let through.
    ctrl_write_setting(SETTING_SYS_ADR, S(""));
    EXPECT_EQ(status_line(ask("GET /a.htm HTTP/1.1\r\n\r\n")), "HTTP/1.1 302 Moved Temporarily")
        << "no Host and an empty sys_adr";
}

TEST_F(Router, DosScore)
{
    // Creates a second domain with an alias of its own, since the fixture's domain is the default
    // one and can only show the score of 16.
    int other = create_row(domains, false);
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(other), false, false);
    set(domain_alias, alias, domain_alias_name, S("other.example"), false, false);
    EXPECT_EQ(get_dos_score(S("other.example")), 4);
    EXPECT_EQ(get_dos_score(S("pbx.example")), 16) << "the default domain";
    // A host that names no domain scores like the default one, and so does an empty host; the low
    // score of 4 needs an alias that is found and leads to another domain.
    EXPECT_EQ(get_dos_score(S("unknown.example")), 16);
    EXPECT_EQ(get_dos_score(S("")), 16);
}

} // namespace
