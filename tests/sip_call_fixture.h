// The SIP call fixtures of the end-to-end tests: a copy of the one-domain
// fixture with SIPp phones (SipCall), a carrier behind a trunk
// (SipCallCarrier and its kin) and a calling card (SipCallCallingCard),
// with their helpers. Included by the call test files only.
//
// SIPp registers 101 from the port its UAS then listens on and calls as 100;
// each SIPp gets a one-line injection file and its digest credentials
// through -au/-ap, since [authentication] takes no injected values. The
// carrier fixtures give the copy a trunk at a SIPp carrier, a dial plan
// ("0*" to the trunk) and a CO line.
#pragma once
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/g729a/g729a_peer_test_util.h"
#include "net/tunnel_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace sip_call_fixture {


inline std::string run_output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The fixture's "user;domain;password" line of an extension.
struct credentials {
    std::string user, domain, password;
};

inline credentials fixture_user(const std::string& user)
{
    std::ifstream in(source_dir() + "/tests/fixtures/one-domain/users.csv");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        credentials c;
        std::getline(s, c.user, ';');
        std::getline(s, c.domain, ';');
        std::getline(s, c.password, ';');
        if (c.user == user)
            return c;
    }
    return {};
}

class SipCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "sip_call");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        for (const auto& [file, element] : row_additions)
            ASSERT_TRUE(add_columns(dir + "/" + file, element)) << file;
        udp_port = free_loopback_port(SOCK_DGRAM);
        uas_port = free_loopback_port(SOCK_DGRAM);
        uac_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        auto set = [&](const std::string& name, const std::string& value) { set_setting(settings, name, value); };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set("min_expires", "30");
        set("max_expires", "360");
        for (const auto& [name, value] : extra_settings)
            set(name, value);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        prepare_copy();
        caller = fixture_user("100");
        called = fixture_user("101");
        ASSERT_FALSE(caller.password.empty());
        ASSERT_FALSE(called.password.empty());
        // One line each, so every call of a run is 100 calling 101.
        write_users("caller.csv", caller);
        write_users("called.csv", called);
        if (!policy_options.empty())
            setenv("TELSRVD_TEST_CALL_POLICY", "1", 1);
        for (const auto& [name, value] : policy_options)
            setenv(name.c_str(), value.c_str(), 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", log_level });
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        for (const auto& [name, value] : policy_options)
            unsetenv(name.c_str());
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        // The SIP port opens once the threads run: retry the registration,
        // which also puts 101 at the called phone's port.
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("call_register.xml", "called.csv", called, uas_port, "-m 1 -timeout 2s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/call_register.xml.out");
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }
    // More rows for the copy, once the ports are chosen.
    virtual void prepare_copy() {}
    void write_users(const std::string& name, const credentials& c)
    {
        std::ofstream out(dir + "/" + name);
        out << "SEQUENTIAL\n" << c.user << ";" << c.domain << ";" << c.password << "\n";
    }
    std::string sipp_command(const std::string& scenario, const std::string& users,
                             const credentials& c, int local_port, const std::string& options)
    {
        return "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -inf '" + dir +
               "/" + users + "' -au " + c.user + " -ap '" + c.password + "' -i 127.0.0.1 -mi 127.0.0.1 -p " +
               std::to_string(local_port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file " + dir + "/" + scenario +
               ".err 127.0.0.1:" + std::to_string(udp_port) + " >" + dir + "/" + scenario +
               ".out 2>&1";
    }
    int sipp(const std::string& scenario, const std::string& users, const credentials& c,
             int local_port, const std::string& options)
    {
        return system(sipp_command(scenario, users, c, local_port, options).c_str());
    }
    std::string report(const std::string& scenario)
    {
        return read_file(dir + "/" + scenario + ".out") + read_file(dir + "/" + scenario + ".err");
    }

    // Runs SIPp in the background, its messages traced to <scenario>.msg.
    pid_t sipp_background(const std::string& scenario, const std::string& users, const credentials& c,
                          int local_port, const std::string& options)
    {
        return start_shell(sipp_command(scenario, users, c, local_port,
                                        options + " -trace_msg -message_file '" + dir + "/" + scenario + ".msg'"),
                           guard);
    }
    // The exit code of a background peer (-1: killed, or still running
    // after 120 s), reading the daemon's log meanwhile so that its pipe
    // never fills.
    int wait_peer(pid_t pid)
    {
        int status = 0;
        if (!wait_for_exit_reading(pid, status, 120000, guard, d.err_fd, err))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, int seconds, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, dir + "/tshark.err", seconds, guard, tshark);
    }

    // The call policy's options (environment), for the fixtures below; the
    // policy is on only with some.
    std::vector<std::pair<std::string, std::string>> policy_options;
    std::vector<std::pair<std::string, std::string>> extra_settings;
    std::string log_level = "5";
    // Elements added to row files of the copy ("domains/1.xml", ...).
    std::vector<std::pair<std::string, std::string>> row_additions;
    std::string dir, err;
    int udp_port = 0, uas_port = 0, uac_port = 0;
    credentials caller, called;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

