// IP addresses in their one raw form (a str of 4 or 16 bytes, network
// order) and the text forms people and protocols use.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;

// Never fails: text that is no address yields some value (a host name gives
// four zero bytes).
str parse_ip_address(const str& text);
bool is_dotted_quad(const str& text);
// 4 bytes as dotted quad, 16 bytes as IPv6 text ("[...]" with brackets),
// anything else "0.0.0.0".
str format_ip_address(const str& raw, bool brackets);
str format_ip_port(const socket_address& a);
// Transport codes: 1 udp, 2 tcp, 3 tls.
str format_transport_address(int transport, const socket_address& a);
bool is_private_ipv4(int a, int b, int c, int d);
bool address_is_private(const str& raw);
bool is_public_ipv4(int a, int b, int c, int d);
bool address_is_public(const str& raw);
bool is_link_local_ipv4(int a, int b);
int hex_digit_value(int c);
str address_host_part(const str& text);
str address_port_part(const str& text);
bool list_permits(const str& word, const str& list);
int set_nonblocking(int fd);
str utf8_from_code_point(uint32_t code_point);
str xml_tag_content(const str& text, const str& tag);
