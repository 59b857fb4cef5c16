/*
 * Exercises the life of a server connection over real loopback sockets: setup, idle and hold
 * timers, file and reply output, service by the poll loop, and deletion. A fixture swaps the hooks
 * to the upper layers for recorders that append text to one shared list, so a test checks both
 * which calls were made and their order. Time comes from a fake clock that tests move by hand
 * before running the next timer. Tests either place a connection in the map under a chosen id or
 * go through the accept path, which hands out ids from 1. Teardown deletes what is left in the map
 * before it puts the saved hooks and the real clock back.
 */
#include "net/connection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "net/received_packet_test_util.h"
#include "net/stream_input.h"
#include "runtime/accept.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"


namespace {

// --- what the layers above were asked ------------------------------------------

std::vector<std::string> calls;

void record_websocket_closed(connection& c)
{
    calls.push_back("websocket_closed " + std::to_string(c.id));
}
void record_publish(int account, int domain)
{
    calls.push_back("publish " + std::to_string(account) + " " + std::to_string(domain));
}
void record_csta_remove(const str& session)
{
    calls.push_back("csta_remove " + to_std(session));
}
void record_ftp_drop(int port)
{
    calls.push_back("ftp_drop " + std::to_string(port));
}
// The addresses of the last post are kept apart from its recorded text, so the SIP rows can
// compare them with the socket's own ends.
socket_address posted_source, posted_destination;
void record_post(const str& tag, const str& text, const socket_address& source,
                 const socket_address& destination, const str& transport)
{
    calls.push_back("post " + to_std(tag) + " [" + to_std(text) + "] " + to_std(transport));
    posted_source = source;
    posted_destination = destination;
}

// What a test does with a request routed to the HTTP server.
void (*on_request)(connection& c, const str& request) = nullptr;
// The call is recorded before the handler runs, because a handler may delete c and its id could
// not be read afterwards.
void record_request(connection& c, const str& request)
{
    calls.push_back("request " + std::to_string(c.id) + " " + to_std(request));
    if (on_request != nullptr)
        on_request(c, request);
}

// Nanoseconds. SetUp does not reset it, so tests step it forward relative to its current value and
// never rely on an absolute time.
int64_t fake_now = 1000000000;
int64_t fake_clock()
{
    return fake_now;
}

// Take this text before deleting the connection: the expected log lines need the peer, and c no
// longer exists by then.
std::string peer_text(const connection& c)
{
    return to_std(format_ip_port(tcp_peer_address(c.tcp)));
}

// Owns the listener, the client descriptors and the saved global state for one test. The hooks,
// maps, clock and settings are process-wide, so whatever SetUp or a test changes must be undone in
// TearDown or it leaks into the next test.
class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        config_install(); // the accept limit is read through the core's reader
        // The tests count their own timers: no connection counting.
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("0"));
        // Saved before the overwrite below, since TearDown restores from this copy.
        saved_hooks = connection_hooks;
        connection_hooks = { record_websocket_closed, record_publish, record_csta_remove, record_ftp_drop };
        packets = std::make_unique<received_packets>(record_post);
        saved_input_hooks = stream_input_hooks;
        stream_input_hooks.route_http_request = record_request;
        ctrl_timer_queue.clock = fake_clock;
        listener = tcp_listen_socket_create();
        // A failure here skips the test body, but TearDown still runs. Clients take the port from
        // listener->port, so no fixed port has to be free.
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        calls.clear();
        on_request = nullptr;
        // Accepted connections therefore start at id 1 in each test, which the tests using
        // accept_connections count on.
        next_connection_id = 1;
    }
    void TearDown() override
    {
        // Deletion removes the entry from the map, so the loop takes begin() afresh instead of
        // advancing an iterator. It runs while the recorders and the fake clock are still
        // installed, so these last deletions do not reach the restored hooks.
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        acl_clear();
        tunnel_streams.clear();
        tunnel_client_streams.clear();
        for (int fd : clients)
            close(fd);
        tcp_listen_socket_destroy(listener);
        ctrl_timer_queue.clock = clock_now_ns;
        packets.reset();
        connection_hooks = saved_hooks;
        stream_input_hooks = saved_input_hooks;
        // Undoes the limit of 1 set by the accept test; with it left in place, later tests could
        // not accept a second connection.
        ctrl_write_setting(SETTING_HTTP_THREADS, str_from_cstr("1000"));
        clear_log();
    }

    // Connects before the server side accepts: the kernel completes the handshake from the listen
    // backlog, so the blocking connect returns on this same thread. The descriptor goes into
    // clients for TearDown to close, so a test that closes one itself must also take it out of
    // that list.
    int connect_client()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(listener->port));
        memcpy(&sa.sin_addr, str_peek(ipv4_loopback), 4);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns int.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        clients.push_back(fd);
        return fd;
    }

    // A connection in the map under id over a fresh loopback socket; the
    // client end goes to *client.
    connection& open_connection(int id, int protocol, bool tls, int* client)
    {
        *client = connect_client();
        // Indexing creates the entry under the test's own id, without using next_connection_id.
        // Protocol and tls are filled in before the setup call because the TLS log prefix, which
        // depends on both, is checked right after this helper returns.
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = protocol;
        c.tls = tls ? 1 : 0;
        setup_accepted_connection(c, listener);
        EXPECT_GE(tcp_socket(c.tcp), 0);
        return c;
    }

    // One pass of the loop over the connections.
    void pass()
    {
        // The set is built anew for each pass, so it holds no socket of a connection deleted in an
        // earlier one. Serving gets the fake time, while the wait itself runs in real time.
        pollset set;
        connections_poll_add(set);
        pollset_wait(set, 5000);
        connections_poll_serve(set, fake_now);
    }

    std::unique_ptr<received_packets> packets;
    connection_services saved_hooks{};
    stream_input_services saved_input_hooks{};
    tcp_listen_socket* listener = nullptr;
    std::vector<int> clients;
};

