// The system administrator's REST resources on the running daemon: a copy
// of the one-domain fixture cut to five extensions (100 to 104), with a
// system administrator "sysop", a domain administrator "dadmin", a web
// password for 100 and three more aliases (+12, 123456, 12345). Peers:
// openssl makes the keys and reads the certificates back, curl asks (from
// 127.0.0.2 too, for the access lists), SIPp registers three phones, an
// aiosmtpd sink takes the test mail, and Python's json reads the answers.
#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <string>

#include "net/tunnel_test_util.h"
#include "tests/web_daemon_util.h"

namespace {

// Strips line ends and blanks from the end only, so command output can be compared with plain
// text: "45 \r\n" becomes "45". The empty check comes first because back() on an empty string is
// undefined.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

using answer = http_answer;

class RestSystemAdmin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves web null, which SetUp turns into a skip. The aiosmtpd check names
        // /usr/bin/python3 because the sink runs under that interpreter, and a python3 found
        // through PATH may have other modules.
        if (!have("curl") || !have("python3") || !have("openssl") || !have("sipp") ||
            system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            return;
        web = new web_daemon("rest_system_admin");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        // The rows are cut and added before the daemon starts, so it does not see its files change
        // under it.
        cut_fixture();
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        sip_port = free_loopback_port(SOCK_DGRAM);
        smtp_port = free_loopback_port(SOCK_STREAM);
        sink = new tunnel_test::peer_process();
        sink->interpreter = "/usr/bin/python3";
        sink->script = "features/email/testdata/smtp_peer.py";
        // The sink must be listening before the daemon starts, because the daemon's start notice
        // is mailed to the same list.
        ASSERT_TRUE(sink->start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
        ASSERT_NE(sink->wait_line("ready"), "");
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                                 { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                                 { "email_from", "PBX &lt;pbx@example.com&gt;" },
                                 { "email_list_performance", "ops@example.com" } }))
            << web->log_text();
        // Three sessions of falling rights: system administrator, domain administrator and
        // extension user. An empty id means that the login was refused.
        sysop = login("sysop", "sysoppw");
        ASSERT_NE(sysop, "");
        dadmin = login("dadmin", "dompw");
        ASSERT_NE(dadmin, "");
        user = login("100", "webpw100");
        ASSERT_NE(user, "");
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
        // The sink is still null when setup returned early or failed before making it, so stop()
        // needs the check; delete takes a null pointer.
        if (sink != nullptr)
            sink->stop();
        delete sink;
        sink = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3, openssl, sipp or python3-aiosmtpd missing";
    }

    // Five extensions are left; three aliases are added.
    static void cut_fixture()
    {
        // Rows 1 to 5 stay under the same number in each of the three folders; row 1 is extension
        // 100 and row 5 is 104. The counts of 5 in the status, domain and user tests rest on this
        // cut.
        ASSERT_TRUE(run_ok("cd '" + dir + "' && for n in $(seq 6 100); do rm -f users/$n.xml extensions/$n.xml "
                           "user_alias/$n.xml; done"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        // This row names no domain while the next one is tied to domain 1. That difference is what
        // gives sysop answers where dadmin gets 403.
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>sysoppw</password>");
        put_row(dir + "/admins/2.xml", "<name>dadmin</name><domain>1</domain><password>dompw</password>");
        // The index holds one more than the highest row number: 3 after rows 1 and 2, and below
        // 104 after alias row 103. A new row needs this figure raised with it.
        std::ofstream(dir + "/admins/index.txt") << "3";
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>webpw100</web_pass>"));
        // Only this alias has a display name and a text; the numbers resource is expected to
        // return them as display and cnam.
        put_row(dir + "/user_alias/101.xml", "<display>Main</display><domain>1</domain><name>+12</name><text>ACME</text>"
                                             "<type>acc</type><user>2</user>");
        put_row(dir + "/user_alias/102.xml", "<domain>1</domain><name>123456</name><type>acc</type><user>3</user>");
        // The counterexample for the numbers resource: +12 and 123456 are expected in its list,
        // 12345 is not.
        put_row(dir + "/user_alias/103.xml", "<domain>1</domain><name>12345</name><type>acc</type><user>4</user>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
    }

    static answer curl(const std::string& args)
    {
        // The option -D - writes the headers to standard output in front of the body, so one
        // string holds both for curl_answer to split. When args has -o, the body goes to that file
        // and only the head is left here. The timeout keeps a hanging request from stopping the
        // suite.
        return curl_answer(run("timeout 60 curl -s -D - " + args + " 2>&1"));
    }
    // A request with the session's cookie; a body from a file when it
    // starts with "@".
    static answer as(const std::string& session, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& extra = "")
    {
        // An empty session sends no cookie, which is how login asks before it has one.
        std::string args = extra + " -X " + method + " ";
        if (!session.empty())
            args += "-b 'session=" + session + "' ";
        // The body stands in single quotes in a shell command, so it must not contain one itself.
        // With --data-binary, line breaks are sent unchanged.
        if (!body.empty())
            args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
        return curl(args + web->url(path));
    }
    // The daemon takes the name and the MD5 of the password with a space between them, and answers
    // with the session id as a JSON string. The quotes are cut off here. An answer such as false,
    // or an empty string with its two quotes, counts as refused and gives "".
    static std::string login(const std::string& name, const std::string& password)
    {
        answer a = as("", "POST", "/rest/system/session",
                      "{\"name\":\"auth\",\"value\":\"" + name + " " + md5_of(password) + "\"}");
        if (a.body.size() < 3 || a.body[0] != '"')
            return "";
        return a.body.substr(1, a.body.size() - 2);
    }
    // A Python expression over the parsed answer j (pairs: the members of
    // an object as a list of (name, value)), printed.
    static std::string py(const std::string& json, const std::string& expression)
    {
        // Each call overwrites the same file. The expression stands in single quotes in the shell,
        // so its strings need double quotes. Errors are sent to the output too: a Python traceback
        // becomes the result and shows up in the failed comparison.
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        return trimmed(run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); "
                           "pairs=json.load(open(sys.argv[1]), object_pairs_hook=list); print(" +
                           expression + ")' '" + dir + "/answer.json' 2>&1"));
    }
    // The upload body of a certificate and key file pair, written by Python.
    static std::string upload_body(const std::string& type, const std::string& cert, const std::string& key)
    {
        // Python does the JSON quoting, since a PEM file is full of line breaks that must become
        // \n inside a string. The text passes through files and not through the shell's command
        // line.
        std::string file = dir + "/upload-" + type + ".json";
        run_ok("python3 -c 'import json,sys; open(sys.argv[1],\"w\").write(json.dumps({\"type\":sys.argv[2],"
               "\"public\":open(sys.argv[3]).read(),\"private\":open(sys.argv[4]).read()}))' '" +
               file + "' '" + type + "' '" + cert + "' '" + key + "'");
        // The leading "@" makes curl read the body from the file when as() passes it on.
        return "@" + file;
    }

    // Both pointers are owned by the suite: made in SetUpTestSuite, deleted and set back to null
    // in TearDownTestSuite.
    static web_daemon* web;
    static tunnel_test::peer_process* sink;
    // The folder of the installation, then three session ids; sysop, dadmin and user hold ids and
    // not login names.
    static std::string dir, sysop, dadmin, user;
    static int sip_port, smtp_port;
};
web_daemon* RestSystemAdmin::web = nullptr;
tunnel_test::peer_process* RestSystemAdmin::sink = nullptr;
std::string RestSystemAdmin::dir, RestSystemAdmin::sysop, RestSystemAdmin::dadmin, RestSystemAdmin::user;
int RestSystemAdmin::sip_port = 0, RestSystemAdmin::smtp_port = 0;

