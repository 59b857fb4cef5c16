// The system resources of the REST API on the running daemon (a copy of
// the one-domain fixture with a system administrator row "sysop", a domain
// administrator "dadmin" and extension 100 with a web password), asked
// with curl: the domains resource with a real tar archive, the settings
// with their rights and the first-start administrator password, and the
// log, DNS and help resources, and the Google login against a Python
// stand-in of the token endpoint on 127.0.0.1 (HTTPS with the
// installation's own certificate, whose CA the daemon trusts). Python's
// json module reads the answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// Answers GET /oauth2/v3/tokeninfo?id_token=<t> from the table below and
// writes each request's path into requests.txt.
const char token_endpoint[] = R"(
import http.server, json, os, ssl, sys, urllib.parse
folder = sys.argv[1]
def who(email, aud, verified="true"):
    return json.dumps({"email": email, "aud": aud, "email_verified": verified})
answers = {
    "sysop": who("sysop@example.com", "sys-client"),
    "dadmin": who("dadmin@example.com", "dom-client"),
    "user": who("hundred@example.com", "dom-client"),
    "foreign": who("sysop@example.com", "other-client"),
    "unverified": who("hundred@example.com", "dom-client", "false"),
    "a&b": who("nobody@example.com", "dom-client"),
}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(folder, "requests.txt"), "a") as f:
            f.write(self.path + "\n")
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        token = query.get("id_token", [""])[0]
        body = answers.get(token, '{"error":"invalid_token"}').encode()
        self.send_response(200 if token in answers else 400)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "tls/default.pem"), os.path.join(folder, "tls/default.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port.txt"))
server.serve_forever()
)";

using answer = http_answer;

