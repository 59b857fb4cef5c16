// Keys from one leg to the control side and to the other legs: RFC 4733
// packets in through the receive path, out of the other port's media
// clock as events or as tones; INFO to legs that take keys as INFO.
#include "media/port/dtmf_relay.h"

#include <gtest/gtest.h>

#include "runtime/clock.h"

#include <cmath>
#include <cstring>

#include "media/codec/g711.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp.h"
#include "media/rtp/rtp_test_util.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

using namespace rtp_test;

namespace {

constexpr int64_t MS = 1000000;

// The characters of the type-15 messages posted since the last take.
std::string posted_keys()
{
    std::string keys;
    for (const std::string& raw : srv_test::take_posted()) {
        str buffer = from_std(raw);
        int type = 0;
        str value;
        while (tlv_next(buffer, type, value)) {
            if (type != 15)
                continue;
            int code = 0;
            str field;
            while (tlv_next(value, code, field))
                if (code == 46)
                    keys += to_std(field);
        }
    }
    return keys;
}

// Power of one frequency in 8 kHz samples (Goertzel).
double power_at(const std::vector<int16_t>& s, double hz)
{
    double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
        double q0 = k * q1 - q2 + v;
        q2 = q1;
        q1 = q0;
    }
    return q1 * q1 + q2 * q2 - k * q1 * q2;
}

std::vector<int16_t> ulaw_samples(const std::string& payload)
{
    str lin = ulaw_to_linear(from_std(payload));
    std::vector<int16_t> out(static_cast<size_t>(string_length(lin) / 2));
    std::memcpy(out.data(), str_peek(lin), out.size() * 2);
    return out;
}

class DtmfRelay : public media_fixture {
protected:
    int a = -1; // where the key arrives
    int b = -1; // the leg it is relayed to
    receiver out;
    socket_address peer = address("127.0.0.1", 40000);
    int64_t now = 5000 * MS;

    void SetUp() override
    {
        media_fixture::SetUp();
        srv_test::set_setting("time_before_dtmf", "0");
        a = make_port("a");
        b = make_port("b");
        call_port_at(a).sockets.sdp_rtp_address = peer;
        call_port_at(a).codecs.codec = codec_pcmu;
        call_port_at(b).codecs.codec = codec_pcmu;
        send_to(b, out);
        ASSERT_TRUE(set_rtp_dest(a, {b}));
        srv_test::take_posted();
    }

    // One event packet of key code at the source, then b's packet time.
    void event_in(int code, uint16_t seq, uint32_t ts, int duration, bool end, bool marker = false)
    {
        rtp_fields f;
        f.marker = marker;
        f.payload_type = 101;
        f.seq = seq;
        f.ts = ts;
        std::string payload{static_cast<char>(code), static_cast<char>(end ? 0x8A : 0x0A),
                            static_cast<char>(duration >> 8), static_cast<char>(duration)};
        now += 20 * MS;
        on_rtp(a, from_std(rtp_packet(f, payload)), peer, now);
        send_rtp(b);
    }

    // A key held for 200 ms in 20 ms packets, its three ends, one more
    // packet time of b.
    void key_of(int code)
    {
        for (int i = 0; i < 10; i++)
            event_in(code, static_cast<uint16_t>(100 + i), 8000, 160 * (i + 1), false, i == 0);
        for (int i = 0; i < 3; i++)
            event_in(code, 110, 8000, 1760, true);
        send_rtp(b);
    }
};

} // namespace

