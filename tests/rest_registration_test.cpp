// The registration, history, device and statistics resources on the
// running daemon, asked with curl and read with Python's json module, on a
// copy of the one-domain fixture (domain 1 "localhost") with a second
// domain "b.test", a system administrator "sysop", one administrator of
// each domain, extension 100 with a web password, an attendant 700, a
// device in each domain and a trunk in each. SIPp phones register and
// subscribe for real; the scripts that pick the check-sync event and keep
// the redirect service are the test build's recorders
// (TELSRVD_TEST_CHECK_SYNC):
// - two contacts of 100 with Expires 30 and 3600 and a dialog
//   subscription: the user's list, the domain's list, the first contact
//   gone once it expired;
// - check-sync to all phones, to one binding, to another extension's,
//   reboot and its look-alike; a user's http contact refused, with a
//   canary HTTP server that no request reaches;
// - the history's gap rule on real REGISTER and un-REGISTER runs, the
//   domain summary's filters;
// - devices: new password, the system administrator's view, removal;
// - statistics: every type answers 240 integers, the charts are PNGs of
//   240 x 41 (pngcheck, python3-pil), the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

using answer = http_answer;

const char recorded_event[] = "check-sync;test=recorded";

class RestRegistration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("sipp"))
            return;
        web = new web_daemon("rest_registration");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/attendants' '" + dir + "/macs'"));
        put_rest_admins(dir);
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>attendants</type>");
        put_row(dir + "/user_alias/101.xml",
                "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>");
        put_row(dir + "/attendants/1.xml", "<name>Front</name>");
        std::ofstream(dir + "/attendants/index.txt") << "2";
        std::ofstream(dir + "/users/index.txt") << "102";
        std::ofstream(dir + "/user_alias/index.txt") << "102";
        put_row(dir + "/macs/1.xml",
                "<adr>000413aaaa01</adr><domain>1</domain><user>1</user><pass>Initial-Pass-1</pass><vendor>Acme</vendor>");
        put_row(dir + "/macs/2.xml", "<adr>000413bbbb01</adr><domain>2</domain><pass>B-Pass-1</pass>");
        std::ofstream(dir + "/macs/index.txt") << "3";
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Webpw-100-Pass</web_pass>"));
        for (const char* ext : { "100", "101", "102" }) {
            std::string line = users_csv_line(dir, ext);
            ASSERT_FALSE(line.empty()) << ext;
            std::ofstream(dir + "/" + ext + ".csv") << "SEQUENTIAL\n" << line << "\n";
        }
        sip_port = free_loopback_port(SOCK_DGRAM);
        setenv("TELSRVD_TEST_CHECK_SYNC", recorded_event, 1);
        bool up = web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                               { "pw_user", "admin" },
                               { "pw_pass", md5_of("Super-Pass-1") },
                               { "min_expires", "30" },
                               { "max_expires", "3600" } });
        unsetenv("TELSRVD_TEST_CHECK_SYNC");
        ASSERT_TRUE(up) << web->log_text();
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

    // who: "super" (Basic, the built-in administrator), "sysop", "aadmin",
    // "badmin" (Basic), or "user" (100's session).
    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " ";
        if (who == "user")
            args += "-b 'session=" + user_session() + "' ";
        else
            args += "-u '" + (who == "super" ? std::string("admin:Super-Pass-1") : rest_admin_login(who)) + "' ";
        return web->json_request(args, path, body, "--compressed ");
    }
    static std::string user_session()
    {
        static std::string id;
        if (!id.empty())
            return id;
        std::ofstream(dir + "/login.json") << "{\"name\":\"auth\",\"value\":\"100@localhost " << md5_of("Webpw-100-Pass")
                                           << "\"}";
        std::string out = run("timeout 60 curl -s -X POST --data-binary @'" + dir + "/login.json' " +
                              web->url("/rest/system/session"));
        id = out.size() > 2 ? out.substr(1, out.size() - 2) : "";
        return id;
    }
    // A Python expression over the parsed answer j, printed.
    static std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys,re; j=json.load(open(sys.argv[1])); print(" + expression +
                              ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // A SIPp phone in the background, its messages traced to <name>.msg.
    static pid_t phone(process_guard& guard, const std::string& name, const std::string& scenario,
                       const std::string& ext, const std::string& keys)
    {
        int port = free_loopback_port(SOCK_DGRAM);
        std::string command = "exec timeout 300 sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) +
                              "' -oocsf '" + source_path("tests/fixtures/sip/rest_notify_answer.xml") + "' -inf '" +
                              dir + "/" + ext + ".csv' " + keys + " -i 127.0.0.1 -p " + std::to_string(port) +
                              " -m 1 -nostdin -trace_msg -message_file '" + dir + "/" + name +
                              ".msg' 127.0.0.1:" + std::to_string(sip_port) + " >'" + dir + "/" + name +
                              ".out' 2>&1";
        return start_shell(command, guard);
    }
    // One REGISTER run of 102 on the port it always uses; SIPp's status.
    static int register_once(int port, int expires)
    {
        std::string command = "timeout 60 sipp -sf '" + source_path("tests/fixtures/sip/rest_phone_once.xml") +
                              "' -inf '" + dir + "/102.csv' -key expires " + std::to_string(expires) +
                              " -i 127.0.0.1 -p " + std::to_string(port) +
                              " -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                              " >'" + dir + "/once.out' 2>&1";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The NOTIFYs a phone got with that Event, retransmissions once.
    static int notifies(const std::string& name, const std::string& event)
    {
        std::set<std::string> seen;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/" + name + ".msg")))
            if (m.rfind("NOTIFY ", 0) == 0 && sip_header(m, "Event") == event)
                seen.insert(sip_header(m, "Call-ID") + " " + sip_header(m, "CSeq"));
        return static_cast<int>(seen.size());
    }
    static std::string user_list() { return as("user", "GET", "/rest/user/100@localhost/registration").body; }

    static web_daemon* web;
    static std::string dir;
    static int sip_port;
};
web_daemon* RestRegistration::web = nullptr;
std::string RestRegistration::dir;
int RestRegistration::sip_port = 0;

TEST_F(RestRegistration, PhonesBindingsCheckSyncAndExpiry)
{
    process_guard guard;
    phone(guard, "short", "rest_phone_hold.xml", "100", "-key expires 30");
    phone(guard, "long", "rest_phone_hold.xml", "100", "-key expires 3600");
    phone(guard, "watch", "rest_watcher.xml", "100", "-key target 101");
    const std::string counts = "sum(o[\"event\"]==\"REGISTER\" for o in j), sum(o[\"event\"]==\"dialog\" for o in j)";
    std::string list;
    ASSERT_TRUE(wait_until_true(
        [&] {
            list = user_list();
            return py(list, counts) == "2 1";
        },
        30000, 100))
        << list << read_file(dir + "/short.out") << read_file(dir + "/watch.out");
    // Every member of a binding, "duration" a decimal string.
    EXPECT_EQ(py(list, "sorted(set(tuple(o.keys()) for o in j))"),
              "[('id', 'event', 'to', 'adr', 'contact', 'user-agent', 'duration')]");
    EXPECT_EQ(py(list, "all(isinstance(o[\"duration\"], str) and o[\"duration\"].isdigit() for o in j)"), "True");
    auto duration_of = [&](const std::string& doc, const char* ua) {
        return py(doc, std::string("[int(o[\"duration\"]) for o in j if o[\"user-agent\"]==\"") + ua + "\"][0]");
    };
    auto id_of = [&](const std::string& doc, const char* ua) {
        return py(doc, std::string("[o[\"id\"] for o in j if o[\"user-agent\"]==\"") + ua + "\"][0]");
    };
    int short_left = std::stoi(duration_of(list, "RestPhone/30"));
    int long_left = std::stoi(duration_of(list, "RestPhone/3600"));
    // The registrar keeps a binding a little past the expiry it grants.
    EXPECT_LE(short_left, 60);
    EXPECT_GT(short_left, 10);
    EXPECT_LE(long_left, 3660);
    EXPECT_GT(long_left, 3500);
    const std::string long_id = id_of(list, "RestPhone/3600");
    // The time left falls between reads.
    std::string later;
    EXPECT_TRUE(wait_until_true(
        [&] {
            later = user_list();
            return std::stoi(duration_of(later, "RestPhone/30")) < short_left;
        },
        5000, 100))
        << later;
    EXPECT_LE(std::stoi(duration_of(later, "RestPhone/3600")), long_left);

    // The domain's list: the two REGISTERs only, timers as numbers.
    answer domain_list = as("aadmin", "GET", "/rest/domain/localhost/registrations");
    ASSERT_EQ(domain_list.status, 200);
    EXPECT_EQ(py(domain_list.body, "len(j), sorted(o[\"ua\"] for o in j)"), "2 ['RestPhone/30', 'RestPhone/3600']");
    EXPECT_EQ(py(domain_list.body, "all(type(o[\"duration\"]) is int and type(o[\"total\"]) is int for o in j)"),
              "True");
    EXPECT_EQ(py(domain_list.body, "sorted(set((o[\"id\"], o[\"user\"]) for o in j))"), "[(1, '100')]");

    // Check-sync to every phone of 100, with the event the script picks.
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync").body, "true");
    EXPECT_TRUE(wait_until_true([&] { return notifies("short", recorded_event) == 1 && notifies("long", recorded_event) == 1; },
                           20000, 100))
        << read_file(dir + "/short.msg");
    // Another extension's phone, to name a foreign binding.
    phone(guard, "other", "rest_phone_hold.xml", "101", "-key expires 3600");
    std::string other_id;
    ASSERT_TRUE(wait_until_true(
        [&] {
            std::string doc = as("super", "GET", "/rest/user/101@localhost/registration").body;
            other_id = py(doc, "[o[\"id\"] for o in j if o[\"event\"]==\"REGISTER\"][0] if j else \"\"");
            return !other_id.empty() && other_id.find_first_not_of("0123456789") == std::string::npos;
        },
        20000, 100));
    // The foreign id sends nothing; the own one exactly one NOTIFY. The
    // daemon keeps the order of its commands, so once the second arrived
    // the first had its chance.
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync?id=" + other_id).body, "true");
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync?id=" + long_id).body, "true");
    EXPECT_TRUE(wait_until_true([&] { return notifies("long", recorded_event) == 2; }, 20000, 100));
    EXPECT_EQ(notifies("short", recorded_event), 1);
    EXPECT_EQ(notifies("other", recorded_event), 0);
    // "True" is no reboot; "true" is.
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync?reboot=True").body, "true");
    EXPECT_TRUE(wait_until_true([&] { return notifies("short", recorded_event) == 2 && notifies("long", recorded_event) == 3; },
                           20000, 100));
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync?reboot=true").body, "true");
    EXPECT_TRUE(wait_until_true(
        [&] {
            return notifies("short", "check-sync;reboot=true") == 1 && notifies("long", "check-sync;reboot=true") == 1;
        },
        20000, 100));
    EXPECT_EQ(notifies("watch", recorded_event) + notifies("watch", "check-sync;reboot=true"), 0);
    EXPECT_EQ(notifies("other", recorded_event), 0);

    // A user's http contact is refused; a canary at it hears nothing.
    int canary_port = free_loopback_port(SOCK_STREAM);
    start_shell("exec timeout 120 python3 -u -m http.server " + std::to_string(canary_port) +
                    " --bind 127.0.0.1 >'" + dir + "/canary.log' 2>&1",
                guard);
    ASSERT_TRUE(wait_until_true([&] { return read_file(dir + "/canary.log").find("Serving HTTP") != std::string::npos; },
                           20000, 100));
    answer refused = as("user", "POST", "/rest/user/100@localhost/registration",
                        "{\"adr\":\"http://127.0.0.1:" + std::to_string(canary_port) + "/x\"}");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(as("user", "GET", "/rest/user/100@localhost/check-sync").body, "true");
    EXPECT_TRUE(wait_until_true([&] { return notifies("long", recorded_event) == 4; }, 20000, 100));
    EXPECT_EQ(read_file(dir + "/canary.log").find("HTTP/1."), std::string::npos) << read_file(dir + "/canary.log");
    EXPECT_EQ(user_list().find(std::to_string(canary_port)), std::string::npos);
    // An administrator may add a static binding; its event in lower case.
    EXPECT_EQ(as("aadmin", "POST", "/rest/user/100@localhost/registration",
                 "{\"adr\":\"sip:100@127.0.0.1:5999\",\"event\":\"ReG\"}")
                  .body,
              "true");
    EXPECT_EQ(py(user_list(), "[(o[\"event\"], o[\"duration\"]) for o in j if o[\"contact\"]==\"sip:100@127.0.0.1:5999\"]"),
              "[('reg', '')]");

    // Once it ran out the short contact is gone from the list and the table.
    EXPECT_TRUE(wait_until_true([&] { return user_list().find("RestPhone/30\"") == std::string::npos; }, 90000, 100))
        << user_list();
    EXPECT_NE(user_list().find("RestPhone/3600"), std::string::npos);
    answer after = as("aadmin", "GET", "/rest/domain/localhost/registrations");
    EXPECT_EQ(after.body.find("RestPhone/30\""), std::string::npos) << after.body;
    // 100's long contact and 101's phone.
    EXPECT_EQ(py(after.body, "sorted(o[\"id\"] for o in j if o[\"ua\"]==\"RestPhone/3600\")"), "[1, 2]");
}

TEST_F(RestRegistration, HistoryGapsAndDomainFilters)
{
    int port = free_loopback_port(SOCK_DGRAM);
    const std::string path = "/rest/user/102@localhost/reghist";
    const std::string bindings = "[e[\"registrations\"] for e in j]";
    ASSERT_EQ(register_once(port, 60), 0) << read_file(dir + "/once.out");
    ASSERT_EQ(register_once(port, 0), 0) << read_file(dir + "/once.out");
    ASSERT_EQ(register_once(port, 60), 0) << read_file(dir + "/once.out");
    EXPECT_EQ(py(as("super", "GET", path + "?duration=3600").body, bindings), "[1, 0, 1]");
    // A gap above the outage hides it: the empty entry and the next go.
    EXPECT_EQ(py(as("super", "GET", path + "?duration=3600&gap=600").body, bindings), "[1]");
    ASSERT_EQ(register_once(port, 0), 0) << read_file(dir + "/once.out");
    EXPECT_EQ(py(as("super", "GET", path + "?duration=3600").body, bindings), "[1, 0, 1, 0]");
    // The last entry without bindings is younger than the gap: dropped too.
    EXPECT_EQ(py(as("super", "GET", path + "?duration=3600&gap=600").body, bindings), "[1]");
    EXPECT_EQ(py(as("super", "GET", path + "?format=summary&gap=600").body, "j[\"registered\"], j[\"percent\"]"),
              "True 100");
    // No history: span 0, answered without a division.
    EXPECT_EQ(as("super", "GET", "/rest/user/103@localhost/reghist?format=summary").body,
              "{\"registered\":false,\"total\":0,\"percent\":0}");
    // The domain summary: extensions by name, attendants and unknown names skipped.
    answer named = as("aadmin", "GET", "/rest/domain/localhost/reghist?ext=700,9999,102");
    EXPECT_EQ(py(named.body, "list(j[\"extensions\"].keys())"), "['102']");
    answer none = as("aadmin", "GET", "/rest/domain/localhost/reghist");
    EXPECT_EQ(none.body, "{\"registered\":true,\"extensions\":{}}");
    EXPECT_TRUE(wait_until_true(
        [&] {
            return web->log_text().find("Need either ext or parm parameter to filter extensions") != std::string::npos;
        },
        10000, 100));
    EXPECT_EQ(as("badmin", "GET", "/rest/domain/localhost/reghist?ext=102").status, 403);
}

TEST_F(RestRegistration, DevicesPasswordsAndRemoval)
{
    const std::string macs = "/rest/domain/localhost/macs";
    EXPECT_EQ(as("aadmin", "POST", macs, "{\"mac\":\"000413aaaa01\",\"password\":true}").body, "true");
    answer shown = as("sysop", "GET", macs + "?adr=000413aaaa01");
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(py(shown.body, "bool(re.match(\"^[0-9a-z]{16}$\", j[\"password\"])), j[\"extensions\"], j[\"vendor\"]"),
              "True ['100'] Acme");
    // Any domain's device for the system administrator.
    EXPECT_EQ(py(as("sysop", "GET", macs + "?adr=000413bbbb01").body, "j[\"password\"]"), "B-Pass-1");
    // The domain's administrator gets the list, without passwords.
    answer listed = as("aadmin", "GET", macs + "?adr=000413aaaa01");
    EXPECT_EQ(py(listed.body, "[o[\"address\"] for o in j], any(\"password\" in o for o in j)"),
              "['000413aaaa01'] False");
    // The device password never reaches the log.
    std::string password = py(shown.body, "j[\"password\"]");
    EXPECT_EQ(web->log_text().find(password), std::string::npos);
    EXPECT_EQ(as("aadmin", "POST", macs, "{\"mac\":\"000413aaaa01\",\"password\":\"false\"}").body, "false");
    EXPECT_EQ(as("aadmin", "POST", macs, "{\"mac\":\"000413bbbb01\",\"password\":false}").body, "false");
    EXPECT_EQ(as("aadmin", "POST", macs, "{\"mac\":\"000413aaaa01\",\"password\":false}").body, "true");
    EXPECT_EQ(as("aadmin", "GET", macs).body, "[]");
    EXPECT_TRUE(wait_until_true([&] { return web->log_text().find("Test: rps 1 000413aaaa01 sub") != std::string::npos; },
                           10000, 100));
    EXPECT_EQ(as("sysop", "GET", macs + "?adr=000413aaaa01").status, 404);
    EXPECT_EQ(as("sysop", "GET", macs + "?adr=000413bbbb01").status, 200);
}

TEST_F(RestRegistration, StatisticsSeriesAndCharts)
{
    answer a_trunk = as("aadmin", "POST", "/rest/domain/localhost/domain_trunks", "{\"name\":\"a-trunk\"}");
    answer b_trunk = as("badmin", "POST", "/rest/domain/b.test/domain_trunks", "{\"name\":\"b-trunk\"}");
    ASSERT_EQ(a_trunk.status, 200) << a_trunk.body;
    ASSERT_EQ(b_trunk.status, 200) << b_trunk.body;
    struct row {
        const char* who;
        std::string path;
        std::vector<const char*> types;
    };
    const std::string trunk_path = "/rest/domain/localhost/trunk-stats?trunk=" + a_trunk.body + "&type=";
    const row rows[] = {
        { "sysop", "/rest/system/stats?type=",
          { "cpu-max", "cpu-avg", "memory-all", "memory-script", "calls", "legs", "registrations", "subscriptions",
            "reg-add", "reg-sub", "sip-udp", "sip-tcp", "sip-tls", "http", "https", "tcpsyn", "tftp", "ftp", "csta",
            "ldap", "ldaps" } },
        { "aadmin", "/rest/domain/localhost/stats?type=",
          { "calls", "legs", "registrations", "subscriptions", "reg-add", "reg-sub" } },
        { "user", "/rest/user/100@localhost/stats?type=",
          { "calls", "registrations", "subscriptions", "reg-add", "reg-sub" } },
        { "aadmin", trunk_path, { "calls" } },
    };
    const std::string ints = "len(j) == 240 and all(type(v) is int for v in j)";
    for (const row& r : rows) {
        for (const char* type : r.types) {
            SCOPED_TRACE(r.path + type);
            answer got = as(r.who, "GET", r.path + type);
            EXPECT_EQ(got.status, 200);
            EXPECT_EQ(py(got.body, ints), "True") << got.body;
        }
        answer chart = as(r.who, "GET", r.path + "mos");
        EXPECT_EQ(chart.status, 200);
        std::ofstream(dir + "/chart.png", std::ios::binary) << chart.body;
        if (have("pngcheck")) {
            EXPECT_TRUE(run_ok("pngcheck -q '" + dir + "/chart.png' >/dev/null")) << r.path;
        }
        EXPECT_EQ(run("/usr/bin/python3 -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)' '" + dir +
                      "/chart.png' 2>&1"),
                  "(240, 41)\n")
            << r.path;
    }
    // The registration counts of the phones of the other tests are in.
    EXPECT_EQ(py(as("sysop", "GET", "/rest/system/stats?type=registrations").body, "max(j) > 0"), "True");
    // So are the bindings they added and the ones their un-REGISTERs took
    // away, for the system and for the phones' domain.
    for (const char* type : { "reg-add", "reg-sub" }) {
        SCOPED_TRACE(type);
        EXPECT_EQ(py(as("sysop", "GET", std::string("/rest/system/stats?type=") + type).body, "max(j) > 0"), "True");
        EXPECT_EQ(py(as("aadmin", "GET", std::string("/rest/domain/localhost/stats?type=") + type).body, "max(j) > 0"),
                  "True");
    }
    for (const char* type : { "reg_add", "snmp", "ntp", "sip_all" })
        EXPECT_EQ(as("sysop", "GET", std::string("/rest/system/stats?type=") + type).status, 404) << type;
    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/trunk-stats?type=calls&trunk=" + b_trunk.body).status, 404);
    EXPECT_EQ(as("sysop", "GET", "/rest/system/stats?type=fcmtoken").body, "[]");
    EXPECT_EQ(as("aadmin", "GET", "/rest/system/stats?type=calls").status, 403);
    // Trunks for the system administrator only: the domain's gets one 403.
    std::ofstream(dir + "/setting.json") << "{\"trunk_dom_admin\":\"false\"}";
    run("timeout 60 curl -s -u sysop:Sysop-Pass-1 -X POST --data-binary @'" + dir + "/setting.json' " +
        web->url("/rest/system/config"));
    std::string out = run("timeout 60 curl -s -o /dev/null -w '%{http_code} %{size_download}\\n' -u aadmin:Aadmin-Pass-1 " +
                          web->url(trunk_path + "calls") + " 2>&1");
    EXPECT_EQ(out, "403 0\n");
    EXPECT_EQ(as("sysop", "GET", trunk_path + "calls").status, 200);
    std::ofstream(dir + "/setting.json") << "{\"trunk_dom_admin\":\"\"}";
    run("timeout 60 curl -s -u sysop:Sysop-Pass-1 -X POST --data-binary @'" + dir + "/setting.json' " +
        web->url("/rest/system/config"));
}

} // namespace
