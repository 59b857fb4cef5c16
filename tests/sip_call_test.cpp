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
    EXPECT_TRUE(loopback_capture_caught_up(pcap));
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
            EXPECT_TRUE(read_until(d.err_fd, err, c.logged, 1, 30000)) << err;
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
    EXPECT_TRUE(loopback_capture_caught_up(pcap));
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    // The 10 ms frames (80 bytes of PCMA) of the RTP payloads, in order, by
    // the port they left from or went to: the daemon sends on its own 20 ms
    // clock, so it may pack the caller's 30 ms packets differently, but it
    // relays every frame unchanged.
    pcma_streams streams = pcma_streams_between(pcap, caller_media, called_media);
    const std::vector<std::string>& spoken = streams.spoken;
    const std::vector<std::string>& heard = streams.heard;
    const std::vector<std::string>& echoed = streams.echoed;
    const std::vector<std::string>& back = streams.back;
    ASSERT_GE(spoken.size(), 600u) << "the caller played too little of the sample";
    // At most a few frames go while the legs join.
    size_t spoken_heard = frames_arrived(spoken, heard);
    EXPECT_GE(spoken_heard * 100, spoken.size() * 95) << spoken_heard << " of " << spoken.size();
    ASSERT_GE(echoed.size(), 600u) << "the called phone sent back too little";
    size_t echoed_back = frames_arrived(echoed, back);
    EXPECT_GE(echoed_back * 100, echoed.size() * 95) << echoed_back << " of " << echoed.size();
    // And so the caller hears its own sample again, through both ports twice.
    size_t round_trip = frames_arrived(spoken, back);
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

namespace {

struct rtp_seen {
    long seq = 0, ts = 0;
    int marker = 0;
    std::string ssrc, payload;
};

// The RTP of a capture that passes a tshark filter, both media ports read as RTP.
std::vector<rtp_seen> rtp_in_capture(const std::string& pcap, int port_a, int port_b, const std::string& filter)
{
    std::vector<rtp_seen> out;
    std::istringstream in(run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(port_a) +
                                     ",rtp -d udp.port==" + std::to_string(port_b) + ",rtp -Y 'rtp && " + filter +
                                     "' -T fields -e rtp.seq -e rtp.timestamp -e rtp.marker "
                                     "-e rtp.ssrc -e rtp.payload 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        rtp_seen p;
        std::string marker;
        f >> p.seq >> p.ts >> marker >> p.ssrc >> p.payload;
        p.marker = marker == "1" || marker == "True" ? 1 : 0;
        out.push_back(p);
    }
    return out;
}

// Rewrites the RTP of rtp_pcap's packets from the index `from` on: a new
// SSRC, sequence number and timestamp, as a phone that restarts its stream.
void restart_stream_in_pcap(std::string& pcap, size_t from, uint32_t ssrc, unsigned seq, uint32_t ts)
{
    const size_t rtp_at = 16 + 14 + 20 + 8; // record header, Ethernet, IPv4, UDP
    size_t at = 24, n = 0;
    while (at + 16 <= pcap.size()) {
        size_t length = uint8_t(pcap[at + 8]) | uint8_t(pcap[at + 9]) << 8 | uint8_t(pcap[at + 10]) << 16 |
                        size_t(uint8_t(pcap[at + 11])) << 24;
        if (n >= from) {
            std::string fields;
            put16(fields, unsigned((seq + (n - from)) & 0xFFFF));
            put32(fields, uint32_t(ts + (n - from) * 160));
            put32(fields, ssrc);
            pcap.replace(at + rtp_at + 2, fields.size(), fields);
        }
        at += 16 + length;
        n++;
    }
}

} // namespace

