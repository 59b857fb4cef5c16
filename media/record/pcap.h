// Packet capture of a call: the SIP messages and datagrams that the server
// side's own code receives and sends, written as a classic pcap file
// (microsecond records, link type Ethernet, snapshot length 65535) with
// synthesised Ethernet, IPv4 or IPv6 and UDP headers. The legs of a call
// share one capture by its number; the file "<prefix>-<number in hex>.pcap"
// is written by the audio file worker in appends of about 16 KB, so the
// media thread never touches the disk.
//
// Frames keep their real length in the record's original length and are
// cut at the snapshot length. SIP messages of a port that has no capture
// yet wait in pcap_pending, at most PCAP_PENDING_MAX_MESSAGES or
// PCAP_PENDING_MAX_BYTES, the oldest dropped first.
//
// Ports by number; everything under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/records.h"
#include "core/str.h"

struct pcap_packet {
    socket_address source;
    socket_address destination;
    str payload;
};

struct pcap_writer {
    uint64_t base_wall_ms = 0; // wall clock at the first packet; 0 not taken
    int64_t base_mono_ns = 0;  // monotonic time that belongs to it
    str file_name;             // empty: no file
    uint8_t create = 1;        // the next write starts the file with its header
    std::map<uint64_t, pcap_packet> packets; // by timestamp, us since 1970
    int32_t buffered = 0;      // payload bytes + 50 per packet
};

constexpr int PCAP_FLUSH_BYTES = 16385;
constexpr int PCAP_SNAPLEN = 65535;
constexpr int PCAP_PENDING_MAX_MESSAGES = 200;
constexpr int PCAP_PENDING_MAX_BYTES = 256 * 1024;

// The port writes into capture number (a new one opens its file from the
// prefix; a joined one ignores it); 0 or less stops the port's capturing.
void start_pcap(int port, int number, const str& prefix);
// The port leaves its capture; the last port finishes the file.
void pcap_close(int port);
// Closes every open capture (the planned stop: the last flush of each is
// queued to the audio worker). srv_run_mutex held.
void pcap_close_all();
// A SIP message of the port, timed now; kept while no capture runs.
void pcap_add_sip(int port, const str& text, const socket_address& source, const socket_address& destination);
// A datagram received (or relayed) at time_ns; nothing without a capture.
void pcap_add_rtp(int port, const str& packet, const socket_address& source, const socket_address& destination,
                  int64_t time_ns);
// A datagram sent now; nothing without a capture.
void pcap_add_sent_rtp(int port, const socket_address& source, const socket_address& destination,
                       const str& packet);
// Open captures (for the log line and tests).
int pcap_open_count();

void pcap_writer_open(pcap_writer& w, const str& file_name);
// Packets without both addresses are not kept.
void pcap_writer_add(pcap_writer& w, const str& payload, const socket_address& source,
                     const socket_address& destination, int64_t time_ns);
// Hands the buffered records to the audio file worker ("No filename for
// flushing" and nothing done when the writer has no file).
void pcap_flush(pcap_writer& w, bool final);
void pcap_writer_reset(pcap_writer& w);

// The file's 24-byte header and one record of a packet (both exposed for
// tests).
str pcap_global_header();
str pcap_record(uint64_t timestamp_us, const pcap_packet& packet);
// "%s-%04x.pcap"
str pcap_file_name(const str& prefix, int number);
