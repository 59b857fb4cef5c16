// Trunks and dial plans made over REST on the running daemon (a copy of the
// one-domain fixture with a second domain b.test and one administrator of
// each), asked with curl and read with Python:
// - a trunk made over REST registers with a SIPp registrar that
//   challenges, again on "do=register" and after a restart, and stops
//   refreshing once deleted;
// - its uuid is a version-4 UUID (Python's uuid) whose MD5 (hashlib)
//   begins with the WebRTC line code;
// - the write rules "trunk_dom_admin" and "dp_dom_admin", and a refusal on
//   a kept-alive connection followed by the next answer.
// Each registrar is one SIPp run for one registration: REGISTER, 401, the
// retry checked with verifyauth, 200 granting "-key grant" seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <chrono>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

using answer = http_answer;

class RestTrunk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("sipp"))
            return;
        web = new web_daemon("rest_trunk");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        put_rest_admins(dir);
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(start()) << web->log_text();
    }
    static bool start()
    {
        return web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } });
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or sipp missing";
    }
    void TearDown() override
    {
        for (pid_t p : registrars)
            kill(p, SIGKILL);
        for (pid_t p : registrars) {
            int status = 0;
            wait_for_exit(p, status, 10000);
            guard.reaped(p);
        }
        registrars.clear();
    }

    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " -u '" + rest_admin_login(who) + "' ";
        return web->json_request(args, path, body);
    }
    static void system_setting(const std::string& name, const std::string& value)
    {
        std::ofstream(dir + "/setting.json") << "{\"" << name << "\":\"" << value << "\"}";
        run("timeout 60 curl -s -u sysop:Sysop-Pass-1 -X POST --data-binary @'" + dir + "/setting.json' " +
            web->url("/rest/system/config"));
    }
    static std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys,uuid,hashlib; j=json.load(open(sys.argv[1])); print(" +
                              expression + ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // A registrar for one registration on port, granting grant seconds;
    // its messages in <tag>.msg.
    pid_t registrar(int port, const std::string& tag, int grant)
    {
        std::string cmd = "exec timeout 90 sipp -sf '" + source_path("tests/fixtures/sip/rest_trunk_registrar.xml") +
                          "' -key grant " + std::to_string(grant) + " -i 127.0.0.1 -p " + std::to_string(port) +
                          " -m 1 -timeout 60s -timeout_error -nostdin -trace_msg -message_file '" + dir + "/" + tag +
                          ".msg' >'" + dir + "/" + tag + ".out' 2>&1";
        pid_t p = start_shell(cmd, guard);
        registrars.push_back(p);
        // By the clock: a signal from an ending child cuts a sleep short.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DAEMON_START_MS);
        while (!udp_port_bound(port) && std::chrono::steady_clock::now() < until)
            usleep(25 * 1000);
        EXPECT_TRUE(udp_port_bound(port)) << read_file(dir + "/" + tag + ".out");
        return p;
    }
    // True when the registrar saw its registration through.
    bool registered(pid_t p, const std::string& tag)
    {
        int status = 0;
        bool ended = wait_for_exit(p, status, 80000);
        guard.reaped(p);
        registrars.erase(std::remove(registrars.begin(), registrars.end(), p), registrars.end());
        bool ok = ended && exited_with(status, 0);
        if (!ok)
            ADD_FAILURE() << tag << ": " << read_file(dir + "/" + tag + ".out") << read_file(dir + "/" + tag + ".msg");
        return ok;
    }
    std::string trunk_body(int port, const std::string& name)
    {
        return "{\"name\":\"" + name +
               "\",\"type\":\"register\",\"reg_account\":\"4930123\",\"reg_pass\":\"trunk-secret\","
               "\"reg_registrar\":\"127.0.0.1:" +
               std::to_string(port) + "\",\"expires\":\"60\",\"fraction\":\"128\",\"minimum\":\"1\"";
    }

    static web_daemon* web;
    static std::string dir;
    static int sip_port;
    process_guard guard;
    std::vector<pid_t> registrars;
};
web_daemon* RestTrunk::web = nullptr;
std::string RestTrunk::dir;
int RestTrunk::sip_port = 0;

