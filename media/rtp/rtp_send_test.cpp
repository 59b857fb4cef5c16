/*
 * Drives the media clock and the RTP senders on virtual time and checks what reaches loopback
 * receivers. A test makes a port, points it at a receiver, calls start_sending, then moves time so
 * that ticks fall due, and reads the packets back byte by byte. The tests share one process-wide
 * media_clock, so its ticks are compared with a count taken earlier in the same test, not with
 * absolute numbers. Other tests call the connection, destination, multicast and packet functions
 * directly and look at the port's fields or the sockets, without running the clock.
 */
#include "media/rtp/rtp_send.h"

#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "media/port/port_audio.h"
#include "media/rtp/rtp_test_util.h"

using namespace rtp_test;

namespace {

class RtpSend : public media_fixture {
protected:
    // Time moves in two ways here: advance_ms lets ticks fall due along the way, while adding to
    // now() and then calling run_due presents them late, in one jump.
    virtual_clock clock;
};

// A port that sends its (silent, mixed) audio to a loopback receiver.
int sending_port(const std::string& name, receiver& r, int ptime = 20)
{
    // Sending is not started here, so a caller can still change the codec, hold the port or
    // connect a source before start_sending.
    int n = make_port(name);
    call_port& p = call_port_at(n);
    p.rtp_tx.ptime = ptime;
    p.codecs.codec = codec_pcmu;
    send_to(n, r);
    return n;
}

} // namespace

