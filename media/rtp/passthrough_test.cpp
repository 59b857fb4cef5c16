/*
 * Feeds packets into port a through on_rtp, the normal receive path, and checks what its only
 * connection b puts on the wire, read back from a local receiver. The fixture gives b a fixed
 * sequence, timestamp and SSRC, so the expected headers can be worked out by hand. The tests cover
 * the choice of mode, renumbering, the hand-over to b's clock, fall-back to transcoding, legs
 * waiting for keys, SRTP on both sides and ZRTP relay. The last one calls the extra-stream
 * destination functions directly, with times of its own.
 */
#include "media/rtp/passthrough.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "media/port/port_services.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_test_util.h"
#include "media/rtp/srtp.h"

using namespace rtp_test;

namespace {

constexpr int64_t MS = 1000000;

std::string name_of(int port) { return "Port " + std::to_string(port) + ": "; }

// a hears the peer at 127.0.0.1:40000; b is a's only connection and sends
// to the receiver out.
class Passthrough : public media_fixture {
protected:
    int a = -1;
    int b = -1;
    receiver out;
    socket_address peer = address("127.0.0.1", 40000);
    int64_t now = 5000 * MS;

    void SetUp() override
    {
        media_fixture::SetUp();
        a = make_port("a");
        b = make_port("b");
        call_port_at(a).sockets.sdp_rtp_address = peer;
        // With the same codec on both legs, payload type 0 is forwarded even under a codec lock.
        for (int n : {a, b})
            call_port_at(n).codecs.codec = codec_pcmu;
        send_to(b, out);
        ASSERT_TRUE(set_rtp_dest(a, {b}));
        ASSERT_TRUE(set_rtp_dest(b, {a}));
        // The starting numbers behind the expected headers: the first forwarded packet must carry
        // exactly these.
        call_port_at(b).rtp_tx.tx_seq = 5000;
        call_port_at(b).rtp_tx.tx_timestamp = 90000;
        call_port_at(b).rtp_tx.tx_ssrc = from_std("BBBB");
        // The mode is chosen here, and the log is cleared afterwards so that lines from the setup
        // do not enter a test's counts.
        determine_pt_mode(b);
        clear_log();
    }

    // Time advances before delivery, so afterwards now is the arrival time of the latest packet.
    // The clock test measures its gaps from it.
    void in(const rtp_fields& f, const std::string& payload, const socket_address& from)
    {
        now += 20 * MS;
        on_rtp(a, from_std(rtp_packet(f, payload)), from, now);
    }
    void in(const rtp_fields& f, const std::string& payload) { in(f, payload, peer); }
    // The SSRC stays the same unless a test passes another, which is what triggers a
    // resynchronisation.
    static rtp_fields packet(uint16_t seq, uint32_t ts, int pt = 0, uint32_t ssrc = 0x11223344)
    {
        rtp_fields f;
        f.seq = seq;
        f.ts = ts;
        f.payload_type = pt;
        f.ssrc = ssrc;
        return f;
    }
};

} // namespace