inline std::vector<std::string> received_invites(const std::string& trace)
{
    std::vector<std::string> out;
    for (const std::string& m : sipp_received_messages(trace))
        if (m.rfind("INVITE ", 0) == 0)
            out.push_back(m);
    return out;
}

// The session id and version of an SDP body's o= line.
inline std::pair<std::string, long> sdp_origin(const std::string& message)
{
    size_t at = message.find("\no=");
    if (at == std::string::npos)
        return { "", -1 };
    std::istringstream o(message.substr(at + 3, message.find_first_of("\r\n", at + 3) - at - 3));
    std::string user, id;
    long version = -1;
    o >> user >> id >> version;
    return { id, version };
}

// The identity headers of a new leg on the real call road: the domain
// asserts its callers' identity ("extn_pai"), 102 (account 3), whose phone
// is not registered, forwards to 101 ("cfa"), and the caller asks for
// privacy.
class SipCallIdentity : public SipCall {
protected:
    void SetUp() override
    {
        row_additions = { { "domains/1.xml", "<extn_pai>true</extn_pai>" },
                          { "extensions/3.xml", "<cfa>101</cfa>" } };
        SipCall::SetUp();
    }
};

// The call policy adds its fixed caller headers to the new leg's 78.
class SipCallHeaders : public SipCall {
protected:
    void SetUp() override
    {
        policy_options = { { "TELSRVD_TEST_CALL_HEADERS", "1" } };
        SipCall::SetUp();
    }
};

// 101 is also a Teams user ("euse"), reached through the domain's Teams
// trunk, whose outbound proxy has "lr" and whose registrar is the called
// phone's address.
class SipCallProxy : public SipCall {
protected:
    void SetUp() override
    {
        proxy_port = free_loopback_port(SOCK_DGRAM);
        row_additions = { { "extensions/2.xml", "<euse>teams</euse>" } };
        SipCall::SetUp();
    }
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/trunks'"));
        std::ofstream(dir + "/trunks/index.txt") << "2";
        std::ofstream(dir + "/trunks/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Teams</name>"
               "<type>gateway</type><teams>true</teams><reg_registrar>127.0.0.1:"
            << uas_port << "</reg_registrar><outbound_proxy>sip:127.0.0.1:" << proxy_port
            << ";lr</outbound_proxy></row>";
    }
    int proxy_port = 0;
};

// With the answer the policy asks for a re-offer naming the caller's leg.
class SipCallReoffer : public SipCall {
protected:
    void SetUp() override
    {
        policy_options = { { "TELSRVD_TEST_CALL_REOFFER", "1" } };
        SipCall::SetUp();
    }
};

// Both legs on a trunk, a re-offer asked for, and "trunk_reinvite" set to
// "True", which is not the exact "true" that allows it.
class SipCallTrunks : public SipCall {
protected:
    void SetUp() override
    {
        policy_options = { { "TELSRVD_TEST_CALL_REOFFER", "1" }, { "TELSRVD_TEST_CALL_TRUNK", "t1" } };
        extra_settings = { { "trunk_reinvite", "True" } };
        SipCall::SetUp();
    }
};

inline void put16(std::string& out, unsigned v)
{
    out += char(v >> 8);
    out += char(v);
}

