// The DTLS relay of a web client's call. A shim stands in for the call port:
// it carries openssl s_client's datagrams in as WIRE_WEBRTC_DTLS "dtlsinput"
// and sends out what WIRE_WRTC_DTLS_OUTPUT "send" carries, until "keys" comes
// with openssl's exported material. A dropping shim counts the sends on the
// virtual clock; the packing of flights goes by a table.
#include "web/clients/webrtc_dtls.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "calls/messaging/messaging_test_util.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "runtime/socket_test_util.h"
#include "crypto/cert_store.h"
#include "web/clients/webclient_sip.h"
#include "web/server/web_test_util.h"
#include "web/webclient_call.h"

namespace {

using messaging_test::inbox_recorder;
using web_test::WebTest;

// The result goes straight into webrtc_dtls, so the tests skip the wire. Callers build the data
// with an explicit length, because a datagram can hold zero bytes.
str message_25(const std::string& call_id, const std::string& event, const std::string& data)
{
    return messaging_test::value_of({ { WEBRTC_DTLS_CALL_ID, call_id }, { WEBRTC_DTLS_ACTION, event },
                                      { WEBRTC_DTLS_DATA, data } });
}

// The first value with the code wins. A missing field and an empty one both read as "", so a test
// that must tell them apart counts the values instead.
std::string field_of(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

TEST(WebrtcPackFlight, DatagramsOfAtMost1400Bytes)
{
    // The limit counts the sum: 600 + 600 = 1200 fits, and 300 more would make 1500, so it starts
    // a new datagram. 700 + 700 lands exactly on 1400 and stays together, while 700 + 701 is one
    // byte over and splits. An empty flight gives no datagram at all.
    struct row {
        std::vector<int> records;
        std::vector<int> datagrams;
    } rows[] = {
        { { 600, 600, 300 }, { 1200, 300 } },
        { { 1500 }, { 1500 } },
        { { 100, 1500, 100 }, { 100, 1500, 100 } },
        { { 700, 700 }, { 1400 } },
        { { 700, 701 }, { 700, 701 } },
        { {}, {} },
    };
    for (const row& r : rows) {
        std::map<int, str> records;
        // Each record is filled with its own letter, so records packed in the wrong order show up
        // in the joined text even where the sizes still match.
        for (size_t i = 0; i < r.records.size(); i++)
            records[static_cast<int>(i)] = str_fill_char(static_cast<char>('a' + i), r.records[i]);
        std::vector<int> sizes;
        std::string joined, all;
        for (const str& d : webrtc_pack_flight(records)) {
            sizes.push_back(string_length(d));
            joined += to_std(d);
        }
        for (const auto& [k, v] : records)
            all += to_std(v);
        EXPECT_EQ(sizes, r.datagrams);
        EXPECT_EQ(joined, all) << "records in flight order";
    }
}

// Gives each test a websocket connection that holds one call, "dtls-1", so the handlers can find
// it by Call-ID. Tests feed events in by calling webrtc_dtls or webrtc_retransmit and read the
// posted commands back through take.
class WebrtcDtls : public WebTest {
protected:
    // Made once, beside the scratch folder that every test wipes.
    static std::string& certs()
    {
        // One string shared by the whole suite. It stays empty when openssl is missing or the
        // script fails, and SetUp takes that as the sign to skip.
        static std::string dir;
        return dir;
    }
    static void SetUpTestSuite()
    {
        if (!have_openssl())
            return;
        // The path must be absolute: SetUp uses it as the target of a symbolic link, and a
        // relative target would be resolved from the folder that holds the link.
        std::string dir = std::filesystem::absolute("webrtc_dtls_certs").string();
        // The old folder goes first, since mkdir fails on a leftover one. The && chain sets
        // certs() only when every step succeeded.
        if (run_ok("rm -rf '" + dir + "' && mkdir '" + dir + "' && cd '" + dir + "' && sh '" +
                   source_path("crypto/testdata/make_tls_certs.sh") + "' >/dev/null 2>&1"))
            certs() = dir;
    }
    void SetUp() override
    {
        WebTest::SetUp();
        if (certs().empty())
            GTEST_SKIP() << "openssl missing or the certificates could not be made";
        // The link is made after the base SetUp because the scratch folder is wiped for every
        // test, while the certificates themselves are kept.
        ASSERT_TRUE(run_ok("ln -s '" + certs() + "' certs"));
        // The paths run through the link and are set before init_certificate_store is called.
        default_certificate_path = "certs/srv.pem";
        default_key_path = "certs/srv.key";
        default_chain_path = "certs/root.pem";
        default_ec_certificate_path = "certs/ec.pem";
        default_ec_key_path = "certs/ec.key";
        init_certificate_store();
        c = &connect_pair(false, &fd);
        c->protocol = CONNECTION_WEBSOCKET;
        c->account_id = account("101");
        c->domain_id = domain;
        call = &webclient_call_for(c->webrtc_calls, S("dtls-1"));
        call->call_id = S("dtls-1");
        call->remote = S("<sip:100@pbx.example>;tag=far");
        call->local = S("<sip:101@pbx.example>");
    }
    void TearDown() override
    {
        // 0 means no child was started and -1 that fork failed; kill must see neither, as kill(0)
        // would signal the test's own process group. The negative number signals the child's whole
        // group, so the shell, sleep and openssl all end, and waitpid then reaps the shell.
        if (peer > 0) {
            kill(-peer, SIGKILL);
            waitpid(peer, nullptr, 0);
        }
        WebTest::TearDown();
    }
    // The "send" datagrams and the "keys" commands posted so far.
    void take(inbox_recorder& r, std::vector<std::string>& sends, std::vector<messaging_test::posted>& keys)
    {
        // Results are appended, not replaced, so a caller notes sends.size() beforehand to know
        // which datagrams are new. Commands other than DTLS output are dropped here.
        r.drain();
        for (const auto& p : r.take_commands()) {
            if (p.code != WIRE_WRTC_DTLS_OUTPUT)
                continue;
            if (field_of(p, WRTC_DTLS_ACTION) == "send")
                sends.push_back(field_of(p, WRTC_DTLS_DATA));
            else if (field_of(p, WRTC_DTLS_ACTION) == "keys")
                keys.push_back(p);
        }
    }

    int fd = -1;
    connection* c = nullptr;
    webclient_call* call = nullptr;
    pid_t peer = 0;
};

// A browser answers our 200: openssl is the DTLS client, we the server.
TEST_F(WebrtcDtls, HandshakeWithOpensslThroughTheShim)
{
    inbox_recorder recorder(false);
    // The 200 starts the server role. What it posts itself is drained and thrown away below, so
    // that only the handshake's output is counted.
    webclient_sip_ok(*call, S("101"), S("v=0\r\n"), *c);
    recorder.drain();
    recorder.take_commands();

    // A ClientHello before the server role started would be dropped; here
    // the role is on.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back for openssl's
    // command line.
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(udp, reinterpret_cast<sockaddr*>(&sa), &len);
    // The sleep holds openssl's standard input open, because s_client quits at end of input. The
    // exported length of 60 is two 16-byte keys and two 14-byte salts.
    std::string command = "sleep 30 | openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) +
                          " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60"
                          " -cert certs/ecpeer.pem -key certs/ecpeer.key > s_client.out 2>&1";
    peer = fork();
    if (peer == 0) {
        // Parent and child both call setpgid, so the group exists whichever of them runs first,
        // and TearDown can signal it.
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. The child must leave at once, or it would go on running
        // the test as a second copy.
        _exit(127);
    }
    setpgid(peer, peer);

    std::vector<std::string> sends;
    std::vector<messaging_test::posted> keys;
    sockaddr_in from = {};
    int64_t give_up = clock_now_ns() + 30LL * 1000000000;
    while (keys.empty() && clock_now_ns() < give_up) {
        // The wait is cut into 200 ms steps so that the loop looks at the deadline again even when
        // no datagram comes.
        pollfd p = { udp, POLLIN, 0 };
        if (poll(&p, 1, 200) != 1)
            continue;
        char buffer[65536];
        socklen_t flen = sizeof from;
        // openssl is the client on a port of its own choosing, so its address is learned from each
        // datagram and used for the replies.
        ssize_t n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n <= 0)
            continue;
        webrtc_dtls(message_25("dtls-1", "dtlsinput", std::string(buffer, static_cast<size_t>(n))));
        // Only what this input caused is forwarded; starting at 0 would send the earlier flights
        // again on every round.
        size_t before = sends.size();
        take(recorder, sends, keys);
        for (size_t i = before; i < sends.size(); i++) {
            EXPECT_LE(sends[i].size(), 1400u);
            sendto(udp, sends[i].data(), sends[i].size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }
    close(udp);
    ASSERT_EQ(keys.size(), 1u) << read_whole("s_client.out");
    // A full handshake takes at least two flights from the server: the answer to the ClientHello,
    // and the closing one after the client's Finished.
    EXPECT_GE(sends.size(), 2u);
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_LEG), "dtls-1");
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_ROLE), "server");
    // The profile is two bytes, high byte first, so profile 1 is 0, 1. The explicit length is
    // needed because a C string would end at the leading zero.
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_PROFILE), std::string("\0\1", 2));
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_DATA).size(), 60u);
    // openssl prints the material once its handshake is done.
    std::string out;
    int64_t wait_out = clock_now_ns() + 20LL * 1000000000;
    // openssl writes its output in another process and may print the material only after our keys
    // are posted, so the file is read again every 50 ms.
    while ((out = read_whole("s_client.out")).find("Keying material: ") == std::string::npos && clock_now_ns() < wait_out)
        poll(nullptr, 0, 50);
    size_t at = out.find("Keying material: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The label is 17 characters long, and 60 bytes make 120 hex digits. Equal text proves that
    // both ends derived the same secret.
    EXPECT_EQ(to_std(hex_encode(from_std(field_of(keys[0], WRTC_DTLS_DATA)), true)), out.substr(at + 17, 120));
    EXPECT_FALSE(timer_is_armed(call->dtls.retransmit_timer));

    // The fingerprint an offer announces is that of the certificate openssl
    // was shown (RFC 8122 5).
    size_t begin = out.find("-----BEGIN CERTIFICATE-----");
    size_t end = out.find("-----END CERTIFICATE-----");
    ASSERT_NE(begin, std::string::npos) << out;
    // The end marker is itself 25 characters long, so adding 25 keeps it in the file, which
    // openssl needs to read the certificate.
    std::ofstream("shown.pem") << out.substr(begin, end + 25 - begin) << "\n";
    std::string want = run("openssl x509 -in shown.pem -noout -fingerprint -sha256");
    tls_connection announced;
    tls_connection_init(announced);
    tls_set_local_domain(announced, domain_name(domain));
    dtls_make_fingerprint(announced);
    // openssl prints the fingerprint after an equals sign; including that sign ties the match to
    // the start of the value.
    EXPECT_NE(want.find("=" + to_std(announced.local_fingerprint)), std::string::npos)
        << want << " announced " << to_std(announced.local_fingerprint);
    tls_connection_destroy(announced);
}

