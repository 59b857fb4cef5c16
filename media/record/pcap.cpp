// Packet capture of a call into a pcap file.
#include "media/record/pcap.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/format.h"
#include "media/audio/audio_worker.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/profiler.h"

namespace {

// Gathers the SIP texts and datagrams of calls into numbered captures and turns each packet into a
// pcap record with made-up link, IP and UDP headers. start_pcap ties a port to an entry of
// captures; the add functions find that entry through the port's pcap_id and buffer the packet in
// its writer, ordered by timestamp; pcap_flush builds the bytes and queues them for the audio
// worker. A port's pcap_id and its place in the capture's port set have to change together,
// because the capture is finished and erased when the set runs empty.
struct capture {
    std::set<int32_t> ports;
    pcap_writer writer;
};

// Never destroyed: a late static destructor must not find it gone.
std::map<int32_t, capture>& captures = *new std::map<int32_t, capture>();

// Received and sent datagrams share one profile point.
int rtp_point = -1;

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// Leaves the profile point in the destructor, so the early returns of its users are covered too.
struct profiled {
    profile_scope scope;
    explicit profiled(int point) { profile_enter(scope, point); }
    ~profiled() { profile_leave(scope); }
};

// The caller's variable remembers the point, so the name is registered only while that is still
// negative.
int point_of(int& point, const char* name)
{
    if (point < 0)
        profile_register(point, name);
    return point;
}

void log_port(const call_port& p, const char* format, int port, int number)
{
    if (!log_enabled(LOG_SIP, 8))
        return;
    str line;
    str_format2(line, format, format_arg_int(port), format_arg_int(number));
    log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(LOG_SIP, 8, p.log_domain))
        log_add_message_domain(LOG_SIP, 8, p.log_domain, line, empty_str);
}

// Bits above the low 16 are dropped, which le32 relies on when it passes its whole value.
void le16(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}

void le32(char* p, uint32_t v)
{
    le16(p, v);
    le16(p + 2, v >> 16);
}

void be16(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

// One's-complement sum of 16-bit big-endian words (RFC 1071), unfolded.
uint64_t add_words(uint64_t sum, const char* bytes, int n)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    int i = 0;
    for (; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    if (i < n)
        sum += static_cast<uint32_t>(b[i]) << 8;
    return sum;
}

// Loops because adding the carry can carry again: 0x1FFFF becomes 0x10000, then 1, and the
// complement returned is 0xFFFE.
uint32_t fold(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(~sum & 0xFFFF);
}

uint32_t clamp16(int64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(v); }

// Entries keep their own arrival times, so they sort ahead of packets captured later. Clearing the
// list keeps them from being written twice.
void add_pending(int port, pcap_writer& w)
{
    call_port& p = call_port_at(port);
    for (const pcap_sip_entry& e : p.rec.pcap_pending)
        pcap_writer_add(w, e.message, e.source, e.destination, e.time_ns);
    p.rec.pcap_pending.clear();
}

void add_to_capture(int port, const str& packet, const socket_address& source, const socket_address& destination,
                    int64_t time_ns)
{
    auto it = captures.find(call_port_at(port).rec.pcap_id);
    if (it != captures.end())
        pcap_writer_add(it->second.writer, packet, source, destination, time_ns);
}

} // namespace

str pcap_file_name(const str& prefix, int number)
{
    // Lower-case hex with at least four digits; the formatter's %x writes
    // whole bytes, which would give 70000 a leading zero.
    static const char digits[] = "0123456789abcdef";
    char hex[9];
    int n = 0;
    // Digits come out lowest first and are read back in reverse: 31 gives f, 1, 0, 0 and so
    // "001f". The unsigned type makes the shift bring in zeros, so the loop ends after at most
    // eight digits.
    for (uint32_t v = static_cast<uint32_t>(number); v != 0 || n < 4; v >>= 4)
        hex[n++] = digits[v & 15];
    str name = str_copy(prefix);
    append_char(name, '-');
    while (n > 0)
        append_char(name, hex[--n]);
    append_cstr(name, ".pcap");
    return name;
}