inline void put32(std::string& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

inline void put32_le(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += char(v >> (8 * i));
}

// A pcap (Ethernet, IPv4, UDP) of datagrams a phone sends for SIPp's
// play_pcap_audio, one every 20 ms.
inline std::string udp_pcap(const std::vector<std::string>& datagrams)
{
    std::string out;
    put32_le(out, 0xa1b2c3d4);
    out += std::string("\x02\x00\x04\x00", 4);
    put32_le(out, 0);
    put32_le(out, 0);
    put32_le(out, 65535);
    put32_le(out, 1);
    for (size_t n = 0; n < datagrams.size(); n++) {
        std::string udp;
        put16(udp, 6000);
        put16(udp, 6002);
        put16(udp, unsigned(8 + datagrams[n].size()));
        put16(udp, 0);
        udp += datagrams[n];
        std::string ip = std::string("\x45\x00", 2);
        put16(ip, unsigned(20 + udp.size()));
        put16(ip, unsigned(n & 0xFFFF));
        ip += std::string("\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 14);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (uint8_t(ip[i]) << 8) | uint8_t(ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = char(~sum >> 8);
        ip[11] = char(~sum);
        std::string packet = std::string(12, '\0') + std::string("\x08\x00", 2) + ip + udp;
        uint64_t usec = uint64_t(n) * 20000;
        put32_le(out, uint32_t(usec / 1000000));
        put32_le(out, uint32_t(usec % 1000000));
        put32_le(out, uint32_t(packet.size()));
        put32_le(out, uint32_t(packet.size()));
        out += packet;
    }
    return out;
}

// The RTP packets of `payload` cut into per_packet bytes (20 ms each).
inline std::vector<std::string> rtp_packets(const std::string& payload, int payload_type, size_t per_packet)
{
    std::vector<std::string> out;
    for (size_t at = 0, n = 0; at + per_packet <= payload.size(); at += per_packet, n++) {
        std::string rtp;
        rtp += char(0x80);
        rtp += char(n == 0 ? 0x80 | payload_type : payload_type);
        put16(rtp, unsigned(n & 0xFFFF));
        put32(rtp, uint32_t(n * 160));
        put32(rtp, 0x4729a729);
        rtp.append(payload, at, per_packet);
        out.push_back(rtp);
    }
    return out;
}

inline std::string rtp_pcap(const std::string& payload, int payload_type, size_t per_packet)
{
    return udp_pcap(rtp_packets(payload, payload_type, per_packet));
}

} // namespace sip_call_fixture

using namespace sip_call_fixture;

// A carrier on a trunk (a gateway that trusts its address, unless a test
// makes it register): the domain dials from Berlin (49, "030"), its plan
// sends "0*" numbers to the trunk as dialled, and the trunk's one CO line
// marks its calls in the To. 100's caller-ID is +4930555100.
class SipCallCarrier : public SipCall {
protected:
    SipCallCarrier()
    {
        carrier_port = free_loopback_port(SOCK_DGRAM);
        row_additions = { { "domains/1.xml",
                            "<country_code>49</country_code><area_code>030</area_code>"
                            "<default_dialplan>1</default_dialplan>" },
                          { "users/1.xml", "<ani>+4930555100</ani>" } };
    }
    void row(const std::string& file, const std::string& columns) { put_row(dir + "/" + file, columns); }
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/trunks' '" + dir + "/colines' '" + dir + "/dial_plan' '" +
                           dir + "/dial_plan_entry'"));
        for (const char* table : { "trunks", "colines", "dial_plan", "dial_plan_entry" })
            std::ofstream(dir + "/" + table + "/index.txt") << "2";
        row("trunks/1.xml", "<domain>1</domain><name>Carrier</name><type>" + trunk_type +
                                "</type><reg_registrar>127.0.0.1:" + std::to_string(carrier_port) +
                                "</reg_registrar><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>"
                                "<hpai>&lt;sip:{ext-ani-e164}@{trunk-host}&gt;</hpai>" + trunk_columns);
        row("dial_plan/1.xml", "<domain>1</domain><name>Office</name>");
        row("dial_plan_entry/1.xml",
            "<id>1</id><pattern>0*</pattern><preference>10</preference><replacement>0*</replacement>"
            "<trunk>1</trunk>");
        row("colines/1.xml", "<trunk>1</trunk><on>tgrp</on><ov>line1</ov><oh>to</oh>");
        std::ofstream(dir + "/users/index.txt") << "102";
        row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>colines</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "102";
        row("user_alias/101.xml", "<domain>1</domain><name>line1</name><type>acc</type><user>101</user>");
        // A display name that needs quoting: the From carries it escaped.
        std::string extension = read_file(dir + "/extensions/1.xml");
        size_t at = extension.find("Extension 100");
        ASSERT_NE(at, std::string::npos);
        extension.replace(at, 13, "Ann &quot;Q&quot; \\B");
        // The whole display name: no first name before it.
        size_t first = extension.find("<first_name>Phone</first_name>");
        ASSERT_NE(first, std::string::npos);
        extension.erase(first, 30);
        std::ofstream(dir + "/extensions/1.xml") << extension;
    }
    // The carrier (scenario, already running or started here) takes 100's
    // call to 0891234567: its INVITE, the audio both ways, the hang-up.
    void call_the_carrier(const std::string& scenario, pid_t carrier = 0,
                          const std::string& caller_scenario = "carrier_call_uac.xml")
    {
        const std::string sample = "/usr/share/sip-tester/g711a.pcap";
        if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
            GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
        int caller_media = free_loopback_port(SOCK_DGRAM);
        std::string pcap = dir + "/audio.pcap";
        pid_t tshark = 0;
        ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                                      std::to_string(carrier_media) + " or udp port " +
                                      std::to_string(carrier_port),
                                  pcap, 120, tshark))
            << read_file(dir + "/tshark.err");
        if (carrier == 0)
            carrier = sipp_background(scenario, "called.csv", called, carrier_port,
                                      "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media));
        int uac = sipp(caller_scenario, "caller.csv", caller, uac_port,
                       "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(caller_media));
        int status = 0;
        ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
        guard.reaped(carrier);
        EXPECT_EQ(uac, 0) << report(caller_scenario);
        EXPECT_TRUE(exited_with(status, 0)) << report(scenario);
        EXPECT_TRUE(loopback_capture_caught_up(pcap));
        kill(tshark, SIGINT);
        ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);

        std::vector<std::string> invites = received_invites(read_file(dir + "/" + scenario + ".msg"));
        ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/" + scenario + ".msg");
        const std::string& invite = invites[0];
        std::string address = "127.0.0.1:" + std::to_string(carrier_port);
        EXPECT_EQ(invite.rfind("INVITE sip:0891234567@" + address + ";user=phone SIP/2.0", 0), 0u) << invite;
        EXPECT_EQ(sip_header(invite, "From").rfind("\"Ann \\\"Q\\\" \\\\B\" <sip:030555100@" + address + ">", 0), 0u)
            << invite;
        // What reached the carrier reads as SIP throughout.
        std::string sip = "-d udp.port==" + std::to_string(carrier_port) + ",sip";
        EXPECT_EQ(run_output("tshark -r '" + pcap + "' " + sip + " -Y '_ws.malformed || _ws.expert.severity == error' "
                             "-T fields -e frame.number 2>/dev/null"),
                  "");
        EXPECT_EQ(run_output("tshark -r '" + pcap + "' " + sip + " -Y 'sip.Method == \"INVITE\"' "
                             "-T fields -e sip.P-Asserted-Identity 2>/dev/null"),
                  "<sip:4930555100@127.0.0.1>\n");
        EXPECT_EQ(sip_header(invite, "P-Asserted-Identity"), "<sip:4930555100@127.0.0.1>") << invite;
        EXPECT_NE(sip_header(invite, "To").find("sip:0891234567@"), std::string::npos) << invite;
        EXPECT_NE(sip_header(invite, "To").find(";tgrp=line1"), std::string::npos) << invite;

        pcma_streams streams = pcma_streams_between(pcap, caller_media, carrier_media);
        const std::vector<std::string>& spoken = streams.spoken;
        const std::vector<std::string>& heard = streams.heard;
        const std::vector<std::string>& echoed = streams.echoed;
        const std::vector<std::string>& back = streams.back;
        ASSERT_GE(spoken.size(), 600u) << "the caller played too little of the sample";
        EXPECT_GE(frames_arrived(spoken, heard) * 100, spoken.size() * 95)
            << frames_arrived(spoken, heard) << " of " << spoken.size();
        ASSERT_GE(echoed.size(), 600u) << "the carrier sent back too little";
        EXPECT_GE(frames_arrived(echoed, back) * 100, echoed.size() * 95)
            << frames_arrived(echoed, back) << " of " << echoed.size();
        // And 5 s in a row without a single frame lost, each way.
        EXPECT_GE(longest_arrived_run(spoken, heard), 500u);
        EXPECT_GE(longest_arrived_run(echoed, back), 500u);
    }
    std::string trunk_type = "gateway";
    std::string trunk_columns;
    int carrier_port = 0;
    int carrier_media = free_loopback_port(SOCK_DGRAM);
};

