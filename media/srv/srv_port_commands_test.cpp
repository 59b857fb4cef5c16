// WIRE_SET_LISTENER, WIRE_MOVE_IVR, WIRE_UPDATE_SOCKET,
// WIRE_WRTC_DTLS_OUTPUT, WIRE_SIP_FILTER, WIRE_SET_PCAP and WIRE_ADD_FAX_PAGE
// through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/ip_address.h"
#include "core/shell_test_util.h"
#include "media/srv/srv_handler_test_util.h"
#include "media/fax/t30.h"
#include "media/audio/audio_worker.h"
#include "media/record/pcap.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_media_ops.h"
#include "sip/message/sip_message.h"
#include "sip/transport/receive.h"

using namespace handler_test;

namespace {

// Adds nothing to handler_fixture; it gives these tests a suite name of their own.
struct PortCommands : handler_fixture {};

str s(const char* text) { return str_from_cstr(text); }

} // namespace

// One command carries a listener written two ways, one out of range and one that is also removed,
// so just port 7 may remain.
TEST_F(PortCommands, ListenersAreTakenAsNumbersOnceAndRemovedLast)
{
    int a = port_at(3, "call-a");
    port_at(7, "call-b");
    port_at(9, "call-c");
    // "7" and "07" are the same port, 2000 is past the last port 1023, and 9 is both added and
    // removed.
    run(68, { { 19, "call-a" }, { 2, "7" }, { 2, "07" }, { 2, "9" }, { 2, "2000" }, { 139, "9" } });
    EXPECT_EQ(P(a).links.listener_ports, (std::set<int32_t>{ 7 }));
    // Counted in the listener's own slots, because adding the port twice could leave the set right
    // and still take two slots.
    int fed = 0;
    for (const stream_slot& slot : P(7).links.stream_slots)
        if (slot.source_port == 3 && slot.source_kind == 1)
            fed++;
    EXPECT_EQ(fed, 1) << "one slot of kind 1 in the listener";
    for (const stream_slot& slot : P(9).links.stream_slots)
        EXPECT_EQ(slot.source_port, -1) << "added and removed in one command";

    // A reference that names no port changes nothing.
    run(68, { { 19, "no-such-call" }, { 139, "7" } });
    // The failed command asked to remove 7, so the size still being 1 shows that the removal
    // didn't reach port 3.
    EXPECT_EQ(P(a).links.listener_ports.size(), 1u);
    EXPECT_TRUE(was_logged("lookup_index error: Call port index is -1"));
}

// Goes through the copy three ways: between two ports, onto the same port, and with numbers that
// must be refused.
TEST_F(PortCommands, CopyPlayStateTakesThePlaybackAndDropsTheConnections)
{
    int src = port_at(4, "src");
    int dst = port_at(5, "dst");
    int other = port_at(6, "other");
    // The source gets distinct values, so a field that isn't copied shows up in the checks on the
    // destination.
    P(src).play.play_spec = s("a.wav b.wav");
    P(src).play.play_queue = { s("b.wav") };
    P(src).play.play_loop = 1;
    P(src).play.report_play_end = 1;
    P(src).tones.report_dtmf = 0;
    P(src).play.moh_gain = 65536;
    P(src).play.moh_gain_step = 3;
    P(src).play.moh_gain_target = 100;
    P(src).play.moh_file = s("moh.wav");
    // Makes the destination feed a slot in a third port, which the copy has to free. The assertion
    // after it proves the slot was really taken, or finding it free later would mean nothing.
    add_connected_port(dst, other);
    ASSERT_EQ(P(other).links.stream_slots[0].source_port, dst);

    // Field 57 names the source and 144 the destination.
    run(36, { { 57, "4" }, { 144, "5" } });
    EXPECT_TRUE(was_logged("Port 5: Copy state from 4"));
    EXPECT_EQ(to_std(P(dst).play.play_spec), "a.wav b.wav");
    ASSERT_EQ(P(dst).play.play_queue.size(), 1u);
    EXPECT_EQ(P(dst).play.play_loop, 1);
    EXPECT_EQ(P(dst).play.report_play_end, 1);
    EXPECT_EQ(P(dst).tones.report_dtmf, 0);
    EXPECT_EQ(P(dst).play.moh_gain, 65536);
    EXPECT_EQ(P(dst).play.moh_gain_step, 3);
    EXPECT_EQ(P(dst).play.moh_gain_target, 100);
    EXPECT_EQ(to_std(P(dst).play.moh_file), "moh.wav");
    EXPECT_TRUE(P(dst).links.connected_ports.empty());
    EXPECT_EQ(P(other).links.stream_slots[0].source_port, -1) << "the slot fed by the destination is freed";
    EXPECT_EQ(to_std(P(src).play.play_spec), "a.wav b.wav") << "the source stays";

    // Equal numbers: the line, the playback kept, the connections dropped.
    add_connected_port(src, other);
    // Port 4 was already named in the first copy's line, so the log is emptied to make the next
    // match belong to this command.
    clear_log();
    run(36, { { 57, "4" }, { 144, "4" } });
    EXPECT_TRUE(was_logged("Port 4: Copy state from 4"));
    EXPECT_EQ(to_std(P(src).play.play_spec), "a.wav b.wav");
    EXPECT_TRUE(P(src).links.connected_ports.empty());

    // Out of range or not a plain number: nothing, not even the line.
    clear_log();
    // 1024 is one past the last port, and "dst" is the Call-ID of a port that exists, so its
    // refusal shows that names aren't looked up.
    for (const char* bad : { "1024", "-1", "dst", "" }) {
        // Each bad value is tried at both ends, with a good number at the other.
        run(36, { { 57, "4" }, { 144, bad } });
        run(36, { { 57, bad }, { 144, "5" } });
    }
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find("Copy state"), std::string::npos) << line;
}

