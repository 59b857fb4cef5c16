// The call-port record: construction, copy and release in member order.
#include "media/port/call_port.h"

#include <iterator>

#include "media/port/call_port_members.h"
#include "media/port/port_services.h"
#include "sip/message/sdp_session.h"

// Carries over the two destinations and the last packet time only; anything else in an entry
// starts at its default. Entries dst had before are dropped.
static void copy_extra_streams(std::map<int32_t, extra_media_stream>& dst,
                               const std::map<int32_t, extra_media_stream>& src)
{
    dst.clear();
    for (const auto& [index, stream] : src) {
        extra_media_stream& d = dst[index];
        d.rtp_destination = stream.rtp_destination;
        d.rtcp_destination = stream.rtcp_destination;
        d.last_packet_ns = stream.last_packet_ns;
    }
}

call_port::call_port()
{
    reset_stream_slot(links.stream_slots[0]);
    reset_stream_slot(links.stream_slots[1]);
}

// Runs the default constructor first, because the assignment closes this record's own sockets and
// so needs them in their initial state.
call_port::call_port(const call_port& other) : call_port()
{
    call_port_copy(*this, other);
}

call_port& call_port::operator=(const call_port& other)
{
    return call_port_assign(*this, other);
}

void call_port_copy(call_port& dst, const call_port& src)
{
    call_port_assign(dst, src);
}

call_port& call_port_assign(call_port& dst, const call_port& src)
{
    // Needed for more than speed: going on would close the record's own sockets and clear its
    // extra streams before reading them.
    if (&dst == &src)
        return dst;
// One macro for each kind of member; CALL_PORT_MEMBERS applies the fitting one to every member it
// lists. COPY_S takes nothing from src and just closes the socket dst holds.
#define COPY_F(m) dst.m = src.m;
#define COPY_S(m) udp_close(dst.m);
#define COPY_A(m) std::copy(std::begin(src.m), std::end(src.m), std::begin(dst.m));
#define COPY_T(m) timeout_assign(dst.m, src.m);
#define COPY_C(m) codec_state_copy(dst.m, src.m);
#define COPY_E(m) copy_extra_streams(dst.m, src.m);
    CALL_PORT_MEMBERS(COPY_F, COPY_S, COPY_A, COPY_T, COPY_C, COPY_E)
#undef COPY_F
#undef COPY_S
#undef COPY_A
#undef COPY_T
#undef COPY_C
#undef COPY_E
    return dst;
}

void call_port_init(call_port& p)
{
    // Built on the first call and kept, so that later calls only assign from it.
    static const call_port fresh;
    call_port_assign(p, fresh);
}

void call_port_destroy(call_port& p)
{
    // Reverse member order: timers first, as they name the port.
    codec_state_init(p.coders.relay_decoder);
    codec_state_init(p.coders.slot_decoder_1);
    codec_state_init(p.coders.slot_decoder_0);
    clear(p.dialog.invite_timer_2);
    clear(p.timing.abs_timer);
    clear(p.timing.rtp_timer);
    codec_state_init(p.coders.codec_state_tx);
    udp_close(p.t38.t38_socket_v6);
    udp_close(p.t38.t38_socket_v4);
    p.sockets.extra_media_sockets.clear();
    clear(p.rtcp.rtcp_timer);
    codec_state_init(p.coders.codec_state_rx);
    p.rec.recorders.clear();
    clear(p.dialog.invite_timer);
    udp_close(p.sockets.rtcp_socket_v6);
    udp_close(p.sockets.rtp_socket_v6);
    udp_close(p.sockets.rtcp_socket_v4);
    udp_close(p.sockets.rtp_socket_v4);
}

int recording_queue_size(const call_port& p)
{
    // The write index may have wrapped past the read index: write 2 and read 14 give -12, and
    // adding 16 makes 4.
    int n = p.rec.recording_queue_write - p.rec.recording_queue_read;
    return n < 0 ? n + STREAM_SLOT_ENTRIES : n;
}

