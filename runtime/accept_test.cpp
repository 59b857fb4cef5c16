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
struct deletion {
    int id;
    int64_t ms;
    bool force;
};
std::vector<deletion> deletions;

int table_size() { return static_cast<int>(connections.size()); }
void table_accept_and_close(const accept_listener& l)
{
    tcp_connection_ref temporary;
    tcp_accept(temporary, l.socket);
}
int table_create(int id, const accept_listener& l)
{
    tcp_accept(connections[id], l.socket);
    return tcp_socket(connections[id]);
}
void table_remove(int id) { connections.erase(id); }
socket_address table_peer(int id) { return tcp_peer_address(connections[id]); }
void table_tls_server_side(int) {}
void table_send(int id, const str& bytes) { tcp_send(connections[id], bytes); }
void table_delete_later(int id, int64_t ms, bool force) { deletions.push_back({ id, ms, force }); }

class Accept : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        accept_set_table({ table_size, table_accept_and_close, table_create, table_remove,
                           table_peer, table_tls_server_side, table_send, table_delete_later });
        listener.socket = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener.socket, 0, 0, ipv4_loopback));
        listener.kind = ACCEPT_KIND_HTTP;
        listener.tls = false;
        next_connection_id = 1;
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        connections.clear();
        deletions.clear();
        tcp_listen_socket_destroy(listener.socket);
        test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("1000"), false);
        clear_log();
    }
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
    int a = client(), b = client(), c = client(), d = client();
    EXPECT_EQ(accept_connections(listener), 2);
    EXPECT_EQ(accept_connections(listener), 3);
    // Full: accepted and closed, the counter stays.
    EXPECT_EQ(accept_connections(listener), 3);
    EXPECT_EQ(accept_connections(listener), 3);

    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(client_sees(a, false), "(open)");
    EXPECT_EQ(client_sees(b, false), "(open)");
    EXPECT_EQ(client_sees(c, true), "(closed)");
    EXPECT_EQ(client_sees(d, true), "(closed)");
    EXPECT_TRUE(was_logged(
        "Current number of requests 2 has reached maximum 2, connections not accepted"));
    EXPECT_TRUE(was_logged("Accept connection 1 from 127.0.0.1"));
    EXPECT_TRUE(was_logged("Accept connection 2 from 127.0.0.1"));

    // Room again after one goes.
    connections.erase(1);
    int e = client();
    EXPECT_EQ(accept_connections(listener), 4);
    EXPECT_EQ(client_sees(e, false), "(open)");
    EXPECT_EQ(connections.count(3), 1u);
}

TEST_F(Accept, LimitZeroClosesEveryConnection)
{
    test_setting_write(SETTING_HTTP_THREADS, str_from_cstr("0"), false);
    int a = client();
    EXPECT_EQ(accept_connections(listener), 1);
    EXPECT_TRUE(connections.empty());
    EXPECT_EQ(client_sees(a, true), "(closed)");
    EXPECT_TRUE(was_logged(
        "Current number of requests 0 has reached maximum 0, connections not accepted"));
}

TEST_F(Accept, FirstIdleTimeByKind)
{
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
        SCOPED_TRACE(r.kind * 2 + r.tls);
        deletions.clear();
        listener.kind = r.kind;
        listener.tls = r.tls;
        int fd = client();
        int id = next_connection_id;
        EXPECT_EQ(accept_connections(listener), id + 1);
        ASSERT_EQ(deletions.size(), 1u);
        EXPECT_EQ(deletions[0].id, id);
        EXPECT_EQ(deletions[0].ms, r.want_ms);
        EXPECT_FALSE(deletions[0].force);
        bool greets = *r.greeting != 0;
        EXPECT_EQ(client_sees(fd, greets), std::string(r.greeting) + "(open)");
        EXPECT_EQ(was_logged("FTP: > 220 Orvik PBX."), greets);
    }
}

TEST_F(Accept, NothingPendingIsLoggedAndLeavesNoEntry)
{
    EXPECT_EQ(accept_connections(listener), 2);
    EXPECT_TRUE(connections.empty());
    EXPECT_TRUE(was_logged("Could not accept connection"));
}

} // namespace
