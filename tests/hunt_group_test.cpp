// Hunt groups on the daemon's own road, with SIPp phones and tshark on
// loopback: extension 100 calls the group 700, whose members are the
// extensions 201, 202 and 203 (accounts 101 to 103, added to a copy of the
// one-domain fixture with the SIP passwords of 101 to 103). The members
// register from their own ports and run their call scenario there; what
// the daemon sent them is read back from the capture.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace {

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string xml_row(const std::vector<std::pair<std::string, std::string>>& columns)
{
    std::string row = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>";
    for (const auto& [name, value] : columns)
        row += "<" + name + ">" + value + "</" + name + ">";
    return row + "</row>";
}

// The "user;domain;password" line of an extension in users.csv.
std::string fixture_line(const std::string& user)
{
    std::ifstream in(source_dir() + "/tests/fixtures/one-domain/users.csv");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(user + ";", 0) == 0)
            return line;
    return "";
}

// One captured SIP message: when, where to, and the fields asked for.
class HuntGroup : public ::testing::Test {
protected:
    using columns = std::vector<std::pair<std::string, std::string>>;
    // The hunts row's columns of group 700; each test sets them before
    // SetUp runs. More groups (701, 702 ...) follow in extra_groups.
    columns group = {
        { "st1_ext", "201 202" }, { "st1_dur", "5" }, { "st2_ext", "203" },
    };
    std::vector<columns> extra_groups;

