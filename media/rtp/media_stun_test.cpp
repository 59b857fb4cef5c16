/*
 * Feeds STUN datagrams into a call port's receive path and checks what leaves its sockets, what is
 * logged and what is posted. The fixture sets up a port with ICE credentials and two receivers,
 * one as the media peer and one as the source of the checks, so a test can tell where each answer
 * went. Requests are built with the project's own STUN codec and answers are read back with it;
 * two tests let aioice do both instead, so an error shared by our encoder and decoder would still
 * show. Those two are skipped when aioice is not installed.
 */
#include "media/rtp/media_stun.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "crypto/stun_message.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_test_util.h"

using namespace rtp_test;

namespace {

constexpr int64_t MS = 1000000;
// All four values differ, so a mix-up of sides in the USERNAME or in the signing key makes a test
// fail.
const char* const local_ufrag = "ourfrag";
const char* const local_pwd = "ourpassword0123456789abc";
const char* const remote_ufrag = "peerfrag";
const char* const remote_pwd = "peerpassword0123456789ab";

// Printed with a failed expectation to show what was logged instead.
std::string logged_text()
{
    std::string out;
    for (const std::string& line : logged_lines())
        out += line + "\n";
    return out;
}

// An ICE port whose media goes to `media`; the checks come from `peer`.
class MediaStun : public media_fixture {
protected:
    int port = -1;
    // Kept apart from peer: plain answers arrive here, answers to ICE checks at peer.
    receiver media;
    receiver peer;
    socket_address from;
    int64_t now = 5000 * MS;

    // The base fixture comes first, as the port is made on top of it. The log is cleared last so
    // that lines from the setup cannot satisfy a later was_logged.
    void SetUp() override
    {
        media_fixture::SetUp();
        port = make_port("ice@test");
        send_to(port, media);
        from = address("127.0.0.1", peer.port);
        call_port& p = call_port_at(port);
        p.sdp.ice_local_ufrag = str_from_cstr(local_ufrag);
        p.sdp.ice_local_pwd = str_from_cstr(local_pwd);
        p.sdp.ice_remote_ufrag = str_from_cstr(remote_ufrag);
        p.sdp.ice_remote_pwd = str_from_cstr(remote_pwd);
        clear_log();
    }

    // Each datagram arrives 20 ms after the one before. The result holds just what reached peer;
    // what went to the media peer has to be taken from media.
    std::vector<std::string> in(const str& datagram)
    {
        now += 20 * MS;
        on_rtp(port, datagram, from, now);
        return peer.take();
    }
    // The port of a call without ICE.
    void without_ice()
    {
        // on_stun goes by the two passwords; the fragments are cleared with them so that the port
        // holds no half-set credentials.
        call_port& p = call_port_at(port);
        p.sdp.ice_local_ufrag = str();
        p.sdp.ice_local_pwd = str();
        p.sdp.ice_remote_ufrag = str();
        p.sdp.ice_remote_pwd = str();
    }
};

// The STUN peer script on aioice; empty when aioice is missing.
std::string aioice_script()
{
    if (!run_ok("/usr/bin/python3 -c 'import aioice'"))
        return "";
    return "/usr/bin/python3 " + source_path("media/rtp/stun_peer_test.py");
}

// A null key leaves out MESSAGE-INTEGRITY but keeps a good FINGERPRINT, so such a message gets as
// far as the integrity check. Without the cookie the transaction ID takes 16 bytes instead of 12,
// filling the cookie's place in the header.
str message(uint32_t type, const std::string& username, const char* key, bool controlled, bool cookie = true)
{
    stun_message m;
    stun_message_init(m, type, str_from_cstr(cookie ? "abcdefghijkl" : "abcdefghijklmnop"), cookie);
    if (!username.empty())
        m.attributes[STUN_USERNAME] = from_std(username);
    if (controlled)
        m.attributes[STUN_ICE_CONTROLLED] = str_from_cstr("tiebreak");
    if (key != nullptr)
        stun_message_set_key(m, str_from_cstr(key));
    stun_message_set_fingerprint(m);
    return stun_message_encode(m);
}

// Our codec's reading of a datagram we sent, checked under key.
struct sent {
    bool signed_ok = false;
    bool fingerprint_ok = false;
    uint32_t type = 0;
    std::string transaction_id;
    std::string username;
    bool use_candidate = false;
    std::string xor_address;
};

// The key affects signed_ok alone; the other fields are read even when the signature is wrong. Our
// responses are to be read with local_pwd and our own checks with remote_pwd.
sent read_sent(const std::string& bytes, const char* key)
{
    stun_message m;
    stun_message_from_bytes(m, from_std(bytes), true);
    sent s;
    s.signed_ok = stun_check_integrity(m, str_from_cstr(key));
    s.fingerprint_ok = stun_check_fingerprint(m);
    s.type = m.type;
    s.transaction_id = to_std(m.transaction_id);
    s.username = to_std(m.attributes[STUN_USERNAME]);
    // An attribute that is absent reads as empty.
    s.use_candidate = !string_is_empty(m.attributes[STUN_USE_CANDIDATE]);
    s.xor_address = to_std(hex_encode(m.attributes[STUN_XOR_MAPPED_ADDRESS], false));
    return s;
}

} // namespace

