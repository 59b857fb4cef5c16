#include "media/rtp/srtp.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_test_util.h"
#include "media/srv/srv_services.h"

using namespace rtp_test;

namespace {

std::string hex(const str& s) { return to_std(hex_encode(s, false)); }
str unhex(const char* text) { return hex_decode(str_from_cstr(text)); }

const char* MASTER_KEY = "e1f97a0d3e018be0d64fa32c06de4139";
const char* MASTER_SALT = "0ec675ad498afeebb6960b3aabe6";

srtp_context keyed(int tag_length, const char* ssrc_hex = "00000000")
{
    srtp_context c;
    c.tag_length = tag_length;
    srtp_context_set_key(c, unhex(MASTER_KEY), unhex(MASTER_SALT), unhex(ssrc_hex));
    return c;
}

std::string header(uint16_t seq, uint32_t ssrc = 0xdeadbeef, int pt = 0)
{
    rtp_fields f;
    f.seq = seq;
    f.ts = 1000u * seq;
    f.ssrc = ssrc;
    f.payload_type = pt;
    return rtp_packet(f, "");
}

// A protected packet as a sender with the given 32-bit sequence counter
// makes it.
std::string protect(srtp_context& tx, uint32_t index, const std::string& payload, uint32_t ssrc = 0xdeadbeef)
{
    str packet = from_std(header(static_cast<uint16_t>(index), ssrc));
    append(packet, srtp_encrypt(tx, from_std(payload), index));
    append(packet, srtp_auth_tag(tx, packet, index));
    return to_std(packet);
}

// The receive path's SRTP steps on a bare context: tag check with the
// guesses, then decryption. Empty when no guess matches.
std::string unprotect(srtp_context& rx, const std::string& packet)
{
    int t = rx.tag_length;
    str datagram = from_std(packet);
    str tag = str_right(datagram, t);
    str authenticated = str_left(datagram, string_length(datagram) - t);
    for (int delta : {0, 1, -1, 2, 3, 255}) {
        if (!srtp_check_auth_tag(rx, tag, authenticated, delta))
            continue;
        uint16_t seq = static_cast<uint16_t>(rtp_test::be16(packet, 2));
        srtp_update_packet_iv(rx, seq);
        return to_std(srtp_decrypt(rx, substr(authenticated, 12, string_length(authenticated) - 12), seq,
                                   substr(datagram, 8, 4)));
    }
    return std::string();
}

} // namespace