TEST(DtmfReport, PostsOnlyTheKeysOfTheTable)
{
    mutex_lock(srv_run_mutex, "test", 1);
    srv_test::reset_ports();
    static const struct {
        int event;
        const char* want;
    } rows[] = {
        {0, "0"}, {9, "9"}, {10, "*"}, {11, "#"}, {16, "R"}, {31, "S"}, {'7', "7"}, {'*', "*"},
        {'#', "#"}, {'F', "F"}, {12, ""}, {15, ""}, {17, ""}, {'A', ""}, {'R', ""}, {-1, ""}, {255, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        handle_dtmf(3, r.event);
        EXPECT_EQ(posted_keys(), r.want);
    }
    mutex_unlock(srv_run_mutex, "test", 2);
}

TEST_F(DtmfRelay, HeldKeyGoesOutAsOneEventWithThreeIdenticalEnds)
{
    // b talked before: the event starts a new spurt with the marker.
    call_port_at(b).rtp_tx.tx_marker_done = 1;
    uint32_t ts0 = call_port_at(b).rtp_tx.tx_timestamp;
    uint16_t seq0 = static_cast<uint16_t>(call_port_at(b).rtp_tx.tx_seq);
    key_of(5);
    std::vector<std::string> sent = out.take();
    // Only the end is an event packet of b's last packet time: audio may
    // follow it.
    ASSERT_GE(sent.size(), 13u);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        const std::string& pk = sent[static_cast<size_t>(i)];
        ASSERT_EQ(pk.size(), 16u);
        EXPECT_EQ(static_cast<uint8_t>(pk[1]), i == 0 ? 0x80 + 101 : 101);
        EXPECT_EQ(be16(pk, 2), static_cast<uint16_t>(seq0 + i));
        EXPECT_EQ(be32(pk, 4), ts0);
        EXPECT_EQ(pk[12], 5);
        EXPECT_EQ(static_cast<uint8_t>(pk[13]), 0x0A);
        EXPECT_EQ(be16(pk, 14), 160 * (i + 1));
    }
    EXPECT_EQ(sent[10], sent[11]);
    EXPECT_EQ(sent[11], sent[12]);
    EXPECT_EQ(be16(sent[10], 2), static_cast<uint16_t>(seq0 + 10));
    EXPECT_EQ(static_cast<uint8_t>(sent[10][13]), 0x8A);
    EXPECT_EQ(be16(sent[10], 14), 1760);
    EXPECT_EQ(be32(sent[10], 4), ts0);
    EXPECT_EQ(call_port_at(b).rtp_tx.tx_packets, 13u);
    EXPECT_TRUE(string_is_empty(call_port_at(b).tones.tx_event_key));
    for (const stream_slot& s : call_port_at(b).links.stream_slots)
        EXPECT_TRUE(s.event_idle);
    // The key was reported once.
    EXPECT_EQ(posted_keys(), "5");
}

// sip-tester's key files all carry one RTP timestamp: a marked packet after
// an end is a new key, while the three ends of one key stay one key.
TEST_F(DtmfRelay, KeysThatReuseOneTimestampAreEachReported)
{
    key_of(1);
    key_of(4);
    key_of(4);
    EXPECT_EQ(posted_keys(), "144");
}

// A phone that sends nothing before its key (silence suppression, a played
// key file) is heard once the call has been up for time_before_dtmf.
TEST_F(DtmfRelay, KeyWithoutEarlierAudioCountsTheTimeSinceTheAnswer)
{
    srv_test::set_setting("time_before_dtmf", "330");
    static const struct { int64_t answered_ago_ms; const char* want; } rows[] = {
        {0, ""}, {100, ""}, {400, "5"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answered_ago_ms);
        call_port_at(a).rtp_rx.rx_packets = 0;
        call_port_at(a).tones.last_event_timestamp = 0;
        call_port_at(a).timing.answer_time = r.answered_ago_ms == 0 ? 0 : clock_now_ns() - r.answered_ago_ms * MS;
        srv_test::take_posted();
        key_of(5);
        EXPECT_EQ(posted_keys(), r.want);
    }
}