str pcap_global_header()
{
    str out;
    char* h = writable(out, 24);
    le32(h, 0xA1B2C3D4u);
    le16(h + 4, 2);
    le16(h + 6, 4);
    le32(h + 8, 0);
    le32(h + 12, 0);
    le32(h + 16, PCAP_SNAPLEN);
    le32(h + 20, 1);
    return out;
}

namespace {

// One record appended to out: headers written in place, then the payload.
void append_record(str& out, uint64_t timestamp_us, const pcap_packet& packet)
{
    // The source alone decides the family of the whole frame: an address of 16 bytes is IPv6, any
    // other length is treated as IPv4.
    bool v6 = string_length(packet.source.address) == 16;
    int payload_length = string_length(packet.payload);
    int ip_length = v6 ? 40 : 20;
    // With 160 payload bytes over IPv4 this is 14 + 20 + 8 + 160 = 202; the 16 bytes of the record
    // header are not part of the frame.
    int64_t frame = 14 + ip_length + 8 + static_cast<int64_t>(payload_length);
    int64_t captured = frame > PCAP_SNAPLEN ? PCAP_SNAPLEN : frame;
    int header_bytes = 16 + 14 + ip_length + 8;
    char* h = writable(out, header_bytes);
    // Fields not set below rely on these zeros: the Ethernet addresses, the IPv4 identification
    // and the UDP checksum of an IPv4 packet. The checksum fields also have to be zero while they
    // are being summed.
    std::fill(h, h + header_bytes, 0);
    le32(h, static_cast<uint32_t>(timestamp_us / 1000000));
    le32(h + 4, static_cast<uint32_t>(timestamp_us % 1000000));
    le32(h + 8, static_cast<uint32_t>(captured));
    le32(h + 12, static_cast<uint32_t>(frame));
    char* eth = h + 16;
    be16(eth + 12, v6 ? 0x86DD : 0x0800);
    char* ip = eth + 14;
    uint32_t udp_length = clamp16(8 + static_cast<int64_t>(payload_length));
    auto copy_address = [](char* to, const str& address, int n) {
        for (int i = 0; i < n && i < string_length(address); i++)
            to[i] = static_cast<char>(string_char_at(address, i));
    };
    if (v6) {
        ip[0] = 0x60;
        be16(ip + 4, udp_length);
        ip[6] = 17;
        ip[7] = 1;
        copy_address(ip + 8, packet.source.address, 16);
        copy_address(ip + 24, packet.destination.address, 16);
    } else {
        ip[0] = 0x45;
        be16(ip + 2, clamp16(28 + static_cast<int64_t>(payload_length)));
        be16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = 17;
        copy_address(ip + 12, packet.source.address, 4);
        copy_address(ip + 16, packet.destination.address, 4);
        // Comes last in this branch, because the sum covers the lengths and addresses written
        // above.
        be16(ip + 10, fold(add_words(0, ip, 20)));
    }
    char* udp = ip + ip_length;
    be16(udp, static_cast<uint32_t>(packet.source.port) & 0xFFFF);
    be16(udp + 2, static_cast<uint32_t>(packet.destination.port) & 0xFFFF);
    be16(udp + 4, udp_length);
    // Over IPv4 a UDP checksum of 0 means that none was computed, but IPv6 requires one. Ports and
    // length have to be in place by now; the sum covers the whole payload even if the record is
    // cut.
    if (v6) {
        // RFC 8200 8.1: the pseudo-header of source, destination, UDP
        // length and next header; 0 is sent as all ones (RFC 768).
        uint64_t sum = add_words(0, ip + 8, 32);
        sum += udp_length;
        sum += 17;
        sum = add_words(sum, udp, 8);
        sum = add_words(sum, str_peek(packet.payload), payload_length);
        uint32_t c = fold(sum);
        be16(udp + 6, c == 0 ? 0xFFFF : c);
    }
    // A payload of 70000 bytes over IPv4 leaves room for 65535 - 42 = 65493 of them.
    int64_t room = captured - (header_bytes - 16);
    if (room < payload_length)
        append(out, str_left(packet.payload, static_cast<int>(room)));
    else
        append(out, packet.payload);
}

} // namespace