TEST_F(PortCommands, UpdateSocketTakesPlainNumbersOnly)
{
    // Port 0 is used on purpose: text wrongly read as the number 0 would change exactly this port.
    int n = port_at(0, "call-zero");
    // Each row gives the tag port 0 must hold after the command, not the tag that was sent. Rows
    // build on each other: the second and third expect the first row's "tcp:12" to survive.
    static const struct { const char* ref; const char* want; } rows[] = {
        { "0", "tcp:12" },      // a plain number, in use
        { "call-zero", "tcp:12" }, // a Call-ID is no port number: not port 0
        { "1024", "tcp:12" },
        { "0", "" },            // an empty tag is stored as given
    };
    // Sent in step with the rows. Each tag is different, so a store that should have been refused
    // would show, such as "ws:3" from the row with the Call-ID.
    const char* tags[] = { "tcp:12", "ws:3", "tls:4", "" };
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].ref);
        run(84, { { 19, rows[i].ref }, { 132, tags[i] } });
        EXPECT_EQ(to_std(P(n).route.connection_tag), rows[i].want);
    }
    // Port 17 was not set up in this test, yet it takes the tag.
    run(84, { { 19, "17" }, { 132, "udp:1" } });
    EXPECT_EQ(to_std(P(17).route.connection_tag), "udp:1") << "whether in use is not asked";
}

TEST_F(PortCommands, DtlsKeysAndResetWordsAreExact)
{
    int n = port_at(2, "webrtc");
    P(n).sdp.dtls_start_posted = 0;
    // Each row says which effects the word may have. The variants in other letter case must have
    // none.
    static const struct { const char* word; bool keys; bool reset; } rows[] = {
        { "keys", true, false }, { "Keys", false, false }, { "reset", false, true },
        { "RESET", false, false }, { "other", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.word);
        // Flag, key and log are put back for each row, so a result can't be left over from the row
        // before.
        P(n).sdp.dtls_start_posted = 0;
        P(n).srtp.srtp_tx_key = str();
        clear_log();
        // The same key fields go with each word, so the word alone decides. The profile is built
        // with its length because its first byte is zero and would end a C string.
        run(26, { { 19, "webrtc" }, { 74, r.word }, { 73, std::string(60, 'K') }, { 104, std::string("\x00\x01", 2) },
                  { 78, "" }, { 33, "server" } });
        // Profile 1 with 60 bytes: both keys are in place.
        EXPECT_EQ(was_logged("Port 2: DTLS-SRTP keys, 60 bytes, profile 1, role server"), r.keys);
        // 60 bytes of key data split evenly between the two directions, so the sending key is 30
        // bytes long.
        EXPECT_EQ(string_length(P(n).srtp.srtp_tx_key), r.keys ? 30 : 0);
        EXPECT_EQ(was_logged("Port 2: Set DTLS SRTP key for server"), r.keys);
        EXPECT_EQ(P(n).sdp.dtls_start_posted, r.reset ? 1 : 0);
        EXPECT_EQ(was_logged("Port 2: Reset SRTP key"), r.reset);
    }
}