TEST_F(RtpSend, PortsOfDifferentPacketTimesShareTheTick)
{
    receiver r20, r30;
    int a = sending_port("a", r20, 20);
    int b = sending_port("b", r30, 30);
    start_sending(a);
    start_sending(b);
    // The first start ran a tick at once; each port counts from its own
    // start.
    std::vector<int> sent_a, sent_b;
    for (int tick = 0; tick < 12; tick++) {
        clock.advance_ms(10);
        sent_a.push_back(static_cast<int>(r20.take().size()));
        sent_b.push_back(static_cast<int>(r30.take().size()));
    }
    // Port a earned 10 ms from the tick its own start ran, so the first tick of the loop brings it
    // to 20 and it sends. Port b started with the clock already armed, earned nothing at once, and
    // reaches 30 on the third tick.
    EXPECT_EQ(sent_a, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(sent_b, (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST_F(RtpSend, PacketsCarryMarkerOnceAndStepSequenceAndTimestamp)
{
    // The timestamp steps by 8 per ms for the G.711 rows (30 x 8 = 240) and by 48 for Opus (20 x
    // 48 = 960). Payload 0 means the size is not checked.
    static const struct {
        const char* codec;
        int ptime;
        uint32_t ts_step;
        size_t payload;
    } rows[] = {
        {"PCMU", 20, 160, 160},
        {"PCMA", 30, 240, 240},
        {"opus", 20, 960, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec);
        receiver r;
        int n = sending_port(row.codec, r, row.ptime);
        call_port_at(n).codecs.codec = codec_from_name(str_from_cstr(row.codec));
        start_sending(n);
        // Ten packet times, for instance 300 ms at a ptime of 30, which is ample for the five
        // packets required below.
        clock.advance_ms(10 * row.ptime);
        std::vector<std::string> got = r.take();
        ASSERT_GE(got.size(), 5u);
        for (size_t i = 0; i < got.size(); i++) {
            const std::string& pkt = got[i];
            EXPECT_EQ(static_cast<uint8_t>(pkt[0]), 0x80);
            EXPECT_EQ((static_cast<uint8_t>(pkt[1]) & 0x80) != 0, i == 0) << i;
            EXPECT_EQ(pkt.substr(8, 4), to_std(call_port_at(n).rtp_tx.tx_ssrc));
            if (row.payload != 0) {
                EXPECT_EQ(pkt.size(), 12 + row.payload);
            }
            if (i == 0)
                continue;
            // The difference is cut back to 16 bits so that a wrap still counts as one step: 0 -
            // 65535 gives 1.
            EXPECT_EQ(static_cast<uint16_t>(be16(pkt, 2) - be16(got[i - 1], 2)), 1);
            EXPECT_EQ(be32(pkt, 4) - be32(got[i - 1], 4), row.ts_step);
        }
        call_port_at(n).rtp_tx.sending = 0;
        erase_call_port(n);
    }
}

TEST_F(RtpSend, LateClockCatchesUpAndALongStallResets)
{
    receiver r;
    int n = sending_port("a", r);
    start_sending(n);
    clock.advance_ms(50);
    uint64_t before = media_clock.ticks;

    // 25 ms late: the missed ticks run back to back at once.
    virtual_clock::now() += 25000000;
    // The next deadline was 10 ms away, so the jump passes those at 10 and 20 ms. Two ticks run
    // and the grid continues at 30 ms, still ahead of now.
    int ran = virtual_clock::run_due();
    EXPECT_EQ(media_clock.ticks - before, 2u) << ran;
    EXPECT_GT(media_clock.next_deadline, virtual_clock::now());

    // 60 ms late: the backlog is given up.
    virtual_clock::now() += 60000000;
    before = media_clock.ticks;
    virtual_clock::run_due();
    // Six deadlines have passed by now, but the oldest is 55 ms late, over the 40 ms limit. Two
    // ticks run instead of six, and the grid restarts from the present time.
    EXPECT_EQ(media_clock.ticks - before, 2u);
    EXPECT_EQ(media_clock.next_deadline, virtual_clock::now() + 20000000);
    clock.advance_ms(100);
    EXPECT_EQ(media_clock.next_deadline - virtual_clock::now(), 10000000);
}

TEST_F(RtpSend, ClockStopsWhenNoPortSendsAndRestarts)
{
    receiver r;
    int n = sending_port("a", r);
    start_sending(n);
    clock.advance_ms(30);
    EXPECT_NE(media_clock.next_deadline, 0);
    call_port_at(n).rtp_tx.sending = 0;
    // The stop is found by a tick, not by clearing the flag, so time has to move before the
    // deadline becomes 0.
    clock.advance_ms(20);
    EXPECT_EQ(media_clock.next_deadline, 0);
    uint64_t ticks = media_clock.ticks;
    clock.advance_ms(100);
    EXPECT_EQ(media_clock.ticks, ticks);

    call_port_at(n).rtp_tx.sending = 1;
    restart_rtp_clock();
    EXPECT_EQ(media_clock.next_deadline, virtual_clock::now() + MEDIA_CLOCK_PERIOD_NS);
    clock.advance_ms(40);
    // Unlike start_sending, a restart runs no tick at once: the four ticks fall at 10, 20, 30 and
    // 40 ms.
    EXPECT_EQ(media_clock.ticks, ticks + 4);
}

TEST_F(RtpSend, StartSendingIgnoresEndedDialogsAndTrimsStaleAudio)
{
    int a = make_port("a");
    int b = make_port("b");
    // Any state from 300 up makes start_sending return without touching the port, the clock or the
    // RTCP timer.
    call_port_at(a).dialog.sip_state = 486;
    start_sending(a);
    EXPECT_EQ(call_port_at(a).rtp_tx.sending, 0);
    EXPECT_EQ(media_clock.next_deadline, 0);
    EXPECT_FALSE(timer_is_armed(call_port_at(a).rtcp.rtcp_timer));

    // The connection comes first because it gives b the slot in a that add_audio then fills.
    ASSERT_TRUE(set_rtp_dest(b, {a}));
    for (int i = 0; i < 9; i++)
        add_audio(a, b, 0, codec_pcmu, from_std(std::string(80, static_cast<char>(i))));
    call_port_at(a).dialog.sip_state = 200;
    call_port_at(a).rtp_tx.ptime = 20;
    start_sending(a);
    const stream_slot& s = call_port_at(a).links.stream_slots[0];
    // A ptime of 20 keeps 20 / 10 = 2 entries, the newest ones, so frames 7 and 8 remain of 0 to
    // 8. The tick that start_sending runs earns only 10 of the 20 ms, so no packet has consumed
    // them yet.
    ASSERT_EQ(stream_slot_size(s), 2);
    EXPECT_EQ(to_std(s.entries[s.read_index].audio), std::string(80, '\x07'));
    EXPECT_TRUE(timer_is_armed(call_port_at(a).rtcp.rtcp_timer));
    EXPECT_EQ(to_std(call_port_at(a).rtcp.rtcp_cname), "PBX");
}

TEST_F(RtpSend, HeldCallSendsOnlyComfortNoiseAndKeepsItsClock)
{
    receiver r;
    int n = sending_port("a", r);
    call_port& p = call_port_at(n);
    p.rtp_rx.held = 1;
    p.rtp_rx.keepalive_threshold = 500;
    start_sending(n);
    uint32_t ts0 = p.rtp_tx.tx_timestamp;
    clock.advance_ms(10 * 1000); // 10 s: 500 packet times
    std::vector<std::string> got = r.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(got[0][1]), 0x80 | 13);
    EXPECT_EQ(got[0].substr(12), "\x28");
    // 500 packet times of 160 and the CN packet's own step.
    EXPECT_EQ(p.rtp_tx.tx_timestamp - ts0, 501u * 160u);

    // Off hold the next audio packet is marked again.
    p.rtp_rx.held = 0;
    clock.advance_ms(20);
    got = r.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(got[0][1]), 0x80 | 0);
}

TEST_F(RtpSend, SilentOnlySourceSendsOnePacketInFiftyOne)
{
    receiver r;
    int a = sending_port("a", r);
    int b = make_port("b");
    // b feeds a but never delivers audio. This makes a a silent leg; a port with no source at all,
    // as in the tests above, sends at every packet time.
    ASSERT_TRUE(set_rtp_dest(b, {a}));
    start_sending(a);
    clock.advance_ms(20 * 102);
    std::vector<std::string> got = r.take();
    ASSERT_EQ(got.size(), 2u);
    // Each of the 102 packet times asks for two 10 ms frames and finds neither, whether or not a
    // packet goes out.
    EXPECT_EQ(call_port_at(a).rtp_tx.missing_audio_count, 2u * 102u);
    // Consecutive numbers, but stamped 51 packet times apart: the time the
    // stream's clock ran between them.
    EXPECT_EQ(static_cast<uint16_t>(be16(got[1], 2) - be16(got[0], 2)), 1);
    EXPECT_EQ(be32(got[1], 4) - be32(got[0], 4), 51u * 160u);
}

TEST_F(RtpSend, ConnectionsOpenAndReleaseSlots)
{
    int a = make_port("a");
    int b = make_port("b");
    int c = make_port("c");
    clear_log();
    // One bad number rejects the whole set, so the valid b gets no slot either. A source_port of
    // -1 marks a free slot.
    EXPECT_FALSE(set_rtp_dest(a, {b, 1024}));
    EXPECT_TRUE(was_logged("Attempt to send to port 1024 failed"));
    EXPECT_TRUE(call_port_at(a).links.connected_ports.empty());
    EXPECT_EQ(call_port_at(b).links.stream_slots[0].source_port, -1);

    ASSERT_TRUE(set_rtp_dest(a, {b, c}));
    EXPECT_EQ(call_port_at(b).links.stream_slots[0].source_port, a);
    EXPECT_EQ(call_port_at(c).links.stream_slots[0].source_port, a);
    // The new set replaces the old one: b's slot is released while c, present in both, keeps its
    // own.
    ASSERT_TRUE(set_rtp_dest(a, {c}));
    EXPECT_EQ(call_port_at(b).links.stream_slots[0].source_port, -1);
    EXPECT_EQ(call_port_at(c).links.stream_slots[0].source_port, a);

    remove_connected_port(a, c);
    EXPECT_EQ(call_port_at(c).links.stream_slots[0].source_port, -1);
    add_connected_port(a, b);
    // Adding the same port twice must not take a second slot, or its audio would have two places
    // in b.
    add_connected_port(a, b);
    EXPECT_EQ(call_port_at(b).links.stream_slots[0].source_port, a);
    EXPECT_EQ(call_port_at(b).links.stream_slots[1].source_port, -1);
}

TEST_F(RtpSend, DestinationFollowsTheFamilyAndIsForgottenOnRestart)
{
    int n = make_port("a");
    call_port& p = call_port_at(n);
    p.codecs.codec = codec_pcma;
    udp_open_socket(p.sockets.rtp_socket_v4, 0, parse_ip_address(str_from_cstr("127.0.0.1")), false);
    udp_open_socket(p.sockets.rtcp_socket_v4, 0, parse_ip_address(str_from_cstr("127.0.0.1")), false);
    udp_open_socket(p.sockets.rtp_socket_v6, 0, parse_ip_address(str_from_cstr("::1")), false);
    udp_open_socket(p.sockets.rtcp_socket_v6, 0, parse_ip_address(str_from_cstr("::1")), false);
    // Neither an SDP address nor a peer is known yet, so there is nothing to install.
    EXPECT_FALSE(apply_rtp_destination(n));

    p.sockets.sdp_rtp_address = address("127.0.0.1", 40000);
    EXPECT_TRUE(apply_rtp_destination(n));
    EXPECT_TRUE(was_logged("Port " + std::to_string(n) + ": Sending RTP to 127.0.0.1:40000, codec PCMA/8000"));
    // Choosing an IPv4 destination closes the IPv6 socket, which is why it is opened again below
    // before the peer moves to IPv6.
    EXPECT_EQ(p.sockets.rtp_socket_v6.fd, -1);
    EXPECT_GE(p.sockets.rtp_socket_v4.fd, 0);

    // Symmetric RTP: where the peer's media comes from wins.
    p.sockets.symmetric_rtp = 1;
    p.sockets.rtp_socket_v6 = udp_socket();
    udp_open_socket(p.sockets.rtp_socket_v6, 0, parse_ip_address(str_from_cstr("::1")), false);
    update_rtp_peer_address(n, address("::1", 41000));
    EXPECT_EQ(p.sockets.ipv4_active, 0);
    EXPECT_EQ(p.sockets.ipv6_active, 1);
    EXPECT_EQ(p.sockets.rtp_socket_v4.fd, -1);
    EXPECT_EQ(p.sockets.rtp_destination.port, 41000);

    str ssrc = p.rtp_tx.tx_ssrc;
    clear_rtp_destination(n);
    EXPECT_FALSE(address_is_usable(p.sockets.rtp_destination));
    EXPECT_FALSE(address_is_usable(p.sockets.rtp_peer));
    EXPECT_NE(to_std(p.rtp_tx.tx_ssrc), to_std(ssrc));
    // Starting between 16384 and 49151 leaves at least 16384 packets before the 16-bit sequence
    // number wraps.
    EXPECT_GE(p.rtp_tx.tx_seq, 16384u);
    EXPECT_LE(p.rtp_tx.tx_seq, 49151u);
    // The SDP address is installed again, not skipped as unchanged.
    EXPECT_TRUE(apply_rtp_destination(n));
    EXPECT_EQ(p.sockets.rtp_destination.port, 40000);
}

TEST_F(RtpSend, MulticastSocketsFollowTheSetting)
{
    srv_settings_reset();
    srv_test::set_setting("mcast_addresses", "127.0.0.1 ::1");
    srv_test::set_setting("mcast_ttl", "3");
    setup_multicast_ports();
    EXPECT_EQ(multicast_socket_count(false), 1);
    EXPECT_EQ(multicast_socket_count(true), 1);

    srv_test::set_setting("mcast_addresses", "127.0.0.1");
    // A second setup rebuilds the sockets instead of adding to them: the IPv4 count stays at 1 and
    // the IPv6 socket goes.
    setup_multicast_ports();
    EXPECT_EQ(multicast_socket_count(false), 1);
    EXPECT_EQ(multicast_socket_count(true), 0);
}

TEST_F(RtpSend, PacketIsTheHeaderThenThePayloadWhetherCapturedOrNot)
{
    // The capture's flag only adds a plain copy: what goes out is the same.
    for (int captured : {0, 1}) {
        SCOPED_TRACE(captured);
        receiver r;
        int n = sending_port("p" + std::to_string(captured), r);
        call_port& p = call_port_at(n);
        p.rec.pcap_id = captured;
        p.rtp_tx.tx_seq = 0x1234;
        p.rtp_tx.tx_timestamp = 0x01020304;
        std::string payload = "payload bytes \x01\x02";
        send_rtp_packet(n, from_std(payload), 8, true);
        // An empty payload still goes out here as a bare 12-byte header, whereas
        // send_rtp_inband_payload sends nothing for one.
        send_rtp_packet(n, str(), 13, false);
        std::vector<std::string> got = r.take();
        ASSERT_EQ(got.size(), 2u);
        // The second byte is the marker bit plus the payload type: 0x80 | 8 = 0x88.
        std::string header = std::string("\x80\x88\x12\x34\x01\x02\x03\x04", 8) + to_std(p.rtp_tx.tx_ssrc);
        EXPECT_EQ(got[0], header + payload);
        EXPECT_EQ(got[1].size(), 12u);
        EXPECT_EQ(static_cast<uint8_t>(got[1][1]), 13);
        EXPECT_EQ(be16(got[1], 2), 0x1235);
        EXPECT_EQ(p.rtp_tx.tx_seq, 0x1236u);
        // Octets count payload only: 16 from the first packet and 0 from the second, with the
        // headers left out.
        EXPECT_EQ(p.rtp_tx.tx_octets, payload.size());
        p.rec.pcap_id = 0;
        erase_call_port(n);
    }
}