// The tests share one daemon and change it: the settings test replaces the passwords of sysop and
// admin. Tests that may run before or after it try both passwords, so a new password there has to
// be added to them.
class RestSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The early return leaves web null, and SetUp then skips each test.
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("rest_system");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        // The mail addresses link these rows, and extension 100 below, to the answers of the token
        // endpoint, which names the same three.
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>sysoppw</password><email>sysop@example.com</email>");
        put_row(dir + "/admins/2.xml",
                "<name>dadmin</name><domain>1</domain><password>dompw</password><email>dadmin@example.com</email>");
        std::ofstream(dir + "/admins/index.txt") << "3";
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml",
                                "<web_pass>webpw100</web_pass><email_address>hundred@example.com</email_address>"));
        // The domain has its own client id, while sys-client is set for the whole system at start.
        // The Google test needs the two to differ.
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<google_client_id>dom-client</google_client_id>"));
        // The stand-in serves the installation's own certificate.
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        std::ofstream(dir + "/token_endpoint.py") << token_endpoint;
        // The endpoint runs in the background and the shell prints its process id. Its output goes
        // to /dev/null because it would otherwise hold the pipe open that run() reads, and run()
        // would wait for the endpoint to end.
        std::string pid = run("python3 '" + dir + "/token_endpoint.py' '" + dir + "' >/dev/null 2>&1 & echo $!");
        endpoint_pid = atoi(pid.c_str());
        std::string port;
        // The endpoint writes its port to another name and renames the file, so port.txt holds the
        // full number as soon as it exists. 2000 rounds of 10 ms make about 20 seconds.
        for (int i = 0; i < 2000 && port.empty(); i++) {
            port = read_file(dir + "/port.txt");
            if (port.empty())
                poll(nullptr, 0, 10);
        }
        ASSERT_FALSE(port.empty()) << "the token endpoint did not start";
        // The daemon starts last because its settings need the port the endpoint was given.
        ASSERT_TRUE(web->start({ { "password_policy", "medium" },
                                 { "google_token_host", "127.0.0.1:" + port },
                                 { "google_client_id", "sys-client" } }))
            << web->log_text();
        // Read after the start, when the first-start password has been written. The line end must
        // go, since the login sends the MD5 of the password alone.
        first_password = read_file(dir + "/admin-password.txt");
        while (!first_password.empty() && (first_password.back() == '\n' || first_password.back() == '\r'))
            first_password.pop_back();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
        // The check matters: kill with 0 would signal the test's own process group, and atoi gives
        // 0 when no process id was printed.
        if (endpoint_pid > 0)
            kill(endpoint_pid, SIGTERM);
        endpoint_pid = 0;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }
    static answer curl(const std::string& args)
    {
        // Headers and body arrive in one string for curl_answer to split. An -o in args, as in the
        // tar export, leaves only the headers.
        return curl_answer(run("timeout 60 curl -s -D - " + args + " 2>&1"));
    }
    static answer as(const std::string& session, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " ";
        if (!session.empty())
            args += "-b 'session=" + session + "' ";
        // The body stands in single quotes in the shell command and so must not contain one.
        if (!body.empty())
            args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
        return curl(args + web->url(path));
    }
    // The session id of a login ("user md5"), empty when refused.
    static std::string login(const std::string& user, const std::string& password)
    {
        // A successful login answers with the id as a JSON string, which is returned without its
        // quotes. Anything shorter than three characters or without a leading quote, such as
        // false, counts as refused.
        answer a = as("", "POST", "/rest/system/session",
                      "{\"name\":\"auth\",\"value\":\"" + user + " " + md5_of(password) + "\"}");
        if (a.body.size() < 3 || a.body[0] != '"')
            return "";
        return a.body.substr(1, a.body.size() - 2);
    }
    // A Python expression over the parsed answer j, printed.
    static std::string py(const std::string& json, const std::string& expression)
    {
        // The expression is wrapped in single quotes for the shell, so its strings use double
        // quotes. A Python error is returned as text and appears in the failed comparison.
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" + expression +
                              ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The answer to "google" with the token: body and Set-Cookie line.
    static answer google(const std::string& token)
    {
        // The token goes into the JSON text without escaping, so it must hold no quote or
        // backslash.
        return as("", "POST", "/rest/system/session", "{\"name\":\"google\",\"value\":\"" + token + "\"}");
    }
    static std::string cookie_of(const answer& a)
    {
        // "Set-Cookie: " is 12 characters long, so the value starts at at + 12 and runs to the end
        // of that line. Only the first such header is read; without one the result is empty.
        size_t at = a.head.find("Set-Cookie: ");
        return at == std::string::npos ? "" : a.head.substr(at + 12, a.head.find("\r\n", at) - at - 12);
    }

    static web_daemon* web;
    static std::string dir;
    // Keeps the first-start password even after the settings test has replaced it, so a later
    // login with it may be refused.
    static std::string first_password;
    // 0 means that no endpoint is running.
    static int endpoint_pid;
};
int RestSystem::endpoint_pid = 0;

web_daemon* RestSystem::web = nullptr;
std::string RestSystem::dir;
std::string RestSystem::first_password;

