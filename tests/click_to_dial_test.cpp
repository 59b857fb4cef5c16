// Click-to-dial on the wire: 101's SIPp phone is rung first; the
// destination 102 (SIPp's call_uas.xml) is rung only once the phone has
// answered, and with the prompt only once the phone has keyed 1 (sip-
// tester's RFC 2833 pcap). The calls start through the test route that
// the web pages' click-to-dial callers share.
#include <chrono>
#include <ctime>

#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

// Seconds of the day (with microseconds) of each message SIPp traced, in
// order: (sent, first line, time).
struct traced {
    bool sent;
    std::string first_line;
    std::string call_id;
    double at;
};

inline std::vector<traced> trace_entries(const std::string& trace)
{
    std::vector<traced> out;
    const std::string mark = "----------------------------------------------- ";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        size_t stamp = at + mark.size();
        // "2026-12-20 01:28:23.852220": the time of day is enough here.
        if (stamp + 26 > trace.size())
            break;
        double hours = atof(trace.substr(stamp + 11, 2).c_str());
        double minutes = atof(trace.substr(stamp + 14, 2).c_str());
        double seconds = atof(trace.substr(stamp + 17, 9).c_str());
        size_t line_end = trace.find('\n', stamp);
        size_t kind_end = trace.find('\n', line_end + 1);
        if (line_end == std::string::npos || kind_end == std::string::npos)
            break;
        std::string kind = trace.substr(line_end + 1, kind_end - line_end - 1);
        size_t body = trace.find("\n\n", line_end);
        if (body == std::string::npos)
            break;
        body += 2;
        size_t first_end = trace.find_first_of("\r\n", body);
        traced t;
        t.sent = kind.find("sent") != std::string::npos;
        t.first_line = trace.substr(body, first_end - body);
        size_t end = trace.find("\n" + mark, body);
        t.call_id = sip_header(trace.substr(body, end == std::string::npos ? std::string::npos : end - body),
                               "Call-ID");
        t.at = hours * 3600 + minutes * 60 + seconds;
        out.push_back(t);
    }
    return out;
}

// The time of the first entry sent or received whose first line begins so;
// -1 when there is none.
inline double first_at(const std::vector<traced>& entries, bool sent, const std::string& prefix)
{
    for (const traced& t : entries)
        if (t.sent == sent && t.first_line.rfind(prefix, 0) == 0)
            return t.at;
    return -1;
}

class ClickToDial : public SipCall {
protected:
    void SetUp() override
    {
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
        log_level = "5";
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        SipCall::SetUp();
        unsetenv("TELSRVD_TEST_ROUTES");
        if (HasFatalFailure() || IsSkipped())
            return;
        destination = fixture_user("102");
        write_users("destination.csv", destination);
        destination_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_EQ(sipp("call_register.xml", "destination.csv", destination, destination_port, "-m 1 -timeout 10s"), 0)
            << report("call_register.xml");
    }
    std::string start_call(const std::string& account, const std::string& user, const std::string& dest,
                           bool prompt)
    {
        return run_output("curl -s --retry 30 --retry-connrefused --retry-delay 1 'http://127.0.0.1:" +
                          std::to_string(http_port) + "/test/c2d?account=" + account + "&user=" + user +
                          "&dest=" + dest + (prompt ? "&prompt=1" : "") + "'");
    }
    // The phone's scenario with what it keys in place of KEYS.
    std::string phone_scenario(const std::string& keys)
    {
        std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/c2d_user_phone.xml");
        replace_all(scenario, "<!-- KEYS -->", keys);
        std::string path = dir + "/c2d_user_phone.xml";
        std::ofstream(path) << scenario;
        return path;
    }
    pid_t start_phone(const std::string& keys)
    {
        std::string command = "sipp -sf '" + phone_scenario(keys) + "' -inf '" + dir + "/called.csv' -i 127.0.0.1 -mi 127.0.0.1 -p " +
                              std::to_string(uas_port) + " -m 1 -timeout 90s -timeout_error -nostdin -trace_err -error_file " +
                              dir + "/phone.err -trace_msg -message_file '" + dir + "/phone.msg' 127.0.0.1:" +
                              std::to_string(udp_port) + " >" + dir + "/phone.out 2>&1";
        return start_shell(command, guard);
    }
    // Waits for a SIPp to end; its exit status, -1 when it had to be killed.
    int wait_peer(pid_t pid, int limit_ms)
    {
        int status = 0;
        if (wait_for_exit_reading(pid, status, limit_ms, guard, d.err_fd, err))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kill(pid, SIGKILL);
        wait_for_exit(pid, status, 5000);
        guard.reaped(pid);
        return -1;
    }
    // The phone talks for a second (µ-law silence: the daemon takes keys
    // only once a phone has sent audio for a while), then keys.
    std::string one_key_play(const std::string& key)
    {
        std::string talk = dir + "/talk.pcap";
        std::ofstream(talk, std::ios::binary) << rtp_pcap(std::string(8000, '\xff'), 0, 160);
        std::string pcap = dir + "/key_" + key + ".pcap";
        std::ofstream(pcap, std::ios::binary) << rfc4733_key_pcap(key, 1);
        return "  <nop><action><exec play_pcap_audio=\"" + talk + "\"/></action></nop>\n"
               "  <pause milliseconds=\"1000\"/>\n"
               "  <nop><action><exec play_pcap_audio=\"" + pcap + "\"/></action></nop>\n";
    }
    int http_port = 0, destination_port = 0;
    credentials destination;
};

