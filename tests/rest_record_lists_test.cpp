// The call-record and recording lists against a model: 2,000 demonstration
// calls over 60 days in two domains, then 300 random queries at system,
// domain, agent-group and user scope, with the viewers' "all_recs" set to
// "", "play" and "true" and one "playrec" right, each answer compared with
// tests/tools/record_lists_model.py. A second run checks who may touch
// whose recordings with session cookies, and the deletion report mail
// that reaches an aiosmtpd sink.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <new>

#include "tests/web_daemon_util.h"

namespace {

web_daemon* web = nullptr;

// The two domains, the agent group 800 and the three viewers.
void prepare(const std::string& dir)
{
    put_row(dir + "/domains/2.xml", "<name>b.test</name>");
    std::ofstream(dir + "/domains/index.txt") << "3";
    put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
    std::ofstream(dir + "/domain_alias/index.txt") << "4";
    run_ok("mkdir -p '" + dir + "/acds'");
    put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>acds</type>");
    put_row(dir + "/user_alias/101.xml",
            "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>101</user>");
    put_row(dir + "/acds/1.xml", "<all_agents>100 101</all_agents>");
    std::ofstream(dir + "/acds/index.txt") << "2";
    std::ofstream(dir + "/users/index.txt") << "102";
    std::ofstream(dir + "/user_alias/index.txt") << "102";
    ASSERT_TRUE(add_columns(dir + "/extensions/1.xml",
                            "<web_pass>Webpw-Pass-1</web_pass><all_cdr>true</all_cdr><playrec>800</playrec>"));
    ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<web_pass>Webpw-Pass-1</web_pass><all_recs>play</all_recs>"));
    ASSERT_TRUE(add_columns(dir + "/extensions/3.xml", "<web_pass>Webpw-Pass-1</web_pass><all_recs>true</all_recs>"));
}

class RestRecordLists : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("rest_record_lists");
        ASSERT_FALSE(web->dir.empty());
        prepare(web->dir);
        smtp_port = free_loopback_port(SOCK_STREAM);
        if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0) {
            // An aiosmtpd sink that lives until it is killed: "data <hex>"
            // per mail.
            std::ofstream(web->dir + "/sink.py") << "import sys, threading\n"
                                                    "from aiosmtpd.controller import Controller\n"
                                                    "class H:\n"
                                                    "    async def handle_DATA(self, server, session, envelope):\n"
                                                    "        print('data', envelope.content.hex(), flush=True)\n"
                                                    "        return '250 OK'\n"
                                                    "c = Controller(H(), hostname='127.0.0.1', port=int(sys.argv[1]))\n"
                                                    "c.start()\n"
                                                    "print('ready', flush=True)\n"
                                                    "threading.Event().wait()\n";
            sink = start_shell("exec /usr/bin/python3 '" + web->dir + "/sink.py' " + std::to_string(smtp_port) +
                                   " > '" + web->dir + "/smtp.out' 2>&1 < /dev/null",
                               sink_guard);
        }
        ASSERT_TRUE(web->start({ { "pw_user", "admin" },
                                 { "pw_pass", md5_of("Super-Pass-1") },
                                 { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                                 { "email_from", "PBX &lt;pbx@example.com&gt;" },
                                 { "email_list_performance", "ops@example.com" },
                                 { "email_rate_limit", "100" } }))
            << web->log_text();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
        sink_guard.~process_guard();
        new (&sink_guard) process_guard;
    }
    // curl with a session cookie (empty: Basic as the administrator).
    static std::pair<int, std::string> ask(const std::string& method, const std::string& path,
                                           const std::string& session, const std::string& body = "")
    {
        std::string auth = session.empty() ? "-u 'admin:Super-Pass-1' " : "-b 'session=" + session + "' ";
        std::string data;
        if (!body.empty()) {
            std::ofstream(web->dir + "/body.json", std::ios::binary) << body;
            data = "--data-binary @'" + web->dir + "/body.json' ";
        }
        std::string code = run("timeout 60 curl -s -X " + method + " " + auth + data + "-o '" + web->dir +
                               "/answer.txt' -w '%{http_code}' " + web->url(path));
        return { atoi(code.c_str()), read_file(web->dir + "/answer.txt") };
    }
    static std::string login(const std::string& name)
    {
        std::ofstream(web->dir + "/login.json") << "{\"name\":\"auth\",\"value\":\"" << name << "@localhost "
                                                << md5_of("Webpw-Pass-1") << "\"}";
        std::string out = run("timeout 60 curl -s -X POST --data-binary @'" + web->dir + "/login.json' " +
                              web->url("/rest/system/session"));
        return out.size() > 2 ? out.substr(1, out.size() - 2) : "";
    }
    static int smtp_port;
    static pid_t sink;
    static process_guard sink_guard;
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }
};

int RestRecordLists::smtp_port = 0;
pid_t RestRecordLists::sink = 0;
process_guard RestRecordLists::sink_guard;

} // namespace

TEST_F(RestRecordLists, RandomQueriesEqualTheModel)
{
    std::string out = run("timeout 600 python3 " + source_path("tests/tools/record_lists_model.py") + " " +
                          std::to_string(web->http_port) + " 7 2>&1");
    EXPECT_EQ(out, "checked 300\n") << out.substr(0, 6000);
}

