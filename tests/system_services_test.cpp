// The NTP server, the SNMP agent and the syslog receiver of the running
// daemon, against their real clients on the loopback: ntpdig and
// python3-ntplib (query only: nothing here sets a clock), snmpget and
// snmpgetnext, and logger. The daemon runs on a copy of the one-domain
// fixture, where SIPp registers 101 (whose "syslog" is "true") from
// 127.0.0.1 and calls it as 100.
#include "tests/sip_call_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>

namespace {

using sip_call_fixture::run_output;

// Serves both as the configured community and as the text searched for in the daemon's log, so it
// has to be a string that wouldn't turn up there by chance.
constexpr const char* COMMUNITY = "lab-c0mmunity";
// Starts with a dot because -On prints ids that way, and value_of() looks for them literally; the
// final dot lets an id be appended directly.
constexpr const char* ROOT = ".1.3.6.1.4.1.61379.1.";

// Tries a bind on the wildcard address and closes the socket at once. False also covers a family
// the host lacks and a port this user may not bind, so callers can only conclude that the port is
// unusable.
bool udp_port_free(int family, int port)
{
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    bool ok;
    if (family == AF_INET) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    close(fd);
    return ok;
}

// Adds the three services to the SIP fixture. The constructor picks ports and collects settings,
// SetUp() adds the last setting and passes control to SipCall::SetUp(), and the tests then find
// the daemon running. Settings must be in extra_settings before that call.
class SystemServices : public sip_call_fixture::SipCall {
protected:
    SystemServices()
    {
        http_port = free_loopback_port(SOCK_STREAM);
        snmp_port = free_loopback_port(SOCK_DGRAM);
        syslog_port = free_loopback_port(SOCK_DGRAM);
        if (ntp_port == 0)
            ntp_port = free_loopback_port(SOCK_DGRAM);
        extra_settings = {
            { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
            { "ip_snmp_port", "127.0.0.1:" + std::to_string(snmp_port) },
            { "ip_snmp_community", COMMUNITY },
            { "snmp_trusted_ip", "127.0.0.1" },
            { "ip_syslog_port", "127.0.0.1:" + std::to_string(syslog_port) },
            { "syslog_max_size", "2" },
        };
        row_additions = { { "extensions/2.xml", "<syslog>true</syslog>" } };
    }
    void SetUp() override
    {
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
        // Added here and not in the constructor: a derived fixture changes ntp_port in its own
        // constructor, which runs after this class's, and a setting built earlier would keep the
        // old port.
        extra_settings.push_back({ "ip_ntp_port", std::to_string(ntp_port) });
        // Processes started by SipCall::SetUp() inherit the variable; removing it afterwards keeps
        // it from later tests in this process.
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        SipCall::SetUp();
        unsetenv("TELSRVD_TEST_ROUTES");
    }
    // A gateway trunk (1) and one that registers (2) at a loopback port
    // where nobody answers.
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/trunks'"));
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete when this returns. Trunks 1 and 2 are those the SNMP test asks for by index; 3
        // has no row.
        std::ofstream(dir + "/trunks/index.txt") << "3";
        std::ofstream(dir + "/trunks/1.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain>"
                                                "<name>Gateway</name><type>gateway</type></row>";
        std::ofstream(dir + "/trunks/2.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain>"
                                                "<name>Registering</name><type>register</type><reg_registrar>127.0.0.1:"
                                             << free_loopback_port(SOCK_DGRAM) << "</reg_registrar></row>";
    }
    std::string curl(const std::string& args) { return run_output("timeout 60 curl -s " + args + " 2>&1"); }
    std::string snmp(const std::string& tool, const std::string& community, const std::string& oids,
                     const std::string& options = "")
    {
        read_to_end(d.err_fd, err, 0); // keep the daemon's pipe from filling
        // -Oq prints "id value" without a type or equals sign, the form value_of() parses. -r 0
        // turns off retries, so a refused request costs one timeout. In version 1 an unknown id
        // fails the whole request; snmpget then drops that id and asks again, which is why the
        // other values still arrive.
        return run_output("timeout 120 " + tool + " -v1 -c '" + community + "' -On -Oq -r 0 " + options + " 127.0.0.1:" +
                          std::to_string(snmp_port) + " " + oids + " 2>&1");
    }
    // The value snmpget printed for an id ("" when it was left out).
    static std::string value_of(const std::string& output, const std::string& id)
    {
        // The space ends the id, so "1" doesn't match the lines of "10" or "1.2". From
        // ".1.3.6.1.4.1.61379.1.13 2", the id "13" gives "2".
        std::string key = ROOT + id + " ";
        size_t at = output.find(key);
        if (at == std::string::npos)
            return "";
        size_t end = output.find('\n', at);
        return output.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    std::string syslog_json()
    {
        // The session is fetched once and then reused, since syslog_until() may call this hundreds
        // of times. An empty answer isn't kept, so the next call asks again.
        if (session.empty())
            session = curl("'http://127.0.0.1:" + std::to_string(http_port) + "/test/session?origin=&level=0'");
        return curl("-b 'session=" + session + "' 'http://127.0.0.1:" + std::to_string(http_port) +
                    "/rest/user/101@localhost/syslog'");
    }
    // Polls the account's buffer until it holds the text; the last answer.
    std::string syslog_until(const std::string& text)
    {
        std::string json;
        for (int i = 0; i < 600; i++) {
            json = syslog_json();
            if (json.find(text) != std::string::npos)
                break;
            // Serves as the pause between polls and also drains the daemon's standard error, which
            // could otherwise fill the pipe and block it.
            read_to_end(d.err_fd, err, 100);
        }
        return json;
    }
    int http_port = 0, snmp_port = 0, syslog_port = 0, ntp_port = 0;
    std::string session;
};

// The NTP port 123 for ntpdig, which asks no other port.
class SystemServicesNtp123 : public SystemServices {
protected:
    // Runs after the base constructor and so replaces the free port chosen there.
    SystemServicesNtp123() { ntp_port = 123; }
    void SetUp() override
    {
        if (!have("ntpdig"))
            GTEST_SKIP() << "ntpdig (ntpsec-ntpdig) missing";
        if (!udp_port_free(AF_INET, 123) || !udp_port_free(AF_INET6, 123))
            GTEST_SKIP() << "UDP port 123 is taken on this host";
        SystemServices::SetUp();
    }
};

} // namespace

TEST_F(SystemServices, NtpAnswersClientsAndNothingElse)
{
    if (!run_ok("/usr/bin/python3 -c 'import ntplib'"))
        GTEST_SKIP() << "python3-ntplib missing";
    std::string probe = source_dir() + "/tests/tools/ntp_probe.py";
    std::string v4 = run_output("timeout 180 /usr/bin/python3 '" + probe + "' 127.0.0.1 " + std::to_string(ntp_port) + " 2>&1");
    // Mode 4 marks a server's reply in NTP.
    EXPECT_NE(v4.find("\"mode\": 4"), std::string::npos) << v4;
    EXPECT_NE(v4.find("\"stratum\": 2"), std::string::npos) << v4;
    EXPECT_NE(v4.find("\"ref_id\": \"7f000001\""), std::string::npos) << v4;
    EXPECT_NE(v4.find("\"root_delay\": 0.0, \"root_dispersion\": 0.0"), std::string::npos) << v4;
    // The head agrees with the fields above: the low three bits of 1c are 100, mode 4, and the
    // next byte is stratum 2.
    EXPECT_NE(v4.find("\"first_reply_length\": 48, \"first_reply_answers_valid\": true, \"first_reply_head\": \"1c0200ee\""),
              std::string::npos)
        << v4;
    size_t at = v4.find("\"offset\": ");
    ASSERT_NE(at, std::string::npos) << v4;
    // The key with its quotes, colon and space is 10 characters long, and stod stops after the
    // number. Client and server read the same host's clock, so half a second is a wide margin; abs
    // is needed as the offset may have either sign.
    EXPECT_LT(std::abs(std::stod(v4.substr(at + 10))), 0.5) << v4;

    std::string v6 = run_output("timeout 180 /usr/bin/python3 '" + probe + "' ::1 " + std::to_string(ntp_port) + " 2>&1");
    // Comes after the IPv4 checks, so a host without IPv6 still has those: a failure recorded
    // above stands despite the skip.
    if (v6.find("Address family not supported") != std::string::npos || v6.find("Cannot assign") != std::string::npos)
        GTEST_SKIP() << "no IPv6 loopback: " << v6;
    // The four bytes 49 50 76 36 are the ASCII letters "IPv6", used where an IPv6 address wouldn't
    // fit.
    EXPECT_NE(v6.find("\"ref_id\": \"49507636\""), std::string::npos) << "\"IPv6\": " << v6;
    EXPECT_NE(v6.find("\"first_reply_answers_valid\": true"), std::string::npos) << v6;
}

TEST_F(SystemServicesNtp123, NtpdigTakesTheTime)
{
    // Without -s or -S ntpdig only reports; it never sets the clock.
    std::string out = run_output("timeout 120 ntpdig -t 30 127.0.0.1 2>&1");
    EXPECT_NE(out.find(" 127.0.0.1 s2 "), std::string::npos) << out;
    std::istringstream words(out);
    std::string date, time, zone, offset;
    // The offset is the fourth word of the output. With fewer words it stays empty, and the
    // assertion below stops the test before stod would throw on it.
    words >> date >> time >> zone >> offset;
    ASSERT_FALSE(offset.empty()) << out;
    EXPECT_LT(std::abs(std::stod(offset)), 0.5) << out;
    std::string v6 = run_output("timeout 120 ntpdig -t 30 ::1 2>&1");
    EXPECT_NE(v6.find(" ::1 s2 "), std::string::npos) << v6;
}

TEST_F(SystemServices, SnmpAnswersTheTableDuringACall)
{
    if (!have("snmpget"))
        GTEST_SKIP() << "snmpget (snmp) missing";
    // A call that stays up while the agent is asked.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/call_uac.xml");
    const std::string brief = "<pause milliseconds=\"200\"/>";
    ASSERT_NE(scenario.find(brief), std::string::npos);
    // Stretches the pause from 200 ms to 15 seconds, so that the call is still up while the agent
    // is queried. The assertion before it guards the replace, which would throw if the text
    // weren't found.
    scenario.replace(scenario.find(brief), brief.size(), "<pause milliseconds=\"15000\"/>");
    std::ofstream(dir + "/held_call_uac.xml") << scenario;
    std::string command = sipp_command("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 180s");
    const std::string original = source_dir() + "/tests/fixtures/sip/call_uac.xml";
    // Points the command at the altered copy; this relies on sipp_command() naming the scenario by
    // its full path in the source tree.
    command.replace(command.find(original), original.size(), dir + "/held_call_uac.xml");
    // The called side starts first, so that it can be listening when the caller sends its INVITE.
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 180s");
    pid_t uac = start_shell(command, guard);
    bool up = false;
    for (int i = 0; i < 1200 && !up; i++) {
        // The ACK in the called side's message trace is the last step of call setup, so from here
        // on the call is connected.
        up = read_file(dir + "/call_uas.xml.msg").find("ACK sip:") != std::string::npos;
        if (!up)
            read_to_end(d.err_fd, err, 100);
    }
    ASSERT_TRUE(up) << report("call_uas.xml");

    std::string oids;
    // Asks for 1 to 19 without 14 and 15, which take a trunk number as a further index, then for
    // four indexed ids and for 20: 22 ids in one request.
    for (int id = 1; id <= 19; id++)
        if (id != 14 && id != 15)
            oids += std::string(ROOT) + std::to_string(id) + " ";
    oids += std::string(ROOT) + "14.1 " + ROOT + "15.1 " + ROOT + "15.2 " + ROOT + "14.3 " + ROOT + "20";
    std::string out = snmp("snmpget", COMMUNITY, oids, "-t 30");
    EXPECT_EQ(value_of(out, "1"), "1") << out;  // one call object
    EXPECT_EQ(value_of(out, "13"), "2") << out; // its two legs
    EXPECT_EQ(value_of(out, "2"), "1") << out;  // 101's registration
    EXPECT_EQ(value_of(out, "19"), "1") << out;
    EXPECT_EQ(value_of(out, "3"), "0") << out;
    EXPECT_EQ(value_of(out, "9"), "0") << out;
    EXPECT_NE(value_of(out, "16"), "") << out;
    for (const char* id : { "10", "11", "12" }) {
        // atol gives 0 for an empty string, so a value that was left out fails here as well.
        EXPECT_GT(std::atol(value_of(out, id).c_str()), 0) << id << ": " << out;
    }
    EXPECT_EQ(value_of(out, "14.1"), "0") << "the call uses no trunk: " << out;
    EXPECT_EQ(value_of(out, "15.1"), "") << "a gateway has no status: " << out;
    EXPECT_NE(value_of(out, "15.2"), "") << out;
    EXPECT_EQ(value_of(out, "14.3"), "") << "no trunk 3: " << out;
    EXPECT_EQ(value_of(out, "20"), "") << out;

    // Refused: a wrong community, an untrusted source, a GetNextRequest.
    for (const std::string& refused : { snmp("snmpget", "quorin", std::string(ROOT) + "1", "-t 2"),
                                        snmp("snmpget", COMMUNITY, std::string(ROOT) + "1", "-t 2 --clientaddr=127.0.0.2"),
                                        snmp("snmpgetnext", COMMUNITY, std::string(ROOT) + "1", "-t 2") }) {
        // A refused request has to stay unanswered, not get an error reply, so the client must run
        // into its two-second timeout. All three requests have been made before the first is
        // checked.
        EXPECT_NE(refused.find("Timeout"), std::string::npos) << refused;
    }
    int status = -1;
    // Both SIPp processes must end with 0: the queries above may not have disturbed the call, and
    // only an ended call can be counted below.
    ASSERT_TRUE(wait_for_exit(uac, status, 180000));
    guard.reaped(uac);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uac.xml");
    ASSERT_TRUE(wait_for_exit(uas, status, 60000));
    guard.reaped(uas);
    // The ended call counts as connected; the tables are empty again.
    std::string after;
    // SIPp can be done before the daemon has released the call, so the query is repeated until the
    // call count is back to 0.
    for (int i = 0; i < 600; i++) {
        after = snmp("snmpget", COMMUNITY, std::string(ROOT) + "5 " + ROOT + "1 " + ROOT + "13", "-t 30");
        if (value_of(after, "1") == "0")
            break;
        read_to_end(d.err_fd, err, 100);
    }
    EXPECT_EQ(value_of(after, "5"), "1") << after;
    EXPECT_EQ(value_of(after, "13"), "0") << after;
    // Takes in what is left in the pipe, so the search covers the output of the whole test, the
    // refused requests included.
    read_to_end(d.err_fd, err, 100);
    EXPECT_EQ(err.find(COMMUNITY), std::string::npos) << "the community shows in the log";
}

TEST_F(SystemServices, SyslogFillsTheRegisteredAccountsBuffer)
{
    std::string logger = "timeout 60 logger -n 127.0.0.1 -P " + std::to_string(syslog_port) + " -d ";
    // A syslog priority is facility times 8 plus level: local0.info is 16 * 8 + 6 = 134, which the
    // daemon must split back into facility 16 and level 6.
    ASSERT_TRUE(run_ok(logger + "--rfc3164 -p local0.info -t phone 'first line 3164'"));
    std::string json = syslog_until("first line 3164");
    EXPECT_NE(json.find("\"level\":6,\"facility\":16,\"msg\":\""), std::string::npos) << json;
    ASSERT_TRUE(run_ok(logger + "--rfc5424 -p user.err -t phone 'second line 5424'"));
    json = syslog_until("second line 5424");
    // The header of RFC 5424 begins with its version, 1, hence the "1 " at the start of the
    // message. user.err is 1 * 8 + 3 = 11.
    EXPECT_NE(json.find("\"level\":3,\"facility\":1,\"msg\":\"1 "), std::string::npos) << "RFC 5424 keeps its header: " << json;
    // A missing first line would give npos, the largest size_t, and so fail this comparison too.
    EXPECT_LT(json.find("first line 3164"), json.find("second line 5424")) << "oldest first";

    // From an address nobody registered from, and malformed: dropped. The
    // marker sent after them from the phone's address shows they were read.
    int port = 0;
    int other = udp_on("127.0.0.2", port);
    ASSERT_GE(other, 0);
    // The priority 14 is valid (facility 1, level 6), so the source address is the only reason for
    // dropping this one.
    send_udp(other, syslog_port, "<14>from elsewhere");
    close(other);
    int phone = udp_on("127.0.0.1", port);
    ASSERT_GE(phone, 0);
    // 999 is beyond 191, the highest syslog priority (23 * 8 + 7). The next datagram has a valid
    // priority but no text.
    send_udp(phone, syslog_port, "<999>three digits too many");
    send_udp(phone, syslog_port, "<1>");
    send_udp(phone, syslog_port, "<14>third");
    send_udp(phone, syslog_port, "<14>marker");
    close(phone);
    json = syslog_until("marker");
    EXPECT_EQ(json.find("from elsewhere"), std::string::npos) << json;
    EXPECT_EQ(json.find("three digits"), std::string::npos) << json;
    // syslog_max_size 2 keeps three: the oldest went.
    EXPECT_EQ(json.find("first line 3164"), std::string::npos) << json;
    EXPECT_NE(json.find("second line 5424"), std::string::npos) << json;
    // Four messages were accepted: first, second, third and marker. Three remain, each one JSON
    // object, and since none of the texts holds a brace, counting '{' counts entries.
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 3) << json;
    // Position 2 is right after "[{", so "time" must be the first key of the first entry.
    EXPECT_EQ(json.find("\"time\":"), 2u) << "[{\"time\": first" << json;
}
