// Calls between two registered extensions through the daemon, on a copy of
// the one-domain fixture: SIPp as caller (100) and called phone (101),
// tshark reading the packets back, baresip as a second caller, and a call
// whose audio goes both ways. The calls go through call control and the
// attendant, which answers the caller with its ringback (183) until the
// called phone answers. SipCallHeaders, SipCallReoffer and SipCallTrunks
// need a new leg that call control does not make yet (fixed identity
// headers, a re-offer after the answer, a trunk for both legs): they run
// with the test builds' call policy (TELSRVD_TEST_CALL_POLICY=1).
#include "tests/sip_call_fixture.h"

#include <climits>
#include <cmath>

// 20 calls from 100 to 101, each INVITE challenged first; SIPp checks every
// message on both sides and tshark reads the packets back.
TEST_F(SipCall, TwentyCallsBetweenRegisteredExtensions)
{
    bool capture = have("tshark");
    std::string pcap = dir + "/calls.pcap";
    pid_t tshark = 0;
    if (capture) {
        ASSERT_TRUE(start_capture("udp port " + std::to_string(udp_port), pcap, 300, tshark))
            << read_file(dir + "/tshark.err");
    }
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 20 -timeout 120s");
    int uac = sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 20 -r 5 -timeout 120s");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 130000));
    guard.reaped(uas);
    EXPECT_EQ(uac, 0) << report("call_uac.xml");
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    EXPECT_NE(read_file(dir + "/call_uac.xml.out").find("Successful call        |        0                  |       20"),
              std::string::npos)
        << report("call_uac.xml");
    // The caller hears the daemon's ringback (183 with an answer), not the
    // called phone's 180.
    std::string screen = read_file(dir + "/call_uac.xml.out");
    EXPECT_NE(screen.find("183 <----------         20 "), std::string::npos) << screen;
    EXPECT_NE(screen.find("180 <----------         0 "), std::string::npos) << screen;
    if (!capture)
        return;
    usleep(500000);
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    std::string sip = " -d udp.port==" + std::to_string(udp_port) + ",sip";
    std::string malformed = run_output("tshark -r '" + pcap + "'" + sip + " -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null");
    EXPECT_EQ(malformed, "");
    // One 100 Trying per INVITE the caller sent: a copy that SIPp sent again
    // while the daemon was slow is answered with the latest provisional
    // answer, which is the 100 until anything else went out (RFC 3261
    // 17.2.1); never a second 100 to a request that came once.
    std::string packets = run_output("tshark -r '" + pcap + "'" + sip + " -Y 'sip && (udp.srcport == " +
                                     std::to_string(uac_port) + " || udp.dstport == " + std::to_string(uac_port) +
                                     ")' -T fields -e sip.Method -e sip.Status-Code -e sip.Call-ID "
                                     "-e sip.CSeq.seq -e sip.CSeq.method 2>/dev/null");
    struct invite_transaction {
        int copies = 0, trying = 0;
        bool answered = false; // a provisional answer other than 100, or a final one
    };
    std::map<std::string, invite_transaction> transactions;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() < 5 || f[4] != "INVITE")
            continue;
        invite_transaction& t = transactions[f[2] + " " + f[3]];
        if (f[0] == "INVITE")
            t.copies += t.answered ? 0 : 1;
        else if (f[1] == "100")
            t.trying++;
        else if (!f[1].empty())
            t.answered = true;
    }
    EXPECT_EQ(transactions.size(), 40u) << packets;
    for (const auto& [transaction, t] : transactions) {
        EXPECT_GE(t.trying, 1) << transaction;
        EXPECT_LE(t.trying, t.copies) << transaction;
    }
}

TEST_F(SipCall, WrongPasswordGetsTheWarning)
{
    credentials wrong = caller;
    wrong.password = "not-" + caller.password;
    EXPECT_EQ(sipp("call_uac_wrong.xml", "caller.csv", wrong, uac_port, "-m 1 -timeout 20s"), 0)
        << report("call_uac_wrong.xml");
}

