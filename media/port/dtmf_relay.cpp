// Keys and INFO bodies between the legs of a call.
#include "media/port/dtmf_relay.h"

#include <set>

#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_send.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "sip/dialog/call_leg.h"
#include "sip/dialog/dtmf_tone.h"

namespace {

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// Codes 0..31 of RFC 4733 3.2 that the control side acts on; 12..15
// (A-D) are left out on purpose: the services have no use for them and
// a phone's A-D keys must not dial.
static const struct {
    int event;
    char key;
} reported_keys[] = {
    {0, '0'}, {1, '1'}, {2, '2'}, {3, '3'}, {4, '4'}, {5, '5'}, {6, '6'}, {7, '7'}, {8, '8'}, {9, '9'},
    {10, '*'}, {11, '#'}, {16, 'R'}, {31, 'S'},
    {'0', '0'}, {'1', '1'}, {'2', '2'}, {'3', '3'}, {'4', '4'}, {'5', '5'}, {'6', '6'}, {'7', '7'},
    {'8', '8'}, {'9', '9'}, {'*', '*'}, {'#', '#'}, {'F', 'F'},
};

int event_payload_type(const call_port& p) { return codec_map_payload_type(p.codecs.pt_map, codec_telephone_event); }

uint32_t event_step(const call_port& p) { return static_cast<uint32_t>(p.rtp_tx.ptime) * 8; }

void put_u16(char* at, uint32_t v)
{
    at[0] = static_cast<char>(v >> 8);
    at[1] = static_cast<char>(v);
}

void put_u32(char* at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<char>(v >> (24 - 8 * i));
}

// The connected ports that are still allocated, in ascending order; a
// copy, since an INFO send may change the set.
std::set<int32_t> live_connected(const call_port& p)
{
    std::set<int32_t> out;
    for (int c : p.links.connected_ports)
        if (in_range(c) && !call_port_is_free(call_port_at(c)))
            out.insert(c);
    return out;
}

// The packet copies=times on every active socket (each copy captured) and
// to the multicast group; the counters as for that many packets.
void send_event_copies(int port, const str& packet, const str& plain, int copies)
{
    call_port& p = call_port_at(port);
    for (int i = 0; i < copies; i++)
        send_rtp_datagram(port, packet, plain);
    p.rtp_tx.tx_packets += static_cast<uint32_t>(copies);
    p.rtp_tx.tx_octets += static_cast<uint32_t>(copies * (string_length(packet) - 12));
    p.rtp_tx.tx_seq++;
    p.rtp_tx.tx_timestamp += event_step(p);
}

bool slot_in_use(const stream_slot& s) { return s.source_port >= 0; }

bool slot_head_is_event(const stream_slot& s)
{
    return stream_slot_size(s) > 0 && s.entries[s.read_index].codec == codec_telephone_event;
}

// RFC 4733 2.5.1.4: the end is sent three times with the same sequence
// number and duration, so that one lost packet does not lose the end.
void end_event(int port)
{
    call_port& p = call_port_at(port);
    if (event_payload_type(p) < 0) {
        send_inband_dtmf(port, p.tones.tx_event_code);
        tone_state_reset(p.tones.tone_tx);
    } else {
        p.tones.tx_event_duration += static_cast<int32_t>(event_step(p));
        str packet, plain;
        build_event_packet(port, p.tones.tx_event_code, p.tones.tx_event_duration, true, packet, plain);
        send_event_copies(port, packet, plain, 3);
        p.tones.tx_event_key = str();
    }
    for (stream_slot& s : p.links.stream_slots) {
        s.event_idle = 1;
        stream_slot_rewind(s);
    }
}

} // namespace

void handle_dtmf(int port, int event)
{
    for (const auto& k : reported_keys)
        if (k.event == event) {
            post_dtmf(port, k.key);
            return;
        }
}

void relay_dtmf(int port, int event)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (event_payload_type(p) >= 0)
        return;
    for (int c : live_connected(p))
        if (call_port_at(c).dialog.peer_allows_telephone_event)
            send_info_dtmf(c, event);
}

void relay_info_key(int port, int event)
{
    if (!in_range(port) || event < 0)
        return;
    // 100 ms at 8 kHz, the length RFC 4733 senders commonly give a key.
    constexpr int KEY_DURATION = 800;
    static uint32_t serial = 0;
    for (int c : live_connected(call_port_at(port))) {
        call_port& o = call_port_at(c);
        bool events = event_payload_type(o) >= 0;
        // Flash (16) and the like have no tones: INFO or nothing.
        if ((!events || event > 15) && o.dialog.peer_allows_telephone_event) {
            send_info_dtmf(c, event);
            continue;
        }
        if (event > 15)
            continue;
        // A leg that passes the other's packets through has no packet clock
        // of its own to carry a made event: it makes its own packets from now.
        if (o.rtp_rx.passthrough) {
            o.rtp_rx.passthrough = 0;
            start_sending(c);
        }
        // Any 4 bytes that differ from the last key's tell the events apart.
        serial++;
        str entry;
        char* b = writable(entry, 4);
        for (int i = 0; i < 4; i++)
            b[i] = static_cast<char>(serial >> (24 - 8 * i));
        str extra;
        append_char(extra, static_cast<char>(KEY_DURATION >> 8));
        append_char(extra, static_cast<char>(KEY_DURATION & 0xFF));
        if (!queue_event_in_stream_slot(o, port, 0, static_cast<int>(serial), entry, static_cast<uint8_t>(event)))
            continue;
        for (stream_slot& s : o.links.stream_slots)
            if (s.source_port == port && s.source_kind == 0)
                append(s.entries[0].audio, extra);
    }
}

