// WIRE_SIP_SEND: the socket or connection a server-side SIP message goes out
// on.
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
#include "net/tunnel.h"
#include "net/web_client.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/lists.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/tcp.h"
#include "runtime/udp_socket.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

static constexpr sip_send_services send_defaults = {
    sip_send_udp, sip_send_stream, sip_connection_send, find_sip_client, sip_client_connect,
    sip_client_send, nullptr, tunnel_send_udp,
};

sip_send_services sip_send_hooks = send_defaults;

sip_send_services sip_send_defaults() { return send_defaults; }

namespace {

// The fields of WIRE_SIP_SEND this side uses; absent ones keep these values.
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
    str caller_name;      // 85
    str caller_number;    // 17
    str call_id;          // 19
};

void decode(const str& value, sip_send_request& r)
{
    wire_fields f;
    wire_decode(wire_sip_send, value, f);
    r.tag = wire_text(f, SIP_SEND_CONNECTION);
    r.port = wire_number(f, SIP_SEND_PORT, r.port);
    r.domain = wire_number(f, SIP_SEND_DOMAIN, 0);
    r.message = wire_text(f, SIP_SEND_MESSAGE);
    r.media_port = wire_text(f, SIP_SEND_RTP_PORT);
    r.destination.port = wire_number(f, SIP_SEND_DESTINATION_PORT, 0);
    r.destination.address = wire_text(f, SIP_SEND_HOST);
    r.transport = wire_text(f, SIP_SEND_TRANSPORT);
    r.server_name = wire_text(f, SIP_SEND_HOST_NAME);
    r.trusted = wire_has(f, SIP_SEND_TRUSTED);
    r.caller_name = wire_text(f, SIP_SEND_PUSH_DISPLAY);
    r.caller_number = wire_text(f, SIP_SEND_PUSH_USER);
    r.call_id = wire_text(f, SIP_SEND_PUSH_CALL_ID);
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
void send_on_client(const sip_send_request& r, const socket_address& address, bool wake,
                    bool tls)
{
    const sip_send_services& h = sip_send_hooks;
    if (h.find_sip_client == nullptr || h.sip_client_connect == nullptr ||
        h.sip_client_send == nullptr)
        return;
    str domain = r.domain != 0 ? domain_name(r.domain) : str();
    bool any = r.domain == 0;
    sip_client* c = h.find_sip_client(address, domain, any);
    if (c == nullptr) {
        c = &h.sip_client_connect(address, tls, r.server_name, domain);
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
            send_on_client(r, r.destination, true, string_equals_cstr(r.transport, "tls"));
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
void send_by_client_tag(const sip_send_request& r, const str& rest, bool tls_scheme)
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
    // A "ctls" tag asks for TLS whatever the transport field says: a plain
    // connection would carry the request in the clear.
    send_on_client(r, address, false, tls_scheme || string_equals_cstr(r.transport, "tls"));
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

// "tud:T:HEX:PORT": the tunnel and the local end the datagram came to.
void send_by_tunnel_datagram(const sip_send_request& r)
{
    std::vector<str> parts = split(r.tag, ':');
    if (parts.size() <= 3 || sip_send_hooks.tunnel_send_udp == nullptr)
        return;
    socket_address local;
    local.address = hex_decode(parts[2]);
    local.port = to_int(parts[3]);
    sip_send_hooks.tunnel_send_udp(r.domain, r.port, to_int(parts[1]), r.message, local,
                                   r.destination, r.media_port);
    white_list(r, r.destination, ACL_TRANSPORT_UDP);
}

// "ttc:a:N:HEX:PORT" and "ttl:...": only the stream connection N is used.
void send_by_tunnel_stream(const sip_send_request& r)
{
    std::vector<str> parts = split(r.tag, ':');
    if (parts.size() <= 4 || !is_decimal_number(parts[2]))
        return;
    connection* c = find_connection(to_int(parts[2]));
    if (c == nullptr || c->protocol != CONNECTION_SIP)
        return;
    sip_send_hooks.sip_send_stream(*c, r.domain, r.port, r.message, r.media_port);
    c = find_connection(to_int(parts[2]));
    if (c != nullptr)
        white_list(r, tcp_peer_address(c->tcp), ACL_TRANSPORT_TCP);
}

void log_sip(int level, int domain, const str& line, bool domain_log)
{
    if (log_enabled(LOG_SIP, level))
        log_add_message_global(LOG_SIP, level, domain, line, empty_str);
    if (domain_log && domain > 0 && log_enabled_domain(LOG_SIP, level, domain))
        log_add_message_domain(LOG_SIP, level, domain, line, empty_str);
}

// The start line is the first inner record of the message.
str start_line(const str& message)
{
    str buffer = message;
    int code = 0;
    str field;
    return tlv_next(buffer, code, field) ? field : str();
}

// "fcm:TOKEN": an app that only a push reaches. The INVITE waits for the
// app's connection; a CANCEL takes it back.
void send_by_push(const sip_send_request& r, const str& token)
{
    str method = str_left(start_line(r.message), 6);
    str id = str_from_int(r.port);
    if (string_equals_cstr(method, "INVITE")) {
        app_wakeup& w = app_wakeups[r.port];
        w.domain = r.domain;
        w.port = r.port;
        w.message = r.message;
        w.media_port = r.media_port;
        w.call_id = r.call_id;
        callback(w.expiry, ctrl_timer_queue, 60LL * 1000000000,
                 callback_argument_int(expire_app_wakeup, r.port));
        if (log_enabled(LOG_SIP, 5) || log_enabled_domain(LOG_SIP, 5, r.domain)) {
            str line;
            str_format3(line, "Wakeup for ID %d from %s (%s)", format_arg_int(r.port),
                        format_arg_string(r.caller_number), format_arg_string(r.call_id));
            log_sip(5, r.domain, line, true);
        }
        str text;
        str_format1(text, "{\"id\":%j}", format_arg_string(id));
        send_app_wakeup_push(r.domain, token, text, r.call_id, r.caller_number, r.caller_name);
    } else if (string_equals_cstr(method, "CANCEL")) {
        auto it = app_wakeups.find(r.port);
        if (it == app_wakeups.end())
            return;
        if (log_enabled(LOG_SIP, 5)) {
            str line;
            str_format1(line, "Cancel FCM call %d", format_arg_int(r.port));
            log_sip(5, r.domain, line, false);
        }
        app_wakeups.erase(it);
        str text;
        str_format1(text, "{\"id\":%j,\"action\":\"cancel\"}", format_arg_string(id));
        send_app_wakeup_push(r.domain, token, text, r.call_id, str(), str());
    }
}

} // namespace

std::map<int, app_wakeup> app_wakeups;
app_push_services app_push_hooks = {};

void expire_app_wakeup(int port)
{
    if (log_enabled(LOG_SIP, 5)) {
        str line;
        str_format1(line, "Expiring FCM call %d ", format_arg_int(port));
        log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
    }
    app_wakeups.erase(port);
}

void on_push_reply(const str&, const str&, const str&, int, const str&, const header_list&) {}

str push_installation_code()
{
    // Read each time: pushes are rare, and a restored backup brings its code.
    str path = str_from_cstr("push_code.txt");
    str code = trim(read_file(path, true), str_from_cstr(" \t\r\n"));
    if (string_length(code) < 16) {
        code = hex_encode(random_bytes(16), false);
        write_file(code, path);
    }
    return code;
}

void send_app_wakeup_push(int domain, const str& token, const str& message, const str& call_id,
                          const str& number, const str& name)
{
    if (string_is_empty(token))
        return;
    if (log_enabled(LOG_GENERAL, 7) || log_enabled_domain(LOG_GENERAL, 7, domain)) {
        str line;
        str_format2(line, "App wakeup for call with %s %s", format_arg_string(name),
                    format_arg_string(number));
        if (log_enabled(LOG_GENERAL, 7))
            log_add_message_global(LOG_GENERAL, 7, domain, line, empty_str);
        if (domain > 0 && log_enabled_domain(LOG_GENERAL, 7, domain))
            log_add_message_domain(LOG_GENERAL, 7, domain, line, empty_str);
    }
    // No relay is built in: pushes leave the system only where the
    // administrator points them.
    str url = ctrl_read_registry(SETTING_PUSH_URL);
    if (string_is_empty(url))
        return;
    str inner;
    str_format2(inner, "{\"data\":{\"message\":%j,\"forceStart\":\"1\"},\"to\":%j,\"priority\":\"high\"}",
                format_arg_string(message), format_arg_string(token));
    str body;
    if (!string_is_empty(call_id))
        str_format5(body, "{\"code\":%j,\"message\":%j,\"callid\":%j,\"number\":%j,\"name\":%j}",
                    format_arg_string(push_installation_code()), format_arg_string(inner),
                    format_arg_string(call_id), format_arg_string(number), format_arg_string(name));
    else
        str_format2(body, "{\"code\":%j,\"message\":%j}",
                    format_arg_string(push_installation_code()), format_arg_string(inner));
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    if (string_is_empty(host))
        return;
    header_list headers;
    header_list_add(headers, str_from_cstr("Content-Type"), str_from_cstr("application/json"), 0);
    if (app_push_hooks.http_post != nullptr) {
        app_push_hooks.http_post(domain, scheme, host, path, body, headers);
        return;
    }
    // The body carries the token: kept out of the client's log lines.
    http_client_request_ex(domain, str_from_cstr("push"), scheme, host, path, str_from_cstr("POST"),
                           body, headers, on_push_reply, 15000, 15000, 1, true, false, path);
}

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
        send_by_client_tag(r, rest, string_equals_cstr(scheme, "ctls"));
    } else if (string_equals_cstr(scheme, "fcm")) {
        send_by_push(r, rest);
    } else if (string_equals_cstr(scheme, "tud")) {
        send_by_tunnel_datagram(r);
    } else if (string_equals_cstr(scheme, "ttc") || string_equals_cstr(scheme, "ttl")) {
        send_by_tunnel_stream(r);
    } else if (string_equals_cstr(scheme, "rest")) {
        if (app_push_hooks.rest_sip_async_reply != nullptr)
            app_push_hooks.rest_sip_async_reply(r.domain, rest, r.message, r.media_port);
    }
}
