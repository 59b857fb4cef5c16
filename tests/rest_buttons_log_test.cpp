// The domain log, the read-only lists, the billing hand-off, button
// templates, user buttons and the provisioning history on the running
// daemon, asked with curl (and one raw socket) and read with Python's json
// module, on a copy of the one-domain fixture (domain 1 "localhost") with a
// second domain "b.test", a system administrator "sysop", one
// administrator of each domain, devices 000413aaaa01 (extension 100) and
// 000413aaaa02 (101) in localhost and 000413bbbb01 in b.test, a b.test
// button template, three agent groups and three audio files. A SIPp phone
// registers for real; the model script is the system's own (script/js);
// the provisioning engine and the billing script are the test build's
// recorders (TELSRVD_TEST_BUTTONS, TELSRVD_TEST_BILLING:
// web/rest/test_rest_stubs.cpp), whose "Test:" lines the daemon's log
// shows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

using answer = http_answer;

// The doubled escapes leave backslash-quote pairs in the string, so a layout can be pasted inside
// a quoted value of a JSON body. There layout_b reads "buttons":"{\"buttons\":...}", and the
// parsed value is itself JSON text with the number 7.
const char layout_a[] = "{\\\"buttons\\\":[{\\\"number\\\":\\\"1\\\"},{\\\"number\\\":\\\"2\\\"}]}";
const char layout_b[] = "{\\\"buttons\\\":[{\\\"number\\\":\\\"7\\\"}]}";

