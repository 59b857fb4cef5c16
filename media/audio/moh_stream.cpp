// Music-on-hold RTP streams and their rings.
#include "media/audio/moh_stream.h"

#include "core/ip_address.h"
#include "media/codec/payload_type_map.h"
#include "runtime/pollset.h"
#include "runtime/startup_options.h"
#include "runtime/trace_mutex.h"

// Keyed by UDP port, so one stream serves every held call that names that port. A map node stays
// put when other ports are added, so references to a stream hold until it is erased.
std::map<int, moh_rtp_stream> moh_rtp_streams;
trace_mutex audio_stream_mutex;

void moh_rtp_stream_init(moh_rtp_stream& s)
{
    udp_close(s.socket4);
    udp_close(s.socket6);
    for (int16_t& v : s.ring)
        v = 0;
    s.write_counter = 0;
    s.udp_port = 0;
    s.codec = 0;
    s.ssrc = str();
    s.last_packet = 0;
    s.sender = str();
    s.sender_named = 0;
    s.refused_packets = 0;
}

bool rtp_socket_is_open(const udp_socket& socket) { return socket.fd >= 0; }

bool moh_rtp_stream_is_open(const moh_rtp_stream& s)
{
    return rtp_socket_is_open(s.socket4) || rtp_socket_is_open(s.socket6);
}

void open_moh_rtp_stream(moh_rtp_stream& s, int udp_port)
{
    // The length is passed explicitly because the bytes are all NUL and a C-string conversion
    // would stop at the first one.
    static const str v6_any = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    s.udp_port = udp_port;
    if (ipv6_enabled)
        udp_open_socket(s.socket6, udp_port, v6_any, true);
    if (ipv4_enabled)
        udp_open_socket(s.socket4, udp_port, empty_str, true);
}

void set_moh_rtp_codec(moh_rtp_stream& s, const str& name)
{
    static const struct { const char* name; int* codec; } names[] = {
        { "l16l", &codec_l16l }, { "l16b", &codec_l16b }, { "pcmu", &codec_pcmu }, { "pcma", &codec_pcma },
    };
    // Set before the search, so an unknown name falls back to l16b. The match is exact: "PCMU" in
    // capitals also ends up here.
    s.codec = static_cast<uint32_t>(codec_l16b);
    for (const auto& n : names)
        if (equals(name, str_from_cstr(n.name)))
            s.codec = static_cast<uint32_t>(*n.codec);
}

void set_moh_rtp_sender(moh_rtp_stream& s, const str& address)
{
    s.sender = parse_ip_address(address);
    // Turns off the idle release in sender_accepted, so a named sender keeps the stream however
    // long it stays quiet.
    s.sender_named = 1;
}

// An IPv4 sender on the IPv6 socket arrives as ::ffff:a.b.c.d.
static str plain_address(const str& raw)
{
    static const str mapped = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
    if (string_length(raw) == 16 && equals(str_left(raw, 12), mapped))
        return substr_from(raw, 12);
    return raw;
}

// The one sender a stream takes: the named one, else the first seen; a
// latched sender silent for a minute gives way (a restarted music server).
static bool sender_accepted(moh_rtp_stream& s, const socket_address& source, int64_t now)
{
    str from = plain_address(source.address);
    // last_packet moves only for accepted packets, so refused ones cannot prolong or shorten the
    // wait. With the last one taken at 1 s, another sender gets in only after 61 s; at exactly 61
    // s it is still refused.
    if (string_is_empty(s.sender) ||
        (!s.sender_named && s.last_packet != 0 && now - s.last_packet > MOH_SENDER_IDLE_NS)) {
        s.sender = from;
        return true;
    }
    if (equals(plain_address(s.sender), from))
        return true;
    s.refused_packets++;
    return false;
}

