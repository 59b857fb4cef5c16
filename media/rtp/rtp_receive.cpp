// The receive path of a call port's RTP socket and the media loop's source
// of the call ports' sockets.
//
// A datagram is sorted by its first bytes (STUN 0/1, DTLS 20..23, RTCP on
// the RTP port, ZRTP 0x10, else RTP); RTP is then checked for its source
// and stream, counted, and handed to the consumers in a fixed order: the
// jitter buffer (local decoding), fax, RFC 4733 events, in-band detection,
// constant tone, recording, conference, and the connected ports.
//
// on_rtp's steps, one function each, in this order:
//   rtp_classify              STUN, DTLS, RTCP, ZRTP and non-RTP go elsewhere
//   rtp_read_header           header length, payload, SSRC
//   rtp_check_source          the peer or a source that may latch; new SSRCs
//   rtp_unprotect             extended sequence number, SRTP, capture
//   rtp_accept                an ICE leg waits for its keys; the peer latches
//   rtp_count                 counters, jitter, XR; repeats stop here
//   rtp_learn_event_type      the telephone-event payload type
//   rtp_decode                the jitter buffer, when a consumer wants audio
//   rtp_to_audio_fax          fax over audio takes the packet
//   rtp_events                RFC 4733 events reported and relayed
//   rtp_detect_inband         in-band DTMF and fax tone
//   rtp_detect_constant_tone  a constant tone hangs up
//   rtp_to_recorders          recording and listeners
//   rtp_to_conference         conference input
//   rtp_to_connected          the connected ports
#include "media/rtp/rtp_receive.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/fax/t38_port.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/rtp/jitter_buffer.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/media_stun.h"
#include "media/rtp/passthrough.h"
#include "media/rtp/srtp.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/profiler.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/dtmf_records.h"
#include "sip/dialog/sip_common.h"

namespace {

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

bool same_address(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

uint32_t u16_at(const str& s, int i)
{
    return static_cast<uint32_t>(string_char_at(s, i) << 8 | string_char_at(s, i + 1));
}

uint32_t u32_at(const str& s, int i) { return u16_at(s, i) << 16 | u16_at(s, i + 2); }

void log_line(const call_port& p, int level, const str& line)
{
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain))
        log_add_message_domain(LOG_MEDIA, level, p.log_domain, line, empty_str);
}

void capture(int port, const str& datagram, const socket_address& source, int64_t arrival)
{
    call_port& p = call_port_at(port);
    if (pcap_is_active(p))
        pcap_add_rtp(port, datagram, source, p.sockets.local_rtp_address, arrival);
}

// DTLS, ZRTP and forwarded media move the peer only from a source that
// plain RTP could latch too.
bool relay_source_ok(int port, const socket_address& source, int64_t arrival)
{
    const call_port& p = call_port_at(port);
    return same_address(source, p.sockets.rtp_peer) || rtp_source_may_latch(port, source, arrival);
}

// The connected ports for a walk that may change them (a delivery can end
// a call). Most ports feed one or two others, so the copy mostly lives on
// the stack: a set's copy cost an allocation per packet.
class connected_copy {
public:
    explicit connected_copy(const std::set<int32_t>& ports) : count_(ports.size())
    {
        if (count_ <= INLINE_PORTS) {
            std::copy(ports.begin(), ports.end(), inline_);
        } else {
            more_.assign(ports.begin(), ports.end());
            first_ = more_.data();
        }
    }
    connected_copy(const connected_copy&) = delete;
    connected_copy& operator=(const connected_copy&) = delete;
    const int32_t* begin() const { return first_; }
    const int32_t* end() const { return first_ + count_; }

private:
    static constexpr size_t INLINE_PORTS = 8;
    int32_t inline_[INLINE_PORTS];
    std::vector<int32_t> more_;
    const int32_t* first_ = inline_;
    size_t count_;
};

// Every allocated connected port sends the datagram on unchanged, under
// the datagram's own SSRC.
void relay_unchanged(int port, const str& datagram, int64_t arrival)
{
    call_port& p = call_port_at(port);
    for (int c : connected_copy(p.links.connected_ports)) {
        if (!in_range(c) || call_port_is_free(call_port_at(c)))
            continue;
        call_port_at(c).rtp_tx.tx_ssrc = substr(datagram, 8, 4);
        send_rtp_passthrough(c, datagram, arrival);
    }
}

void count_foreign(int port, const str& datagram, const socket_address& source, int64_t arrival)
{
    call_port& p = call_port_at(port);
    if (p.sockets.foreign_source_count > 99) {
        if (log_enabled(LOG_MEDIA, 5)) {
            str line;
            str_format3(line, "Port %d: Ignoring media from %s (0x%x)", format_arg_int(port),
                        format_arg_string(format_ip_port(source)), format_arg_unsigned(u32_at(datagram, 8)));
            log_line(p, 5, line);
        }
        p.sockets.foreign_source_count = 0;
    } else {
        p.sockets.foreign_source_count++;
    }
    capture(port, datagram, source, arrival);
}

void adopt_ssrc(int port, const str& ssrc)
{
    call_port& p = call_port_at(port);
    p.rtp_rx.rx_ssrc = ssrc;
    p.sockets.foreign_source_count = 0;
    p.rtp_rx.rx_highest_seq = 0x8000;
    if (!string_is_empty(p.srtp.srtp_rx_key))
        update_srtp_rx_keys(port);
}