// Each row starts from the stored default of 60000 ms. An unforced request can only raise it: 5000
// leaves 60000 and arms 60 s, while 600000 replaces it. A forced one is taken as given but clamped
// to 0..INT32_MAX, so 2^40 becomes 2147483647 ms, which is 2147483.647 s and shows as 2147484
// after rounding up. A WebSocket keeps its stored value and arms nothing, even when forced.
TEST_F(Connections, IdleTimeOnlyGrowsUnlessForced)
{
    static const struct {
        const char* what;
        int protocol;
        int64_t ms;
        bool force;
        int want_stored_ms;
        bool want_armed;
        int64_t want_armed_s;
    } rows[] = {
        { "shorter, no force", CONNECTION_HTTP, 5000, false, 60000, true, 60 },
        { "shorter, forced", CONNECTION_HTTP, 5000, true, 5000, true, 5 },
        { "first SIP idle time", CONNECTION_SIP, 8000, false, 60000, true, 60 },
        { "soon", CONNECTION_FTP, 0, false, 60000, true, 60 },
        { "longer", CONNECTION_HTTP, 600000, false, 600000, true, 600 },
        { "past 32 bits, forced", CONNECTION_HTTP, int64_t(1) << 40, true, INT32_MAX, true, 2147484 },
        { "negative, forced", CONNECTION_HTTP, -5, true, 0, true, 0 },
        { "WebSocket runs its own", CONNECTION_WEBSOCKET, 5000, true, 60000, false, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        connection c;
        c.id = 5;
        c.protocol = r.protocol;
        delete_connection_later(c, r.ms, r.force);
        EXPECT_EQ(c.idle_timeout_ms, r.want_stored_ms);
        EXPECT_EQ(timer_is_armed(c.idle_timer), r.want_armed);
        EXPECT_EQ(timer_remaining_seconds_at(c.idle_timer, fake_now), r.want_armed_s);
        // The connection is a local outside the map, so delete_connection cannot reach it. Its
        // timer has to be disarmed here, before the object goes out of scope and leaves the queue
        // pointing at it.
        connection_destroy(c);
        EXPECT_FALSE(timer_is_armed(c.idle_timer));
    }
}

TEST_F(Connections, IdleTimerDeletesByIdAndLateTimersAreHarmless)
{
    int client;
    connection& c = open_connection(7, CONNECTION_HTTP, false, &client);
    std::string peer = peer_text(c);
    delete_connection_after(c, 8);
    ASSERT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    // The request above is for a short time, but an unforced request does not lower the stored
    // minute, so the clock moves the full 60 s.
    fake_now += 60 * 1000000000LL;
    next(ctrl_timer_queue);
    EXPECT_EQ(find_connection(7), nullptr);
    EXPECT_TRUE(was_logged("Delete HTTP connection 7 from " + peer));
    EXPECT_EQ(client_sees(client, true), "(closed)");
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);

    // A stale id, as a late timer or a stale tag brings it.
    clear_log();
    delete_connection(7);
    // An id that is not in the map is passed over silently, without even a log line.
    EXPECT_EQ(global_log().entries.size, 0);
}