// Each pair is uploaded, found again in the list by subject and expiry, and downloaded for a byte
// comparison. A key that does not match, a reload and callers without the right follow.
TEST_F(RestSystemAdmin, CertificatesMadeByOpensslGoInAndComeBackAsTheyWere)
{
    std::string c = dir + "/certs";
    // The three server certificates run for 90, 45 and 30 days, so their expiry differs as well as
    // their name. In chain.pem the leaf comes before its CA, and leaf.key belongs to that first
    // certificate. other.key fits none of them.
    ASSERT_TRUE(run_ok("mkdir -p '" + c + "' && cd '" + c +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 90 -subj '/CN=rsa.pbx.test' "
                       "-keyout rsa.key -out rsa.pem 2>/dev/null"
                       " && openssl ecparam -name prime256v1 -genkey -noout -out ec.key"
                       " && openssl req -x509 -new -key ec.key -sha256 -days 45 -subj '/CN=ec.pbx.test' -out ec.pem"
                       " && openssl req -x509 -newkey rsa:2048 -nodes -days 400 -subj '/CN=Chain Test CA' "
                       "-keyout ca.key -out ca.pem 2>/dev/null"
                       " && openssl req -newkey rsa:2048 -nodes -subj '/CN=leaf.pbx.test' -keyout leaf.key "
                       "-out leaf.csr 2>/dev/null"
                       " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
                       "-out leaf.pem 2>/dev/null && cat leaf.pem ca.pem > chain.pem"
                       " && openssl genrsa -out other.key 2048 2>/dev/null"));
    static const struct {
        const char* cert;
        const char* key;
        const char* cn;
    } rows[] = { { "rsa.pem", "rsa.key", "rsa.pbx.test" },
                 { "ec.pem", "ec.key", "ec.pbx.test" },
                 { "chain.pem", "leaf.key", "leaf.pbx.test" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cert);
        std::string cert = c + "/" + r.cert;
        answer a = as(sysop, "POST", "/rest/system/certs", upload_body("server", cert, c + "/" + r.key));
        ASSERT_EQ(a.status, 200) << a.head;
        EXPECT_EQ(a.body, "{}");

        // In RFC2253 form the line reads "subject=CN=rsa.pbx.test". CN= is found at 8, so the name
        // starts at 11.
        std::string subject = trimmed(run("openssl x509 -noout -subject -nameopt RFC2253 -in '" + cert + "'"));
        std::string cn = subject.substr(subject.find("CN=") + 3);
        EXPECT_EQ(cn, r.cn);
        // openssl prints "notAfter=" and a date; cut takes the part after the equals sign and date
        // turns it into seconds since 1970, the form the list uses in until.
        std::string until = trimmed(run("date -u -d \"$(openssl x509 -noout -enddate -in '" + cert +
                                        "' | cut -d= -f2)\" +%s"));
        std::string listed = as(sysop, "GET", "/rest/system/certs?type=server").body;
        // If no entry matches, [0] raises an IndexError, and the letters of its traceback fail the
        // digits-only check below. The expiry is put in without quotes and so is compared as a
        // number.
        std::string id = py(listed, "[e[\"id\"] for e in j if e[\"subject\"] == \"" + cn + "\" and e[\"until\"] == " +
                                        until + "][0]");
        ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << listed << " until " << until;

        std::string copy = c + "/download-" + id;
        // The body goes straight to a file because the comparison is by bytes; d keeps only the
        // headers.
        answer d = curl("-b 'session=" + sysop + "' -o '" + copy + "' " + web->url("/rest/system/certs?id=" + id));
        EXPECT_NE(d.head.find("Content-Type: application/x-x509-ca-cert"), std::string::npos) << d.head;
        EXPECT_TRUE(run_ok("cmp '" + copy + "' '" + cert + "'"));
    }
    // The set folds equal names into one, so this holds only if each listed entry, from all three
    // uploads, gives the same file name.
    EXPECT_EQ(py(as(sysop, "GET", "/rest/system/certs").body, "sorted({e[\"cert\"] for e in j})"),
              "['certificate.cert']");

    // Both files are valid by themselves but do not belong together. The refusal is a 404, and the
    // reason is looked for in the log.
    answer wrong = as(sysop, "POST", "/rest/system/certs", upload_body("server", c + "/rsa.pem", c + "/other.key"));
    EXPECT_EQ(wrong.status, 404);
    EXPECT_TRUE(web->logged_within("Private and public key don't match"));
    EXPECT_EQ(as(sysop, "POST", "/rest/system/certs", "{\"type\":\"reload\"}").body, "{}");

    // The pair sent here was accepted from sysop above, so the 403 comes from the caller's rights
    // and not from the content.
    for (const std::string* session : { &user, &dadmin }) {
        SCOPED_TRACE(*session);
        EXPECT_EQ(as(*session, "GET", "/rest/system/certs").status, 403);
        EXPECT_EQ(as(*session, "POST", "/rest/system/certs", upload_body("server", c + "/rsa.pem", c + "/rsa.key"))
                      .status,
                  403);
    }
    // No line of a private key reaches the log (read at level 9).
    std::string key = read_file(c + "/rsa.key");
    // Takes 48 characters from the line after the BEGIN header, which is the first line of key
    // data. PEM lines are 64 long, so the sample holds no line break that could hide a match.
    std::string key_line = key.substr(key.find('\n') + 1, 48);
    EXPECT_EQ(web->log_text().find(key_line), std::string::npos);
}

