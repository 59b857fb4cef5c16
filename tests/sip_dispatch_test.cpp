// The request dispatch's own answers through the running daemon, on a copy
// of the one-domain fixture: SIPp sends each request over UDP on loopback
// and logs the status line it got (the dispatch_*.xml scenarios), for the
// out-of-dialog answers, the INVITE rate window (setting 104) and the CPU
// limit (setting 256, with the test build's fixed load
// TELSRVD_TEST_CPU_LOAD and its logged administrator mails
// TELSRVD_TEST_ADMIN_MAIL=1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

struct call_times {
    long sent = -1, first_answer = -1; // SIPp clock ticks, ms
    std::string status;
};

// By call number, from dispatch_invite.xml's log lines.
std::map<int, call_times> calls_of(const std::string& log)
{
    std::map<int, call_times> calls;
    for (const std::string& line : lines_of(log)) {
        std::istringstream in(line);
        int call = 0;
        std::string what;
        long tick = -1;
        in >> call >> what >> tick;
        call_times& c = calls[call];
        if (what == "sent") {
            c.sent = tick;
        } else if (what == "got" || what == "answer") {
            if (c.first_answer < 0 || tick < c.first_answer)
                c.first_answer = tick;
            if (what == "answer") {
                std::string rest;
                std::getline(in, rest);
                c.status = rest.substr(rest.find_first_not_of(' '));
            }
        }
    }
    return calls;
}

class SipDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override { stop(); }

    // A fresh copy of the fixture with these settings, and the daemon on
    // it with these variables in its environment.
    void start(const pairs& settings, const pairs& environment = {})
    {
        stop();
        dir = locked_fresh_dir(dir_lock, "sip_dispatch");
        ASSERT_FALSE(dir.empty());
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        sipp_port = free_loopback_port(SOCK_DGRAM);
        std::string text = read_file(dir + "/pbx.xml");
        set_setting(text, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        // One loopback source sending 150 INVITEs is no flood here.
        set_setting(text, "blacklist_attempts", "100000");
        set_setting(text, "blacklist_conthres", "100000");
        for (const auto& [name, value] : settings)
            set_setting(text, name, value);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
        for (const auto& [name, value] : environment)
            unsetenv(name.c_str());
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        {
            std::lock_guard<std::mutex> hold(err_mutex);
            err.clear();
        }
        stop_drain = false;
        // The log is read all the time: a full pipe would stop the daemon.
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        // The SIP socket opens once the threads run: a REGISTER without
        // Contact, which the dispatch always answers, until it is answered.
        ASSERT_TRUE(answers_probe()) << log_text();
    }
    bool answers_probe()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(udp_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = false;
        for (int i = 0; i < DAEMON_START_MS / 200 && !up; i++) {
            std::string m = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bKup" +
                            std::to_string(i) + "\r\nFrom: <sip:probe@127.0.0.1>;tag=up\r\n"
                            "To: <sip:probe@127.0.0.1>\r\nCall-ID: up" + std::to_string(i) +
                            "\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
            sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p = { fd, POLLIN, 0 };
            up = poll(&p, 1, 200) > 0;
        }
        close(fd);
        return up;
    }
    void stop()
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        if (d.pid > 0) {
            std::string rest;
            EXPECT_EQ(stop_daemon(d, guard, rest), "") << rest;
            std::lock_guard<std::mutex> hold(err_mutex);
            err += rest;
        }
        d = spawned();
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Runs a scenario (the copy in the scratch folder when there is one)
    // with these -key values and options; the lines it logged, or "" when
    // SIPp failed.
    std::string sipp(const std::string& scenario, const pairs& keys, const std::string& options = "-m 1")
    {
        std::string path = dir + "/" + scenario;
        if (access(path.c_str(), R_OK) != 0)
            path = source_dir() + "/tests/fixtures/sip/" + scenario;
        std::string log = dir + "/" + scenario + ".log";
        remove(log.c_str());
        std::string cmd = "sipp -sf '" + path + "' -t u1 -i 127.0.0.1 -p " + std::to_string(sipp_port) + " " +
                          options + " -timeout 60s -timeout_error -nostdin -trace_logs -log_file '" + log +
                          "' -trace_msg -message_file '" + dir + "/" + scenario + ".msg'";
        for (const auto& [k, v] : keys)
            cmd += " -key " + k + " '" + v + "'";
        cmd += " 127.0.0.1:" + std::to_string(udp_port) + " >'" + dir + "/" + scenario + ".out' 2>&1";
        last_output.clear();
        if (system(cmd.c_str()) != 0) {
            last_output = read_file(dir + "/" + scenario + ".out") + read_file(dir + "/" + scenario + ".msg");
            return "";
        }
        return read_file(log);
    }
    // dispatch_request.xml with the method written in.
    std::string request(const std::string& method, const pairs& keys)
    {
        std::string name = "dispatch_" + method + ".xml";
        std::string text = read_file(source_dir() + "/tests/fixtures/sip/dispatch_request.xml");
        for (size_t at = text.find("METHOD"); at != std::string::npos; at = text.find("METHOD", at))
            text.replace(at, 6, method);
        FILE* f = fopen((dir + "/" + name).c_str(), "w");
        if (f == nullptr)
            return "";
        fputs(text.c_str(), f);
        fclose(f);
        return sipp(name, keys);
    }
    // One INVITE of dispatch_invite.xml: its answer's status line.
    std::string invite(const pairs& keys)
    {
        for (const auto& [number, c] : calls_of(sipp("dispatch_invite.xml", keys)))
            return c.status;
        return "no answer: " + last_output;
    }

    // SIPp as one of the fixture's extensions (its users.csv line, -au and
    // -ap for the digest) from a port of its own; in the background when
    // asked, its pid then in pid.
    int sipp_as(const std::string& scenario, const std::string& extension, int local_port,
                const std::string& options, pid_t* pid = nullptr)
    {
        std::string line = users_csv_line(source_dir() + "/tests/fixtures/one-domain", extension);
        if (line.empty())
            return -1;
        std::string csv = dir + "/" + extension + ".csv";
        FILE* f = fopen(csv.c_str(), "w");
        if (f == nullptr)
            return -1;
        fprintf(f, "SEQUENTIAL\n%s\n", line.c_str());
        fclose(f);
        std::string out = dir + "/" + scenario + "_" + extension;
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -inf '" + csv +
                          "' -au " + extension + " -ap '" + line.substr(line.rfind(';') + 1) +
                          "' -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(local_port) + " " + options +
                          " -timeout_error -nostdin -trace_logs -log_file '" + out + ".log' -trace_msg -message_file '" +
                          out + ".msg' 127.0.0.1:" + std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
        if (pid == nullptr)
            return system(cmd.c_str());
        *pid = fork();
        if (*pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        guard.pids.push_back(*pid);
        return 0;
    }

    std::string dir, err, last_output;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, sipp_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

// The answers of one request each; which settings the daemon ran with is
// the row's first column.
struct answer_case {
    bool changed; // setting 318 "true" and 385 "0", else the defaults
    const char* name;
    const char* method;
    pairs keys;
    const char* want; // the lines the scenario logged
};

const pairs no_headers = { { "h1", "X-Unused" }, { "v1", "-" }, { "h2", "X-Unused" }, { "v2", "-" } };

// The row's keys over the defaults (no To tag, no headers); SIPp takes
// the first of two -key values, so each name is given once.
pairs with(const pairs& keys)
{
    pairs all = { { "to_tag", "" } };
    all.insert(all.end(), no_headers.begin(), no_headers.end());
    for (auto& [name, value] : all)
        for (const auto& k : keys)
            if (k.first == name)
                value = k.second;
    return all;
}

const std::vector<answer_case>& answer_cases()
{
    static const std::vector<answer_case> rows = {
        { false, "OPTIONS from a stranger, out_of_dialog_options off", "OPTIONS", with({}), "answer none\n" },
        { true, "OPTIONS with out_of_dialog_options on", "OPTIONS", with({}),
          "allow INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE\nanswer SIP/2.0 200 Ok\n" },
        { false, "SUBSCRIBE in a dialog without registration", "SUBSCRIBE",
          with({ { "to_tag", ";tag=gone1" }, { "h1", "Contact" }, { "v1", "<sip:sipp@127.0.0.1:7000>" },
                 { "h2", "Event" }, { "v2", "dialog" } }),
          "retry-after 60\nanswer SIP/2.0 410 Gone\n" },
        { true, "SUBSCRIBE in a dialog, resubscribe 0", "SUBSCRIBE",
          with({ { "to_tag", ";tag=gone2" }, { "h1", "Contact" }, { "v1", "<sip:sipp@127.0.0.1:7000>" },
                 { "h2", "Event" }, { "v2", "dialog" } }),
          "retry-after 3600\nanswer SIP/2.0 410 Gone\n" },
        { false, "REGISTER with two contacts", "REGISTER",
          with({ { "h1", "Contact" }, { "v1", "<sip:100@127.0.0.1:7001>, <sip:100@127.0.0.1:7002>" } }),
          "answer SIP/2.0 500 Expecting One Contact\n" },
        { false, "REGISTER without contact", "REGISTER", with({}), "answer SIP/2.0 500 Expecting One Contact\n" },
        { false, "REGISTER whose only contact expires 0 in its URI", "REGISTER",
          with({ { "h1", "Contact" }, { "v1", "<sip:100@127.0.0.1:7003;expires=0>" } }),
          "answer SIP/2.0 500 Expecting One Contact\n" },
        { false, "REGISTER of \"*\" with a lifetime", "REGISTER",
          with({ { "h1", "Contact" }, { "v1", "*" }, { "h2", "Expires" }, { "v2", "60" } }),
          "allow \nanswer SIP/2.0 200 Ok\n" },
        { false, "NOTIFY outside a dialog", "NOTIFY", with({ { "h1", "Event" }, { "v1", "dialog" } }),
          "answer SIP/2.0 404 Not Available\n" },
        { false, "BYE outside a dialog", "BYE", with({}), "answer SIP/2.0 481 Call/Transaction Does Not Exist\n" },
        { false, "PUBLISH", "PUBLISH", with({ { "h1", "Event" }, { "v1", "presence" } }),
          "answer SIP/2.0 501 Not Supported\n" },
        { false, "configuration MESSAGE from an unauthenticated sender", "MESSAGE",
          with({ { "h1", "Content-Type" }, { "v1", "x-pbx-config" } }),
          "answer SIP/2.0 403 Authentication Required\n" },
    };
    return rows;
}

} // namespace

TEST_F(SipDispatch, AnswersOutsideACallUnderTheDefaults)
{
    start({});
    for (const answer_case& r : answer_cases()) {
        if (r.changed)
            continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(request(r.method, r.keys), r.want) << last_output;
    }
    // New INVITEs the dispatch answers itself, before call control.
    struct invite_case {
        const char* name;
        pairs keys;
        const char* want;
    } invites[] = {
        { "no Contact", { { "to_tag", "" }, { "h1", "X-Unused" }, { "v1", "-" } }, "SIP/2.0 400 Bad Request" },
        { "a To tag no port has", { { "to_tag", ";tag=nosuch" }, { "h1", "Contact" }, { "v1", "<sip:100@127.0.0.1:7010>" } },
          "SIP/2.0 481 Call/Transaction Does Not Exist" },
        // The ordinary new call reaches call control, which challenges it.
        { "a new call", { { "to_tag", "" }, { "h1", "Contact" }, { "v1", "<sip:100@127.0.0.1:7011>" } },
          "SIP/2.0 401 Authentication Required" },
    };
    for (const invite_case& c : invites) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invite(c.keys), c.want);
    }
    // Once 100 is registered from SIPp's address and port, its OPTIONS are
    // answered although out_of_dialog_options is off.
    ASSERT_EQ(sipp_as("call_register.xml", "100", sipp_port, "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/call_register.xml_100.out");
    EXPECT_EQ(request("OPTIONS", with({})),
              "allow INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE\nanswer SIP/2.0 200 Ok\n")
        << last_output;
}