TEST_F(Passthrough, ModeFollowsWhatThePortMixesIn)
{
    EXPECT_EQ(call_port_at(b).rtp_rx.passthrough, 1);
    std::string aware = name_of(b) + "Media-aware pass-through mode";
    std::string pt = name_of(b) + "RTP pass-through mode";
    struct cause {
        const char* name;
        void (*set)(call_port&);
        void (*clear)(call_port&);
    };
    // Each row breaks one condition for pass-through and then restores it, so a failure points to
    // that condition alone.
    static const cause causes[] = {
        {"play", [](call_port& p) { p.play.play_spec = str_from_cstr("f.wav"); }, [](call_port& p) { p.play.play_spec = str(); }},
        {"moh", [](call_port& p) { p.play.moh_item.spec = str_from_cstr("moh.wav"); },
         [](call_port& p) { p.play.moh_item.spec = str(); }},
        {"recording", [](call_port& p) { p.rec.recorders[str_from_cstr("r")]; }, [](call_port& p) { p.rec.recorders.clear(); }},
        {"listener", [](call_port& p) { p.links.listener_ports.insert(7); }, [](call_port& p) { p.links.listener_ports.clear(); }},
        {"held", [](call_port& p) { p.rtp_rx.held = 1; }, [](call_port& p) { p.rtp_rx.held = 0; }},
        {"conference", [](call_port& p) { p.conf.conference_id = 3; }, [](call_port& p) { p.conf.conference_id = 0; }},
        {"two connections", [](call_port& p) { p.links.connected_ports.insert(9); },
         [](call_port& p) { p.links.connected_ports.erase(9); }},
    };
    for (const cause& c : causes) {
        SCOPED_TRACE(c.name);
        clear_log();
        c.set(call_port_at(b));
        determine_pt_mode(b);
        // The second call finds the mode already right and must not log again, hence the count of
        // one below.
        determine_pt_mode(b);
        EXPECT_EQ(call_port_at(b).rtp_rx.passthrough, 0);
        EXPECT_EQ(count_logged(aware), 1);
        c.clear(call_port_at(b));
        determine_pt_mode(b);
        EXPECT_EQ(call_port_at(b).rtp_rx.passthrough, 1);
        EXPECT_EQ(count_logged(pt), 1);
    }
    // Setting 131 "false": the mode stays whatever it is.
    srv_test::set_setting("allow_pass_through", "false");
    // Holding the port would normally end pass-through, as the "held" row showed; with the setting
    // off the mode must not move.
    call_port_at(b).rtp_rx.held = 1;
    determine_pt_mode(b);
    EXPECT_EQ(call_port_at(b).rtp_rx.passthrough, 1);
}

// The first packet fixes the offsets at 5000 - 100 = 4900 and 90000 - 1000 = 89000, and the
// expected headers of the next two follow from them.
TEST_F(Passthrough, ForwardsWithOwnNumberingThenSourceGaps)
{
    std::string payload(160, '\x33');
    in(packet(100, 1000), payload);
    in(packet(101, 1160), payload);
    in(packet(103, 1480), payload); // 102 lost
    std::vector<std::string> got = out.take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(was_logged(name_of(b) + "Begin passthrough to 127.0.0.1:" + std::to_string(out.port)));
    // This byte holds the marker in its top bit and the payload type below. The input was
    // unmarked, so the marker comes from the synchronisation.
    EXPECT_EQ(static_cast<uint8_t>(got[0][1]), 0x80); // marked, PCMU
    EXPECT_EQ(be16(got[0], 2), 5000);
    EXPECT_EQ(be32(got[0], 4), 90000u);
    EXPECT_EQ(got[0].substr(8, 4), "BBBB");
    EXPECT_EQ(static_cast<uint8_t>(got[1][1]), 0x00);
    EXPECT_EQ(be16(got[1], 2), 5001);
    EXPECT_EQ(be32(got[1], 4), 90160u);
    // 103 + 4900 = 5003 and 1480 + 89000 = 90480: the lost packet leaves a hole of one number and
    // 160 samples.
    EXPECT_EQ(be16(got[2], 2), 5003);
    EXPECT_EQ(be32(got[2], 4), 90480u);
    for (const std::string& g : got)
        EXPECT_EQ(g.substr(12), payload);
    EXPECT_EQ(call_port_at(b).rtp_tx.tx_packets, 3u);
    // Nothing went into b's mixer.
    EXPECT_EQ(stream_slot_size(call_port_at(b).links.stream_slots[0]), 0);

    // The source's new SSRC: marked again, numbering goes on from b's own.
    in(packet(9000, 777, 0, 0x55667788), payload);
    got = out.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(got[0][1]), 0x80);
    // The source's 9000 and 777 do not show. The sequence is the next after 5003, and the stamp is
    // one packet time past 90480.
    EXPECT_EQ(be16(got[0], 2), 5004);
    EXPECT_EQ(be32(got[0], 4), 90480u + 160);
}

