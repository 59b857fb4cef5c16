// Rendering and sending of the server side's SIP send records.
#include "net/sip_output.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "net/interfaces.h"
#include "net/sip_input.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/tcp.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

// Filled in by a higher layer. While a slot is null, sip_connection_send skips the delivery but
// still logs.
sip_output_services sip_output_hooks = { nullptr, nullptr };

namespace {

// An empty text counts as zero too, since it holds no byte that differs.
bool is_zero_address(const str& raw)
{
    int n = string_length(raw);
    for (int i = 0; i < n; i++)
        if (string_char_at(raw, i) != 0)
            return false;
    return true;
}

// Setting 109 or 110 when it names a real address of the local address's
// family, else the local address itself.
str bind_address(const socket_address& local)
{
    // The setting is read from the control side's registry, so the caller must hold the run mutex.
    mutex_must_own(ctrl_run_mutex, "insert_replacement", 1);
    bool v6 = string_length(local.address) == 16;
    str raw = parse_ip_address(ctrl_read_registry(v6 ? SETTING_PORT_BIND6 : SETTING_PORT_BIND4));
    if (string_length(raw) == (v6 ? 16 : 4) && !is_zero_address(raw))
        return raw;
    return local.address;
}

// The number is the index in placeholders below, so the cases and that table must keep the same
// order.
str replacement(int which, const socket_address& local, const str& media_port,
                const str& transport)
{
    switch (which) {
    case 0: return transport;
    case 1: return ip_representation(format_ip_address(local.address, true));
    case 2: return str_from_int(local.port);
    case 3: return equals_cstr(transport, "tls") ? str_from_cstr(";alias") : str();
    case 4: return ip_representation(format_ip_address(bind_address(local), false));
    case 5: return media_port;
    // The port after the media port: "40000" gives 40001. An empty media port gives an empty text,
    // not the 1 that adding to zero would give.
    case 6: return string_is_empty(media_port) ? str() : str_from_int(to_int(media_port) + 1);
    default: return str_from_cstr(string_length(local.address) == 16 ? "IP6" : "IP4");
    }
}

// The closing brace belongs to each name, so "{x-pre-adr}" doesn't match the start of
// "{x-pre-adrs}". A new entry needs its case in replacement and a higher bound in the loop of
// insert_replacement.
const char* const placeholders[] = {
    "{x-pre-trans}", "{x-pre-adr}",   "{x-pre-port}",  "{x-pre-alias}",
    "{x-pre-adrs}",  "{x-pre-lport}", "{x-pre-cport}", "{x-pre-ipv}",
};

} // namespace

str insert_replacement(const str& text, const socket_address& local, const str& media_port,
                       const str& transport)
{
    str out = text;
    for (int pos = 0; pos + 3 < string_length(out); pos++) {
        if (string_char_at(out, pos) != '{')
            continue;
        // At most one name can match at a position, so the search stops at the first hit.
        for (int i = 0; i < 8; i++) {
            int n = 0;
            while (placeholders[i][n] != 0)
                n++;
            if (!equals_bytes(substr(out, pos, n), placeholders[i], n))
                continue;
            // Joins the text before the placeholder, its value and the text after it. The length
            // changes, which is why the outer loop asks for it again on each pass.
            str rebuilt = str_left(out, pos);
            append(rebuilt, replacement(i, local, media_port, transport));
            append(rebuilt, substr_from(out, pos + n));
            out = rebuilt;
            break;
        }
    }
    return out;
}

