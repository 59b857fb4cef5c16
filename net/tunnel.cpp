// The tunnel server end: frames in, carried streams and datagrams out.
//
// A tunnel connection (protocol 8, after "ZRB!") holds frames in c.input:
//   type 1          a datagram: STUN Binding is answered here, SIP is posted
//                   with a "tud" tag
//   types 2 and 3   a SIP stream chunk: one whole message, posted with a
//                   "ttc"/"ttl" tag on the stream's own connection
//   types 4 to 7    a stream chunk for protocol detection (HTTP, LDAP),
//                   fed to on_input of the stream's connection
// A stream's connection lives from its first non-empty chunk to an empty
// one, its idle time-out, or the release of its handle (which sends the
// empty type 1 frame back).
#include "net/tunnel.h"

#include <vector>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "crypto/stun_message.h"
#include "crypto/tls_connection.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/plain_client.h"
#include "net/sip_input.h"
#include "net/sip_output.h"
#include "net/stream_input.h"
#include "runtime/accept.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/tcp.h"

// --- frames -----------------------------------------------------------------------

str tunnel_make_frame(int type, const str& payload)
{
    int length = string_length(payload);
    if (length > TUNNEL_PAYLOAD_MAX)
        return str();
    str frame;
    append_char(frame, static_cast<uint8_t>(type));
    append_char(frame, static_cast<uint8_t>(length >> 16));
    append_char(frame, static_cast<uint8_t>(length >> 8));
    append_char(frame, static_cast<uint8_t>(length));
    append(frame, payload);
    return frame;
}

bool tunnel_read_frame(str& buffer, int& type, str& payload)
{
    int have = string_length(buffer);
    if (have < 4)
        return false;
    int length = (string_char_at(buffer, 1) << 16) | (string_char_at(buffer, 2) << 8) |
                 string_char_at(buffer, 3);
    if (have - 4 < length)
        return false;
    type = string_char_at(buffer, 0);
    payload = substr(buffer, 4, length);
    buffer = substr_from(buffer, 4 + length);
    return true;
}

socket_address tunnel_read_address(const str& value)
{
    socket_address a;
    int length = string_length(value);
    int bytes = length == 18 ? 16 : 4;
    if (length < bytes + 2)
        return a;
    a.address = str_left(value, bytes);
    a.port = (string_char_at(value, bytes) << 8) | string_char_at(value, bytes + 1);
    return a;
}

str tunnel_address_value(const socket_address& a)
{
    str value = a.address;
    append_char(value, static_cast<uint8_t>(a.port >> 8));
    append_char(value, static_cast<uint8_t>(a.port));
    return value;
}

str tunnel_address_and_data(const socket_address& a, const str& data)
{
    str payload = tunnel_make_frame(TUNNEL_LOCAL, tunnel_address_value(a));
    append(payload, tunnel_make_frame(TUNNEL_DATA, data));
    return payload;
}