TEST_F(RestSystemAdmin, BlockedAddressIsRefusedAtAcceptUntilItsRowGoes)
{
    auto reachable_from = [](const char* source) {
        return curl("--interface " + std::string(source) + " " + web->url("/rest/system/status")).status != 0;
    };
    ASSERT_TRUE(reachable_from("127.0.0.2"));
    EXPECT_EQ(as(sysop, "POST", "/rest/system/access", "{\"ip\":\"127.0.0.2\",\"netmask\":\"32\",\"type\":\"false\"}")
                  .body,
              "true");
    EXPECT_FALSE(reachable_from("127.0.0.2"));
    EXPECT_TRUE(reachable_from("127.0.0.1"));

    std::string entries = as(sysop, "GET", "/rest/system/access").body;
    // The check "is False" asks for a JSON boolean; a 0 or a text would not match.
    std::string id = py(entries, "[e[\"id\"] for e in j if e[\"type\"] == \"manual\" and e[\"adr\"] == \"127.0.0.2\" "
                                 "and e[\"mask\"] == 32 and e[\"enabled\"] is False][0]");
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << entries;
    EXPECT_EQ(as(sysop, "DELETE", "/rest/system/access?id=" + id).body, "true");
    EXPECT_TRUE(reachable_from("127.0.0.2"));

    EXPECT_EQ(as(sysop, "POST", "/rest/system/access", "{\"ip\":\"10.1.2.3\",\"netmask\":\"24\",\"type\":\"true\"}")
                  .body,
              "true");
    std::string shown = "[(e[\"adr\"], e[\"mask\"], e[\"enabled\"]) for e in j if e[\"type\"] == \"manual\"]";
    EXPECT_EQ(py(as(sysop, "GET", "/rest/system/access").body, shown), "[('10.1.2.0', 24, True)]");
    // A number for the length stores nothing and blocks no one.
    EXPECT_EQ(as(sysop, "POST", "/rest/system/access", "{\"ip\":\"10.1.2.3\",\"netmask\":24,\"type\":\"false\"}").body,
              "true");
    EXPECT_EQ(py(as(sysop, "GET", "/rest/system/access").body, shown), "[('10.1.2.0', 24, True)]");
    EXPECT_TRUE(reachable_from("127.0.0.1"));
    EXPECT_TRUE(reachable_from("127.0.0.2"));
    EXPECT_EQ(as(user, "GET", "/rest/system/access").status, 403);
}

