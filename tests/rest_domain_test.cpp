// A domain's administration over REST on the running daemon, asked with
// curl and read with Python's json module, on a copy of the one-domain
// fixture (domain 1 "localhost") with a second domain "b.test" and its dial
// plan, a system administrator "sysop", one administrator of each domain
// ("aadmin", "badmin"), extension 100 with a web password, a service flag
// and an agent group:
// - the permission matrix: who may use which resource with which method,
//   refusals 403 with an empty body and the stored rows unchanged;
// - bad bodies: 4xx and the table files byte for byte unchanged;
// - a SIP password changed over REST takes effect for REGISTER (SIPp),
//   also after a restart, and GET, POST of GET's text, GET is stable;
// - the extension list's member order as Python reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

using answer = http_answer;

// Starts one daemon for the whole suite, so what a test stores stays for those after it, and later
// tests count on that order. Requests go through as(), which picks the credentials, and JSON
// answers go to py() for a look at their parsed form. tables_hash() before and after a request
// shows whether it touched the stored tables, and sipp_register() asks the SIP side whether a
// stored change has reached it. The password set near the end is the one the last test registers
// with.
const char sip_password_100[] = "pw3f03a5d83c66";
const char new_sip_password[] = "New-Sip-Pass-72";

// The suite's state is static because gtest makes a new fixture object for each test.
// SetUpTestSuite() builds the tables before the daemon first reads them, and a web that is still
// null tells SetUp() to skip.
class RestDomain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving here keeps web null, so a machine without one of the tools skips each test
        // instead of failing it.
        if (!have("curl") || !have("python3") || !have("sipp"))
            return;
        web = new web_daemon("rest_domain");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/dial_plan' '" + dir + "/srvflags' '" + dir +
                           "/acds'"));
        put_rest_admins(dir);
        // Row 1 of the dial plans belongs to domain 2, so for domain 1 it is another domain's
        // plan. The bad-input test has aadmin name it as "dialplan" and expects a refusal.
        put_row(dir + "/dial_plan/1.xml", "<name>B plan</name><domain>2</domain>");
        // Each index.txt written here holds one more than the highest row number in its table: 2
        // after 1.xml, 103 after 102.xml. A further row added to the setup has to raise it too.
        std::ofstream(dir + "/dial_plan/index.txt") << "2";
        // Service accounts 700 (flag) and 800 (agent group) after the
        // fixture's hundred extensions.
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>srvflags</type>");
        // Alias row 101 gives user row 101 the name 700. The user row in turn points with type
        // "srvflags" and id 1 at srvflags/1.xml, so the three numbers must be changed together.
        put_row(dir + "/user_alias/101.xml",
                "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>");
        put_row(dir + "/srvflags/1.xml", "<mode>manual</mode><state>true</state>");
        std::ofstream(dir + "/srvflags/index.txt") << "2";
        put_row(dir + "/users/102.xml", "<alias>102</alias><domain>1</domain><id>1</id><type>acds</type>");
        put_row(dir + "/user_alias/102.xml",
                "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>102</user>");
        // "nobody" has no account. The list test expects 100 and 101 alone in the answer, so this
        // entry shows that unknown names are left out.
        put_row(dir + "/acds/1.xml", "<all_agents>100 101 nobody</all_agents>");
        std::ofstream(dir + "/acds/index.txt") << "2";
        std::ofstream(dir + "/users/index.txt") << "103";
        std::ofstream(dir + "/user_alias/index.txt") << "103";
        // The web password differs from the SIP password. session_of() logs in with the MD5 of
        // this same text, so both places must agree.
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Webpw-100-Pass</web_pass>"));
        std::ofstream(dir + "/inject.csv") << "SEQUENTIAL\n100;localhost;" << sip_password_100 << "\n";
        // Picked once and kept, so that the daemon comes back on the same port after the restart
        // and sipp_register() still finds it.
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(start()) << web->log_text();
    }
    // Used for the first start and for the restart, so both run with the same settings. pw_pass
    // takes the MD5 of the password that as() sends in clear over Basic. The "medium" policy bears
    // on the refused password "weak" and on the "secure_pin" member in the extension list.
    static bool start()
    {
        return web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "pw_user", "admin" },
                            { "pw_pass", md5_of("Super-Pass-1") },
                            { "password_policy", "medium" },
                            { "min_expires", "30" },
                            { "max_expires", "3600" } });
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the tools were missing and
        // no daemon was made.
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or sipp missing";
    }

    // who: "" (nobody), "super" (Basic, the built-in administrator), or a
    // session of "sysop", "aadmin", "badmin", "user".
    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        // With an empty who no credentials are added at all, which is how the matrix asks as
        // nobody. A name outside the known ones ends in session_of(), where logins.at() throws.
        std::string args = "-X " + method + " ";
        if (who == "super")
            args += "-u 'admin:Super-Pass-1' ";
        else if (who == "sysop" || who == "aadmin" || who == "badmin")
            args += "-u '" + rest_admin_login(who) + "' ";
        else if (!who.empty())
            args += "-b 'session=" + session_of(who) + "' ";
        return web->json_request(args, path, body);
    }
    // The user logs in for a session cookie; administrators send Basic.
    static std::string session_of(const std::string& who)
    {
        // One login per name for the whole run. An empty id from a failed login is kept as well,
        // and so is an id from before a restart; the tests after the restart use administrators,
        // who need no session.
        static std::map<std::string, std::string> sessions;
        auto it = sessions.find(who);
        if (it != sessions.end())
            return it->second;
        static const std::map<std::string, std::pair<std::string, std::string>> logins = {
            { "user", { "100@localhost", "Webpw-100-Pass" } },
        };
        const auto& [name, password] = logins.at(who);
        // The value is the name, a space and the MD5 of the password. The unnamed stream is
        // destroyed at the end of this statement, which closes the file before curl reads it.
        std::ofstream(dir + "/login.json") << "{\"name\":\"auth\",\"value\":\"" << name << " " << md5_of(password)
                                           << "\"}";
        std::string out = run("timeout 60 curl -s -X POST --data-binary @'" + dir + "/login.json' " +
                              web->url("/rest/system/session"));
        // The answer is a JSON string, so its first and last characters, the quotes, are cut off:
        // "abc" with quotes has 5 characters and substr(1, 3) leaves abc. Two characters or fewer
        // give an empty id.
        std::string id = out.size() > 2 ? out.substr(1, out.size() - 2) : "";
        sessions[who] = id;
        return id;
    }
    // A Python expression over the parsed answer j (members as a list of
    // pairs with pairs=True), printed.
    static std::string py(const std::string& json, const std::string& expression, bool pairs = false)
    {
        // The answer travels in a file, so its quotes need no escaping for the shell. The
        // expression does sit between single quotes on the command line and therefore must use
        // double quotes for its own strings.
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        // With list as the hook, each JSON object becomes a list of (name, value) pairs in the
        // order of the text, so j[0][-1][1] is the value of the first entry's last member.
        std::string hook = pairs ? ", object_pairs_hook=list" : "";
        // Commas in the expression make separate print arguments, shown with a space between them.
        // Standard error is joined in, so a Python error text turns up in the failed comparison.
        std::string out = run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])" + hook + "); print(" +
                              expression + ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // One hash over the stored table files.
    static std::string tables_hash()
    {
        // sha256sum prints names beside the hashes, so an added, removed or renamed file changes
        // the result as well as an edited one. The sort makes it independent of find's order. The
        // helpers' own files, such as login.json and answer.json, lie directly in dir and do not
        // count.
        return run("cd '" + dir + "' && find admins domains domain_alias users user_alias extensions dial_plan acds "
                   "srvflags -type f | sort | xargs sha256sum | sha256sum");
    }
    // A REGISTER of 100 with that password: SIPp's exit status with the
    // scenario that expects 200, or the one that expects a second 401.
    static int sipp_register(const std::string& password, bool accepted, const std::string& user = "100")
    {
        // The three fields are user, domain and password, rewritten for each run so that no
        // earlier password is left over.
        std::ofstream(dir + "/inject.csv") << "SEQUENTIAL\n" << user << ";localhost;" << password << "\n";
        std::string scenario = source_path(std::string("tests/fixtures/sip/") +
                                           (accepted ? "rest_register.xml" : "rest_register_refused.xml"));
        int port = free_loopback_port(SOCK_DGRAM);
        // One call with a limit of 10 s; -timeout_error turns reaching that limit into a failure
        // instead of a normal end. The outer timeout of 60 s stops a SIPp that hangs.
        std::string command = "timeout 60 sipp -sf '" + scenario + "' -inf '" + dir + "/inject.csv' -i 127.0.0.1 -p " +
                              std::to_string(port) + " -m 1 -timeout 10s -timeout_error -nostdin 127.0.0.1:" +
                              std::to_string(sip_port) + " >'" + dir + "/sipp.out' 2>&1";
        int status = system(command.c_str());
        // A shell ended by a signal has no exit status; -1 keeps that case apart from 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Retries the first REGISTER while the SIP port opens.
    static int sipp_register_when_up(const std::string& password)
    {
        int status = -1;
        // There is no pause between tries, as a SIPp run takes its own time. A wrong password is
        // tried 40 times too, so a real failure here is slow to show.
        for (int i = 0; i < 40 && status != 0; i++)
            status = sipp_register(password, true);
        return status;
    }

    static web_daemon* web;
    static std::string dir;
    static int sip_port;
};
web_daemon* RestDomain::web = nullptr;
std::string RestDomain::dir;
int RestDomain::sip_port = 0;

TEST_F(RestDomain, PermissionMatrix)
{
    // status 403 means an empty body and no table file changed.
    static const struct {
        // The value goes to as() unchanged, so a row may use the names listed there, or "" for
        // nobody.
        const char* who;
        const char* method;
        const char* path;
        const char* body;
        // Refused and not found are kept apart: aadmin gets 404 for an unknown account in the own
        // domain, while badmin gets 403 for one that exists there.
        int status;
    } rows[] = {
        { "sysop", "GET", "/rest/domain/localhost/config", "", 200 },
        { "super", "GET", "/rest/domain/localhost/config", "", 200 },
        { "aadmin", "GET", "/rest/domain/localhost/config", "", 403 },
        { "aadmin", "POST", "/rest/domain/localhost/config", "{\"max_calls\":\"9\"}", 403 },
        { "user", "GET", "/rest/domain/localhost/config", "", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/settings", "", 200 },
        { "sysop", "GET", "/rest/domain/localhost/settings", "", 200 },
        { "badmin", "GET", "/rest/domain/localhost/settings", "", 403 },
        { "badmin", "POST", "/rest/domain/localhost/settings", "{\"ani\":\"1\"}", 403 },
        { "user", "POST", "/rest/domain/localhost/settings", "{\"ani\":\"1\"}", 403 },
        { "", "GET", "/rest/domain/localhost/settings", "", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/users", "", 200 },
        { "user", "GET", "/rest/domain/localhost/users", "", 200 },
        { "badmin", "GET", "/rest/domain/localhost/users", "", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/admin", "", 200 },
        { "badmin", "GET", "/rest/domain/localhost/admin", "", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/extensions", "", 200 },
        { "aadmin", "POST", "/rest/domain/localhost/extensions", "", 404 },
        { "user", "GET", "/rest/domain/localhost/extensions", "", 403 },
        { "badmin", "GET", "/rest/domain/localhost/extensions", "", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/user_settings/100", "", 200 },
        { "badmin", "GET", "/rest/domain/localhost/user_settings/100", "", 403 },
        { "badmin", "POST", "/rest/domain/localhost/user_settings/100", "{\"first_name\":\"x\"}", 403 },
        { "user", "POST", "/rest/domain/localhost/user_settings/100", "{\"first_name\":\"x\"}", 403 },
        { "aadmin", "GET", "/rest/domain/localhost/user_settings/nobody", "", 404 },
        { "aadmin", "GET", "/rest/domain/localhost/srvflags", "", 200 },
        { "aadmin", "GET", "/rest/domain/localhost/acds", "", 200 },
        { "badmin", "GET", "/rest/domain/localhost/acds", "", 403 },
        { "aadmin", "DELETE", "/rest/domain/localhost/hunts", "", 404 },
        { "user", "GET", "/rest/user/self/starcodes", "", 200 },
        { "user", "GET", "/rest/user/self/orbits", "", 200 },
        { "badmin", "GET", "/rest/user/100@localhost/starcodes", "", 403 },
        { "badmin", "GET", "/rest/domain/b.test/settings", "", 200 },
        { "aadmin", "GET", "/rest/domain/b.test/users", "", 403 },
    };
    // A login stamps the extension's last call, and the first stamp goes
    // to disk at once: one request each first, so that what a refused
    // request leaves is its own doing.
    for (const char* who : { "user", "aadmin", "badmin" })
        as(who, "GET", "/rest/user/self/starcodes", "");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.who) + " " + r.method + " " + r.path);
        // Taken anew for each row, so a change is charged to the request that made it.
        std::string before = tables_hash();
        answer a = as(r.who, r.method, r.path, r.body);
        EXPECT_EQ(a.status, r.status) << a.body;
        if (r.status == 403) {
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(tables_hash(), before);
        }
        if (r.status == 200) {
            // An object gives "dict" and an array "list"; an answer that is just a JSON string
            // gives "str" and fails.
            EXPECT_NE(py(a.body, "type(j).__name__"), "str") << a.body;
        }
    }
    // "visible" "false" shuts out the system administrators, not the
    // built-in one.
    ASSERT_EQ(as("super", "POST", "/rest/domain/b.test/config", "{\"visible\":\"false\"}").status, 200);
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/b.test/config").status, 403);
    EXPECT_EQ(as("super", "GET", "/rest/domain/b.test/config").status, 200);
    // Puts the domain back for the later tests on the same daemon, and the next line checks that
    // the empty value lets sysop in again.
    ASSERT_EQ(as("super", "POST", "/rest/domain/b.test/config", "{\"visible\":\"\"}").status, 200);
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/b.test/config").status, 200);
}

// Account creation by domain administrators: only "false" in
// "ac_dom_admin" bars them, never the system administrator.
TEST_F(RestDomain, AccountCreationRights)
{
    static const struct {
        // Stored by the built-in administrator before the row's request. The comparison is by
        // exact case: "false" bars aadmin, while "False" lets h3 through.
        const char* setting;
        const char* who;
        const char* method;
        const char* path;
        const char* body;
        // The rows depend on their order: h5 is created, badmin fails to delete it, then aadmin
        // deletes it.
        int status;
    } rows[] = {
        { "false", "aadmin", "GET", "/rest/domain/localhost/addacc", "", 403 },
        { "false", "aadmin", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h1\"}", 403 },
        { "false", "aadmin", "DELETE", "/rest/domain/localhost/addacc/700", "", 403 },
        { "false", "sysop", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h2\"}", 200 },
        { "False", "aadmin", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h3\"}", 200 },
        { "False", "badmin", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h4\"}", 403 },
        { "", "aadmin", "GET", "/rest/domain/localhost/addacc", "", 200 },
        { "", "aadmin", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h5\"}", 200 },
        { "", "user", "POST", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"h6\"}", 403 },
        { "", "badmin", "DELETE", "/rest/domain/localhost/addacc/h5", "", 403 },
        { "", "aadmin", "DELETE", "/rest/domain/localhost/addacc/h5", "", 200 },
        { "", "", "GET", "/rest/domain/localhost/addacc", "", 403 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.setting) + " " + r.who + " " + r.method + " " + r.path);
        ASSERT_EQ(as("super", "POST", "/rest/system/config", std::string("{\"ac_dom_admin\":\"") + r.setting + "\"}")
                      .status,
                  200);
        // Hashed after the setting is stored, so that only the row's own request lies between the
        // two hashes.
        std::string before = tables_hash();
        answer a = as(r.who, r.method, r.path, r.body);
        EXPECT_EQ(a.status, r.status) << a.body;
        if (r.status == 403) {
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(tables_hash(), before);
        }
    }
    // h1 was barred by "false", h4 and h6 came from callers without rights, and h5 was deleted
    // again. That leaves h2 from sysop and h3 made under "False".
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/users").body,
                 "sorted(a[\"name\"] for a in j if a[\"usertype\"] == \"hunts\")"),
              "['h2', 'h3']");
}

