// The connection record, the map that owns the records, the output path,
// the idle and hold timers, deletion, and the main loop's pass over the
// connections.
#include "net/connection.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include <climits>

#include "core/format.h"
#include "core/ip_address.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_record.h"
#include "net/access_list.h"
#include "net/sip_input.h"
#include "net/stream_input.h"
#include "net/tunnel.h"
#include "runtime/accept.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/process_counters.h"
#include "runtime/resource_usage.h"
#include "runtime/tcp.h"
#include "runtime/trace_mutex.h"

// Keeps stream connections alive from accept to deletion and moves their bytes. table_create puts
// a record into connection_map, and from then on timers and the loop refer to it by id, because a
// handler may erase it while it is being served. In each pass connections_poll_add registers the
// sockets, then connections_poll_serve reads input, hands it to on_input and pushes waiting
// output. Answers are queued by send and released by connection_flush unless held or batched,
// while connection_write_ready pulls files and audio in piece by piece. The idle timer and the
// removal list built while serving both end in delete_connection.
std::map<int32_t, connection> connection_map;
stream_peer_map tunnel_streams;
stream_peer_map tunnel_client_streams;

// Filled by web_install(), calls_install() and provisioning_install().
connection_services connection_hooks = {};

// Files go out in pieces of this size, one per writable event, so a large
// download neither blocks the loop nor sits in memory whole.
constexpr int64_t FILE_CHUNK_BYTES = 30000;
// Larger than the other two sizes because sendfile needs no buffer of this size in the process.
constexpr int64_t SENDFILE_CHUNK_BYTES = 262144;
constexpr int64_t TLS_FILE_CHUNK_BYTES = 16384;

// Two endpoints count as the same key only when neither address sorts before the other and the
// ports match. Streams from one host on ports 40001 and 40002 therefore keep separate entries.
bool socket_address_less::operator()(const socket_address& a, const socket_address& b) const
{
    if (less_than(a.address, b.address))
        return true;
    if (less_than(b.address, a.address))
        return false;
    return a.port < b.port;
}

connection::connection()
{
    // table_create runs connection_init again on a record that this constructor has just set up,
    // so the init has to stay harmless when repeated.
    connection_init(*this);
}

connection* find_connection(int32_t id)
{
    auto it = connection_map.find(id);
    return it == connection_map.end() ? nullptr : &it->second;
}

void connection_init(connection& c)
{
    c.webrtc_calls.clear();
    str_clear(c.session_id);
    str_clear(c.input);
    str_clear(c.request_headers);
    str_clear(c.request_host);
    str_clear(c.request_origin);
    str_clear(c.http_version);
    c.status = 200;
    c.close_after_output = 0;
    c.close_after_reply = 0;
    c.continue_sent = 0;
    c.tls = 0;
    c.protocol = CONNECTION_DETECT;
    tls_connection_init(c.tls_state);
    tcp_connection_ref_release(c.tcp);
    c.account_id = 0;
    c.domain_id = 0;
    c.id = 0;
    str_clear(c.accept_encoding);
    str_clear(c.user_agent);
    c.variables.clear();
    str_clear(c.websocket_view);
    str_clear(c.webclient_tag);
    str_clear(c.webclient_registration);
    // The descriptor is overwritten, not closed. A record that may still have a file open has to
    // go through close_attached_file before it is initialised again.
    c.file_fd = -1;
    c.file_remaining = -1;
    c.wav.reset();
    str_clear(c.rest_reply);
    c.page_output.clear();
    c.idle_timeout_ms = 60000;
    clear(c.idle_timer);
    clear(c.head_timer);
    c.chunks_checked = 0;
    c.chunk_data_length = 0;
    c.extra_headers.clear();
    c.template_items.clear();
    c.output_held = 0;
    clear(c.hold_timer);
    clear(c.ping_timer);
    c.inflaters.clear();
    str_clear(c.websocket_message);
    c.websocket_opcode = 0;
    c.websocket_compressed = 0;
    c.csta_busy = 0;
    c.csta_deferred.clear();
    c.peer_trusted = 0;
    c.address_claimed = 0;
    c.tls_outside = 0;
    c.blocked = 0;
}