// One daemon and one data folder serve every test of the suite, so what a test saves stays for the
// tests after it. A new test must leave device 000413aaaa01 with its button 5 and localhost
// without templates, because tests below start from or compare against exactly that.
class RestButtonsLog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning before web is set is what makes SetUp skip each test when a tool is missing.
        if (!have("curl") || !have("python3") || !have("sipp"))
            return;
        web = new web_daemon("rest_buttons_log");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        // An ofstream does not create folders, so the folders written to below have to exist
        // first.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/macs' '" + dir + "/btmpl' '" + dir + "/acds' '" +
                           dir + "/audiofiles' '" + dir + "/pbxwebai'"));
        put_rest_admins(dir);
        // Agent groups 800 (100 an agent, logged in), 801 (disabled) and
        // 802 (100 logged out; its outbound caller ID).
        const char* groups[][4] = { { "101", "800", "1", "<ani>Main:1 6175550100</ani>" },
                                    { "102", "801", "2", "<disabled>true</disabled>" },
                                    { "103", "802", "3", "<ani>Only:5</ani>" } };
        // Each entry makes three linked rows. For { "101", "800", "1", ... } these are
        // users/101.xml of type acds, whose id column names acds/1.xml, and user_alias/101.xml,
        // which gives account 101 the name 800. The last element is extra columns for the users
        // row.
        for (const auto& g : groups) {
            put_row(dir + "/users/" + g[0] + ".xml", std::string("<alias>") + g[0] + "</alias><domain>1</domain><id>" + g[2] +
                                                         "</id><type>acds</type>" + g[3]);
            put_row(dir + "/user_alias/" + g[0] + ".xml", std::string("<display>") + g[1] + "</display><domain>1</domain><name>" +
                                                              g[1] + "</name><type>acc</type><user>" + g[0] + "</user>");
            put_row(dir + "/acds/" + g[2] + ".xml", "<all_agents>100</all_agents><minstaff>0</minstaff>");
        }
        // Each index.txt holds the highest row number plus one: 4 after acds rows 1 to 3, 104
        // after account 103. A row added above needs its index raised as well, or a newly created
        // row could land on it.
        std::ofstream(dir + "/acds/index.txt") << "4";
        std::ofstream(dir + "/users/index.txt") << "104";
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        // 103 is the users row of group 802, not its number, which is why ReadOnlyLists expects
        // "outbound" to be true for 802 alone.
        ASSERT_TRUE(add_columns(dir + "/users/1.xml", "<acdani>103</acdani>"));
        // The new columns go in front of the closing tag, whose length is the 6 passed to replace.
        // If the row had no such tag, find would return npos and replace would throw. web_pass is
        // the password session_of logs in with, and loggedout 103 is again the users row of group
        // 802.
        std::string ext100 = read_file(dir + "/extensions/1.xml");
        // log_register: its registration changes go to the REGISTER log.
        ext100.replace(ext100.find("</row>"), 6,
                       "<web_pass>Webpw-100-Pass</web_pass><loggedout>103</loggedout><log_register>5</log_register></row>");
        std::ofstream(dir + "/extensions/1.xml", std::ios::binary) << ext100;
        // The layout is JSON inside an XML element, so its quotes are written as entities.
        // UserButtonsChangeOnlyAssignedDevicesWithOwnTemplates expects it back with plain quotes
        // and the number 5.
        put_row(dir + "/macs/1.xml", std::string("<adr>000413aaaa01</adr><domain>1</domain><user>1</user>"
                                                 "<pass>Device-Secret-1</pass><vendor>snom</vendor><model>D785</model>"
                                                 "<version>10.1</version><buttons>") + "{&quot;buttons&quot;:[{&quot;number&quot;:&quot;5&quot;}]}" +
                                         "</buttons>");
        // This row has no buttons column on purpose: the user buttons test expects a generated
        // layout for it and checks that the generated text is not written back here.
        put_row(dir + "/macs/2.xml", "<adr>000413aaaa02</adr><domain>1</domain><user>2</user><pass>Device-Secret-2</pass>"
                                     "<vendor>snom</vendor><model>D785</model>");
        put_row(dir + "/macs/3.xml", "<adr>000413bbbb01</adr><domain>2</domain><pass>B-Secret-3</pass>");
        std::ofstream(dir + "/macs/index.txt") << "4";
        // The foreign template takes row 1, so the tests use id 1 as the template that localhost
        // must be able neither to preview nor to assign, and a new localhost template has to get
        // another id.
        put_row(dir + "/btmpl/1.xml", "<name>Theirs</name><domain>2</domain><buttons>{}</buttons>");
        std::ofstream(dir + "/btmpl/index.txt") << "2";
        // Row 1 has no domain and is expected in both the localhost and the system list. Row 2
        // belongs to b.test and must be missing from the localhost list.
        put_row(dir + "/audiofiles/1.xml", "<name>moh.wav</name><atype>moh</atype><desc>Music</desc>");
        put_row(dir + "/audiofiles/2.xml", "<name>b.wav</name><atype>ring</atype><desc>B</desc><domain>2</domain>");
        put_row(dir + "/audiofiles/3.xml", "<name>own.wav</name><atype>prompt</atype><desc>Ours</desc><domain>1</domain>");
        std::ofstream(dir + "/audiofiles/index.txt") << "4";
        // The system scripts, whose model script answers the catalogue.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_path("script/js") + "'/* '" + dir + "/js/'"));
        // The file names us before uk, while the expected lists have uk first, so a reply in mere
        // file order would fail. The German dictionary below translates us only, which shows that
        // uk keeps its own name when there is no entry.
        std::ofstream(dir + "/pbxwebai/dialplans.xml")
            << "<dialplans default=\"us\"><plan name=\"us\" style=\"nanpa\"><vendor pattern=\"snom\">x</vendor></plan>"
               "<plan name=\"uk\" style=\"row\"><vendor pattern=\"snom\">y</vendor></plan></dialplans>";
        std::ofstream(dir + "/pbxwebai/dict.json") << "{\"en\":{},\"de\":{\"dialplans\":{\"us\":\"Nordamerika\"}}}";
        std::string line = users_csv_line(dir, "100");
        ASSERT_FALSE(line.empty());
        // SIPp takes the first line of an injection file as the order in which to use the data
        // lines. The single data line is enough for the one call the log test makes.
        std::ofstream(dir + "/100.csv") << "SEQUENTIAL\n" << line << "\n";
        // The port is chosen here rather than by the daemon, because the log test has to pass it
        // to SIPp.
        sip_port = free_loopback_port(SOCK_DGRAM);
        // Both switches must be in the environment when the daemon starts. The result of start is
        // kept in up and asserted only after they are unset, so a failed start does not leave them
        // set for the rest of the test process.
        setenv("TELSRVD_TEST_BUTTONS", "1", 1);
        setenv("TELSRVD_TEST_BILLING", "1", 1);
        bool up = web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                               { "pw_user", "admin" },
                               { "pw_pass", md5_of("Super-Pass-1") },
                               { "migrate_buttons", "true" },
                               { "http_content", "plain" } });
        unsetenv("TELSRVD_TEST_BUTTONS");
        unsetenv("TELSRVD_TEST_BILLING");
        ASSERT_TRUE(up) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        // web is still null when the suite was skipped for a missing tool.
        if (web != nullptr) {
            // Kept beside the working folder for a failure's reader.
            std::ofstream(dir + "/daemon.log", std::ios::binary) << web->log_text();
            // This is an EXPECT because an ASSERT would return here and leave the daemon object
            // undeleted.
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or sipp missing";
    }

    // who: "sysop", "aadmin", "badmin" (Basic), "user" (100's session) or
    // "asession" (aadmin's session: the connection is bound to localhost,
    // whose log then gets the request's lines).
    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " ";
        if (who == "user" || who == "asession")
            args += "-b 'session=" + session_of(who) + "' ";
        else
            args += "-u '" + rest_admin_login(who) + "' ";
        return web->json_request(args, path, body);
    }
    // Logs in once for each name and keeps the session id for the whole suite. The reference
    // points into the map, so assigning to it fills the cache, and an empty id from a failed login
    // is tried again on the next call. Any name other than "user" logs in as aadmin.
    static std::string session_of(const std::string& who)
    {
        static std::map<std::string, std::string> ids;
        std::string& id = ids[who];
        if (!id.empty())
            return id;
        std::string login = who == "user" ? "100@localhost " + md5_of("Webpw-100-Pass")
                                          : "aadmin@localhost " + md5_of("Aadmin-Pass-1");
        std::ofstream(dir + "/login.json") << "{\"name\":\"auth\",\"value\":\"" << login << "\"}";
        // The reply is a JSON string, so the quotes around it are cut off: "abc" with its quotes
        // has size 5 and substr(1, 3) gives abc. A reply that is not quoted, or is just two
        // quotes, counts as a failed login.
        std::string out = run("timeout 60 curl -s -X POST --data-binary @'" + dir + "/login.json' " +
                              web->url("/rest/system/session"));
        id = out.size() > 2 && out[0] == '"' ? out.substr(1, out.size() - 2) : "";
        return id;
    }
    // A Python expression over the parsed answer j, printed.
    static std::string py(const std::string& json, const std::string& expression)
    {
        // The answer goes through a file, so its content needs no shell quoting. The expression
        // does stand inside single quotes and must not contain any itself. Results are printed as
        // Python writes them, hence expected values such as "True" or "['0']". Error output is
        // merged in, so a body that is not JSON shows its traceback in the failed comparison.
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys,re; j=json.load(open(sys.argv[1])); print(" + expression +
                              ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Searches the log as a whole, including lines caused by earlier tests, so a text to wait for
    // has to be specific to the request just made, for instance by its template id or action.
    static bool logged(const std::string& text) { return web->log_text().find(text) != std::string::npos; }
    static bool wait_logged(const std::string& text)
    {
        return wait_until_true([&] { return logged(text); }, 60000, 100);
    }
    // Returns a printed list, which keeps two cases apart: "[]" means the device is not among the
    // user's devices, "['']" means it is there with an empty field.
    static std::string device_field(const std::string& who, const std::string& user, const std::string& mac,
                                    const std::string& field)
    {
        answer a = as(who, "GET", "/rest/user/" + user + "/buttons");
        return py(a.body, "[d[\"" + field + "\"] for d in j if d[\"mac\"] == \"" + mac + "\"]");
    }

    static web_daemon* web;
    static std::string dir;
    static int sip_port;
};

web_daemon* RestButtonsLog::web = nullptr;
std::string RestButtonsLog::dir;
int RestButtonsLog::sip_port = 0;

TEST_F(RestButtonsLog, DomainLogShowsTheDomainsOwnEntriesWithoutSecrets)
{
    ASSERT_NE(session_of("asession"), "");
    // The level is raised first and the log cleared second, so that what remains begins with the
    // DELETE's own reply line. The order check further down relies on that first entry.
    for (const char* who : { "asession", "badmin" }) {
        std::string domain = std::string(who) == "asession" ? "localhost" : "b.test";
        ASSERT_EQ(as(who, "POST", "/rest/domain/" + domain + "/settings", "{\"log_level\":\"register=9 webserver=9\"}").status,
                  200);
        answer cleared = as(who, "DELETE", "/rest/domain/" + domain + "/log");
        EXPECT_EQ(cleared.status, 200);
        EXPECT_EQ(cleared.body, "{}");
    }
    // With -timeout_error a phone that gets no answer makes SIPp exit with an error instead of
    // success. system waits for the exit, so the registration exchange is over before the requests
    // below are sent.
    std::string command = "timeout 60 sipp -sf '" + source_path("tests/fixtures/sip/rest_phone_once.xml") + "' -inf '" +
                          dir + "/100.csv' -key expires 300 -i 127.0.0.1 -p " +
                          std::to_string(free_loopback_port(SOCK_DGRAM)) +
                          " -m 1 -timeout 30s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) + " >'" + dir +
                          "/sipp.out' 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << read_file(dir + "/sipp.out");
    // A generated file and the devices' pages, whose passwords must stay
    // out of the log.
    answer file = as("asession", "GET", "/rest/user/100@localhost/generated?id=4");
    // Proves that the password really was in a reply; without this, its absence from the log would
    // show nothing.
    EXPECT_NE(file.body.find("Generated-Secret-1"), std::string::npos);
    ASSERT_EQ(as("asession", "GET", "/rest/user/100@localhost/generated").status, 200);
    ASSERT_EQ(as("asession", "GET", "/rest/user/100@localhost/buttons").status, 200);

    answer log;
    // Each poll is a logged request too, so the log may grow with every round. log is captured by
    // reference and keeps the last answer, on which all the checks below work.
    ASSERT_TRUE(wait_until_true([&] {
        log = as("asession", "GET", "/rest/domain/localhost/log");
        return py(log.body, "any(e[\"group\"] == \"REGISTER\" for e in j)") == "True";
    }, 60000, 100)) << log.body;
    EXPECT_EQ(log.status, 200);
    // "ts" is a bare number of seconds with three decimals.
    std::smatch m;
    // The stamps are checked in the raw text because a parsed number would lose its form: 12.500
    // would come back as 12.5, and a quoted stamp could not be told by its digits alone.
    std::string rest = log.body;
    int stamps = 0;
    std::regex ts("\"ts\":([^,]*),");
    while (std::regex_search(rest, m, ts)) {
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("^\\d+\\.\\d{3}$"))) << m[1].str();
        stamps++;
        // m points into rest, so nothing may read m after this assignment until the next search
        // has filled it again.
        rest = m.suffix();
    }
    // Without a minimum, a log with no stamps would pass the loop above, and the order check below
    // needs at least two entries to compare.
    EXPECT_GT(stamps, 1);
    EXPECT_EQ(py(log.body, "all(j[i][\"ts\"] <= j[i + 1][\"ts\"] for i in range(len(j) - 1))"), "True") << "oldest first";
    // This exact set also makes the next check sound: with only these two groups, the first
    // letters R and W identify an entry's group.
    EXPECT_EQ(py(log.body, "sorted(set(e[\"group\"] for e in j))"), "['REGISTER', 'WEBSERVER']");
    // The DELETE's reply line, the phone's registration, then the requests
    // that followed it.
    std::string groups = py(log.body, "\"\".join(e[\"group\"][0] for e in j)");
    // For example, WRRWW matches, while RWW fails for lack of a leading W and WWW for lack of a
    // registration.
    EXPECT_TRUE(std::regex_match(groups, std::regex("^W[WR]*R[WR]*W$"))) << groups;
    // Shows that the request whose reply held the password was itself logged, which gives the
    // search for secrets below its meaning.
    EXPECT_NE(log.body.find("REST: GET /rest/user/100@localhost/generated"), std::string::npos);
    for (const char* secret : { "Generated-Secret", "Device-Secret", "pw3f03a5d83c66", "Aadmin-Pass-1" })
        EXPECT_EQ(log.body.find(secret), std::string::npos) << secret;

    answer other = as("badmin", "GET", "/rest/domain/b.test/log");
    EXPECT_EQ(other.status, 200);
    // Lists the offending entries rather than a yes or no, so a failure shows which line of
    // localhost leaked into the other domain's log.
    EXPECT_EQ(py(other.body, "[e for e in j if e[\"group\"] == \"REGISTER\" or \"localhost\" in e[\"msg\"] + e[\"att\"]]"), "[]")
        << other.body;
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/localhost/log").status, 403);
}