TEST_F(Connections, DeletionTellsTheProtocolsOwner)
{
    // Detect, LDAP and tunnel connections have no wording of their own and are logged as HTTP.
    static const struct {
        int protocol;
        bool tls;
        const char* line;  // with %s for the peer
        const char* call;  // before the web-layer clean-up; "" none
    } rows[] = {
        { CONNECTION_DETECT, false, "Delete HTTP connection 12 from %s", "" },
        { CONNECTION_HTTP, true, "Delete HTTP connection 12 from %s", "" },
        { CONNECTION_CSTA, false, "Delete CSTA connection 12 from %s", "csta_remove sess-1" },
        { CONNECTION_FTP, false, "Delete FTP connection 12 from %s", "ftp_drop 2121" },
        { CONNECTION_FTP_DATA, false, "Delete FTP DATA connection 12 from %s", "" },
        { CONNECTION_LDAP, true, "Delete HTTP connection 12 from %s", "" },
        { CONNECTION_WEBSOCKET, false, "Delete websocket connection 12 from %s", "" },
        { CONNECTION_SIP, true, "Delete SIP connection 12 from %s", "post tls:12 [] tls" },
        { CONNECTION_SIP, false, "Delete SIP connection 12 from %s", "post tcp:12 [] tcp" },
        { CONNECTION_TUNNEL, false, "Delete HTTP connection 12 from %s", "" },
    };
    for (const auto& r : rows) {
        // Several rows share the same log text, so the protocol number is added to tell them apart
        // in a failure.
        SCOPED_TRACE(r.line + std::to_string(r.protocol));
        clear_log();
        calls.clear();
        int client;
        connection& c = open_connection(12, r.protocol, r.tls, &client);
        // Every row gets the session, the socket variable and the account, so a missing
        // csta_remove or ftp_drop shows that the protocol ruled it out, not that the data was
        // absent.
        c.session_id = str_from_cstr("sess-1");
        c.variables[str_from_cstr("socket")] = str_from_cstr("2121");
        c.account_id = 40;
        c.domain_id = 3;
        // Both addresses are copied now, because the deletion below ends the connection they are
        // read from.
        socket_address peer = tcp_peer_address(c.tcp);
        socket_address local = tcp_local_address(c.tcp);
        std::string peer_port = peer_text(c);

        delete_connection(12);
        packets->deliver();

        EXPECT_EQ(find_connection(12), nullptr);
        // The notice to the server side arrives through its inbox, after
        // the calls made at once.
        bool posted = strncmp(r.call, "post ", 5) == 0;
        // For the FTP row this gives "ftp_drop 2121", "websocket_closed 12", "publish 40 3". For
        // SIP over TLS the post comes last: "websocket_closed 12", "publish 40 3", "post tls:12 []
        // tls".
        std::vector<std::string> want;
        if (*r.call != 0 && !posted)
            want.push_back(r.call);
        want.push_back("websocket_closed 12");
        want.push_back("publish 40 3");
        if (posted)
            want.push_back(r.call);
        EXPECT_EQ(calls, want);
        std::string line = r.line;
        line.replace(line.find("%s"), 2, peer_port);
        EXPECT_TRUE(was_logged(line));
        // The notice looks like an empty packet received from the peer: its source is the remote
        // end and its destination the local one, on the listener's port.
        if (r.protocol == CONNECTION_SIP) {
            EXPECT_EQ(to_std(format_ip_port(posted_source)), peer_port);
            EXPECT_EQ(to_std(format_ip_port(posted_destination)), to_std(format_ip_port(local)));
            EXPECT_EQ(posted_destination.port, listener->port);
        }
        EXPECT_EQ(client_sees(client, true), "(closed)");
    }
}

