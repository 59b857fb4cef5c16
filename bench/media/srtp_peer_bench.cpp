// SRTP protect and unprotect of a 172-byte PCMU packet (12-byte header,
// 160 bytes of audio, the 80-bit tag) against libsrtp2 in the same run
// (rows Libsrtp*, ours Ours*), and the receive path of a two-party call:
// a packet forwarded in pass-through against the same packet handed to the
// other leg's mixer and sent from there transcoded (mixed, encoded).
// libsrtp2 is only the benchmark's peer; it never goes into the daemon.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>

#include "core/ip_address.h"
#include "core/str.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_send.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_settings.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

// Measures SRTP work on one fixed packet shape with two implementations, then the cost of passing
// a received packet from one call leg to the other. The SRTP rows derive their key from master(1)
// and their packets from header(), so both sides do the same work. The unprotect rows prepare a
// ring of protected packets before timing starts and walk it repeatedly. The forwarding rows share
// the call ports a and b, which two_legs() sets up once, and forward() picks the path by writing
// b's pass-through flag before each packet.
const int AUDIO = 160;

// Builds 30 bytes: a 16-byte AES key followed by a 14-byte salt. Our context takes the two parts
// separately, libsrtp2 takes them joined. Byte i is seed * 31 + i * 7 cut to 8 bits, so seed 1
// starts 31, 38, 45.
std::string master(int seed)
{
    std::string k;
    for (int i = 0; i < 30; i++)
        k += static_cast<char>(seed * 31 + i * 7);
    return k;
}

// Builds a fixed RTP header: 0x80 is version 2 without padding, extension or CSRCs, and the zero
// second byte is payload type 0, PCMU. The sequence number is big-endian, so 0x0102 is stored as
// 01 02. The timestamp stays zero unless the caller fills bytes 4 to 7.
std::string header(uint16_t seq)
{
    std::string h(12, '\0');
    h[0] = static_cast<char>(0x80);
    h[2] = static_cast<char>(seq >> 8);
    h[3] = static_cast<char>(seq);
    h[8] = 0x11;
    h[9] = 0x22;
    h[10] = 0x33;
    h[11] = 0x44;
    return h;
}