TEST_F(RestButtonsLog, TemplatesFollowedByBothCachesAndPreviewsStayInTheDomain)
{
    // defaults is, like buttons, JSON text carried in a JSON string, which is why its quotes are
    // escaped twice here and the list check below has to call json.loads on it.
    std::string create = std::string("{\"name\":\"Desk\",\"models\":\"D785\",\"buttons\":\"") + layout_a +
                         "\",\"defaults\":\"[{\\\"vendor\\\":\\\"snom\\\",\\\"model\\\":\\\"D785\\\"}]\"}";
    answer made = as("aadmin", "POST", "/rest/domain/localhost/button_templates", create);
    ASSERT_EQ(made.status, 200);
    std::string id = made.body;
    ASSERT_TRUE(std::regex_match(id, std::regex("^[0-9]+$"))) << id;
    EXPECT_NE(id, "1") << "b.test's template keeps its row";
    // The numbers after "after" follow the layout that was just saved: 1,2 for layout_a, 7 once
    // layout_b replaces it, and none when the template is gone.
    EXPECT_TRUE(wait_logged("Test: set_model_button_defaults 1 " + id +
                            " [{\"vendor\":\"snom\",\"model\":\"D785\"}] after 1,2"));
    answer list = as("aadmin", "GET", "/rest/domain/localhost/button_templates");
    EXPECT_EQ(py(list.body, "[(t[\"id\"], t[\"name\"], t[\"models\"], json.loads(t[\"defaults\"])[0][\"vendor\"]) for t in j]"),
              "[(" + id + ", 'Desk', 'D785', 'snom')]");

    // The change leaves out models and defaults. The missing defaults reach the recorder as an
    // empty text, hence the two spaces before "after" in the expected line.
    std::string change = std::string("{\"name\":\"Desk 2\",\"buttons\":\"") + layout_b + "\"}";
    EXPECT_EQ(as("aadmin", "POST", "/rest/domain/localhost/button_templates?id=" + id, change).body, id);
    EXPECT_TRUE(wait_logged("Test: set_model_button_defaults 1 " + id + "  after 7"));
    // The preview is the bare array of buttons, without the object around it that the saved layout
    // has.
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/button_templates?id=" + id + "&mac=000413aaaa01&user=100").body,
              "[{\"number\":\"7\"}]");
    // Another tenant's template or device, or an unknown one.
    for (const std::string& query : { std::string("id=1&mac=000413aaaa01"), "id=" + id + "&mac=000413bbbb01",
                                      "id=" + id + "&mac=000413ffff01" })
        EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/button_templates?" + query).body, "false") << query;
    // The model script shipped with the system answers for its example phone.
    answer script = as("aadmin", "GET", "/rest/domain/localhost/button_templates?vendor=Examplephone&model=EP-10");
    // Number and type are joined, so '1line' is button 1 of type line and '2' is a button with an
    // empty type.
    EXPECT_EQ(py(script.body, "[b[\"number\"] + b[\"type\"] for b in j[\"buttons\"]]"), "['1line', '2', '3', '4']");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/button_templates?vendor=Nophone&model=X").body, "");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/button_templates?id=all").body,
              "[{\"vendor\":\"Examplephone\",\"models\":[\"EP-10\",\"EP-20\"]}]");

    // Saving an empty layout removes the template. The reply is still its id, so the removal is
    // proved by the recorder's "none" and the empty list that follows.
    EXPECT_EQ(as("aadmin", "POST", "/rest/domain/localhost/button_templates?id=" + id, "{\"name\":\"Desk 2\",\"buttons\":\"\"}").body,
              id);
    EXPECT_TRUE(wait_logged("Test: set_model_button_defaults 1 " + id + "  after none"));
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/button_templates").body, "[]");
    answer put = as("aadmin", "PUT", "/rest/domain/localhost/button_templates", "{}");
    EXPECT_EQ(put.status, 404);
    EXPECT_TRUE(wait_logged("REST: Unsupported call for domain button templates"));
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/localhost/button_templates").status, 403);
    EXPECT_NE(read_file(dir + "/btmpl/1.xml").find("Theirs"), std::string::npos);
}

