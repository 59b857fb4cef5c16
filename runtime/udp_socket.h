// One UDP socket: descriptor, family, bound and default-destination
// addresses, the local address each peer sees, and the offset that puts
// kernel receive stamps on the monotonic time line. Used by the one thread
// that owns it; no lock.
#pragma once
#include <cstdint>
#include <map>
#include "core/records.h"
#include "core/str.h"

// A socket record owns its descriptor: it moves but does not copy, so a
// descriptor is closed exactly once and never used after it is closed.
struct udp_socket {
    uint8_t is_ipv6;              // opened for a 16-byte address
    int fd;                       // -1 when closed
    // Which open this is (from 1, never repeated); a poller keeping
    // descriptors between rounds tells by it that a number it holds now
    // names another socket. Meaningful only while fd >= 0.
    uint64_t serial;
    socket_address destination;   // where udp_send sends; port 0 for none
    socket_address local;         // the bytes given to the open, and the bound port
    int64_t clock_offset;         // monotonic ns minus kernel stamp ns
    uint8_t clock_offset_pending; // until the first stamped datagram
    std::map<str, socket_address> seen_from; // peer bytes -> local address it sees

    udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;
    udp_socket(udp_socket&& other) noexcept;
    udp_socket& operator=(udp_socket&& other) noexcept;
    ~udp_socket();
};

// The socket's descriptor (the call ports keep it as the second of a pair).
inline int pair_second_int(const udp_socket& s) { return s.fd; }

// Most datagrams one socket gives per poll round, so a flood on one port
// cannot starve the others.
constexpr int UDP_DRAIN_MAX = 256;

void udp_socket_init(udp_socket& s);
// Closes dst, moves src's descriptor, flags, addresses and map into it and
// leaves src closed.
void udp_socket_take(udp_socket& dst, udp_socket& src);
void udp_socket_destroy(udp_socket& s);

// Closes when open; empties the addresses and the map.
void udp_close(udp_socket& s);
// address: 4 or 16 raw bytes, or empty for the IPv4 wildcard. false for a
// port outside 0..65535 (the socket untouched) or when socket or bind fail
// (closed). report chooses level 7 over 9 for success and logs bind failures.
bool udp_open_socket(udp_socket& s, int port, const str& address, bool report);
// IPv4 wildcard with SO_BROADCAST, for the DHCP monitor.
bool udp_open_broadcast(udp_socket& s, int port);

// Reads one datagram without blocking. false: nothing more to read now
// (would block) or the socket failed for good (closed, not a socket, bad
// arguments), so a read loop stops. true: a datagram in packet and source,
// or a passing error (interrupted, ICMP refused, no buffers) with both
// empty; the loop drops empty packets and reads on.
bool udp_receive(udp_socket& s, str& packet, socket_address& source, char* buffer, int size);
// The same with a 65536-byte buffer of the calling thread's own.
bool udp_receive_packet(udp_socket& s, str& packet, socket_address& source);
// Reads up to max datagrams (UDP_DRAIN_MAX when max <= 0) and hands every
// non-empty one to handler; returns how many were handed over. Reads in
// batches (recvmmsg), so udp_packet_time inside the handler gives the stamp
// of the batch's last datagram; a handler that closes the socket drops the
// rest of its batch.
int udp_drain(udp_socket& s, void (*handler)(void* context, const str& packet,
                                            const socket_address& source),
              void* context, int max);

bool udp_set_destination(udp_socket& s, const socket_address& destination);
// false when the destination port is 0 or not all length bytes were sent.
bool udp_send_to(udp_socket& s, const void* bytes, int length);
// false for an empty text.
bool udp_send(udp_socket& s, const str& text);
bool udp_send_prefix(udp_socket& s, const str& text, int length);

const socket_address& udp_local_address(const udp_socket& s);
int udp_local_port(const udp_socket& s);
// The bound address unless it is a wildcard; else the address this host
// uses towards peer (asked once per peer, then cached).
socket_address udp_local_address_for(udp_socket& s, const str& peer);

// TOS byte of a DSCP class ("cs3", "af41", "ef" or a number), 0..224.
int dscp_from_name(const str& name);
void udp_set_tos(udp_socket& s, const str& dscp_class);
void udp_set_multicast_ttl(udp_socket& s, int hops);
// Asks for a receive buffer of bytes (the system caps it at its
// net.core.rmem_max); false, without a line, when the socket refuses.
bool udp_set_receive_buffer(udp_socket& s, int bytes);
// What the SIP sockets ask for.
constexpr int SIP_UDP_RECEIVE_BUFFER = 4 << 20;
// group and interface: 4 raw bytes; an empty interface means any.
void udp_join_multicast(udp_socket& s, const str& group, const str& interface);

// Arrival time (monotonic ns) of the datagram read last, from the kernel's
// stamp; fallback_ns when there is none or the socket is closed.
int64_t udp_packet_time(udp_socket& s, int64_t fallback_ns);

// System socket addresses of a socket_address; never fail. An empty IPv4
// address is the wildcard; an IPv6 address that is not 16 bytes is all zero.
struct sockaddr_in;
struct sockaddr_in6;
void address_to_sockaddr4(const socket_address& a, sockaddr_in& out);
void address_to_sockaddr6(const socket_address& a, sockaddr_in6& out);

// The local address this host uses towards destination (4 or 16 raw
// bytes); empty when none. The network layer installs its lookup at start
// (install_network_sources); until then a wildcard stays the wildcard.
extern str (*local_address_lookup)(const str& destination);
