// SRTP and SRTCP of a port against libsrtp (pylibsrtp, srtp_peer_test.py),
// and DTLS-SRTP keys exported by openssl's DTLS client and server.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "media/port/port_services.h"
#include "media/rtp/passthrough.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtcp.h"
#include "media/rtp/rtp_test_util.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_services.h"

using namespace rtp_test;

namespace {

constexpr int64_t MS = 1000000;
const char* PYTHON = "/usr/bin/python3";

std::string hex(const std::string& s) { return to_std(hex_encode(from_std(s), false)); }
std::string unhex(const std::string& s) { return to_std(hex_decode(from_std(s))); }

bool have_pylibsrtp() { return run_ok(std::string(PYTHON) + " -c 'import pylibsrtp'"); }

// One run of the peer over the command lines; its answer lines.
std::vector<std::string> peer(const std::string& tx_key, const std::string& rx_key, const char* suite,
                              const std::vector<std::string>& commands)
{
    char name[] = "/tmp/srtp_peer_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    {
        std::ofstream f(name);
        for (const std::string& c : commands)
            f << c << "\n";
    }
    std::string out = run(std::string(PYTHON) + " " + source_path("media/rtp/srtp_peer_test.py") + " --tx " +
                          hex(tx_key) + " --rx " + hex(rx_key) + " --suite " + suite + " < " + name);
    unlink(name);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string key_of(char seed)
{
    std::string k;
    for (int i = 0; i < 30; i++)
        k += static_cast<char>(seed + 7 * i);
    return k;
}

// a hears the peer at 127.0.0.1:40000 and feeds b in pass-through; b
// sends to the receiver out.
class SrtpPeer : public media_fixture {
protected:
    int a = -1;
    int b = -1;
    receiver out;
    socket_address from = address("127.0.0.1", 40000);
    int64_t now = 5000 * MS;

    void SetUp() override
    {
        media_fixture::SetUp();
        if (!have_pylibsrtp())
            GTEST_SKIP() << "python3-pylibsrtp is not installed";
        a = make_port("a");
        b = make_port("b");
        call_port_at(a).sockets.sdp_rtp_address = from;
        for (int n : {a, b})
            call_port_at(n).codecs.codec = codec_pcmu;
        send_to(b, out);
        ASSERT_TRUE(set_rtp_dest(a, {b}));
        ASSERT_TRUE(set_rtp_dest(b, {a}));
        call_port_at(b).rtp_tx.tx_ssrc = from_std("BBBB");
        determine_pt_mode(b);
        ASSERT_EQ(call_port_at(b).rtp_rx.passthrough, 1);
    }
    void receive(const std::string& datagram)
    {
        now += 20 * MS;
        on_rtp(a, from_std(datagram), from, now);
    }
    void keys(int port, const std::string& rx, const std::string& tx, int tag)
    {
        call_port& p = call_port_at(port);
        p.srtp.srtp_rx_key = from_std(rx);
        p.srtp.srtp_tx_key = from_std(tx);
        p.srtp.srtp_rx.tag_length = tag;
        p.srtp.srtp_tx.tag_length = tag;
    }
};

std::string payload_of(int i) { return std::string(160, static_cast<char>(0x10 + i)); }

} // namespace

