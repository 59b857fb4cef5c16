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
#include "tests/group_call_fixture.h"

namespace {

class HuntGroup : public GroupCall {
protected:
    HuntGroup() : GroupCall("hunt_group", "hunts")
    {
        group = {
            { "st1_ext", "201 202" }, { "st1_dur", "5" }, { "st2_ext", "203" },
        };
    }
    // The REST dial request: HTTP and the administrator's password "pw".
    void more_settings(std::string& settings) override
    {
        http_port = free_loopback_port(SOCK_STREAM);
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(settings, "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed");
    }
    void stages(bool miss);

    int http_port = 0;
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
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;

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
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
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
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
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
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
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
    ASSERT_TRUE(wait_for_udp_port(member_port["201"]));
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
