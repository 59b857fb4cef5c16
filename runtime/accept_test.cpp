/*
 * Checks accept_connections against real loopback sockets, with the connection table replaced by
 * stubs that keep accepted connections in a map and record deletions instead of timing them. A
 * test queues clients on the fixture's listener, calls accept_connections, and then looks at the
 * returned counter, the map, what the client end sees and the log. The stubs share file-level
 * state, so TearDown empties it and writes the limit settings again before the next test.
 */
#include "runtime/accept.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"

namespace {

// A stand-in connection table over real accepted sockets.
std::map<int, tcp_connection_ref> connections;
// One recorded delete_later call. Nothing is timed or closed here, so a connection stays open
// until a test or TearDown drops it.
struct deletion {
    int id;
    int64_t ms;
    bool force;
};
std::vector<deletion> deletions;

int table_size() { return static_cast<int>(connections.size()); }
void table_accept_and_close(const accept_listener& l)
{
    // The reference never enters the map and goes away on return, which is when the client end
    // should see the close.
    tcp_connection_ref temporary;
    tcp_accept(temporary, l.socket);
}
// Whether each id came from a SIP listener. table_remove leaves the flag behind, but table_size_of
// walks connections, so a stale flag is not counted.
std::map<int, bool> sip_connections;
int unfinished = 0;   // what the table reports for every address
int table_create(int id, const accept_listener& l)
{
    // The subscript makes the map entry before the accept is tried, so a failed accept leaves an
    // empty entry until table_remove takes it out.
    tcp_accept(connections[id], l.socket);
    sip_connections[id] = l.kind == ACCEPT_KIND_SIP;
    return tcp_socket(connections[id]);
}
int table_size_of(bool sip)
{
    int n = 0;
    for (const auto& [id, ref] : connections)
        n += sip_connections[id] == sip ? 1 : 0;
    return n;
}
int table_unfinished_heads(const str&) { return unfinished; }
void table_remove(int id) { connections.erase(id); }
// The id must be in the table already, as the subscript would insert an empty entry for an unknown
// one.
socket_address table_peer(int id) { return tcp_peer_address(connections[id]); }
void table_tls_server_side(int) {}
void table_send(int id, const str& bytes) { tcp_send(connections[id], bytes); }
void table_delete_later(int id, int64_t ms, bool force) { deletions.push_back({ id, ms, force }); }

class Accept : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        // Only the first eight entries are given. The access list hooks, hold_blocked, size_of and
        // unfinished_heads stay null, so size() counts for both sides and no head count applies
        // until a test installs its own table.
        accept_set_table({ table_size, table_accept_and_close, table_create, table_remove,
                           table_peer, table_tls_server_side, table_send, table_delete_later });
        listener.socket = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener.socket, 0, 0, ipv4_loopback));
        listener.kind = ACCEPT_KIND_HTTP;
        listener.tls = false;
        // Restarting the ids lets the tests state exact ids and counter values.
        next_connection_id = 1;
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        connections.clear();
        sip_connections.clear();
        unfinished = 0;
        deletions.clear();
        tcp_listen_socket_destroy(listener.socket);
        // Settings outlive the fixture, so a limit of 0 or 2 left here would refuse connections in
        // a later test.
        test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("1000"), false);
        test_setting_write(SETTING_SIP_TCP_LIMIT, str(), false);
        test_setting_write(SETTING_HTTP_HEAD_LIMIT, str(), false);
        clear_log();
    }
    // Connects and leaves the connection pending in the listener's queue until accept_connections
    // takes it. The fixture owns the descriptor and closes it in TearDown.
    int client()
    {
        int fd = connect_loopback(listener.socket->port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }

    accept_listener listener{};
    std::vector<int> clients;
};

TEST_F(Accept, ConnectionsBeyondTheLimitAreAcceptedAndClosed)
{
    test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("2"), false);
    // All four are queued before the first accept and are taken in the order they connected: a and
    // b fill the limit of 2, c and d find it full.
    int a = client(), b = client(), c = client(), d = client();
    EXPECT_EQ(accept_connections(listener), 2);
    EXPECT_EQ(accept_connections(listener), 3);
    // Full: accepted and closed, the counter stays.
    EXPECT_EQ(accept_connections(listener), 3);
    EXPECT_EQ(accept_connections(listener), 3);

    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(client_sees(a, false), "(open)");
    EXPECT_EQ(client_sees(b, false), "(open)");
    // True is passed where the client should get something, a close or a greeting; false where the
    // connection should just stay open.
    EXPECT_EQ(client_sees(c, true), "(closed)");
    EXPECT_EQ(client_sees(d, true), "(closed)");
    EXPECT_TRUE(was_logged(
        "Current number of requests 2 has reached maximum 2, connections not accepted"));
    EXPECT_TRUE(was_logged("Accept connection 1 from 127.0.0.1"));
    EXPECT_TRUE(was_logged("Accept connection 2 from 127.0.0.1"));

    // Room again after one goes.
    connections.erase(1);
    // The refused clients used up no ids, so this one gets 3, and the freed id 1 is not given out
    // again.
    int e = client();
    EXPECT_EQ(accept_connections(listener), 4);
    EXPECT_EQ(client_sees(e, false), "(open)");
    EXPECT_EQ(connections.count(3), 1u);
}