TEST_F(RestButtonsLog, UserButtonsChangeOnlyAssignedDevicesWithOwnTemplates)
{
    const std::string original = "['{\"buttons\":[{\"number\":\"5\"}]}']";
    // Pins the starting layout, since the refusals below are judged by it being unchanged.
    ASSERT_EQ(device_field("aadmin", "100@localhost", "000413aaaa01", "buttons"), original);
    static const struct {
        const char* mac;
        const char* templ;
        const char* answer;
    } refused[] = {
        { "000413aaaa01", "1", "true" },  // b.test's template
        { "000413aaaa02", "0", "true" },  // 101's phone
        { "000413ffff01", "0", "false" }, // no such device
    };
    // The reply does not tell whether anything was stored: the first two cases answer "true"
    // although the change is refused, and only an unknown device gives "false". That is why the
    // device is read again after the loop.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.mac);
        std::string body = std::string("{\"mac\":\"") + r.mac + "\",\"buttons\":\"" + layout_b + "\",\"template\":\"" +
                           r.templ + "\"}";
        answer a = as("aadmin", "POST", "/rest/user/100@localhost/buttons", body);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, r.answer);
    }
    EXPECT_EQ(device_field("aadmin", "100@localhost", "000413aaaa01", "buttons"), original);
    EXPECT_EQ(device_field("aadmin", "100@localhost", "000413aaaa01", "template"), "['']");
    // 101's phone shows generated buttons, and its row stays empty.
    EXPECT_EQ(device_field("aadmin", "101@localhost", "000413aaaa02", "buttons"),
              "['{\"buttons\":[{\"number\":\"upgraded snom D785\"}]}']");
    // The generated layout is made for the reply only; a row that had been filled on reading would
    // contain the word.
    EXPECT_EQ(read_file(dir + "/macs/2.xml").find("upgraded"), std::string::npos);

    // Template "0" goes with a layout of the user's own. Unlike the refused requests, this one
    // names a device assigned to the user, so both the layout and the "0" must be there when read
    // back.
    std::string body = std::string("{\"mac\":\"000413aaaa01\",\"buttons\":\"") + layout_b + "\",\"template\":\"0\"}";
    EXPECT_EQ(as("user", "POST", "/rest/user/self/buttons", body).body, "true");
    EXPECT_EQ(device_field("user", "self", "000413aaaa01", "buttons"), "['{\"buttons\":[{\"number\":\"7\"}]}']");
    EXPECT_EQ(device_field("user", "self", "000413aaaa01", "template"), "['0']");
    EXPECT_TRUE(wait_logged("Resync accounts initiated from the web interface on user id 1"));
    EXPECT_EQ(as("badmin", "GET", "/rest/user/100@localhost/buttons").status, 403);
}