TEST_F(SipDispatch, AnswersOutsideACallWithChangedSettings)
{
    start({ { "out_of_dialog_options", "true" }, { "resubscribe", "0" } });
    for (const answer_case& r : answer_cases()) {
        if (!r.changed)
            continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(request(r.method, r.keys), r.want) << last_output;
    }
}

namespace {

const pairs new_call_keys = { { "to_tag", "" }, { "h1", "Contact" }, { "v1", "<sip:100@127.0.0.1:7020>" } };

} // namespace

// 150 INVITEs at 50 a second with setting 104 at 10. The daemon decides on
// its own clock, which lies between SIPp's sending of the INVITE and its
// receiving of the first answer; so "at most 11 pass in any 1000 ms" means
// that from the sending of one passed INVITE to the first answer of the
// eleventh passed after it at least 1000 ms go by, however late the
// daemon ran.
TEST_F(SipDispatch, InviteRateWindow)
{
    start({ { "max_udp_invite", "10" } });
    std::string log = sipp("dispatch_invite.xml", new_call_keys, "-r 50 -m 150 -l 150");
    ASSERT_NE(log, "") << last_output;
    std::map<int, call_times> calls = calls_of(log);
    ASSERT_EQ(calls.size(), 150u);
    std::vector<call_times> passed;
    int refused = 0;
    for (const auto& [number, c] : calls) {
        SCOPED_TRACE(number);
        ASSERT_GE(c.sent, 0);
        ASSERT_GE(c.first_answer, c.sent);
        if (c.status == "SIP/2.0 501 Temporarily Unavailable") {
            refused++;
            continue;
        }
        EXPECT_EQ(c.status, "SIP/2.0 401 Authentication Required");
        passed.push_back(c);
    }
    // The window starts empty and loopback keeps the order: the first 11
    // pass.
    for (int n = 1; n <= 11; n++)
        EXPECT_NE(calls[n].status, "SIP/2.0 501 Temporarily Unavailable") << n;
    ASSERT_GE(passed.size(), 11u);
    EXPECT_GT(refused, 0);
    std::sort(passed.begin(), passed.end(), [](const call_times& a, const call_times& b) { return a.sent < b.sent; });
    // Without the window 12 would pass within 220 ms at 50/s; with it they
    // span a second. The bound leaves room for SIPp's clock, which stamps
    // what it reads with the time its loop pass began: on a loaded machine
    // an answer's stamp can be a few ms early.
    for (size_t k = 0; k + 11 < passed.size(); k++)
        EXPECT_GE(passed[k + 11].first_answer - passed[k].sent, 900)
            << "12 passed between " << passed[k].sent << " and " << passed[k + 11].first_answer;
    EXPECT_TRUE(wait_until_true(
        [&] { return log_text().find("DoS protection: Not accepting more calls") != std::string::npos; }, 20000));

    // With 0 there is no limit.
    start({ { "max_udp_invite", "0" } });
    log = sipp("dispatch_invite.xml", new_call_keys, "-r 50 -m 150 -l 150");
    ASSERT_NE(log, "") << last_output;
    calls = calls_of(log);
    ASSERT_EQ(calls.size(), 150u);
    for (const auto& [number, c] : calls)
        EXPECT_EQ(c.status, "SIP/2.0 401 Authentication Required") << number;
    EXPECT_EQ(log_text().find("DoS protection"), std::string::npos);
}