// The ICE check succeeded ("dtlsstart"): we are the DTLS client, openssl
// s_server the browser.
TEST_F(WebrtcDtls, ClientRoleAgainstOpensslServer)
{
    inbox_recorder recorder(false);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Here openssl listens, so its port has to be known before its command line is built.
    int port = free_loopback_port(SOCK_DGRAM);
    std::string command = "sleep 30 | openssl s_server -dtls1_2 -accept 127.0.0.1:" + std::to_string(port) +
                          " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60"
                          " -cert certs/ecpeer.pem -key certs/ecpeer.key > s_server.out 2>&1";
    peer = fork();
    if (peer == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(peer, peer);
    int64_t ready_by = clock_now_ns() + 20LL * 1000000000;
    // A ClientHello sent before openssl listens would be lost, so the test waits for its ACCEPT
    // line first.
    while (read_whole("s_server.out").find("ACCEPT") == std::string::npos && clock_now_ns() < ready_by)
        poll(nullptr, 0, 20);
    ASSERT_NE(read_whole("s_server.out").find("ACCEPT"), std::string::npos) << read_whole("s_server.out");
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<std::string> sends;
    std::vector<messaging_test::posted> keys;
    // Sends the datagrams from the given index on: 0 for the ClientHello, later the count noted
    // before the newest input.
    auto flush = [&](size_t from) {
        for (size_t i = from; i < sends.size(); i++)
            sendto(udp, sends[i].data(), sends[i].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    webrtc_dtls(message_25("dtls-1", "dtlsstart", ""));
    take(recorder, sends, keys);
    // The start alone must produce the first flight, before any input has come from the peer.
    ASSERT_EQ(sends.size(), 1u) << "the ClientHello";
    flush(0);
    int64_t give_up = clock_now_ns() + 30LL * 1000000000;
    while (keys.empty() && clock_now_ns() < give_up) {
        pollfd p = { udp, POLLIN, 0 };
        if (poll(&p, 1, 200) != 1)
            continue;
        char buffer[65536];
        ssize_t n = recv(udp, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        webrtc_dtls(message_25("dtls-1", "dtlsinput", std::string(buffer, static_cast<size_t>(n))));
        size_t before = sends.size();
        take(recorder, sends, keys);
        flush(before);
    }
    close(udp);
    ASSERT_EQ(keys.size(), 1u) << read_whole("s_server.out");
    // Both ends export the same bytes, so the role is what tells the port which half of them is
    // its own.
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_ROLE), "client");
    EXPECT_EQ(field_of(keys[0], WRTC_DTLS_PROFILE), std::string("\0\1", 2));
    std::string out;
    int64_t wait_out = clock_now_ns() + 20LL * 1000000000;
    while ((out = read_whole("s_server.out")).find("Keying material: ") == std::string::npos && clock_now_ns() < wait_out)
        poll(nullptr, 0, 50);
    size_t at = out.find("Keying material: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(to_std(hex_encode(from_std(field_of(keys[0], WRTC_DTLS_DATA)), true)), out.substr(at + 17, 120));
}

TEST_F(WebrtcDtls, UnansweredFlightAndTheEvents)
{
    inbox_recorder recorder(false);
    // Input before any role started: dropped, nothing sent.
    webrtc_dtls(message_25("dtls-1", "dtlsinput", std::string("\x16\xfe\xfd", 3) + std::string(20, '\0')));
    std::vector<std::string> sends;
    std::vector<messaging_test::posted> keys;
    take(recorder, sends, keys);
    EXPECT_TRUE(sends.empty());
    // A Call-ID nobody holds: nothing.
    webrtc_dtls(message_25("other", "dtlsstart", ""));
    take(recorder, sends, keys);
    EXPECT_TRUE(sends.empty());

    // We start as client; the client never answers.
    webrtc_dtls(message_25("dtls-1", "dtlsstart", ""));
    std::vector<int> at_seconds;
    take(recorder, sends, keys);
    for (size_t i = 0; i < sends.size(); i++)
        at_seconds.push_back(0);
    std::string hello = sends.empty() ? "" : sends[0];
    // A second start while active changes nothing.
    webrtc_dtls(message_25("dtls-1", "dtlsstart", ""));
    // The gaps 1, 2, 4, 8, 16 and 32 add up to sends at 1, 3, 7, 15, 31 and 63 s. Running on to
    // 200 s shows that no seventh resend follows. Had the second start sent a flight, an extra
    // entry would appear at 1.
    for (int s = 1; s <= 200; s++) {
        advance_s(1);
        size_t before = sends.size();
        take(recorder, sends, keys);
        for (size_t i = before; i < sends.size(); i++) {
            at_seconds.push_back(s);
            // The same flight again, in a record of the next sequence number.
            EXPECT_EQ(sends[i].substr(13), hello.substr(13));
        }
    }
    EXPECT_EQ(at_seconds, (std::vector<int>{ 0, 1, 3, 7, 15, 31, 63 }));
    EXPECT_TRUE(keys.empty());
    // Running out of resends does not end the state: it stays started until "dtlsclean".
    EXPECT_TRUE(call->dtls.dtls_started);

    // "dtlsclean" resets; later input is dropped.
    webrtc_dtls(message_25("dtls-1", "dtlsclean", ""));
    EXPECT_FALSE(call->dtls.dtls_started);
    // This is a genuine ClientHello, so it is the missing state and not bad input that keeps it
    // unanswered.
    webrtc_dtls(message_25("dtls-1", "dtlsinput", hello));
    sends.clear();
    take(recorder, sends, keys);
    EXPECT_TRUE(sends.empty());
}

// Keys go out only for the two AES-CM profiles.
TEST_F(WebrtcDtls, KeysOnlyForKnownProfiles)
{
    struct row {
        std::string profile;
        bool posted;
    } rows[] = { { std::string("\0\1", 2), true }, { std::string("\0\2", 2), true },
                 { std::string("\0\7", 2), false }, { "", false } };
    for (const row& r : rows) {
        // A new recorder for each row keeps the keys of one row out of the count of the next.
        inbox_recorder recorder(false);
        // The finished handshake is set by hand, with all but the profile the same in each row, so
        // the profile alone decides whether webrtc_retransmit posts keys.
        call->dtls.srtp_keys_ready = 1;
        call->dtls.srtp_profile = from_std(r.profile);
        call->dtls.srtp_keying_material = str_fill_char('k', 60);
        call->dtls.security.is_client = 1;
        webrtc_retransmit(S("dtls-1"));
        std::vector<std::string> sends;
        std::vector<messaging_test::posted> keys;
        take(recorder, sends, keys);
        EXPECT_EQ(keys.size(), r.posted ? 1u : 0u);
        if (!keys.empty()) {
            EXPECT_EQ(field_of(keys[0], WRTC_DTLS_ROLE), "client");
            EXPECT_EQ(keys[0].values.size(), 5u) << "19, 74, 73, 104, 33: the empty MKI is left out";
        }
    }
}

} // namespace
