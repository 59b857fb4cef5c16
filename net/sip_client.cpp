// Outgoing SIP client connections.
#include "net/sip_client.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "crypto/tls_record.h"
#include "net/interfaces.h"
#include "net/sip_input.h"
#include "net/sip_output.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"

// Holds the outgoing SIP connections and drives each one from the control loop. clients_add
// registers the open sockets, and clients_serve then runs the send step, the read step and the
// removal of closed clients. sip_send settles the connect, starts TLS if wanted and empties the
// queue; sip_client_on_read turns bytes into whole messages and posts them to the server side.
// Steps that fail only set the closed flag, and the next serve pass removes the client, so callers
// may still use the reference after a failed step.
sip_client_map sip_clients;

sip_client::sip_client()
{
    tcp_connection_ref_init(tcp);
    tls_connection_init(tls_state);
}

sip_client::~sip_client()
{
    tls_connection_destroy(tls_state);
    tcp_connection_ref_release(tcp);
}

namespace {

const char* kind_name(const sip_client& c) { return c.tls ? "TLS" : "TCP"; }

// The format needs exactly two %s, first for the transport and then for the peer, so c.tls and
// c.peer must be set before the call.
void log_client(int level, const char* format, const sip_client& c)
{
    if (!log_enabled(LOG_SIP, level))
        return;
    str line;
    str_format2(line, format, format_arg_cstr(kind_name(c)),
                format_arg_string(format_ip_port(c.peer)));
    log_add_message_global(LOG_SIP, level, 0, line, empty_str);
}

// Starts a connect on a new or a reused client. Unconsumed input is dropped, but the queue is left
// alone, so messages that waited before a reopen go out on the new connection. TLS state is reset
// later, in sip_send.
void sip_client_open(sip_client& c, const socket_address& destination, bool tls,
                     const str& server_name, const str& local_domain)
{
    tcp_connection_ref_release(c.tcp);
    tcp_connect(c.tcp, destination, 0, true);
    c.peer = destination;
    c.tls = tls;
    c.server_name = server_name;
    c.local_domain = local_domain;
    c.connected = 0;
    c.closed = 0;
    str_clear(c.input);
    if (tcp_fd(c.tcp) < 0) {
        log_client(5, "Connect to %s:%s failed", c);
        c.closed = 1;
    } else {
        log_client(8, "Connect to %s:%s done", c);
    }
}

str client_tag(const sip_client& c)
{
    str tag;
    str_format2(tag, "%s:%s", format_arg_cstr(c.tls ? "ctls" : "ctcp"),
                format_arg_string(format_ip_port(c.peer)));
    return tag;
}

void post_to_server(const sip_client& c, const str& text)
{
    post_received_sip_packet(client_tag(c), text, c.peer, tcp_local_address(c.tcp),
                             str_from_cstr(c.tls ? "tls" : "tcp"));
}

void post_client_message(void* context, const str& message)
{
    post_to_server(*static_cast<sip_client*>(context), message);
}

// Renders at send time, not when queueing, because the local address is known only once the socket
// is connected. Nothing called in the loop may add to c.queue, as that could invalidate the
// iteration.
void send_queue(sip_client& c)
{
    for (sip_client_message& m : c.queue) {
        socket_address local = tcp_local_address(c.tcp);
        local.address = get_ip_replacement(c.peer.address, local);
        str method;
        str text = render_outgoing_sip(m.record, local, m.media_port,
                                       str_from_cstr(c.tls ? "tls" : "tcp"), method);
        tcp_send(c.tcp, c.tls ? tls_send(c.tls_state, text) : text);
        log_sip_message(m.domain, m.port, refer_notify_sipfrag(text, c.tls != 0), method, "Tx",
                        local, c.peer);
    }
    c.queue.clear();
}

} // namespace

sip_client* find_sip_client(const socket_address& destination, const str& local_domain, bool any)
{
    // Equal keys keep their insertion order in a multimap, so with any set the oldest client for
    // the destination wins.
    auto range = sip_clients.equal_range(destination);
    for (auto it = range.first; it != range.second; ++it)
        if (any || equals(it->second->local_domain, local_domain))
            return it->second.get();
    return nullptr;
}

sip_client& sip_client_connect(const socket_address& destination, bool tls,
                               const str& server_name, const str& local_domain)
{
    if (log_enabled(LOG_SIP, 8)) {
        str line;
        str_format2(line, "Connect to %s:%s", format_arg_cstr(tls ? "TLS" : "TCP"),
                    format_arg_string(format_ip_port(destination)));
        log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
    }
    // TLS is not part of the match: a second call for the same destination and local domain with
    // another tls value reopens the same client with the new transport.
    sip_client* c = find_sip_client(destination, local_domain, false);
    if (c == nullptr)
        c = sip_clients.emplace(destination, std::make_unique<sip_client>())->second.get();
    sip_client_open(*c, destination, tls, server_name, local_domain);
    return *c;
}