// Authenticates and decrypts an SRTP packet; false when no roll-over
// guess matches (counted, logged at 10, 100 and 1000).
// A replayed packet (RFC 3711 3.3.2) is dropped too, without counting.
bool srtp_receive(int port, const str& datagram, str& payload, const str& ssrc, uint32_t sequence, bool& restarted)
{
    call_port& p = call_port_at(port);
    srtp_context& ctx = p.srtp.srtp_rx;
    int tag_length = ctx.tag_length;
    if (tag_length > 0) {
        // The MKI sits between payload and tag and is not authenticated.
        int mki = ctx.mki_length > 0 ? ctx.mki_length : 0;
        str tag = str_right(payload, tag_length);
        payload = str_left(payload, string_length(payload) - tag_length - mki);
        str authenticated = str_left(datagram, string_length(datagram) - tag_length - mki);
        static const int deltas[] = {0, 1, -1, 2, 3, 255};
        int32_t roc_before = ctx.roc;
        bool ok = false;
        for (int delta : deltas)
            if (srtp_check_auth_tag(ctx, tag, authenticated, delta)) {
                ok = true;
                break;
            }
        if (ok) {
            // A sender that started again at ROC 0 (guess 255, or -1 from
            // ROC 1) gets a fresh window.
            int64_t index = static_cast<int64_t>(ctx.roc) << 16 | sequence;
            bool restart = ctx.roc == 0 && roc_before != 0;
            int64_t highest = ctx.replay_highest;
            if (!srtp_replay_accept(ctx, ssrc, index, restart)) {
                ctx.roc = roc_before;
                return false;
            }
            restarted = restart && highest - index >= 64;
        }
        if (!ok) {
            p.srtp.srtp_auth_failures++;
            int n = p.srtp.srtp_auth_failures;
            if ((n == 10 || n == 100 || n == 1000) && log_enabled(LOG_MEDIA, 4)) {
                str line;
                str_format2(line, "Port %d: Dropped %d SRTP packets with wrong MAC", format_arg_int(port),
                            format_arg_int(n));
                log_line(p, 4, line);
            }
            return false;
        }
        p.rtp_rx.rx_highest_seq = static_cast<int32_t>(static_cast<uint32_t>(ctx.roc) * 65536u | sequence);
    } else {
        // A suite without a tag: no guess to tell the ROC, so the sequence
        // is extended as for plain RTP and gives it (else every packet
        // after the first would count as a repeat).
        p.rtp_rx.rx_highest_seq = extend_rtp_sequence(p.rtp_rx.rx_highest_seq, static_cast<uint16_t>(sequence));
        ctx.roc = p.rtp_rx.rx_highest_seq >> 16;
    }
    srtp_update_packet_iv(ctx, static_cast<uint16_t>(sequence));
    payload = srtp_decrypt(ctx, payload, static_cast<uint16_t>(sequence), ssrc);
    return true;
}

int event_code_of(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    return -1;
}

bool dtmf_may_be_reported(const call_port& p, int64_t now_ns)
{
    if (!p.tones.report_dtmf)
        return false;
    uint32_t wait_ms = time_before_dtmf_ms();
    if (static_cast<uint32_t>(p.rtp_rx.rx_packets) * static_cast<uint32_t>(p.rtp_tx.ptime) >= wait_ms)
        return true;
    // A phone that sends nothing but the key (silence suppression, or a
    // played RFC 4733 file) has no packets to count: the time since the
    // answer counts as media too.
    return p.timing.answer_time != 0 && now_ns - p.timing.answer_time >= static_cast<int64_t>(wait_ms) * 1000000;
}

str event_payload(int code, int flags, int duration)
{
    str out;
    char* b = writable(out, 4);
    b[0] = static_cast<char>(code);
    b[1] = static_cast<char>(flags);
    b[2] = static_cast<char>(duration >> 8);
    b[3] = static_cast<char>(duration);
    return out;
}

// What the rest of the path hands on: the payload, its timestamp and codec
// (replaced when a detected digit becomes a generated event).
struct received_packet {
    str payload;
    uint32_t timestamp = 0;
    int codec = -1;
    bool is_event = false;
};

void generate_events(int port, received_packet& r, const str& audio)
{
    call_port& p = call_port_at(port);
    int digit = event_code_of(dtmf_detected_digit(port));
    int covered = string_length(audio) / 160 * 80;
    for (int c : p.links.connected_ports) {
        if (!in_range(c))
            continue;
        call_port& o = call_port_at(c);
        if (call_port_is_free(o) || !o.tones.generate_rfc4733)
            continue;
        if (digit < 0 || digit > 15) {
            if (o.tones.gen_event_duration <= 0)
                continue;
            r.payload = event_payload(o.tones.gen_event_code, 0x8A, o.tones.gen_event_duration);
            o.tones.gen_event_duration = 0;
            o.tones.gen_event_code = -1;
            r.timestamp = static_cast<uint32_t>(o.tones.gen_event_start);
        } else if (digit == o.tones.gen_event_code) {
            o.tones.gen_event_duration += covered;
            r.payload = event_payload(digit, 0x0A, o.tones.gen_event_duration);
            r.timestamp = static_cast<uint32_t>(o.tones.gen_event_start);
        } else {
            // A new digit, also straight after another one: a new event
            // from this packet on.
            o.tones.gen_event_code = digit;
            o.tones.gen_event_duration = covered;
            o.tones.gen_event_start = static_cast<int32_t>(r.timestamp);
            r.payload = event_payload(digit, 0x0A, covered);
        }
        r.codec = codec_telephone_event;
        r.is_event = true;
    }
}