TEST_F(RestDomain, BadInputChangesNoFile)
{
    // Well-formed JSON with a value of 2,097,152 digits, so broken syntax cannot be the reason for
    // its refusal.
    std::string big = "{\"ani\":\"" + std::string(2 * 1024 * 1024, '7') + "\"}";
    static const struct {
        const char* who;
        const char* path;
        // A std::string and not a pointer, because some bodies are built from temporaries and the
        // static table must own its text. Several bodies put a valid member before a bad one, such
        // as "ani":"1" before "area_code":7; storing member by member would leave the first behind
        // and change the hash.
        std::string body;
    } rows[] = {
        { "aadmin", "/rest/domain/localhost/settings", "{\"type\":" },
        { "aadmin", "/rest/domain/localhost/settings", "[1]" },
        { "aadmin", "/rest/domain/localhost/settings", "{\"ani\":\"1\",\"area_code\":7}" },
        { "aadmin", "/rest/domain/localhost/settings", big },
        { "aadmin", "/rest/domain/localhost/user_settings/100", "{\"first_name\":" },
        { "aadmin", "/rest/domain/localhost/user_settings/100", "{\"first_name\":\"x\",\"password\":\"weak\"}" },
        { "aadmin", "/rest/domain/localhost/user_settings/100", "{\"first_name\":\"x\",\"ani\":5}" },
        { "sysop", "/rest/domain/localhost/config", "{\"alias\":\"localhost\"}" },
        { "aadmin", "/rest/domain/localhost/addacc", "{\"type\":" },
        { "aadmin", "/rest/domain/localhost/addacc", "[1]" },
        { "aadmin", "/rest/domain/localhost/addacc", "{\"type\":\"hunts\",\"account\":\"" + std::string(2 * 1024 * 1024, '7') + "\"}" },
        { "sysop", "/rest/domain/localhost/addacc", "{\"type\":\"admins\",\"account\":\"777\"}" },
        { "aadmin", "/rest/domain/localhost/addacc", "{\"type\":\"extensions\",\"account_ext\":\"../x\"}" },
        { "aadmin", "/rest/domain/localhost/addacc", "{\"type\":\"extensions\",\"account_ext\":\"a b\"}" },
        { "aadmin", "/rest/domain/localhost/addacc", "{\"type\":\"extensions\",\"account_ext\":\"555\",\"dialplan\":\"1\"}" },
    };
    for (const auto& r : rows) {
        // Cut to 60 characters to keep the two-megabyte bodies out of the failure message.
        SCOPED_TRACE(r.body.substr(0, 60));
        std::string before = tables_hash();
        answer a = as(r.who, "POST", r.path, r.body);
        EXPECT_GE(a.status, 400);
        EXPECT_LT(a.status, 500);
        EXPECT_EQ(tables_hash(), before);
    }
    // Members the administrator may not set are skipped, the rest stored.
    std::string before = as("sysop", "GET", "/rest/domain/localhost/settings").body;
    // Skipped members still get the "{}" of a successful POST, so the answer alone proves nothing.
    // The settings read before and after by sysop show that nothing was stored.
    EXPECT_EQ(as("aadmin", "POST", "/rest/domain/localhost/settings",
                 "{\"credit\":\"1000\",\"default_dialplan\":\"1\"}").body,
              "{}");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/settings").body, before);
    std::string user = as("sysop", "GET", "/rest/domain/localhost/user_settings/100").body;
    // The alias "a/b" is dropped in the same silent way as the two members aadmin may not set, and
    // 100 keeps its names.
    EXPECT_EQ(as("aadmin", "POST", "/rest/domain/localhost/user_settings/100",
                 "{\"credit\":\"1000\",\"dial_plan\":\"1\",\"alias\":[\"a/b\"]}").body,
              "{}");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/user_settings/100").body, user);
}

