#include "media/rtp/rtp_receive.h"

#include <gtest/gtest.h>

#include <random>

#include "media/port/port_audio.h"
#include "media/rtp/jitter_buffer.h"
#include "media/rtp/rtp_test_util.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"

using namespace rtp_test;

namespace {

constexpr int64_t MS = 1000000;

class RtpReceive : public media_fixture {
protected:
    int a = -1;
    int b = -1;
    socket_address peer = address("127.0.0.1", 40000);
    int64_t now = 5000 * MS;

    void SetUp() override
    {
        media_fixture::SetUp();
        a = make_port("a");
        b = make_port("b");
        call_port_at(a).sockets.sdp_rtp_address = peer;
        call_port_at(a).codecs.codec = codec_pcmu;
        call_port_at(b).codecs.codec = codec_pcmu;
        ASSERT_TRUE(set_rtp_dest(a, {b}));
        clear_log();
    }

    void in(const rtp_fields& f, const std::string& payload, const socket_address& from, int64_t step_ms = 20)
    {
        now += step_ms * MS;
        on_rtp(a, from_std(rtp_packet(f, payload)), from, now);
    }
    void in(const rtp_fields& f, const std::string& payload) { in(f, payload, peer); }

    // What b's slot fed by a holds: (timestamp, bytes) in play order.
    std::vector<std::pair<int32_t, size_t>> slot_of_b()
    {
        std::vector<std::pair<int32_t, size_t>> out;
        const stream_slot& s = call_port_at(b).links.stream_slots[0];
        for (int i = s.read_index; i != s.write_index; i = (i + 1) % STREAM_SLOT_ENTRIES)
            out.emplace_back(s.entries[i].timestamp, static_cast<size_t>(string_length(s.entries[i].audio)));
        return out;
    }
};

} // namespace

TEST(RtpSequence, ExtendsWrapsBothWays)
{
    static const struct {
        std::vector<int> in;
        std::vector<int32_t> want;
    } rows[] = {
        {{65534, 65535, 0, 1}, {65534, 65535, 65536, 65537}},
        // Late packets from before the wrap stay in their own cycle.
        {{65535, 0, 65534, 1}, {65535, 65536, 65534, 65537}},
        // 0 then 65535 does not go back a cycle.
        {{0, 65535}, {0, 65535}},
        {{32768, 32769}, {32768, 32769}},
        {{100, 99, 101}, {100, 99, 101}},
    };
    for (const auto& row : rows) {
        int32_t highest = 0x8000;
        std::vector<int32_t> got;
        for (int s : row.in) {
            highest = extend_rtp_sequence(highest, static_cast<uint16_t>(s));
            got.push_back(highest);
        }
        EXPECT_EQ(got, row.want);
    }
}

TEST_F(RtpReceive, ClassifiesByTheFirstBytes)
{
    static const struct {
        const char* name;
        std::string datagram;
        bool counted; // reached the RTP statistics
    } rows[] = {
        {"RTCP SR on the RTP port", rtp_packet({.payload_type = 72, .marker = true}, std::string(20, 'x')), false},
        {"RTCP RR", std::string("\x81\xC9", 2) + std::string(30, '\0'), false},
        {"STUN request", std::string("\x00\x01", 2) + std::string(30, '\0'), false},
        {"STUN response", std::string("\x01\x01", 2) + std::string(30, '\0'), false},
        {"eleven bytes", std::string("\x80\x00", 2) + std::string(9, '\0'), false},
        {"version 1", rtp_packet({.first_byte = 0x40}, std::string(160, '\xff')), false},
        {"PCMU with marker", rtp_packet({.payload_type = 0, .marker = true}, std::string(160, '\xff')), true},
        {"PT 127", rtp_packet({.payload_type = 127}, std::string(4, '\x01')), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t before = call_port_at(a).rtp_rx.rx_packets;
        now += 20 * MS;
        on_rtp(a, from_std(row.datagram), peer, now);
        EXPECT_EQ(call_port_at(a).rtp_rx.rx_packets - before, row.counted ? 1u : 0u);
    }
}

TEST_F(RtpReceive, DtlsIsPostedAndZrtpSwitchesToRelay)
{
    srv_test::take_posted();
    std::string dtls = std::string("\x16\xfe\xfd", 3) + std::string(40, '\x01');
    on_rtp(a, from_std(dtls), peer, now);
    std::vector<std::string> posted = srv_test::take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("dtlsinput"), std::string::npos);
    EXPECT_EQ(call_port_at(a).sockets.rtp_peer.port, peer.port);

    // DTLS from a stranger outside the window does not move the peer.
    on_rtp(a, from_std(dtls), address("127.0.0.2", 5000), now + 3000 * MS);
    EXPECT_TRUE(srv_test::take_posted().empty());
    EXPECT_EQ(call_port_at(a).sockets.rtp_peer.port, peer.port);

    std::string zrtp = std::string("\x10\x00\x00\x01", 4) + "ZRTP" + std::string(8, '\0') + "Confirm2" +
                       std::string(16, '\0');
    on_rtp(a, from_std(zrtp), peer, now);
    EXPECT_EQ(call_port_at(a).srtp.zrtp_secure, 1);
    zrtp.replace(16, 8, "GoClear ");
    on_rtp(a, from_std(zrtp), peer, now);
    EXPECT_EQ(call_port_at(a).srtp.zrtp_secure, 0);
}