// Cuts the payload into codec frames for the other port's slot.
void deliver_frames(int other, int port, received_packet& r, str& opus_audio, bool& opus_decoded)
{
    int codec = r.codec;
    int32_t ts = static_cast<int32_t>(r.timestamp);
    const str& payload = r.payload;
    int length = string_length(payload);
    int frame = 0;
    int step = 80;
    if (codec == codec_pcmu || codec == codec_pcma || codec == codec_g722)
        frame = 80;
    else if (codec == codec_g726_32)
        frame = 40;
    else if (codec == codec_g729)
        frame = 10;
    if (frame > 0) {
        for (int at = 0; at + frame <= length; at += frame, ts += step)
            add_audio_received(other, port, 0, codec, ts, substr(payload, at, frame));
        return;
    }
    if (codec == codec_gsm) {
        // 65-byte blocks hold two frames (40 ms); the empty entries keep
        // every 10 ms of the other port's slot filled.
        int size = length > 0 && length % 65 == 0 ? 65 : 33;
        int fill = size == 65 ? 3 : 1;
        for (int at = 0; at + size <= length; at += size) {
            add_audio_received(other, port, 0, codec, ts, substr(payload, at, size));
            for (int i = 1; i <= fill; i++)
                add_audio_received(other, port, 0, codec, ts + 80 * i, str());
            ts += 80 * (fill + 1);
        }
        return;
    }
    if (codec == codec_opus) {
        // Decoded once here, with a decoder of its own, and queued as 10 ms
        // of internal audio per entry: the slot works in 10 ms steps.
        call_port& p = call_port_at(port);
        if (!opus_decoded) {
            opus_audio = decode_audio(p.coders.relay_decoder, codec_opus, payload, true);
            opus_decoded = true;
        }
        int32_t base = static_cast<int32_t>(r.timestamp / 6);
        int n = string_length(opus_audio) / 160;
        for (int i = 0; i < n; i++)
            add_audio_received(other, port, 0, codec_internal, base + 80 * i, substr(opus_audio, 160 * i, 160));
    }
}

} // namespace

uint32_t time_before_dtmf_ms() { return to_unsigned(srv_read_registry(SETTING_TIME_BEFORE_DTMF)); }

int32_t extend_rtp_sequence(int32_t highest, uint16_t sequence)
{
    int64_t candidate = (static_cast<int64_t>(highest) & 0xFFFF0000) | sequence;
    int64_t diff = candidate - highest;
    if (diff < -32768)
        candidate += 65536;
    else if (diff > 32768 && candidate - 65536 >= 0)
        candidate -= 65536; // a late packet from before the wrap
    return static_cast<int32_t>(candidate);
}

bool rtp_source_may_latch(int port, const socket_address& source, int64_t arrival_ns)
{
    const call_port& p = call_port_at(port);
    if (same_address(source, p.sockets.rtp_peer))
        return true;
    // A new port from the current peer's address is a NAT rebinding.
    if (!string_is_empty(p.sockets.rtp_peer.address) && equals(source.address, p.sockets.rtp_peer.address))
        return true;
    if (!string_is_empty(p.sockets.sdp_rtp_address.address) && equals(source.address, p.sockets.sdp_rtp_address.address))
        return true;
    if (!string_is_empty(p.route.sip_peer_address.address) && equals(source.address, p.route.sip_peer_address.address))
        return true;
    return p.sockets.rtp_latch_packets > 0 && arrival_ns < p.sockets.rtp_latch_until;
}

namespace {

// One datagram on its way through on_rtp's steps, and what the steps learn
// of it.
struct rtp_arrival {
    int port;
    call_port& p;
    const str& datagram;
    const socket_address& source;
    int64_t arrival;          // monotonic ns
    int length;               // of the datagram
    int b0 = 0;               // first two bytes: version and flags, marker and payload type
    int b1 = 0;
    int payload_type = 0;
    int header = 0;           // octets of the header with CSRC list and extension
    str ssrc;                 // 4 bytes
    received_packet r;
    bool ssrc_changed = false;
    bool srtp_restarted = false; // an SRTP sender started again at ROC 0
    bool fresh_stream = false;   // first packet of the port or of a new SSRC
    int32_t previous = 0;        // highest sequence number before this packet
    int payload_length = 0;
    bool fax_receiving = false;
    bool decode = false;         // the audio is needed for detection or fax
    str audio;                   // decoded, when some consumer wants it