TEST_F(Connections, DeletionForgetsOnlyItsOwnTunnelPeer)
{
    int client;
    connection& c = open_connection(3, CONNECTION_HTTP, false, &client);
    socket_address peer = tcp_peer_address(c.tcp);
    socket_address other = peer;
    other.port = peer.port + 1;
    // The key matches connection 3's peer but the value names stream 9, so deleting 3 must leave
    // it. Only an entry whose address and id both match may go, as the second half shows with id
    // 5.
    tunnel_streams[peer] = 9; // the same endpoint, carried for another stream
    tunnel_streams[other] = 4;
    tunnel_client_streams[peer] = 3;

    delete_connection(3);

    EXPECT_EQ(tunnel_streams.count(peer), 1u);
    EXPECT_EQ(tunnel_streams.count(other), 1u);
    EXPECT_EQ(tunnel_client_streams.count(peer), 0u);

    socket_address own = tcp_peer_address(open_connection(5, CONNECTION_HTTP, false, &client).tcp);
    tunnel_streams[own] = 5;
    delete_connection(5);
    EXPECT_EQ(tunnel_streams.count(own), 0u);
}

TEST_F(Connections, FileGoesOutInChunksOfThirtyThousand)
{
    char path[] = "connection_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content(70000, 'x');
    // The pattern repeats every 26 bytes, which does not divide 30000: the second chunk starts at
    // 'w' and the third at 's', so swapped or repeated chunks would fail the comparison.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    // Writing left the offset at the end, and the pump reads from the current offset. The unlinked
    // file stays readable through fd and leaves nothing behind if the test fails.
    lseek(fd, 0, SEEK_SET);
    unlink(path);

    int client;
    connection& c = open_connection(1, CONNECTION_HTTP, false, &client);
    EXPECT_FALSE(connection_write_ready(c)); // nothing attached
    c.file_fd = fd;
    // Held output stays in the queue, so each pump step shows as one unit.
    c.output_held = 1;
    EXPECT_TRUE(connection_write_ready(c));
    EXPECT_TRUE(connection_write_ready(c));
    EXPECT_TRUE(connection_write_ready(c));
    // The 70000 bytes took three steps: 30000, 30000 and 10000. The short third read does not end
    // the transfer; this fourth call finds the end of the file and drops the descriptor.
    EXPECT_FALSE(connection_write_ready(c));
    EXPECT_EQ(c.file_fd, -1);
    EXPECT_FALSE(connection_write_ready(c));

    const std::deque<str>& queue = c.tcp.connection->output_queue;
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(string_length(queue[0]), 30000);
    EXPECT_EQ(string_length(queue[1]), 30000);
    EXPECT_EQ(string_length(queue[2]), 10000);
    std::string joined = to_std(queue[0]) + to_std(queue[1]) + to_std(queue[2]);
    EXPECT_TRUE(joined == content);
}