// Reads c.tls and c.protocol to choose the transport number, the weight of the blacklist count and
// the log prefix, so the caller must set both beforehand.
void setup_accepted_connection(connection& c, const tcp_listen_socket* listener)
{
    tcp_accept(c.tcp, listener);
    // A failed accept has no peer to count; the caller removes the record.
    if (tcp_socket(c.tcp) < 0)
        return;
    socket_address peer = tcp_peer_address(c.tcp);
    int transport = c.protocol == CONNECTION_SIP ? 2 : 3;
    if (!c.tls) {
        acl_blacklist_address(peer, transport, 1);
        return;
    }
    set_tls_parameters(c.tls_state);
    // A TLS handshake costs the server far more than a plain accept.
    acl_blacklist_address(peer, transport, 3);
    str name;
    if (c.protocol == CONNECTION_SIP)
        str_format1(name, "SIP %s", format_arg_record(peer));
    else if (c.protocol == CONNECTION_LDAP)
        str_format1(name, "LDAP %s", format_arg_record(peer));
    else
        name = format_ip_port(peer);
    tls_set_log_prefix(c.tls_state, name);
}

// The hooks run first, while the account, the session and the other members still hold their
// values; emptying the record earlier would leave them nothing to work with. When
// remove_connection calls this, the id is already out of the map, so a hook has to use the
// reference it is given. The temporary of table_accept_and_close also ends here, so hooks must
// cope with id 0 and account 0.
void connection_destroy(connection& c)
{
    close_attached_file(c);
    if (connection_hooks.websocket_closed != nullptr)
        connection_hooks.websocket_closed(c);
    if (connection_hooks.publish_user_state != nullptr)
        connection_hooks.publish_user_state(c.account_id, c.domain_id);
    c.csta_deferred.clear();
    cleanup(c.websocket_message);
    c.inflaters.clear();
    clear(c.ping_timer);
    clear(c.hold_timer);
    c.template_items.clear();
    c.extra_headers.clear();
    clear(c.idle_timer);
    clear(c.head_timer);
    c.page_output.clear();
    cleanup(c.rest_reply);
    c.wav.reset();
    cleanup(c.webclient_registration);
    cleanup(c.webclient_tag);
    cleanup(c.websocket_view);
    c.variables.clear();
    cleanup(c.user_agent);
    cleanup(c.accept_encoding);
    tcp_connection_ref_release(c.tcp);
    tls_connection_destroy(c.tls_state);
    cleanup(c.http_version);
    cleanup(c.request_origin);
    cleanup(c.request_host);
    cleanup(c.request_headers);
    cleanup(c.input);
    cleanup(c.session_id);
    c.webrtc_calls.clear();
}

// Resetting the descriptor to -1 makes a second call do nothing, so the pump and
// connection_destroy can both call it without closing a number that has since been reused.
void close_attached_file(connection& c)
{
    if (c.file_fd >= 0) {
        close(c.file_fd);
        c.file_fd = -1;
        c.file_remaining = -1;
    }
}

// --- output -------------------------------------------------------------------

void send(connection& c, const str& bytes)
{
    mutex_must_own(ctrl_run_mutex, "send", 1);
    // TLS records are made when the bytes are queued, not when they are pushed. A hold or a batch
    // delays only the push, and the records keep the order of the calls.
    if (c.tls && !c.tls_outside)
        tcp_append_pdu(c.tcp, tls_send(c.tls_state, bytes));
    else
        tcp_append_pdu(c.tcp, bytes);
    connection_flush(c);
}

// False does not mean that bytes went out: a batched connection also returns false, with its
// output still queued. The hold is tested first, so a connection both held and batched reports the
// hold.
bool connection_flush(connection& c)
{
    if (c.output_held)
        return true;
    if (c.output_batched)
        return false;
    tcp_send(c.tcp, empty_str);
    return false;
}

static bool wav_is_open(const connection& c)
{
    return c.wav != nullptr && connection_hooks.wav_reader_is_open != nullptr &&
           connection_hooks.wav_reader_is_open(*c.wav);
}