TEST_F(RestDomain, ListsAsClientsReadThem)
{
    answer list = as("aadmin", "GET", "/rest/domain/localhost/extensions");
    ASSERT_EQ(list.status, 200);
    // The accounts 700 and 800 and the hunts left by the earlier test are not extensions, and the
    // refused creations added none, so the fixture's hundred remain.
    EXPECT_EQ(py(list.body, "len(j)"), "100");
    EXPECT_EQ(py(list.body, "\",\".join(k for k, v in j[0])", true),
              "id,name,first_name,display_name,mb_enable,fax,email_address,tz,pcap,alias,cells,macs,credit,acdani,"
              "ani,epid,dial_plan,icon,disabled,pnp,position,department,building,euse,regs,dnd,cfa,last,vm,secure_pin")
        << "the fixture's PIN 100100 is weak under the medium policy";
    EXPECT_EQ(py(list.body, "[j[0][\"name\"], j[0][\"first_name\"], j[0][\"regs\"], j[0][\"pnp\"]]"),
              "['100', 'Phone', 0, 0]");
    // The literal is the text of sip_password_100, so the two must change together. The check has
    // to run before the password test, while that password is still the stored one.
    EXPECT_EQ(list.body.find("pw3f03a5d83c66"), std::string::npos);
    // "state" is the schedule service's answer, a stand-in until schedules exist.
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/srvflags").body,
                 "[(k, v) for k, v in j[0] if k != \"state\"], type(j[0][-1][1]).__name__", true),
              "[('name', '700'), ('display', '700'), ('mode', 'manual')] bool");
    // Both listed agents are logged in: neither has the group in its "loggedout".
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/acds").body,
              "[{\"name\":\"800\",\"display\":\"800\",\"agents\":[\"100\",\"101\"],\"all_agents\":[\"100\",\"101\"],"
              "\"calls\":0}]");
    answer codes = as("user", "GET", "/rest/user/self/starcodes");
    // A Python dict keeps the order of the text, so the first and last keys are those the daemon
    // wrote first and last.
    EXPECT_EQ(py(codes.body, "len(j), j[\"code_connect\"], list(j)[0], list(j)[-1]"),
              "61 *601 code_park code_ob");
}