namespace {

// The sub-frames of a received payload; the last of each type counts.
struct tunnel_parts {
    str data;
    socket_address remote;
    socket_address local;
};

tunnel_parts read_parts(const str& payload)
{
    tunnel_parts p;
    str rest = payload;
    int type = 0;
    str value;
    while (tunnel_read_frame(rest, type, value)) {
        if (type == TUNNEL_DATA)
            p.data = value;
        else if (type == TUNNEL_REMOTE)
            p.remote = tunnel_read_address(value);
        else if (type == TUNNEL_LOCAL)
            p.local = tunnel_read_address(value);
    }
    return p;
}

int setting_number(int index, int fallback)
{
    str value = ctrl_read_registry(index);
    return is_decimal_number(value) ? to_int(value) : fallback;
}

// The tunnel client speaks for every address it carries, so only a peer
// the administrator allowed by hand may be one; an address the far end of
// another tunnel claims is no peer at all.
bool tunnel_peer_allowed(const connection& c)
{
    if (c.address_claimed)
        return false;
    return acl_lookup(tcp_peer_address(c.tcp), ACL_TRANSPORT_MANUAL) == 1;
}

void refuse_tunnel(connection& c)
{
    if (log_enabled(LOG_WEBSERVER, 3)) {
        str line;
        str_format1(line, "Tunnel: %s has no allow entry in the access list, closed",
                    format_arg_string(format_ip_port(tcp_peer_address(c.tcp))));
        log_add_message_global(LOG_WEBSERVER, 3, c.domain_id, line, empty_str);
    }
    str_clear(c.input);
    int32_t id = c.id;
    if (find_connection(id) == &c) {
        delete_connection(id);
    } else {
        tcp_discard_output(c.tcp);
        tcp_connection_ref_release(c.tcp);
    }
}

void post_packet(const str& tag, const str& text, const socket_address& source,
                 const socket_address& destination, const char* transport)
{
    post_received_sip_packet(tag, text, source, destination, str_from_cstr(transport));
}

void send_frame(connection& tunnel, int type, const str& payload)
{
    str frame = tunnel_make_frame(type, payload);
    if (!string_is_empty(frame))
        send(tunnel, frame);
}

void answer_stun(connection& tunnel, const str& datagram, const socket_address& source)
{
    stun_message request;
    stun_message_from_bytes(request, datagram, stun_has_cookie(datagram));
    if (request.type == 0x0001) {
        stun_message answer;
        stun_message_init(answer, 0x0101, request.transaction_id, request.cookie);
        int family = string_length(source.address) == 16 ? 2 : 1;
        answer.attributes[STUN_MAPPED_ADDRESS] =
            stun_address_value(family, source.address, source.port);
        send_frame(tunnel, 2, tunnel_address_and_data(source, stun_message_encode(answer)));
        stun_message_destroy(answer);
    }
    stun_message_destroy(request);
}

bool is_sip_event(int type)
{
    return type == 2 || type == 3;
}

int event_protocol(int type)
{
    if (is_sip_event(type))
        return CONNECTION_SIP;
    if (type == 6 || type == 7)
        return CONNECTION_LDAP;
    return CONNECTION_DETECT;
}

void log_accepted(int id, int type, const socket_address& peer)
{
    bool watched = is_sip_event(type) && ctrl_is_watched_address(peer.address);
    int category = watched ? LOG_PACKETS : LOG_WEBSERVER;
    int level = watched ? 5 : 9;
    if (!log_enabled(category, level))
        return;
    str line;
    str_format2(line, "Accept connection %d from %s", format_arg_int(id),
                format_arg_string(format_ip_address(peer.address, true)));
    log_add_message_global(category, level, 0, line, empty_str);
}

// A new carried stream of tunnel t for peer; null when the peer is blocked.
connection* open_stream(connection& t, int type, const tunnel_parts& p, int64_t now_ns)
{
    int transport = is_sip_event(type) ? ACL_TRANSPORT_TCP : ACL_TRANSPORT_HTTP;
    int r = acl_lookup(p.remote, transport);
    if (r < 0) {
        tunnel_log_blocked_peer(p.remote);
        return nullptr;
    }
    int32_t id = next_connection_id;
    connection& s = connection_map[id];
    connection_init(s);
    s.id = id;
    s.protocol = event_protocol(type);
    s.tls = type == 3 || type == 5 || type == 7 ? 1 : 0;
    s.address_claimed = 1;
    // The tunnel client ends TLS for its SIP streams: their chunks are
    // whole messages in the clear.
    s.tls_outside = is_sip_event(type) && s.tls ? 1 : 0;
    tcp_connection_ref_tunnel(s.tcp, t.id, p.remote, p.local);
    tunnel_streams[p.remote] = id;
    log_accepted(id, type, p.remote);
    if (s.tls && !s.tls_outside) {
        set_tls_parameters(s.tls_state);
        tls_set_log_prefix(s.tls_state, format_ip_port(p.remote));
    }
    tls_enable_sessions(s.tls_state, true);
    if (r == 0)
        acl_check_address(now_ns, p.remote, 2, transport, str_from_cstr("accept"), empty_str);
    if (is_sip_event(type))
        delete_connection_after(s, 8);
    else
        delete_connection_after(s, setting_number(SETTING_WEB_TIMEOUT, 60));
    next_connection_id++;
    return &s;
}

} // namespace

void tunnel_log_blocked_peer(const socket_address& peer)
{
    if (!log_enabled(LOG_WEBSERVER, 8))
        return;
    int threads = setting_number(SETTING_HTTP_THREADS, 1000);
    int64_t keep = setting_number(SETTING_MAX_TCP_KEEP, 1000);
    int count = static_cast<int>(connection_map.size());
    // A zero thread setting would divide by zero; nothing would be kept.
    int64_t ms = threads > 0 ? keep * (threads - count) / threads : 0;
    str line;
    str_format2(line, "Accepted connection from blacklisted address %s for %d ms",
                format_arg_string(format_ip_port(peer)), format_arg_long_as_int(ms));
    log_add_message_global(LOG_WEBSERVER, 8, 0, line, empty_str);
}


// --- input ---------------------------------------------------------------------------

void tunnel_input(connection& c, int64_t now_ns)
{
    if (!tunnel_peer_allowed(c)) {
        refuse_tunnel(c);
        return;
    }
    int32_t id = c.id;
    bool in_map = find_connection(id) == &c;
    int type = 0;
    str payload;
    while (tunnel_read_frame(c.input, type, payload)) {
        if (type < 1 || type > 7)
            continue;
        if (connection_hooks.trust_authenticated_address != nullptr)
            connection_hooks.trust_authenticated_address(c);
        if (type == 1)
            sip_datagram_input(c, payload, now_ns);
        else
            tunnel_connection_event(c, type, payload, now_ns);
        // A carried stream's handler may have ended the tunnel itself.
        if (in_map && find_connection(id) != &c)
            return;
    }
}

