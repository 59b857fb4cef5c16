// Message 58 for the UDP sockets and the accepted stream connections.
#include "calls/messaging/sip_client_send.h"

#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "runtime/record.h"
#include "runtime/tcp.h"
#include "runtime/udp_socket.h"

// The network layer's SIP output (net/pending.cpp until it is built).
void sip_send_udp(int domain, int port, udp_socket& socket, const socket_address& destination,
                  const str& message, const str& media_port);
void sip_send_stream(connection& c, int domain, int port, const str& message,
                     const str& media_port);
void sip_connection_send(connection& c, int domain, int port, const str& message,
                         const str& media_port);

static constexpr sip_send_services send_defaults = { sip_send_udp, sip_send_stream,
                                                     sip_connection_send };

sip_send_services sip_send_hooks = send_defaults;

sip_send_services sip_send_defaults() { return send_defaults; }

namespace {

// The fields of message 58 this side uses; absent ones keep these values.
struct sip_send_request {
    str tag;              // 66
    int port = 65536;     // 64: 65536 for none
    int domain = 0;       // 43
    str message;          // 73
    str media_port;       // 126
    socket_address destination; // 4 and 101
    str transport;        // 145
    bool trusted = false; // 127 present
};

void decode(const str& value, sip_send_request& r)
{
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 66: r.tag = field; break;
        case 64: r.port = to_int(field); break;
        case 43: r.domain = to_int(field); break;
        case 73: r.message = field; break;
        case 126: r.media_port = field; break;
        case 101: r.destination.port = to_int(field); break;
        case 4: r.destination.address = field; break;
        case 145: r.transport = field; break;
        case 127: r.trusted = true; break;
        default: break; // 128, 88, 85, 17, 19: for the other schemes
        }
    }
}

// For the length of a call: exactly the address and port. An address that
// is no IPv4 or IPv6 address would make a short prefix, so it is skipped.
void white_list(const sip_send_request& r, const socket_address& a, int list)
{
    if (!r.trusted)
        return;
    int bytes = string_length(a.address);
    if (bytes != 4 && bytes != 16)
        return;
    int seconds = to_int(ctrl_read_registry(SETTING_MAX_CALL_DURATION));
    acl_add_address(a, 8 * bytes + 16, true, list, seconds, empty_str);
}

bool same_family(const udp_socket& s, const socket_address& a)
{
    return string_length(a.address) == (s.is_ipv6 ? 16 : 4);
}

void send_udp(const sip_send_request& r, udp_socket& s)
{
    white_list(r, r.destination, ACL_TRANSPORT_UDP);
    sip_send_hooks.sip_send_udp(r.domain, r.port, s, r.destination, r.message, r.media_port);
}

// The SIP UDP sockets in number order: the first of the destination's family.
void send_by_transport(const sip_send_request& r)
{
    if (!string_equals_cstr(r.transport, "udp"))
        return; // client connections come with the outgoing SIP connections
    for (auto& [number, s] : sip_udp_sockets())
        if (same_family(s, r.destination)) {
            send_udp(r, s);
            return;
        }
}

// The number after the scheme, up to a further colon; false when it is not
// decimal ("udp:" alone must not mean socket 0).
bool tag_number(const str& rest, int& number)
{
    int colon = find_char(rest, ':');
    str digits = colon < 0 ? rest : substr(rest, 0, colon);
    if (!is_decimal_number(digits))
        return false;
    number = to_int(digits);
    return true;
}

void send_on_connection(const sip_send_request& r, int number)
{
    connection* c = find_connection(number);
    if (c == nullptr)
        return;
    white_list(r, tcp_peer_address(c->tcp), ACL_TRANSPORT_TCP);
    if (c->protocol == CONNECTION_WEBSOCKET)
        sip_send_hooks.sip_connection_send(*c, r.domain, r.port, r.message, r.media_port);
    else if (c->protocol == CONNECTION_SIP)
        sip_send_hooks.sip_send_stream(*c, r.domain, r.port, r.message, r.media_port);
}

} // namespace

void on_sip_client_send(const str& value)
{
    sip_send_request r;
    decode(value, r);
    if (string_is_empty(r.tag)) {
        send_by_transport(r);
        return;
    }
    int colon = find_char(r.tag, ':');
    if (colon < 0)
        return;
    str scheme = substr(r.tag, 0, colon);
    str rest = substr_from(r.tag, colon + 1);
    int number = 0;
    if (string_equals_cstr(scheme, "udp")) {
        udp_socket* s = tag_number(rest, number) ? sip_udp_socket(number) : nullptr;
        if (s != nullptr)
            send_udp(r, *s);
    } else if (string_equals_cstr(scheme, "tcp") || string_equals_cstr(scheme, "tls")) {
        if (tag_number(rest, number))
            send_on_connection(r, number);
    }
}
