// The daemon's listeners under the connection limit, with real clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// True when the server ended the connection within the bound (which only
// keeps a broken build from hanging).
bool closed_by_server(int fd, int timeout_ms)
{
    // POLLIN is raised both by data and by the end of the stream, so the poll only says that there
    // is something to read; the read below tells the two apart.
    pollfd p = { fd, POLLIN, 0 };
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    // An orderly close makes recv return 0 and a reset makes it return -1. Both count as closed,
    // while a byte of data does not.
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
}

// Nothing has happened on the connection: no bytes, no end.
bool still_open(int fd)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 0) == 0;
}

TEST(Connections, BeyondTheLimitAreAcceptedAndClosedAtOnce)
{
    // Descendants whose own parent has exited are then reparented to this test process, which can
    // wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    folder_lock lock; // let go after the daemon stops
    std::string dir = locked_fresh_dir(lock, "connections_limit");
    int port = free_loopback_port(SOCK_STREAM);
    std::string settings = quiet_settings();
    // This must come before the replace below, because it finds its place by the empty element
    // that the replace removes.
    settings.insert(settings.find("<ip_http_port></ip_http_port>"),
                    "<http_threads>2</http_threads>\n");
    std::string empty_http = "<ip_http_port></ip_http_port>";
    settings.replace(settings.find(empty_http), empty_http.size(),
                     "<ip_http_port>127.0.0.1:" + std::to_string(port) + "</ip_http_port>");
    FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(settings.c_str(), f);
    fclose(f);

    process_guard guard;
    spawned d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    std::string err;
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 60000)) << err;

    int first = connect_when_listening(port, 120000);
    ASSERT_GE(first, 0) << err;
    guard.fds.push_back(first);
    int second = connect_loopback(port);
    ASSERT_GE(second, 0);
    guard.fds.push_back(second);
    // The log line proves that both places are taken before the third client arrives. A finished
    // connect alone proves only that the kernel completed the handshake.
    ASSERT_TRUE(read_until(d.err_fd, err, "Accept connection 2 from 127.0.0.1", 1, 10000)) << err;

    int third = connect_loopback(port);
    ASSERT_GE(third, 0) << "a full table still accepts";
    guard.fds.push_back(third);
    EXPECT_TRUE(closed_by_server(third, 10000));
    EXPECT_TRUE(read_until(d.err_fd, err,
                           "Current number of requests 2 has reached maximum 2, connections not accepted",
                           1, 10000))
        << err;
    // Checked only after the third client was turned away, so a refusal that also dropped an
    // admitted client would show here.
    EXPECT_TRUE(still_open(first));
    EXPECT_TRUE(still_open(second));

    // A place frees up when a client leaves.
    close(first);
    guard.fds.erase(guard.fds.begin() + 2);
    // The fourth client must not connect before the place is free, or it would be refused like the
    // third.
    ASSERT_TRUE(read_until(d.err_fd, err, "Delete HTTP connection 1 from", 1, 10000)) << err;
    int fourth = connect_loopback(port);
    ASSERT_GE(fourth, 0);
    guard.fds.push_back(fourth);
    // The number is 3 although this is the fourth client: the refused one got none.
    EXPECT_TRUE(read_until(d.err_fd, err, "Accept connection 3 from 127.0.0.1", 1, 10000)) << err;
    EXPECT_TRUE(still_open(fourth));
}

} // namespace
