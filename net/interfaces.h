// What the system knows of its own addresses: the interfaces, the public
// address, the administrator's routes (setting 91) that choose the local
// address shown towards a destination, a cache of those answers, and the
// DNS servers the resolver asks (setting 397 or the resolver file).
// All state is guarded by ip_mutex; both sides call in. Lock order:
// srv_run_mutex, then dns_mutex, then ip_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"
#include "net/dns_servers.h"

struct socket_address;
struct trace_mutex;


// Files read and written here; tests point them at fixtures.
extern str net_dev_path;     // "/proc/net/dev"
extern str arp_table_path;   // "/proc/net/arp"
extern str public_ip_path;   // "publicip.txt" in the working directory

// One entry of the route list: destinations with (destination AND mask) ==
// network are shown local_address. Raw addresses (4 or 16 bytes).
struct ip_route {
    str network;
    str mask;
    str local_address;
};

void ip_route_init(ip_route& r);
void ip_route_copy(ip_route& dst, const ip_route& src);
ip_route& ip_route_assign(ip_route& dst, const ip_route& src);
void ip_route_destroy(ip_route& r);

// Most answers the local-address cache keeps; a full cache is emptied
// before the next answer goes in, so peers cannot grow it without bound.
constexpr int IP_ADR_CACHE_MAX = 65536;

// --- interfaces ---------------------------------------------------------------

// Scans the interfaces of the interface list file, rebuilds the route list
// from setting 91 (the cache stays) and reloads the resolver configuration;
// with no DNS server then known, adds the link-local multicast resolvers.
// Control side.
void init_ip();
// Runs init_ip, then gives the interfaces' IPv4 addresses as dotted texts
// in interface-name order.
std::vector<str> get_system_ip_addresses();
// Interface name -> dotted IPv4 address, as last scanned (no new scan).
// An interface that disappeared keeps its last entry.
std::map<str, str> get_interface_addresses();
// The usable hardware addresses, each as 12 upper-case hex digits, joined
// by single blanks in ascending byte order.
str get_mac_info();
// The neighbour's hardware address from the ARP table as 12 upper-case hex
// digits; empty when it is not listed.
str arp_hardware_address(const str& address);
// Reads one interface's IPv4 address and netmask (dotted) into the out
// texts; false (with a warning line when warn is set) when no address was
// read.
bool interface_ipv4_address(const str& name, str& address, str& netmask, bool warn);
// The kernel's index of the interface; 0 when unknown.
int interface_index(const str& name);

// --- public address and routes ------------------------------------------------

// Stores the public address and writes it to the public-address file; when
// it changed, rebuilds the route list from setting 91 and empties the cache.
// True when it changed. Control side (ctrl_run_mutex).
bool set_public_ip(const str& address);
// The public address for the word "public" (any case; read from the
// public-address file while none is known), else parse_ip_address(word).
str address_or_public(const str& word);
// Empties the route list and parses setting 91 into it; the cache stays.
// Control side.
void init_explicit_routing();
// Empties the route list and the cache and parses list into the route
// list; true.
bool update_ip_routing_list(const str& list);
// A copy of the route list, in order.
std::vector<ip_route> get_ip_routes();

// --- choosing the local address -----------------------------------------------

// The local raw address to use towards destination: the cache, then the
// first matching route, else the kernel's choice for a UDP socket connected
// to destination port 5060 (no datagram is sent). Empty when none is
// found. Non-empty answers are cached. Any thread; takes ip_mutex, but not
// while it asks the kernel.
str get_ip_adr(const str& destination);
// The local address to show the destination over socket: a cached or
// route answer, else the socket's own address (the kernel is not asked).
str get_ip_replacement(const str& destination, const socket_address& socket);
void reset_ip_adr_cache();
// Number of cached answers (memory report "ip_adr_cache: %d\r\n").
int ip_adr_cache_size();

// --- test seams -----------------------------------------------------------------

// Reads one interface for init_ip: the hardware address bytes (empty when
// unread), the address and netmask as dotted texts (empty when unread).
// False when no socket could be opened to ask.
extern bool (*interface_reader)(const str& name, str& hardware, str& address,
                                str& netmask);
// Asks the kernel for the source address towards destination; empty on
// failure.
extern str (*source_address_probe)(const str& destination);
// The defaults of the two seams: interface ioctls on an IPv4 datagram
// socket, and a UDP socket connected to destination port 5060 whose local
// address is read (16 bytes for a 16-byte destination, 4 otherwise; empty
// for a destination of any other length).
bool read_interface_ioctl(const str& name, str& hardware, str& address, str& netmask);
str kernel_source_address(const str& destination);
// Forgets everything learned: routes, public address, interfaces, cache,
// DNS servers, configured servers and the resolver text.
void ip_state_reset();