// The same carrier as the trunk's registrar: it challenges the REGISTER
// (trunk_registrar_call.xml), and the number leaves once the trunk is
// registered.
class SipCallRegisteredCarrier : public SipCallCarrier {
protected:
    SipCallRegisteredCarrier()
    {
        trunk_type = "register";
        trunk_columns = "<reg_account>4930123</reg_account><reg_pass>trunk-secret</reg_pass>"
                        "<expires>300</expires>";
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        // Listening before the daemon starts, so the first REGISTER reaches it.
        called = fixture_user("101");
        write_users("called.csv", called);
        carrier = sipp_background("trunk_registrar_call.xml", "called.csv", called, carrier_port,
                                  "-m 2 -timeout 90s -rtp_echo -mp " + std::to_string(carrier_media));
        ASSERT_TRUE(wait_until_true([&] { return udp_port_bound(carrier_port); }, 10000, 50))
            << report("trunk_registrar_call.xml");
    }
    pid_t carrier = 0;
};

// Two carriers: the first trunk's policy decides whether a refusal moves
// the call on to the plan's next entry, the second trunk.
class SipCallFailover : public SipCallCarrier {
protected:
    void prepare_copy() override
    {
        trunk_columns = "<failover>" + policy + "</failover>";
        SipCallCarrier::prepare_copy();
        second_port = free_loopback_port(SOCK_DGRAM);
        std::ofstream(dir + "/trunks/index.txt") << "3";
        row("trunks/2.xml", "<domain>1</domain><name>Second</name><type>gateway</type>"
                            "<reg_registrar>127.0.0.1:" + std::to_string(second_port) +
                                "</reg_registrar><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>");
        std::ofstream(dir + "/dial_plan_entry/index.txt") << "3";
        row("dial_plan_entry/2.xml",
            "<id>1</id><pattern>0*</pattern><preference>20</preference><replacement>0*</replacement>"
            "<trunk>2</trunk>");
    }
    std::string policy;
    int second_port = 0;
};