// Walks the record's fields in order and gathers the head in out, while the body and the name of
// the length header wait until the end. method is set only when a field 88 is present, so callers
// pass in an empty one.
str render_outgoing_sip(const str& record, const socket_address& local, const str& media_port,
                        const str& transport, str& method)
{
    str out;
    str length_header;
    str body;
    str buffer = record;
    int code;
    str value;
    while (tlv_next(buffer, code, value)) {
        switch (code) {
        // Assigns where 61 and 59 append, so it drops what was gathered before it and has to come
        // first in the record.
        case 54: out = insert_replacement(value, local, media_port, transport); break;
        case 61: append(out, insert_replacement(value, local, media_port, transport)); break;
        // Appended as it stands: placeholders in this field are not replaced.
        case 59: append(out, value); break;
        case 60: length_header = value; break;
        case 88: method = value; break;
        case 15:
            // Without a media port the body goes out unchanged, even if it holds placeholders.
            body = string_is_empty(media_port)
                       ? value
                       : insert_replacement(value, local, media_port, transport);
            break;
        default: break;
        }
    }
    // Written after the loop because the length must count the body as sent. A port of 5 digits in
    // place of the 13 characters of "{x-pre-lport}" makes it 8 shorter. Without a field 60 neither
    // the length nor the body is added.
    if (!string_is_empty(length_header)) {
        str tail;
        str_format3(tail, "%s: %d\r\n\r\n%s", format_arg_string(length_header),
                    format_arg_int(string_length(body)), format_arg_string(body));
        append(out, tail);
    }
    return out;
}

namespace {

// The port is that of the socket, but the address may be replaced, depending on the peer, by the
// one this peer should see.
socket_address stream_local(connection& c)
{
    socket_address local = tcp_local_address(c.tcp);
    local.address = get_ip_replacement(tcp_peer_address(c.tcp).address, local);
    return local;
}

} // namespace

void sip_send_stream(connection& c, int domain, int port, const str& record,
                     const str& media_port)
{
    socket_address local = stream_local(c);
    str method;
    str text = render_outgoing_sip(record, local, media_port,
                                   str_from_cstr(c.tls ? "tls" : "tcp"), method);
    // Taken before the send, so that the log line doesn't depend on the state in which the send
    // leaves the connection.
    socket_address peer = tcp_peer_address(c.tcp);
    send(c, text);
    // Only the logged copy passes through refer_notify_sipfrag; the peer was sent the text itself.
    log_sip_message(domain, port, refer_notify_sipfrag(text, c.tls != 0), method, "Tx", local,
                    peer);
}

void sip_connection_send(connection& c, int domain, int port, const str& record,
                         const str& media_port)
{
    socket_address local = stream_local(c);
    str method;
    str text = render_outgoing_sip(record, local, media_port,
                                   str_from_cstr(c.tls ? "tls" : "tcp"), method);
    socket_address peer = tcp_peer_address(c.tcp);
    str address = format_ip_address(local.address, true);
    // A response starts with the version and a blank, a request with its method, so the first 8
    // characters tell them apart. Shorter texts count as requests.
    bool reply = string_length(text) >= 8 && equals_bytes(str_left(text, 8), "SIP/2.0 ", 8);
    auto deliver = reply ? sip_output_hooks.webrtc_send_reply : sip_output_hooks.webrtc_on_message;
    if (deliver != nullptr)
        deliver(c, text, address, media_port);
    log_sip_message(domain, port, text, method, "Tx", local, peer);
}

void sip_send_udp(int domain, int port, udp_socket& socket, const socket_address& destination,
                  const str& record, const str& media_port)
{
    socket_address local = udp_local_address(socket);
    // A socket bound to all interfaces has no address of its own to show in the message, so one is
    // chosen by the destination. A socket with a fixed address goes through the replacement, as
    // streams do.
    if (string_is_empty(local.address) || is_zero_address(local.address))
        local.address = get_ip_adr(destination.address);
    else
        local.address = get_ip_replacement(destination.address, local);
    str method;
    str text = render_outgoing_sip(record, local, media_port, str_from_cstr("udp"), method);
    // The text is sent only once the socket has accepted the destination, as otherwise it could go
    // to an earlier one.
    if (udp_set_destination(socket, destination))
        udp_send(socket, text);
    log_sip_message(domain, port, text, method, "Tx", local, destination);
}