TEST_F(RtpReceive, SsrcTakeOverAndForeignSources)
{
    call_port& p = call_port_at(a);
    open_rtp_latch_window(a, now);
    socket_address other = address("127.0.0.3", 6000);
    rtp_fields f;
    in(f, std::string(160, '\xff'));
    EXPECT_EQ(p.sockets.rtp_peer.port, peer.port);

    // A second SSRC from the same peer is taken at once.
    f.ssrc = 0x55667788;
    f.seq = 40000;
    in(f, std::string(160, '\xff'));
    EXPECT_TRUE(was_logged("Port " + std::to_string(a) + ": Tuning to new SSRC"));
    EXPECT_EQ(p.rtp_rx.rx_highest_seq, 40000);

    // Another address with its own SSRC while the peer talks: ignored,
    // logged on the 101st and then every 101.
    rtp_fields g;
    g.ssrc = 0xAABBCCDD;
    auto both = [&](int n) {
        for (int i = 0; i < n; i++) {
            f.seq++;
            in(f, std::string(160, '\xff'));
            in(g, std::string(160, '\xff'), other, 0);
        }
    };
    const std::string ignored = "Port " + std::to_string(a) + ": Ignoring media from 127.0.0.3:6000 (0xaabbccdd)";
    both(100);
    EXPECT_FALSE(was_logged(ignored));
    both(1);
    EXPECT_TRUE(was_logged(ignored));
    // The log folds the repeat; the count shows the second line.
    EXPECT_EQ(p.sockets.foreign_source_count, 0);
    both(100);
    EXPECT_EQ(p.sockets.foreign_source_count, 100);
    both(1);
    EXPECT_EQ(p.sockets.foreign_source_count, 0);
    EXPECT_EQ(p.sockets.rtp_peer.port, peer.port);
}

TEST_F(RtpReceive, NewSourcesLatchOnlyInTheWindowOrFromKnownAddresses)
{
    call_port& p = call_port_at(a);
    rtp_fields f;
    socket_address stranger = address("127.0.0.2", 7000);
    // Outside any window a stranger is not taken, even as the first source.
    in(f, std::string(160, '\xff'), stranger);
    EXPECT_EQ(p.rtp_rx.rx_packets, 0u);
    EXPECT_FALSE(address_is_usable(p.sockets.rtp_peer));

    // The signalled address is.
    in(f, std::string(160, '\xff'));
    EXPECT_EQ(p.rtp_rx.rx_packets, 1u);
    // A new port from the same address (NAT rebinding) too.
    f.seq++;
    in(f, std::string(160, '\xff'), address("127.0.0.1", 40002));
    EXPECT_EQ(p.sockets.rtp_peer.port, 40002);

    // After 100 ms of silence a stranger's new SSRC is still refused...
    rtp_fields g;
    g.ssrc = 0x01020304;
    in(g, std::string(160, '\xff'), stranger, 500);
    EXPECT_EQ(p.sockets.rtp_peer.port, 40002);
    // ...unless an SDP exchange just opened the window.
    open_rtp_latch_window(a, now);
    in(g, std::string(160, '\xff'), stranger, 200);
    EXPECT_EQ(to_std(p.sockets.rtp_peer.address), to_std(stranger.address));
    EXPECT_EQ(to_std(p.rtp_rx.rx_ssrc), std::string("\x01\x02\x03\x04", 4));

    // The window closes after 10 packets.
    open_rtp_latch_window(a, now);
    for (int i = 0; i < 10; i++) {
        g.seq++;
        in(g, std::string(160, '\xff'), stranger);
    }
    rtp_fields h;
    h.ssrc = 0x0A0B0C0D;
    in(h, std::string(160, '\xff'), address("127.0.0.4", 7000), 300);
    EXPECT_EQ(to_std(p.sockets.rtp_peer.address), to_std(stranger.address));
}