// With nothing queued the file goes from the kernel to the socket, and a
// range stops at its length.
TEST_F(Connections, FileGoesStraightToThePlainSocketUpToItsRange)
{
    char path[] = "connection_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content(300000, 'x');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    // The transfer starts at the descriptor's offset, so with the 250000 set below it covers bytes
    // 1000 to 250999 and leaves the last 49000 unsent.
    lseek(fd, 1000, SEEK_SET);
    unlink(path);

    int client;
    connection& c = open_connection(1, CONNECTION_HTTP, false, &client);
    c.file_fd = fd;
    c.file_remaining = 250000;
    std::string received;
    char buffer[65536];
    // Writing and reading alternate because the socket buffers may not hold the whole range, and
    // an unread client would stall the sender. The step limit turns a stall into a failure instead
    // of a hang.
    for (int steps = 0; c.file_fd >= 0 && steps < 10000; steps++) {
        connection_write_ready(c);
        // An empty queue after each step shows that the file's bytes did not pass through the
        // output queue.
        EXPECT_TRUE(c.tcp.connection->output_queue.empty());
        ssize_t n;
        while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(c.file_fd, -1);
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        received.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(received.size(), 250000u);
    EXPECT_TRUE(received == content.substr(1000, 250000));
}

TEST_F(Connections, HeldOutputWaitsForTheHoldToEnd)
{
    int client;
    connection& c = open_connection(2, CONNECTION_HTTP, false, &client);
    slowdown(c, 0);
    EXPECT_FALSE(connection_flag(c));
    slowdown(c, 3);
    EXPECT_TRUE(connection_flag(c));
    EXPECT_EQ(timer_remaining_seconds_at(c.hold_timer, fake_now), 3);

    // Drained but held: not closed for close_after_output.
    c.close_after_output = 1;
    pollset idle;
    connections_poll_add(idle);
    pollset_wait(idle, 0);
    connections_poll_serve(idle, fake_now);
    ASSERT_NE(find_connection(2), nullptr);

    // Neither flushed nor polled for writing.
    send(c, str_from_cstr("held reply"));
    // Flush reports true although the client gets nothing, so its result does not mean that bytes
    // went out.
    EXPECT_TRUE(connection_flush(c));
    EXPECT_EQ(client_sees(client, false), "(open)");
    pollset set;
    connections_poll_add(set);
    pollset_wait(set, 0);
    EXPECT_FALSE(pollset_writable(set, tcp_socket(c.tcp)));
    connections_poll_serve(set, fake_now);
    ASSERT_NE(find_connection(2), nullptr);

    // The idle timer was never armed here, so the hold timer is first.
    fake_now += 3 * 1000000000LL;
    next(ctrl_timer_queue);
    EXPECT_FALSE(connection_flag(c));
    // Running the hold timer sends the waiting reply by itself, with no pass in between. The
    // connection is still open because close_after_output is acted on only in the next pass.
    EXPECT_EQ(client_sees(client, true), "held reply(open)");
    // Drained: the next pass deletes it, with nothing ready on the socket.
    pollset after;
    connections_poll_add(after);
    pollset_wait(after, 0);
    connections_poll_serve(after, fake_now);
    EXPECT_EQ(find_connection(2), nullptr);
    EXPECT_EQ(client_sees(client, true), "(closed)");
}

TEST_F(Connections, LoopServesInputAndDeletesClosedPeers)
{
    connections_install_sources();
    accept_listener http = { listener, ACCEPT_KIND_HTTP, false };
    int a = connect_client();
    int b = connect_client();
    // The result is one above the id just given: 2 after connection 1, then 3 after connection 2.
    EXPECT_EQ(accept_connections(http), 2);
    EXPECT_EQ(accept_connections(http), 3);
    connection* first = find_connection(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(first->protocol, CONNECTION_DETECT);
    EXPECT_EQ(timer_remaining_seconds_at(first->idle_timer, fake_now), 60);
    std::string peer_a = peer_text(*first);

    static const char request[] = "GET /x HTTP/1.1\r\nHost: pbx\r\n\r\n";
    ASSERT_EQ(write(a, request, strlen(request)), ssize_t(strlen(request)));
    pass();
    EXPECT_EQ(calls, std::vector<std::string>{ std::string("request 1 ") + request });
    // The connection was accepted as CONNECTION_DETECT; its first input settled the protocol.
    EXPECT_EQ(first->protocol, CONNECTION_HTTP);

    // The peer closes: deleted in the same pass, the other one stays.
    close(a);
    // The entry for a was the first pushed. Left in the list, its number would be closed again in
    // TearDown, when it may already belong to another descriptor.
    clients.erase(clients.begin());
    pass();
    EXPECT_EQ(find_connection(1), nullptr);
    EXPECT_NE(find_connection(2), nullptr);
    EXPECT_TRUE(was_logged("Delete HTTP connection 1 from " + peer_a));
    EXPECT_EQ(client_sees(b, false), "(open)");
}

TEST_F(Connections, ReplyThenCloseAfterOutput)
{
    connections_install_sources();
    accept_listener http = { listener, ACCEPT_KIND_HTTP, false };
    int client = connect_client();
    accept_connections(http);
    // on_request is a plain function pointer, so the lambda cannot capture anything and works only
    // through its arguments.
    on_request = [](connection& c, const str&) {
        send(c, str_from_cstr("HTTP/1.0 200 OK\r\n\r\nbye"));
        c.close_after_output = 1;
    };
    static const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(client, request, strlen(request)), ssize_t(strlen(request)));
    // A single pass reads the request, runs the handler, sends the reply and deletes the
    // connection; the client must still get the whole reply before the close.
    pass();
    EXPECT_EQ(find_connection(1), nullptr);
    EXPECT_EQ(client_sees(client, true), "HTTP/1.0 200 OK\r\n\r\nbye(closed)");
}

TEST_F(Connections, HandlerMayDeleteConnectionsDuringThePass)
{
    connections_install_sources();
    accept_listener http = { listener, ACCEPT_KIND_HTTP, false };
    int a = connect_client();
    int b = connect_client();
    accept_connections(http);
    accept_connections(http);
    // The first request deletes its own connection and the second one,
    // whose input is waiting in the same pass.
    on_request = [](connection& c, const str&) {
        delete_connection(2);
        delete_connection(c.id);
    };
    // Each client sends two requests in one write, so four are waiting when the pass starts. After
    // the first handler call neither the rest of that connection's input nor the other, already
    // polled connection may be served.
    static const char request[] = "GET / HTTP/1.1\r\n\r\nGET /again HTTP/1.1\r\n\r\n";
    ASSERT_EQ(write(a, request, strlen(request)), ssize_t(strlen(request)));
    ASSERT_EQ(write(b, request, strlen(request)), ssize_t(strlen(request)));
    pass();
    EXPECT_TRUE(connection_map.empty());
    // The list also holds the calls made by the two deletions, so only entries that begin with
    // "request " are counted.
    int requests = 0;
    for (const std::string& call : calls)
        requests += call.rfind("request ", 0) == 0;
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(client_sees(a, true), "(closed)");
    EXPECT_EQ(client_sees(b, true), "(closed)");
}

TEST_F(Connections, AcceptTableGreetsFtpAndRefusesWhenFull)
{
    connections_install_sources();
    accept_listener ftp = { listener, ACCEPT_KIND_FTP, false };
    int client = connect_client();
    accept_connections(ftp);
    connection* c = find_connection(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->protocol, CONNECTION_FTP);
    EXPECT_EQ(client_sees(client, true), "220 Orvik PBX.\r\n(open)");

    // One connection is already in the map, so a limit of 1 makes the next accept close the new
    // socket at once without adding an entry. The limit holds for this FTP listener too, despite
    // the setting's name.
    ctrl_write_setting(SETTING_HTTP_THREADS, str_from_cstr("1"));
    int refused = connect_client();
    accept_connections(ftp);
    EXPECT_EQ(connection_map.size(), 1u);
    EXPECT_EQ(client_sees(refused, true), "(closed)");
}

TEST_F(Connections, TlsLogPrefixNamesTheService)
{
    static const struct {
        int protocol;
        bool tls;
        const char* prefix; // %s: the peer
    } rows[] = {
        { CONNECTION_SIP, true, "SIP %s: " },
        { CONNECTION_LDAP, true, "LDAP %s: " },
        { CONNECTION_DETECT, true, "%s: " },
        { CONNECTION_SIP, false, "" },
    };
    // Only TLS connections get a prefix. SIP and LDAP put their name before the peer, an
    // undetected protocol gives the peer alone, and the plain SIP row expects an empty text with
    // no %s to replace.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.prefix);
        int client;
        connection& c = open_connection(1, r.protocol, r.tls, &client);
        std::string want = r.prefix;
        size_t at = want.find("%s");
        if (at != std::string::npos)
            want.replace(at, 2, peer_text(c));
        EXPECT_EQ(to_std(c.tls_state.log_prefix), want);
        delete_connection(1);
    }
}

} // namespace