// python3 on [::1] receives what WIRE_WRTC_DTLS_OUTPUT sends, and tells from
// which port it came.
TEST_F(PortCommands, DtlsSendGoesOutOnTheSocketOfTheDestinationFamily)
{
    // Binding a socket to ::1 tests for the interpreter and for IPv6 in one go, so a machine
    // without either skips the test.
    if (!run_ok("python3 -c 'import socket; s=socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); "
                "s.bind((\"::1\", 0))'"))
        GTEST_SKIP() << "no python3 or no IPv6 loopback";
    int n = port_at(8, "dtls-v6");
    ASSERT_GT(allocate_ports(n), 0);
    ASSERT_GE(P(n).sockets.rtp_socket_v6.fd, 0);
    std::string dir = "dtls_send_py";
    // A port file left by an earlier run would be read as this run's port, so the directory starts
    // empty.
    run("rm -rf " + dir + " && mkdir " + dir);
    std::string script = dir + "/recv.py";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The receiver binds to port 0 to get a free port and publishes it by renaming a finished
    // file, so the test can't read half a number. It notes the source port and the hex of each
    // datagram, and stops at "end" or after ten seconds without one.
    fputs("import socket, sys\n"
          "s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
          "s.bind(('::1', 0))\n"
          "open(sys.argv[1] + '/port.tmp', 'w').write(str(s.getsockname()[1]))\n"
          "import os; os.rename(sys.argv[1] + '/port.tmp', sys.argv[1] + '/port')\n"
          "s.settimeout(10)\n"
          "out = []\n"
          "try:\n"
          "    while True:\n"
          "        data, src = s.recvfrom(2048)\n"
          "        out.append('%d %s' % (src[1], data.hex()))\n"
          "        if data == b'end': break\n"
          "except socket.timeout:\n"
          "    pass\n"
          "open(sys.argv[1] + '/got', 'w').write('\\n'.join(out))\n",
          f);
    fclose(f);
    // Runs in the background and prints its process number, so the test can go on sending and end
    // the receiver later.
    std::string start = "python3 " + script + " " + dir + " >/dev/null 2>&1 & echo $!";
    std::string pid = run(start);
    std::string port_text;
    // Waits at most 500 times 10 ms, about five seconds, for the receiver to come up.
    for (int i = 0; i < 500 && port_text.empty(); i++) {
        port_text = read_whole(dir + "/port");
        if (port_text.empty())
            usleep(10000); // the peer is another process: no clock to drive
    }
    ASSERT_FALSE(port_text.empty());
    socket_address to;
    to.address = parse_ip_address(s("::1"));
    to.port = std::stoi(port_text);
    // The parsed address is 16 bytes long, which is what makes dtls_socket choose the IPv6 socket.
    P(n).sockets.rtp_destination = to;
    udp_set_destination(P(n).sockets.rtp_socket_v6, to);

    // The number 9 and the stem "dtls" come back below in the capture's name, "dtls-0009.pcap".
    start_pcap(n, 9, s("dtls"));
    // The wrong case must send nothing. If it did, the receiver's output would have an extra first
    // line and the exact comparison would fail.
    run(26, { { 19, "dtls-v6" }, { 74, "Send" }, { 73, "capital" } });
    // Ends in a zero byte, so it also shows that the length survives the whole way to the peer.
    run(26, { { 19, "dtls-v6" }, { 74, "send" }, { 73, std::string("\x16\xfe\xfd\x00", 4) } });
    run(26, { { 19, "dtls-v6" }, { 74, "send" }, { 73, "end" } });
    std::string got;
    // Up to ten seconds, as the receiver writes its result after it has seen "end".
    for (int i = 0; i < 1000 && got.empty(); i++) {
        got = read_whole(dir + "/got");
        if (got.empty())
            usleep(10000);
    }
    int from = udp_local_port(P(n).sockets.rtp_socket_v6);
    // Both lines must start with the IPv6 socket's local port, which proves the socket used.
    // 656e64 is "end" in hex.
    EXPECT_EQ(got, std::to_string(from) + " 16fefd00\n" + std::to_string(from) + " 656e64");
    // Closing the capture puts the finished file on the audio request queue, where the test reads
    // it from memory.
    pcap_close(n);
    ASSERT_FALSE(audio_request_queue.empty());
    std::string file = to_std(audio_request_queue.back().data);
    EXPECT_EQ(to_std(audio_request_queue.back().name), "dtls-0009.pcap");
    EXPECT_NE(file.find(std::string("\x16\xfe\xfd\x00", 4)), std::string::npos) << "each datagram goes to the capture";
    EXPECT_NE(file.find("end"), std::string::npos);
    // Emptied so that the capture isn't left for a later test.
    audio_request_queue.clear();
    run("kill " + pid + " 2>/dev/null; rm -rf " + dir);
}