// libsrtp protects, the port decrypts: across a sequence wrap (ROC + 1), a
// sender restarting at ROC 0, both suites; a flipped bit is dropped and
// counted; and the port's own SRTP and SRTCP unprotect in libsrtp.
TEST_F(SrtpPeer, BothSuitesBothWays)
{
    for (const char* suite : {"80", "32"}) {
        SCOPED_TRACE(suite);
        int tag = std::string(suite) == "80" ? 10 : 4;
        std::string k_in = key_of('A'), k_out = key_of('a');
        keys(a, k_in, "", tag);
        keys(b, "", k_out, tag);
        call_port_at(a).rtp_rx.rx_ssrc = str();
        call_port_at(a).rtp_rx.rx_packets = 0;
        call_port_at(a).srtp.srtp_auth_failures = 0;
        call_port_at(a).srtp.srtp_rx_key_logged = str();
        call_port_at(a).rtp_rx.rx_highest_seq = 0x8000;
        // A new stream each round: b starts its numbering again below a
        // wrap, as a fresh receiver expects.
        call_port_at(b).rtp_tx.passthrough_synced = 0;
        call_port_at(b).rtp_tx.tx_seq = 20000;
        std::vector<std::string> commands;
        std::vector<int> seqs = {65533, 65534, 65535, 0, 1};
        for (size_t i = 0; i < seqs.size(); i++)
            commands.push_back("rtp " + std::to_string(seqs[i]) + " " + std::to_string(160 * i) + " 0 " +
                               hex(payload_of(static_cast<int>(i))));
        commands.push_back("restart");
        commands.push_back("rtp 7 2000 0 " + hex(payload_of(9)));
        commands.push_back("rtp 8 2160 0 " + hex(payload_of(10)));
        std::vector<std::string> got = peer(k_in, k_out, suite, commands);
        ASSERT_EQ(got.size(), commands.size());
        std::vector<std::string> sent;
        for (size_t i = 0; i < got.size(); i++)
            if (commands[i] != "restart")
                receive(unhex(got[i]));
        EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 0);
        std::vector<std::string> forwarded = out.take();
        ASSERT_EQ(forwarded.size(), 7u);
        EXPECT_EQ(call_port_at(a).srtp.srtp_rx.roc, 0);

        // What b sent is b's SRTP: libsrtp takes it back to the plain payloads.
        std::vector<std::string> back;
        for (const std::string& f : forwarded)
            back.push_back("unrtp " + hex(f));
        std::vector<std::string> plain = peer(k_in, k_out, suite, back);
        ASSERT_EQ(plain.size(), 7u);
        std::vector<int> payloads = {0, 1, 2, 3, 4, 9, 10};
        for (size_t i = 0; i < plain.size(); i++) {
            std::string p = unhex(plain[i]);
            ASSERT_GT(p.size(), 12u) << i << ": " << plain[i];
            EXPECT_EQ(p.substr(12), payload_of(payloads[i])) << i;
        }

        // A flipped tag bit: dropped and counted, nothing forwarded.
        std::vector<std::string> more = peer(k_in, k_out, suite, {"rtp 9 2320 0 " + hex(payload_of(11))});
        std::string bad = unhex(more.at(0));
        bad.back() = static_cast<char>(bad.back() ^ 1);
        receive(bad);
        EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 1);
        // Replayed: dropped, not a MAC failure.
        receive(unhex(got[6]));
        EXPECT_TRUE(out.take().empty());
        EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 1);

        // SRTCP both ways; ours starts at index 0 with E set.
        std::string rtcp = unhex("80c80006424242420102030405060708090a0b0c0d0e0f1011121314");
        update_srtp_tx_keys(b);
        std::string ours = to_std(srtcp_protect(call_port_at(b).srtp.srtp_tx, from_std(rtcp), 0));
        EXPECT_EQ(hex(ours.substr(rtcp.size(), 4)), "80000000");
        std::string theirs_rtcp = unhex("80c80006112233440102030405060708090a0b0c0d0e0f1011121314");
        std::vector<std::string> r = peer(k_in, k_out, suite, {"unrtcp " + hex(ours), "rtcp " + hex(theirs_rtcp)});
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(unhex(r[0]), rtcp);
        EXPECT_EQ(to_std(srtcp_unprotect(call_port_at(a).srtp.srtp_rx, from_std(unhex(r[1])))), theirs_rtcp);
    }
}

// A peer that puts an MKI before the tag (SDES "inline:...|1:4"): its
// packets decrypt once the MKI is stripped.
TEST_F(SrtpPeer, MkiCarryingPeerDecrypts)
{
    std::string k_in = key_of('M');
    keys(a, k_in, "", 10);
    call_port_at(a).srtp.srtp_rx.mki_length = 4;
    call_port_at(a).srtp.srtp_rx.mki_value = 1;
    std::vector<std::string> got = peer(k_in, k_in, "80", {"rtp 100 1600 0 " + hex(payload_of(1)),
                                                            "rtp 101 1760 0 " + hex(payload_of(2))});
    ASSERT_EQ(got.size(), 2u);
    for (const std::string& g : got) {
        std::string packet = unhex(g);
        packet.insert(packet.size() - 10, std::string("\x00\x00\x00\x01", 4));
        receive(packet);
    }
    EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 0);
    std::vector<std::string> forwarded = out.take();
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].substr(12), payload_of(1));
    EXPECT_EQ(forwarded[1].substr(12), payload_of(2));
}