    void SetUp() override
    {
        if (!have("sipp") || !have("tshark"))
            GTEST_SKIP() << "sipp or tshark missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "hunt_group");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        add_rows();
        sip_port = free_loopback_port(SOCK_DGRAM);
        caller_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "3600");
        // The REST dial request: HTTP and the administrator's password "pw".
        http_port = free_loopback_port(SOCK_STREAM);
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(settings, "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed");
        write_file(dir + "/pbx.xml", settings);
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err, 30000))
            << err;
        for (const char* member : { "201", "202", "203" }) {
            int port = free_loopback_port(SOCK_DGRAM);
            member_port[member] = port;
            write_file(dir + "/" + member + ".csv", std::string("SEQUENTIAL\n") + member + ";localhost;" +
                                                        password_of[member] + "\n");
            // The SIP port opens once the threads run: the first
            // registration retries until it does.
            bool up = false;
            for (int i = 0; i < 40 && !up; i++)
                up = sipp("hunt_register.xml", std::string("reg") + member, port,
                          "-inf '" + dir + "/" + member + ".csv' -m 1 -timeout 3s") == 0;
            ASSERT_TRUE(up) << report(std::string("reg") + member) << err;
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        if (HasFailure())
            write_file(dir + "/daemon.err", err);
    }

    // Accounts 101 to 103 are the extensions 201 to 203 (the rows and
    // passwords of 101 to 103), 104 the hunt group 700 with hunts row 1,
    // 105 the group 701 with row 2, and so on.
    void add_rows()
    {
        const char* names[] = { "201", "202", "203" };
        for (int i = 0; i < 3; i++) {
            int account = 101 + i;
            std::string id = std::to_string(account);
            write_file(dir + "/users/" + id + ".xml",
                       xml_row({ { "alias", id }, { "domain", "1" }, { "id", id }, { "type", "extensions" } }));
            ASSERT_TRUE(run_ok("cp '" + dir + "/extensions/" + std::to_string(i + 2) + ".xml' '" + dir +
                               "/extensions/" + id + ".xml'"));
            write_file(dir + "/user_alias/" + id + ".xml",
                       xml_row({ { "display", names[i] }, { "domain", "1" }, { "name", names[i] },
                                 { "type", "acc" }, { "user", id } }));
            std::string line = fixture_line(std::to_string(101 + i));
            password_of[names[i]] = line.substr(line.rfind(';') + 1);
        }
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/hunts'"));
        std::vector<columns> all{ group };
        all.insert(all.end(), extra_groups.begin(), extra_groups.end());
        for (size_t g = 0; g < all.size(); g++) {
            std::string account = std::to_string(104 + g), row = std::to_string(1 + g);
            write_file(dir + "/users/" + account + ".xml",
                       xml_row({ { "alias", account }, { "domain", "1" }, { "id", row }, { "type", "hunts" } }));
            write_file(dir + "/user_alias/" + account + ".xml",
                       xml_row({ { "display", "Sales" }, { "domain", "1" }, { "name", std::to_string(700 + g) },
                                 { "type", "acc" }, { "user", account } }));
            write_file(dir + "/hunts/" + row + ".xml", xml_row(all[g]));
        }
        write_file(dir + "/hunts/index.txt", std::to_string(all.size() + 1));
        write_file(dir + "/users/index.txt", std::to_string(104 + all.size()));
        write_file(dir + "/user_alias/index.txt", std::to_string(104 + all.size()));
        write_file(dir + "/extensions/index.txt", "104");
    }

    std::string sipp_command(const std::string& scenario, const std::string& tag, int local_port,
                             const std::string& options)
    {
        // SIPp reads fields from its first injection file: a member's own
        // file replaces the fixture's.
        std::string users = options.find("-inf ") == std::string::npos ? "-inf '" + dir + "/users.csv' " : "";
        return "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' " + users +
               "-i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(local_port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file " + dir + "/" + tag + ".err -trace_msg -message_file " +
               dir + "/" + tag + ".msg 127.0.0.1:" + std::to_string(sip_port) + " >" + dir + "/" + tag + ".out 2>&1";
    }
    int sipp(const std::string& scenario, const std::string& tag, int local_port, const std::string& options)
    {
        return system(sipp_command(scenario, tag, local_port, options).c_str());
    }
    pid_t sipp_background(const std::string& scenario, const std::string& tag, int local_port,
                          const std::string& options)
    {
        return start_shell(sipp_command(scenario, tag, local_port, options), guard);
    }
    int finish(pid_t pid, int timeout_ms)
    {
        int status = 0;
        if (!wait_for_exit(pid, status, timeout_ms))
            return -1;
        guard.reaped(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends a background SIPp that waits for calls that will not come.
    void stop_peer(pid_t pid)
    {
        kill(pid, SIGKILL);
        finish(pid, 10000);
    }
    std::string report(const std::string& tag)
    {
        return read_file(dir + "/" + tag + ".out") + read_file(dir + "/" + tag + ".err");
    }
    // The member phones wait in the background on their ports.
    bool member_listening(int port)
    {
        for (int i = 0; i < 300; i++) {
            std::string hex;
            char wanted[8];
            snprintf(wanted, sizeof wanted, ":%04X", port);
            std::istringstream lines(read_file("/proc/net/udp"));
            for (std::string line; std::getline(lines, line);)
                if (line.find(std::string("0100007F") + wanted) != std::string::npos)
                    return true;
            usleep(50000);
        }
        return false;
    }

    bool start_capture(const std::string& pcap)
    {
        return start_loopback_capture("udp port " + std::to_string(sip_port), pcap, dir + "/tshark.err", 120, guard,
                                      tshark);
    }
    // What the daemon sent so far (tshark reads the file it is writing).
    std::vector<sip_packet> sent_packets(const std::string& pcap)
    {
        std::vector<int> ports = { sip_port, caller_port };
        for (const auto& [member, port] : member_port)
            ports.push_back(port);
        return sip_sent_from(pcap, sip_port, ports);
    }
    // New INVITE dialogs towards the member ports, in order.
    std::vector<std::string> invited(const std::vector<sip_packet>& list)
    {
        std::map<int, std::string> member_at;
        for (const auto& [m, port] : member_port)
            member_at[port] = m;
        std::vector<std::string> out;
        std::set<std::string> dialogs; // a retransmission is no new ring
        for (const sip_packet& p : list)
            if (p.method == "INVITE" && member_at.count(p.dst_port) != 0 && dialogs.insert(p.call_id).second)
                out.push_back(member_at[p.dst_port]);
        return out;
    }
    // The capture ends once it holds the member INVITEs the test expects
    // (the kernel hands packets to tshark in its own time).
    std::vector<sip_packet> stop_capture(const std::string& pcap, size_t invites)
    {
        for (int i = 0; i < 300 && invited(sent_packets(pcap)).size() < invites; i++)
            usleep(100000);
        kill(tshark, SIGINT);
        int status = 0;
        if (wait_for_exit(tshark, status, 60000))
            guard.reaped(tshark);
        return sent_packets(pcap);
    }
    // The first request of the method to the member's port; time -1 when none.
    sip_packet first_to(const std::vector<sip_packet>& list, const std::string& member, const std::string& method)
    {
        for (const sip_packet& p : list)
            if (p.dst_port == member_port[member] && p.method == method)
                return p;
        sip_packet none;
        none.time = -1;
        return none;
    }

    void stages(bool miss);

    std::string dir, err;
    int sip_port = 0, caller_port = 0, http_port = 0;
    std::map<std::string, int> member_port;
    std::map<std::string, std::string> password_of;
    spawned d;
    process_guard guard;
    pid_t tshark = 0;
    folder_lock dir_lock;
};

// 201 and 202 ring for the 5 s of stage 1 and are then cancelled; 203
// answers in stage 2 and hears the caller.
void HuntGroup::stages(bool miss)
{
    std::string pcap = dir + "/hunt.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string heard;
    spawned probe = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/rtp_tone_probe.py' listen " +
                                          std::to_string(rtp_port) + " 60 '" + dir + "/heard.raw'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;

    pid_t ring1 = sipp_background("callee_ringing.xml", "m201", member_port["201"], "-m 1 -timeout 60s");
    pid_t ring2 = sipp_background("callee_ringing.xml", "m202", member_port["202"], "-m 1 -timeout 60s");
    pid_t answer = sipp_background("hunt_member_answers.xml", "m203", member_port["203"],
                                   "-key rtp_port " + std::to_string(rtp_port) + " -m 1 -timeout 60s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(member_listening(member_port[m])) << m;

    EXPECT_EQ(sipp("attendant_caller.xml", "caller", caller_port, "-s 700 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    EXPECT_EQ(finish(ring1, 30000), 0) << report("m201");
    EXPECT_EQ(finish(ring2, 30000), 0) << report("m202");
    EXPECT_EQ(finish(answer, 30000), 0) << report("m203");
    std::vector<sip_packet> sent = stop_capture(pcap, 3);

    sip_packet invite1 = first_to(sent, "201", "INVITE"), invite2 = first_to(sent, "202", "INVITE");
    sip_packet cancel1 = first_to(sent, "201", "CANCEL"), cancel2 = first_to(sent, "202", "CANCEL");
    sip_packet invite3 = first_to(sent, "203", "INVITE");
    ASSERT_GE(invite1.time, 0);
    ASSERT_GE(invite2.time, 0);
    ASSERT_GE(cancel1.time, 0);
    ASSERT_GE(cancel2.time, 0);
    ASSERT_GE(invite3.time, 0);
    // Not before the stage's 5 s (capture times are to the microsecond).
    EXPECT_GE(cancel1.time - invite1.time, 4.9);
    EXPECT_GE(cancel2.time - invite2.time, 4.9);
    EXPECT_GE(invite3.time, std::min(cancel1.time, cancel2.time) - 0.01);
    const std::string elsewhere = "SIP;cause=200;text=\"Call completed elsewhere\"";
    for (const sip_packet* c : { &cancel1, &cancel2 }) {
        if (miss)
            EXPECT_EQ(c->reason_header, "");
        else
            EXPECT_EQ(c->reason_header, elsewhere);
    }
    // The caller's audio reached the answering member.
    read_to_end(probe.out_fd, heard, 20000);
    int status = 0;
    if (wait_for_exit(probe.pid, status, 10000))
        guard.reaped(probe.pid);
    int packets = 0;
    sscanf(heard.c_str() + std::min(heard.find("packets"), heard.size()), "packets %d", &packets);
    EXPECT_GT(packets, 50) << heard;
}

TEST_F(HuntGroup, StageOneIsCancelledAfterItsTimeAndStageTwoAnswers) { stages(false); }

// GET /rest/hunt/<group>/dial/<number> from a domain administrator rings
// the members; the same request from another site's page starts nothing.
TEST_F(HuntGroup, RestDialRingsTheMembersButNotFromAnotherSite)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    std::string base = "http://127.0.0.1:" + std::to_string(http_port);
    std::string login = run("timeout 60 curl -s -H 'Content-Type: application/json' --data-binary "
                            "'{\"name\":\"auth\",\"value\":\"admin 8fe4c11451281c094a6578e6ddbf5eed\"}' " +
                            base + "/rest/system/session");
    ASSERT_EQ(login.size(), 22u) << login;
    std::string cookie = "-b 'session=" + login.substr(1, 20) + "'";
    std::string dial = base + "/rest/hunt/700@localhost/dial/104";
    EXPECT_EQ(run("timeout 60 curl -s -o /dev/null -w '%{http_code}' " + cookie +
                  " -H 'Origin: https://evil.example' '" + dial + "'"),
              "403");

    std::string pcap = dir + "/rest.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202", "203" })
        peers[m] = sipp_background("hunt_member_busy.xml", std::string("rest") + m, member_port[m],
                                   "-m 1 -timeout 60s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(member_listening(member_port[m])) << m;
    EXPECT_EQ(run("timeout 60 curl -s " + cookie + " '" + dial + "'"), "true");
    ASSERT_TRUE(read_until(d.err_fd, err, "Hunt: Click to hunt 104", 1, 20000)) << err;
    // A member's refusal can cross the group's CANCEL, which SIPp takes for
    // a failure: what counts is whom the group rang.
    for (const char* m : { "201", "202", "203" })
        if (finish(peers[m], 60000) < 0)
            stop_peer(peers[m]);
    // Both of stage 1 refuse, so stage 2 rings too.
    std::vector<std::string> rung = invited(stop_capture(pcap, 3));
    std::sort(rung.begin(), rung.end());
    EXPECT_EQ(rung, (std::vector<std::string>{ "201", "202", "203" })) << err;
    // Only the one request reached the group.
    EXPECT_EQ(err.find("Hunt: Click to hunt 104"), err.rfind("Hunt: Click to hunt 104"));
}

class HuntGroupMissed : public HuntGroup {
protected:
    void SetUp() override
    {
        group.push_back({ "st1_miss", "true" });
        HuntGroup::SetUp();
    }
};

TEST_F(HuntGroupMissed, StageOneIsCancelledWithoutReason) { stages(true); }

class HuntGroupRoundRobin : public HuntGroup {
protected:
    void SetUp() override
    {
        group = { { "st1_ext", "203 201 202" }, { "algo", "roundrobin" } };
        HuntGroup::SetUp();
    }
};

// Each call rings one member, the one chosen longest ago; every member is
// busy, so each call ends with 486.
TEST_F(HuntGroupRoundRobin, FourCallsRingEachMemberInTurn)
{
    std::string pcap = dir + "/rr.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202", "203" })
        peers[m] = sipp_background("hunt_member_busy.xml", std::string("busy") + m, member_port[m],
                                   "-m 4 -timeout 120s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(member_listening(member_port[m])) << m;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(sipp("hunt_caller_refused.xml", "rr" + std::to_string(i), caller_port, "-s 700 -m 1 -timeout 30s"),
                  0)
            << report("rr" + std::to_string(i)) << err;
        if (i == 2) {
            // The memory is in the group's row file: ids, most recent first.
            std::string row = read_file(dir + "/hunts/1.xml");
            EXPECT_NE(row.find("103 102 101"), std::string::npos) << row;
        }
    }
    for (auto& [m, pid] : peers)
        stop_peer(pid);
    std::vector<std::string> rung = invited(stop_capture(pcap, 4));
    EXPECT_EQ(rung, (std::vector<std::string>{ "201", "202", "203", "201" })) << err;
}