// The length comes from the string's size, not from a terminator, because headers and cipher text
// contain zero bytes.
str from(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

void OursProtect(benchmark::State& state)
{
    std::string k = master(1);
    srtp_context c;
    // The last argument must equal the SSRC that header() writes into bytes 8 to 11.
    srtp_context_set_key(c, from(k.substr(0, 16)), from(k.substr(16)), from("\x11\x22\x33\x44"));
    str audio = str_fill_byte(0x55, AUDIO);
    uint32_t index = 0;
    for (auto _ : state) {
        // The header carries the low 16 bits while the cipher and the tag get the full index: at
        // 65536 the header says 0 and the upper half of the index counts one rollover.
        str packet = from(header(static_cast<uint16_t>(index)));
        append(packet, srtp_encrypt(c, audio, index));
        // The tag covers the header and the encrypted audio, 12 + 160 bytes, so it has to be
        // computed after the cipher text is appended and before the tag itself is.
        append(packet, srtp_auth_tag(c, packet, index));
        benchmark::DoNotOptimize(packet);
        index++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(OursProtect);

void OursUnprotect(benchmark::State& state)
{
    std::string k = master(1);
    srtp_context tx;
    srtp_context_set_key(tx, from(k.substr(0, 16)), from(k.substr(16)), from("\x11\x22\x33\x44"));
    srtp_context rx;
    srtp_context_set_key(rx, from(k.substr(0, 16)), from(k.substr(16)), str_fill_byte(0, 4));
    // One protected packet per index in a ring, so the receiver sees new
    // numbers and each check passes with the first guess.
    const int ring = 1024;
    std::vector<str> packets;
    for (int i = 0; i < ring; i++) {
        str p = from(header(static_cast<uint16_t>(i)));
        append(p, srtp_encrypt(tx, str_fill_byte(0x55, AUDIO), static_cast<uint32_t>(i)));
        append(p, srtp_auth_tag(tx, p, static_cast<uint32_t>(i)));
        packets.push_back(p);
    }
    int i = 0;
    for (auto _ : state) {
        const str& p = packets[static_cast<size_t>(i)];
        // The last 10 bytes are the 80-bit tag; what precedes them is the authenticated part.
        str tag = str_right(p, 10);
        str authenticated = str_left(p, string_length(p) - 10);
        bool ok = srtp_check_auth_tag(rx, tag, authenticated, 0);
        uint16_t seq = static_cast<uint16_t>(i);
        srtp_update_packet_iv(rx, seq);
        // The payload starts after the 12-byte header, and the SSRC is read from bytes 8 to 11 of
        // the packet itself.
        str plain = srtp_decrypt(rx, substr(authenticated, 12, AUDIO), seq, substr(p, 8, 4));
        // The && keeps a packet with a bad tag away from the replay state, so a forged number
        // cannot advance the window.
        ok = ok && srtp_replay_accept(rx, substr(p, 8, 4), i, false);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(plain);
        if (++i == ring) {
            i = 0;
            rx.replay_highest = -1; // the ring starts again: a new window
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(OursUnprotect);

// Owns one libsrtp2 session for a single direction, from srtp_create to srtp_dealloc.
struct libsrtp_session {
    srtp_t session = nullptr;
    explicit libsrtp_session(bool outbound)
    {
        // srtp_init sets up the whole library and must come before the first srtp_create, hence
        // one flag shared by all sessions.
        static bool initialised = false;
        if (!initialised) {
            srtp_init();
            initialised = true;
        }
        // The policy stores a pointer to the key, so the bytes must outlive the srtp_create call.
        static std::string key = master(1);
        srtp_policy_t policy;
        // Clears the fields not set below, among them the next pointer, which libsrtp2 follows as
        // a list of further policies.
        memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // A wildcard SSRC lets the session set up its stream at the first packet, but the
        // direction must match the use: outbound to protect, inbound to unprotect.
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = reinterpret_cast<unsigned char*>(key.data());
        policy.window_size = 1024;
        policy.allow_repeat_tx = 1;
        srtp_create(&session, &policy);
    }
    ~libsrtp_session() { srtp_dealloc(session); }
};

void LibsrtpProtect(benchmark::State& state)
{
    libsrtp_session s(true);
    uint16_t seq = 0;
    // srtp_protect works in place and appends the tag, so the buffer needs room for the trailer:
    // len goes in as 172 and comes back as 182.
    char buf[12 + AUDIO + SRTP_MAX_TRAILER_LEN];
    for (auto _ : state) {
        std::string h = header(seq++);
        // The previous round left cipher text in the buffer, so header and audio are written
        // afresh; this copying is part of the timed work.
        memcpy(buf, h.data(), 12);
        memset(buf + 12, 0x55, AUDIO);
        int len = 12 + AUDIO;
        srtp_protect(s.session, buf, &len);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(LibsrtpProtect);

void LibsrtpUnprotect(benchmark::State& state)
{
    libsrtp_session tx(true);
    libsrtp_session rx(false);
    // A ring of 60000 numbers: far more than the replay window, and far
    // fewer than a wrap, so every packet is new to the receiver on the
    // first pass; later passes re-create the receiver.
    const int ring = 60000;
    std::vector<std::string> packets;
    for (int i = 0; i < ring; i++) {
        char buf[12 + AUDIO + SRTP_MAX_TRAILER_LEN];
        std::string h = header(static_cast<uint16_t>(i));
        memcpy(buf, h.data(), 12);
        memset(buf + 12, 0x55, AUDIO);
        int len = 12 + AUDIO;
        srtp_protect(tx.session, buf, &len);
        packets.emplace_back(buf, static_cast<size_t>(len));
    }
    auto* receiver = new libsrtp_session(false);
    int i = 0;
    char buf[12 + AUDIO + SRTP_MAX_TRAILER_LEN];
    for (auto _ : state) {
        const std::string& p = packets[static_cast<size_t>(i)];
        // srtp_unprotect decrypts in place; working on a copy keeps the ring intact for the next
        // pass.
        memcpy(buf, p.data(), p.size());
        int len = static_cast<int>(p.size());
        srtp_err_status_t r = srtp_unprotect(receiver->session, buf, &len);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        // With the old receiver, number 0 after 59999 would be taken as the next rollover and fail
        // its tag check. A new one starts without that state, and the swap is kept out of the
        // timing.
        if (++i == ring) {
            state.PauseTiming();
            delete receiver;
            receiver = new libsrtp_session(false);
            i = 0;
            state.ResumeTiming();
        }
    }
    delete receiver;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(LibsrtpUnprotect);

// --- pass-through against transcoding -----------------------------------------------

int a = -1;
// Like a, a call port number that is -1 until two_legs() allocates it. Packets arrive on a and
// leave through b.
int b = -1;
socket_address peer;

// Runs its body once per process: the library calls a benchmark function several times and both
// forwarding rows come through here, so later calls reuse the same ports and do not lock the mutex
// again.
void two_legs()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    mutex_lock(srv_run_mutex, "bench", 1);
    init_codec_names();
    srv_settings_reset();
    init_call_ports();
    a = allocate_call_port(str_from_cstr("bench-a"), empty_str);
    prepare_call_port(a, str_from_cstr("bench-a"));
    b = allocate_call_port(str_from_cstr("bench-b"), empty_str);
    prepare_call_port(b, str_from_cstr("bench-b"));
    for (int n : {a, b}) {
        call_port& p = call_port_at(n);
        p.codecs.pt_map = default_payload_map;
        // 20 ms at PCMU's 8000 samples per second is 160 one-byte samples, the size of AUDIO.
        p.rtp_tx.ptime = 20;
        p.codecs.codec = codec_pcmu;
        p.srtp.srtp_tx_key = str();
    }
    peer.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    peer.port = 9; // discard: what b sends is never read
    // The same address is passed to on_rtp as the packet's source.
    call_port_at(a).sockets.sdp_rtp_address = peer;
    call_port& o = call_port_at(b);
    // b gets a socket because it sends; a's packets are handed to on_rtp directly.
    udp_open_socket(o.sockets.rtp_socket_v4, 0, peer.address, false);
    o.sockets.sdp_rtp_address = peer;
    apply_rtp_destination(b);
    set_rtp_dest(a, {b});
    set_rtp_dest(b, {a});
    determine_pt_mode(b);
}

// Calls on_rtp directly with a made-up clock, so neither a receive system call nor real packet
// pacing enters the figure.
void forward(benchmark::State& state, bool passthrough)
{
    two_legs();
    call_port& o = call_port_at(b);
    int64_t now = 1000000000;
    uint16_t seq = 0;
    std::string audio(AUDIO, '\x55');
    for (auto _ : state) {
        // Set again before each packet so that the path under test does not depend on what the
        // previous round left in the flag.
        o.rtp_rx.passthrough = passthrough ? 1 : 0;
        // Advances the clock by 20 ms in nanoseconds, one packet time, however fast the loop
        // really runs.
        now += 20000000;
        std::string h = header(seq);
        // The timestamp grows by 160 samples per packet and is stored big-endian: packet 3 has
        // 480, bytes 00 00 01 E0.
        h[4] = static_cast<char>((seq * 160) >> 24);
        h[5] = static_cast<char>((seq * 160) >> 16);
        h[6] = static_cast<char>((seq * 160) >> 8);
        h[7] = static_cast<char>(seq * 160);
        seq++;
        on_rtp(a, from(h + audio), peer, now);
        if (!passthrough)
            send_rtp(b); // the other leg's packet time: mix, encode, send
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void PassthroughForward(benchmark::State& state) { forward(state, true); }
BENCHMARK(PassthroughForward);
void TranscodedForward(benchmark::State& state) { forward(state, false); }
BENCHMARK(TranscodedForward);

} // namespace

BENCHMARK_MAIN();
