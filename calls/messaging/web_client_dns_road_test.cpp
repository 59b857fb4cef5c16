// The HTTP client's host names on the road the daemon takes: the client's
// lookup goes out through the hook calls_install() fills as WIRE_DNS_REQUEST,
// the server side's dispatcher asks its resolver (a dnsmasq on a loopback
// address, setting 397), the answer comes back as WIRE_DNS_ANSWER, crosses
// the loopback socket pair and reaches the client, which then talks to a
// python3 http.server.
//
// Both sides run their own loop passes (run_pbxsrv_sip_round,
// run_server_pass) with the inbox recorder forwarding both ways; the
// dnsmasq listens on 127.0.0.46 port 53, so the test skips without root or
// dnsmasq. The same road carries presence's notification posts: names
// that dnsmasq resolves to loopback are posted to, and /seen of
// echo_http.py shows nothing arrived unless the setting
// web_contact_allow_list named them.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calls/calls_install.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/server_messages.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/user_state.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "media/media_install.h"
#include "net/dns.h"
#include "net/dns_servers.h"
#include "net/outbound_address.h"
#include "net/web_client.h"
#include "net/web_client_table.h"
#include "runtime/control_loop.h"
#include "runtime/log_test_util.h"
#include "runtime/server_loops.h"
#include "runtime/startup_options.h"
#include "runtime/udp_socket.h"

using namespace messaging_test;