// Pass-through calls with the media log on (level 7): call_audio_uac.xml
// with the test's own audio against an echoing call_audio_uas.xml, tshark
// capturing both media ports.
class SipCallPassThrough : public SipCall {
protected:
    SipCallPassThrough() { log_level = "8"; }
    // The call with `audio` (a pcap) as the caller's media; false on a
    // failure already reported.
    // `caller_edits` and `called_edits` are replacements made in the two
    // scenarios (other codecs).
    using edits = std::vector<std::pair<std::string, std::string>>;
    bool audio_call(const std::string& audio, const edits& caller_edits = {}, const edits& called_edits = {},
                    const std::string& caller_scenario = "call_audio_uac.xml")
    {
        const std::string fixtures = source_dir() + "/tests/fixtures/sip/";
        std::string uac_text = read_file(fixtures + caller_scenario);
        std::string uas_text = read_file(fixtures + "call_audio_uas.xml");
        replace_all(uac_text, "/usr/share/sip-tester/g711a.pcap", audio);
        for (const auto& [from, to] : caller_edits) {
            EXPECT_NE(uac_text.find(from), std::string::npos) << from;
            replace_all(uac_text, from, to);
        }
        for (const auto& [from, to] : called_edits) {
            EXPECT_NE(uas_text.find(from), std::string::npos) << from;
            replace_all(uas_text, from, to);
        }
        std::ofstream(dir + "/call_audio_uac.xml") << uac_text;
        std::ofstream(dir + "/call_audio_uas.xml") << uas_text;
        caller_media = free_loopback_port(SOCK_DGRAM);
        called_media = free_loopback_port(SOCK_DGRAM);
        capture = dir + "/audio.pcap";
        pid_t tshark = 0;
        if (!start_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                               std::to_string(called_media),
                           capture, 120, tshark)) {
            ADD_FAILURE() << read_file(dir + "/tshark.err");
            return false;
        }
        auto command = [&](const std::string& scenario, const std::string& users, const credentials& c, int port,
                           const std::string& options) {
            std::string cmd = sipp_command(scenario, users, c, port, options);
            replace_all(cmd, fixtures + scenario, dir + "/" + scenario);
            return cmd;
        };
        pid_t uas = start_shell(command("call_audio_uas.xml", "called.csv", called, uas_port,
                                        "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media)),
                                guard);
        pid_t uac = start_shell(command("call_audio_uac.xml", "caller.csv", caller, uac_port,
                                        "-m 1 -timeout 60s -mp " + std::to_string(caller_media)),
                                guard);
        // The log at level 8 fills the pipe: read it all the while.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 1400 && !ended; i++) {
            ended = wait_for_exit(uac, status, 50);
            read_until(d.err_fd, err, "\x01 never", 1, 50);
        }
        EXPECT_TRUE(ended);
        guard.reaped(uac);
        EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uac.xml");
        EXPECT_TRUE(wait_for_exit(uas, status, 20000));
        guard.reaped(uas);
        // The last packets are in the capture once tshark has seen the BYE's
        // answer go by: stopping it flushes what it holds.
        kill(tshark, SIGINT);
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
        read_until(d.err_fd, err, "\x01 never", 1, 200);
        return !HasFailure();
    }
    // The daemon's log lines on the ports' media modes.
    std::string media_mode_lines()
    {
        std::string lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            for (const char* mark : { "pass-through mode", "falling back", "Begin passthrough", "Determine pass-through" })
                if (line.find(mark) != std::string::npos) {
                    lines += line + "\n";
                    break;
                }
        return lines;
    }
    std::vector<rtp_seen> spoken()
    {
        return rtp_in_capture(capture, caller_media, called_media, "udp.srcport == " + std::to_string(caller_media));
    }
    std::vector<rtp_seen> heard()
    {
        return rtp_in_capture(capture, caller_media, called_media, "udp.dstport == " + std::to_string(called_media));
    }
    int caller_media = 0, called_media = 0;
    std::string capture;
};

