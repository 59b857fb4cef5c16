// The listening ports: the TCP listeners of the web, LDAP, SIP and FTP
// services and the UDP sockets of SNMP, TFTP, syslog and SIP, opened from
// their port settings and brought back in line with them after a change.
// Control side: everything here runs with ctrl_run_mutex held.
//
// A port setting holds blank-separated items, each a port alone ("5060",
// every enabled address family) or an address and a port
// ("192.0.2.10:5060", "[2001:db8::1]:5061").
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct socket_address;
struct tcp_listen_socket;
struct udp_socket;

// One listening TCP socket. It owns one reference of the socket body, so
// erasing the listener closes the socket (connections accepted on it keep
// their own references).
struct listener {
    tcp_listen_socket* socket; // never null while the listener is in the list
    bool tls;
    // The protocol each accepted connection starts with: 0 detected from
    // the first bytes (the HTTP and HTTPS ports), 1 HTTP, 3 FTP, 4 FTP
    // passive data, 5 LDAP, 7 SIP.
    int type;

    listener();
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    listener(listener&& other) noexcept;
    listener& operator=(listener&& other) noexcept;
    ~listener();
};

// Every listener in the order it was opened; the main loop walks it by
// index. The FTP server appends and erases its type 4 listeners itself.
extern std::vector<listener>& listeners;

// "address/port" items of a port setting: a port alone gives
// "0.0.0.0/port" with IPv4 enabled and "[::]/port" with IPv6 enabled.
std::vector<str> parse_listen_list(const str& text);
// Splits an item of parse_listen_list for the links to this system. A port
// outside 1..65535 becomes 443 with tls, 80 without, and is logged; the
// listeners themselves never open such an item.
socket_address parse_listen_address(const str& item, bool tls);

// Applies the seven TCP listener settings (HTTP, HTTPS, LDAP, LDAPS, SIP
// over TCP and TLS, FTP) and arms itself again in 120 s on the control
// timer queue, so a port that failed to open is retried.
void http_set_port();
// Makes the listeners of one TLS flag and type match one setting:
// unchanged ones stay open, dropped ones are closed, new ones opened. A
// port that cannot be opened is logged and left out.
void http_set_port2(const str& text, bool tls, int type);

// Each applies its UDP setting: nothing when it equals the value applied
// last, else every socket of the service is closed and the items opened
// anew. Items that fail are logged and left out.
void open_snmp_port();
void open_tftp_port();
void open_syslog_port();
void open_sip_udp_port();

// An item that is no port in 1..65535 (or whose host is no address) opens
// nothing, with one level-0 line. An item that cannot be bound is logged
// at level 0 with the port and the reason, and retry_listen_ports, which
// the keep-alive tick runs, tries it again until it opens; a new line
// comes only when the reason changes, and one when it opens.
void retry_listen_ports();

// The services' sockets, for their senders.
std::vector<udp_socket>& snmp_sockets();
std::vector<udp_socket>& tftp_sockets();
std::vector<udp_socket>& syslog_sockets();
// SIP sockets by number: the position of the item in the setting, counted
// over failed items too, as the connection tag "udp:%d" names them.
std::map<int, udp_socket>& sip_udp_sockets();
// null when no socket has that number.
udp_socket* sip_udp_socket(int number);

// The ports web links use: the first usable item of the HTTP (HTTPS)
// setting, 80 (443) when there is none.
int http_port_number();
int https_port_number();
// The host under which a client at destination (raw address) reaches this
// system: the local address towards it ("localhost" when there is none),
// with ":port" of the last web listener of that TLS flag unless the port
// is the default one (443 with tls, 80 without).
str http_identity(const str& destination, bool tls);

// The port of the first web (LDAP) listener with the TLS flag whose
// address is of the same family as address (raw, 4 or 16 bytes): 0 or
// empty when there is none.
int get_http_port(bool tls, const str& address);
str get_http_port_text(bool tls, const str& address);
str get_ldap_port(bool tls, const str& address);

// Where the main loop hands what the UDP ports receive: services_install()
// and provisioning_install() put their handlers into listen_port_hooks; a
// datagram for an empty slot is dropped. The SIP slot is the network
// layer's own reader, which a null member given to listen_ports_set_handlers
// (tests) stands for.
struct listen_port_handlers {
    void (*snmp)(udp_socket& socket, const str& datagram, const socket_address& source);
    void (*syslog)(const socket_address& source, const str& datagram);
    void (*tftp)(udp_socket& socket, const str& datagram, const socket_address& source);
    void (*sip)(int socket_number, const str& datagram, const socket_address& source,
                const socket_address& local);
};
extern listen_port_handlers listen_port_hooks;
void listen_ports_set_handlers(const listen_port_handlers& handlers);

// The start's summary, one line per service with its addresses: "Web:
// http://0.0.0.0:80, https://0.0.0.0:443", "SIP: udp/tcp 0.0.0.0:5060, tls
// 0.0.0.0:5061", "LDAP: ...", "Other services: snmp 0.0.0.0:161, ...";
// an address that could not be bound is followed by "(not listening)"
// (its retries go on); a service without items is left out.
std::vector<str> listen_summary_lines();
// The address to open in a browser: the first listening HTTPS item, else
// HTTP, an address of every interface as "localhost" and the scheme's own
// port left out ("http://localhost/"); empty when no web port listens.
str listen_ready_url();

// Installs the main loop's sources for the SNMP, syslog, TFTP request and
// SIP UDP sockets and for the listeners.
void listen_ports_install_sources();