// The administrators' mails go to an aiosmtpd sink, which hands each one
// to python's email parser.
class SipCallFailover5xx : public SipCallFailover {
protected:
    SipCallFailover5xx()
    {
        policy = "only_5xx";
        smtp_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                           { "email_from", "PBX &lt;pbx@example.com&gt;" },
                           { "email_list_performance", "ops@example.com" } };
    }
    void TearDown() override
    {
        sink.stop();
        SipCallFailover::TearDown();
    }
    // Listening, the daemon's standard error read while the test waits.
    bool start_sink()
    {
        if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            return false;
        sink.interpreter = "/usr/bin/python3";
        sink.script = "features/email/testdata/smtp_peer.py";
        sink.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
        return sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }) && !sink.wait_line("ready").empty();
    }
    // The subject of the next mail the sink receives within the sink's
    // reading passes (5 ms each for the first 100, then 50 ms); "" when none
    // comes.
    std::string next_subject(int passes)
    {
        std::string data = sink.wait_line("data ", passes);
        if (data.empty())
            return "";
        std::string path = dir + "/mail" + std::to_string(++mails) + ".eml";
        std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
        std::string parsed = run_output("/usr/bin/python3 " + source_dir() +
                                        "/features/email/testdata/mail_check.py message " + path);
        size_t at = parsed.find("subject ");
        if (at == std::string::npos)
            return "?";
        return tunnel_test::unhex(parsed.substr(at + 8, parsed.find('\n', at) - at - 8));
    }
    int smtp_port = 0, mails = 0;
    tunnel_test::peer_process sink;
};