TEST_F(RestTrunk, MadeOverRestItRegistersAndIsDropped)
{
    int port = free_loopback_port(SOCK_DGRAM);
    pid_t first = registrar(port, "first", 3600);
    answer made = as("aadmin", "POST", "/rest/domain/localhost/domain_trunks",
                     trunk_body(port, "carrier") + ",\"dids\":[\"+4930111\",\"222\"]}");
    ASSERT_EQ(made.status, 200);
    std::string id = made.body;
    ASSERT_GT(atoi(id.c_str()), 0) << id;
    ASSERT_TRUE(registered(first, "first"));
    // The line code of its Contact is the MD5 prefix of its uuid.
    std::string shown = as("aadmin", "GET", "/rest/domain/localhost/edit_trunk/" + id).body;
    EXPECT_EQ(shown.find("reg_pass"), std::string::npos);
    EXPECT_EQ(shown.find("trunk-secret"), std::string::npos);
    EXPECT_EQ(py(shown, "uuid.UUID(j[\"uuid\"]).version, j[\"expires\"], j[\"failover\"]"), "4 60 never")
        << shown;
    // As a WebRTC trunk its list entry links the web code, whose line code
    // is the MD5 prefix of the uuid.
    ASSERT_EQ(as("aadmin", "POST", "/rest/domain/localhost/edit_trunk/" + id, "{\"type\":\"wrtc\"}").body, "{}");
    std::string list = as("aadmin", "GET", "/rest/domain/localhost/domain_trunks").body;
    std::string code = py(shown, "hashlib.md5(j[\"uuid\"].encode()).hexdigest()[:8]");
    EXPECT_EQ(py(list, "j[0][\"status1\"]"),
              "<a href=\"dom_gencode.htm?domain=1&trunkreg=" + id + "&line=" + code + "\">Web Code</a>");
    ASSERT_EQ(as("aadmin", "POST", "/rest/domain/localhost/edit_trunk/" + id, "{\"type\":\"register\"}").body, "{}");
    // A plan to it.
    answer plan = as("aadmin", "POST", "/rest/domain/localhost/dialplans", "{\"name\":\"Out\"}");
    ASSERT_EQ(plan.status, 200);
    ASSERT_EQ(as("aadmin", "PUT", "/rest/domain/localhost/edit_dialplan?dialplan=" + plan.body,
                 "{\"dps\":[{\"preference\":\"100\",\"pattern\":\"9*\",\"trunk\":\"" + id + "\"}]}")
                  .body,
              "true");

    pid_t again = registrar(port, "again", 3600);
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/domain_trunks?trunk=" + id + "&do=register").body, "true");
    EXPECT_TRUE(registered(again, "again"));

    // A restart keeps the trunk, its plan and its DIDs, and it registers.
    EXPECT_EQ(web->stop(), "");
    pid_t restarted = registrar(port, "restarted", 3600);
    ASSERT_TRUE(start()) << web->log_text();
    EXPECT_TRUE(registered(restarted, "restarted"));
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/domain_trunks").body, "[t[\"name\"] for t in j]"),
              "['carrier']");
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/edit_dialplan?dialplan=" + plan.body).body,
                 "[(e[\"pattern\"], e[\"trunk\"]) for e in j[\"dps\"]]"),
              "[('9*', '" + id + "')]");

    // Granted 4 s, it refreshes within about two; deleted, it must not. A
    // second trunk registered after the deletion with the same grant is the
    // clock: by its refresh the first one's would have come long before.
    pid_t brief = registrar(port, "brief", 4);
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/domain_trunks?trunk=" + id + "&do=register").body, "true");
    ASSERT_TRUE(registered(brief, "brief"));
    EXPECT_EQ(as("aadmin", "DELETE", "/rest/domain/localhost/domain_trunks?trunk=" + id).body, "true");
    pid_t silent = registrar(port, "silent", 4);
    int clock_port = free_loopback_port(SOCK_DGRAM);
    pid_t clock = registrar(clock_port, "clock", 4);
    answer second = as("aadmin", "POST", "/rest/domain/localhost/domain_trunks", trunk_body(clock_port, "clock") + "}");
    ASSERT_EQ(second.status, 200);
    ASSERT_TRUE(registered(clock, "clock"));
    pid_t refresh = registrar(clock_port, "refresh", 4);
    ASSERT_TRUE(registered(refresh, "refresh"));
    EXPECT_EQ(count_of(read_file(dir + "/silent.msg"), "REGISTER sip:"), 0)
        << "the deleted trunk still refreshes: " << read_file(dir + "/silent.msg");
    (void)silent;
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/domain_trunks").body, "[t[\"name\"] for t in j]"),
              "['clock']");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/edit_dialplan?dialplan=" + plan.body).body.find("9*"),
              std::string::npos);
    EXPECT_EQ(as("aadmin", "DELETE", "/rest/domain/localhost/domain_trunks?trunk=" + second.body).body, "true");
}