TEST_F(RtpReceive, RepeatsAreCountedButUsedOnce)
{
    rtp_fields f;
    f.seq = 7;
    in(f, std::string(160, '\x11'));
    in(f, std::string(160, '\x11'));
    EXPECT_EQ(call_port_at(a).rtp_rx.rx_packets, 2u);
    EXPECT_EQ(call_port_at(a).rtp_rx.rx_octets, 2u * 172u);
    EXPECT_EQ(slot_of_b().size(), 2u); // one packet: two 10 ms frames

    // The first packet of a stream is used even when its number equals
    // the reset value of the extension.
    rtp_fields g;
    g.ssrc = 99;
    g.seq = 0x8000;
    in(g, std::string(160, '\x11'), peer, 200);
    EXPECT_EQ(slot_of_b().size(), 4u);
}

TEST_F(RtpReceive, FramesForTheOtherPortFollowTheCodec)
{
    static const struct {
        const char* name;
        int payload_type;
        size_t payload;
        std::vector<std::pair<int32_t, size_t>> want;
    } rows[] = {
        {"PCMU 20 ms", 0, 160, {{1000, 80}, {1080, 80}}},
        {"PCMA 30 ms", 8, 240, {{1000, 80}, {1080, 80}, {1160, 80}}},
        {"G.729 20 ms", 18, 20, {{1000, 10}, {1080, 10}}},
        {"GSM two frames in 65", 3, 65, {{1000, 65}, {1080, 0}, {1160, 0}, {1240, 0}}},
        {"GSM 66", 3, 66, {{1000, 33}, {1080, 0}, {1160, 33}, {1240, 0}}},
        {"PCMU half frame", 0, 120, {{1000, 80}}},
        {"CN", 13, 1, {}},
    };
    uint16_t seq = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_stream_slot(call_port_at(b), a, 0);
        rtp_fields f;
        f.payload_type = row.payload_type;
        f.seq = seq++;
        f.ts = 1000;
        in(f, std::string(row.payload, '\x01'));
        EXPECT_EQ(slot_of_b(), row.want);
    }
}

TEST_F(RtpReceive, OutOfOrderFramesArePlayedInTimestampOrder)
{
    rtp_fields f;
    for (uint32_t ts : {80u, 240u, 160u}) {
        f.seq++;
        f.ts = ts;
        in(f, std::string(80, static_cast<char>(ts / 80)));
    }
    std::vector<std::pair<int32_t, size_t>> want = {{80, 80}, {160, 80}, {240, 80}};
    EXPECT_EQ(slot_of_b(), want);
}

TEST_F(RtpReceive, EventPayloadTypeIsLearntFromDigitsOnly)
{
    static const struct {
        int event;
        int learnt;
    } rows[] = {{12, -1}, {5, 101}, {11, 101}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.event);
        call_port_at(a).tones.rx_event_payload_type = -1;
        rtp_fields f;
        f.payload_type = 101;
        f.seq = static_cast<uint16_t>(row.event);
        in(f, std::string{static_cast<char>(row.event), 0x0A, 0, static_cast<char>(0xA0)});
        EXPECT_EQ(call_port_at(a).tones.rx_event_payload_type, row.learnt);
    }
    EXPECT_TRUE(was_logged("Port " + std::to_string(a) + ": Received RFC4733 DTMF on codec 101"));
}

TEST_F(RtpReceive, RepeatedEventIsReportedOnce)
{
    srv_test::set_setting("time_before_dtmf", "0");
    srv_test::take_posted();
    rtp_fields f;
    f.payload_type = 101;
    f.ts = 8000;
    for (int i = 0; i < 10; i++) {
        f.seq++;
        in(f, std::string{5, static_cast<char>(i == 9 ? 0x8A : 0x0A), 0, static_cast<char>(160 + 80 * i)});
    }
    int dtmf = 0;
    for (const std::string& m : srv_test::take_posted())
        dtmf += static_cast<uint8_t>(m[0]) == 15;
    EXPECT_EQ(dtmf, 1);
    // The other port holds the event until its end packet cleared it.
    EXPECT_EQ(slot_of_b().size(), 0u);
}