// The local tag the daemon gives a new INVITE, by python3's hashlib: the
// first ten hex digits of MD5 over the request-URI, a blank and the Call-ID.
namespace {

std::string local_tag(const std::string& request_uri, const std::string& call_id)
{
    return run("python3 -c 'import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest()[:10], end=\"\")' '" +
               request_uri + " " + call_id + "'");
}

} // namespace

TEST_F(SipDispatch, CpuLimit)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    struct row {
        const char* limit;
        const char* load;
        bool refused;
    } rows[] = {
        { "50", "51", true }, { "50", "50", false }, { "0", "99", false }, { "100", "100", false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("limit ") + r.limit + ", load " + r.load);
        start({ { "performance_limit", r.limit } },
              { { "TELSRVD_TEST_CPU_LOAD", r.load }, { "TELSRVD_TEST_ADMIN_MAIL", "1" } });
        pairs keys = new_call_keys;
        std::string answer;
        for (const auto& [number, c] : calls_of(sipp("dispatch_invite.xml", keys, "-m 1 -cid_str cpu-check")))
            answer = c.status;
        if (!r.refused) {
            EXPECT_EQ(answer, "SIP/2.0 401 Authentication Required") << last_output;
            EXPECT_EQ(log_text().find("CPU usage"), std::string::npos) << log_text();
            EXPECT_EQ(log_text().find("CPU limit"), std::string::npos) << log_text();
            continue;
        }
        EXPECT_EQ(answer, "SIP/2.0 501 Temporarily Unavailable") << last_output;
        std::string text;
        for (int i = 0; i < 50; i++) {
            text = log_text();
            if (text.find("Test admin mail: ") != std::string::npos)
                break;
            poll(nullptr, 0, 100);
        }
        EXPECT_NE(text.find("CPU usage 51 exceeded limit 50, rejecting incoming call"), std::string::npos) << text;
        EXPECT_NE(text.find("CPU limit: Not accepting more calls"), std::string::npos) << text;
        std::string tag = local_tag("sip:101@127.0.0.1:" + std::to_string(udp_port), "cpu-check");
        ASSERT_EQ(tag.size(), 10u);
        std::regex mail(
            "Test admin mail: email_cpu_limit \\| CPU Limit \\| CPU meter shows 51, which is over the "
            "threshold of 50\\. Therefore, a new call from <sip:100@127\\.0\\.0\\.1>;tag=[0-9]+SIPpTag[0-9]+ to "
            "<sip:101@127\\.0\\.0\\.1>;tag=" +
            tag + " has been rejected\\. There are currently 0 call legs on the system\\.\n");
        EXPECT_TRUE(std::regex_search(text, mail)) << text;
    }
}


// An INVITE of the daemon's own that comes back to it (a looping proxy):
// the copy gets 482 "Loop Detected", and the call it belongs to goes on.
TEST_F(SipDispatch, LoopedInviteIsRefusedAndTheCallGoesOn)
{
    start({});
    int callee_port = free_loopback_port(SOCK_DGRAM);
    int caller_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp_as("call_register.xml", "101", callee_port, "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/call_register.xml_101.out");
    pid_t callee = 0;
    ASSERT_EQ(sipp_as("dispatch_loop.xml", "101", callee_port, "-m 1 -timeout 30s", &callee), 0);
    EXPECT_EQ(sipp_as("call_uac.xml", "100", caller_port, "-m 1 -timeout 30s"), 0)
        << read_file(dir + "/call_uac.xml_100.out") << read_file(dir + "/call_uac.xml_100.msg");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(callee, status, 40000));
    guard.reaped(callee);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/dispatch_loop.xml_101.out")
                                        << read_file(dir + "/dispatch_loop.xml_101.msg");
    EXPECT_EQ(read_file(dir + "/dispatch_loop.xml_101.log"), "answer SIP/2.0 482 Loop Detected\n");
}
