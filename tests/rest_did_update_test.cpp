// DID numbers, bill plans, the software update and the script resource on
// the running daemon: a copy of the one-domain fixture cut to five extensions (100 to
// 104) with a system administrator "sysop", a domain administrator
// "dadmin" and a web password for 100; a folder in the way of
// admin-password.txt keeps the administrator password empty at first.
// Scripts run in the daemon's own script engine; the caller number event
// goes to the test daemon's recorder (TELSRVD_TEST_REST_STUBS=1), which
// logs what reached it. Peers: curl asks, Python's http.server
// serves the update lists (plain and, with an openssl-made certificate,
// over TLS) and says which it was asked for, Python's json reads the
// answers.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "net/tunnel_test_util.h"
#include "tests/web_daemon_util.h"

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

using answer = http_answer;

class RestDidUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("openssl"))
            return;
        web = new web_daemon("rest_did_update");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        cut_fixture();
        ASSERT_TRUE(start({}));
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
            GTEST_SKIP() << "curl, python3 or openssl missing";
    }

    static bool start(std::vector<std::pair<std::string, std::string>> settings)
    {
        settings.push_back({ "pw_user", "root" });
        setenv("TELSRVD_TEST_REST_STUBS", "1", 1);
        bool up = web->start(settings);
        unsetenv("TELSRVD_TEST_REST_STUBS");
        EXPECT_TRUE(up) << web->log_text();
        sysop = login("sysop", "sysoppw");
        dadmin = login("dadmin", "dompw");
        user = login("100", "webpw100");
        EXPECT_NE(sysop, "");
        EXPECT_NE(dadmin, "");
        EXPECT_NE(user, "");
        return up;
    }
    static void cut_fixture()
    {
        ASSERT_TRUE(run_ok("cd '" + dir + "' && for n in $(seq 6 100); do rm -f users/$n.xml extensions/$n.xml "
                           "user_alias/$n.xml; done"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>sysoppw</password>");
        put_row(dir + "/admins/2.xml", "<name>dadmin</name><domain>1</domain><password>dompw</password>");
        std::ofstream(dir + "/admins/index.txt") << "3";
        // No first-start password can be written: pw_pass stays empty.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admin-password.txt'"));
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>webpw100</web_pass>"));
    }

    static answer curl(const std::string& args)
    {
        return curl_answer(run("timeout 60 curl -s -D - " + args + " 2>&1"));
    }
    static answer as(const std::string& session, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& extra = "")
    {
        std::string args = extra + " -X " + method + " ";
        if (!session.empty())
            args += "-b 'session=" + session + "' ";
        if (!body.empty())
            args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
        return curl(args + web->url(path));
    }
    static std::string login(const std::string& name, const std::string& password)
    {
        answer a = as("", "POST", "/rest/system/session",
                      "{\"name\":\"auth\",\"value\":\"" + name + " " + md5_of(password) + "\"}");
        if (a.body.size() < 3 || a.body[0] != '"')
            return "";
        return a.body.substr(1, a.body.size() - 2);
    }
    static std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        return trimmed(run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" + expression +
                           ")' '" + dir + "/answer.json' 2>&1"));
    }
    // The DID rows on disk, as "name|display|user|type" lines, sorted.
    static std::string did_files()
    {
        return trimmed(run("cd '" + dir + "/user_alias' && grep -l '<type>did</type>' *.xml 2>/dev/null | sort | "
                           "while read f; do python3 -c 'import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1])"
                           ".getroot(); print(\"|\".join(r.findtext(k) or \"\" for k in (\"name\",\"display\",\"user\","
                           "\"type\")))' $f; done"));
    }
    static std::string ani_of(int account)
    {
        return trimmed(run("python3 -c 'import sys,xml.etree.ElementTree as E; print(E.parse(sys.argv[1]).getroot()"
                           ".findtext(\"ani\") or \"\")' '" + dir + "/users/" + std::to_string(account) + ".xml'"));
    }

    static web_daemon* web;
    static std::string dir, sysop, dadmin, user;
};
web_daemon* RestDidUpdate::web = nullptr;
std::string RestDidUpdate::dir, RestDidUpdate::sysop, RestDidUpdate::dadmin, RestDidUpdate::user;