void audio_stream_on_rtp(moh_rtp_stream& s, const str& packet, const socket_address& source, int64_t now)
{
    int n = string_length(packet);
    // The fixed RTP header is 12 bytes; the reads of p[0] and of the SSRC at bytes 8 to 11 rely on
    // this check.
    if (n < 12)
        return;
    const uint8_t* p = str_data(packet);
    if (p[0] == 0 || p[0] == 1 || (p[0] >> 6) != 2)
        return;
    if (!sender_accepted(s, source, now))
        return;
    // The low four bits count 4-byte CSRC entries: 0x82 gives 12 + 8 = 20. An extension adds its
    // own 4-byte header plus the words it announces, so a length of 1 adds 8. h may pass n, which
    // the payload line turns into an empty payload.
    int64_t h = 12 + 4 * (p[0] & 15);
    if ((p[0] & 16) && h + 4 <= n)
        h += 4 * ((static_cast<int64_t>(p[h + 2]) << 8 | p[h + 3]) + 1);
    else if (p[0] & 16)
        h = n;
    str ssrc = substr(packet, 8, 4);
    if (string_is_empty(s.ssrc)) {
        s.ssrc = ssrc;
    } else if (!equals(ssrc, s.ssrc)) {
        // Dropped packets leave last_packet alone, so the 100 ms run from the last accepted one:
        // after a packet at 1000 ms, a new SSRC fails at 1050 ms and passes at 1101 ms.
        if (now - s.last_packet < 100000000)
            return;
        s.ssrc = ssrc;
    }
    s.last_packet = now;
    str payload = h < n ? substr_from(packet, static_cast<int>(h)) : str();
    str samples = decode_audio(s.decoder, static_cast<int>(s.codec), payload, true);
    int count = string_length(samples) / 2;
    if (count == 0)
        return;
    const int16_t* r = reinterpret_cast<const int16_t*>(str_data(samples));
    // Decoding is done before the lock is taken, so readers wait only for the copy.
    mutex_lock(audio_stream_mutex, "on_rtp", 1);
    for (int i = 0; i < count; i++) {
        // 1024 divides 65536, so the masked index runs on without a jump when the counter wraps:
        // -1 maps to slot 1023 and 0 to slot 0.
        s.ring[static_cast<uint16_t>(s.write_counter) & (MOH_RING_SAMPLES - 1)] = r[i];
        s.write_counter = static_cast<int16_t>(s.write_counter + 1);
    }
    mutex_unlock(audio_stream_mutex, "on_rtp", 2);
}

str get_samples(moh_rtp_stream& s, int16_t& read_counter, bool resync, int count)
{
    if (count <= 0)
        return str();
    str out;
    int16_t* w = reinterpret_cast<int16_t*>(writable(out, 2 * count));
    mutex_lock(audio_stream_mutex, "get_samples", 1);
    if (resync)
        read_counter = static_cast<int16_t>(s.write_counter - 512 - count / 2);
    // A reader that catches up with the writer within one request keeps
    // the last sample rather than running on into audio 128 ms old.
    for (int i = 0; i < count; i++) {
        // The difference is taken modulo 65536 and read as signed, so it stays right across the
        // wrap: writer -32768 and reader 32767 give 1.
        if (static_cast<int16_t>(s.write_counter - read_counter) < 1)
            read_counter = static_cast<int16_t>(s.write_counter - 1);
        w[i] = s.ring[static_cast<uint16_t>(read_counter) & (MOH_RING_SAMPLES - 1)];
        read_counter = static_cast<int16_t>(read_counter + 1);
    }
    // The lag is clamped after the copy, so a reader that fell too far behind gets this request
    // from its old position and the next one from 1024 behind.
    int16_t d = static_cast<int16_t>(s.write_counter - read_counter);
    if (d > MOH_RING_SAMPLES)
        read_counter = static_cast<int16_t>(s.write_counter - MOH_RING_SAMPLES);
    else if (d < 1)
        read_counter = static_cast<int16_t>(s.write_counter - 1);
    mutex_unlock(audio_stream_mutex, "get_samples", 2);
    return out;
}

int moh_rtp_stream_count() { return static_cast<int>(moh_rtp_streams.size()); }

void moh_streams_add(pollset& set)
{
    for (auto& [port, s] : moh_rtp_streams) {
        if (s.socket4.fd >= 0)
            pollset_add(set, s.socket4.fd, true, false);
        if (s.socket6.fd >= 0)
            pollset_add(set, s.socket6.fd, true, false);
    }
}

namespace {

struct drain_context {
    moh_rtp_stream* stream;
    int64_t now;
};

void on_datagram(void* context, const str& packet, const socket_address& source)
{
    drain_context* c = static_cast<drain_context*>(context);
    audio_stream_on_rtp(*c->stream, packet, source, c->now);
}

} // namespace

// Expects the set that moh_streams_add filled, after the wait. Every datagram of a pass gets the
// same now, so a new SSRC drained right behind a packet of the old one sees a gap of 0 and is
// dropped.
void moh_streams_serve(const pollset& set, int64_t now)
{
    for (auto& [port, s] : moh_rtp_streams) {
        // Lives on this stack frame, so udp_drain must be finished with the pointer when it
        // returns.
        drain_context c{ &s, now };
        if (s.socket4.fd >= 0 && pollset_readable(set, s.socket4.fd))
            udp_drain(s.socket4, on_datagram, &c, 0);
        if (s.socket6.fd >= 0 && pollset_readable(set, s.socket6.fd))
            udp_drain(s.socket6, on_datagram, &c, 0);
    }
}

// Invalidates every reference to a stream that a caller still holds.
void moh_streams_reset() { moh_rtp_streams.clear(); }