    rtp_arrival(int n, call_port& port_record, const str& d, const socket_address& from, int64_t at)
        : port(n), p(port_record), datagram(d), source(from), arrival(at), length(string_length(d))
    {
    }
};

// Non-RTP first bytes go to their own receivers; false when the datagram
// was one of them.
bool rtp_classify(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    const str& datagram = a.datagram;
    const socket_address& source = a.source;
    int64_t arrival = a.arrival;
    if (p.route.forward_all) {
        if (!relay_source_ok(port, source, arrival))
            return false;
        update_rtp_peer_address(port, source);
        relay_unchanged(port, datagram, arrival);
        return false;
    }
    if (a.length <= 11) {
        capture(port, datagram, source, arrival);
        return false;
    }
    int b0 = a.b0 = string_char_at(datagram, 0);
    int b1 = a.b1 = string_char_at(datagram, 1);
    if (b0 == 0 || b0 == 1) {
        p.rtp_rx.last_rtp_time = arrival;
        capture(port, datagram, source, arrival);
        on_stun(port, datagram, source, arrival);
        return false;
    }
    if (b0 >= 20 && b0 <= 23) {
        if (!relay_source_ok(port, source, arrival)) {
            count_foreign(port, datagram, source, arrival);
            return false;
        }
        update_rtp_peer_address(port, source);
        capture(port, datagram, source, arrival);
        post_webrtc_dtls(datagram, p.call_id, str_from_cstr("dtlsinput"));
        return false;
    }
    // RFC 5761 4: on a shared socket, second bytes 192..223 are RTCP (BYE
    // and XR as well as SR, RR and SDES); as RTP they would carry a bogus
    // SSRC into the stream.
    if ((b0 & 0xC0) == 0x80 && b1 >= 192 && b1 <= 223) {
        on_rtcp(port, datagram, source, arrival);
        return false;
    }
    if (b0 == 0x10 || p.srtp.zrtp_secure) {
        if (!relay_source_ok(port, source, arrival)) {
            count_foreign(port, datagram, source, arrival);
            return false;
        }
        if (b0 == 0x10 && a.length >= 24 && u32_at(datagram, 4) == 0x5A525450) {
            str type = substr(datagram, 16, 8);
            if (equals_cstr(type, "Conf2ACK") || equals_cstr(type, "Confirm2"))
                p.srtp.zrtp_secure = 1;
            else if (equals_cstr(type, "GoClear ") || equals_cstr(type, "ClearACK"))
                p.srtp.zrtp_secure = 0;
        }
        update_rtp_peer_address(port, source);
        relay_unchanged(port, datagram, arrival);
        return false;
    }
    a.payload_type = b1 & 0x7F;
    a.r.codec = codec_map_codec(p.codecs.pt_map, a.payload_type);
    if ((b0 & 0xC0) != 0x80) {
        p.rtp_rx.last_rtp_time = arrival;
        capture(port, datagram, source, arrival);
        return false;
    }
    return true;
}

// A CSRC list or extension that runs past the datagram leaves no payload.
bool rtp_read_header(rtp_arrival& a)
{
    int header = 12 + 4 * (a.b0 & 0x0F);
    if ((a.b0 & 0x10) != 0)
        header = header + 4 <= a.length
                     ? header + 4 * (static_cast<int>(u16_at(a.datagram, header + 2)) + 1)
                     : a.length + 1;
    a.header = header;
    a.r.payload = header <= a.length ? substr_from(a.datagram, header) : str();
    a.ssrc = substr(a.datagram, 8, 4);
    return true;
}

// The source must be the peer or one that may latch; a new SSRC is adopted
// from the peer at once, from elsewhere only after 100 ms of silence.
bool rtp_check_source(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    const socket_address& source = a.source;
    int64_t arrival = a.arrival;
    bool from_peer = same_address(source, p.sockets.rtp_peer);
    if (!from_peer && !rtp_source_may_latch(port, source, arrival)) {
        count_foreign(port, a.datagram, source, arrival);
        return false;
    }
    if (string_is_empty(p.rtp_rx.rx_ssrc)) {
        p.rtp_rx.rx_ssrc = a.ssrc;
        if (!string_is_empty(p.srtp.srtp_rx_key))
            update_srtp_rx_keys(port);
    } else if (!equals(p.rtp_rx.rx_ssrc, a.ssrc)) {
        if (from_peer) {
            if (log_enabled(LOG_MEDIA, 5)) {
                str line;
                str_format1(line, "Port %d: Tuning to new SSRC", format_arg_int(port));
                log_line(p, 5, line);
            }
            adopt_ssrc(port, a.ssrc);
            a.ssrc_changed = true;
        } else if (p.rtp_rx.last_rtp_time != 0 && (arrival - p.rtp_rx.last_rtp_time) / 1000000 <= 99) {
            count_foreign(port, a.datagram, source, arrival);
            return false;
        } else if (p.rtp_rx.last_rtp_time != 0) {
            if (log_enabled(LOG_MEDIA, 5)) {
                str line;
                str_format2(line, "Port %d: Tuning to new SSRC from %s", format_arg_int(port),
                            format_arg_string(format_ip_port(source)));
                log_line(p, 5, line);
            }
            adopt_ssrc(port, a.ssrc);
            a.ssrc_changed = true;
        }
    }
    return true;
}

// The sequence number, extended, and SRTP. An SRTP packet too short for its
// header, MKI and tag never reaches the crypto. The capture gets the packet
// here, SRTP as header and clear payload.
bool rtp_unprotect(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    const str& datagram = a.datagram;
    a.previous = p.rtp_rx.rx_highest_seq;
    if (!string_is_empty(p.srtp.srtp_rx_key) &&
        a.header + (p.srtp.srtp_rx.tag_length > 0 ? p.srtp.srtp_rx.tag_length + std::max(p.srtp.srtp_rx.mki_length, 0) : 0) >
            a.length) {
        capture(port, datagram, a.source, a.arrival);
        return false;
    }
    a.fresh_stream = a.ssrc_changed || p.rtp_rx.rx_packets == 0;
    uint32_t sequence = u16_at(datagram, 2);
    if (string_is_empty(p.srtp.srtp_rx_key)) {
        p.rtp_rx.rx_highest_seq = extend_rtp_sequence(p.rtp_rx.rx_highest_seq, static_cast<uint16_t>(sequence));
    } else if (!srtp_receive(port, datagram, a.r.payload, a.ssrc, sequence, a.srtp_restarted)) {
        capture(port, datagram, a.source, a.arrival);
        return false;
    }
    if (pcap_is_active(p)) {
        if (string_is_empty(p.srtp.srtp_rx_key)) {
            pcap_add_rtp(port, datagram, a.source, p.sockets.local_rtp_address, a.arrival);
        } else {
            str plain = str_left(datagram, a.header <= a.length ? a.header : a.length);
            append(plain, a.r.payload);
            pcap_add_rtp(port, plain, a.source, p.sockets.local_rtp_address, a.arrival);
        }
    }
    return true;
}

// An ICE leg's media is of no use before its keys.
bool rtp_accept(rtp_arrival& a)
{
    call_port& p = a.p;
    if (!string_is_empty(p.sdp.ice_local_pwd) && string_is_empty(p.srtp.srtp_rx_key))
        return false;
    update_rtp_peer_address(a.port, a.source);
    if (p.sockets.rtp_latch_packets > 0)
        p.sockets.rtp_latch_packets--;
    return true;
}

// Counters, jitter and the XR record; false for a repeated packet.
bool rtp_count(rtp_arrival& a)
{
    call_port& p = a.p;
    if (p.rtp_rx.rx_packets == 0 && log_enabled(LOG_MEDIA, 9)) {
        str line;
        str_format1(line, "Port %d: Received first RTP packet", format_arg_int(a.port));
        log_line(p, 9, line);
    }
    p.rtp_rx.rx_packets++;
    p.rtp_rx.rx_octets += static_cast<uint32_t>(a.length);
    p.rtp_rx.first_rtp_seen = 1;
    p.rtp_rx.rx_payload_type = a.r.codec;
    a.r.timestamp = u32_at(a.datagram, 4);
    uint32_t arrival_units = static_cast<uint32_t>(a.arrival / 125000);
    rx_jitter_update(p.rtcp.quality, a.r.timestamp, arrival_units);
    rx_sequence_update(p.rtcp.quality, p.rtp_rx.rx_highest_seq, a.fresh_stream);
    p.rtp_rx.last_rtp_time = a.arrival;
    if (p.rtcp.rtcp_xr_enabled)
        rx_packet_record(p.rtcp.quality, p.rtp_rx.rx_highest_seq, a.r.timestamp, arrival_units);
    // The first packet of a stream is never a repeat, even when its number
    // happens to equal the reset value.
    return !(p.rtp_rx.rx_highest_seq == a.previous && !a.fresh_stream);
}

// The first 4-octet payload that reads as an event names the
// telephone-event payload type.
bool rtp_learn_event_type(rtp_arrival& a)
{
    call_port& p = a.p;
    a.payload_length = string_length(a.r.payload);
    if (p.tones.rx_event_payload_type < 0 && a.payload_length == 4 && string_char_at(a.r.payload, 0) <= 11) {
        if (log_enabled(LOG_MEDIA, 7)) {
            str line;
            str_format2(line, "Port %d: Received RFC4733 DTMF on codec %d", format_arg_int(a.port),
                        format_arg_int(a.payload_type));
            log_line(p, 7, line);
        }
        p.tones.rx_event_payload_type = a.payload_type;
    }
    a.r.is_event = p.tones.rx_event_payload_type >= 0 && a.payload_type == p.tones.rx_event_payload_type;
    return true;
}

// Local decoding through the jitter buffer, only when a consumer needs it.
bool rtp_decode(rtp_arrival& a)
{
    call_port& p = a.p;
    a.fax_receiving = audio_fax_receiving(p.t38.audio_fax);
    a.decode = p.tones.fax_tone_detect || (p.tones.inband_dtmf_detect && p.tones.rx_event_payload_type < 0) ||
               a.fax_receiving;
    if (a.decode || p.tones.detect_constant_tone || !p.rec.recorders.empty() || !p.links.listener_ports.empty() ||
        p.conf.conference_id != 0)
        a.audio = run_through_jitter_buffer(a.port, p.rtp_rx.rx_highest_seq, a.r.codec, a.r.payload, a.ssrc_changed);
    return true;
}

// Fax over audio takes everything.
bool rtp_to_audio_fax(rtp_arrival& a)
{
    if (!a.fax_receiving)
        return true;
    fax_receive_audio(a.port, a.audio);
    return false;
}

// RFC 4733 events: reported once per event (its timestamp) and relayed.
bool rtp_events(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    if (a.r.is_event && a.payload_length >= 1) {
        int event = string_char_at(a.r.payload, 0);
        if (event == 192 && p.links.connected_ports.empty()) {
            send_rtp_passthrough_srtp(port, a.r.payload, 0, p.tones.rx_event_payload_type, a.arrival);
            return false;
        }
        // RFC 4733 2.5.1.2: a new event has a new timestamp. Some senders
        // (sip-tester's key files) reuse one timestamp for every key, so a
        // marked packet after the last event's end starts a new one too.
        bool ended = a.payload_length >= 2 && (string_char_at(a.r.payload, 1) & 0x80) != 0;
        bool marked = (a.b1 & 0x80) != 0;
        if (a.r.timestamp != p.tones.last_event_timestamp || (marked && !ended && p.tones.last_event_ended)) {
            if (dtmf_may_be_reported(p, clock_now_ns()))
                handle_dtmf(port, event);
            p.tones.last_event_timestamp = a.r.timestamp;
            p.tones.last_event_ended = 0;
            relay_dtmf(port, event);
        }
        if (ended)
            p.tones.last_event_ended = 1;
    }
    return true;
}

// In-band detection, and the events generated from it.
bool rtp_detect_inband(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    if (!a.decode || string_is_empty(a.audio))
        return true;
    detect_inband_tones(port, a.audio);
    str digits = dtmf_detector_take_digits(p.tones.dtmf_detector);
    for (int i = 0; i < string_length(digits); i++) {
        int c = string_char_at(digits, i);
        if (p.tones.fax_tone_detect && c == 'F') {
            handle_dtmf(port, 'F');
        } else if (p.tones.inband_dtmf_detect) {
            int event = event_code_of(c);
            if (event < 0)
                continue;
            if (dtmf_may_be_reported(p, clock_now_ns()))
                handle_dtmf(port, event);
            relay_dtmf(port, event);
        }
    }
    generate_events(port, a.r, a.audio);
    return true;
}

// A constant tone hangs the call up.
bool rtp_detect_constant_tone(rtp_arrival& a)
{
    call_port& p = a.p;
    if (p.tones.detect_constant_tone && !string_is_empty(a.audio) && detect_constant_tone(a.port, a.audio)) {
        p.timing.rtp_timeout = 0;
        callback(p.timing.rtp_timer, srv_timer_queue, ms_to_ns(10), callback_argument_int(rtp_hangup, a.port));
    }
    return true;
}

// Recording and listeners, 10 ms at a time.
bool rtp_to_recorders(rtp_arrival& a)
{
    call_port& p = a.p;
    if ((!p.rec.recorders.empty() || !p.links.listener_ports.empty()) && !string_is_empty(a.audio))
        for (int at = 0; at < string_length(a.audio); at += 160)
            add_recording(a.port, substr(a.audio, at, 160));
    return true;
}

// Conference input; the end of an event flushes the member's queue.
bool rtp_to_conference(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    if (p.conf.conference_id != 0 && !p.conf.conference_listen_only && conference_takes_input(port)) {
        if (!a.r.is_event) {
            for (int at = 0; at + 160 <= string_length(a.audio); at += 160)
                conference_member_input(p.conf.conference_id, port, substr(a.audio, at, 160));
        } else if ((string_char_at(a.r.payload, 1) & 0x80) != 0) {
            conference_member_flush(p.conf.conference_id, port);
        }
    }
    return true;
}

// The connected ports, ascending: passed through unchanged, events into
// their stream slots, audio as frames.
void rtp_to_connected(rtp_arrival& a)
{
    int port = a.port;
    call_port& p = a.p;
    received_packet& r = a.r;
    str opus_audio;
    bool opus_decoded = false;
    for (int c : connected_copy(p.links.connected_ports)) {
        if (!in_range(c))
            continue;
        call_port& o = call_port_at(c);
        if (call_port_is_free(o))
            continue;
        if (o.rtp_rx.passthrough) {
            passthrough_packet forwarded;
            forwarded.payload = r.payload;
            forwarded.timestamp = r.timestamp;
            forwarded.codec = r.codec;
            forwarded.marker = a.b1 & 0x80;
            forwarded.ssrc_changed = a.ssrc_changed || a.srtp_restarted;
            if (passthrough_deliver(c, port, forwarded, a.arrival))
                return;
        }
        if (r.codec == codec_telephone_event) {
            if ((string_char_at(r.payload, 1) & 0x80) != 0) {
                // The sender of the end is this port; the other port still
                // needs the code for its own end packets.
                p.tones.tx_event_code = -1;
                set_stream_slot(o, port, 0);
            } else if (string_length(r.payload) >= 1 && string_char_at(r.payload, 0) <= 15) {
                str ts;
                char* b = writable(ts, 4);
                b[0] = static_cast<char>(r.timestamp >> 24);
                b[1] = static_cast<char>(r.timestamp >> 16);
                b[2] = static_cast<char>(r.timestamp >> 8);
                b[3] = static_cast<char>(r.timestamp);
                queue_event_in_stream_slot(o, port, 0, static_cast<int>(r.timestamp), ts,
                                           static_cast<uint8_t>(string_char_at(r.payload, 0)));
            }
            continue;
        }
        deliver_frames(c, port, r, opus_audio, opus_decoded);
    }
}

} // namespace