void sip_client_send(sip_client& client, int domain, int port, const str& record,
                     const str& media_port)
{
    sip_client_message m;
    m.domain = domain;
    m.port = port;
    m.record = record;
    m.media_port = media_port;
    client.queue.push_back(m);
    // Before the connect finishes the message just waits; the loop calls sip_send when the socket
    // turns writable.
    if (client.connected)
        sip_send(client);
}

void sip_send(sip_client& c)
{
    if (c.closed)
        return;
    // With nothing queued, the empty send still pushes out what is waiting: TLS records, or output
    // the socket did not take earlier.
    if (c.connected) {
        if (!c.queue.empty())
            send_queue(c);
        else if (c.tls)
            tcp_send(c.tcp, tls_send(c.tls_state, empty_str));
        else
            tcp_send(c.tcp, empty_str);
        return;
    }
    log_client(8, "Check connected to %s:%s", c);
    // A socket that turns writable may have connected or failed, so the outcome is checked before
    // the client counts as connected.
    if (!tcp_connect_peer(c.tcp)) {
        log_client(8, "Connection error to %s:%s", c);
        c.closed = 1;
        return;
    }
    log_client(8, "Connected to %s:%s", c);
    c.connected = 1;
    if (c.tls) {
        tls_reset(c.tls_state);
        set_tls_parameters(c.tls_state);
        str prefix;
        str_format1(prefix, "SIP %s", format_arg_string(format_ip_port(c.peer)));
        tls_set_log_prefix(c.tls_state, prefix);
        tls_set_verify_flag(c.tls_state, true);
        tls_set_server_name(c.tls_state, c.server_name);
        tls_set_local_domain(c.tls_state, c.local_domain);
        tls_start_client(c.tls_state);
    }
    // Runs the connected branch at once, so the queue, or the first TLS records if the queue is
    // empty, leaves in this same step.
    sip_send(c);
}

void sip_client_on_read(sip_client& c)
{
    str bytes = tcp_receive(c.tcp);
    if (string_is_empty(bytes)) {
        c.closed = 1;
        return;
    }
    if (c.tls) {
        append(c.input, tls_receive(c.tls_state, bytes));
        // Incoming records can call for an answer, as in the handshake, even when they yield no
        // plaintext.
        str records = tls_send(c.tls_state, empty_str);
        if (!string_is_empty(records))
            tcp_send(c.tcp, records);
    } else {
        append(c.input, bytes);
    }
    // The same bound as accepted streams: a peer that never finishes a
    // message must not grow the buffer without end.
    if (!sip_take_stream_messages(c.input, c.peer, post_client_message, &c)) {
        log_client(5, "Input from %s:%s passed the limit, closing", c);
        c.closed = 1;
    }
}

int sip_client_socket(const sip_client& c) { return tcp_fd(c.tcp); }
bool sip_client_is_open(const sip_client& c) { return !c.closed; }
bool sip_client_is_closed(const sip_client& c) { return c.closed; }

bool sip_client_wants_write(const sip_client& c)
{
    if (c.closed)
        return false;
    // A pending connect reports its end through writability, so an unconnected client always asks
    // for it. A connected one asks only while output is left, or the loop would wake without
    // pause.
    return c.connected ? tcp_has_pending_output(c.tcp) : true;
}

void remove_sip_client(sip_client_map::iterator it)
{
    // Registrations over this connection end with it on the server side.
    post_to_server(*it->second, empty_str);
    // Destroys the client, so the post above has to come first: it reads the tag, peer and local
    // address from it.
    sip_clients.erase(it);
}

// Unlike remove_sip_client, this posts no empty packet to the server side.
void sip_clients_clear()
{
    sip_clients.clear();
}

namespace {

void clients_add(pollset& set)
{
    for (auto& [address, c] : sip_clients) {
        int fd = sip_client_socket(*c);
        if (fd >= 0 && sip_client_is_open(*c))
            pollset_add(set, fd, true, sip_client_wants_write(*c));
    }
}

void clients_serve(const pollset& set, int64_t)
{
    for (auto it = sip_clients.begin(); it != sip_clients.end();) {
        sip_client& c = *it->second;
        int fd = sip_client_socket(c);
        if (fd >= 0 && !c.closed && pollset_writable(set, fd))
            sip_send(c);
        // The closed flag is tested again because the send step above may just have set it.
        if (fd >= 0 && !c.closed && pollset_readable(set, fd))
            sip_client_on_read(c);
        if (sip_client_is_closed(c)) {
            // Erasing invalidates only the erased iterator, so the next one is taken beforehand.
            auto next = std::next(it);
            remove_sip_client(it);
            it = next;
        } else {
            ++it;
        }
    }
}

} // namespace

void sip_clients_install_source()
{
    control_loop_set_source(CONTROL_SIP_CLIENTS, { clients_add, clients_serve });
}