// baresip registers as 100 and calls the SIPp phone registered as 101.
TEST_F(SipCall, BaresipCallsASippPhone)
{
    if (!have("baresip"))
        GTEST_SKIP() << "baresip missing";
    std::string conf = dir + "/baresip";
    ASSERT_TRUE(run_ok("mkdir -p '" + conf + "'"));
    {
        std::ofstream accounts(conf + "/accounts");
        accounts << "<sip:100@127.0.0.1:" << udp_port << ";transport=udp>;auth_pass=" << caller.password
                 << ";regint=60\n";
        // A tone as the microphone (ausine wants 48 kHz stereo), no speaker.
        std::ofstream config(conf + "/config");
        // net_interface: in a namespace of only loopback baresip finds no
        // local address of its own and refuses to register.
        config << "sip_listen 127.0.0.1:" << uac_port << "\n"
               << "net_interface 127.0.0.1\n"
               << "audio_player aufile,/dev/null\naudio_source ausine,440\n"
               << "audio_alert aufile,/dev/null\nausrc_srate 48000\nausrc_channels 2\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule ausine.so\nmodule aufile.so\n"
               << "module_app menu.so\nmodule_app account.so\n";
        std::ofstream contacts(conf + "/contacts");
    }
    pid_t uas = fork();
    if (uas == 0) {
        std::string cmd = sipp_command("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(uas);
    // Dial once registered, hang up after the answer, quit.
    std::string cmd = "timeout 40 baresip -f '" + conf + "' -e '/dial sip:101@127.0.0.1:" +
                      std::to_string(udp_port) + "' -t 8 >" + dir + "/baresip.out 2>&1";
    pid_t bs = fork();
    if (bs == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(bs);
    int status = 0;
    bool ended = wait_for_exit(bs, status, 45000);
    if (ended)
        guard.reaped(bs);
    std::string out = read_file(dir + "/baresip.out");
    EXPECT_NE(out.find("Call established"), std::string::npos) << out << report("call_uas.xml");
    // The SIPp phone ends with the BYE of baresip's hang-up at exit.
    if (wait_for_exit(uas, status, 20000))
        guard.reaped(uas);
}

// RFC 3262: a caller that supports 100rel gets the 183 with SDP reliably
// (Require 100rel, RSeq 1); its PRACK gets 200 and the 183 is not sent
// again; the 180 after it has RSeq 2.
TEST_F(SipCall, ReliableProvisionalAnswersAndPrack)
{
    pid_t uas = fork();
    if (uas == 0) {
        std::string cmd = sipp_command("call_uas_early.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(uas);
    EXPECT_EQ(sipp("call_uac_100rel.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s"), 0)
        << report("call_uac_100rel.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 60000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas_early.xml");
    // SIPp counts what it received again in the Retrans column.
    std::string screen = read_file(dir + "/call_uac_100rel.xml.out");
    EXPECT_NE(screen.find("183 <----------         1         0 "), std::string::npos) << screen;
}

// RFC 3262 on the daemon's own leg: the called phone answers 183 reliably
// (RSeq 7) and sends it twice; the daemon PRACKs it once, RAck naming RSeq 7
// and the INVITE's number, and the call connects.
TEST_F(SipCall, OutboundLegPracksAReliable183Once)
{
    std::string trace = dir + "/uas_messages.log";
    pid_t uas = fork();
    if (uas == 0) {
        std::string cmd = sipp_command("call_uas_reliable.xml", "called.csv", called, uas_port,
                                       "-m 1 -timeout 60s -trace_msg -message_file '" + trace + "'");
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(uas);
    EXPECT_EQ(sipp("call_uac_100rel.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s"), 0)
        << report("call_uac_100rel.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 60000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas_reliable.xml");
    // What reached the called phone: one INVITE, exactly one PRACK.
    std::string text = read_file(trace);
    auto header = [&](size_t from, const std::string& name) {
        size_t at = text.find("\n" + name + ":", from);
        if (at == std::string::npos)
            return std::string();
        at += name.size() + 2;
        while (at < text.size() && text[at] == ' ')
            at++;
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    };
    // A PRACK that SIPp answers late is sent again (UDP, same CSeq): one
    // request, however often it reached the phone.
    std::vector<size_t> pracks;
    std::set<std::string> prack_cseqs;
    for (size_t at = text.find("\nPRACK sip:"); at != std::string::npos; at = text.find("\nPRACK sip:", at + 1))
        if (prack_cseqs.insert(header(at, "CSeq")).second)
            pracks.push_back(at);
    ASSERT_EQ(pracks.size(), 1u) << text;
    size_t invite = text.find("\nINVITE sip:");
    ASSERT_NE(invite, std::string::npos) << text;
    std::string cseq = header(invite, "CSeq");
    EXPECT_EQ(header(pracks[0], "RAck"), "7 " + cseq) << text;
}

// RFC 3264 through the whole call: what the caller's offer carries beyond
// PCMU, PCMA and telephone-event, and what the answer it gets must (and must
// not) hold. SRTP keys offered over UDP are not taken up.
TEST_F(SipCall, AnswerToTheCallersOffer)
{
    struct offer_case {
        const char* name;
        const char* attr;
        std::vector<std::string> has, lacks;
        const char* logged;
    } cases[] = {
        { "crypto over udp", "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz",
          { " RTP/AVP " }, { "a=crypto", "RTP/SAVP" }, "" },
        // Not a multiple of 10 ms: the default packet time, which the answer
        // does not name unless always_send_ptime is set.
        { "ptime 25", "ptime:25", {}, { "a=ptime:" }, "Cannot process ptime 25" },
        { "ptime 30", "ptime:30", { "a=ptime:30" }, {}, "" },
    };
    for (const offer_case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t uas = fork();
        if (uas == 0) {
            std::string cmd = sipp_command("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 30s");
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        guard.pids.push_back(uas);
        std::string log = dir + "/offer.log";
        unlink(log.c_str());
        EXPECT_EQ(sipp("call_uac_offer.xml", "caller.csv", caller, uac_port,
                       "-m 1 -timeout 30s -key caddr 127.0.0.1 -key attr '" + std::string(c.attr) +
                           "' -trace_logs -log_file '" + log + "'"),
                  0)
            << report("call_uac_offer.xml");
        int status = 0;
        ASSERT_TRUE(wait_for_exit(uas, status, 40000));
        guard.reaped(uas);
        EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
        std::string answer = read_file(log);
        ASSERT_NE(answer.find("answer v=0"), std::string::npos) << answer;
        // One audio line.
        size_t first = answer.find("m=audio ");
        EXPECT_EQ(answer.find("m=", first + 1), std::string::npos) << answer;
        for (const std::string& h : c.has)
            EXPECT_NE(answer.find(h), std::string::npos) << h << " missing in " << answer;
        for (const std::string& l : c.lacks)
            EXPECT_EQ(answer.find(l), std::string::npos) << l << " in " << answer;
        if (*c.logged) {
            EXPECT_TRUE(read_until(d.err_fd, err, c.logged, 1, 5000)) << err;
        }
    }
}

// Two registered phones talk: the caller plays sip-tester's g711a.pcap
// after the answer and the called phone sends back what reaches it. Both
// legs speak PCMA, so the daemon relays the payloads unchanged; tshark on
// the phones' media ports sees the audio arrive at each end.
TEST_F(SipCall, AudioFlowsBothWays)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/audio.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                                  std::to_string(called_media),
                              pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t uas = fork();
    if (uas == 0) {
        std::string c = sipp_command("call_audio_uas.xml", "called.csv", called, uas_port,
                                     "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media));
        execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(uas);
    int uac = sipp("call_audio_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_EQ(uac, 0) << report("call_audio_uac.xml");
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    usleep(500000);
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    // The 10 ms frames (80 bytes of PCMA) of the RTP payloads, in order, by
    // the port they left from or went to: the daemon sends on its own 20 ms
    // clock, so it may pack the caller's 30 ms packets differently, but it
    // relays every frame unchanged.
    auto frames = [&](const std::string& filter) {
        return pcma_frames(run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media) +
                                      ",rtp -d udp.port==" + std::to_string(called_media) + ",rtp -Y 'rtp && " +
                                      filter + "' -T fields -e rtp.payload 2>/dev/null"));
    };
    auto share = [](const std::vector<std::string>& sent, const std::vector<std::string>& got) {
        std::set<std::string> arrived(got.begin(), got.end());
        size_t n = 0;
        for (const std::string& f : sent)
            n += arrived.count(f);
        return n;
    };
    std::vector<std::string> spoken = frames("udp.srcport == " + std::to_string(caller_media));
    std::vector<std::string> heard = frames("udp.dstport == " + std::to_string(called_media));
    std::vector<std::string> echoed = frames("udp.srcport == " + std::to_string(called_media));
    std::vector<std::string> back = frames("udp.dstport == " + std::to_string(caller_media));
    ASSERT_GE(spoken.size(), 600u) << "the caller played too little of the sample";
    // At most a few frames go while the legs join.
    size_t spoken_heard = share(spoken, heard);
    EXPECT_GE(spoken_heard * 100, spoken.size() * 95) << spoken_heard << " of " << spoken.size();
    ASSERT_GE(echoed.size(), 600u) << "the called phone sent back too little";
    size_t echoed_back = share(echoed, back);
    EXPECT_GE(echoed_back * 100, echoed.size() * 95) << echoed_back << " of " << echoed.size();
    // And so the caller hears its own sample again, through both ports twice.
    size_t round_trip = share(spoken, back);
    EXPECT_GE(round_trip * 100, spoken.size() * 90) << round_trip << " of " << spoken.size();
    // The whole sample goes out, and the hang-up comes after its last
    // frames are through: every frame arrives, in order, unchanged, both
    // ways.
    std::vector<std::string> sample_frames = pcma_frames(
        run_output("tshark -r '" + sample + "' -d udp.port==2006,rtp -Y rtp -T fields -e rtp.payload 2>/dev/null"));
    ASSERT_GE(sample_frames.size(), 600u);
    EXPECT_TRUE(spoken == sample_frames) << spoken.size() << " frames spoken of " << sample_frames.size();
    // What the daemon relays keeps the order of what it got, frame for
    // frame. A media round that runs late may send its last packet again or
    // fill a gap with silence, and a frame may miss its round (the caller's
    // 30 ms packets are relayed on the daemon's 20 ms clock): those are
    // counted (and bounded by the shares above), not taken for a fault.
    struct relay_check {
        bool in_order = true;
        size_t repeated = 0, foreign = 0;
        std::string where;
    };
    auto relayed = [](const std::vector<std::string>& sent, const std::vector<std::string>& got) {
        relay_check c;
        std::map<std::string, int> times;
        for (const std::string& f : sent)
            times[f]++;
        size_t next = 0;
        for (const std::string& f : got) {
            auto seen = times.find(f);
            if (seen == times.end()) {
                c.foreign++;
                continue;
            }
            // A late round may send the last packet (up to three frames) again.
            bool again = false;
            for (size_t back = 1; back <= 3 && back <= next && !again; back++)
                again = sent[next - back] == f;
            if (again) {
                c.repeated++;
                continue;
            }
            // The daemon's own fill is silence, which the sample holds
            // many times over (its first 60 frames, and once more at 102):
            // such a frame names no place, so it counts where it stands
            // next in the sample and is fill anywhere else; taken for the
            // later silence it would throw the order ahead. Only a frame
            // of the sample's own sound out of its place is a fault.
            if (seen->second >= 3) {
                if (next < sent.size() && sent[next] == f)
                    next++;
                else
                    c.foreign++;
                continue;
            }
            size_t at = next;
            while (at < sent.size() && sent[at] != f)
                at++;
            if (at == sent.size()) {
                c.in_order = false;
                c.where = "frame " + std::to_string(&f - got.data()) + " of " + std::to_string(got.size()) +
                          " after sent frame " + std::to_string(next);
                break;
            }
            next = at + 1;
        }
        return c;
    };
    relay_check to_called = relayed(spoken, heard);
    relay_check to_caller = relayed(echoed, back);
    EXPECT_TRUE(to_called.in_order) << "the called phone heard the sample out of order: " << to_called.where;
    EXPECT_TRUE(to_caller.in_order) << "the caller got the echo out of order: " << to_caller.where;
    EXPECT_LE(to_called.foreign * 50, heard.size()) << to_called.foreign << " frames not in the sample";
    EXPECT_LE(to_caller.foreign * 50, back.size()) << to_caller.foreign << " frames not in the echo";
    printf("frames: %zu spoken, %zu heard (%zu repeated, %zu filled), %zu echoed, %zu back (%zu repeated, "
           "%zu filled)\n",
           spoken.size(), heard.size(), to_called.repeated, to_called.foreign, echoed.size(), back.size(),
           to_caller.repeated, to_caller.foreign);
}

// Both legs speak PCMA at one packet time, so the daemon forwards the
// caller's packets in pass-through: to the called phone they go one for
// one (its 30 ms packets stay 30 ms), payloads unchanged, the first marked,
// under the daemon's own SSRC with the caller's steps in sequence number
// and timestamp; the daemon's own 20 ms packets stop once it forwards.
TEST_F(SipCall, PassThroughForwardsThePacketsUnchanged)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/audio.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                                  std::to_string(called_media),
                              pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t uas = fork();
    if (uas == 0) {
        std::string c = sipp_command("call_audio_uas.xml", "called.csv", called, uas_port,
                                     "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media));
        execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(uas);
    int uac = sipp("call_audio_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_EQ(uac, 0) << report("call_audio_uac.xml");
    usleep(500000);
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    struct packet {
        long seq = 0, ts = 0;
        int marker = 0;
        std::string ssrc, payload;
    };
    auto packets = [&](const std::string& filter) {
        std::vector<packet> out;
        std::istringstream in(run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media) +
                                         ",rtp -d udp.port==" + std::to_string(called_media) + ",rtp -Y 'rtp && " +
                                         filter + "' -T fields -e rtp.seq -e rtp.timestamp -e rtp.marker "
                                         "-e rtp.ssrc -e rtp.payload 2>/dev/null"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            packet p;
            std::string marker;
            f >> p.seq >> p.ts >> marker >> p.ssrc >> p.payload;
            p.marker = marker == "1" || marker == "True" ? 1 : 0;
            out.push_back(p);
        }
        return out;
    };
    std::vector<packet> spoken = packets("udp.srcport == " + std::to_string(caller_media));
    std::vector<packet> heard = packets("udp.dstport == " + std::to_string(called_media));
    ASSERT_GE(spoken.size(), 200u);
    // The forwarded packets are the ones with the caller's 240-byte payloads.
    size_t first = 0;
    while (first < heard.size() && heard[first].payload.size() != spoken[0].payload.size())
        first++;
    ASSERT_LT(first, heard.size()) << "nothing was forwarded as it came";
    std::vector<packet> relayed(heard.begin() + static_cast<long>(first), heard.end());
    // The caller's packets from the first one relayed on, one for one.
    size_t from = 0;
    while (from < spoken.size() && spoken[from].payload != relayed[0].payload)
        from++;
    ASSERT_LT(from, 20u) << "forwarding began late";
    ASSERT_EQ(relayed.size(), spoken.size() - from);
    EXPECT_EQ(relayed[0].marker, 1);
    // The first forwarded packet goes on from the daemon's own last one.
    if (first > 0) {
        EXPECT_EQ(relayed[0].seq, (heard[first - 1].seq + 1) % 65536);
        EXPECT_EQ(relayed[0].ssrc, heard[first - 1].ssrc);
    }
    for (size_t i = 0; i < relayed.size(); i++) {
        SCOPED_TRACE(i);
        const packet& s = spoken[from + i];
        EXPECT_EQ(relayed[i].payload, s.payload);
        EXPECT_EQ(relayed[i].ssrc, relayed[0].ssrc);
        if (i == 0)
            continue;
        EXPECT_EQ(relayed[i].marker, 0);
        EXPECT_EQ((relayed[i].seq - relayed[i - 1].seq + 65536) % 65536, (s.seq - spoken[from + i - 1].seq + 65536) % 65536);
        auto step = [](long now, long before) { return ((now - before) % 4294967296L + 4294967296L) % 4294967296L; };
        EXPECT_EQ(step(relayed[i].ts, relayed[i - 1].ts), step(s.ts, spoken[from + i - 1].ts));
    }
}

// 100 calls 102, forwarded to 101: the INVITE to 101 names 102 as the
// diverting party, asserts the caller's identity and hides it in the From
// (RFC 3323, RFC 3325), and carries an offer.
TEST_F(SipCallIdentity, ForwardedPrivateCallCarriesTheIdentityHeaders)
{
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 40s");
    EXPECT_EQ(sipp("call_uac_private.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s -s 102"), 0)
        << report("call_uac_private.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 50000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/call_uas.xml.msg");
    const std::string& invite = invites[0];
    // Whatever the forward's reason, the diversion reads "unconditional".
    EXPECT_EQ(sip_header(invite, "Diversion"), "<sip:102@localhost>;reason=\"unconditional\"") << invite;
    EXPECT_NE(sip_header(invite, "P-Asserted-Identity").find("<sip:100@localhost>"), std::string::npos) << invite;
    EXPECT_EQ(sip_header(invite, "Privacy"), "id") << invite;
    // The name and address only: the random tag may hold any digits.
    std::string from = sip_header(invite, "From");
    from = from.substr(0, from.find('>'));
    EXPECT_NE(from.find("anonymous"), std::string::npos) << invite;
    EXPECT_EQ(from.find("100"), std::string::npos) << invite;
    EXPECT_EQ(sip_header(invite, "Content-Type"), "application/sdp") << invite;
    EXPECT_NE(invite.find("\nm=audio "), std::string::npos) << invite;
}

// The new leg's INVITE carries what the 78 gave it, with no trunk: the
// caller's identity headers and an SDP offer. The called phone answers at
// once; the caller gets that answer only if the leg's port (message 83)
// reached call control before the INVITE went out.
TEST_F(SipCallHeaders, NewLegInviteCarriesTheIdentityHeadersAndAnOffer)
{
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 40s");
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s"), 0) << report("call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 50000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/call_uas.xml.msg");
    const std::string& invite = invites[0];
    const struct {
        const char* name;
        const char* value;
    } wanted[] = {
        { "Diversion", "<sip:400@localhost>;reason=unconditional" },
        { "X-SPAM-Score", "7" },
        { "P-Asserted-Identity", "\"Caller\" <sip:100@localhost>" },
        { "Privacy", "id" },
        { "Referred-By", "<sip:300@localhost>" },
        { "Content-Type", "application/sdp" },
    };
    for (const auto& w : wanted)
        EXPECT_EQ(sip_header(invite, w.name), w.value) << w.name << "\n" << invite;
    EXPECT_EQ(sip_header(invite, "Route"), "") << invite;
    EXPECT_NE(invite.find("\nm=audio "), std::string::npos) << invite;
    EXPECT_NE(invite.find("\nc=IN IP4 "), std::string::npos) << invite;
    EXPECT_NE(sdp_origin(invite).second, -1) << invite;
}

// The Teams leg's INVITE (field 92 the trunk's "sip:127.0.0.1:<port>;lr")
// goes to the trunk's outbound proxy, still for the trunk's registrar (the
// called phone's port), with the proxy as its Route.
TEST_F(SipCallProxy, NewLegInviteGoesThroughTheLooseRoutingProxy)
{
    pid_t proxy = sipp_background("call_uas.xml", "called.csv", called, proxy_port, "-m 1 -timeout 40s");
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s"), 0) << report("call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(proxy, status, 50000));
    guard.reaped(proxy);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/call_uas.xml.msg");
    const std::string& invite = invites[0];
    EXPECT_EQ(sip_header(invite, "Route"), "<sip:127.0.0.1:" + std::to_string(proxy_port) + ";lr>") << invite;
    std::string line = invite.substr(0, invite.find_first_of("\r\n"));
    EXPECT_EQ(line.rfind("INVITE sip:101@127.0.0.1:" + std::to_string(uas_port), 0), 0u) << line;
}

// Two SIPp legs joined by 10, then 57 naming the caller's leg (its offer
// answered): the re-offer goes to the called leg, same session, o= version
// one up; the caller, whose scenario takes no INVITE, sees none.
TEST_F(SipCallReoffer, ReofferGoesToTheCalledLegWithTheNextVersion)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    pid_t uas = sipp_background("call_uas_reoffer.xml", "called.csv", called, uas_port,
                                "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media));
    int uac = sipp("call_audio_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -trace_msg -message_file '" + dir + "/call_audio_uac.xml.msg' -mp " +
                       std::to_string(caller_media));
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_EQ(uac, 0) << report("call_audio_uac.xml");
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas_reoffer.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas_reoffer.xml.msg"));
    read_to_end(d.err_fd, err, 500);
    ASSERT_EQ(invites.size(), 2u) << read_file(dir + "/call_uas_reoffer.xml.msg") << err;
    auto first = sdp_origin(invites[0]);
    auto second = sdp_origin(invites[1]);
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(second.second, first.second + 1) << invites[0] << invites[1];
    EXPECT_EQ(sip_header(invites[1], "Call-ID"), sip_header(invites[0], "Call-ID"));
    EXPECT_NE(invites[1].find("\nm=audio "), std::string::npos) << invites[1];
    EXPECT_TRUE(received_invites(read_file(dir + "/call_audio_uac.xml.msg")).empty());
}

// A re-offer between two trunk legs needs "trunk_reinvite" exactly "true":
// with "True" the daemon says so and neither side gets an INVITE.
TEST_F(SipCallTrunks, ReofferBetweenTrunksNeedsTheExactSetting)
{
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 40s");
    EXPECT_EQ(sipp("call_uac_trunk.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 40s"), 0)
        << report("call_uac_trunk.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 50000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    EXPECT_EQ(received_invites(read_file(dir + "/call_uas.xml.msg")).size(), 1u);
    read_to_end(d.err_fd, err, 1000);
    EXPECT_NE(err.find("Identify trunk (domain name match) test trunk (t1)"), std::string::npos) << err;
    size_t on_trunk = err.find("Re-INVITE on trunk");
    ASSERT_NE(on_trunk, std::string::npos) << err;
    EXPECT_NE(err.find("Cannot perform Re-INVITE", on_trunk), std::string::npos) << err;
    EXPECT_EQ(err.find("Performing Re-INVITE"), std::string::npos);
}

namespace {
std::string to_bytes(const std::vector<int16_t>& pcm)
{
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

// 16-bit samples to G.711 mu-law bytes and back, by sox.
std::string to_mulaw(const std::vector<int16_t>& pcm, const std::string& dir)
{
    std::ofstream(dir + "/to_mulaw.raw", std::ios::binary) << to_bytes(pcm);
    if (!run_ok("sox -t raw -r 8000 -c 1 -b 16 -e signed-integer -L '" + dir + "/to_mulaw.raw' -t ul '" + dir +
                "/to_mulaw.ul'"))
        return {};
    return read_file(dir + "/to_mulaw.ul");
}

std::vector<int16_t> from_mulaw(const std::string& ulaw, const std::string& dir)
{
    std::ofstream(dir + "/from_mulaw.ul", std::ios::binary) << ulaw;
    if (!run_ok("sox -t ul -r 8000 -c 1 '" + dir + "/from_mulaw.ul' -t raw -b 16 -e signed-integer -L '" + dir +
                "/from_mulaw.raw'"))
        return {};
    return g729a_peer::read_pcm(dir + "/from_mulaw.raw");
}

// A codec of one side's SDP.
struct sdp_codec {
    int payload_type;
    std::string lines; // the a= lines that name it
};
const sdp_codec g729_codec = {18, "a=rtpmap:18 G729/8000\n      a=fmtp:18 annexb=no"};
const sdp_codec pcmu_codec = {0, "a=rtpmap:0 PCMU/8000"};

// Segmental SNR of heard against ref (the same rule as the peer tests:
// 80-sample frames, near-silent ones left out, each clamped to [-10, 80]
// dB), where heard runs behind or ahead of ref by a delay that may move by
// whole 10 ms frames when a round of the daemon's media clock comes late.
// A coded frame matches its input only roughly, so the delay is found per
// stretch of 20 frames, as the one that gives the stretch's loud frames
// the best sum: first anywhere, then within 6 frames of the stretch
// before. Returns -100 when too little is loud.
double slipping_segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& heard, size_t* loud_out)
{
    auto frame_snr = [&](size_t j, long at) {
        if (at < 0 || size_t(at) + 80 > heard.size())
            return -10.0;
        double s = 0, e = 0;
        for (size_t i = 0; i < 80; i++) {
            double r = ref[j * 80 + i], d = r - heard[size_t(at) + i];
            s += r * r;
            e += d * d;
        }
        return e == 0 ? 80.0 : std::max(-10.0, std::min(80.0, 10 * std::log10(s / e)));
    };
    const size_t frames = ref.size() / 80, stretch = 20;
    std::vector<bool> loud(frames);
    size_t loud_count = 0;
    for (size_t j = 0; j < frames; j++) {
        double s = 0;
        for (size_t i = 0; i < 80; i++)
            s += double(ref[j * 80 + i]) * ref[j * 80 + i];
        loud[j] = s >= 80.0 * 100 * 100;
        loud_count += loud[j];
    }
    if (loud_count < 50)
        return -100;
    double total = 0;
    bool found = false;
    long delay = 0;
    for (size_t from = 0; from < frames; from += stretch) {
        const size_t to = std::min(frames, from + stretch);
        size_t count = 0;
        for (size_t j = from; j < to; j++)
            count += loud[j];
        if (count == 0)
            continue;
        const long low = found ? delay - 480 : -8000, high = found ? delay + 480 : 24000;
        double best = -1e9;
        for (long d = low; d <= high; d++) {
            double sum = 0;
            for (size_t j = from; j < to; j++)
                if (loud[j])
                    sum += frame_snr(j, long(j) * 80 + d);
            if (sum > best) {
                best = sum;
                delay = d;
            }
        }
        found = true;
        total += best;
    }
    *loud_out = loud_count;
    return total / double(loud_count);
}

class SipCallG729 : public SipCall {
protected:
    void SetUp() override
    {
        extra_settings = { { "codec_preference", "pcmu g729" } };
        SipCall::SetUp();
    }

    // One call of 100 to 101: the caller offers only `offer` and plays
    // `pcap` for play_ms, the called phone answers with `answer` alone.
    // Returns the RTP payloads of type answer.payload_type that reached the
    // called phone, in order, as bytes.
    std::string call_and_capture(const sdp_codec& offer, const std::string& pcap, int play_ms,
                                 const sdp_codec& answer)
    {
        // The audio test's two phones with other codecs.
        const std::string fixtures = source_dir() + "/tests/fixtures/sip/";
        std::string uac = read_file(fixtures + "call_audio_uac.xml");
        std::string uas = read_file(fixtures + "call_audio_uas.xml");
        EXPECT_NE(uac.find("a=rtpmap:8 PCMA/8000"), std::string::npos);
        EXPECT_NE(uac.find("<pause milliseconds=\"7600\"/>"), std::string::npos);
        EXPECT_NE(uas.find("RTP/AVP 8\n      a=rtpmap:8 PCMA/8000"), std::string::npos);
        std::ofstream(dir + "/caller.pcap", std::ios::binary) << pcap;
        const std::string offered = "RTP/AVP " + std::to_string(offer.payload_type);
        replace_all(uac, "RTP/AVP 8", offered);
        replace_all(uac, "a=rtpmap:8 PCMA/8000", offer.lines);
        replace_all(uac, "/usr/share/sip-tester/g711a.pcap", dir + "/caller.pcap");
        replace_all(uac, "<pause milliseconds=\"7600\"/>",
                    "<pause milliseconds=\"" + std::to_string(play_ms + 500) + "\"/>");
        replace_all(uas, "RTP/AVP 8\n      a=rtpmap:8 PCMA/8000",
                    "RTP/AVP " + std::to_string(answer.payload_type) + "\n      " + answer.lines);
        std::ofstream(dir + "/codec_uac.xml") << uac;
        std::ofstream(dir + "/codec_uas.xml") << uas;
        auto command = [&](const std::string& scenario, const std::string& users, const credentials& c, int port,
                           const std::string& options) {
            std::string cmd = sipp_command(scenario, users, c, port, options);
            replace_all(cmd, fixtures + scenario, dir + "/" + scenario);
            return cmd;
        };

        int caller_media = free_loopback_port(SOCK_DGRAM);
        int called_media = free_loopback_port(SOCK_DGRAM);
        std::string capture = dir + "/audio.pcap";
        pid_t tshark = 0;
        if (!start_capture("udp port " + std::to_string(called_media), capture, 120, tshark)) {
            ADD_FAILURE() << read_file(dir + "/tshark.err");
            return {};
        }
        pid_t callee = start_shell(command("codec_uas.xml", "called.csv", called, uas_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(called_media)),
                                   guard);
        int status = system(command("codec_uac.xml", "caller.csv", caller, uac_port,
                                    "-m 1 -timeout 60s -mp " + std::to_string(caller_media))
                                .c_str());
        EXPECT_EQ(status, 0) << report("codec_uac.xml");
        EXPECT_TRUE(wait_for_exit(callee, status, 70000));
        guard.reaped(callee);
        EXPECT_TRUE(exited_with(status, 0)) << report("codec_uas.xml");
        kill(tshark, SIGINT);
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);

        std::string bytes;
        std::string lines = run_output("tshark -r '" + capture + "' -d udp.port==" + std::to_string(called_media) +
                                       ",rtp -Y 'rtp && udp.dstport == " + std::to_string(called_media) +
                                       " && rtp.p_type == " + std::to_string(answer.payload_type) +
                                       "' -T fields -e rtp.payload 2>/dev/null");
        std::string hex;
        for (char c : lines)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }
};

} // namespace

// A caller that speaks only G.729 (payload type 18) calls a phone that
// answers PCMU: the daemon decodes the caller's frames (libbcg729's coding
// of espeak-ng speech) and codes them again in PCMU, and the called phone
// hears them as libbcg729's own decoder has them, through G.711.
TEST_F(SipCallG729, G729CallerIsHeardInPcmu)
{
    if (!have("tshark") || !have("sox") || g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "tshark, sox or libbcg729 missing";
    std::vector<int16_t> speech = g729a_peer::make_signal("speech-en");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng missing";
    std::vector<uint8_t> frames = g729a_peer::peer_encode(speech);
    frames.resize(frames.size() / 20 * 20);
    std::string payload(frames.begin(), frames.end());
    std::string ulaw = call_and_capture(g729_codec, rtp_pcap(payload, 18, 20), int(frames.size() / 10 * 10),
                                        pcmu_codec);
    ASSERT_FALSE(HasFailure());

    // What the called phone heard, as 16-bit samples, against libbcg729's
    // decoding of the same frames through G.711.
    std::vector<int16_t> heard = from_mulaw(ulaw, dir);
    std::vector<int16_t> reference = from_mulaw(to_mulaw(g729a_peer::peer_decode(frames), dir), dir);
    ASSERT_FALSE(reference.empty());
    ASSERT_GE(heard.size() * 10, reference.size() * 9) << "the called phone heard too little";

    // The daemon sends whole decoded 10 ms frames on its own clock, so each
    // loud frame of the reference is found in what was heard near where
    // the one before it was (a late round may skip or repeat one), or
    // anywhere after a longer gap.
    auto frame_snr = [&](size_t j, size_t k) {
        double s = 0, e = 0;
        for (size_t i = 0; i < 80; i++) {
            double r = reference[j * 80 + i], d = r - heard[k * 80 + i];
            s += r * r;
            e += d * d;
        }
        return e == 0 ? 80.0 : std::max(-10.0, std::min(80.0, 10 * std::log10(s / e)));
    };
    size_t heard_frames = heard.size() / 80, loud = 0, found = 0, searched = 0;
    long offset = LONG_MIN;
    double sum = 0;
    for (size_t j = 0; j < reference.size() / 80; j++) {
        double energy = 0;
        for (size_t i = 0; i < 80; i++)
            energy += double(reference[j * 80 + i]) * reference[j * 80 + i];
        if (energy < 80.0 * 300 * 300)
            continue;
        loud++;
        auto search = [&](long from, long to, long& at) {
            double best = -10;
            for (long k = std::max(0L, from); k <= std::min(long(heard_frames) - 1, to); k++) {
                double snr = frame_snr(j, size_t(k));
                if (snr > best) {
                    best = snr;
                    at = k;
                }
            }
            return best;
        };
        long at = -1;
        double best = offset == LONG_MIN ? -10 : search(long(j) + offset - 3, long(j) + offset + 3, at);
        if (best < 10) { // lost (a longer gap): anywhere
            best = search(0, long(heard_frames) - 1, at);
            searched++;
        }
        sum += best;
        if (best >= 10) {
            found++;
            offset = at - long(j);
        }
    }
    ASSERT_GT(loud, 100u);
    printf("%zu of %zu loud frames heard (%zu searched for throughout), %.1f dB on average against libbcg729 "
           "through G.711\n",
           found, loud, searched, sum / loud);
    EXPECT_GE(found * 100, loud * 90) << found << " of " << loud;
    EXPECT_GE(sum / loud, 20.0);
}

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
};

TEST_F(SipCallCarrierIpv6, NumberLeavesForAnIpv6Literal)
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

// The other way: a PCMU caller plays espeak-ng speech to a phone that
// answers G.729 alone. The daemon codes the G.711 audio into G.729 frames,
// and libbcg729's decoding of what the called phone received is as close
// to the speech (as G.711 carried it) as libbcg729's own coding of it.
TEST_F(SipCallG729, PcmuCallerIsHeardInG729)
{
    if (!have("tshark") || !have("sox") || g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "tshark, sox or libbcg729 missing";
    std::vector<int16_t> speech = g729a_peer::make_signal("speech-en");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng missing";
    std::string ulaw = to_mulaw(speech, dir);
    ulaw.resize(ulaw.size() / 160 * 160);
    ASSERT_FALSE(ulaw.empty());
    std::string received = call_and_capture(pcmu_codec, rtp_pcap(ulaw, 0, 160), int(ulaw.size() / 8), g729_codec);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(received.size() % 10, 0u);
    std::vector<uint8_t> frames(received.begin(), received.end());
    ASSERT_GE(frames.size() * 10 * 10, ulaw.size() * 9) << "the called phone received too little";

    std::vector<int16_t> sent = from_mulaw(ulaw, dir); // what the daemon was given
    std::vector<int16_t> heard = g729a_peer::peer_decode(frames);
    std::vector<int16_t> own = g729a_peer::peer_decode(g729a_peer::peer_encode(sent));
    size_t loud_heard = 0, loud_own = 0;
    double ours = slipping_segmental_snr(sent, heard, &loud_heard);
    double theirs = slipping_segmental_snr(sent, own, &loud_own);
    printf("against the speech: libbcg729's decoding of the daemon's frames %.2f dB, of its own coding %.2f dB "
           "(%zu loud frames)\n",
           ours, theirs, loud_heard);
    EXPECT_GT(loud_heard, 100u);
    EXPECT_GE(ours, theirs - 1.0);
}