TEST_F(RestButtonsLog, BillingAnswersFromTheScriptOrTheDeadline)
{
    answer got = as("aadmin", "GET", "/rest/domain/localhost/billing");
    EXPECT_EQ(got.status, 200);
    // The recorder echoes the action and body it was given, so this shows that a GET is passed on
    // as "retrieve" with no body.
    EXPECT_EQ(got.body, "{\"action\":\"retrieve\",\"json\":\"\"}");
    EXPECT_TRUE(wait_logged("Test: js_bill_account 1 retrieve -"));
    got = as("aadmin", "POST", "/rest/domain/localhost/billing?action=x", "{\"a\":1}");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"action\":\"x\",\"json\":\"{\\\"a\\\":1}\"}");
    EXPECT_TRUE(wait_logged("Test: js_bill_account 1 x {\"a\":1}"));
    // A POST without an action parameter becomes "update"; the request before it shows that a
    // given action is passed through unchanged.
    got = as("aadmin", "POST", "/rest/domain/localhost/billing", "{\"b\":2}");
    EXPECT_TRUE(wait_logged("Test: js_bill_account 1 update {\"b\":2}"));
    // Here the script is reached and fails, while the DELETE below is turned down as unsupported.
    // Both give 404, so the log line is what identifies the second case.
    got = as("aadmin", "POST", "/rest/domain/localhost/billing?action=fail", "{}");
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, "");
    got = as("aadmin", "DELETE", "/rest/domain/localhost/billing");
    EXPECT_EQ(got.status, 404);
    EXPECT_TRUE(wait_logged("REST: Unsupported call for domain billinfo"));

    // No answer: the deadline's 504; the script's late answer must not
    // reach the next request on the same connection.
    std::string late = dir + "/late.py";
    // Both requests must share one connection, which separate curl runs would not do, so the
    // script keeps a single socket. ask reads exactly the announced length. A stray late answer
    // would therefore be taken as the reply to the second request, and the word "late" from its
    // echoed action would show in the output.
    std::ofstream(late) << R"(import base64, socket, sys, time