void on_rtp(int port, const str& datagram, const socket_address& source, int64_t arrival)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "on_rtp");
    if (!in_range(port) || string_is_empty(datagram))
        return;
    profile_scope scope;
    profile_enter(scope, point);
    struct leave_on_return {
        profile_scope& s;
        ~leave_on_return() { profile_leave(s); }
    } leave{ scope };

    call_port& p = call_port_at(port);
    if (!address_is_usable(p.sockets.local_rtp_address))
        set_local_media_addresses(port, source);
    rtp_arrival a(port, p, datagram, source, arrival);
    // The steps of the file's opening comment; a step that returns false
    // has finished with the packet.
    if (!rtp_classify(a) || !rtp_read_header(a) || !rtp_check_source(a) || !rtp_unprotect(a) ||
        !rtp_accept(a) || !rtp_count(a) || !rtp_learn_event_type(a) || !rtp_decode(a) ||
        !rtp_to_audio_fax(a) || !rtp_events(a) || !rtp_detect_inband(a) ||
        !rtp_detect_constant_tone(a) || !rtp_to_recorders(a) || !rtp_to_conference(a))
        return;
    rtp_to_connected(a);
}

// --- the media loop's source --------------------------------------------------------

namespace {

struct serve_context {
    int port;
    bool rtcp;
    int64_t now;
};

void on_port_datagram(void* context, const str& packet, const socket_address& source)
{
    serve_context* c = static_cast<serve_context*>(context);
    call_port& p = call_port_at(c->port);
    if (call_port_is_free(p))
        return;
    int64_t when = c->now;
    if (pcap_is_active(p))
        when = udp_packet_time(p.sockets.rtp_socket_v4, c->now);
    if (c->rtcp)
        on_rtcp(c->port, packet, source, when);
    else
        on_rtp(c->port, packet, source, when);
}


// Extra media lines are relayed unchanged to the matching stream of every
// connected port that has a destination.
struct extra_context {
    int port;
    int32_t key;
    bool rtcp;
};

void on_extra_datagram(void* context, const str& packet, const socket_address& source)
{
    extra_context* c = static_cast<extra_context*>(context);
    call_port& p = call_port_at(c->port);
    if (!c->rtcp) {
        p.rtp_rx.rx_packets++;
        p.rtp_rx.rx_octets += static_cast<uint32_t>(string_length(packet));
    }
    // The stream answers where its peer sends from.
    auto own = p.sockets.extra_media_sockets.find(c->key);
    if (own != p.sockets.extra_media_sockets.end()) {
        int64_t now = clock_now_ns();
        if (c->rtcp)
            change_rtcp_passthrough_destination(own->second, c->port, source, now);
        else
            change_rtp_passthrough_destination(own->second, c->port, source, now);
    }
    for (int other : p.links.connected_ports) {
        if (!in_range(other) || call_port_is_free(call_port_at(other)))
            continue;
        auto it = call_port_at(other).sockets.extra_media_sockets.find(c->key);
        if (it == call_port_at(other).sockets.extra_media_sockets.end())
            continue;
        extra_media_stream& s = it->second;
        udp_socket& out = c->rtcp ? s.rtcp_socket : s.rtp_socket;
        const socket_address& to = c->rtcp ? s.rtcp_destination : s.rtp_destination;
        if (!address_is_usable(to))
            continue;
        udp_set_destination(out, to);
        udp_send(out, packet);
    }
}

void on_t38_datagram(void* context, const str& packet, const socket_address& source)
{
    serve_context* c = static_cast<serve_context*>(context);
    if (!call_port_is_free(call_port_at(c->port)))
        on_t38_packet(c->port, packet, source, c->now);
}

void add_socket(pollset& set, const udp_socket& s)
{
    if (s.fd >= 0)
        pollset_add(set, s.fd, true, false);
}

} // namespace