TEST_F(RestSystem, DomainsAreCreatedExportedImportedAndDeleted)
{
    std::string super = login("admin", first_password);
    ASSERT_NE(super, "") << web->log_text();
    // One array makes one domain: the first name becomes its name, and each name is listed among
    // the aliases in lower case.
    EXPECT_EQ(as(super, "POST", "/rest/system/domains", "[\"Alpha\",\"beta\"]").body, "\"ok\"");
    std::string list = as(super, "GET", "/rest/system/domains").body;
    EXPECT_EQ(py(list, "[v[\"alias\"] for v in j.values() if v[\"name\"] == \"alpha\"]"), "[['alpha', 'beta']]") << list;
    // Names are checked before anything is made: an underscore is answered with "name". Below,
    // BETA collides with the alias beta whatever its case, and new.example in the same request is
    // not made either.
    EXPECT_EQ(as(super, "POST", "/rest/system/domains", "[\"under_score\"]").body, "\"name\"");
    EXPECT_EQ(as(super, "POST", "/rest/system/domains", "[\"new.example\",\"BETA\"]").body, "\"exists\"");
    // Well-formed JSON that is not an array gives 404, text that cannot be parsed gives 400.
    EXPECT_EQ(as(super, "POST", "/rest/system/domains", "{\"a\":1}").status, 404);
    EXPECT_EQ(as(super, "POST", "/rest/system/domains", "{\"a\":").status, 400);
    EXPECT_EQ(as(super, "GET", "/rest/system/domains").body, list) << "nothing was made";

    // The archive is put beside the installation's folder, not into it.
    std::string tar = dir + "/../alpha-export.tar";
    // The domain is found whatever the case of the name, while the file name in the header repeats
    // it as it was asked for.
    answer exported = curl("-b 'session=" + super + "' -o '" + tar + "' " + web->url("/rest/system/domains/Alpha"));
    EXPECT_EQ(exported.status, 200);
    EXPECT_NE(exported.head.find("Content-Type: application/x-tar"), std::string::npos) << exported.head;
    EXPECT_NE(exported.head.find("Content-Disposition: attachment; filename=\"Alpha.tar\""), std::string::npos)
        << exported.head;
    EXPECT_NE(run("tar tf '" + tar + "'").find("domain.xml"), std::string::npos);
    // The same archive goes back into the existing domain; --data-binary is needed because the
    // archive is not text.
    answer back = curl("-X PUT -b 'session=" + super + "' --data-binary '@" + tar + "' " +
                       web->url("/rest/system/domains/alpha"));
    EXPECT_EQ(back.body, "true");

    // The path decodes to a name with a line break in it. The header must still appear once, with
    // no X-Evil anywhere in the head.
    answer evil = as(super, "GET", "/rest/system/domains/x%0d%0aX-Evil:1");
    EXPECT_EQ(count_of(evil.head, "Content-Disposition:"), 1) << evil.head;
    EXPECT_EQ(evil.head.find("X-Evil"), std::string::npos) << evil.head;

    std::string domain_admin = login("dadmin", "dompw");
    std::string user = login("100", "webpw100");
    ASSERT_NE(domain_admin, "");
    ASSERT_NE(user, "");
    // Being administrator of a domain does not help here: the list, a new domain and the export
    // are refused just as for an extension.
    for (const std::string& s : { domain_admin, user }) {
        EXPECT_EQ(as(s, "GET", "/rest/system/domains").status, 403);
        EXPECT_EQ(as(s, "POST", "/rest/system/domains", "[\"gamma\"]").status, 403);
        EXPECT_EQ(as(s, "GET", "/rest/system/domains/alpha").status, 403);
    }
    // Names are separated by commas. The unknown one does not make the request fail, nor does
    // beta, an alias of the domain deleted just before it.
    EXPECT_EQ(as(super, "DELETE", "/rest/system/domains/alpha,nosuch,beta").body, "true");
    std::string after = as(super, "GET", "/rest/system/domains").body;
    // Looking for gamma as well shows that the refused requests above made nothing.
    EXPECT_EQ(py(after, "[v[\"name\"] for v in j.values() if v[\"name\"] in (\"alpha\", \"gamma\")]"), "[]") << after;
    EXPECT_TRUE(web->logged_within("Delete domain alpha"));
}