auth = base64.b64encode(b"aadmin:Aadmin-Pass-1").decode()
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
def ask(path, method="GET"):
    s.sendall(("%s %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic %s\r\nContent-Length: 0\r\n\r\n" % (method, path, auth)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, body = data.split(b"\r\n\r\n", 1)
    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
    while len(body) < length:
        body += s.recv(65536)
    return head.split(b"\r\n")[0].decode(), body.decode()
print(ask("/rest/domain/localhost/billing?action=late", "POST"))
sys.stdout.flush()
open(sys.argv[2], "w").close()
# The test writes the file once the script's late answer went out.
while not open(sys.argv[3]).read():
    time.sleep(0.05)
print(ask("/rest/domain/localhost/audiofiles"))
)";
    std::string go = dir + "/late.go", sent = dir + "/late.sent";
    // The script opens this file for reading as soon as it starts to wait, so it has to exist,
    // still empty, before the script runs.
    std::ofstream(sent).close();
    process_guard guard;
    pid_t pid = start_shell("exec timeout 120 python3 '" + late + "' " + std::to_string(web->http_port) + " '" + go + "' '" +
                                sent + "' >'" + dir + "/late.out' 2>&1",
                            guard);
    ASSERT_GT(pid, 0);
    // The script flushes its first result before it creates this file, so late.out holds the 504
    // line once the file is there.
    ASSERT_TRUE(wait_until_true([&] { return access(go.c_str(), F_OK) == 0; }, 60000, 100)) << read_file(dir + "/late.out");
    EXPECT_EQ(read_file(dir + "/late.out"), "('HTTP/1.1 504 Gateway Timeout', '')\n");
    // The second request may go out only after the late answer was sent; asked earlier, it could
    // pass without having met that answer at all.
    ASSERT_TRUE(wait_logged("Test: billing late answer sent"));
    std::ofstream(sent) << "1";
    int status = 0;
    // Python may hold its last print back until it exits, so the output is read only after the
    // process has ended.
    waitpid(pid, &status, 0);
    std::string out = read_file(dir + "/late.out");
    EXPECT_NE(out.find("('HTTP/1.1 200 Ok', '[{\"id\":3,\"name\":\"own.wav\""), std::string::npos) << out;
    EXPECT_EQ(out.find("late"), std::string::npos) << out;
}

