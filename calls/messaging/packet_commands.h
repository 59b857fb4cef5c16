// Commands 38 and 23: SIP received on the control side's sockets, and name
// look-ups by the server side's resolver.
#pragma once
#include "core/str.h"

struct command_form;
struct socket_address;

// Command 38. tag names the socket or connection ("udp:%d", "tcp:%d",
// "tls:%d", "rest:%d", "tud:%d:%x:%d", "ttc:..."/"ttl:...", "ctcp:%s",
// "ctls:%s"); an empty text tells the server side that the stream
// connection of that tag is gone. transport is "udp", "tcp", "tls" or "ws".
// A text too long for a record posts nothing (logged).
void post_received_sip_packet(const str& tag, const str& text, const socket_address& source,
                              const socket_address& destination, const str& transport);

// Command 23. type "srv" or "naptr" (anything else, or empty, is an A look-
// up); key comes back with the answer (message 24).
void post_dns_request(const str& name, const str& type, const str& key);

extern const command_form received_sip_packet_form;
extern const command_form dns_request_form;