str pcap_record(uint64_t timestamp_us, const pcap_packet& packet)
{
    str out;
    append_record(out, timestamp_us, packet);
    return out;
}

void pcap_writer_open(pcap_writer& w, const str& file_name)
{
    // Opening the same name again keeps the buffered packets and the create flag; another name
    // first finishes the old file.
    if (equals(file_name, w.file_name))
        return;
    pcap_writer_reset(w);
    w.file_name = file_name;
    w.create = 1;
}

void pcap_writer_add(pcap_writer& w, const str& payload, const socket_address& source,
                     const socket_address& destination, int64_t time_ns)
{
    // The first packet ties the wall clock to the monotonic one. Later stamps add only monotonic
    // distance, so a step of the wall clock during the call cannot disturb their order.
    if (w.base_wall_ms == 0) {
        w.base_wall_ms = time_now();
        w.base_mono_ns = time_ns;
    }
    if (string_is_empty(source.address) || string_is_empty(destination.address))
        return;
    // Adding 500 rounds to the nearest microsecond: 1500 ns after the first packet becomes 2.
    int64_t offset_us = (time_ns - w.base_mono_ns + 500) / 1000;
    int64_t stamp = static_cast<int64_t>(w.base_wall_ms) * 1000 + offset_us;
    uint64_t timestamp = stamp < 0 ? 0 : static_cast<uint64_t>(stamp);
    auto at = w.packets.lower_bound(timestamp);
    // Map keys are unique, so a taken microsecond moves the packet on: three packets at time t get
    // t, t + 1 and t + 2 in order of arrival. The iterator ends just behind the new key, which
    // makes it the right hint for the insert.
    while (at != w.packets.end() && at->first == timestamp) {
        ++at;
        ++timestamp;
    }
    pcap_packet& packet = w.packets.emplace_hint(at, timestamp, pcap_packet())->second;
    packet.source = source;
    packet.destination = destination;
    packet.payload = payload;
    // An estimate that only decides when to flush; the headers of a record really take 58 bytes
    // for IPv4 and 78 for IPv6.
    w.buffered += string_length(payload) + 50;
    if (w.buffered >= PCAP_FLUSH_BYTES)
        pcap_flush(w, false);
}

void pcap_flush(pcap_writer& w, bool final)
{
    // Returns before the clearing at the end, so the packets stay buffered.
    if (string_is_empty(w.file_name)) {
        if (log_enabled(LOG_PACKETS, 0))
            log_add_message_global(LOG_PACKETS, 0, 0, str_from_cstr("No filename for flushing"), empty_str);
        return;
    }
    str output;
    // The global header goes out only together with a packet, so a capture that never got one
    // makes no file.
    if (w.create && !w.packets.empty())
        append(output, pcap_global_header());
    reserve(output, w.buffered + 24);
    // The order holds within one flush: a packet older than those already flushed still follows
    // them in the file.
    for (const auto& [timestamp, packet] : w.packets)
        append_record(output, timestamp, packet);
    // The final append also goes when nothing is left to write (a flush
    // just before the close took it all): it reports the file as written.
    if (!string_is_empty(output) || (final && !w.create)) {
        append_something(str(), w.file_name, output, 0, w.create != 0, final, string_length(output));
        // Cleared only after the append has passed it on, so that just the first append of a file
        // creates it.
        w.create = 0;
    }
    w.packets.clear();
    w.buffered = 0;
}

void pcap_writer_reset(pcap_writer& w)
{
    if (!string_is_empty(w.file_name) || !w.packets.empty())
        pcap_flush(w, true);
    w.base_wall_ms = 0;
    w.base_mono_ns = 0;
    w.file_name = str();
    w.create = 1;
}