TEST_F(RestTrunk, WriteRulesOnTheWire)
{
    answer made = as("aadmin", "POST", "/rest/domain/localhost/domain_trunks", "{\"name\":\"rules\"}");
    ASSERT_EQ(made.status, 200);
    std::string t = made.body;
    answer plan = as("aadmin", "POST", "/rest/domain/localhost/dialplans", "{\"name\":\"Rules\"}");
    ASSERT_EQ(plan.status, 200);
    struct write {
        const char* setting;
        const char* method;
        std::string path, body;
    };
    const write writes[] = {
        { "trunk_dom_admin", "GET", "/rest/domain/localhost/domain_trunks?do=register&trunk=" + t, "" },
        { "trunk_dom_admin", "POST", "/rest/domain/localhost/domain_trunks", "{\"name\":\"x\"}" },
        { "trunk_dom_admin", "PUT", "/rest/domain/localhost/domain_trunks?trunk=" + t, "{\"name\":\"rules\"}" },
        { "trunk_dom_admin", "POST", "/rest/domain/localhost/edit_trunk/" + t, "{\"name\":\"rules\"}" },
        { "trunk_dom_admin", "DELETE", "/rest/domain/localhost/domain_trunks?trunk=999999", "" },
        { "dp_dom_admin", "POST", "/rest/domain/localhost/dialplans", "{\"name\":\"y\"}" },
        { "dp_dom_admin", "DELETE", "/rest/domain/localhost/dialplans?id=999999", "" },
        { "dp_dom_admin", "PUT", "/rest/domain/localhost/edit_dialplan?dialplan=" + plan.body, "{\"dps\":[]}" },
    };
    static const struct {
        const char* value;
        bool admin_passes;
    } values[] = { { "false", false }, { "False", true }, { "", true } };
    for (const auto& v : values) {
        for (const write& w : writes) {
            SCOPED_TRACE(std::string(w.setting) + "=" + v.value + " " + w.method + " " + w.path);
            system_setting(w.setting, v.value);
            answer a = as("aadmin", w.method, w.path, w.body);
            if (v.admin_passes) {
                EXPECT_NE(a.status, 403);
            } else {
                EXPECT_EQ(a.status, 403);
                EXPECT_EQ(a.body, "");
            }
            EXPECT_NE(as("sysop", w.method, w.path, w.body).status, 403);
            system_setting(w.setting, "");
        }
    }
    // A refusal leaves the connection fit for the next request.
    system_setting("trunk_dom_admin", "false");
    std::string url = web->url("/rest/domain/localhost/domain_trunks?trunk=" + t + "&do=register");
    std::string out = run("timeout 60 curl -sv -u aadmin:Aadmin-Pass-1 " + url + " " +
                          web->url("/rest/domain/localhost/domain_trunks") + " 2>&1");
    system_setting("trunk_dom_admin", "");
    EXPECT_EQ(count_of(out, "< HTTP/1.1 "), 2) << out;
    EXPECT_EQ(count_of(out, "< HTTP/1.1 403"), 1) << out;
    EXPECT_EQ(count_of(out, "< HTTP/1.1 200"), 1) << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_NE(out.find("\"rules\""), std::string::npos) << out;
    // Another domain's administrator reaches none of it.
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/localhost/domain_trunks").status, 403);
    EXPECT_EQ(as("badmin", "POST", "/rest/domain/b.test/domain_trunks?trunk=" + t, "{\"name\":\"mine\"}").body, "0");
    EXPECT_EQ(as("badmin", "DELETE", "/rest/domain/b.test/domain_trunks?trunk=" + t).body, "true");
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/b.test/edit_trunk/" + t).status, 404);
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/b.test/edit_dialplan?dialplan=" + plan.body).status, 404);
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/edit_trunk/" + t).body, "j[\"name\"]"), "rules");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/system_setting/allow_empty_passwords").body,
              "{\"allow_empty_passwords\":\"false\"}");
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/status").body, "{\"\":0,\"limit\":false,\"department\":{}}");
    EXPECT_EQ(as("aadmin", "DELETE", "/rest/domain/localhost/domain_trunks?trunk=" + t).body, "true");
}

// The registrations count of the status resource counts what SIPp
// registered, for enabled extensions only; the bulk action that disables
// an account takes it out.
TEST_F(RestTrunk, StatusCountsRegisteredExtensions)
{
    std::string inject = dir + "/inject.csv";
    std::ofstream(inject) << "SEQUENTIAL\n101;localhost;pw66c3a423346d\n";
    std::string command = "timeout 60 sipp -sf '" + source_path("tests/fixtures/sip/rest_register.xml") + "' -inf '" +
                          inject + "' -i 127.0.0.1 -p " + std::to_string(free_loopback_port(SOCK_DGRAM)) +
                          " -m 1 -timeout 10s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                          " >'" + dir + "/register.out' 2>&1";
    bool up = false;
    for (int i = 0; i < 40 && !up; i++)
        up = system(command.c_str()) == 0;
    ASSERT_TRUE(up) << read_file(dir + "/register.out");
    std::string path = "/rest/domain/localhost/status/registrations";
    EXPECT_EQ(as("aadmin", "GET", path).body, "{\"registrations\":1,\"limit\":false}");
    EXPECT_EQ(as("badmin", "GET", path).status, 403);
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/status/extensions").body,
                 "j[\"extensions\"], j[\"limit\"]"),
              "100 False");
    ASSERT_EQ(as("aadmin", "POST", "/rest/domain/localhost/domain_action",
                 "{\"type\":\"accounts\",\"action\":\"disable_selected\",\"selected\":\"101\"}")
                  .body,
              "{}");
    EXPECT_EQ(as("aadmin", "GET", path).body, "{\"registrations\":0,\"limit\":false}");
    EXPECT_EQ(py(as("aadmin", "GET", "/rest/domain/localhost/status/extensions").body, "j[\"extensions\"]"), "99");
    ASSERT_EQ(as("aadmin", "POST", "/rest/domain/localhost/domain_action",
                 "{\"type\":\"accounts\",\"action\":\"enable_selected\",\"selected\":\"101\"}")
                  .body,
              "{}");
    EXPECT_EQ(as("aadmin", "GET", path).body, "{\"registrations\":1,\"limit\":false}");
}

} // namespace