TEST_F(RestSystem, SettingsFollowTheCallersRights)
{
    answer open = as("", "GET", "/rest/system/config");
    // Without a session just these five settings are readable, and an extension user gets the same
    // text below.
    EXPECT_EQ(py(open.body, "list(j)"), "['app_link', 'app_login_text', 'app_copyright', 'app_doc', 'app_product']")
        << open.body;
    EXPECT_EQ(as("", "POST", "/rest/system/config", "{\"app_doc\":\"x\"}").status, 403);
    std::string user = login("100", "webpw100");
    EXPECT_EQ(as(user, "GET", "/rest/system/config").body, open.body);

    std::string super = login("admin", first_password);
    ASSERT_NE(super, "");
    std::string all = as(super, "GET", "/rest/system/config").body;
    // The two passwords are shown as False in place of their values. Numbers such as the session
    // timeout are text, '3600'.
    EXPECT_EQ(py(all, "(len(j) > 250, j[\"pw_pass\"], j[\"email_pass\"], j[\"pw_user\"], j[\"session_timeout\"])"),
              "(True, False, False, 'admin', '3600')") << all.substr(0, 200);

    std::string before = read_file(dir + "/pbx.xml");
    // The timeout has to be sent as text too: the number 1800 is refused, and the settings file
    // must stay the same byte for byte.
    EXPECT_EQ(as(super, "POST", "/rest/system/config", "{\"session_timeout\":1800}").status, 400);
    EXPECT_EQ(read_file(dir + "/pbx.xml"), before);

    // A row administrator changes its own password only.
    std::string sysop = login("sysop", "sysoppw");
    ASSERT_NE(sysop, "");
    EXPECT_EQ(py(as(sysop, "GET", "/rest/system/config").body, "j[\"pw_user\"]"), "sysop");
    EXPECT_EQ(as(sysop, "POST", "/rest/system/config", "{\"pw_pass\":\"Sysop-Secret-22\"}").body, "{}");
    // The new password must work and the old one must fail, while the built-in admin still logs in
    // with its own.
    EXPECT_NE(login("sysop", "Sysop-Secret-22"), "");
    EXPECT_EQ(login("sysop", "sysoppw"), "");
    EXPECT_NE(login("admin", first_password), "");

    // The built-in one's: the first-start password stops working.
    EXPECT_EQ(as(super, "POST", "/rest/system/config", "{\"pw_pass\":\"weak\"}").status, 400);
    EXPECT_EQ(as(super, "POST", "/rest/system/config", "{\"pw_pass\":\"Admin-Secret-333\"}").body, "{}");
    EXPECT_NE(login("admin", "Admin-Secret-333"), "");
    EXPECT_EQ(login("admin", first_password), "");
    // The text is matched as the daemon writes it, spelling included.
    EXPECT_TRUE(web->logged_within("Admininistrator password changed from"));
}

TEST_F(RestSystem, DiagnosticsAndHelp)
{
    // The settings test changes this password. Trying both lets the test run alone or in any
    // order.
    std::string sysop = login("sysop", "Sysop-Secret-22");
    if (sysop.empty())
        sysop = login("sysop", "sysoppw");
    ASSERT_NE(sysop, "");
    answer log = as(sysop, "GET", "/rest/system/log");
    EXPECT_EQ(log.status, 200);
    // Each entry must have exactly these six members. The length is checked because all() is true
    // for an empty list.
    EXPECT_EQ(py(log.body, "all(set(e) == {\"level\",\"domain\",\"ts\",\"group\",\"msg\",\"att\"} for e in j) and len(j) > 0"),
              "True") << log.body.substr(0, 300);
    EXPECT_EQ(as(sysop, "DELETE", "/rest/system/log").body, "{}");
    std::string fresh = as(sysop, "GET", "/rest/system/log").body;
    // Exactly one match shows two things: the deletion removed the entry of the first GET, and a
    // request is logged before its own answer is built.
    EXPECT_EQ(py(fresh, "[e[\"msg\"] for e in j if e[\"msg\"].startswith(\"REST: GET /rest/system/log\")]"),
              "['REST: GET /rest/system/log']") << fresh.substr(0, 300);
    // The method is not supported for this resource. The log line speaks of domain admins although
    // the caller is a system administrator.
    EXPECT_EQ(as(sysop, "POST", "/rest/system/dns", "{}").status, 404);
    EXPECT_TRUE(web->logged_within("REST: Unsupported call for domain admins"));
    // Only the opening bracket is checked, since the entries depend on the machine.
    EXPECT_EQ(as(sysop, "GET", "/rest/system/dns").body.substr(0, 1), "[");
    EXPECT_EQ(as(sysop, "GET", "/rest/system/audiocache").body.substr(0, 1), "[");
    // No login is needed. The path holds the language and then the wanted names with commas
    // between them; '#' comes back in addition to them.
    answer help = as("", "GET", "/rest/system/help/de/a,b");
    EXPECT_EQ(help.status, 200);
    EXPECT_EQ(py(help.body, "sorted(j)"), "['#', 'a', 'b']") << help.body;
}