// Sends at most one piece per call, so one long download cannot keep the loop from the other
// connections. Audio goes first; when the reader gives no bytes, control falls through to an
// attached file.
bool connection_write_ready(connection& c)
{
    if (c.wav != nullptr && connection_hooks.read_wav_as_pcm != nullptr) {
        str pcm = connection_hooks.read_wav_as_pcm(*c.wav);
        if (!string_is_empty(pcm)) {
            send(c, pcm);
            return true;
        }
    }
    if (c.file_fd < 0)
        return false;
    // A counted file is closed one call after its last piece. With 300000 bytes sent directly and
    // each piece taken whole, the calls send 262144 and 37856 bytes, and the third finds 0 left,
    // closes the file and returns false. Until then the open descriptor keeps close_after_output
    // waiting.
    if (c.file_remaining == 0) {
        close_attached_file(c);
        return false;
    }
    bool plain = !c.tls || c.tls_outside;
    // Straight to the socket only when nothing waits before it: held or
    // batched output keeps its order through the queue.
    bool direct = plain && !tcp_is_virtual(c.tcp) && !c.output_held && !c.output_batched &&
                  !tcp_has_pending_output(c.tcp);
    int64_t piece = direct ? SENDFILE_CHUNK_BYTES : plain ? FILE_CHUNK_BYTES : TLS_FILE_CHUNK_BYTES;
    // A count of -1 leaves the piece at full size; such a file ends when a read returns 0.
    if (c.file_remaining > 0 && c.file_remaining < piece)
        piece = c.file_remaining;
    ssize_t n;
    // With a null offset the kernel reads from the descriptor's own position and advances it by
    // what it sent. After a partial send the next call continues at the right byte.
    if (direct) {
        // The kernel copies from the page cache to the socket: the bytes
        // never pass through this process.
        n = sendfile(tcp_socket(c.tcp), c.file_fd, nullptr, static_cast<size_t>(piece));
        // Nothing was taken from the file, so it stays open and a later writable event tries
        // again. Falling through would treat this as an error and cut the download short.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
    } else {
        // One read fills one TLS record (RFC 8446 5.1: 2^14 bytes at most).
        str chunk;
        char* p = writable(chunk, static_cast<int>(piece));
        n = read(c.file_fd, p, static_cast<size_t>(piece));
        if (n > 0)
            send(c, str_left(chunk, static_cast<int>(n)));
    }
    // The end of the file and an error both end the pump quietly; the
    // connection itself stays.
    if (n <= 0) {
        close_attached_file(c);
        return false;
    }
    // Subtracts what was really sent, which may be less than the piece. The test leaves -1 alone,
    // since it means "to the end" and is not a count.
    if (c.file_remaining > 0)
        c.file_remaining -= n;
    return true;
}

// Decides both whether to poll for writing and whether a closing connection has drained. A new
// kind of output must be added here, or it would not be polled for and close_after_output could
// cut it off.
static bool has_output_to_write(const connection& c)
{
    return tcp_has_pending_output(c.tcp) || c.file_fd >= 0 || wav_is_open(c);
}

// --- timers -------------------------------------------------------------------

// Timers carry the id: the record may be gone when they fire.
static void idle_timer_fired(int id)
{
    delete_connection(id);
}

static void hold_ended(int id)
{
    connection* c = find_connection(id);
    if (c == nullptr)
        return;
    // Must be cleared before the flush, because connection_flush pushes nothing while the flag is
    // set.
    c->output_held = 0;
    connection_flush(*c);
}

// Without force the stored idle time can only grow. From the initial 60000 ms, a request for 60 s
// changes nothing, one for 600 s stores 600000, and a later delete_connection_soon re-arms with
// 600000 again. Force can also shorten it.
void delete_connection_later(connection& c, int64_t ms, bool force)
{
    if (c.protocol == CONNECTION_WEBSOCKET || (c.blocked && !force))
        return;
    int64_t bounded = ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : ms;
    if (force || bounded > c.idle_timeout_ms)
        c.idle_timeout_ms = static_cast<int32_t>(bounded);
    // The product is in nanoseconds and needs 64 bits: 60000 ms is already 60000000000.
    callback(c.idle_timer, ctrl_timer_queue, static_cast<int64_t>(c.idle_timeout_ms) * 1000000,
             callback_argument_int(idle_timer_fired, c.id));
}

