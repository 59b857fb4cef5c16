/*
 * Checks the call port record and its small helpers without running media: default values,
 * copying, peer numbers, the stream slot ring, slot ownership and address checks. The tests build
 * their own records and drive the free functions on them directly, so no test depends on state
 * left by another. Slots are identified by a source port together with a kind, and -1 marks a free
 * slot, an unset peer or a closed socket.
 */
#include "media/port/call_port.h"

#include <gtest/gtest.h>

TEST(CallPort, FreshPortHoldsTheInitialValues)
{
    call_port p;
    EXPECT_TRUE(call_port_is_free(p));
    EXPECT_EQ(p.port_index, -1);
    EXPECT_EQ(p.sockets.local_rtp_port, 0u);
    EXPECT_EQ(p.codecs.codec, -1);
    EXPECT_EQ(p.srtp.crypto_tag, 1);
    EXPECT_EQ(p.rtp_rx.rx_highest_seq, 32768);
    EXPECT_EQ(p.codecs.codec_preference_limit, 256u);
    EXPECT_EQ(p.tones.report_dtmf, 1);
    EXPECT_EQ(p.sdp.dtls_start_posted, 1);
    EXPECT_EQ(p.rtcp.vq_report_pending, 1);
    EXPECT_EQ(p.links.peer_port, -1);
    EXPECT_EQ(p.sockets.rtp_socket_v4.fd, -1);
    EXPECT_FALSE(timer_is_armed(p.timing.rtp_timer));
    for (const stream_slot& s : p.links.stream_slots) {
        EXPECT_EQ(s.source_port, -1);
        EXPECT_EQ(s.event_idle, 1);
    }
}

TEST(CallPort, CopiesKeepValuesButNeverShareSockets)
{
    call_port prototype;
    prototype.call_id = str_from_cstr("abc");
    prototype.links.connected_ports.insert(4);
    prototype.rtp_tx.tx_timestamp = 0xfffffff0u;
    call_port copy(prototype);
    EXPECT_TRUE(equals_cstr(copy.call_id, "abc"));
    EXPECT_EQ(copy.links.connected_ports.count(4), 1u);
    EXPECT_EQ(copy.rtp_tx.tx_timestamp, 0xfffffff0u);

    // The copy needs a socket that is really open, or the -1 checks below would hold for any
    // record.
    ASSERT_TRUE(udp_open_socket(copy.sockets.rtp_socket_v4, 0, str_fill_byte(0, 4), false));
    call_port other;
    other = copy;
    EXPECT_EQ(other.sockets.rtp_socket_v4.fd, -1);
    call_port_init(copy);
    EXPECT_EQ(copy.sockets.rtp_socket_v4.fd, -1) << "init closes what the record held";
    EXPECT_TRUE(string_is_empty(copy.call_id));
}

TEST(CallPort, PeerPortTakesOnlyPortNumbers)
{
    static const struct { int n; int want; } rows[] = {
        { 0, 0 }, { 1023, 1023 }, { -1, 7 }, { 1024, 7 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        call_port p;
        // 7 is a marker: a rejected number must leave the earlier peer in place, so -1 and 1024
        // both read back 7.
        p.links.peer_port = 7;
        set_peer_port(p, r.n);
        EXPECT_EQ(p.links.peer_port, r.want);
    }
}

TEST(CallPort, StreamSlotQueuesFifteenAndDropsTheSixteenth)
{
    stream_slot s;
    reset_stream_slot(s);
    // From 9, fifteen pushes leave the write index at (9 + 15) % 16 = 8. One more would make it
    // equal the read index, which means empty, so one entry stays unused.
    s.write_index = s.read_index = 9; // the ring wraps on the way
    for (int i = 0; i < 15; i++)
        EXPECT_TRUE(stream_slot_push(s, str_from_int(i), 0));
    EXPECT_EQ(stream_slot_size(s), 15);
    int before = s.write_index;
    EXPECT_FALSE(stream_slot_push(s, str_from_cstr("x"), 0));
    EXPECT_EQ(s.write_index, before);
    EXPECT_EQ(stream_slot_size(s), 15);
    // The clock moves 80 per entry, although these payloads are one character long.
    EXPECT_EQ(s.entries[(9 + 1) % 16].timestamp - s.entries[9].timestamp, 80);
}

TEST(CallPort, ClaimingAndReleasingSlots)
{
    call_port p;
    EXPECT_TRUE(claim_stream_slot(p, 3, 0));
    EXPECT_TRUE(claim_stream_slot(p, 4, 1));
    EXPECT_FALSE(claim_stream_slot(p, 5, 0)) << "both taken";
    EXPECT_EQ(p.links.stream_slots[0].source_port, 3);
    EXPECT_EQ(p.links.stream_slots[1].source_port, 4);
    release_stream_slot(p, 4, 0);
    EXPECT_EQ(p.links.stream_slots[1].source_port, 4) << "kind must match too";
    release_stream_slot(p, 4, 1);
    EXPECT_EQ(p.links.stream_slots[1].source_port, -1);
    EXPECT_TRUE(claim_stream_slot(p, 5, 0));
    EXPECT_EQ(p.links.stream_slots[1].source_port, 5);
}

TEST(CallPort, UsableAddresses)
{
    // The length is given separately because the raw addresses contain zero bytes.
    static const struct { const char* raw; int n; int port; bool want; } rows[] = {
        { "\x7f\0\0\x01", 4, 4000, true },
        { "\0\0\0\0", 4, 4000, false },
        { "\x7f\0\0\x01", 4, 0, false },
        { "", 0, 4000, false },
    };
    for (const auto& r : rows) {
        socket_address a;
        a.address = str_from_bytes(r.raw, r.n);
        a.port = r.port;
        EXPECT_EQ(address_is_usable(a), r.want);
    }
}