// The same with codec_lock and G.729 allowed.
class SipCallPassThroughLocked : public SipCallPassThrough {
protected:
    void SetUp() override
    {
        extra_settings = { { "codec_preference", "pcmu g729" }, { "codec_lock", "true" } };
        SipCall::SetUp();
    }
};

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
    EXPECT_TRUE(loopback_capture_caught_up(pcap));
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    std::vector<rtp_seen> spoken =
        rtp_in_capture(pcap, caller_media, called_media, "udp.srcport == " + std::to_string(caller_media));
    std::vector<rtp_seen> heard =
        rtp_in_capture(pcap, caller_media, called_media, "udp.dstport == " + std::to_string(called_media));
    ASSERT_GE(spoken.size(), 200u);
    // The forwarded packets are the ones with the caller's 240-byte payloads.
    size_t first = 0;
    while (first < heard.size() && heard[first].payload.size() != spoken[0].payload.size())
        first++;
    ASSERT_LT(first, heard.size()) << "nothing was forwarded as it came";
    std::vector<rtp_seen> relayed(heard.begin() + static_cast<long>(first), heard.end());
    // The caller's packets from the first one relayed on, one for one.
    size_t from = 0;
    while (from < spoken.size() && spoken[from].payload != relayed[0].payload)
        from++;
    ASSERT_LT(from, 20u) << "forwarding began late";
    ASSERT_EQ(relayed.size(), spoken.size() - from) << [&] {
        // What the extra packets were: the daemon's own (another size) or
        // copies of the caller's.
        std::string shown;
        for (size_t i = 0; i < relayed.size(); i++)
            if (relayed[i].payload.size() != spoken[0].payload.size() || (i > 0 && relayed[i].payload == relayed[i - 1].payload))
                shown += " #" + std::to_string(i) + " seq " + std::to_string(relayed[i].seq) + " size " +
                         std::to_string(relayed[i].payload.size());
        return shown + "\n" + err;
    }();
    EXPECT_EQ(relayed[0].marker, 1);
    // The first forwarded packet goes on from the daemon's own last one.
    if (first > 0) {
        EXPECT_EQ(relayed[0].seq, (heard[first - 1].seq + 1) % 65536);
        EXPECT_EQ(relayed[0].ssrc, heard[first - 1].ssrc);
    }
    for (size_t i = 0; i < relayed.size(); i++) {
        SCOPED_TRACE(i);
        const rtp_seen& s = spoken[from + i];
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
// once; the caller gets that answer only if the leg's port (WIRE_LEG_PORT)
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
    EXPECT_EQ(err.find("matches only the domain"), std::string::npos) << err;
    size_t on_trunk = err.find("Re-INVITE on trunk");
    ASSERT_NE(on_trunk, std::string::npos) << err;
    EXPECT_NE(err.find("Cannot perform Re-INVITE", on_trunk), std::string::npos) << err;
    EXPECT_EQ(err.find("Performing Re-INVITE"), std::string::npos);
}

// The caller's phone restarts its stream halfway (a new SSRC, sequence
// number and timestamp): the called phone's stream does not jump with it.
// The first packet of the new source is marked and goes on from the last
// forwarded one by one step, under the same SSRC.
TEST_F(SipCallPassThrough, NewSourceIsResyncedIntoTheSameStream)
{
    if (!have("tshark") || !have("sox"))
        GTEST_SKIP() << "tshark or sox missing";
    // A sweep, so each 20 ms payload is its own.
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/sweep.al' synth 6 sine 200-3000 vol 0.5"));
    std::string audio = rtp_pcap(read_file(dir + "/sweep.al"), 8, 160);
    const size_t half = 150;
    restart_stream_in_pcap(audio, half, 0x5eed1234, 40000, 3000000000u);
    std::ofstream(dir + "/restart.pcap", std::ios::binary) << audio;
    ASSERT_TRUE(audio_call(dir + "/restart.pcap"));
    std::vector<rtp_seen> in = spoken(), out = heard();
    ASSERT_GE(in.size(), 290u);
    ASSERT_EQ(in[half].ssrc, "0x5eed1234");
    // Each forwarded packet is found by its payload.
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < in.size(); i++)
        position[in[i].payload] = i;
    std::vector<std::pair<size_t, rtp_seen>> relayed;
    for (const rtp_seen& p : out)
        if (auto it = position.find(p.payload); it != position.end())
            relayed.push_back({ it->second, p });
    ASSERT_GE(relayed.size(), in.size() - 20) << "too little forwarded";
    size_t restart = 0;
    while (restart < relayed.size() && relayed[restart].first < half)
        restart++;
    ASSERT_GT(restart, 0u);
    ASSERT_LT(restart, relayed.size());
    const rtp_seen& before = relayed[restart - 1].second;
    const rtp_seen& after = relayed[restart].second;
    EXPECT_EQ(relayed[restart].first, half) << "the new source's first packet was not forwarded";
    EXPECT_EQ(after.marker, 1);
    EXPECT_EQ(after.ssrc, before.ssrc);
    EXPECT_EQ(after.seq, (before.seq + 1) % 65536);
    EXPECT_EQ((after.ts - before.ts + 4294967296L) % 4294967296L, 160);
    for (size_t i = restart + 1; i < relayed.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(relayed[i].second.ssrc, before.ssrc);
        EXPECT_EQ(relayed[i].second.marker, 0);
        EXPECT_EQ(relayed[i].second.seq, (relayed[i - 1].second.seq + 1) % 65536);
    }
    EXPECT_NE(err.find("Begin passthrough to "), std::string::npos);
}

