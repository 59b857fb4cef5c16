// Message 58: the socket or connection a server-side SIP message goes out on.
#include "calls/messaging/sip_client_send.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/sip_client.h"
#include "net/sip_log_filter.h"
#include "net/sip_output.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/tcp.h"
#include "runtime/udp_socket.h"

static constexpr sip_send_services send_defaults = {
    sip_send_udp, sip_send_stream, sip_connection_send, find_sip_client, sip_client_connect,
    sip_client_send, nullptr,
};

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
    str server_name;      // 128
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
        case 128: r.server_name = field; break;
        case 127: r.trusted = true; break;
        default: break; // 88, 85, 17, 19: for the other schemes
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

// The first client to the address of the message's domain (of any domain
// without one), opened when there is none; wake: the main loop learns of a
// new one at once.
void send_on_client(const sip_send_request& r, const socket_address& address, bool wake)
{
    const sip_send_services& h = sip_send_hooks;
    if (h.find_sip_client == nullptr || h.sip_client_connect == nullptr ||
        h.sip_client_send == nullptr)
        return;
    str domain = r.domain != 0 ? domain_name(r.domain) : str();
    bool any = r.domain == 0;
    sip_client* c = h.find_sip_client(address, domain, any);
    if (c == nullptr) {
        c = &h.sip_client_connect(address, string_equals_cstr(r.transport, "tls"), r.server_name,
                                  domain);
        if (wake && h.wake_main_loop != nullptr)
            h.wake_main_loop();
    }
    h.sip_client_send(*c, r.domain, r.port, r.message, r.media_port);
}

// The SIP UDP sockets in number order: the first of the destination's
// family; a stream transport goes on a client connection.
void send_by_transport(const sip_send_request& r)
{
    if (!string_equals_cstr(r.transport, "udp")) {
        if (string_length(r.destination.address) == 4 || string_length(r.destination.address) == 16)
            send_on_client(r, r.destination, true);
        return;
    }
    for (auto& [number, s] : sip_udp_sockets())
        if (same_family(s, r.destination)) {
            send_udp(r, s);
            return;
        }
}

// "trunk:P": the socket bound to local port P of the destination's family,
// else the first of the family.
void send_by_trunk(const sip_send_request& r, const str& rest)
{
    int local_port = 0;
    if (!tag_number(rest, local_port))
        local_port = -1;
    udp_socket* first = nullptr;
    for (auto& [number, s] : sip_udp_sockets()) {
        if (!same_family(s, r.destination))
            continue;
        if (udp_local_port(s) == local_port) {
            send_udp(r, s);
            return;
        }
        if (first == nullptr)
            first = &s;
    }
    if (first != nullptr)
        send_udp(r, *first);
}

// "ctcp:host:port", "ctls:host:port", the host an address literal (IPv6 in
// brackets).
void send_by_client_tag(const sip_send_request& r, const str& rest)
{
    socket_address address;
    address.address = ip_address_literal(address_host_part(rest));
    address.port = to_int(address_port_part(rest));
    int bytes = string_length(address.address);
    if ((bytes != 4 && bytes != 16) || address.port <= 0 || address.port > 65535)
        return;
    if (log_enabled(LOG_SIP, 9)) {
        str line;
        if (r.domain != 0) {
            str_format2(line, "Sending from SIP client to %s in domain %s",
                        format_arg_string(format_ip_port(address)),
                        format_arg_string(domain_name(r.domain)));
            log_add_message_global(LOG_SIP, 9, r.domain, line, empty_str);
            if (log_enabled_domain(LOG_SIP, 9, r.domain))
                log_add_message_domain(LOG_SIP, 9, r.domain, line, empty_str);
        } else {
            str_format2(line, "Sending from SIP client %s %s",
                        format_arg_string(format_ip_port(address)), format_arg_string(empty_str));
            log_add_message_global(LOG_SIP, 9, 0, line, empty_str);
        }
    }
    send_on_client(r, address, false);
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
    } else if (string_equals_cstr(scheme, "trunk")) {
        send_by_trunk(r, rest);
    } else if (string_equals_cstr(scheme, "ctcp") || string_equals_cstr(scheme, "ctls")) {
        send_by_client_tag(r, rest);
    }
}