TEST_F(RestSystemAdmin, StatusMembersInOrderAgainstDfAndResolvConf)
{
    std::string status = as(sysop, "GET", "/rest/system/status").body;
    // pairs holds the members as a list in the order sent, so a moved or repeated name changes the
    // joined text.
    EXPECT_EQ(py(status, "\",\".join(k for k, v in pairs)"),
              "version,build_date,cwd,mac,dns_servers,pbx_server_ip,obj_cdrs,trunk_cdrs,ext_cdr,ivr_cdr,total_calls,"
              "total_attempts,total_duration,current_calls,current_legs,sip_transmit,sip_receive,email_sent,"
              "email_rejected,email_alert,fsstat,http_client,uptime,memstat,http_sessions,http_requests,domains,users")
        << status;
    // The daemon reports its folder with symbolic links resolved, hence pwd -P.
    EXPECT_EQ(py(status, "j[\"cwd\"]"), trimmed(run("cd '" + dir + "' && pwd -P")));
    // The three values become separate arguments of print, which puts blanks between them: 5
    // users, 1 domain, 0 alerts.
    EXPECT_EQ(py(status, "j[\"users\"], j[\"domains\"], j[\"email_alert\"]"), "5 1 0");
    // df's own figures: available share of the 1K blocks, cut to a whole percent.
    std::string df = trimmed(run("df -P -k '" + dir + "' | tail -1 | awk '{print int($4 * 100 / $2)}'"));
    // atoi stops at the percent sign, so "45%" gives 45. One point of difference is allowed
    // because the disk may fill or empty between the two readings.
    int ours = atoi(py(status, "j[\"fsstat\"]").c_str());
    EXPECT_NE(py(status, "j[\"fsstat\"]").find('%'), std::string::npos);
    EXPECT_LE(abs(ours - atoi(df.c_str())), 1) << status << " df " << df;
    std::string listed = trimmed(run("awk '$1 == \"nameserver\" {print $2}' /etc/resolv.conf | paste -sd, -"));
    // Without a nameserver line in resolv.conf there is nothing to compare with, and the check is
    // left out.
    if (!listed.empty()) {
        EXPECT_EQ(py(status, "\",\".join(j[\"dns_servers\"])"), listed);
    }
    EXPECT_EQ(py(status, "type(j[\"pbx_server_ip\"]).__name__, type(j[\"memstat\"]).__name__, "
                         "type(j[\"uptime\"]).__name__"),
              "list str int");
}

