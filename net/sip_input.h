// SIP arriving on the control side's sockets (UDP ports and SIP stream
// connections): STUN and keep-alive blanks are answered or dropped here,
// requests feed the automatic blacklisting, and every whole SIP message
// goes to the server side with the tag by which its answer finds the way
// back. Also the control side's SIP message log. Control side, under
// ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;
struct socket_address;

// A stream whose unparsed SIP input passes this is cut off.
constexpr int SIP_STREAM_INPUT_LIMIT = 65536;

// WIRE_RECEIVED_SIP_PACKET to the server side: text arrived on the socket or
// connection of tag ("udp:%d", "tcp:%d", "tls:%d", "rest:%d", "tud:%d:%x:%d",
// "ttc:..."/"ttl:...", "ctcp:%s", "ctls:%s"); an empty text tells it that the
// stream connection of that tag is gone. transport is "udp", "tcp", "tls" or
// "ws". A text too long for a record posts nothing (logged).
void post_received_sip_packet(const str& tag, const str& text, const socket_address& source,
                              const socket_address& destination, const str& transport);

// One datagram read from SIP UDP socket number; source and destination
// are the peer and the socket's own address.
void sip_udp_receive(int socket_number, const str& datagram, const socket_address& source,
                     const socket_address& destination);
// New bytes were appended to c.input of a SIP stream (protocol 7).
void sip_stream_input(connection& c);
// "Illegal pdu(%s=%d): %s" (SIP 8) for a datagram that is neither SIP nor
// STUN, from a SIP port or a tunnel.
void log_illegal_pdu(const str& datagram, const socket_address& source);
// The shared input step of the SIP streams (accepted and client ones):
// takes keep-alive blanks, STUN frames and whole messages off input and
// hands each message to post. False when input passed the limit (cleared).
bool sip_take_stream_messages(str& input, const socket_address& peer,
                              void (*post)(void* context, const str& message), void* context);

bool has_digest_response(const str& text);
// The blacklisting weight of a message in sixteenths: REGISTER 0 (its
// failed credentials are counted where they are checked), INVITE 32, an
// answered SUBSCRIBE challenge 0, anything else 1.
int sip_request_weight(const str& message);
// Counts a message from an unlisted source (transport 1 udp, 2 tcp).
void sip_count_request(const socket_address& source, const str& message, int transport);

// The text outgoing SIP shows for an IPv4 address text (setting 90, read
// once per process), or the text itself.
str ip_representation(const str& address);
// Whether the raw address is on setting 7's watch list.
bool ctrl_is_watched_address(const str& address);

// The log of one SIP message of the control side; direction "Tx" or "Rx".
// SDES keys are masked in every copy that leaves here.
void log_sip_message(int domain, int call_port, const str& text, const str& method,
                     const char* direction, const socket_address& local,
                     const socket_address& peer);
void log_sip_rx_invite(int domain, int call_port, const socket_address& address, const str& text);
// The domain's filter is parsed again at its next use (its log settings
// changed).
void forget_domain_sip_log_filter(int domain);
// Empties the caches (tests).
void sip_input_reset_caches();

// The calls into higher layers, put in by their install; an empty slot
// drops the call. Tests put recorders in.
struct sip_input_services {
    // Adds a SIP packet to a call port's capture (command to the server side).
    void (*post_pcap_add_sip)(int call_port, const str& text, const socket_address& local,
                              const socket_address& peer);
};
extern sip_input_services sip_input_hooks;