void delete_connection_after(connection& c, int seconds)
{
    // Widened before multiplying, so a large value reaches the clamp intact: 3000000 seconds gives
    // 3000000000 ms, which is then cut to INT32_MAX.
    delete_connection_later(c, static_cast<int64_t>(seconds) * 1000, false);
}

void delete_connection_soon(connection& c)
{
    delete_connection_after(c, 0);
}

bool connection_flag(const connection& c)
{
    return c.output_held != 0;
}

void slowdown(connection& c, int seconds)
{
    if (seconds <= 0)
        return;
    mutex_must_own(ctrl_run_mutex, "slowdown", 1);
    // Adds the full length of each request, so two calls of 5 seconds count as 10 even if their
    // holds overlap.
    slowdown_seconds.fetch_add(seconds, std::memory_order_relaxed);
    c.output_held = 1;
    callback(c.hold_timer, ctrl_timer_queue, static_cast<int64_t>(seconds) * 1000000000,
             callback_argument_int(hold_ended, c.id));
}

void send_websocket(connection& c, int opcode, const str& payload)
{
    if (connection_hooks.send_websocket != nullptr)
        connection_hooks.send_websocket(c, opcode, payload);
}

void send_websocket_ping(connection& c)
{
    send_websocket(c, 9, empty_str);
}

// --- deletion -------------------------------------------------------------------

static const char* const delete_lines[] = {
    "Delete HTTP connection %d from %s",      // 0, not yet detected
    "Delete HTTP connection %d from %s",      // 1
    "Delete CSTA connection %d from %s",      // 2
    "Delete FTP connection %d from %s",       // 3
    "Delete FTP DATA connection %d from %s",  // 4
    "Delete HTTP connection %d from %s",      // 5, LDAP
    "Delete websocket connection %d from %s", // 6
    "Delete SIP connection %d from %s",       // 7
    "Delete HTTP connection %d from %s",      // 8, tunnel
};

static void log_deletion(const connection& c, const socket_address& peer)
{
    if (!log_enabled(LOG_WEBSERVER, 6))
        return;
    int protocol = c.protocol >= 0 && c.protocol <= CONNECTION_TUNNEL ? c.protocol : 0;
    str line;
    str_format2(line, delete_lines[protocol], format_arg_int(c.id), format_arg_record(peer));
    log_add_message_global(LOG_WEBSERVER, 6, c.domain_id, line, empty_str);
}

// A map entry is dropped only when it names this connection: another
// stream from the same endpoint keeps its own.
static void forget_stream_peer(stream_peer_map& streams, const socket_address& peer, int32_t id)
{
    auto it = streams.find(peer);
    if (it != streams.end() && it->second == id)
        streams.erase(it);
}

// Takes the record out of the map before it is destroyed, so whatever the
// destruction calls finds the id already gone.
static void remove_connection(int32_t id)
{
    // A connection can be neither copied nor moved; extract hands over the map node with the
    // record in place, and it is freed when node goes out of scope. The accept path calls this
    // function directly and so skips the log line and the per-protocol steps of delete_connection.
    auto node = connection_map.extract(id);
    if (!node.empty())
        connection_destroy(node.mapped());
}

void delete_connection(int32_t id)
{
    connection* c = find_connection(id);
    if (c == nullptr)
        return;
    // Taken as a local value before any hook runs, since the log line and both peer maps need it
    // after the record has been looked up again.
    socket_address peer = tcp_peer_address(c->tcp);
    switch (c->protocol) {
    case CONNECTION_CSTA:
        if (connection_hooks.csta_remove_session != nullptr)
            connection_hooks.csta_remove_session(c->session_id);
        break;
    case CONNECTION_SIP: {
        // An empty packet tells the server side that the stream is gone.
        static const str tls_text = str_from_cstr("tls");
        static const str tcp_text = str_from_cstr("tcp");
        const str& transport = c->tls ? tls_text : tcp_text;
        str tag;
        // The tag joins transport and id, for example "tls:12" for connection 12 over TLS.
        str_format2(tag, "%s:%d", format_arg_string(transport), format_arg_int(id));
        post_received_sip_packet(tag, empty_str, peer, tcp_local_address(c->tcp), transport);
        break;
    }
    case CONNECTION_TUNNEL:
        tunnel_close_streams(id);
        break;
    case CONNECTION_FTP: {
        static const str socket_key = str_from_cstr("socket");
        auto v = c->variables.find(socket_key);
        // A session without a stored "socket" value passes port 0 to the hook.
        if (connection_hooks.ftp_close_data_listener != nullptr)
            connection_hooks.ftp_close_data_listener(v == c->variables.end() ? 0 : to_int(v->second));
        break;
    }
    default:
        break;
    }
    // The calls above belong to other layers; look the record up again.
    c = find_connection(id);
    if (c == nullptr)
        return;
    log_deletion(*c, peer);
    forget_stream_peer(tunnel_streams, peer, id);
    forget_stream_peer(tunnel_client_streams, peer, id);
    // Has to come last: c points into the map and is dangling afterwards, while the log line above
    // still reads its id, protocol and domain.
    remove_connection(id);
}