// The source fell silent and the port leaves pass-through (here for a
// recorder): its clock's packets are stamped with the time gone by since
// the last forwarded one, and its one-in-51 packet of a silent leg counts
// from that packet, not from before the call was bridged.
TEST_F(Passthrough, ClockTakingOverStampsTheTimeSinceTheLastForwardedPacket)
{
    virtual_clock clock;
    call_port& o = call_port_at(b);
    // One short of the 51 at which a silent leg sends, so a count that was not reset would show.
    o.rtp_tx.suppressed_packets = 50;
    std::string payload(160, '\x33');
    in(packet(100, 1000), payload);
    in(packet(101, 1160), payload);
    ASSERT_EQ(out.take().size(), 2u);
    EXPECT_EQ(o.rtp_tx.suppressed_packets, 0);
    // The second packet went out with 1160 + 89000 = 90160, and the 160 on top is the stamp
    // prepared for the next one.
    EXPECT_EQ(o.rtp_tx.tx_timestamp, 90320u);
    // 530 ms is 26.5 packets of 20 ms; only the 26 whole ones are added. They count from the stamp
    // of the last forwarded packet, 90160, and not from the 90320 already prepared, which gives
    // 94320.
    virtual_clock::now() = now + 530 * MS; // 26.5 packet times after the last
    o.rec.recorders[str_from_cstr("r")];
    determine_pt_mode(b);
    EXPECT_EQ(o.rtp_rx.passthrough, 0);
    EXPECT_EQ(o.rtp_tx.tx_timestamp, 90160u + 26 * 160);
    // Straight after a forwarded packet (numbered on from the source's
    // stamps again) nothing is added.
    o.rec.recorders.clear();
    determine_pt_mode(b);
    in(packet(102, 1320), payload);
    // The offset of the first synchronisation is still in force after the change of mode: 1320 +
    // 89000 = 90320, plus 160 for the next packet.
    EXPECT_EQ(o.rtp_tx.tx_timestamp, 90480u);
    // 5 ms is less than one packet time, so the takeover must leave the stamp alone.
    virtual_clock::now() = now + 5 * MS;
    o.rec.recorders[str_from_cstr("r")];
    determine_pt_mode(b);
    EXPECT_EQ(o.rtp_tx.tx_timestamp, 90480u);
    o.rec.recorders.clear();
}

TEST_F(Passthrough, FallsBackToTranscodingWithTheReason)
{
    // The first three rows each fail a different check of passthrough_deliver. The last three look
    // similar but must pass: another codec without a lock, then an event and comfort noise under
    // one.
    static const struct {
        const char* name;
        int ptime_b;
        int lock;
        int pt;
        const char* log; // empty: forwarded
    } rows[] = {
        {"packet time", 30, 0, 0, "Different packet size (30 and 20), falling back to transcoding"},
        {"codec under lock", 20, 1, 18,
         "Different Codecs (local G729/8000, remote PCMU/8000), falling back to transcoding"},
        {"unknown payload type", 20, 0, 77, "Different Codecs (local Unknown, remote PCMU/8000), falling back to transcoding"},
        {"other codec, no lock", 20, 0, 18, ""},
        {"event under lock", 20, 1, 101, ""},
        {"comfort noise under lock", 20, 1, 13, ""},
    };
    uint16_t seq = 200;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        call_port& o = call_port_at(b);
        o.rtp_tx.ptime = r.ptime_b;
        o.codecs.codec_lock = static_cast<uint8_t>(r.lock);
        // An earlier row may have ended pass-through, so the mode is set again by hand.
        o.rtp_rx.passthrough = 1;
        clear_log();
        // Throws away what b's own clock sent after the previous row's fall-back.
        out.take();
        std::string payload = r.pt == 101 ? std::string("\x05\x0a\x00\xa0", 4) : std::string(r.pt == 13 ? 1 : 20, 'x');
        in(packet(seq, seq * 160u, r.pt), payload);
        seq++;
        bool forwarded = std::string(r.log).empty();
        // A fall-back starts b's own clock, whose packets do not count.
        size_t carried = 0;
        // Forwarded packets are recognised by their unchanged payload, which tells them from the
        // packets of b's clock.
        for (const std::string& g : out.take())
            carried += g.substr(12) == payload ? 1 : 0;
        EXPECT_EQ(carried, forwarded ? 1u : 0u);
        EXPECT_EQ(o.rtp_rx.passthrough, forwarded ? 1 : 0);
        if (!forwarded) {
            EXPECT_TRUE(was_logged(name_of(b) + r.log));
        }
    }
    // A port without a codec stays in pass-through, the packet transcoded.
    call_port& o = call_port_at(b);
    // Under the lock, G729 does not match codec -1 and cannot be forwarded. Having no codec also
    // skips the fall-back, so the mode stays 1.
    o.codecs.codec = -1;
    o.codecs.codec_lock = 1;
    o.rtp_rx.passthrough = 1;
    in(packet(seq, seq * 160u, 18), std::string(20, 'x'));
    EXPECT_EQ(o.rtp_rx.passthrough, 1);
    for (const std::string& g : out.take())
        EXPECT_NE(g.substr(12), std::string(20, 'x'));
}