// A key that came as INFO goes to an RFC 4733 leg as one event of 100 ms:
// growing durations on one timestamp, then three identical ends; a leg that
// passed packets through makes its own from then on.
TEST_F(DtmfRelay, InfoKeyBecomesAnEventOnAnRfc4733Leg)
{
    ASSERT_GE(codec_map_payload_type(call_port_at(b).codecs.pt_map, codec_telephone_event), 0);
    // b passed a's packets through: it makes its own from the key on.
    call_port_at(b).rtp_rx.passthrough = 1;
    relay_info_key(a, 7);
    EXPECT_EQ(call_port_at(b).rtp_rx.passthrough, 0);
    for (int i = 0; i < 12; i++)
        send_rtp(b);
    std::vector<std::string> events;
    for (const std::string& pk : out.take())
        if ((pk[1] & 0x7F) == 101)
            events.push_back(pk);
    ASSERT_GE(events.size(), 6u);
    size_t ends = 0;
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i][12], 7);
        EXPECT_EQ(be32(events[i], 4), be32(events[0], 4));
        ends += (static_cast<uint8_t>(events[i][13]) & 0x80) != 0;
    }
    EXPECT_EQ(ends, 3u);
    EXPECT_EQ(events[events.size() - 1], events[events.size() - 3]);
    EXPECT_GE(be16(events.back(), 14), 800);
    for (const stream_slot& s : call_port_at(b).links.stream_slots)
        EXPECT_TRUE(s.event_idle);
}

TEST_F(DtmfRelay, LegWithoutTelephoneEventHearsTheKeyTones)
{
    payload_type_map pcmu_only;
    codec_map_add(pcmu_only, 0, codec_pcmu);
    call_port_at(b).codecs.pt_map = pcmu_only;
    key_of(5);
    std::vector<std::string> sent = out.take();
    // Ten packets while the key is held and one after its end.
    ASSERT_EQ(sent.size(), 11u);
    std::vector<int16_t> all;
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sent[i].size(), 12u + 160u);
        EXPECT_EQ(sent[i][1] & 0x7F, 0);
        std::vector<int16_t> s = ulaw_samples(sent[i].substr(12));
        all.insert(all.end(), s.begin(), s.end());
        EXPECT_GT(power_at(s, 770), 5 * power_at(s, 697));
        EXPECT_GT(power_at(s, 1336), 5 * power_at(s, 1477));
    }
    // Over the whole key the two tones stand far above the other six.
    for (double other : {697.0, 852.0, 941.0, 1209.0, 1477.0, 1633.0}) {
        SCOPED_TRACE(other);
        EXPECT_GT(power_at(all, 770), 100 * power_at(all, other));
        EXPECT_GT(power_at(all, 1336), 100 * power_at(all, other));
    }
}

TEST_F(DtmfRelay, EventWithoutTonesIsSilenceAndNotReported)
{
    payload_type_map pcmu_only;
    codec_map_add(pcmu_only, 0, codec_pcmu);
    call_port_at(b).codecs.pt_map = pcmu_only;
    key_of(12);
    std::vector<std::string> sent = out.take();
    ASSERT_EQ(sent.size(), 11u);
    for (const std::string& pk : sent)
        for (int16_t v : ulaw_samples(pk.substr(12)))
            ASSERT_EQ(v, 0);
    EXPECT_EQ(posted_keys(), "");
}

TEST_F(DtmfRelay, EndDropsAudioQueuedBehindTheEvent)
{
    event_in(5, 100, 8000, 160, false);
    stream_slot& s = call_port_at(b).links.stream_slots[0];
    // Audio lands behind the event entry; the end empties the slot.
    stream_slot_push(s, str_fill_byte(0x55, 160), codec_pcmu);
    stream_slot_rewind(s);
    stream_slot_push(s, str_fill_byte(0x55, 160), codec_pcmu);
    send_rtp(b);
    EXPECT_EQ(stream_slot_size(s), 0);
    EXPECT_TRUE(s.event_idle);
}