class SipCallFailoverExceptBusy : public SipCallFailover {
protected:
    SipCallFailoverExceptBusy() { policy = "except_busy"; }
};

// The domain allows one trunk call at a time; 911 is its emergency number,
// which the plan sends to the same trunk.
class SipCallTrunkLimit : public SipCallCarrier {
protected:
    SipCallTrunkLimit()
    {
        row_additions[0].second += "<max_trunk_calls>1</max_trunk_calls><e911>911</e911>";
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        std::ofstream(dir + "/dial_plan_entry/index.txt") << "3";
        row("dial_plan_entry/2.xml",
            "<id>1</id><pattern>911</pattern><preference>5</preference><replacement>911</replacement>"
            "<trunk>1</trunk>");
        // A second CO line: the limit, not the lines, is what is tried.
        std::ofstream(dir + "/colines/index.txt") << "3";
        row("colines/2.xml", "<trunk>1</trunk>");
        std::ofstream(dir + "/users/index.txt") << "103";
        row("users/102.xml", "<alias>102</alias><domain>1</domain><id>2</id><type>colines</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "103";
        row("user_alias/102.xml", "<domain>1</domain><name>line2</name><type>acc</type><user>102</user>");
    }
};

// A calling card, 8000: who calls it types an extension (101), that
// extension's PIN (4728) and the number, each key an RFC 4733 event of
// sip-tester's pcaps, and the number leaves through the carrier's trunk.
class SipCallCallingCard : public SipCallCarrier {
protected:
    // Keys count from the first packet on: the caller sends nothing else.
    // The whole log is read (level 9): no PIN may show in it.
    SipCallCallingCard()
    {
        extra_settings = { { "time_before_dtmf", "0" } };
        log_level = "9";
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/callingcards'"));
        std::ofstream(dir + "/callingcards/index.txt") << "2";
        row("callingcards/1.xml", "<display>Card</display>");
        std::ofstream(dir + "/users/index.txt") << "103";
        row("users/102.xml", "<alias>102</alias><domain>1</domain><id>1</id><type>callingcards</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "103";
        row("user_alias/102.xml", "<domain>1</domain><name>8000</name><type>acc</type><user>102</user>");
        std::string extension = read_file(dir + "/extensions/2.xml");
        size_t pin = extension.find("<mb_pin");
        ASSERT_NE(pin, std::string::npos);
        extension.replace(pin, extension.find("</mb_pin>", pin) + 9 - pin, "<mb_pin>4728</mb_pin>");
        std::ofstream(dir + "/extensions/2.xml") << extension;
        // The start takes an entry's number from its display form.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/adrbook'"));
        std::ofstream(dir + "/adrbook/index.txt") << "2";
        row("adrbook/1.xml", "<domain>1</domain><speed>*12</speed><display_number>0891234567</display_number>");
        ASSERT_TRUE(
            add_columns(dir + "/domains/1.xml", "<mb_fail_count>" + fail_count + "</mb_fail_count>" + domain_columns));
    }
    // keypad_caller.xml with the keys (pcap names after "dtmf_2833_") and
    // its end: "bye" hangs up itself 3 s after the last key, "hears_bye"
    // waits for the daemon's BYE.
    std::string keypad_scenario(const std::vector<std::string>& keys, const std::string& end)
    {
        std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/keypad_caller.xml");
        std::string played;
        for (size_t i = 0; i < keys.size(); i++) {
            if (keys[i] == "wait") { // a caller who listens for 2 s
                played += "  <pause milliseconds=\"2000\"/>\n";
                continue;
            }
            std::string pcap = dir + "/key" + std::to_string(i) + ".pcap";
            std::ofstream(pcap, std::ios::binary)
                << (stock_key_files ? read_file("/usr/share/sip-tester/dtmf_2833_" + keys[i] + ".pcap")
                                    : key_pcap(keys[i], i));
            played += "  <nop><action><exec play_pcap_audio=\"" + pcap +
                      "\"/></action></nop>\n  <pause milliseconds=\"400\"/>\n";
        }
        replace_all(scenario, "<!-- KEYS -->", played);
        std::string ending =
            end == "bye" ? "  <pause milliseconds=\"" + std::to_string(bye_after_ms) +
                               "\"/>\n  <send retrans=\"500\">\n    <![CDATA[\n"
                           "      BYE [next_url] SIP/2.0\n"
                           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
                           "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
                           "      To: <sip:[service]@[field1]>[peer_tag_param]\n"
                           "      Call-ID: [call_id]\n      CSeq: 3 BYE\n      Max-Forwards: 70\n"
                           "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\" crlf=\"true\"/>\n"
                         : "  <recv request=\"BYE\" timeout=\"60000\"/>\n  <send>\n    <![CDATA[\n"
                           "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                           "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n"
                           "  </send>\n";
        replace_all(scenario, "<!-- END -->", ending);
        std::ofstream(dir + "/keypad_caller.xml") << scenario;
        caller_media = free_loopback_port(SOCK_DGRAM);
        std::string cmd = sipp_command("keypad_caller.xml", "caller.csv", caller, uac_port,
                                       "-m 1 -timeout 90s -s 8000 -mp " + std::to_string(caller_media));
        replace_all(cmd, source_dir() + "/tests/fixtures/sip/keypad_caller.xml", dir + "/keypad_caller.xml");
        return cmd;
    }
    static std::string key_pcap(const std::string& key, size_t n) { return rfc4733_key_pcap(key, n); }
    // sip-tester's files as shipped (one timestamp for every key) instead
    // of renumbered as the keys of one stream.
    bool stock_key_files = false;
    static std::vector<std::string> keys_of(const std::string& typed)
    {
        std::vector<std::string> out;
        for (char c : typed)
            out.push_back(c == '#' ? "pound" : c == '*' ? "star" : std::string(1, c));
        return out;
    }
    // What the daemon wrote to its standard error so far (for a failure's
    // message).
    std::string daemon_log()
    {
        read_until(d.err_fd, err, "\x01 never", 1, 1000);
        return err;
    }
    // Runs the caller's scenario to its end, reading the daemon's log all
    // the while (level 9 fills a pipe quickly); its exit status.
    int run_caller(const std::string& command)
    {
        pid_t pid = start_shell(command, guard);
        int status = 0;
        for (int i = 0; i < 1200 && !wait_for_exit(pid, status, 50); i++)
            read_until(d.err_fd, err, "\x01 never", 1, 50);
        guard.reaped(pid);
        return status;
    }
    void wrong_pins_end_the_call();
    // The caller of 100 that dials the number itself and types the keys
    // in early media, while the plan's code is asked for; then the carrier
    // answers.
    std::string early_keys_scenario(const std::string& number, const std::vector<std::string>& keys)
    {
        std::string command = keypad_scenario(keys, "bye");
        std::string scenario = read_file(dir + "/keypad_caller.xml");
        size_t first = scenario.find("  <nop><action><exec play_pcap_audio");
        size_t last = scenario.rfind("<pause milliseconds=\"400\"/>\n");
        if (first == std::string::npos || last == std::string::npos)
            return command;
        const size_t pause_length = std::string("<pause milliseconds=\"400\"/>\n").size();
        // The answer may come as soon as the last key is in: no pause after it.
        std::string played = scenario.substr(first, last - first);
        scenario.erase(first, last + pause_length - first);
        replace_all(scenario, "  <recv response=\"183\" optional=\"true\"/>\n",
                   "  <recv response=\"183\"/>\n  <pause milliseconds=\"1500\"/>\n" + played);
        std::ofstream(dir + "/keypad_caller.xml") << scenario;
        replace_all(command, "-s 8000", "-s " + number);
        return command;
    }
    std::string fail_count = "3";
    std::string domain_columns;
    int caller_media = 0;
    int bye_after_ms = 3000;
};

class SipCallCallingCardNoFailCount : public SipCallCallingCard {
protected:
    SipCallCallingCardNoFailCount() { fail_count = ""; }
};