TEST_F(Passthrough, IceLegForwardsNothingBeforeItsKeys)
{
    call_port& o = call_port_at(b);
    // The password makes b an ICE leg, and with no SRTP keys set srtp_keys_pending holds the
    // packet back.
    o.sdp.ice_local_pwd = from_std("pwd");
    in(packet(1, 160), std::string(160, 'x'));
    EXPECT_TRUE(out.take().empty());
    // The drop ends the packet: nothing reached b's mixer either.
    EXPECT_EQ(stream_slot_size(o.links.stream_slots[0]), 0);
    EXPECT_EQ(o.rtp_rx.passthrough, 1);
}

// SDES on both legs: a decrypts, b protects again with its own key.
TEST_F(Passthrough, ReprotectsWithTheSendingLegsKey)
{
    // The two legs use different keys, so a packet relayed without being protected again would
    // fail the checks below. Each key is split into 16 bytes of master key and 14 of salt.
    str rx_key = hex_decode(str_from_cstr("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"));
    str tx_key = hex_decode(str_from_cstr("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff101112131415161718191a1b1c1d"));
    call_port_at(a).srtp.srtp_rx_key = rx_key;
    call_port_at(b).srtp.srtp_tx_key = tx_key;
    srtp_context peer_tx;
    srtp_context_set_key(peer_tx, str_left(rx_key, 16), substr(rx_key, 16, 14), from_std("\x11\x22\x33\x44"));
    std::string payload(160, '\x42');
    // The 16-bit seq goes from 65535 to 0, while the SRTP index has to go on to 65536, so a must
    // follow the rollover to decrypt the second packet.
    for (uint16_t seq = 65535, i = 0; i < 2; i++, seq++) {
        uint32_t index = seq == 65535 ? 65535u : 65536u;
        str p = from_std(rtp_packet(packet(seq, 160u * i), ""));
        // The order matters: the tag covers the header and the encrypted payload, so encryption
        // comes first.
        append(p, srtp_encrypt(peer_tx, from_std(payload), index));
        append(p, srtp_auth_tag(peer_tx, p, index));
        now += 20 * MS;
        on_rtp(a, p, peer, now);
    }
    std::vector<std::string> got = out.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(call_port_at(a).srtp.srtp_auth_failures, 0);
    srtp_context check;
    srtp_context_set_key(check, str_left(tx_key, 16), substr(tx_key, 16, 14), str_fill_byte(0, 4));
    for (const std::string& g : got) {
        // Header, payload and a 10-byte tag: 182 bytes.
        ASSERT_EQ(g.size(), 12u + 160 + 10);
        str d = from_std(g);
        // b numbers these packets 5000 and 5001, so its own rollover count is still 0 although the
        // source has wrapped.
        EXPECT_TRUE(srtp_check_auth_tag(check, str_right(d, 10), str_left(d, 12 + 160), 0));
        srtp_update_packet_iv(check, be16(g, 2));
        EXPECT_EQ(to_std(srtp_decrypt(check, substr(d, 12, 160), be16(g, 2), substr(d, 8, 4))), payload);
    }
}