TEST_F(DtmfRelay, EventPacketIsProtectedLikeAudio)
{
    call_port& p = call_port_at(b);
    p.tones.tx_event_timestamp = 1234;
    p.rtp_tx.tx_seq = 77;
    str plain_packet, plain_copy;
    build_event_packet(b, 3, 480, false, plain_packet, plain_copy);
    EXPECT_EQ(to_std(plain_packet), to_std(plain_copy));
    EXPECT_EQ(string_length(plain_packet), 16);
    EXPECT_EQ(p.tones.tx_event_marker_done, 1);
    EXPECT_EQ(p.rtp_tx.tx_marker_done, 0);

    p.srtp.srtp_tx_key = str_fill_byte(0x11, 30);
    srtp_context_set_key(p.srtp.srtp_tx, str_fill_byte(0x11, 16), str_fill_byte(0x22, 14), p.rtp_tx.tx_ssrc);
    str secure, copy;
    build_event_packet(b, 3, 480, false, secure, copy);
    // The second packet of the event carries no marker.
    EXPECT_EQ(to_std(copy), to_std(plain_packet).substr(0, 1) + std::string(1, 101) + to_std(plain_packet).substr(2));
    EXPECT_GT(string_length(secure), 16);
    EXPECT_EQ(to_std(secure).substr(0, 12), to_std(copy).substr(0, 12));
    EXPECT_NE(to_std(secure).substr(12, 4), to_std(copy).substr(12, 4));
}

namespace {

// Two legs of one call with SIP dialogs; INFO goes out through the SIP
// layer's senders as messages 58.
class InfoRelay : public ::testing::Test {
protected:
    int a = -1;
    int b = -1;
    void SetUp() override
    {
        leg_test::reset();
        a = leg_test::dialog_port();
        b = allocate_call_port(from_std("leg2"), from_std("there"));
        call_port& pb = call_port_at(b);
        pb.call_id = from_std("leg2");
        name_addr_from_text(pb.headers.local_party, from_std("<sip:101@pbx.example>;tag=there"));
        name_addr_from_text(pb.headers.remote_party, from_std("<sip:303@192.0.2.10:5070>;tag=far"));
        name_addr target;
        name_addr_from_text(target, from_std("<sip:303@192.0.2.10:5070>"));
        pb.route.route_set[from_std("far")] = {target};
        call_port_at(a).links.connected_ports = {b};
        leg_test::posts();
    }
};

} // namespace

TEST_F(InfoRelay, KeysGoAsInfoOnlyWhereNoEventPathExists)
{
    static const struct {
        bool peer_allows;
        bool source_has_event_type;
        int event;
        const char* body;
    } rows[] = {
        {true, false, 11, "Signal= #\r\nDuration= 160"},
        {true, false, 5, "Signal= 5\r\nDuration= 160"},
        {false, false, 5, nullptr},
        // The key already travels as RFC 4733 packets.
        {true, true, 5, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        call_port_at(b).dialog.peer_allows_telephone_event = r.peer_allows;
        payload_type_map_clear(call_port_at(a).codecs.pt_map);
        if (r.source_has_event_type)
            codec_map_add(call_port_at(a).codecs.pt_map, 101, codec_telephone_event);
        relay_dtmf(a, r.event);
        std::vector<std::string> sent = leg_test::sent();
        if (r.body == nullptr) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rfind("INFO sip:303@192.0.2.10:5070", 0), 0u);
        EXPECT_TRUE(leg_test::has_line(sent[0], "Content-Type: application/dtmf-relay"));
        EXPECT_NE(sent[0].find(std::string("\r\n") + r.body), std::string::npos);
    }
}