// Checks the filter by its effect: a message counts as logged when the domain's log gains an
// entry.
TEST_F(PortCommands, SipFilterOfADomainLogsItsKindsAndWatchedAddresses)
{
    const int domain = 7;
    set_domain_log_level(domain, LOG_PACKETS, s("9"));
    set_domain_log_length(domain, -1);
    run(77, { { 43, "7" }, { 159, "regs=true sip=5 watchlist=127.0.0.1+127.0.0.2" } });
    // Passes one made-up request through log_sip_rx and compares the number of entries before and
    // after, so earlier rows don't matter.
    auto logged_for = [&](const char* method, const char* from) {
        int before = domain_log(domain).entries.size;
        sip_message m;
        m.is_request = true;
        m.cseq_method = s(method);
        m.remote_address.address = parse_ip_address(s(from));
        m.text = s("x");
        log_sip_rx(m, domain, -1);
        return domain_log(domain).entries.size > before;
    };
    // REGISTER passes from an address that isn't watched, and OPTIONS passes from both watched
    // ones. The last two rows match neither rule: the address next to the watched pair, and an
    // INVITE from elsewhere.
    static const struct { const char* method; const char* from; bool logged; } rows[] = {
        { "REGISTER", "192.0.2.1", true },
        { "OPTIONS", "127.0.0.1", true },
        { "OPTIONS", "127.0.0.2", true },
        { "OPTIONS", "127.0.0.3", false },
        { "INVITE", "192.0.2.1", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.from);
        EXPECT_EQ(logged_for(r.method, r.from), r.logged);
    }
    // Empty text takes the filter away. The message tried next matched on both counts before, by
    // its method and by its address.
    run(77, { { 43, "7" }, { 159, "" } });
    EXPECT_FALSE(logged_for("REGISTER", "127.0.0.1")) << "no filter, nothing through it";
}

// The two commands name their port differently: the capture takes a Call-ID, while a fax page
// needs the number.
TEST_F(PortCommands, CaptureAndFaxPagesReachTheirUnits)
{
    int n = port_at(11, "cap");
    run(72, { { 19, "cap" }, { 96, "5" }, { 111, "call.pcap" } });
    run(72, { { 19, "missing" }, { 96, "6" }, { 111, "x.pcap" } });
    run(85, { { 19, "11" }, { 15, "PAGE" }, { 117, "2" } });
    // The same page again, addressed by Call-ID. It must be dropped, so port 11 ends with one page
    // and not two.
    run(85, { { 19, "cap" }, { 15, "PAGE" }, { 117, "2" } });
    // Port 40 has no call set up in this test and still receives its page.
    run(85, { { 19, "40" }, { 15, "PG" }, { 117, "1" } });
    EXPECT_EQ(P(n).rec.pcap_id, 5);
    EXPECT_EQ(pcap_open_count(), 1) << "the missing leg starts nothing";
    pcap_close(n);
    ASSERT_EQ(P(n).t38.fax.pages.size(), 1u) << "a page names its port by number only";
    EXPECT_EQ(to_std(P(n).t38.fax.pages[0]), "PAGE");
    ASSERT_EQ(P(40).t38.fax.pages.size(), 1u);
    EXPECT_EQ(to_std(P(40).t38.fax.pages[0]), "PG");
    // Port 40 was used without being set up, so its page is cleared by hand.
    fax_state_reset(P(40).t38.fax);
}