TEST_F(RestDomain, SipPasswordChangedOverRest)
{
    ASSERT_EQ(sipp_register_when_up(sip_password_100), 0) << read_file(dir + "/sipp.out");
    std::string path = "/rest/domain/localhost/user_settings/100";
    // GET, POST of GET's text, GET: nothing moves.
    std::string first = as("aadmin", "GET", path).body;
    ASSERT_EQ(as("aadmin", "POST", path, first).body, "{}");
    EXPECT_EQ(as("aadmin", "GET", path).body, first);
    // A body with just the one member is enough to change the password.
    ASSERT_EQ(as("aadmin", "POST", path, std::string("{\"password\":\"") + new_sip_password + "\"}").body, "{}");
    EXPECT_EQ(sipp_register(sip_password_100, false), 0) << "the old password still passes: "
                                                         << read_file(dir + "/sipp.out");
    EXPECT_EQ(sipp_register(new_sip_password, true), 0) << read_file(dir + "/sipp.out");
    EXPECT_EQ(web->stop(), "");
    // Same directory, port and settings as before, so the new password can pass below only if it
    // was stored on disk.
    ASSERT_TRUE(start()) << web->log_text();
    EXPECT_EQ(sipp_register_when_up(new_sip_password), 0) << read_file(dir + "/sipp.out");
    // No retry is needed, since the registration just before has shown that the port is open.
    EXPECT_EQ(sipp_register(sip_password_100, false), 0) << read_file(dir + "/sipp.out");
}