namespace {

// Runs openssl's DTLS server and client on loopback with the SRTP profile
// and returns the 60 bytes both exported, or "" (and why) on failure.
std::string dtls_keying_material(const std::string& profile, std::string& why)
{
    char dir[] = "/tmp/dtls_srtp_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "";
    std::string d = dir;
    if (!run_ok("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-keyout k.pem -out c.pem -days 1 -subj /CN=dtls")) {
        why = "no certificate";
        return "";
    }
    // The server picks its own port; its output names nothing, so the
    // port comes from a bound-then-closed UDP socket.
    receiver probe;
    int port = probe.port;
    close(probe.fd);
    probe.fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::string server = "openssl s_server -dtls1_2 -accept 127.0.0.1:" + std::to_string(port) +
                         " -cert " + d + "/c.pem -key " + d + "/k.pem -use_srtp " + profile +
                         " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -naccept 1 > " + d +
                         "/server.txt 2>&1";
    // The server's input stays open until its keys are out: at the end of
    // its input it would stop.
    int input[2];
    if (pipe(input) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        execl("/bin/sh", "sh", "-c", ("exec " + server).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    auto wait_for = [&](const std::string& text) {
        for (int i = 0; i < 600 && read_whole(d + "/server.txt").find(text) == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    wait_for("ACCEPT");
    std::string client = run("openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) + " -use_srtp " +
                             profile + " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 < /dev/null 2>&1");
    wait_for("Keying material: ");
    kill(pid, SIGKILL);
    close(input[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string server_out = read_whole(d + "/server.txt");
    run_ok("rm -rf " + d);
    auto material = [](const std::string& text) {
        size_t at = text.find("Keying material: ");
        if (at == std::string::npos)
            return std::string();
        return unhex(text.substr(at + 17, 120));
    };
    std::string c = material(client), s = material(server_out);
    if (c.size() != 60 || c != s) {
        why = "client: " + client.substr(0, 400) + "\nserver: " + server_out.substr(0, 400);
        return "";
    }
    return c;
}

} // namespace

// WIRE_WRTC_DTLS_OUTPUT's keys: openssl's exported material with role
// "server" makes the port take the client's packets and send what the
// client's side reads; profile 00 02 selects the 4-byte tag.
TEST_F(SrtpPeer, DtlsKeysFromOpenssl)
{
    if (!have_openssl())
        GTEST_SKIP() << "no openssl";
    static const struct {
        const char* name;
        const char* profile;
        const char* bytes;
        const char* suite;
        int tag;
    } rows[] = {
        {"80-bit", "SRTP_AES128_CM_SHA1_80", "0001", "80", 10},
        {"32-bit", "SRTP_AES128_CM_SHA1_32", "0002", "32", 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string why;
        std::string material = dtls_keying_material(r.profile, why);
        ASSERT_EQ(material.size(), 60u) << why;
        std::string client = material.substr(0, 16) + material.substr(32, 14);
        std::string server = material.substr(16, 16) + material.substr(46, 14);
        call_port_at(a).rtp_rx.rx_ssrc = str();
        call_port_at(b).srtp.srtp_tx_key = str();
        set_srtp_keys(a, from_std(material), from_std(unhex(r.bytes)), str(), str_from_cstr("server"));
        set_srtp_keys(b, from_std(material), from_std(unhex(r.bytes)), str(), str_from_cstr("server"));
        EXPECT_EQ(call_port_at(a).srtp.srtp_rx.tag_length, r.tag);
        std::vector<std::string> got =
            peer(client, server, r.suite, {"rtp 10 1600 0 " + hex(payload_of(3)), "rtp 11 1760 0 " + hex(payload_of(4))});
        ASSERT_EQ(got.size(), 2u);
        for (const std::string& g : got) {
            EXPECT_EQ(unhex(g).size(), 12u + 160 + static_cast<size_t>(r.tag));
            receive(unhex(g));
        }
        EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 0);
        std::vector<std::string> forwarded = out.take();
        ASSERT_EQ(forwarded.size(), 2u);
        // b sends with the server's key: the client's receiving side reads it.
        std::vector<std::string> back;
        for (const std::string& f : forwarded)
            back.push_back("unrtp " + hex(f));
        std::vector<std::string> plain = peer(client, server, r.suite, back);
        ASSERT_EQ(plain.size(), 2u);
        EXPECT_EQ(unhex(plain[0]).substr(12), payload_of(3));
        EXPECT_EQ(unhex(plain[1]).substr(12), payload_of(4));
    }
}

// The port's own compound report goes out as SRTCP that libsrtp accepts,
// and libsrtp's protected sender report is taken by on_rtcp.
TEST_F(SrtpPeer, ReportsAsSrtcpBothWays)
{
    std::string k_ours = key_of('r'), k_theirs = key_of('R');
    int c = make_port("srtcp");
    receiver media, reports;
    send_to(c, media);
    call_port& p = call_port_at(c);
    p.sockets.rtcp_peer_sdp = address("127.0.0.1", reports.port);
    p.rtcp.rtcp_cname = from_std("srtcp@example");
    p.rtp_tx.tx_ssrc = from_std("OURS");
    p.rtp_rx.rx_ssrc = from_std("\x11\x22\x33\x44");
    keys(c, k_theirs, k_ours, 10);
    update_srtp_tx_keys(c);
    update_srtp_rx_keys(c);
    send_rtcp_sr(c);
    send_rtcp_sr(c);
    std::vector<std::string> sent = reports.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hex(sent[1].substr(sent[1].size() - 14, 4)), "80000001") << "E flag and the second index";
    std::string sr = unhex("80c80006112233440102030405060708090a0b0c0d0e0f1011121314");
    std::vector<std::string> r =
        peer(k_theirs, k_ours, "80", { "unrtcp " + hex(sent[0]), "unrtcp " + hex(sent[1]), "rtcp " + hex(sr) });
    ASSERT_EQ(r.size(), 3u);
    std::string plain = unhex(r[0]);
    ASSERT_GE(plain.size(), 52u);
    EXPECT_EQ(hex(plain.substr(0, 2)), "81c8");
    EXPECT_EQ(plain.substr(4, 4), "OURS");
    EXPECT_NE(plain.find("srtcp@example"), std::string::npos) << "SDES inside";
    EXPECT_NE(r[1], "FAIL");
    on_rtcp(c, from_std(unhex(r[2])), address("127.0.0.1", 40001), 10 * MS);
    EXPECT_EQ(hex(to_std(p.rtcp.last_sr_ntp)), "03040506") << "libsrtp's SR was authenticated and read";
}