// --- the main loop's pass ---------------------------------------------------------

void connections_poll_add(pollset& set)
{
    for (const auto& [id, c] : connection_map) {
        (void)id;
        int fd = tcp_socket(c.tcp);
        // An idle socket is nearly always writable, so asking for that event without having output
        // would wake a level-triggered poll again and again. Held output is left out for the same
        // reason.
        if (fd >= 0)
            pollset_add(set, fd, true, !c.output_held && has_output_to_write(c));
    }
}

// Input comes before output and the drain test comes last, so an answer that goes out completely
// in this pass can end its connection in the same pass. Ids to delete are collected in removals
// and not deleted here.
static void serve_connection(int32_t id, const pollset& set, int64_t pass_ns,
                             std::vector<int32_t>& removals)
{
    connection* c = find_connection(id);
    if (c == nullptr)
        return;
    // A tunnelled stream's bytes come through its tunnel; only its output
    // is pushed here.
    if (tcp_is_virtual(c->tcp)) {
        connection_flush(*c);
        return;
    }
    int fd = tcp_socket(c->tcp);
    if (fd >= 0 && pollset_readable(set, fd)) {
        str data = tcp_receive(c->tcp);
        // No data from a readable socket is taken as the end of the stream. Queued output is
        // dropped and the id is listed for removal without consulting on_input.
        if (string_is_empty(data)) {
            tcp_discard_output(c->tcp);
            removals.push_back(id);
            return;
        }
        // Re-armed before the handler runs, so a different time-out set by on_input stays in
        // force. Afterwards the record may no longer exist, so this call could not simply move
        // below.
        delete_connection_soon(*c);
        on_input(*c, data, pass_ns);
        c = find_connection(id);
        if (c == nullptr)
            return;
    }
    fd = tcp_socket(c->tcp);
    // A hold set by this pass's input keeps the output back as well.
    if (fd >= 0 && !c->output_held && pollset_writable(set, fd)) {
        if (tcp_has_pending_output(c->tcp)) {
            tcp_send(c->tcp, empty_str);
            // Progress on queued bytes guarantees at least 60 seconds more, and a file or audio
            // piece at least 600. As the stored time does not shrink by itself, a connection that
            // has sent one piece keeps the longer limit.
            delete_connection_after(*c, 60);
        } else if (connection_write_ready(*c)) {
            delete_connection_after(*c, 600);
        }
    }
    // Waits for the hold as well, because held output has not reached the peer yet.
    if (c->close_after_output && !c->output_held && !has_output_to_write(*c))
        removals.push_back(id);
}

void connections_poll_serve(const pollset& set, int64_t pass_ns)
{
    static const str loop_label = str_from_cstr("TCP loop");
    static const str remove_label = str_from_cstr("HTTP remove");
    std::vector<int32_t> removals;
    // By id, looking the next one up afresh: a handler may delete any
    // connection, the one being served included.
    for (auto it = connection_map.begin(); it != connection_map.end();) {
        int32_t id = it->first;
        resource_usage scope;
        resource_usage_begin(scope, loop_label);
        serve_connection(id, set, pass_ns, removals);
        resource_usage_end(scope);
        // Finds the first id above the one just served, whether or not that one still exists. With
        // ids 3, 5 and 8, if serving 5 deletes both 5 and 8, the search ends the loop;
        // incrementing the old iterator would use an erased element.
        it = connection_map.upper_bound(id);
    }
    // An id may have vanished since it was listed, for example when deleting an earlier one took
    // it along; delete_connection then returns at once.
    for (int32_t id : removals) {
        resource_usage scope;
        resource_usage_begin(scope, remove_label);
        delete_connection(id);
        resource_usage_end(scope);
    }
}