TEST_F(RestSystemAdmin, TestMailReachesTheSink)
{
    EXPECT_EQ(as(sysop, "POST", "/rest/system/testemail", "{\"subject\":\"Test mail\",\"body\":\"Hello from the PBX\"}")
                  .body,
              "true");
    // The start notice goes to the same list: the test mail is the one
    // with its subject.
    std::string mail;
    // Looks at five mails at most. Each line is "data " and the mail in hex, so the text starts at
    // 5; an empty line means that no more mail came.
    for (int i = 0; i < 5 && mail.find("Test mail") == std::string::npos; i++) {
        std::string data = sink->wait_line("data ");
        if (data.empty())
            break;
        mail = tunnel_test::unhex(data.substr(5));
    }
    // The subject has no blank after its colon, while the To line below has one; both are matched
    // exactly.
    ASSERT_NE(mail.find("Subject:Test mail"), std::string::npos) << mail << web->log_text().substr(0, 4000);
    EXPECT_NE(mail.find("To: <ops@example.com>"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Hello from the PBX"), std::string::npos) << mail;
    std::string queues = as(sysop, "GET", "/rest/system/testemail").body;
    EXPECT_EQ(py(queues, "type(j).__name__"), "list") << queues;
}

TEST_F(RestSystemAdmin, ThreeOfFiveRegisteredGiveSixtyPercent)
{
    for (const char* extension : { "100", "101", "102" }) {
        SCOPED_TRACE(extension);
        std::string line = users_csv_line(source_path("tests/fixtures/one-domain"), extension);
        ASSERT_FALSE(line.empty());
        // SIPp reads the first line as the order in which to take the rows; the one row after it
        // feeds the single call set by -m 1.
        std::ofstream(dir + "/inject.csv") << "SEQUENTIAL\n" << line << "\n";
        std::string command = "timeout 60 sipp -sf '" + source_path("tests/fixtures/sip/rest_register.xml") +
                              "' -inf '" + dir + "/inject.csv' -i 127.0.0.1 -p " +
                              std::to_string(free_loopback_port(SOCK_DGRAM)) +
                              " -m 1 -timeout 10s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                              " >'" + dir + "/register.out' 2>&1";
        bool up = false;
        // SIPp ends with a nonzero status when the call fails or times out, and the same command
        // with the same port is then tried again, up to 40 times.
        for (int n = 0; n < 40 && !up; n++)
            up = system(command.c_str()) == 0;
        ASSERT_TRUE(up) << read_file(dir + "/register.out");
    }
    std::string info = as(sysop, "GET", "/rest/system/domaininfo").body;
    // Three registered phones of five extensions give 3 * 100 / 5 = 60 for registrations, while
    // regs is the plain count.
    EXPECT_EQ(py(info, "[(d[\"id\"], d[\"extensions\"], d[\"accounts\"], d[\"registrations\"], d[\"regs\"], "
                       "d[\"pcap\"], d[\"visible\"]) for d in j]"),
              "[(1, 5, 5, 60, 3, False, True)]")
        << info;
    std::string numbers = as(sysop, "GET", "/rest/system/numbers").body;
    EXPECT_EQ(py(numbers, "[(n[\"domain\"], n[\"number\"]) for n in j], j[0][\"display\"], j[0][\"cnam\"]"),
              "[('localhost', '+12'), ('localhost', '123456')] Main ACME")
        << numbers;
    EXPECT_EQ(as(dadmin, "GET", "/rest/system/domaininfo").status, 403);
    // Two REGISTERs and two answers per phone at least, counted on the server side.
    EXPECT_EQ(py(as(sysop, "GET", "/rest/system/status").body, "j[\"sip_receive\"] >= 6, j[\"sip_transmit\"] >= 6"),
              "True True");
}

TEST_F(RestSystemAdmin, UsersListHasTextIdsAndAPlainRefusal)
{
    std::string list = as(sysop, "GET", "/rest/system/users").body;
    // Ids and domain are expected as text, so '1' and not 1. A set with one member prints the same
    // way each time.
    EXPECT_EQ(py(list, "len(j), {type(u[\"id\"]).__name__ for u in j}, {u[\"dom\"] for u in j}, "
                       "sorted(u[\"usertype\"] for u in j)[0]"),
              "5 {'str'} {'1'} extensions")
        << list;
    for (const std::string* session : { &user, &dadmin }) {
        SCOPED_TRACE(*session);
        answer refused = as(*session, "GET", "/rest/system/users");
        EXPECT_EQ(refused.status, 403);
        // This refusal must come without the header, unlike the answer for the numbers resource
        // below, which must have it.
        EXPECT_EQ(refused.head.find("Cache-Control: no-cache"), std::string::npos) << refused.head;
    }
    EXPECT_NE(as(user, "GET", "/rest/system/numbers").head.find("Cache-Control: no-cache"), std::string::npos);
}

} // namespace