// RFC 3711 B.3: the session keys of both halves' derivation (labels 0, 1,
// 2), and B.2: the keystream of the cipher keyed with them.
TEST(Srtp, SessionKeysAndKeystreamOfTheRfcVectors)
{
    srtp_context c = keyed(10);
    EXPECT_EQ(hex(c.srtp.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(hex(str_left(c.srtp.session_salt, 14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(hex(c.srtp.session_auth_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
    EXPECT_TRUE(c.active);
    // SRTCP's labels give other keys.
    EXPECT_NE(hex(c.srtcp.session_key), hex(c.srtp.session_key));

    srtp_context b;
    srtp_set_master_key(b.srtp, unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    b.srtp.session_salt = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    b.own_ssrc = str_fill_byte(0, 4);
    str keystream = srtp_encrypt(b, str_fill_byte(0, 48), 0);
    EXPECT_EQ(hex(keystream), "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
                              "41e95b3bb0a2e8dd477901e4fca894c0");
}

TEST(Srtp, RoundTripAcrossWrapAndRestart)
{
    for (int tag : {10, 4}) {
        SCOPED_TRACE(tag);
        srtp_context tx = keyed(tag, "deadbeef");
        srtp_context rx = keyed(tag);
        std::string payload(160, '\x55');
        // 65534, 65535, then 0 and 1 of the next cycle: the receiver moves
        // its counter by one.
        for (uint32_t index : {65534u, 65535u, 65536u, 65537u}) {
            std::string packet = protect(tx, index, payload);
            EXPECT_EQ(packet.size(), 12 + 160 + static_cast<size_t>(tag));
            EXPECT_NE(packet.substr(12, 160), payload);
            EXPECT_EQ(unprotect(rx, packet), payload) << index;
        }
        EXPECT_EQ(rx.roc, 1);
        // A sender that starts again from counter 0: the guess 255.
        srtp_context restarted = keyed(tag, "deadbeef");
        EXPECT_EQ(unprotect(rx, protect(restarted, 7, payload)), payload);
        EXPECT_EQ(rx.roc, 0);
        // One flipped bit anywhere fails every guess.
        std::string bad = protect(tx, 65538, payload);
        bad[20] ^= 1;
        EXPECT_EQ(unprotect(rx, bad), "");
    }
}

TEST(Srtp, UnknownSuiteSendsNoTag)
{
    srtp_context tx = keyed(0, "deadbeef");
    EXPECT_EQ(string_length(srtp_auth_tag(tx, from_std(header(1)), 1)), 0);
}

TEST(Srtp, ReplayWindow)
{
    srtp_context c = keyed(10);
    str ssrc = unhex("01020304");
    static const struct {
        int64_t index;
        bool restart;
        bool accepted;
    } steps[] = {
        {100, false, true},  {100, false, false}, {99, false, true},  {99, false, false},
        {163, false, true},  {100, false, false}, {99, false, false}, {200, false, true},
        {136, false, false}, {137, false, true},  {3, true, true},    {3, false, false},
    };
    for (const auto& s : steps)
        EXPECT_EQ(srtp_replay_accept(c, ssrc, s.index, s.restart), s.accepted) << s.index;
    // Another SSRC has a window of its own.
    EXPECT_TRUE(srtp_replay_accept(c, unhex("05060708"), 3, false));
}

// SRTCP as sent: plain header and SSRC, encrypted rest, E flag with the
// index, a 10-byte tag (also under the 32-bit suite); and back.
TEST(Srtp, SrtcpLayoutAndRoundTrip)
{
    for (int tag : {10, 4}) {
        SCOPED_TRACE(tag);
        srtp_context tx = keyed(tag, "cafebabe");
        srtp_context rx = keyed(tag);
        str rtcp = unhex("80c80006cafebabe0102030405060708090a0b0c0d0e0f1011121314");
        str sent = srtcp_protect(tx, rtcp, 0);
        ASSERT_EQ(string_length(sent), string_length(rtcp) + 4 + 10);
        EXPECT_EQ(hex(str_left(sent, 8)), "80c80006cafebabe");
        EXPECT_EQ(hex(substr(sent, string_length(rtcp), 4)), "80000000");
        EXPECT_NE(hex(substr(sent, 8, 20)), hex(substr(rtcp, 8, 20)));
        EXPECT_EQ(hex(srtcp_unprotect(rx, sent)), hex(rtcp));
        str bad = sent;
        set_char_at(bad, 9, static_cast<uint8_t>(string_char_at(bad, 9) ^ 0x40));
        EXPECT_TRUE(string_is_empty(srtcp_unprotect(rx, bad)));
        // Too short for index and tag: refused without a read past the end.
        EXPECT_FALSE(srtcp_check_auth_tag(rx, str_left(sent, 21)));
    }
}

TEST(Srtp, SrtcpWithMkiAndClearE)
{
    srtp_context tx = keyed(10, "cafebabe");
    srtp_context rx = keyed(10);
    rx.mki_length = 2;
    str rtcp = unhex("81ca0003cafebabe01020304050607");
    // E clear: the rest goes unencrypted. The MKI sits between index and
    // tag and is not covered by it.
    str covered = rtcp;
    append(covered, unhex("00000005"));
    str tagged = covered;
    srtcp_append_auth_tag(tx, tagged);
    str received = covered + unhex("0007") + str_right(tagged, 10);
    EXPECT_EQ(hex(srtcp_unprotect(rx, received)), hex(rtcp));
    rx.mki_length = 0;
    EXPECT_TRUE(string_is_empty(srtcp_unprotect(rx, received)));
}

namespace {

class SrtpPort : public media_fixture {};

} // namespace

// DTLS-SRTP keys: the RFC 5764 split by role, the suite by profile, the MKI,
// and no key bytes in the log.
TEST_F(SrtpPort, DtlsKeysByRoleAndProfile)
{
    str material;
    for (int i = 0; i < 60; i++)
        append_char(material, static_cast<uint8_t>(i + 1));
    str client = substr(material, 0, 16) + substr(material, 32, 14);
    str server = substr(material, 16, 16) + substr(material, 46, 14);
    static const struct {
        const char* role;
        const char* profile;
        int tag;
        int crypto_tag;
        const char* suite;
    } rows[] = {
        {"client", "0001", 10, 2, "AES_CM_128_HMAC_SHA1_80"},
        {"server", "0002", 4, 1, "AES_CM_128_HMAC_SHA1_32"},
        {"passive", "01", 10, 2, "AES_CM_128_HMAC_SHA1_80"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.role);
        int n = make_port(std::string("dtls-") + r.role);
        call_port& p = call_port_at(n);
        p.rtp_tx.tx_ssrc = unhex("01020304");
        set_srtp_keys(n, material, unhex(r.profile), str_from_cstr("5:2"), str_from_cstr(r.role));
        bool is_client = std::string(r.role) == "client";
        EXPECT_EQ(hex(p.srtp.srtp_tx_key), hex(is_client ? client : server));
        EXPECT_EQ(hex(p.srtp.srtp_rx_key), hex(is_client ? server : client));
        EXPECT_EQ(to_std(p.srtp.crypto_suite), r.suite);
        EXPECT_EQ(p.srtp.crypto_tag, r.crypto_tag);
        EXPECT_EQ(p.srtp.srtp_tx.tag_length, r.tag);
        EXPECT_EQ(p.srtp.srtp_rx.tag_length, r.tag);
        EXPECT_EQ(p.srtp.srtp_rx.mki_value, 5);
        EXPECT_EQ(p.srtp.srtp_rx.mki_length, 2);
        EXPECT_TRUE(p.srtp.srtp_tx.active);
        EXPECT_TRUE(p.srtp.srtp_rx.active);
    }
    // GCM (7) and short material: nothing usable, both keys empty.
    for (const char* profile : {"0007", "0008"}) {
        int n = make_port(std::string("gcm-") + profile);
        call_port_at(n).srtp.srtp_rx_key = client;
        set_srtp_keys(n, material, unhex(profile), str(), str_from_cstr("client"));
        EXPECT_TRUE(string_is_empty(call_port_at(n).srtp.srtp_rx_key));
        EXPECT_TRUE(string_is_empty(call_port_at(n).srtp.srtp_tx_key));
    }
    int n = make_port("short");
    set_srtp_keys(n, str_left(material, 59), unhex("0001"), str(), str_from_cstr("client"));
    EXPECT_TRUE(string_is_empty(call_port_at(n).srtp.srtp_tx_key));
    for (const std::string& line : logged_lines())
        for (const str& secret : {client, server, substr(material, 0, 16), substr(material, 16, 16)}) {
            EXPECT_EQ(line.find(to_std(secret)), std::string::npos) << line;
            EXPECT_EQ(line.find(hex(secret)), std::string::npos) << line;
        }
}