TEST_F(MediaStun, PlainRequestsGetTheirMappedAddress)
{
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // it at once.
    std::string request = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "transaction!";
    // 192.0.2.5:4000.
    str v4 = stun_binding_response(from_std(request), address("192.0.2.5", 4000));
    EXPECT_EQ(to_std(hex_encode(v4, false)), "0101000c2112a442" + to_std(hex_encode(from_std("transaction!"), false)) +
                                                 "000100080001" "0fa0c0000205");
    str v6 = stun_binding_response(from_std(request), address("::1", 5000));
    ASSERT_EQ(string_length(v6), 44);
    EXPECT_EQ(string_char_at(v6, 25), 2);
    // 4 bytes of attribute header, 4 of family and port and 16 of address make 24.
    EXPECT_EQ(string_char_at(v6, 3), 24);
    // An old request without the cookie still gets one, its 12 bytes echoed.
    std::string old = std::string("\x00\x01\x00\x00", 4) + "0123456789abcdef";
    str legacy = stun_binding_response(from_std(old), address("192.0.2.5", 4000));
    EXPECT_EQ(to_std(substr(legacy, 4, 4)), "\x21\x12\xa4\x42");
    EXPECT_EQ(to_std(substr(legacy, 8, 12)), "456789abcdef");
    // One byte short of a STUN header.
    EXPECT_TRUE(string_is_empty(stun_binding_response(from_std(request.substr(0, 19)), address("192.0.2.5", 1))));

    // Through the receive path: a request is answered towards the media
    // peer; a response, an indication or a port with the peer's ICE
    // password gets nothing.
    without_ice();
    // The ICE row sets a peer password, so the bare request fails its checks and, with that
    // password known, gets no plain answer either.
    static const struct {
        const char* name;
        const char* type;
        const char* ice;
        size_t answers;
    } rows[] = {
        {"request", "\x00\x01", "", 1},
        {"response", "\x01\x01", "", 0},
        {"indication", "\x00\x11", "", 0},
        {"ICE", "\x00\x01", "remote", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        call_port_at(port).sdp.ice_remote_pwd = str_from_cstr(r.ice);
        // The first two bytes are the message type; the rest of the request is the same in every
        // row.
        std::string m = std::string(r.type, 2) + request.substr(2);
        uint32_t before = call_port_at(port).rtp_tx.tx_packets;
        in(from_std(m));
        // The plain answer leaves by the port's media path, so it arrives at media although the
        // request came from peer, and it counts in tx_packets.
        std::vector<std::string> got = media.take();
        ASSERT_EQ(got.size(), r.answers);
        EXPECT_EQ(call_port_at(port).rtp_tx.tx_packets, before + static_cast<uint32_t>(r.answers));
        if (r.answers) {
            EXPECT_EQ(got[0].size(), 32u);
        }
    }
}

// aioice's plain binding request, answered through the receive path;
// aioice reads the answer's MAPPED-ADDRESS: the requester's address and
// port.
TEST_F(MediaStun, AioiceReadsTheMappedAddress)
{
    std::string script = aioice_script();
    if (script.empty())
        GTEST_SKIP() << "python3-aioice is not installed";
    without_ice();
    static const struct {
        const char* address;
        size_t length;
    } rows[] = {{"127.0.0.1", 32}, {"::1", 44}};
    // The source address decides what the answer contains, not where it goes: the one for ::1 also
    // arrives at the media peer.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        std::string request = run(script + " request");
        request = request.substr(0, request.find('\n'));
        // 40 hex digits are a bare 20-byte header without attributes.
        ASSERT_EQ(request.size(), 40u) << request;
        on_rtp(port, hex_decode(from_std(request)), address(r.address, 4567), now);
        std::vector<std::string> got = media.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), r.length);
        std::string parsed = run(script + " parse " + to_std(hex_encode(from_std(got[0]), false)));
        // The first 16 hex digits are type, length and cookie, so the transaction ID starts at 16.
        EXPECT_EQ(parsed, "RESPONSE BINDING " + request.substr(16) + " " + r.address + " 4567\n");
    }
}