TEST_F(RestRecordLists, OtherDomainsRecordingsStayOutOfReach)
{
    ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/recordings/iso'"));
    for (const char* name : { "a.wav", "b.wav" })
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + web->dir + "/recordings/iso/" + name +
                           "' synth 1 sine 440"));
    auto demo = [](const std::string& domain, const std::string& call, const std::string& file,
                   const std::string& extension) {
        return ask("POST", "/rest/domain/" + domain + "/demo/cdr", "",
                   "{\"i\":\"" + call + "\",\"recs\":[{\"f\":\"recordings/iso/" + file + "\",\"e\":\"" +
                       extension + "\",\"t\":\"1704067200\",\"s\":\"kept\"}]}");
    };
    ASSERT_EQ(demo("localhost", "iso-a", "a.wav", "3").second, "true");
    ASSERT_EQ(demo("b.test", "iso-b", "b.wav", "3").second, "true");
    auto id_of = [](const std::string& scope) {
        std::string list = ask("GET", "/rest/" + scope + "/recs?page=1&size=500", "").second;
        std::ofstream(web->dir + "/list.json") << list;
        return run("python3 -c 'import json,sys; print(max(o[\"file\"] for o in json.load(open(sys.argv[1]))))' '" +
                   web->dir + "/list.json'");
    };
    std::string a = id_of("domain/localhost"), b = id_of("domain/b.test");
    a.pop_back();
    b.pop_back();
    ASSERT_NE(a, b);
    std::string s100 = login("100"), s101 = login("101"), s102 = login("102");
    ASSERT_FALSE(s100.empty() || s101.empty() || s102.empty());
    // B's recording through A's paths: never played, changed or deleted.
    for (const std::string& s : { s100, s101, s102 })
        EXPECT_EQ(ask("GET", "/rest/user/self/recs?id=" + b, s).first, 404);
    EXPECT_EQ(ask("GET", "/rest/user/self/recs?id=" + a, s102).first, 200) << "the domain's own plays";
    EXPECT_EQ(ask("POST", "/rest/user/self/recs?id=" + b, s102, "\"changed\"").second, "true");
    EXPECT_EQ(ask("POST", "/rest/domain/localhost/recs?id=" + b, "", "\"changed\"").second, "true");
    EXPECT_EQ(ask("GET", "/rest/domain/b.test/recs?page=1&size=500", "").second.find("changed"), std::string::npos);
    EXPECT_EQ(ask("DELETE", "/rest/user/self/recs?id=" + b, s102).second, "0");
    EXPECT_EQ(ask("DELETE", "/rest/domain/localhost/recs?id=" + b, "").second, "0");
    // "play" lets 101 listen, not delete.
    std::pair<int, std::string> refused = ask("DELETE", "/rest/user/self/recs?id=" + a, s101);
    EXPECT_EQ(refused.first, 403);
    EXPECT_EQ(refused.second, "false");
    EXPECT_TRUE(run_ok("test -f '" + web->dir + "/recordings/iso/a.wav'"));
    EXPECT_TRUE(run_ok("test -f '" + web->dir + "/recordings/iso/b.wav'"));
    // 102 ("true") deletes the domain's recording; the report goes out.
    EXPECT_EQ(ask("DELETE", "/rest/user/self/recs?id=" + a, s102).second, "1");
    EXPECT_FALSE(run_ok("test -f '" + web->dir + "/recordings/iso/a.wav'"));
    if (sink == 0)
        GTEST_SKIP() << "python3-aiosmtpd missing: no mail checked";
    // Mails arrive in any order (the start notification among them): take
    // the one whose Subject is the report's.
    std::string data;
    std::set<std::string> looked_at;
    for (int i = 0; i < 300 && data.empty(); i++) {
        std::string out = read_file(web->dir + "/smtp.out");
        for (size_t at = out.find("\ndata "); at != std::string::npos && data.empty();
             at = out.find("\ndata ", at + 1)) {
            size_t end = out.find('\n', at + 1);
            if (end == std::string::npos)
                break;
            std::string hex = out.substr(at + 6, end - at - 6);
            if (!looked_at.insert(hex).second)
                continue;
            std::ofstream(web->dir + "/mail.hex") << hex;
            std::string subject = run("python3 -c 'import email,sys; m=email.message_from_bytes(bytes.fromhex("
                                      "open(sys.argv[1]).read())); print(m[\"Subject\"])' '" +
                                      web->dir + "/mail.hex'");
            if (subject.find("Call recording deletion") != std::string::npos)
                data = hex;
        }
        if (data.empty())
            usleep(100000);
    }
    std::string log = web->log_text(), mail_lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("mail") != std::string::npos || line.find("SMTP") != std::string::npos ||
            line.find(std::to_string(smtp_port)) != std::string::npos ||
            line.find("deletion") != std::string::npos)
            mail_lines += line + "\n";
        at = end == std::string::npos ? log.size() : end + 1;
    }
    ASSERT_FALSE(data.empty()) << read_file(web->dir + "/smtp.out") << mail_lines.substr(0, 4000);
    std::ofstream(web->dir + "/mail.hex") << data;
    std::string report = run("python3 -c 'import email,sys; m=email.message_from_bytes(bytes.fromhex(open(sys.argv[1])"
                             ".read())); print(m[\"Subject\"]); print(m.get_payload(decode=True).decode())' '" +
                             web->dir + "/mail.hex'");
    EXPECT_NE(report.find("Call recording deletion"), std::string::npos) << report;
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> values;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_LE(line.size(), 72u) << line;
        if (line.size() > 11 && line.find(':') < 11 && line[10] == ' ' && line[11] != ' ')
            values[line.substr(0, line.find(':'))] = line.substr(11);
    }
    EXPECT_EQ(values["ByUser"], "102@localhost") << report;
    EXPECT_EQ(values["Domain"], "localhost") << report;
    EXPECT_EQ(values["File"], "recordings/iso/a.wav") << report;
    EXPECT_EQ(values["Call-ID"], "iso-a") << report;
    EXPECT_EQ(values["Status"], "kept") << report;
    EXPECT_EQ(values["Address"], "127.0.0.1") << report;
}