// The ports' main sockets live in one epoll set that is kept between
// rounds and follows the sockets: whoever opens or closes a port's sockets,
// changes which family it uses, or gives it extra media lines calls
// call_port_sockets_changed, which brings that port's registrations up to
// date at once. No round walks the ports, and a socket opened while the
// media thread waits is in the set it waits on (epoll reports a descriptor
// added during the wait). Closing a descriptor takes it out of epoll, and
// its number may come back as another port's socket: registrations are kept
// with the socket's serial, and each registered number with the port and
// kind it was registered for, so a late removal never takes out the
// number's new owner. What epoll reports is served in ascending port order,
// then socket order, as a poll set would.
namespace {

enum port_socket_kind {
    SOCKET_RTP_V4,
    SOCKET_RTCP_V4,
    SOCKET_RTP_V6,
    SOCKET_RTCP_V6,
    SOCKET_T38_V4,
    SOCKET_T38_V6,
    SOCKET_KINDS,
};

int media_epoll = -1;
int registered_fd[CALL_PORT_COUNT][SOCKET_KINDS];
// The udp_socket serial each registered descriptor had: a port that closed
// and reopened a socket under the same number needs it added again (the
// close took the old one out of epoll).
uint64_t registered_serial[CALL_PORT_COUNT][SOCKET_KINDS];
// Per descriptor number, the key (port * SOCKET_KINDS + kind) it is
// registered under, or -1.
std::vector<int32_t> fd_owner;
// Ports that have extra media lines, ascending; their sockets go into each
// round's poll set.
std::vector<int> ports_with_extra_streams;

udp_socket* port_socket(call_port& p, int kind)
{
    switch (kind) {
    case SOCKET_RTP_V4: return &p.sockets.rtp_socket_v4;
    case SOCKET_RTCP_V4: return &p.sockets.rtcp_socket_v4;
    case SOCKET_RTP_V6: return &p.sockets.rtp_socket_v6;
    case SOCKET_RTCP_V6: return &p.sockets.rtcp_socket_v6;
    case SOCKET_T38_V4: return &p.t38.t38_socket_v4;
    default: return &p.t38.t38_socket_v6;
    }
}

int wanted_fd(call_port& p, int kind)
{
    if (call_port_is_free(p))
        return -1;
    if ((kind == SOCKET_RTP_V4 || kind == SOCKET_RTCP_V4) && !p.sockets.ipv4_active)
        return -1;
    if ((kind == SOCKET_RTP_V6 || kind == SOCKET_RTCP_V6) && !p.sockets.ipv6_active)
        return -1;
    return port_socket(p, kind)->fd;
}

int32_t owner_of(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < fd_owner.size() ? fd_owner[static_cast<size_t>(fd)] : -1;
}

void set_owner(int fd, int32_t key)
{
    if (fd < 0)
        return;
    if (static_cast<size_t>(fd) >= fd_owner.size())
        fd_owner.resize(static_cast<size_t>(fd) + 1, -1);
    fd_owner[static_cast<size_t>(fd)] = key;
}

bool is_registered(call_port& p, int n, int k)
{
    int want = wanted_fd(p, k);
    return want >= 0 && registered_fd[n][k] == want &&
           registered_serial[n][k] == port_socket(p, k)->serial;
}

// Takes out what port n registered and no longer has. A descriptor that
// was closed left epoll by itself; one whose number went to another key
// since is that key's now and stays.
void remove_stale(int n)
{
    call_port& p = call_port_at(n);
    for (int k = 0; k < SOCKET_KINDS; k++) {
        int& have = registered_fd[n][k];
        if (have < 0 || is_registered(p, n, k))
            continue;
        int32_t key = n * SOCKET_KINDS + k;
        if (owner_of(have) == key) {
            epoll_ctl(media_epoll, EPOLL_CTL_DEL, have, nullptr);
            set_owner(have, -1);
        }
        have = -1;
    }
}

void add_wanted(int n)
{
    call_port& p = call_port_at(n);
    for (int k = 0; k < SOCKET_KINDS; k++) {
        int want = wanted_fd(p, k);
        if (want < 0 || is_registered(p, n, k))
            continue;
        int32_t key = n * SOCKET_KINDS + k;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(key);
        // EEXIST: the number is still registered for a key that has not
        // noticed its socket closed; the registration becomes this one.
        if (epoll_ctl(media_epoll, EPOLL_CTL_ADD, want, &ev) != 0 &&
            epoll_ctl(media_epoll, EPOLL_CTL_MOD, want, &ev) != 0)
            continue;
        int32_t former = owner_of(want);
        if (former >= 0 && former != key)
            registered_fd[former / SOCKET_KINDS][former % SOCKET_KINDS] = -1;
        set_owner(want, key);
        registered_fd[n][k] = want;
        registered_serial[n][k] = port_socket(p, k)->serial;
    }
}

void note_extra_streams(int n)
{
    const call_port& p = call_port_at(n);
    bool has = !call_port_is_free(p) && !p.sockets.extra_media_sockets.empty();
    auto at = std::lower_bound(ports_with_extra_streams.begin(), ports_with_extra_streams.end(), n);
    bool listed = at != ports_with_extra_streams.end() && *at == n;
    if (has && !listed)
        ports_with_extra_streams.insert(at, n);
    else if (!has && listed)
        ports_with_extra_streams.erase(at);
}

// Made once, with one walk over the table for the ports opened before.
bool open_media_epoll()
{
    if (media_epoll >= 0)
        return true;
    media_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (media_epoll < 0)
        return false;
    for (auto& row : registered_fd)
        for (int& fd : row)
            fd = -1;
    call_port_sockets_refresh();
    return true;
}

// A few ports checked each round: a change that was not announced (a
// socket opened on a path that does not call call_port_sockets_changed)
// is caught within a walk of the table spread over many rounds, as the
// walk of every port each few milliseconds once did.
constexpr int AUDIT_PORTS_PER_ROUND = 8;
int audit_next = 0;

void audit_ports()
{
    for (int i = 0; i < AUDIT_PORTS_PER_ROUND; i++) {
        int n = audit_next;
        audit_next = (audit_next + 1) % CALL_PORT_COUNT;
        call_port& p = call_port_at(n);
        bool missing = false, stale = false;
        for (int k = 0; k < SOCKET_KINDS; k++) {
            if (is_registered(p, n, k))
                continue;
            if (wanted_fd(p, k) >= 0)
                missing = true;
            else if (registered_fd[n][k] >= 0)
                stale = true;
        }
        bool has_extra = !call_port_is_free(p) && !p.sockets.extra_media_sockets.empty();
        bool listed = std::binary_search(ports_with_extra_streams.begin(), ports_with_extra_streams.end(), n);
        if (!missing && !stale && has_extra == listed)
            continue;
        if ((missing || has_extra != listed) && log_enabled(LOG_MEDIA, 4)) {
            str line;
            str_format1(line, "Port %d: Media socket was not polled, added", format_arg_int(n));
            log_add_message_global(LOG_MEDIA, 4, 0, line, empty_str);
        }
        call_port_sockets_changed(n);
    }
}

void serve_port_socket(int n, int kind, int64_t now_ns)
{
    call_port& p = call_port_at(n);
    udp_socket& s = *port_socket(p, kind);
    if (!is_registered(p, n, kind)) {
        // Level-triggered epoll would report it every round: a change that
        // was not announced is caught up here.
        call_port_sockets_changed(n);
        return;
    }
    if (kind == SOCKET_T38_V4 || kind == SOCKET_T38_V6) {
        serve_context c{ n, false, now_ns };
        udp_drain(s, on_t38_datagram, &c, 0);
        return;
    }
    serve_context c{ n, kind == SOCKET_RTCP_V4 || kind == SOCKET_RTCP_V6, now_ns };
    udp_drain(s, on_port_datagram, &c, 0);
}

} // namespace