// With codec_lock a caller speaking G.729 to a phone that answered PCMU
// cannot be forwarded: the daemon says why once and transcodes, so the
// called phone gets PCMU throughout and never a G.729 frame.
TEST_F(SipCallPassThroughLocked, DifferentCodecsFallBackToTranscoding)
{
    if (!have("tshark") || !have("sox"))
        GTEST_SKIP() << "tshark or sox missing";
    // Any bytes decode as G.729: 20 of them per 20 ms packet.
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/sweep.al' synth 0.6 sine 200-3000 vol 0.5"));
    std::ofstream(dir + "/g729.pcap", std::ios::binary) << rtp_pcap(read_file(dir + "/sweep.al"), 18, 20);
    ASSERT_TRUE(audio_call(dir + "/g729.pcap",
                           { { "RTP/AVP 8", "RTP/AVP 18" }, { "a=rtpmap:8 PCMA/8000", "a=rtpmap:18 G729/8000" } },
                           { { "RTP/AVP 8\n      a=rtpmap:8 PCMA/8000", "RTP/AVP 0\n      a=rtpmap:0 PCMU/8000" } }));
    std::vector<rtp_seen> in = spoken(), out = heard();
    ASSERT_GE(in.size(), 200u);
    EXPECT_EQ(in[0].payload.size(), 40u);
    const std::string line = "Different Codecs (local G729/8000, remote PCMU/8000), falling back to transcoding";
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err.substr(err.size() > 20000 ? err.size() - 20000 : 0);
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said more than once";
    size_t pcmu = 0;
    for (const rtp_seen& p : out) {
        EXPECT_NE(p.payload.size(), 40u) << "a G.729 frame was forwarded";
        pcmu += p.payload.size() == 320 ? 1 : 0;
    }
    // The caller spoke for in.size() packets of 20 ms; the daemon's own
    // 20 ms packets carry them (and its ringback before the answer).
    EXPECT_GE(pcmu * 10, in.size() * 9);
}

// Holding the call mid-speech (a re-INVITE with a=sendonly, the daemon's
// music for the held phone) leaves pass-through: said once for each port,
// not for every packet that comes while held, and the resume goes back.
TEST_F(SipCallPassThrough, HoldLeavesPassThroughOnce)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    ASSERT_TRUE(audio_call(sample, {}, {}, "call_audio_hold_uac.xml"));
    ASSERT_GE(spoken().size(), 200u);
    // The mode lines by port: from the hold to the resume's first
    // "RTP pass-through mode", and from there to the end, which leaves
    // pass-through again as the call is torn down.
    const std::string aware = ": Media-aware pass-through mode", plain = ": RTP pass-through mode";
    size_t hold = err.find(aware);
    ASSERT_NE(hold, std::string::npos) << err;
    size_t resume = err.find(plain, hold);
    ASSERT_NE(resume, std::string::npos) << err;
    resume = err.rfind("Port ", resume);
    std::map<std::string, int> left, back;
    for (size_t at = err.find("Port ", hold - 8); at != std::string::npos; at = err.find("Port ", at + 1)) {
        size_t colon = err.find(':', at);
        if (colon == std::string::npos)
            break;
        std::string port = err.substr(at, colon - at);
        if (at < resume && err.compare(colon, aware.size(), aware) == 0)
            left[port]++;
        if (at >= resume && err.compare(colon, plain.size(), plain) == 0)
            back[port]++;
    }
    EXPECT_EQ(left.size(), 2u) << err.substr(hold);
    for (const auto& [port, n] : left) {
        EXPECT_EQ(n, 1) << port << "\n" << err.substr(hold);
        EXPECT_EQ(back[port], 1) << port << " did not go back after the resume";
    }
}