TEST_F(RestButtonsLog, ReadOnlyLists)
{
    answer acd = as("aadmin", "GET", "/rest/user/100@localhost/acd");
    EXPECT_EQ(acd.status, 200);
    // The ids are users rows, not acds rows. The disabled 801 is missing, 802 is logged out
    // through the loggedout column, and the number is cut to its last ten digits, which leaves it
    // empty for 802.
    EXPECT_EQ(py(acd.body, "[(g[\"name\"], g[\"id\"], g[\"login\"], g[\"outbound\"], g[\"number\"][-10:]) for g in j]"),
              "[('\"800\" <sip:800@localhost>', 101, True, False, '6175550100'), ('\"802\" <sip:802@localhost>', 103, False, True, '')]");
    EXPECT_EQ(as("aadmin", "GET", "/rest/user/101@localhost/acd").body, "[]");

    // The domain's own file comes before the shared one, and the entries carry no "domain" key,
    // unlike those in the system list below.
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/audiofiles").body, "[(f[\"id\"], f[\"name\"], \"domain\" in f) for f in j]"),
              "[(3, 'own.wav', False), (1, 'moh.wav', False)]");
    EXPECT_EQ(py(as("sysop", "GET", "/rest/system/audiofiles").body, "[(f[\"id\"], f[\"domain\"]) for f in j]"),
              "[(1, ''), (2, '2'), (3, '1')]");
    EXPECT_EQ(as("aadmin", "GET", "/rest/system/audiofiles").status, 403);

    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/pnp_dialplans").body,
              "[{\"id\":\"uk\",\"name\":\"uk\"},{\"id\":\"us\",\"name\":\"us\"}]");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/pnp_dialplans/de").body,
              "[{\"id\":\"uk\",\"name\":\"uk\"},{\"id\":\"us\",\"name\":\"Nordamerika\"}]");

    answer syslog = as("user", "GET", "/rest/user/self/syslog");
    EXPECT_EQ(syslog.status, 403);
    // Checks the headers of the refusal as well: a 403 must not carry the caching header.
    EXPECT_EQ(syslog.head.find("Cache-Control"), std::string::npos) << syslog.head;
    EXPECT_EQ(as("sysop", "GET", "/rest/user/100@localhost/syslog").body, "[]");
}

} // namespace