TEST_F(ClickToDial, WithoutThePromptTheDestinationIsRungOnceThePhoneAnswers)
{
    pid_t callee = sipp_background("call_uas.xml", "destination.csv", destination, destination_port,
                                   "-m 1 -timeout 90s");
    pid_t phone = start_phone("");
    EXPECT_EQ(start_call("101@localhost", "101", "102", false), "started=true") << err;
    EXPECT_EQ(wait_peer(phone, 90000), 0) << read_file(dir + "/phone.out") << read_file(dir + "/phone.err") << err;
    EXPECT_EQ(wait_peer(callee, 90000), 0) << report("call_uas.xml") << err;
    std::vector<traced> phone_trace = trace_entries(read_file(dir + "/phone.msg"));
    std::vector<traced> callee_trace = trace_entries(read_file(dir + "/call_uas.xml.msg"));
    double answered = first_at(phone_trace, true, "SIP/2.0 200");
    double rung = first_at(callee_trace, false, "INVITE ");
    ASSERT_GT(answered, 0) << read_file(dir + "/phone.msg");
    ASSERT_GT(rung, 0) << read_file(dir + "/call_uas.xml.msg");
    EXPECT_GE(rung, answered);
    // The phone was rung as 101 in the domain, the destination as 102.
    std::vector<std::string> invites = received_invites(read_file(dir + "/phone.msg"));
    ASSERT_FALSE(invites.empty());
    EXPECT_NE(sip_header(invites[0], "To").find("sip:101@localhost"), std::string::npos) << invites[0];
}

TEST_F(ClickToDial, WithThePromptTheDestinationWaitsForTheKeyOne)
{
    static const struct {
        const char* what;
        bool key;
    } rows[] = {
        { "no key: no destination", false },
        { "key 1: destination rung", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        remove((dir + "/call_uas.xml.msg").c_str());
        remove((dir + "/phone.msg").c_str());
        // Unrung, the destination gives up long after the phone's hang-up.
        pid_t callee = sipp_background("call_uas.xml", "destination.csv", destination, destination_port,
                                       row.key ? "-m 1 -timeout 90s" : "-m 1 -timeout 20s");
        pid_t phone = start_phone(row.key ? one_key_play("1") : "");
        EXPECT_EQ(start_call("101@localhost", "101", "102", true), "started=true") << err;
        EXPECT_EQ(wait_peer(phone, 90000), 0) << read_file(dir + "/phone.out") << err;
        if (row.key) {
            EXPECT_EQ(wait_peer(callee, 90000), 0) << report("call_uas.xml") << err;
            double answered = first_at(trace_entries(read_file(dir + "/phone.msg")), true, "SIP/2.0 200");
            double rung = first_at(trace_entries(read_file(dir + "/call_uas.xml.msg")), false, "INVITE ");
            ASSERT_GT(rung, 0) << err.substr(err.size() > 60000 ? err.size() - 60000 : 0);
            // The key is played a second after the ACK, which follows the 200.
            EXPECT_GT(rung, answered + 0.9);
        } else {
            // The phone hung up without a key: the destination never rang.
            EXPECT_NE(wait_peer(callee, 90000), 0);
            EXPECT_TRUE(received_invites(read_file(dir + "/call_uas.xml.msg")).empty()) << err;
        }
    }
}

TEST_F(ClickToDial, AStartThatFailsOrAForeignNumberGivesFalseAndTheLine)
{
    static const struct {
        const char* account;
        const char* user;
        bool prompt;
        const char* line;
    } rows[] = {
        // 103 has no phone registered.
        { "103@localhost", "103", true, "Click to dial: Initiate new call from 102 to 103 failed" },
        { "103@localhost", "103", false, "Click to dial: Creating new call for user 103 from 102 to 103 failed" },
        // 101's phone is there, but 104 is not one of 101's numbers.
        { "101@localhost", "104", false, "Click to dial: 104 is not a number of account 101, call refused" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(start_call(row.account, row.user, "102", row.prompt), "started=false");
        EXPECT_TRUE(read_until(d.err_fd, err, row.line, 1, DAEMON_START_MS)) << err;
    }
}

} // namespace