TEST_F(RestDidUpdate, DidNumbersAreAddedDeletedAndAssignedAsTheirRowsSay)
{
    // The canonical name is stored, the text as sent beside it, on disk.
    answer a = as(sysop, "POST", "/rest/system/did",
                  "{\"cmd\":\"add\",\"did\":\"+1 (555) 010-0000\",\"dom\":\"1\",\"user\":\"1\",\"outbound\":\"true\","
                  "\"trunk\":\"\"}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    EXPECT_EQ(did_files(), "+15550100000|+1 (555) 010-0000|1|did");
    EXPECT_EQ(ani_of(1), "+15550100000");
    a = as(sysop, "GET", "/rest/system/did");
    EXPECT_EQ(py(a.body, "[(x[\"did\"], x[\"name\"], x[\"dom\"], x[\"user\"], x[\"ani\"]) for x in j]"),
              "[('+15550100000', '+1 (555) 010-0000', '1', '1', '+15550100000')]");

    // A duplicate of any alias is refused: the DID itself, an extension.
    for (const char* did : { "+15550100000", "101" }) {
        SCOPED_TRACE(did);
        EXPECT_EQ(as(sysop, "POST", "/rest/system/did",
                     std::string("{\"cmd\":\"add\",\"did\":\"") + did + "\",\"dom\":\"1\",\"user\":\"2\"}")
                      .body,
                  "false");
    }
    // Deleting by the text as sent finds nothing; "100" is an extension's own alias.
    for (const char* did : { "+1 (555) 010-0000", "100" }) {
        SCOPED_TRACE(did);
        EXPECT_EQ(as(sysop, "POST", "/rest/system/did", std::string("{\"cmd\":\"delete\",\"did\":\"") + did + "\"}")
                      .status,
                  404);
    }
    EXPECT_TRUE(web->logged_within("REST: Unsupported cmd or DID not found."));
    EXPECT_TRUE(run_ok("test -f '" + dir + "/user_alias/1.xml'")) << "extension 100 keeps its alias";
    EXPECT_EQ(as(sysop, "POST", "/rest/system/did", "{\"cmd\":\"delete\",\"did\":\"+15550100000\"}").body, "true");
    EXPECT_EQ(did_files(), "");
    EXPECT_EQ(ani_of(1), "") << "the deleted number was the caller number";

    // The domain's administrator adds and assigns; the boolean sets the
    // caller number and the script hears of it.
    a = as(dadmin, "POST", "/rest/domain/localhost/did", "{\"cmd\":\"add\",\"did\":\"+15550100001\",\"user\":\"100\"}");
    EXPECT_EQ(a.body, "true");
    a = as(dadmin, "POST", "/rest/domain/localhost/did",
           "{\"cmd\":\"assign\",\"did\":\"+15550100001\",\"assign\":\"101\",\"outbound\":true}");
    EXPECT_EQ(a.body, "true");
    EXPECT_TRUE(web->logged_within("Test: js_eani_change 1 2 +15550100001 0"));
    EXPECT_EQ(did_files(), "+15550100001|+15550100001|2|did");
    EXPECT_EQ(ani_of(2), "+15550100001");
    a = as(dadmin, "GET", "/rest/domain/localhost/did");
    EXPECT_EQ(py(a.body, "[(x[\"did\"], x[\"user\"], x[\"ani\"], \"dom\" in x) for x in j]"),
              "[('+15550100001', '2', '+15550100001', False)]");

    // With ani_dom_admin "false" the domain's administrator may still list
    // and assign, not add or delete.
    EXPECT_EQ(as(sysop, "POST", "/rest/system/config", "{\"ani_dom_admin\":\"false\"}").status, 200);
    EXPECT_EQ(as(dadmin, "POST", "/rest/domain/localhost/did",
                 "{\"cmd\":\"add\",\"did\":\"+15550100002\",\"user\":\"100\"}").status, 403);
    EXPECT_EQ(as(dadmin, "POST", "/rest/domain/localhost/did", "{\"cmd\":\"delete\",\"did\":\"+15550100001\"}").status,
              403);
    EXPECT_EQ(as(dadmin, "GET", "/rest/domain/localhost/did").status, 200);
    EXPECT_EQ(as(dadmin, "POST", "/rest/domain/localhost/did",
                 "{\"cmd\":\"assign\",\"did\":\"+15550100001\",\"assign\":\"100\"}").body, "true");
    EXPECT_EQ(did_files(), "+15550100001|+15550100001|1|did");
    EXPECT_EQ(as(sysop, "POST", "/rest/system/config", "{\"ani_dom_admin\":\"true\"}").status, 200);

    // A user is refused throughout.
    EXPECT_EQ(as(user, "GET", "/rest/system/did").status, 403);
    EXPECT_EQ(as(user, "GET", "/rest/domain/localhost/did").status, 403);
    EXPECT_EQ(as(user, "POST", "/rest/domain/localhost/did", "{\"cmd\":\"delete\",\"did\":\"+15550100001\"}").status,
              403);
    EXPECT_EQ(did_files(), "+15550100001|+15550100001|1|did");
}

TEST_F(RestDidUpdate, SoftwareUpdateTakesOnlyAnHttpsList)
{
    std::string keys = dir + "/updcert";
    ASSERT_TRUE(run_ok("mkdir -p '" + keys + "' && cd '" + keys +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj '/CN=127.0.0.1' "
                       "-addext 'subjectAltName=IP:127.0.0.1' -keyout key.pem -out cert.pem 2>/dev/null"));
    int plain_port = free_loopback_port(SOCK_STREAM);
    int tls_port = free_loopback_port(SOCK_STREAM);
    tunnel_test::peer_process plain, tls;
    for (auto* p : { &plain, &tls }) {
        p->interpreter = "/usr/bin/python3";
        p->script = "tests/tools/update_list_server.py";
    }
    ASSERT_TRUE(plain.start({ std::to_string(plain_port) }));
    ASSERT_TRUE(tls.start({ std::to_string(tls_port), keys + "/cert.pem", keys + "/key.pem" }));
    ASSERT_NE(plain.wait_line("ready"), "");
    ASSERT_NE(tls.wait_line("ready"), "");
    // The stand-ins serve: curl reads both lists (the TLS one with its CA).
    std::string http_url = "http://127.0.0.1:" + std::to_string(plain_port) + "/list.xml";
    std::string https_url = "https://127.0.0.1:" + std::to_string(tls_port) + "/list.xml";
    EXPECT_NE(run("curl -s '" + http_url + "'").find("<update-list>"), std::string::npos);
    EXPECT_NE(run("curl -s --cacert '" + keys + "/cert.pem' '" + https_url + "'").find("<update-list>"),
              std::string::npos);
    EXPECT_EQ(plain.wait_line("request /list.xml"), "request /list.xml");
    EXPECT_EQ(tls.wait_line("request /list.xml"), "request /list.xml");

    answer a = as(sysop, "GET", "/rest/system/swupdate");
    EXPECT_EQ(a.body, "{\"total\":0,\"done\":0,\"initiated\":false,\"finished\":false,\"success\":false}");
    a = as(sysop, "POST", "/rest/system/swupdate", "{\"url\":\"" + http_url + "\"}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "false");
    EXPECT_TRUE(web->logged_within("REST: Software update refused, " + http_url + " is not an https URL"));
    EXPECT_NE(as(sysop, "GET", "/rest/system/swupdate").body.find("\"initiated\":false"), std::string::npos);

    a = as(sysop, "PUT", "/rest/system/swupdate", "{\"url\":\"" + https_url + "\"}");
    EXPECT_EQ(a.body, "true");
    // Started, and ended at once: no key to check the list's signature.
    EXPECT_TRUE(web->logged_within("Software update error: no update key configured"));
    EXPECT_NE(as(sysop, "GET", "/rest/system/swupdate").body.find("\"initiated\":true,\"finished\":true,\"success\":false"),
              std::string::npos);
    EXPECT_EQ(as(dadmin, "GET", "/rest/system/swupdate").status, 403);
    EXPECT_EQ(as(sysop, "DELETE", "/rest/system/swupdate").status, 404);
    EXPECT_TRUE(web->logged_within("REST: Unsupported call for software update"));
    // The refused list was never fetched.
    EXPECT_EQ(plain.wait_line("request", 20), "");
    plain.stop();
    tls.stop();
}

TEST_F(RestDidUpdate, RingtonesAndTrunksForTheirReaders)
{
    answer a = as("", "GET", "/rest/system/ringtones/de");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos) << a.head;
    EXPECT_EQ(py(a.body, "type(j).__name__"), "list") << a.body;
    EXPECT_EQ(as(dadmin, "GET", "/rest/domain/localhost/ringtones").status, 200);
    EXPECT_EQ(as(user, "GET", "/rest/domain/localhost/ringtones/de").status, 403);
    EXPECT_EQ(as("", "POST", "/rest/system/ringtones", "{}").status, 404);
    a = as(sysop, "GET", "/rest/system/trunks");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(py(a.body, "type(j).__name__"), "dict") << a.body;
    EXPECT_EQ(as(dadmin, "GET", "/rest/system/trunks").status, 403);
}

TEST_F(RestDidUpdate, BillPlansLiveInTheirRowFiles)
{
    EXPECT_EQ(as(sysop, "GET", "/rest/system/billing").body, "[]");
    EXPECT_EQ(as(sysop, "POST", "/rest/system/billing", "{\"name\":\"A\"}").body, "1");
    EXPECT_EQ(as(sysop, "POST", "/rest/system/billing", "{\"name\":\"B\"}").body, "2");
    answer a = as(sysop, "POST", "/rest/system/billing?id=1", "{\"rates\":\"de,49,0.10,60\"}");
    EXPECT_EQ(a.body, "1");
    EXPECT_TRUE(run_ok("test -s '" + dir + "/billcfg/1.xml' && test -s '" + dir + "/billcfg/2.xml'"));
    a = as(sysop, "GET", "/rest/system/billing");
    EXPECT_EQ(py(a.body, "[(x[\"id\"], x[\"name\"]) for x in j]"), "[(1, 'A'), (2, 'B')]");
    EXPECT_EQ(as(sysop, "POST", "/rest/system/billing?test=localhost", "{\"name\":\"X\"}").body, "true");
    EXPECT_EQ(as(sysop, "DELETE", "/rest/system/billing").body, "true");
    EXPECT_TRUE(run_ok("test -f '" + dir + "/billcfg/2.xml'"));
    EXPECT_EQ(as(sysop, "DELETE", "/rest/system/billing?id=2").body, "true");
    EXPECT_FALSE(run_ok("test -f '" + dir + "/billcfg/2.xml'"));
    EXPECT_EQ(as(sysop, "PUT", "/rest/system/billing?id=1", "{\"name\":\"C\"}").status, 404);
    EXPECT_TRUE(web->logged_within("REST: Unsupported call for domain billing"));
    EXPECT_EQ(as(dadmin, "GET", "/rest/system/billing").status, 403);
    a = as(sysop, "GET", "/rest/system/billing?id=1");
    EXPECT_EQ(a.body, "{\"name\":\"A\",\"data\":\"\",\"rates\":\"de,49,0.10,60\"}");
}

// Last: it restarts the daemon with an administrator password.
TEST_F(RestDidUpdate, ScriptsNeedThePasswordedSuperAdministrator)
{
    // Basic carries the password itself; pw_pass holds its digest.
    std::string basic = "-u 'root:Root-Pass-1' ";
    ASSERT_TRUE(web->logged_within("Could not write admin-password.txt"));
    EXPECT_EQ(as("", "POST", "/rest/system/script", "x = 1;", basic).status, 403);
    answer a = as(sysop, "POST", "/rest/system/script", "x = 1;");
    EXPECT_EQ(a.status, 403);
    EXPECT_NE(a.head.find(" 403 Permission denied"), std::string::npos) << a.head;

    // A plan and a DID stored now must come back from their row files.
    std::string plan = as(sysop, "POST", "/rest/system/billing", "{\"name\":\"Kept\",\"rates\":\"at,43,0.2,60\"}").body;
    ASSERT_NE(plan, "");
    ASSERT_EQ(as(sysop, "POST", "/rest/system/did",
                 "{\"cmd\":\"add\",\"did\":\"+15550100099\",\"dom\":\"1\",\"user\":\"3\"}").body,
              "true");

    EXPECT_EQ(web->stop(), "");
    ASSERT_TRUE(start({ { "pw_pass", md5_of("Root-Pass-1") } }));
    EXPECT_EQ(as(sysop, "GET", "/rest/system/billing?id=" + plan).body,
              "{\"name\":\"Kept\",\"data\":\"\",\"rates\":\"at,43,0.2,60\"}");
    EXPECT_NE(as(sysop, "GET", "/rest/system/did").body.find("{\"did\":\"+15550100099\",\"name\":\"+15550100099\","
                                                          "\"dom\":\"1\",\"user\":\"3\""),
              std::string::npos);
    a = as("", "POST", "/rest/system/script", "console.log(\"posted \" + (6 * 7));", basic);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    EXPECT_NE(a.head.find("Content-Type: text/plain"), std::string::npos) << a.head;
    EXPECT_TRUE(web->logged_within("posted 42"));
    for (const char* text : { "throw new Error(\"no\");", "var = ;" }) {
        SCOPED_TRACE(text);
        a = as("", "POST", "/rest/system/script", text, basic);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "false");
    }
    EXPECT_EQ(as(sysop, "POST", "/rest/system/script", "x = 2;").status, 403);
    EXPECT_EQ(as("", "GET", "/rest/system/script", "", basic).status, 404);
    EXPECT_TRUE(web->logged_within("REST: Unsupported call for script"));
}

} // namespace
