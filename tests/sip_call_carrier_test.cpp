// Calls from an extension out through the domain's trunks to a SIPp
// carrier (tests/sip_call_fixture.h): the headers the trunk's templates
// make, audio both ways, hang-ups from either side, an IPv6 carrier, a
// registered trunk, failover to the next trunk and the trunk's call limit.
#include "tests/sip_call_fixture.h"

#include <climits>
#include <cmath>

// 100 dials 0891234567: the trunk's carrier gets the number as dialled at
// its address, the From of the template "{from}" (the caller-ID in the
// trunk's style at the carrier), the asserted identity of "hpai" and the CO
// line's mark in the To; it answers, the audio goes both ways, and 100's
// hang-up ends the carrier's side.
TEST_F(SipCallCarrier, NumberLeavesThroughTheTrunkWithItsHeadersAndAudio)
{
    call_the_carrier("call_audio_uas.xml");
}

// The carrier hangs up: its BYE ends the caller's side too.
TEST_F(SipCallCarrier, CarriersHangUpEndsTheCaller)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    pid_t carrier = sipp_background("attendant_callee_hangs_up.xml", "called.csv", called, carrier_port,
                                    "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media));
    EXPECT_EQ(sipp("attendant_caller_hears_bye.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(free_loopback_port(SOCK_DGRAM))),
              0)
        << report("attendant_caller_hears_bye.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("attendant_callee_hangs_up.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/attendant_callee_hangs_up.xml.msg"));
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@127.0.0.1:" + std::to_string(carrier_port), 0), 0u)
        << invites[0];
}

// The carrier at [::1]: the trunk's address is an IPv6 literal, which needs
// no resolver (the test's namespace has none that answers), and the call
// crosses from the caller's IPv4 to the carrier's IPv6.
class SipCallCarrierIpv6 : public SipCallCarrier {
protected:
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        std::string trunk = read_file(dir + "/trunks/1.xml");
        replace_all(trunk, "127.0.0.1:" + std::to_string(carrier_port), "[::1]:" + std::to_string(carrier_port));
        std::ofstream(dir + "/trunks/1.xml") << trunk;
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port",
                    "127.0.0.1:" + std::to_string(udp_port) + " [::1]:" + std::to_string(udp_port));
        std::ofstream(dir + "/pbx.xml") << settings;
    }
    void call_over_ipv6()
    {
        std::string command = sipp_command("attendant_callee_hangs_up.xml", "called.csv", called, carrier_port,
                                           "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media) +
                                               " -trace_msg -message_file '" + dir + "/carrier.msg'");
        replace_all(command, "-i 127.0.0.1 -mi 127.0.0.1", "-i ::1 -mi ::1");
        replace_all(command, " 127.0.0.1:" + std::to_string(udp_port), " [::1]:" + std::to_string(udp_port));
        pid_t carrier = start_shell(command, guard);
        EXPECT_EQ(sipp("attendant_caller_hears_bye.xml", "caller.csv", caller, uac_port,
                       "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(free_loopback_port(SOCK_DGRAM))),
                  0)
            << report("attendant_caller_hears_bye.xml") << err;
        int status = 0;
        ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
        guard.reaped(carrier);
        EXPECT_TRUE(exited_with(status, 0)) << report("attendant_callee_hangs_up.xml");
        std::vector<std::string> invites = received_invites(read_file(dir + "/carrier.msg"));
        ASSERT_EQ(invites.size(), 1u);
        EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@[::1]:" + std::to_string(carrier_port), 0), 0u)
            << invites[0];
    }
};

TEST_F(SipCallCarrierIpv6, NumberLeavesForAnIpv6Literal)
{
    call_over_ipv6();
}

// The same call captured (the extensions' "pcap" setting and the trunk's
// "pcap" column): the one file
// holds the caller's IPv4 leg and the carrier's IPv6 leg, every IP and UDP
// checksum good, the INVITE that came before the capture started first,
// and it is reported written once the call has ended.
class SipCallCarrierIpv6Capture : public SipCallCarrierIpv6 {
protected:
    SipCallCarrierIpv6Capture()
    {
        log_level = "8";
        trunk_columns += "<pcap>true</pcap>";
    }
    void prepare_copy() override
    {
        SipCallCarrierIpv6::prepare_copy();
        ASSERT_TRUE(run_ok("sed -i 's|<row>|<row><pcap>true</pcap>|' '" + dir + "'/extensions/*.xml"));
    }
};

TEST_F(SipCallCarrierIpv6Capture, CaptureHoldsBothFamilies)
{
    if (!have("tshark"))
        GTEST_SKIP() << "tshark missing";
    call_over_ipv6();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(read_until(d.err_fd, err, ".pcap has been written", 1, 30000)) << err;
    std::string file = run("ls " + dir + "/pcap/*/*.pcap 2>/dev/null | head -1 | tr -d '\\n'");
    ASSERT_FALSE(file.empty());
    std::string decode = " -d udp.port==" + std::to_string(carrier_media) + ",rtp";
    std::string bad = run("tshark -r '" + file + "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE" + decode +
                          " -Y 'ip.checksum.status == \"Bad\" || udp.checksum.status == \"Bad\" || _ws.malformed'"
                          " 2>/dev/null");
    EXPECT_EQ(bad, "");
    std::string good = run("tshark -r '" + file + "' -o udp.check_checksum:TRUE -Y 'sip && ipv6 && "
                           "udp.checksum.status == \"Good\"' -T fields -e frame.number 2>/dev/null | wc -l");
    EXPECT_GT(std::stoi(good), 0) << "IPv6 SIP with verified UDP checksums";
    std::string families = run("tshark -r '" + file + "' -Y sip -T fields -e ip.src -e ipv6.src 2>/dev/null | "
                               "sort -u");
    EXPECT_NE(families.find("127.0.0.1"), std::string::npos) << families;
    EXPECT_NE(families.find("::1"), std::string::npos) << families;
    std::string first = run("tshark -r '" + file + "' -c 1 -T fields -e sip.Method 2>/dev/null");
    EXPECT_EQ(first, "INVITE\n");
    std::string rtp = run("tshark -r '" + file + "'" + decode + " -Y 'rtp && ipv6' -T fields -e frame.number "
                          "2>/dev/null | wc -l");
    EXPECT_GT(std::stoi(rtp), 0) << "the carrier's echoed RTP";
    std::string info = run("capinfos '" + file + "' 2>&1");
    EXPECT_NE(info.find("Ethernet"), std::string::npos) << info;
    EXPECT_NE(info.find("65535"), std::string::npos) << info;
}

// The trunk registers first (the digest answer checked by the carrier);
// until the registrar's 200 the plan would pass the trunk over.
TEST_F(SipCallRegisteredCarrier, NumberLeavesOnceTheTrunkIsRegistered)
{
    std::string trunk;
    for (int i = 0; i < 300 && trunk.find("<status>200") == std::string::npos; i++) {
        usleep(100 * 1000);
        trunk = read_file(dir + "/trunks/1.xml");
    }
    ASSERT_NE(trunk.find("<status>200"), std::string::npos) << trunk << report("trunk_registrar_call.xml");
    call_the_carrier("trunk_registrar_call.xml", carrier);
}

// "only_5xx": the first carrier's 503 moves the call on to the second
// trunk, which answers; the caller never hears the refusal.
TEST_F(SipCallFailover5xx, RefusalWithServerErrorTriesTheNextTrunk)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    bool sink_up = start_sink();
    pid_t first = sipp_background("carrier_refuses_503.xml", "called.csv", called, carrier_port,
                                  "-m 1 -timeout 60s");
    pid_t second = sipp_background("call_audio_uas.xml", "called.csv", called, second_port,
                                   "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media));
    int caller_media = free_loopback_port(SOCK_DGRAM);
    EXPECT_EQ(sipp("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(caller_media)),
              0)
        << report("carrier_call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(first, status, 70000));
    guard.reaped(first);
    EXPECT_TRUE(exited_with(status, 0)) << report("carrier_refuses_503.xml");
    ASSERT_TRUE(wait_for_exit(second, status, 70000));
    guard.reaped(second);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_audio_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@127.0.0.1:" + std::to_string(second_port), 0), 0u)
        << invites[0];
    EXPECT_EQ(received_invites(read_file(dir + "/carrier_refuses_503.xml.msg")).size(), 1u);
    // One failure mail, for the first trunk's 503.
    if (!sink_up)
        return;
    // Other notices (the start) may come first.
    auto is_failure = [](const std::string& subject) {
        return subject.size() >= 4 && subject.compare(subject.size() - 4, 4, " 503") == 0;
    };
    std::string subject;
    for (int i = 0; i < 5 && !is_failure(subject); i++)
        subject = next_subject(1300);
    EXPECT_TRUE(is_failure(subject)) << subject;
    for (std::string more = next_subject(130); !more.empty(); more = next_subject(130))
        EXPECT_FALSE(is_failure(more)) << "a second failure mail: " << more;
}

// "except_busy": a 486 is the caller's answer, and the second trunk never
// gets an INVITE.
TEST_F(SipCallFailoverExceptBusy, BusyIsTheCallersAnswer)
{
    pid_t first = sipp_background("carrier_refuses_486.xml", "called.csv", called, carrier_port,
                                  "-m 1 -timeout 60s");
    int second_fd = 0;
    {
        // Anything the second trunk's address receives.
        second_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(second_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(second_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        guard.fds.push_back(second_fd);
    }
    pid_t caller_run = sipp_background("attendant_caller_fails.xml", "caller.csv", caller, uac_port,
                                       "-m 1 -timeout 60s -s 0891234567");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(caller_run, status, 70000));
    guard.reaped(caller_run);
    EXPECT_TRUE(exited_with(status, 0)) << report("attendant_caller_fails.xml");
    ASSERT_TRUE(wait_for_exit(first, status, 70000));
    guard.reaped(first);
    std::string trace = read_file(dir + "/attendant_caller_fails.xml.msg");
    EXPECT_NE(trace.find("SIP/2.0 486"), std::string::npos) << trace;
    char buffer[2048];
    EXPECT_LT(recv(second_fd, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the second trunk got a packet";
}

// With one trunk call up, a second number is refused (403) while 911 still
// goes out to the carrier.
TEST_F(SipCallTrunkLimit, SecondCallIsRefusedButEmergencyCallsGoOut)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    pid_t carrier = sipp_background("call_audio_uas.xml", "called.csv", called, carrier_port,
                                    "-m 2 -timeout 90s -rtp_echo -mp " + std::to_string(carrier_media));
    pid_t first = start_shell(sipp_command("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                                           "-m 1 -timeout 60s -s 0891234567 -mp " +
                                               std::to_string(free_loopback_port(SOCK_DGRAM))),
                              guard);
    // The first call is up once the carrier has its INVITE.
    std::string trace;
    for (int i = 0; i < 300 && received_invites(trace).empty(); i++) {
        usleep(50 * 1000);
        trace = read_file(dir + "/call_audio_uas.xml.msg");
    }
    ASSERT_EQ(received_invites(trace).size(), 1u) << report("carrier_call_uac.xml");
    int refused_port = free_loopback_port(SOCK_DGRAM);
    pid_t refused = sipp_background("attendant_caller_fails.xml", "caller.csv", caller, refused_port,
                                    "-m 1 -timeout 60s -s 0891234568");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(refused, status, 70000));
    guard.reaped(refused);
    EXPECT_TRUE(exited_with(status, 0)) << report("attendant_caller_fails.xml");
    EXPECT_NE(read_file(dir + "/attendant_caller_fails.xml.msg").find("SIP/2.0 403"), std::string::npos)
        << read_file(dir + "/attendant_caller_fails.xml.msg");
    int emergency_port = free_loopback_port(SOCK_DGRAM);
    EXPECT_EQ(system(sipp_command("carrier_call_uac.xml", "caller.csv", caller, emergency_port,
                                  "-m 1 -timeout 60s -s 911 -mp " + std::to_string(free_loopback_port(SOCK_DGRAM)))
                         .c_str()),
              0)
        << report("carrier_call_uac.xml");
    ASSERT_TRUE(wait_for_exit(first, status, 70000));
    guard.reaped(first);
    EXPECT_TRUE(exited_with(status, 0));
    ASSERT_TRUE(wait_for_exit(carrier, status, 90000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_audio_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[1].rfind("INVITE sip:911@127.0.0.1:" + std::to_string(carrier_port), 0), 0u) << invites[1];
}

// Values that would break the carrier's INVITE: a stored display name and
// a trunk header holding CR LF, and dialled numbers with URI and header
// characters. The stored line breaks are dropped before the INVITE leaves
// (no header of their own at the carrier, nothing malformed for tshark);
// the dialled texts are refused before any INVITE leaves.
class SipCallCarrierInjection : public SipCallCarrier {
protected:
    SipCallCarrierInjection() { trunk_columns = "<user_defined_hdr>X-Site: a&#13;&#10;X-Evil: 2</user_defined_hdr>"; }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        std::string extension = read_file(dir + "/extensions/1.xml");
        replace_all(extension, "Ann &quot;Q&quot; \\B", "Ann&#13;&#10;X-Evil: 1");
        std::ofstream(dir + "/extensions/1.xml") << extension;
    }
};

TEST_F(SipCallCarrierInjection, LineBreaksNeverReachTheCarrierAndOddNumbersAreRefused)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    std::string pcap = dir + "/carrier.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(carrier_port), pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t carrier = sipp_background("call_audio_uas.xml", "called.csv", called, carrier_port,
                                    "-m 1 -timeout 90s -rtp_echo -mp " + std::to_string(carrier_media));
    for (const char* dialled : { "0891;x=1", "0891%3Ex", "0891%0D%0AX-Evil:%203" }) {
        SCOPED_TRACE(dialled);
        EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller.csv", caller, free_loopback_port(SOCK_DGRAM),
                       std::string("-m 1 -timeout 30s -s '") + dialled + "'"),
                  0)
            << report("attendant_caller_fails.xml");
    }
    EXPECT_EQ(sipp("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(free_loopback_port(SOCK_DGRAM))),
              0)
        << report("carrier_call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 90000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);

    std::vector<std::string> invites = received_invites(read_file(dir + "/call_audio_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << "only the plain number reaches the carrier";
    const std::string& invite = invites[0];
    EXPECT_EQ(invite.rfind("INVITE sip:0891234567@", 0), 0u) << invite;
    EXPECT_EQ(invite.find("\nX-Evil"), std::string::npos) << invite;
    EXPECT_NE(sip_header(invite, "From").find("X-Evil: 1"), std::string::npos) << invite;
    EXPECT_NE(sip_header(invite, "X-Site").find("X-Evil: 2"), std::string::npos) << invite;
    std::string sip = "-d udp.port==" + std::to_string(carrier_port) + ",sip";
    EXPECT_EQ(run_output("tshark -r '" + pcap + "' " + sip + " -Y '_ws.malformed || _ws.expert.severity == error' "
                         "-T fields -e frame.number 2>/dev/null"),
              "");
    EXPECT_EQ(run_output("tshark -r '" + pcap + "' " + sip + " -Y 'sip.Method == \"INVITE\"' "
                         "-T fields -e sip.From 2>/dev/null | wc -l"),
              "1\n");
}

// A prepaid extension: the domain's bill plan rates every number at 0.03 a
// minute with a connect charge of 0.02, so a call needs 0.05 of credit to
// start. The credit is compared as an amount ("0.050" is 0.05), and once
// the carrier answers the connect charge comes off it, stored at once.
class SipCallPrepaid : public SipCallCarrier {
protected:
    explicit SipCallPrepaid(const std::string& credit)
    {
        log_level = "7";
        row_additions[0].second += "<bill_plan>1</bill_plan>";
        row_additions[1].second += "<credit>" + credit + "</credit>";
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/billcfg'"));
        std::ofstream(dir + "/billcfg/index.txt") << "2";
        row("billcfg/1.xml", "<name>Prepaid</name><data>{\"currency\":\"EUR\"}</data>"
                             "<rates># name, prefix, price, interval, connect\n"
                             "national,*,0.03,60,0.02\n</rates>");
    }
};

class SipCallPrepaidShort : public SipCallPrepaid {
protected:
    SipCallPrepaidShort() : SipCallPrepaid("0.04") {}
};

class SipCallPrepaidEnough : public SipCallPrepaid {
protected:
    SipCallPrepaidEnough() : SipCallPrepaid("0.050") {}
};

// The call never leaves: the rate is found, the credit falls short, and
// the caller hears the out-of-credit announcement instead of the carrier.
TEST_F(SipCallPrepaidShort, CreditBelowConnectChargeAndOneMinuteIsRefused)
{
    int carrier_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(carrier_fd, 0);
    guard.fds.push_back(carrier_fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(carrier_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(carrier_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pid_t caller_run = sipp_background("attendant_caller_fails.xml", "caller.csv", caller, uac_port,
                                       "-m 1 -timeout 15s -s 0891234567");
    EXPECT_TRUE(read_until(d.err_fd, err, "Extension 100 has not enough credit for destination", 1, 60000))
        << err;
    EXPECT_NE(err.find("Found wildcard rate for destination"), std::string::npos) << err;
    int status = 0;
    ASSERT_TRUE(wait_for_exit(caller_run, status, 70000));
    guard.reaped(caller_run);
    // The announcement comes as early media; no answer, no failure yet
    // (the caller gives up).
    std::string trace = read_file(dir + "/attendant_caller_fails.xml.msg");
    EXPECT_NE(trace.find("SIP/2.0 183 Session Progress"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("SIP/2.0 200"), std::string::npos) << trace;
    char buffer[2048];
    EXPECT_LT(recv(carrier_fd, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the carrier got a packet";
    // Nothing was charged.
    EXPECT_NE(read_file(dir + "/users/1.xml").find("<credit>0.04</credit>"), std::string::npos)
        << read_file(dir + "/users/1.xml");
}

TEST_F(SipCallPrepaidEnough, CreditEqualToConnectChargeAndOneMinutePasses)
{
    call_the_carrier("call_audio_uas.xml", 0, "carrier_call_uac_aoc.xml");
    // The connect charge came off at the answer, in place of the first
    // tick's price (the next tick would come after 60 s).
    std::string user;
    for (int i = 0; i < 300 && user.find("<credit>0.03</credit>") == std::string::npos; i++) {
        usleep(20 * 1000);
        user = read_file(dir + "/users/1.xml");
    }
    EXPECT_NE(user.find("<credit>0.03</credit>"), std::string::npos) << user;
}