void sip_datagram_input(connection& c, const str& payload, int64_t)
{
    tunnel_parts p = read_parts(payload);
    const str& datagram = p.data;
    resource_usage scope;
    resource_usage_begin2(scope, str_from_cstr("SIP UDP"), datagram);
    int r = acl_lookup(p.remote, ACL_TRANSPORT_UDP);
    int length = string_length(datagram);
    if (r < 0) {
        // refused: the access list logs its own decisions
    } else if (length >= 8 && string_char_at(datagram, 0) <= 1) {
        answer_stun(c, datagram, p.remote);
    } else if (length > 4) {
        if (!string_is_empty(sip_stream_next_message(datagram))) {
            str tag;
            str_format3(tag, "tud:%d:%x:%d", format_arg_int(c.id), format_arg_string(p.local.address),
                        format_arg_int(p.local.port));
            post_packet(tag, datagram, p.remote, p.local, "udp");
            if (r == 0)
                sip_count_request(p.remote, datagram, ACL_TRANSPORT_UDP);
        } else {
            log_illegal_pdu(datagram, p.remote);
        }
    }
    resource_usage_end(scope);
}

void tunnel_connection_event(connection& c, int type, const str& payload, int64_t now_ns)
{
    tunnel_parts p = read_parts(payload);
    // Without a peer every such frame would land on one stream, and the
    // empty keep-alive frame would end it.
    if (string_is_empty(p.remote.address)) {
        if (!string_is_empty(p.data) && log_enabled(LOG_WEBSERVER, 5))
            log_add_message_global(LOG_WEBSERVER, 5, 0,
                                   str_from_cstr("Tunnel: stream data without a peer address, dropped"),
                                   empty_str);
        return;
    }
    connection* s = nullptr;
    auto it = tunnel_streams.find(p.remote);
    if (it != tunnel_streams.end())
        s = find_connection(it->second);
    // One map serves every tunnel: a peer another tunnel carries (two sites
    // with the same private address) must not get this tunnel's bytes.
    if (s != nullptr && (s->tcp.connection == nullptr || s->tcp.connection->tunnel_parent != c.id)) {
        if (log_enabled(LOG_WEBSERVER, 5)) {
            str line;
            str_format2(line, "Tunnel %d: %s is carried by another tunnel, dropped", format_arg_int(c.id),
                        format_arg_string(format_ip_port(p.remote)));
            log_add_message_global(LOG_WEBSERVER, 5, 0, line, empty_str);
        }
        return;
    }
    if (s == nullptr) {
        if (string_is_empty(p.data))
            return;
        s = open_stream(c, type, p, now_ns);
        if (s == nullptr)
            return;
    }
    if (string_is_empty(p.data)) {
        delete_connection(s->id);
        return;
    }
    delete_connection_soon(*s);
    if (s->protocol == CONNECTION_SIP) {
        str tag;
        str_format5(tag, "t%s:%d:%d:%x:%d", format_arg_cstr(s->tls ? "tl" : "tc"), format_arg_int(c.id),
                    format_arg_int(s->id), format_arg_string(p.remote.address),
                    format_arg_int(p.remote.port));
        post_packet(tag, p.data, p.remote, p.local, s->tls ? "tls" : "tcp");
        return;
    }
    on_input(*s, p.data, now_ns);
}

void tunnel_close_streams(int tunnel_id)
{
    std::vector<int32_t> carried;
    for (const auto& [peer, id] : tunnel_streams) {
        connection* s = find_connection(id);
        if (s != nullptr && s->tcp.connection != nullptr && s->tcp.connection->tunnel_parent == tunnel_id)
            carried.push_back(id);
    }
    for (int32_t id : carried)
        delete_connection(id);
}

// --- output --------------------------------------------------------------------------

void tunnel_send_data(int tunnel_id, const socket_address& peer, const str& bytes)
{
    connection* t = find_connection(tunnel_id);
    if (t == nullptr || t->protocol != CONNECTION_TUNNEL)
        return;
    send_frame(*t, 1, tunnel_address_and_data(peer, bytes));
}

void tunnel_send_udp(int domain, int call_port, int tunnel_id, const str& record,
                     const socket_address& local, const socket_address& destination,
                     const str& media_port)
{
    str method;
    str text = render_outgoing_sip(record, local, media_port, str_from_cstr("udp"), method);
    connection* t = find_connection(tunnel_id);
    if (t == nullptr || t->protocol != CONNECTION_TUNNEL)
        return;
    send_frame(*t, 2, tunnel_address_and_data(destination, text));
    log_sip_message(domain, call_port, text, method, "Tx", local, destination);
}

void start_tunnel_client()
{
    str server = trim(ctrl_read_registry(SETTING_TUNNEL_SERVER), str_from_cstr(" \t\r\n"));
    if (string_is_empty(server)) {
        // The tunnel was switched off: no client goes on reconnecting.
        tunnel_clients_remove();
        return;
    }
    str host = address_host_part(server);
    if (string_is_empty(host))
        return;
    str port_text = address_port_part(server);
    int port = is_decimal_number(port_text) && string_length(port_text) <= 5 ? to_int(port_text) : 0;
    if (port < 1 || port > 65535)
        port = 80;
    tunnel_connect(host, port);
}