void start_pcap(int port, int number, const str& prefix)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (p.rec.pcap_id == number)
        return;
    // Has to run before the new number is stored, since pcap_close finds the old capture through
    // pcap_id and then sets it to 0.
    if (pcap_is_active(p))
        pcap_close(port);
    p.rec.pcap_id = number;
    if (number <= 0)
        return;
    capture& c = captures[number];
    // No ports means that the entry was created just now, because pcap_close erases a capture
    // together with its last port.
    if (c.ports.empty()) {
        log_port(p, "Port %d: Start PCAP for %d", port, number);
        pcap_writer_open(c.writer, pcap_file_name(prefix, number));
    } else {
        log_port(p, "Port %d: Join PCAP for %d", port, number);
    }
    c.ports.insert(port);
    add_pending(port, c.writer);
}

void pcap_close(int port)
{
    static int point = -1;
    profiled scope(point_of(point, "pcap_close"));
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (pcap_is_active(p)) {
        auto it = captures.find(p.rec.pcap_id);
        if (it != captures.end()) {
            it->second.ports.erase(port);
            if (it->second.ports.empty()) {
                add_pending(port, it->second.writer);
                // Has to come before the erase, which destroys the writer and whatever it still
                // buffers.
                pcap_writer_reset(it->second.writer);
                captures.erase(it);
                if (!captures.empty() && log_enabled(LOG_SIP, 8)) {
                    str line;
                    str_format1(line, "%d open PCAP recordings", format_arg_int(static_cast<int>(captures.size())));
                    log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
                }
            }
        }
        p.rec.pcap_id = 0;
    }
    // Runs without a capture too, so waiting SIP messages do not outlive the close.
    p.rec.pcap_pending.clear();
}

void pcap_close_all()
{
    // Collected first, because pcap_close changes the map and the port sets that the loop above
    // walks through.
    std::vector<int> ports;
    for (const auto& [number, c] : captures)
        ports.insert(ports.end(), c.ports.begin(), c.ports.end());
    for (int port : ports)
        pcap_close(port);
}

void pcap_add_sip(int port, const str& text, const socket_address& source, const socket_address& destination)
{
    static int point = -1;
    profiled scope(point_of(point, "pcap_add_sip"));
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    // Taken on arrival, so a message that has to wait still gets its own time in the file.
    int64_t now = clock_now_ns();
    if (pcap_is_active(p)) {
        add_to_capture(port, text, source, destination, now);
        return;
    }
    // A long call or a peer's INFO flood would grow the list without end.
    std::vector<pcap_sip_entry>& pending = p.rec.pcap_pending;
    pcap_sip_entry e;
    pcap_sip_entry_init(e, text, source, destination, now);
    pending.push_back(e);
    int64_t bytes = 0;
    for (const pcap_sip_entry& x : pending)
        bytes += string_length(x.message);
    size_t drop = 0;
    // The + 1 keeps the newest message even if it alone is over the byte limit. Of 201 short
    // messages one is dropped; of many with 10000 bytes 26 stay, since 27 would make 270000
    // against a limit of 262144.
    while (drop + 1 < pending.size() &&
           (pending.size() - drop > static_cast<size_t>(PCAP_PENDING_MAX_MESSAGES) || bytes > PCAP_PENDING_MAX_BYTES)) {
        bytes -= string_length(pending[drop].message);
        drop++;
    }
    // One erase for the whole run moves the remaining entries just once.
    if (drop > 0)
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(drop));
}

void pcap_add_rtp(int port, const str& packet, const socket_address& source, const socket_address& destination,
                  int64_t time_ns)
{
    profiled scope(point_of(rtp_point, "pcap_add_rtp"));
    if (!in_range(port) || !pcap_is_active(call_port_at(port)))
        return;
    add_to_capture(port, packet, source, destination, time_ns);
}

void pcap_add_sent_rtp(int port, const socket_address& source, const socket_address& destination,
                       const str& packet)
{
    profiled scope(point_of(rtp_point, "pcap_add_rtp"));
    if (!in_range(port) || !pcap_is_active(call_port_at(port)))
        return;
    add_to_capture(port, packet, source, destination, clock_now_ns());
}

int pcap_open_count() { return static_cast<int>(captures.size()); }