// --- the accept path's table --------------------------------------------------------

static int table_size()
{
    return static_cast<int>(connection_map.size());
}

// True counts the SIP connections and false all others, so the two results add up to table_size.
// An undetected connection falls among the others.
static int table_size_of(bool sip)
{
    int n = 0;
    for (const auto& [id, c] : connection_map)
        n += (c.protocol == CONNECTION_SIP) == sip ? 1 : 0;
    return n;
}

// Compares addresses without the port, so several streams from one host add up. An armed head
// timer is what marks a head as unfinished.
static int table_unfinished_heads(const str& address)
{
    int n = 0;
    for (const auto& [id, c] : connection_map)
        // A blocked peer's connections are never read and end on their own.
        if ((c.protocol == CONNECTION_HTTP || c.protocol == CONNECTION_DETECT) && !c.blocked &&
            timer_is_armed(c.head_timer) && equals(tcp_peer_address(c.tcp).address, address))
            n++;
    return n;
}

// Accepting takes the pending connection off the listen queue; left there, it would keep the
// listener readable. The temporary does not enter connection_map, but its peer is still counted
// for the blacklist.
static void table_accept_and_close(const accept_listener& listener)
{
    connection temporary;
    temporary.tls = listener.tls ? 1 : 0;
    temporary.protocol = listener.kind;
    setup_accepted_connection(temporary, listener.socket);
    connection_destroy(temporary);
}

static int table_create(int id, const accept_listener& listener)
{
    // An id already in use would return the existing record, which the init below would wipe, so
    // the caller must pass a fresh one.
    connection& c = connection_map[id];
    connection_init(c);
    // The init resets id, tls and protocol, so all three are set after it, and the last two before
    // setup_accepted_connection reads them.
    c.id = id;
    c.tls = listener.tls ? 1 : 0;
    c.protocol = listener.kind;
    setup_accepted_connection(c, listener.socket);
    if (listener.kind == ACCEPT_KIND_HTTP && tcp_socket(c.tcp) >= 0)
        arm_head_timer(c);
    // A negative result means the accept failed. The record is in the map all the same until the
    // caller removes it.
    return tcp_socket(c.tcp);
}

static socket_address table_peer(int id)
{
    connection* c = find_connection(id);
    // An unknown id gives a default address, so callers need no separate existence check.
    return c == nullptr ? socket_address() : tcp_peer_address(c->tcp);
}

static void table_tls_server_side(int id)
{
    if (connection* c = find_connection(id))
        tls_enable_sessions(c->tls_state, true);
}

static void table_send(int id, const str& bytes)
{
    if (connection* c = find_connection(id))
        send(*c, bytes);
}

static void table_delete_later(int id, int64_t ms, bool force)
{
    if (connection* c = find_connection(id))
        delete_connection_later(*c, ms, force);
}

static void table_hold_blocked(int id, int64_t ms)
{
    if (connection* c = find_connection(id)) {
        c->blocked = 1;
        // Force is required here, since blocked is already set and an unforced call would return
        // early. With ms at 5000 the stored 60000 is replaced, and later unforced calls cannot
        // extend it.
        delete_connection_later(*c, ms, true);
    }
}

void connections_install_sources()
{
    control_loop_set_source(CONTROL_STREAMS, control_source{ connections_poll_add, connections_poll_serve });
    // Filled by position, so the order must follow the fields of accept_table. Some entries share
    // a signature, such as remove_connection and table_tls_server_side, and swapping those would
    // still compile.
    accept_table t = { table_size, table_accept_and_close, table_create, remove_connection, table_peer,
                       table_tls_server_side, table_send, table_delete_later, acl_lookup,
                       acl_trust_address, acl_check_address, table_hold_blocked, table_size_of,
                       table_unfinished_heads };
    accept_set_table(t);
}