// The peer's checks, good and bad: a good one gets our signed answer and
// our own check back at its address; every failure is logged and dropped.
TEST_F(MediaStun, ChecksAreAnsweredOnlyWithTheRightCredentials)
{
    // A request names the receiver's fragment first, which is ours here; our own check below has
    // them the other way round.
    const std::string ours = std::string(local_ufrag) + ":" + remote_ufrag;
    // FINGERPRINT is the last attribute, so flipping a bit of the last byte spoils it and leaves
    // MESSAGE-INTEGRITY as it was.
    auto flip_last = [](str d) {
        str out = str_copy(d);
        set_char_at(out, string_length(out) - 1, static_cast<uint8_t>(string_char_at(out, string_length(out) - 1) ^ 1));
        return out;
    };
    // The copy is signed with the right password, so the missing FINGERPRINT is the reason for its
    // refusal.
    auto without_fingerprint = [](str d) {
        // The same message encoded without FINGERPRINT.
        stun_message m;
        stun_message_from_bytes(m, d, true);
        stun_message r;
        stun_message_init(r, m.type, m.transaction_id, true);
        r.attributes[STUN_USERNAME] = m.attributes[STUN_USERNAME];
        stun_message_set_key(r, str_from_cstr(local_pwd));
        return stun_message_encode(r);
    };
    // Each failing row departs from a good request in one respect, and its log text shows which
    // check stopped it. An accepted request gives two datagrams: the signed response and our own
    // check.
    const struct {
        const char* name;
        str datagram;
        size_t answers;
        const char* log;
        bool nominated;
    } rows[] = {
        { "controlled peer", message(1, ours, local_pwd, true), 2, nullptr, true },
        { "controlling peer", message(1, ours, local_pwd, false), 2, nullptr, false },
        { "signed with the peer's own password", message(1, ours, remote_pwd, true), 0, "integrity check failed", false },
        { "no integrity", message(1, ours, nullptr, true), 0, "integrity check failed", false },
        { "bad fingerprint", flip_last(message(1, ours, local_pwd, true)), 0, "fingerprint failed", false },
        { "no fingerprint", without_fingerprint(message(1, ours, local_pwd, true)), 0, "fingerprint failed", false },
        { "another fragment", message(1, "otherfrag:peerfrag", local_pwd, true), 0, "for another user fragment, dropped", false },
        { "a longer fragment", message(1, "ourfragx:peerfrag", local_pwd, true), 0, "for another user fragment, dropped", false },
        { "no USERNAME", message(1, "", local_pwd, true), 0, "for another user fragment, dropped", false },
        { "no cookie", message(1, ours, local_pwd, true, false), 0, "has wrong cookie", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        // The log folds a repeated line into a count: a line of its own
        // between the rows keeps each row's line.
        log_add_message_global(LOG_MEDIA, 1, 0, from_std(r.name), empty_str);
        std::vector<std::string> got = in(r.datagram);
        ASSERT_EQ(got.size(), r.answers);
        // Neither the answers nor our checks may reach the media peer, and a failed check gets no
        // plain answer there.
        EXPECT_TRUE(media.take().empty());
        if (r.log != nullptr) {
            EXPECT_TRUE(was_logged("Port " + std::to_string(port) + ": STUN binding " + r.log)) << logged_text();
        }
        if (r.answers == 0)
            continue;
        // The response is sent first and our check second, so the index tells which password to
        // read each with.
        sent response = read_sent(got[0], local_pwd);
        EXPECT_EQ(response.type, 0x0101u);
        EXPECT_TRUE(response.signed_ok);
        EXPECT_TRUE(response.fingerprint_ok);
        EXPECT_EQ(response.transaction_id, "abcdefghijkl");
        // 127.0.0.1 and the peer's port, XORed with the cookie.
        char expected[17];
        // Family 1, the port XORed with 0x2112, and 7f000001 XORed with 2112a442, which is
        // 5e12a443. That is 16 digits and the closing zero byte.
        snprintf(expected, sizeof expected, "0001%04x5e12a443", (peer.port ^ 0x2112) & 0xFFFF);
        EXPECT_EQ(response.xor_address, expected);
        sent check = read_sent(got[1], remote_pwd);
        EXPECT_EQ(check.type, 0x0001u);
        EXPECT_TRUE(check.signed_ok);
        EXPECT_TRUE(check.fingerprint_ok);
        EXPECT_EQ(check.username, std::string(remote_ufrag) + ":" + local_ufrag);
        EXPECT_EQ(check.use_candidate, r.nominated);
        // Our check opens a transaction of its own and does not reuse the peer's ID.
        EXPECT_NE(check.transaction_id, response.transaction_id);
    }
    // The media destination stayed where the answer put it.
    call_port& p = call_port_at(port);
    // The sends to peer re-aimed this socket, so this holds because answer_request put the
    // destination back.
    EXPECT_EQ(p.sockets.rtp_socket_v4.destination.port, media.port);
    // Without the peer's password there is no check of ours to send.
    p.sdp.ice_remote_pwd = str();
    // The request still passes, being checked under our password, but the one datagram left is the
    // response.
    EXPECT_EQ(in(message(1, ours, local_pwd, true)).size(), 1u);
}

// The peer's success response to our check starts DTLS, once; one that
// is not signed with the peer's password does not.
TEST_F(MediaStun, TheFirstAnsweredCheckStartsDtls)
{
    call_port& p = call_port_at(port);
    p.sdp.dtls_start_posted = 0;
    // A response is checked under the password of the side that answers, so one signed with ours
    // fails, and DTLS is not started.
    EXPECT_TRUE(in(message(0x0101, "", local_pwd, false)).empty());
    EXPECT_TRUE(was_logged("Port " + std::to_string(port) + ": STUN binding integrity check failed"));
    EXPECT_TRUE(srv_test::take_posted().empty());
    // A good response gets nothing back on the wire; its effect is the posted message.
    EXPECT_TRUE(in(message(0x0101, "", remote_pwd, false)).empty());
    std::vector<std::string> posted = srv_test::take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("dtlsstart"), std::string::npos);
    // The message carries the call's ID, which is the name the fixture gave the port.
    EXPECT_NE(posted[0].find("ice@test"), std::string::npos);
    EXPECT_EQ(p.sdp.dtls_start_posted, 1);
    // The same response again passes its checks, but dtls_start_posted is already set.
    in(message(0x0101, "", remote_pwd, false));
    EXPECT_TRUE(srv_test::take_posted().empty());
}