void call_port_sockets_changed(int port)
{
    if (!in_range(port) || !open_media_epoll())
        return;
    // Removals before additions: a number this port let go of may be
    // another's new socket (open_media_epoll's walk does all removals of
    // the table first for the same reason).
    remove_stale(port);
    add_wanted(port);
    note_extra_streams(port);
}

void call_port_sockets_refresh()
{
    if (!open_media_epoll())
        return;
    for (int n = 0; n < CALL_PORT_COUNT; n++)
        remove_stale(n);
    for (int n = 0; n < CALL_PORT_COUNT; n++) {
        add_wanted(n);
        note_extra_streams(n);
    }
}

void call_port_sockets_add(pollset& set)
{
    if (!open_media_epoll())
        return;
    audit_ports();
    pollset_add(set, media_epoll, true, false);
    for (size_t i = 0; i < ports_with_extra_streams.size(); i++) {
        call_port& p = call_port_at(ports_with_extra_streams[i]);
        for (const auto& [key, s] : p.sockets.extra_media_sockets) {
            add_socket(set, s.rtp_socket);
            add_socket(set, s.rtcp_socket);
        }
    }
}

void call_port_sockets_serve(const pollset& set, int64_t now_ns)
{
    if (media_epoll >= 0 && pollset_readable(set, media_epoll)) {
        // One call with room for every registered socket: level-triggered
        // epoll would report the same ready sockets again on a second call.
        static std::vector<uint32_t> ready;
        static std::vector<epoll_event> events(CALL_PORT_COUNT * SOCKET_KINDS);
        ready.clear();
        int got = epoll_wait(media_epoll, events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < got; i++)
            ready.push_back(events[static_cast<size_t>(i)].data.u32);
        std::sort(ready.begin(), ready.end());
        for (uint32_t key : ready)
            serve_port_socket(static_cast<int>(key / SOCKET_KINDS), static_cast<int>(key % SOCKET_KINDS), now_ns);
    }
    // By index: a handler may end a call, which changes the list.
    for (size_t i = 0; i < ports_with_extra_streams.size(); i++) {
        int n = ports_with_extra_streams[i];
        call_port& p = call_port_at(n);
        if (call_port_is_free(p))
            continue;
        for (auto& [key, s] : p.sockets.extra_media_sockets) {
            extra_context e{ n, key, false };
            if (s.rtp_socket.fd >= 0 && pollset_readable(set, s.rtp_socket.fd))
                udp_drain(s.rtp_socket, on_extra_datagram, &e, 0);
            extra_context ec{ n, key, true };
            if (s.rtcp_socket.fd >= 0 && pollset_readable(set, s.rtcp_socket.fd))
                udp_drain(s.rtcp_socket, on_extra_datagram, &ec, 0);
        }
    }
}