void relay_aoc_info(int port, const str& body)
{
    if (!in_range(port))
        return;
    for (int c : live_connected(call_port_at(port)))
        send_aoc_info(c, body);
}

void relay_info_body(int port, const str& body)
{
    if (!in_range(port))
        return;
    for (int c : live_connected(call_port_at(port)))
        send_info_body(c, body);
}

void relay_telephone_event(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    for (const stream_slot& s : p.links.stream_slots)
        if (slot_in_use(s) && !s.event_idle && !slot_head_is_event(s)) {
            end_event(port);
            return;
        }
    const stream_slot* source = nullptr;
    for (const stream_slot& s : p.links.stream_slots)
        if (slot_in_use(s) && !s.event_idle) {
            source = &s;
            break;
        }
    if (source == nullptr)
        return;
    const str& entry = source->entries[source->read_index].audio;
    if (string_length(entry) < 5)
        return;
    str key = str_left(entry, 4);
    if (!equals(key, p.tones.tx_event_key)) {
        p.tones.tx_event_key = str_copy(key);
        p.tones.tx_event_timestamp = static_cast<int32_t>(p.rtp_tx.tx_timestamp);
        p.tones.tx_event_code = static_cast<uint8_t>(string_char_at(entry, 4));
        p.tones.tx_event_duration = 0;
    }
    // A key that came as INFO carries its length (bytes 5-6): nothing will
    // end it but the clock.
    if (string_length(entry) >= 7) {
        int wanted = (string_char_at(entry, 5) << 8) | string_char_at(entry, 6);
        if (p.tones.tx_event_duration + static_cast<int32_t>(event_step(p)) >= wanted &&
            p.tones.tx_event_duration > 0) {
            end_event(port);
            return;
        }
    }
    if (event_payload_type(p) < 0) {
        p.tones.tx_event_duration += static_cast<int32_t>(event_step(p));
        send_inband_dtmf(port, p.tones.tx_event_code);
        return;
    }
    p.tones.tx_event_duration += static_cast<int32_t>(event_step(p));
    str packet, plain;
    build_event_packet(port, p.tones.tx_event_code, p.tones.tx_event_duration, false, packet, plain);
    send_event_copies(port, packet, plain, 1);
}

void build_event_packet(int port, int event, int duration, bool end, str& packet, str& plain)
{
    call_port& p = call_port_at(port);
    packet = str();
    char* h = writable(packet, 12);
    h[0] = static_cast<char>(0x80);
    int payload_type = event_payload_type(p) & 0x7F;
    h[1] = static_cast<char>(payload_type | (p.tones.tx_event_marker_done ? 0 : 0x80));
    put_u16(h + 2, p.rtp_tx.tx_seq & 0xFFFF);
    put_u32(h + 4, static_cast<uint32_t>(p.tones.tx_event_timestamp));
    for (int i = 0; i < 4; i++)
        h[8 + i] = static_cast<char>(string_char_at(p.rtp_tx.tx_ssrc, i));
    p.tones.tx_event_marker_done = 1;
    // The next audio packet starts a talk spurt (RFC 3551 4.1).
    p.rtp_tx.tx_marker_done = 0;
    str payload;
    char* b = writable(payload, 4);
    b[0] = static_cast<char>(event);
    b[1] = static_cast<char>(end ? 0x8A : 0x0A);
    put_u16(b + 2, static_cast<uint32_t>(duration) & 0xFFFF);
    plain = str_copy(packet);
    append(plain, payload);
    if (!string_is_empty(p.srtp.srtp_tx_key)) {
        append(packet, srtp_encrypt(p.srtp.srtp_tx, payload, p.rtp_tx.tx_seq));
        append(packet, srtp_auth_tag(p.srtp.srtp_tx, packet, p.rtp_tx.tx_seq));
    } else {
        append(packet, payload);
    }
}

void send_inband_dtmf(int port, int event)
{
    call_port& p = call_port_at(port);
    if (p.codecs.codec < 0)
        return;
    int payload_type = codec_map_payload_type(p.codecs.pt_map, p.codecs.codec);
    if (payload_type < 0)
        return;
    str audio;
    int frames = p.rtp_tx.ptime >= 10 ? p.rtp_tx.ptime / 10 : 1;
    for (int i = 0; i < frames; i++)
        append(audio, dtmf_tone_frame(p.tones.tone_tx, event));
    if (!p.rtp_tx.tx_marker_done)
        codec_state_reset_encoder(p.coders.codec_state_tx, p.codecs.codec);
    send_rtp_inband_payload(port, encode_audio(p.coders.codec_state_tx, p.codecs.codec, audio), payload_type);
}