void set_peer_port(call_port& p, int n)
{
    if (n >= 0 && n < CALL_PORT_COUNT)
        p.links.peer_port = n;
}

void set_srtp_request(call_port& p, bool on)
{
    // Turning the request off leaves media_profile as it was.
    p.srtp.srtp_request = on ? 1 : 0;
    if (on)
        p.srtp.media_profile = str_from_cstr("RTP/SAVP");
}

void set_max_call_duration(call_port& p, int seconds)
{
    // Zero or less arms nothing and leaves a timer that is already running alone.
    if (seconds > 0)
        set_abs_timeout(p.port_index, seconds, str_from_cstr("Maximum call duration"));
}

bool address_is_usable(const socket_address& a)
{
    if (a.port == 0 || string_is_empty(a.address))
        return false;
    static const uint8_t any4[4] = {0, 0, 0, 0};
    // The length is tested first, so that four bytes are there to compare.
    return !(string_length(a.address) == 4 && equals_bytes(a.address, any4, 4));
}

int stream_slot_size(const stream_slot& s)
{
    int n = s.write_index - s.read_index;
    return n < 0 ? n + STREAM_SLOT_ENTRIES : n;
}

void stream_slot_rewind(stream_slot& s)
{
    s.read_index = 0;
    s.write_index = 0;
}

void reset_stream_slot(stream_slot& s)
{
    s.event_idle = 1;
    s.source_port = -1;
    s.source_kind = -1;
    s.read_index = 0;
    s.write_index = 0;
}

bool claim_stream_slot(call_port& p, int source_port, int kind)
{
    for (stream_slot& s : p.links.stream_slots) {
        // A source_port below 0 marks a free slot, so callers must pass a real port number for the
        // claim to hold.
        if (s.source_port >= 0)
            continue;
        // Drops whatever the slot's former source left queued; the entries themselves stay in
        // place.
        stream_slot_rewind(s);
        s.source_port = source_port;
        s.source_kind = kind;
        return true;
    }
    return false;
}

void release_stream_slot(call_port& p, int source_port, int kind)
{
    for (stream_slot& s : p.links.stream_slots)
        if (s.source_port == source_port && s.source_kind == kind)
            reset_stream_slot(s);
}

bool stream_slot_push(stream_slot& s, const str& audio, int codec)
{
    if (stream_slot_size(s) >= STREAM_SLOT_MAX_QUEUED)
        return false;
    // Adding 16 before taking 1 away keeps the index from going negative: write index 0 gives 15,
    // not -1.
    int previous = (s.write_index + STREAM_SLOT_ENTRIES - 1) % STREAM_SLOT_ENTRIES;
    stream_slot_entry& e = s.entries[s.write_index];
    e.audio = audio;
    e.codec = codec;
    // 80 samples are 10 ms at 8 kHz. The previous entry is read even when it has been played
    // already, so timestamps run on across an empty ring, and after a queued event they count on
    // from its value.
    e.timestamp = s.entries[previous].timestamp + 80;
    s.write_index = (s.write_index + 1) % STREAM_SLOT_ENTRIES;
    return true;
}

bool queue_event_in_stream_slot(call_port& p, int source_port, int kind, int value,
                                const str& payload, uint8_t extra)
{
    for (stream_slot& s : p.links.stream_slots) {
        if (s.source_port != source_port || s.source_kind != kind)
            continue;
        // Works on a copy, so that the extra byte is not added to the caller's payload.
        str bytes = str_copy(payload);
        append_char(bytes, extra);
        stream_slot_entry& e = s.entries[0];
        e.audio = bytes;
        e.codec = codec_telephone_event;
        e.timestamp = value;
        // Indexes 0 and 1 leave the event as the only queued entry; audio still waiting in the
        // ring is skipped.
        s.read_index = 0;
        s.write_index = 1;
        return true;
    }
    return false;
}