// A suite without a tag: every packet decrypts, across a wrap, and none
// counts as a repeat of the one before.
TEST_F(Passthrough, UntaggedSuiteDecryptsEveryPacket)
{
    str key = hex_decode(str_from_cstr("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"));
    call_port_at(a).srtp.srtp_rx_key = key;
    // The tag length is set to 0 on both sides, because the receiver must not cut a tag off the
    // payload.
    call_port_at(a).srtp.srtp_rx.tag_length = 0;
    srtp_context peer_tx;
    peer_tx.tag_length = 0;
    srtp_context_set_key(peer_tx, str_left(key, 16), substr(key, 16, 14), from_std("\x11\x22\x33\x44"));
    std::vector<std::string> sent;
    // The indexes 65534 to 65537 appear in the header as 65534, 65535, 0 and 1, so the wrap falls
    // in the middle of the run.
    uint32_t index = 65534;
    for (int i = 0; i < 4; i++, index++) {
        // A different letter for each packet makes a repeated or swapped payload visible.
        std::string payload(160, static_cast<char>('a' + i));
        sent.push_back(payload);
        str p = from_std(rtp_packet(packet(static_cast<uint16_t>(index), 160u * i), ""));
        append(p, srtp_encrypt(peer_tx, from_std(payload), index));
        now += 20 * MS;
        on_rtp(a, p, peer, now);
    }
    std::vector<std::string> got = out.take();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].substr(12), sent[i]) << i;
    // Exactly one wrap was crossed; a higher count would mean that an ordinary packet was taken
    // for another.
    EXPECT_EQ(call_port_at(a).srtp.srtp_rx.roc, 1);
}

TEST_F(Passthrough, ZrtpExchangeAndWhatFollowsPassUnchanged)
{
    // The leading byte 0x10 has version bits of 0 where RTP has 2, and "ZRTP" stands at offset 4.
    // The explicit lengths keep the zero bytes, which would otherwise end the strings early.
    auto zrtp = [](const char* type, uint16_t seq) {
        std::string m = std::string("\x10\x00", 2) + char(seq >> 8) + char(seq & 0xff) + "ZRTP" +
                        std::string("\x00\x00\x00\x01\x50\x5a\x00\x05", 8) + type + std::string(12, '\x07');
        return m;
    };
    // The last entry is an ordinary RTP packet. Once the exchange has been seen it too must pass
    // untouched, with its own sequence 3 instead of b's numbering.
    std::vector<std::string> sent = {zrtp("Hello   ", 1), zrtp("Confirm2", 2),
                                     rtp_packet(packet(3, 480), std::string(40, '\x99'))};
    for (const std::string& m : sent) {
        now += 20 * MS;
        on_rtp(a, from_std(m), peer, now);
    }
    EXPECT_EQ(out.take(), sent);
}

TEST_F(Passthrough, ExtraStreamDestinationsFollowANewSourceAfterQuiet)
{
    extra_media_stream s;
    socket_address first = address("127.0.0.1", 41000);
    socket_address second = address("127.0.0.1", 42000);
    // The new stream has no usable destination yet, so even an unforced call sets one.
    EXPECT_TRUE(passthrough_rtp_destination(s, a, first, false));
    EXPECT_EQ(s.rtp_destination.port, 41000);
    // Unforced: a set destination stays.
    EXPECT_TRUE(passthrough_rtp_destination(s, a, second, false));
    EXPECT_EQ(s.rtp_destination.port, 41000);
    // The source already is the destination, so this only records the arrival time.
    change_rtp_passthrough_destination(s, a, first, 1000 * MS);
    // Within 100 ms of the last datagram another source does not move it.
    change_rtp_passthrough_destination(s, a, second, 1050 * MS);
    EXPECT_EQ(s.rtp_destination.port, 41000);
    // The datagram turned down at 1050 ms restarted the quiet time; 150 ms have passed since then,
    // which is enough.
    change_rtp_passthrough_destination(s, a, second, 1200 * MS);
    EXPECT_EQ(s.rtp_destination.port, 42000);
    EXPECT_TRUE(was_logged("Changing destination for RTP passthrough"));
    // The RTCP destination is still unset and so differs from the source, and 200 ms have passed
    // since the last datagram, which was an RTP one.
    change_rtcp_passthrough_destination(s, a, first, 1400 * MS);
    EXPECT_EQ(s.rtcp_destination.port, 41000);
    EXPECT_TRUE(was_logged(name_of(a) + "Setting RTCP destination to 127.0.0.1:41000 for passthrough"));
}