// An INFO key goes on as INFO to a leg without telephone-event whose peer
// takes INFO, flash included; a leg that takes neither gets no INFO.
TEST_F(InfoRelay, InfoKeysGoAsInfoWhereTheLegHasNoEvents)
{
    static const struct { bool peer_allows; int event; size_t infos; } rows[] = {
        {true, 5, 1}, {true, 16, 1}, {false, 16, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        call_port_at(b).dialog.peer_allows_telephone_event = r.peer_allows;
        payload_type_map_clear(call_port_at(b).codecs.pt_map);
        relay_info_key(a, r.event);
        std::vector<std::string> sent = leg_test::sent();
        ASSERT_EQ(sent.size(), r.infos);
        if (r.infos == 1) {
            EXPECT_TRUE(leg_test::has_line(sent[0], "Content-Type: application/dtmf-relay"));
        }
    }
}

TEST_F(InfoRelay, OtherBodiesKeepTheirTextAsPlainOrAdviceOfCharge)
{
    relay_info_body(a, from_std("<b>hello</b>"));
    relay_aoc_info(a, from_std("<aoc/>"));
    std::vector<std::string> sent = leg_test::sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(leg_test::has_line(sent[0], "Content-Type: text/plain"));
    EXPECT_NE(sent[0].find("\r\n<b>hello</b>"), std::string::npos);
    EXPECT_TRUE(leg_test::has_line(sent[1], "Content-Type: application/vnd.etsi.aoc+xml"));
    // A leg that is gone gets nothing.
    erase_call_port(b);
    leg_test::posts();
    relay_info_body(a, from_std("x"));
    EXPECT_TRUE(leg_test::sent().empty());
}

// Keys heard in the first 330 ms of media (a phone's own start-up tones,
// a redialled number's tail) are not reported; the relay still happens.
TEST_F(DtmfRelay, KeyBeforeTimeBeforeDtmfIsNotReported)
{
    static const struct {
        int audio_packets;
        const char* want;
    } rows[] = {{15, ""}, {16, "5"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.audio_packets);
        TearDown();
        SetUp();
        srv_test::set_setting("time_before_dtmf", "330");
        rtp_fields f;
        for (int i = 0; i < r.audio_packets; i++) {
            f.seq = static_cast<uint16_t>(i + 1);
            f.ts = static_cast<uint32_t>(160 * i);
            now += 20 * MS;
            on_rtp(a, from_std(rtp_packet(f, std::string(160, '\xff'))), peer, now);
        }
        srv_test::take_posted();
        key_of(5);
        EXPECT_EQ(posted_keys(), r.want);
        std::vector<std::string> sent = out.take();
        int events = 0;
        for (const std::string& pk : sent)
            events += (pk[1] & 0x7F) == 101;
        EXPECT_GE(events, 13);
    }
}

// An INFO received on one leg: its key reaches the control side as the
// character, and an HTML body goes on to the other leg as plain text.
TEST_F(InfoRelay, ReceivedInfoKeysAreReportedAndBodiesRelayed)
{
    static const struct {
        const char* type;
        const char* body;
        const char* key;
        const char* relayed_type;
    } rows[] = {
        {"application/dtmf-relay", "Signal=#\r\nDuration=160\r\n", "#", nullptr},
        {"application/dtmf", "7\r\n", "7", nullptr},
        {"application/dtmf-relay", "Signal=R\r\nDuration=160\r\n", "R", nullptr},
        {"application/dtmf-relay", "Signal=A\r\n", "", nullptr},
        {"text/html", "<i>x</i>", "", "Content-Type: text/plain"},
    };
    int cseq = 5;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        sip_message info = leg_test::received("INFO sip:101@pbx.example SIP/2.0",
                                              "CSeq: " + std::to_string(cseq++) + " INFO\r\nContent-Type: " +
                                                  r.type + "\r\n",
                                              r.body, a);
        handle_info(a, info);
        std::string keys;
        std::vector<std::string> sent;
        for (auto& m : leg_test::posts()) {
            if (m.type == 15)
                keys += m.fields.at(46);
            if (m.type == 58 && m.form().find("INFO sip:303") != std::string::npos)
                sent.push_back(sip_test::form_text(m.form()));
        }
        EXPECT_EQ(keys, r.key);
        if (r.relayed_type == nullptr) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(leg_test::has_line(sent[0], r.relayed_type)) << sent[0];
            EXPECT_NE(sent[0].find("<i>x</i>"), std::string::npos);
        }
    }
}