TEST_F(RtpReceive, HeaderPastTheDatagramLeavesNoPayload)
{
    static const struct {
        const char* name;
        std::string datagram;
    } rows[] = {
        {"15 CSRCs in 20 bytes", std::string("\x8F\x00\x00\x01", 4) + std::string(16, '\x01')},
        {"extension longer than the packet", std::string("\x90\x00\x00\x02", 4) + std::string(8, '\x01') +
                                                 std::string("\xBE\xDE\x00\x40", 4) + std::string(8, '\x01')},
        {"extension head cut off", std::string("\x90\x00\x00\x03", 4) + std::string(9, '\x01')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_stream_slot(call_port_at(b), a, 0);
        now += 20 * MS;
        on_rtp(a, from_std(row.datagram), peer, now);
        EXPECT_TRUE(slot_of_b().empty());
    }
}

TEST_F(RtpReceive, SurvivesRandomDatagrams)
{
    // With every local consumer on, so the decoders see the payloads too.
    call_port& p = call_port_at(a);
    p.tones.inband_dtmf_detect = 1;
    add_listener_port(a, b);
    std::mt19937 rng(32);
    for (int i = 0; i < 20000; i++) {
        std::string d(rng() % 200, '\0');
        for (char& c : d)
            c = static_cast<char>(rng());
        if (!d.empty() && (rng() & 1))
            d[0] = static_cast<char>(0x80 | (d[0] & 0x3F));
        if (d.size() > 1 && (rng() & 1))
            d[1] = static_cast<char>(static_cast<uint8_t>(d[1]) % 20);
        now += MS;
        on_rtp(a, from_std(d), peer, now);
    }
    // Meaningful only under the sanitizers: they flag a read past a
    // datagram or a bad shift that a plain build lets pass.
    SUCCEED();
}

// --- jitter buffer ---------------------------------------------------------------

namespace {

class JitterBuffer : public media_fixture {
protected:
    int n = -1;
    void SetUp() override
    {
        media_fixture::SetUp();
        n = make_port("j");
    }
    // Puts packets in; each played packet decodes to 80 samples of its
    // sequence number (the payload is 80 bytes of linear audio's codec 0).
    std::vector<int> play(const std::vector<int>& sequences, std::vector<int>* per_arrival = nullptr)
    {
        std::vector<int> played;
        for (int s : sequences) {
            str audio = run_through_jitter_buffer(n, s, codec_internal, from_std(std::string(160, static_cast<char>(s))),
                                                  false);
            for (int i = 0; i < string_length(audio); i += 160)
                played.push_back(string_char_at(audio, i));
            if (per_arrival != nullptr)
                per_arrival->push_back(string_length(audio) / 160);
        }
        return played;
    }
};

} // namespace

TEST_F(JitterBuffer, ReordersDropsRepeatsAndFlushesOnJumps)
{
    static const struct {
        const char* name;
        std::vector<int> in;
        std::vector<int> want;
    } rows[] = {
        {"in order", {1, 2, 3, 4, 5, 6}, {1, 2}},
        {"13 between 12 and 14, 11 behind 12", {10, 12, 14, 13, 11, 15, 16, 17, 18, 19}, {10, 12, 11, 13, 14, 15}},
        {"pairs swapped once it is full", {1, 2, 3, 4, 5, 7, 6, 9, 8, 11, 10, 12}, {1, 2, 3, 4, 5, 6, 7, 8}},
        // The head keeps its place: a swap right at the start stays.
        {"pairs swapped from the start", {1, 3, 2, 5, 4, 7, 6, 9, 8, 10}, {1, 3, 2, 4, 5, 6}},
        {"late repeat of a played one", {1, 2, 3, 4, 5, 6, 2, 7}, {1, 2, 3}},
        {"repeat of a held one", {1, 2, 3, 3, 4, 5}, {1}},
        {"jump of 16 keeps the buffer", {1, 2, 18}, {1}},
        {"jump of 17 plays it out", {1, 2, 19}, {1, 2}},
        {"back by 17 plays it out", {40, 41, 24}, {40, 41}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        call_port& p = call_port_at(n);
        p.rtp_rx.jitter_count = 0;
        p.rtp_rx.jitter_position = 0;
        EXPECT_EQ(play(row.in), row.want);
    }
}

TEST_F(JitterBuffer, FirstPacketPlaysAtOnceThenFourArrivalsLater)
{
    std::vector<int> per_arrival;
    play({1, 2, 3, 4, 5, 6}, &per_arrival);
    EXPECT_EQ(per_arrival, (std::vector<int>{1, 0, 0, 0, 0, 1}));
    // A new stream plays the old one out and starts its history afresh.
    str audio = run_through_jitter_buffer(n, 2, codec_internal, from_std(std::string(160, '\x02')), true);
    EXPECT_EQ(string_length(audio), 4 * 160 + 160);
}

TEST_F(JitterBuffer, EventsRenderTheirToneOnce)
{
    call_port& p = call_port_at(n);
    p.tones.rx_event_payload_type = 101;
    auto event = [](int duration) {
        return from_std(std::string{5, 0x0A, static_cast<char>(duration >> 8), static_cast<char>(duration)});
    };
    // Played at once (the first), then the next ones as the buffer fills.
    std::vector<int> rendered;
    int seq = 1;
    for (int duration : {160, 320, 480}) {
        str audio = run_through_jitter_buffer(n, seq++, codec_telephone_event, event(duration), false);
        rendered.push_back(string_length(audio) / 2);
    }
    str rest = flush_jitter_buffer(n, static_cast<int>(p.rtp_rx.jitter_count));
    rendered.push_back(string_length(rest) / 2);
    EXPECT_EQ(rendered, (std::vector<int>{160, 0, 0, 320}));

    // A decoded packet resets the count; without a learnt type no tone.
    run_through_jitter_buffer(n, seq++, codec_pcmu, from_std(std::string(160, '\xff')), false);
    flush_jitter_buffer(n, static_cast<int>(p.rtp_rx.jitter_count));
    EXPECT_EQ(p.tones.tone_count, 0);
    p.tones.rx_event_payload_type = -1;
    run_through_jitter_buffer(n, seq++, codec_telephone_event, event(160), false);
    EXPECT_TRUE(string_is_empty(flush_jitter_buffer(n, static_cast<int>(p.rtp_rx.jitter_count))));

    // A very long event renders at most 320 ms per played packet.
    p.tones.rx_event_payload_type = 101;
    p.rtp_rx.jitter_count = 0;
    p.rtp_rx.jitter_position = 0;
    str audio = run_through_jitter_buffer(n, 100, codec_telephone_event, event(8000), false);
    EXPECT_EQ(string_length(audio), JITTER_EVENT_TONE_MAX);
}

TEST_F(RtpReceive, MediaLoopServesSocketsAcrossCloseAndReuse)
{
    call_port_at(b).sockets.sdp_rtp_address = address("127.0.0.1", 1);
    str loopback = parse_ip_address(str_from_cstr("127.0.0.1"));
    receiver from; // a socket to send from
    auto deliver = [&](int to_port) {
        call_port& p = call_port_at(to_port);
        pollset set;
        call_port_sockets_refresh();
        call_port_sockets_add(set);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(udp_local_port(p.sockets.rtp_socket_v4)));
        std::string pkt = rtp_packet({}, std::string(160, '\x01'));
        sendto(from.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ASSERT_GT(pollset_wait(set, 5000), 0);
        call_port_sockets_serve(set, now += 20 * MS);
    };
    ASSERT_TRUE(udp_open_socket(call_port_at(a).sockets.rtp_socket_v4, 0, loopback, false));
    int fd = call_port_at(a).sockets.rtp_socket_v4.fd;
    deliver(a);
    EXPECT_EQ(call_port_at(a).rtp_rx.rx_packets, 1u);

    // The descriptor number comes back as the other port's socket.
    udp_close(call_port_at(a).sockets.rtp_socket_v4);
    ASSERT_TRUE(udp_open_socket(call_port_at(b).sockets.rtp_socket_v4, 0, loopback, false));
    EXPECT_EQ(call_port_at(b).sockets.rtp_socket_v4.fd, fd);
    deliver(b);
    EXPECT_EQ(call_port_at(b).rtp_rx.rx_packets, 1u);
    EXPECT_EQ(call_port_at(a).rtp_rx.rx_packets, 1u);
    // And as the same port's new socket: the close took the old one out of
    // epoll, so the new one must be registered although the number matches.
    udp_close(call_port_at(b).sockets.rtp_socket_v4);
    ASSERT_TRUE(udp_open_socket(call_port_at(b).sockets.rtp_socket_v4, 0, loopback, false));
    EXPECT_EQ(call_port_at(b).sockets.rtp_socket_v4.fd, fd);
    deliver(b);
    EXPECT_EQ(call_port_at(b).rtp_rx.rx_packets, 2u);
    udp_close(call_port_at(b).sockets.rtp_socket_v4);
}

// The media thread builds its poll set, then waits; the SIP side opens a
// call's sockets meanwhile. The first datagram must wake that same wait.
TEST_F(RtpReceive, SocketOpenedAfterThePollSetIsBuiltIsServedInThatRound)
{
    int first = free_loopback_ports(4);
    if (first == 0)
        GTEST_SKIP() << "no free loopback ports";
    srv_test::set_setting("port_begin", std::to_string(first).c_str());
    srv_test::set_setting("port_end", std::to_string(first + 2).c_str());
    receiver from;
    auto send_to_port = [&](int rtp) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(rtp));
        std::string pkt = rtp_packet({}, std::string(160, '\x01'));
        sendto(from.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    };
    pollset set;
    call_port_sockets_add(set);
    call_port_at(b).sockets.sdp_rtp_address = address("127.0.0.1", 1);
    int rtp = allocate_ports(b);
    ASSERT_EQ(rtp, first);
    send_to_port(rtp);
    ASSERT_GT(pollset_wait(set, 5000), 0);
    call_port_sockets_serve(set, now += 20 * MS);
    EXPECT_EQ(call_port_at(b).rtp_rx.rx_packets, 1u);

    // A port let go of without a word: its socket is taken out (at its
    // first report, or by the rounds' check), so rounds do not see it
    // ready over and over.
    call_port_at(b).port_index = -1;
    send_to_port(rtp);
    int ready_rounds = 0;
    int last = -1;
    for (int round = 0; round < 3; round++) {
        pollset again;
        call_port_sockets_add(again);
        last = pollset_wait(again, 0);
        ready_rounds += last > 0;
        call_port_sockets_serve(again, now += 20 * MS);
    }
    EXPECT_LE(ready_rounds, 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(call_port_at(b).rtp_rx.rx_packets, 1u);
    call_port_at(b).port_index = b;
    call_port_sockets_changed(b);

    // A socket opened on a path that does not say so is still found, by
    // the few ports each round checks, within one walk of the table.
    str loopback = parse_ip_address(str_from_cstr("127.0.0.1"));
    ASSERT_TRUE(udp_open_socket(call_port_at(a).sockets.rtp_socket_v4, 0, loopback, false));
    send_to_port(udp_local_port(call_port_at(a).sockets.rtp_socket_v4));
    int64_t before = call_port_at(a).rtp_rx.rx_packets;
    for (int round = 0; round <= CALL_PORT_COUNT && call_port_at(a).rtp_rx.rx_packets == before; round++) {
        pollset again;
        call_port_sockets_add(again);
        pollset_wait(again, 0);
        call_port_sockets_serve(again, now += 20 * MS);
    }
    EXPECT_EQ(call_port_at(a).rtp_rx.rx_packets, before + 1);
    EXPECT_TRUE(was_logged("Port " + std::to_string(a) + ": Media socket was not polled, added"));
}

TEST_F(RtpReceive, OpusIsDecodedOnReceiptIntoTenMillisecondEntries)
{
    codec_state coder;
    str payload;
    for (int i = 0; i < 2; i++)
        append(payload, encode_audio(coder, codec_opus, str_fill_byte(0, 160)));
    ASSERT_FALSE(string_is_empty(payload));
    rtp_fields f;
    f.payload_type = 97;
    f.ts = 48000; // 48 kHz clock: 8000 at 8 kHz
    in(f, to_std(payload));
    const stream_slot& s = call_port_at(b).links.stream_slots[0];
    ASSERT_EQ(stream_slot_size(s), 2);
    EXPECT_EQ(s.entries[s.read_index].codec, codec_internal);
    EXPECT_EQ(s.entries[s.read_index].timestamp, 8000);
    EXPECT_EQ(s.entries[(s.read_index + 1) % 16].timestamp, 8080);
    EXPECT_EQ(string_length(s.entries[s.read_index].audio), 160);
}