class HuntGroupAllBusy : public HuntGroup {
protected:
    void SetUp() override
    {
        group = { { "st1_ext", "201 202 203" }, { "st1_dur", "30" } };
        HuntGroup::SetUp();
    }
};

// The stage ends when its last ringing member refuses, not at its timer:
// with no further stage and no final destination the caller gets 486.
TEST_F(HuntGroupAllBusy, TheLastRefusalEndsTheCallWithBusy)
{
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202", "203" })
        peers[m] = sipp_background("hunt_member_busy.xml", std::string("busy") + m, member_port[m],
                                   "-m 1 -timeout 60s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(member_listening(member_port[m])) << m;
    // Well within the stage's 30 s.
    EXPECT_EQ(sipp("hunt_caller_refused.xml", "caller", caller_port, "-s 700 -m 1 -timeout 20s"), 0)
        << report("caller") << err;
    for (auto& [m, pid] : peers)
        EXPECT_EQ(finish(pid, 30000), 0) << report("busy" + m);
}

class HuntGroupDisplay : public HuntGroup {
protected:
    // 700 to 704: one display mode each, 201 the only member, "Sales" the
    // groups' display text.
    static columns mode(const char* from_header)
    {
        return { { "st1_ext", "201" }, { "display", "Sales" }, { "from_header", from_header } };
    }
    void SetUp() override
    {
        group = mode("display");
        extra_groups = { mode("$g ($c)"), mode("Number"), mode("$$"), mode("") };
        HuntGroup::SetUp();
    }
};

// What 201's phone shows: the From of the INVITE it gets, per mode.
TEST_F(HuntGroupDisplay, TheMemberSeesTheGroupsDisplayMode)
{
    std::string pcap = dir + "/display.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    pid_t peer = sipp_background("hunt_member_busy.xml", "busy201", member_port["201"], "-m 5 -timeout 120s");
    ASSERT_TRUE(member_listening(member_port["201"]));
    for (int g = 0; g < 5; g++) {
        std::string tag = "display" + std::to_string(g);
        ASSERT_EQ(sipp("hunt_caller_refused.xml", tag, caller_port, "-s " + std::to_string(700 + g) + " -m 1 -timeout 30s"),
                  0)
            << report(tag) << err;
    }
    EXPECT_EQ(finish(peer, 30000), 0) << report("busy201");
    std::vector<sip_packet> sent = stop_capture(pcap, 5);
    std::vector<std::string> froms;
    std::set<std::string> dialogs;
    for (const sip_packet& p : sent)
        if (p.method == "INVITE" && p.dst_port == member_port["201"] && dialogs.insert(p.call_id).second)
            froms.push_back(p.from.substr(0, p.from.find('<')));
    ASSERT_EQ(froms.size(), 5u);
    // "display": the display text, then the caller as 201's phone knows it.
    EXPECT_EQ(froms[0].rfind("\"Sales (", 0), 0u) << froms[0];
    EXPECT_EQ(froms[1], "\"Sales\" ");  // "()" of the empty code removed
    EXPECT_EQ(froms[2], "\"Number\" "); // mode names are case-sensitive
    EXPECT_EQ(froms[3], "\"$\" ");
    // Empty: the caller's own From, as for "id".
    EXPECT_EQ(froms[4].find("Sales"), std::string::npos) << froms[4];
}

} // namespace