TEST_F(RestSystem, GoogleLoginTrustsOnlyItsOwnClientIds)
{
    static const struct {
        const char* token;
        const char* level; // of the session, by what it may read; "" refused
    } rows[] = {
        { "sysop", "admin" },   { "dadmin", "domain" }, { "user", "user" },
        { "foreign", "" },     { "unverified", "" },  { "nosuch", "" },
        { "a&b", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.token);
        answer a = google(row.token);
        // A refusal is also a 200; only the body false and the missing cookie show it.
        EXPECT_EQ(a.status, 200);
        if (*row.level == 0) {
            EXPECT_EQ(a.body, "false");
            EXPECT_EQ(cookie_of(a), "");
            continue;
        }
        // 22 characters are the 20 of the session id and its two quotes.
        ASSERT_EQ(a.body.size(), 22u) << a.body;
        std::string id = a.body.substr(1, 20);
        // Plain HTTP: no Secure flag for any of the logins.
        EXPECT_EQ(cookie_of(a), "session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
        // What the session may do shows its level.
        bool system = std::string(row.level) == "admin";
        // This tells the administrator from the rest; a domain administrator and a user both get
        // 403, so the check does not separate those two.
        EXPECT_EQ(as(id, "GET", "/rest/system/administrators").status, system ? 200 : 403);
    }
    // The token travels URL-encoded as one query value.
    EXPECT_NE(read_file(dir + "/requests.txt").find("/oauth2/v3/tokeninfo?id_token=a%26b\n"), std::string::npos)
        << read_file(dir + "/requests.txt");
}

TEST_F(RestSystem, DelegatedTokensCarryTheirIssuersLevel)
{
    // Either password may be the current one, depending on whether the settings test has run.
    std::string super = login("admin", first_password);
    if (super.empty())
        super = login("admin", "Admin-Secret-333");
    std::string sysop = login("sysop", "sysoppw");
    if (sysop.empty())
        sysop = login("sysop", "Sysop-Secret-22");
    ASSERT_NE(super, "");
    ASSERT_NE(sysop, "");
    static const struct {
        bool from_super;
        const char* pw_user; // as the delegated session reads it
    } rows[] = { { true, "admin" }, { false, "sysop" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pw_user);
        // The answer keeps its quotes: 20 characters and two quotes make 22. The next request can
        // therefore put it into its JSON as it is.
        std::string token = as(row.from_super ? super : sysop, "POST", "/rest/system/session",
                               "{\"name\":\"3rd\",\"admin\":true}").body;
        ASSERT_EQ(token.size(), 22u) << token;
        // The exchange needs no session of its own. It answers true and hands over the new session
        // only in the cookie.
        answer used = as("", "POST", "/rest/system/session", "{\"name\":\"session\",\"value\":" + token + "}");
        EXPECT_EQ(used.body, "true");
        std::string cookie = cookie_of(used);
        // rfind with position 0 tests for a prefix. "session=" has 8 characters, so the id is the
        // 20 after it.
        ASSERT_EQ(cookie.rfind("session=", 0), 0u) << used.head;
        std::string id = cookie.substr(8, 20);
        // pw_user shows whose rights the new session has: admin for the built-in administrator,
        // sysop for the row administrator.
        EXPECT_EQ(py(as(id, "GET", "/rest/system/config").body, "j[\"pw_user\"]"), row.pw_user);
        // A token works once; the second exchange of the same one is refused.
        EXPECT_EQ(as("", "POST", "/rest/system/session", "{\"name\":\"session\",\"value\":" + token + "}").body,
                  "false");
    }
    std::string user = login("100", "webpw100");
    // An extension user gets false in place of a token, even when asking for the administrator
    // kind.
    EXPECT_EQ(as(user, "POST", "/rest/system/session", "{\"name\":\"3rd\",\"admin\":true}").body, "false");
}

} // namespace