namespace {

// Away from the loopback addresses the other dnsmasq tests take.
const char* const dns_address = "127.0.0.46";

struct child {
    pid_t pid = -1;
    ~child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A python3 server from testdata/echo_http.py on address; its port, 0 when
// it did not come up.
int start_echo_server(child& c, const char* address)
{
    int out[2];
    if (pipe(out) != 0)
        return 0;
    fflush(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string script = source_path("calls/messaging/testdata/echo_http.py");
        execlp("python3", "python3", script.c_str(), address, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd fd = { out[0], POLLIN, 0 };
    char ch;
    while (poll(&fd, 1, 60000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(out[0]);
    return line.rfind("ready ", 0) == 0 ? atoi(line.c_str() + 6) : 0;
}

struct outcome {
    int code = 0;
    std::string body;
};
std::map<std::string, outcome>& outcomes()
{
    static std::map<std::string, outcome> m;
    return m;
}

void record(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    outcomes()[to_std(tag)] = { code, to_std(body) };
}

class WebClientDnsRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* dnsmasq = "/usr/sbin/dnsmasq";
        if (access(dnsmasq, X_OK) != 0 || geteuid() != 0)
            GTEST_SKIP() << "needs dnsmasq (scripts/install-deps.sh) and port 53 of " << dns_address;
        v4_port = start_echo_server(v4, "127.0.0.1");
        ASSERT_NE(v4_port, 0) << "python3 http.server did not start";
        v6_port = start_echo_server(v6, "::1");
        fflush(nullptr);
        dns.pid = fork();
        ASSERT_GE(dns.pid, 0);
        if (dns.pid == 0) {
            std::string listen = std::string("--listen-address=") + dns_address;
            execl(dnsmasq, dnsmasq, "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null",
                  "--no-resolv", "--no-hosts", "--bind-interfaces", listen.c_str(), "--port=53",
                  "--pid-file=", "--local=/test/", "--host-record=web.test,127.0.0.1",
                  "--host-record=web6.test,::1", "--host-record=probe.test,192.0.2.1",
                  "--host-record=inside.test,127.0.0.1", "--host-record=allowed.test,127.0.0.1",
                  "--log-facility=-", "--user=root", static_cast<char*>(nullptr));
            _exit(127);
        }

        log_capture_all();
        media_install();
        calls_install();
        // After the installs, which set the drains' dispatchers: commands
        // go on to the server side's dispatcher, messages to ctrl_dispatch.
        recorder = std::make_unique<inbox_recorder>(true, true);
        ASSERT_TRUE(open_dns_socket_pair());
        web_clients_install_source();
        web_clients_clear();
        outcomes().clear();

        resolv_conf_path = str_from_cstr("resolv.conf");
        write_file(str_from_cstr("nameserver 127.0.0.3\n"), resolv_conf_path);
        dns_resolver_reset(global_resolver);
        ctrl_write_registry(SETTING_DNS_SERVER, str_from_cstr(dns_address), false);
        ipv4_enabled = true;
        open_resolver_sockets();
        ASSERT_GE(resolver_socket_v4.fd, 0);
        recorder->drain();

        // dnsmasq needs a moment to bind: ask until it answers.
        bool up = false;
        for (int attempt = 0; attempt < 20 && !up; attempt++) {
            dns_resolver_reset(global_resolver);
            str out;
            request_dns(global_resolver, str_from_cstr("probe.test"), DNS_A, callback_argument());
            for (int round = 0; round < 5 && !up; round++) {
                run_pbxsrv_sip_round(sip, 100);
                up = cache_lookup(global_resolver, str_from_cstr("probe.test"), DNS_A, out) &&
                     !string_is_empty(out);
            }
        }
        ASSERT_TRUE(up) << "dnsmasq on " << dns_address << " does not answer";
        dns_resolver_reset(global_resolver);
        recorder->take_commands();
        recorder->take_messages();
    }
    void TearDown() override
    {
        ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
        web_clients_clear();
        if (recorder != nullptr) {
            close_dns_socket_pair();
            udp_close(resolver_socket_v4);
            ctrl_write_registry(SETTING_DNS_SERVER, str(), false);
            recorder->drain();
            dns_resolver_reset(global_resolver);
            recorder.reset();
        }
        clear_log();
    }
    // Both sides' loops, as their threads run them, until want callbacks
    // came or the passes run out.
    void run_until(size_t want)
    {
        control_loop_state control;
        for (int pass = 0; pass < 300 && outcomes().size() < want; pass++) {
            recorder->drain();
            run_pbxsrv_sip_round(sip, 10);
            recorder->drain();
            run_server_pass(control, 10);
        }
    }

    child v4, v6, dns;
    int v4_port = 0, v6_port = 0;
    sip_loop_state sip;
    std::unique_ptr<inbox_recorder> recorder;
};

TEST_F(WebClientDnsRoad, NamesResolveThroughCommand23AndMessage24)
{
    struct row {
        const char* tag;
        std::string url;
        int want_code;               // 0: no callback at all
        std::string want_body;
        std::vector<std::string> want_answers; // WIRE_DNS_ANSWER's type and address, in order
        std::string want_log;
    };
    std::string p4 = std::to_string(v4_port), p6 = std::to_string(v6_port);
    std::vector<row> rows = {
        { "a", "http://web.test:" + p4 + "/road?x=1", 200, "/road?x=1 host=web.test:" + p4,
          { "a 127.0.0.1" }, "http:web.test:" + p4 + ": Connect to 127.0.0.1" },
        { "nx", "http://nx.test:" + p4 + "/", 404, "", { "a ", "aaaa " },
          "http:nx.test:" + p4 + ": DNS AAAA returned " },
        // No host: refused before any lookup, no callback.
        { "nohost", "http:///nohost", 0, "", {}, "HTTP client: Cannot resolve URL http:///nohost" },
    };
    if (v6_port != 0)
        rows.push_back({ "aaaa", "http://web6.test:" + p6 + "/six", 200, "/six host=web6.test:" + p6,
                         { "a ", "aaaa [::1]" }, "http:web6.test:" + p6 + ": Connect to [::1]" });
    size_t callbacks = 0;
    for (const row& r : rows) {
        http_client_request_url(0, str_from_cstr(r.tag), from_std(r.url), record);
        callbacks += r.want_code != 0 ? 1 : 0;
    }
    run_until(callbacks);

    // Every lookup went out as WIRE_DNS_REQUEST and came back as
    // WIRE_DNS_ANSWER, matched by the client's id.
    std::map<std::string, std::vector<std::string>> asked, answered;
    for (const posted& c : recorder->take_commands()) {
        if (c.code != 23)
            continue;
        std::map<int, std::string> f(c.values.begin(), c.values.end());
        asked[f[11]].push_back(f[149] + " " + f[4]);
    }
    for (const posted& m : recorder->take_messages()) {
        if (m.code != 24)
            continue;
        std::map<int, std::string> f(m.values.begin(), m.values.end());
        answered[f[11]].push_back(f[149] + " " + f[119]);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        auto it = outcomes().find(r.tag);
        if (r.want_code == 0) {
            EXPECT_EQ(it, outcomes().end());
        } else {
            ASSERT_NE(it, outcomes().end());
            EXPECT_EQ(it->second.code, r.want_code);
            EXPECT_EQ(it->second.body, r.want_body);
        }
        EXPECT_TRUE(was_logged(r.want_log));
        str s, h, pa;
        parse_url(from_std(r.url), s, h, pa);
        std::string id = "wc http:" + to_std(h);
        std::vector<std::string> want_asked;
        for (const std::string& a : r.want_answers)
            want_asked.push_back(a.substr(0, a.find(' ')) + " " + to_std(address_host_part(h)));
        EXPECT_EQ(asked[id], want_asked) << id;
        EXPECT_EQ(answered[id], r.want_answers) << id;
    }
}

// Presence's notification posts go where a domain's administrator or a
// web client points them; a name that resolves inside this network is
// reached only when the allow-list names it.
TEST_F(WebClientDnsRoad, NotificationPostsToNamesResolvingInsideNeedTheAllowList)
{
    struct row {
        const char* name;
        int server_port;
        bool open_first;  // an unchecked GET opens a kept-alive connection first
        const char* allow_list;
        std::vector<std::string> want_seen; // what the server got for this host
    };
    std::string p4 = std::to_string(v4_port), p6 = std::to_string(v6_port);
    std::vector<row> rows = {
        { "web.test", v4_port, false, "", {} },
        { "inside.test", v4_port, true, "", { "GET /first host=inside.test:" + p4 } },
        { "allowed.test", v4_port, false, "other.test allowed.test",
          { "POST /post host=allowed.test:" + p4 } },
    };
    if (v6_port != 0)
        rows.push_back({ "web6.test", v6_port, false, "", {} });
    size_t callbacks = 0;
    for (const row& r : rows) {
        std::string base = "http://" + std::string(r.name) + ":" + std::to_string(r.server_port);
        if (r.open_first) {
            http_client_request_url(0, str_from_cstr("first"), from_std(base + "/first"), record);
            callbacks++;
        }
        // The allow-list is read when the address is judged, once the name
        // has resolved: each row's posts run apart.
        ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str_from_cstr(r.allow_list));
        notification_post(0, from_std(base + "/post"), str_from_cstr("{\"event\":\"x\"}"));
        // The same destination's queue runs in order: this shows what the
        // server got before it.
        http_client_request_url(0, str_from_cstr(r.name), from_std(base + "/seen"), record);
        callbacks++;
        run_until(callbacks);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string host = std::string(r.name) + ":" + std::to_string(r.server_port);
        auto it = outcomes().find(r.name);
        ASSERT_NE(it, outcomes().end());
        EXPECT_EQ(it->second.code, 200);
        std::vector<std::string> seen;
        std::istringstream lines(it->second.body);
        std::string suffix = " host=" + host;
        for (std::string line; std::getline(lines, line);)
            if (line.size() >= suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                seen.push_back(line);
        EXPECT_EQ(seen, r.want_seen);
        bool refused = string_is_empty(str_from_cstr(r.allow_list));
        std::string address = std::string(r.name) == "web6.test" ? "[::1]" : "127.0.0.1";
        EXPECT_EQ(was_logged("HTTP client: " + host + " resolves to an internal address (" +
                             address + "), not connecting"),
                  refused);
    }
}

std::vector<std::string>& verdicts()
{
    static std::vector<std::string> v;
    return v;
}

// Presence's own rule on what the client hands over, refusing every
// address so that nothing leaves the loopback.
bool judge_and_stop(const str& raw, const str& host)
{
    bool allowed = notification_address_allowed(raw, host);
    verdicts().push_back(to_std(format_ip_address(raw, true)) + " " + to_std(host) +
                         (allowed ? " allowed" : " refused"));
    return false;
}

TEST_F(WebClientDnsRoad, TheCheckJudgesTheAddressTheNameResolvedTo)
{
    verdicts().clear();
    std::string p4 = std::to_string(v4_port);
    for (const char* name : { "probe.test", "web.test" })
        http_client_request_checked(0, str_from_cstr(name), str_from_cstr("http"),
                                    from_std(std::string(name) + ":" + p4), str_from_cstr("/"),
                                    str_from_cstr("POST"), str(), header_list(), record, 1,
                                    judge_and_stop);
    run_until(2);
    std::vector<std::string> want = { "127.0.0.1 web.test:" + p4 + " refused",
                                      "192.0.2.1 probe.test:" + p4 + " allowed" };
    std::sort(verdicts().begin(), verdicts().end());
    EXPECT_EQ(verdicts(), want);
    for (const char* name : { "probe.test", "web.test" }) {
        SCOPED_TRACE(name);
        ASSERT_EQ(outcomes().count(name), 1u);
        EXPECT_EQ(outcomes()[name].code, 403);
    }
}

} // namespace