// Runs after the password change: a name added over REST registers, a
// name taken away no longer does.
TEST_F(RestDomain, AliasesOverRestReachTheRegistrar)
{
    std::string path = "/rest/domain/localhost/user_settings/100";
    // Needs the password set by the test before. Run alone, this fails after all 40 tries, because
    // the daemon still has the fixture's password.
    ASSERT_EQ(sipp_register_when_up(new_sip_password), 0) << read_file(dir + "/sipp.out");
    // The registration just above has passed, so the port is open and the password right; what is
    // left to fail is the name.
    EXPECT_NE(sipp_register(new_sip_password, true, "ada"), 0) << "an unknown name registers";
    // The list sent replaces the stored one, so "100" is named again to keep it.
    ASSERT_EQ(as("aadmin", "POST", path, "{\"alias\":[\"100\",\"ada\"]}").body, "{}");
    EXPECT_EQ(py(as("aadmin", "GET", path).body, "j[\"alias\"]"), "['100', 'ada']");
    EXPECT_EQ(sipp_register(new_sip_password, true, "ada"), 0) << read_file(dir + "/sipp.out");
    // Leaving "ada" out of the list is what removes it; there is no separate delete request.
    ASSERT_EQ(as("aadmin", "POST", path, "{\"alias\":[\"100\"]}").body, "{}");
    EXPECT_NE(sipp_register(new_sip_password, true, "ada"), 0) << "a removed name still registers";
}

} // namespace