// ZRTP (RFC 6189) between the phones goes through untouched: the caller's
// Hello and Confirm2 and the (SRTP) packets after them reach the called
// phone as they were sent, headers and all, one for one.
TEST_F(SipCallPassThrough, ZrtpExchangeAndWhatFollowsPassUnchanged)
{
    if (!have("tshark") || !have("sox"))
        GTEST_SKIP() << "tshark or sox missing";
    auto zrtp = [](unsigned seq, const std::string& type, const std::string& body) {
        std::string out = std::string("\x10\x00", 2);
        put16(out, seq);
        put32(out, 0x5A525450); // "ZRTP"
        put32(out, 0x4729a729);
        put16(out, 0x505a);
        put16(out, unsigned((4 + type.size() + body.size()) / 4));
        out += type + body;
        put32(out, 0x1234abcd); // the CRC, which nothing between the phones checks
        return out;
    };
    std::vector<std::string> datagrams = {
        zrtp(1, "Hello   ", "1.10" + std::string("test client     ") + std::string(32, '\x5a') + std::string(12, '\x01')),
        zrtp(2, "Hello   ", "1.10" + std::string("test client     ") + std::string(32, '\x5a') + std::string(12, '\x01')),
        zrtp(3, "Confirm2", std::string(8, '\x33') + std::string(16, '\x44') + std::string(40, '\x55')),
    };
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/sweep.al' synth 3 sine 200-3000 vol 0.5"));
    for (std::string& rtp : rtp_packets(read_file(dir + "/sweep.al"), 8, 160)) {
        // As SRTP would look: the payload no longer the audio, the tag after it.
        for (size_t i = 12; i < rtp.size(); i++)
            rtp[i] = char(rtp[i] ^ 0xA5);
        datagrams.push_back(rtp + std::string(10, '\x7e'));
    }
    std::ofstream(dir + "/zrtp.pcap", std::ios::binary) << udp_pcap(datagrams);
    ASSERT_TRUE(audio_call(dir + "/zrtp.pcap"));
    auto seen = [&](const std::string& filter) {
        std::vector<std::string> out;
        std::istringstream in(run_output("tshark -r '" + capture + "' -Y '" + filter +
                                         "' -T fields -e udp.payload 2>/dev/null"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(line);
        return out;
    };
    std::vector<std::string> in = seen("udp.srcport == " + std::to_string(caller_media));
    std::vector<std::string> out = seen("udp.dstport == " + std::to_string(called_media));
    ASSERT_EQ(in.size(), datagrams.size());
    size_t first = 0;
    while (first < out.size() && out[first] != in[0])
        first++;
    ASSERT_LT(first, out.size()) << "the Hello did not come through unchanged";
    ASSERT_GE(out.size() - first, in.size());
    // On a change, what the ports' media modes did: a packet of the
    // daemon's own between the relayed ones means the called port was not
    // in pass-through then.
    size_t changed = 0;
    for (size_t i = 0; i < in.size(); i++)
        if (out[first + i] != in[i] && changed++ == 0)
            ADD_FAILURE() << "datagram " << i << " arrived as " << out[first + i].substr(0, 48) << "..., sent as "
                          << in[i].substr(0, 48) << "...\n" << media_mode_lines();
    EXPECT_EQ(changed, 0u) << "of " << in.size();
}