// aioice plays the peer: its check (with PRIORITY and a tie-breaker) is
// answered, and it accepts our response and our check under the right
// passwords.
TEST_F(MediaStun, AioiceAcceptsOurAnswerAndOurCheck)
{
    std::string script = aioice_script();
    if (script.empty())
        GTEST_SKIP() << "python3-aioice is not installed";
    // A peer that says it is controlled must see USE-CANDIDATE in our check; for a controlling one
    // the script prints a dash.
    static const struct {
        const char* role;
        const char* nominated;
    } rows[] = { { "controlled", "use-candidate" }, { "controlling", "-" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.role);
        std::string request = run(script + " ice-request " + local_ufrag + ":" + remote_ufrag + " " + local_pwd + " " + r.role);
        request = request.substr(0, request.find('\n'));
        std::vector<std::string> got = in(hex_decode(from_std(request)));
        ASSERT_EQ(got.size(), 2u) << request << "\n" << logged_text();
        std::string response = run(script + " ice-parse " + to_std(hex_encode(from_std(got[0]), false)) + " " + local_pwd);
        // 24 hex digits from 16 on are the 12-byte transaction ID. aioice must read back the same
        // USERNAME and, once the XOR is undone, the address and port the request came from.
        EXPECT_EQ(response, "RESPONSE BINDING " + request.substr(16, 24) + " " + local_ufrag + ":" + remote_ufrag +
                                " 127.0.0.1 " + std::to_string(peer.port) + " -\n");
        std::string check = run(script + " ice-parse " + to_std(hex_encode(from_std(got[1]), false)) + " " + remote_pwd);
        // The transaction ID of our check is not known in advance, so the start of the line and
        // the part with the USERNAME are compared separately.
        EXPECT_EQ(check.substr(0, 16), "REQUEST BINDING ") << check;
        EXPECT_NE(check.find(std::string(" ") + remote_ufrag + ":" + local_ufrag + " - 0 " + r.nominated + "\n"),
                  std::string::npos)
            << check;
        // Under the wrong password aioice refuses our answer.
        EXPECT_EQ(run(script + " ice-parse " + to_std(hex_encode(from_std(got[0]), false)) + " " + remote_pwd).substr(0, 4),
                  "FAIL");
    }
}