TEST_F(Accept, LimitZeroClosesEveryConnection)
{
    test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("0"), false);
    int a = client();
    // The counter stays at 1 because a refused connection takes no id.
    EXPECT_EQ(accept_connections(listener), 1);
    EXPECT_TRUE(connections.empty());
    EXPECT_EQ(client_sees(a, true), "(closed)");
    EXPECT_TRUE(was_logged(
        "Current number of requests 0 has reached maximum 0, connections not accepted"));
}

TEST_F(Accept, FirstIdleTimeByKind)
{
    // The FTP row has to stay last: the log is not cleared between rows, and the rows before it
    // expect no greeting in it.
    static const struct {
        int kind;
        bool tls;
        int64_t want_ms;
        const char* greeting;
    } rows[] = {
        { ACCEPT_KIND_HTTP, false, 60000, "" },
        { ACCEPT_KIND_HTTP, true, 60000, "" },
        { ACCEPT_KIND_LDAP, false, 60000, "" },
        { ACCEPT_KIND_SIP, false, 8000, "" },
        { ACCEPT_KIND_SIP, true, 8000, "" },
        { ACCEPT_KIND_FTP, false, 3000, "220 Orvik PBX.\r\n" },
    };
    for (const auto& r : rows) {
        // Gives each row its own number in a failure message, such as 14 for plain SIP and 15 for
        // SIP over TLS.
        SCOPED_TRACE(r.kind * 2 + r.tls);
        deletions.clear();
        listener.kind = r.kind;
        listener.tls = r.tls;
        int fd = client();
        int id = next_connection_id;
        EXPECT_EQ(accept_connections(listener), id + 1);
        // Stops the test here if nothing was recorded, since the next lines read deletions[0].
        ASSERT_EQ(deletions.size(), 1u);
        EXPECT_EQ(deletions[0].id, id);
        EXPECT_EQ(deletions[0].ms, r.want_ms);
        EXPECT_FALSE(deletions[0].force);
        bool greets = *r.greeting != 0;
        EXPECT_EQ(client_sees(fd, greets), std::string(r.greeting) + "(open)");
        EXPECT_EQ(was_logged("FTP: > 220 Orvik PBX."), greets);
    }
}

// Slow web clients filling the web's room must not lock the phones out,
// nor a flood of phones the browsers: each side counts only its own.
TEST_F(Accept, WebAndSipHaveTheirOwnLimits)
{
    accept_table t = { table_size, table_accept_and_close, table_create, table_remove, table_peer,
                       table_tls_server_side, table_send, table_delete_later };
    t.size_of = table_size_of;
    accept_set_table(t);
    test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("2"), false);
    test_setting_write(SETTING_SIP_TCP_LIMIT, str_from_cstr("1"), false);
    // The copy shares the listening socket, so a client on the one port is taken as web or SIP
    // depending on which listener is passed.
    accept_listener sip = listener;
    sip.kind = ACCEPT_KIND_SIP;
    struct row {
        const char* what;
        const accept_listener* on;
        bool kept;
    };
    // The order matters, as kept connections add up. When the phone arrives the web side holds 2
    // of 2, so a common count would refuse it; the SIP side then holds 1 of 1 and refuses the
    // next.
    const row rows[] = {
        { "web 1", &listener, true }, { "web 2", &listener, true }, { "web full", &listener, false },
        { "phone beside a full web side", &sip, true }, { "SIP full", &sip, false },
        { "web still full", &listener, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int fd = client();
        size_t before = connections.size();
        accept_connections(*r.on);
        EXPECT_EQ(connections.size(), before + (r.kept ? 1 : 0));
        EXPECT_EQ(client_sees(fd, !r.kept), r.kept ? "(open)" : "(closed)");
    }
}

TEST_F(Accept, TooManyUnfinishedHeadsFromOneAddressAreClosed)
{
    accept_table t = { table_size, table_accept_and_close, table_create, table_remove, table_peer,
                       table_tls_server_side, table_send, table_delete_later };
    t.unfinished_heads = table_unfinished_heads;
    accept_set_table(t);
    test_setting_write(SETTING_HTTP_HEAD_LIMIT, str_from_cstr("3"), false);
    // The count includes the new connection, so with a limit of 3 the value 3 is still kept and 4
    // is the first one closed.
    static const struct {
        int kind;
        int unfinished;   // the new one included
        bool kept;
    } rows[] = {
        { ACCEPT_KIND_HTTP, 3, true },
        { ACCEPT_KIND_HTTP, 4, false },
        { ACCEPT_KIND_SIP, 40, true },   // phones are not web clients
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.unfinished);
        listener.kind = r.kind;
        // The stub reports this number whatever the map holds, so 40 unfinished heads need no 40
        // clients.
        unfinished = r.unfinished;
        int fd = client();
        size_t before = connections.size();
        accept_connections(listener);
        EXPECT_EQ(connections.size(), before + (r.kept ? 1 : 0));
        EXPECT_EQ(client_sees(fd, !r.kept), r.kept ? "(open)" : "(closed)");
    }
    EXPECT_TRUE(was_logged("Connection from 127.0.0.1 closed: 3 request heads from the address are not complete"));
}

TEST_F(Accept, NothingPendingIsLoggedAndLeavesNoEntry)
{
    // No client has connected, yet the counter moves from 1 to 2: the id is spent before the
    // accept fails. The entry table_create made for it must be gone again.
    EXPECT_EQ(accept_connections(listener), 2);
    EXPECT_TRUE(connections.empty());
    EXPECT_TRUE(was_logged("Could not accept connection"));
}

} // namespace
