/*
 * Drives the port module end to end: a case writes port settings, applies them, and checks the
 * resulting listeners and UDP sockets, the log lines and real loopback traffic. The fixture holds
 * ctrl_run_mutex for the whole case and empties the port settings before and after it, because
 * settings, listeners, log and timer queue are process-wide. Writing a setting opens nothing by
 * itself; a case must call the matching apply function or let the timer or a retry do it. The last
 * two cases run the main loop's server pass, with recording handlers and a small connection table
 * in place of the services.
 */
#include "net/listen_ports.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/accept.h"
#include "runtime/clock.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"


namespace {

// Short names for the setting numbers. The enum is unscoped, so its values convert to int and fit
// the setting columns of the row tables below.
enum {
    HTTP = SETTING_IP_HTTP_PORT,
    HTTPS = SETTING_IP_HTTPS_PORT,
    SIP_UDP = SETTING_IP_SIP_UDP_PORT,
    SIP_TCP = SETTING_IP_SIP_TCP_PORT,
    SIP_TLS = SETTING_IP_SIP_TLS_PORT,
    SNMP = SETTING_IP_SNMP_PORT,
    TFTP = SETTING_IP_TFTP_PORT,
    FTP = SETTING_IP_FTP_PORT,
    LDAP = SETTING_IP_LDAP_PORT,
    LDAPS = SETTING_IP_LDAPS_PORT,
    DHCP_MONITOR = SETTING_IP_DHCP_MONITOR,
    SYSLOG = SETTING_IP_SYSLOG_PORT,
};

// Stores the value only. Sockets follow when http_set_port or the matching open function runs
// next, which lets a case change several settings and apply them together.
void set(int setting, const std::string& value)
{
    ctrl_write_setting(setting, from_std(value));
}

// Ports nobody holds on 127.0.0.1 right now, all different: the kernel
// picks them while every one of them is still bound.
std::vector<int> free_ports(int type, int count)
{
    // The result has count entries even when a bind fails: that port then stays 0, so callers can
    // index without checking the size.
    std::vector<int> fds, ports;
    for (int i = 0; i < count; i++) {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        // The port was zeroed with the rest of the structure, and binding to port 0 lets the
        // kernel choose; getsockname then reads back its choice.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sa;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) == 0)
            port = ntohs(sa.sin_port);
        fds.push_back(fd);
        ports.push_back(port);
    }
    // Closing waits until the last port is chosen. Closed inside the loop, a port would be free
    // again and could be handed out twice.
    for (int fd : fds)
        close(fd);
    return ports;
}

// A socket of the family can often be created on a host where ::1 is not configured, so the bind
// decides. Cases with an IPv6 item leave it out when this is false.
bool ipv6_loopback_usable()
{
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 sa = {};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

std::string v4(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// The brackets keep the colons of the address apart from the one before the port.
std::string v6(int port)
{
    return "[::1]:" + std::to_string(port);
}

// A copy of what identifies a listener, so a whole list can be compared in one assertion.
// family_bytes is the length of the raw address: 4 for IPv4, 16 for IPv6.
struct seen_listener {
    int port;
    bool tls;
    int type;
    int family_bytes;
    bool operator==(const seen_listener& o) const
    {
        return port == o.port && tls == o.tls && type == o.type && family_bytes == o.family_bytes;
    }
};

// Keeps the order of listeners, so comparing the result also checks the order in which they were
// opened.
std::vector<seen_listener> listener_list()
{
    std::vector<seen_listener> out;
    for (const listener& l : listeners)
        out.push_back({ l.socket->port, l.tls, l.type, string_length(l.socket->address) });
    return out;
}

// Gives the first listener on the port, null when there is none. The pointer leads into the
// vector, so it must be fetched again after anything that adds or erases listeners.
const listener* find_listener(int port)
{
    for (const listener& l : listeners)
        if (l.socket->port == port)
            return &l;
    return nullptr;
}

// A sending socket on 127.0.0.1; returns its port.
struct udp_sender {
    // The socket is bound at construction so that its port is known before anything is sent; the
    // handlers' source port is compared with it later.
    int fd;
    int port;
    udp_sender()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sa;
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
        port = ntohs(sa.sin_port);
    }
    ~udp_sender() { close(fd); }
    void send(int to_port, const std::string& bytes) const
    {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(to_port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The length comes from the string, so a message with zero bytes inside, such as a TFTP
        // request, goes out whole.
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
};

// Waits for a descriptor to become readable; the bound only keeps a broken
// build from hanging.
bool wait_readable(int fd)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 5000) == 1;
}

// A timeout of 0 makes poll answer at once, and the datagram stays in the queue.
bool has_pending_datagram(int fd)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 0) == 1;
}

// The settings that reset() empties. A port setting left out here would carry its value, and its
// open sockets, from one case into the next.
const int port_settings[] = { HTTP, HTTPS, SIP_UDP, SIP_TCP, SIP_TLS, SNMP, TFTP, FTP, LDAP,
                              LDAPS, SYSLOG };

// http_set_port covers the seven TCP settings in one call, while the UDP services have one
// function each.
void apply_all()
{
    http_set_port();
    open_snmp_port();
    open_tftp_port();
    open_syslog_port();
    open_sip_udp_port();
}

// Shared frame of the cases: start and end with empty port settings, both address families on and
// the control mutex held in between.
class ListenPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before reset(), which already runs control-side functions, and given back only
        // after the reset in TearDown.
        mutex_lock(ctrl_run_mutex, "listen_ports_test", 1);
        ipv4_enabled = true;
        ipv6_enabled = true;
        reset();
        log_capture_all();
    }
    void TearDown() override
    {
        // Comes before reset(), whose http_set_port arms the timer again: the real clock has to be
        // back by then, or the time would be taken from the fake one.
        ctrl_timer_queue.clock = clock_now_ns;
        reset();
        // Null members empty the SNMP, syslog and TFTP slots and put the network layer's own
        // reader back for SIP.
        listen_ports_set_handlers({});
        mutex_unlock(ctrl_run_mutex, "listen_ports_test", 1);
        clear_log();
    }
    // Nothing open: every port setting empty and applied.
    static void reset()
    {
        // Only stores the empty values; the sockets of the previous case are closed by apply_all
        // below.
        for (int setting : port_settings)
            set(setting, "");
        set(DHCP_MONITOR, "0");
        apply_all();
        // http_set_port leaves FTP data listeners (type 4) alone, so they are still in the list
        // after empty settings were applied. Clearing it closes them too.
        listeners.clear();
    }
};

TEST_F(ListenPorts, ListExpandsPortsAloneByAddressFamily)
{
    // A port alone becomes one item for each enabled family, IPv4 first, and the wildcard keeps
    // its brackets. An item with an address gives a single item without brackets:
    // "[2001:db8::1]:5061" becomes "2001:db8::1/5061". A missing port stays as an empty text after
    // the slash, to be judged by whoever uses the item.
    static const struct {
        const char* text;
        bool v4;
        bool v6;
        std::vector<std::string> want;
    } rows[] = {
        { "80", true, true, { "0.0.0.0/80", "[::]/80" } },
        { "80", true, false, { "0.0.0.0/80" } },
        { "80", false, true, { "[::]/80" } },
        { " 80\t8080 ", true, false, { "0.0.0.0/80", "0.0.0.0/8080" } },
        { "192.0.2.10:5060 [2001:db8::1]:5061", true, true,
          { "192.0.2.10/5060", "2001:db8::1/5061" } },
        { "192.0.2.10:", true, true, { "192.0.2.10/" } },
        { "", true, true, {} },
        { "   ", true, true, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + (r.v4 ? " v4" : "") + (r.v6 ? " v6" : ""));
        // The flags are globals that the parser reads on each call; SetUp turns both on again for
        // the next case.
        ipv4_enabled = r.v4;
        ipv6_enabled = r.v6;
        std::vector<std::string> got;
        for (const str& item : parse_listen_list(str_from_cstr(r.text)))
            got.push_back(to_std(item));
        EXPECT_EQ(got, r.want);
    }
}

TEST_F(ListenPorts, AddressSplitsAndReplacesInvalidPorts)
{
    // 4294967376 is 2^32 + 80, so cut to 32 bits it would pass as port 80. The replacement without
    // tls is 80 as well, which leaves the log line as the proof that the number was rejected and
    // not wrapped. An empty port is reported as 0.
    static const struct {
        const char* item;
        bool tls;
        const str* address;
        int port;
        const char* line; // logged, or empty
    } rows[] = {
        { "0.0.0.0/80", false, &ipv4_any_address, 80, "" },
        { "[::]/8443", true, &ipv6_any_address, 8443, "" },
        { "::1/65535", false, &ipv6_loopback, 65535, "" },
        { "127.0.0.1/0", false, &ipv4_loopback, 80, "HTTP: Port number 0 is invalid, taking 80 instead" },
        { "127.0.0.1/70000", true, &ipv4_loopback, 443,
          "HTTP: Port number 70000 is invalid, taking 443 instead" },
        { "127.0.0.1/-1", false, &ipv4_loopback, 80,
          "HTTP: Port number -1 is invalid, taking 80 instead" },
        { "127.0.0.1/4294967376", false, &ipv4_loopback, 80,
          "HTTP: Port number 4294967376 is invalid, taking 80 instead" },
        { "127.0.0.1/", true, &ipv4_loopback, 443, "HTTP: Port number 0 is invalid, taking 443 instead" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.item);
        clear_log();
        socket_address a = parse_listen_address(str_from_cstr(r.item), r.tls);
        // The addresses are raw bytes; as hex a mismatch can be read in the failure output.
        EXPECT_EQ(to_hex(to_std(a.address)), to_hex(to_std(*r.address)));
        EXPECT_EQ(a.port, r.port);
        if (*r.line != 0) {
            EXPECT_EQ(count_logged(r.line), 1);
        } else {
            // A valid item must log nothing at all, not merely lack the message about invalid
            // ports.
            EXPECT_EQ(global_log().entries.size, 0);
        }
    }
}

TEST_F(ListenPorts, ListenersFollowTheSettingAndKeepUnchangedOnes)
{
    std::vector<int> p = free_ports(SOCK_STREAM, 2);
    int p1 = p[0], p2 = p[1];
    set(HTTP, v4(p1) + " " + v4(p2));
    http_set_port();
    ASSERT_EQ(listener_list(), (std::vector<seen_listener>{ { p1, false, 0, 4 }, { p2, false, 0, 4 } }));

    // A connection waiting in the kept listener's backlog survives the
    // pass; the dropped port stops taking connections.
    int waiting = connect_loopback(p1);
    ASSERT_GE(waiting, 0);
    // A connection accepted on the dropped port holds on to its listener,
    // which must not keep the port listening.
    int served = connect_loopback(p2);
    ASSERT_GE(served, 0);
    tcp_connection_ref connection;
    tcp_accept(connection, find_listener(p2)->socket);
    ASSERT_TRUE(tcp_is_open(connection));
    // Remembered to show below that the pass kept the same socket body. The port number alone
    // would also match after a close and reopen.
    const tcp_listen_socket* kept = find_listener(p1)->socket;
    set(HTTP, v4(p1));
    http_set_port();
    ASSERT_EQ(listener_list(), (std::vector<seen_listener>{ { p1, false, 0, 4 } }));
    EXPECT_EQ(find_listener(p1)->socket, kept);
    EXPECT_EQ(count_logged("Removing TCP port " + std::to_string(p2)), 1);
    EXPECT_EQ(count_logged("Removing TCP port " + std::to_string(p1)), 0);
    // Takes the connection that was queued before the pass; a reopened socket would have lost it
    // with the old backlog.
    int accepted = accept(find_listener(p1)->socket->fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    int refused = connect_loopback(p2);
    EXPECT_LT(refused, 0);
    // The refused connect normally leaves a negative value here, which must not reach close.
    for (int fd : { waiting, served, accepted, refused })
        if (fd >= 0)
            close(fd);

    // The same port can be taken again once dropped.
    set(HTTP, v4(p1) + " " + v4(p2));
    // The connection accepted on p2 is still referenced at this point, so the port has to open
    // beside it.
    http_set_port();
    EXPECT_NE(find_listener(p2), nullptr);
}

TEST_F(ListenPorts, EachSettingGivesItsTypeAndTlsFlag)
{
    // The rows stand in the order in which http_set_port opens the services, because the lists are
    // compared with their order. Plain and TLS variants share a type and differ in the flag alone.
    static const struct {
        int setting;
        bool tls;
        int type;
    } rows[] = {
        { HTTP, false, 0 }, { HTTPS, true, 0 }, { LDAP, false, 5 }, { LDAPS, true, 5 },
        { SIP_TCP, false, 7 }, { SIP_TLS, true, 7 }, { FTP, false, 3 },
    };
    std::vector<seen_listener> want;
    // Asked for in one call, so the seven ports are sure to differ.
    std::vector<int> ports = free_ports(SOCK_STREAM, 7);
    for (const auto& r : rows) {
        // The number of rows done so far serves as the index: 0 for HTTP, 1 for HTTPS and so on.
        int port = ports[want.size()];
        set(r.setting, v4(port));
        want.push_back({ port, r.tls, r.type, 4 });
    }
    http_set_port();
    EXPECT_EQ(listener_list(), want);
    EXPECT_FALSE(was_logged("Web access(HTTP/HTTPS) to the PBX is not available"));
    EXPECT_FALSE(was_logged("LDAP to the PBX is not available"));

    // Dropping HTTPS leaves the plain listener of the same type alone.
    set(HTTPS, "");
    http_set_port();
    // Index 1 is the HTTPS row; the remaining listeners must keep their order.
    want.erase(want.begin() + 1);
    EXPECT_EQ(listener_list(), want);
}

TEST_F(ListenPorts, EmptySettingsAreReportedAndFtpDataListenersStay)
{
    // Built by hand the way the FTP server adds one: type 4, on a port the kernel chooses because
    // 0 is passed.
    listener data;
    data.type = 4;
    ASSERT_TRUE(tcp_open_listen_socket(data.socket, 0, 0, ipv4_loopback));
    // Read before the move, which hands the socket over to the list.
    int data_port = data.socket->port;
    listeners.push_back(std::move(data));

    // Said once when the ports become empty, not at every recheck.
    set(HTTP, v4(free_ports(SOCK_STREAM, 1)[0]));
    set(LDAP, v4(free_ports(SOCK_STREAM, 1)[0]));
    // Opens both ports first, so that emptying the settings afterwards is a change. The log is
    // cleared next to count only the lines that follow it.
    http_set_port();
    clear_log();
    set(HTTP, "");
    set(LDAP, "");
    for (int recheck = 0; recheck < 3; recheck++)
        http_set_port();
    EXPECT_EQ(count_logged("Web access(HTTP/HTTPS) to the PBX is not available"), 1);
    EXPECT_EQ(count_logged("LDAP to the PBX is not available"), 1);
    // The data listener belongs to no setting, yet it outlives three passes with empty ones.
    EXPECT_EQ(listener_list(), (std::vector<seen_listener>{ { data_port, false, 4, 4 } }));

    clear_log();
    set(HTTPS, v4(free_ports(SOCK_STREAM, 1)[0]));
    http_set_port();
    // One HTTPS port is enough for web access, even with the HTTP setting still empty.
    EXPECT_FALSE(was_logged("Web access(HTTP/HTTPS) to the PBX is not available"));
}

TEST_F(ListenPorts, PortThatCannotBeOpenedIsLeftOut)
{
    std::vector<int> p = free_ports(SOCK_STREAM, 2);
    int taken = p[0], good = p[1];
    // Holds the port with a real listening socket outside the listeners list, so opening the first
    // item fails with EADDRINUSE while the second succeeds.
    tcp_listen_socket* holder = tcp_listen_socket_create();
    ASSERT_TRUE(tcp_open_listen_socket(holder, taken, 0, ipv4_loopback));
    set(SIP_TCP, v4(taken) + " " + v4(good));
    http_set_port();
    EXPECT_EQ(listener_list(), (std::vector<seen_listener>{ { good, false, 7, 4 } }));
    // The reason is built with strerror, so the expected line carries the system's own wording.
    std::string failed = "Could not open TCP port " + std::to_string(taken) + " (127.0.0.1: " +
                         strerror(EADDRINUSE) + "), retrying at every keep-alive tick";
    EXPECT_EQ(count_logged(failed), 1);

    // Every keep-alive tick tries it again, without a line while the
    // failure stays the same, and opens it once the port is free.
    retry_listen_ports();
    retry_listen_ports();
    EXPECT_EQ(count_logged(failed), 1);
    EXPECT_EQ(listener_list(), (std::vector<seen_listener>{ { good, false, 7, 4 } }));
    tcp_listen_socket_destroy(holder);
    retry_listen_ports();
    // The late listener is appended: it comes after the good one although the setting names it
    // first.
    EXPECT_EQ(listener_list(),
              (std::vector<seen_listener>{ { good, false, 7, 4 }, { taken, false, 7, 4 } }));
    EXPECT_EQ(count_logged("Opened TCP port 127.0.0.1:" + std::to_string(taken) + ", which had failed"), 1);
}

// An item that is no port or no address opens nothing: no replacement
// port, no wildcard for a host name.
TEST_F(ListenPorts, InvalidItemsOpenNothing)
{
    static const struct {
        int setting;
        const char* item;
        const char* line;
    } rows[] = {
        { LDAP, "127.0.0.1:0", "HTTP: Listening item 127.0.0.1/0 is no address and port, not opened" },
        { SIP_TCP, "fivethousand", "HTTP: Listening item 0.0.0.0/fivethousand is no address and port, not opened" },
        { SNMP, "127.0.0.1:70000", "SNMP: Listening item 127.0.0.1/70000 is no address and port, not opened" },
        { TFTP, "127.0.0.1:0", "TFTP: Listening item 127.0.0.1/0 is no address and port, not opened" },
        { SIP_UDP, "99999", "SIP: Listening item 0.0.0.0/99999 is no address and port, not opened" },
        { SIP_UDP, "pbx.example:5060", "SIP: Listening item pbx.example/5060 is no address and port, not opened" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.item);
        clear_log();
        set(r.setting, r.item);
        // All four functions run for each row, whichever setting it uses. That also applies the
        // emptied setting of the row before, which was stored but not yet acted on.
        http_set_port();
        open_snmp_port();
        open_tftp_port();
        open_sip_udp_port();
        EXPECT_EQ(count_logged(r.line), 1);
        EXPECT_TRUE(listener_list().empty());
        EXPECT_TRUE(snmp_sockets().empty());
        EXPECT_TRUE(tftp_sockets().empty());
        EXPECT_TRUE(sip_udp_sockets().empty());
        set(r.setting, "");
    }
}

TEST_F(ListenPorts, UdpSocketsReopenOnlyWhenTheSettingChanges)
{
    udp_sender sender;
    std::vector<int> p = free_ports(SOCK_DGRAM, 3);
    int a = p[0], b = p[1], c = p[2];
    set(TFTP, v4(a));
    open_tftp_port();
    ASSERT_EQ(tftp_sockets().size(), 1u);

    // A datagram waiting on the socket is still there after a call with
    // the same setting: the socket was not reopened.
    sender.send(a, "waiting");
    // Makes sure the datagram has arrived before the second call, otherwise its absence afterwards
    // would prove nothing.
    ASSERT_TRUE(wait_readable(tftp_sockets()[0].fd));
    open_tftp_port();
    ASSERT_EQ(tftp_sockets().size(), 1u);
    EXPECT_TRUE(has_pending_datagram(tftp_sockets()[0].fd));

    set(TFTP, v4(b) + " " + v4(c));
    open_tftp_port();
    ASSERT_EQ(tftp_sockets().size(), 2u);
    // The sockets follow the order of the items, and the size of 2 shows that the one on port a is
    // gone.
    EXPECT_EQ(udp_local_port(tftp_sockets()[0]), b);
    EXPECT_EQ(udp_local_port(tftp_sockets()[1]), c);

    set(TFTP, "");
    open_tftp_port();
    EXPECT_TRUE(tftp_sockets().empty());
}

TEST_F(ListenPorts, SipSocketsKeepTheirNumbersAroundAFailedItem)
{
    std::vector<int> p = free_ports(SOCK_DGRAM, 4);
    int a = p[0], taken = p[1], b = p[2];
    udp_socket holder;
    // Occupies the second item's port, so that item 1 fails between two that open.
    ASSERT_TRUE(udp_open_socket(holder, taken, ipv4_loopback, false));
    std::string text = v4(a) + " " + v4(taken) + " " + v4(b);
    // The IPv6 item is added only where ::1 can be bound; elsewhere it would be a second failing
    // item.
    bool with_v6 = ipv6_loopback_usable();
    int c = p[3];
    if (with_v6)
        text += " " + v6(c);
    set(SIP_UDP, text);
    open_sip_udp_port();

    std::map<int, int> ports;
    for (const auto& entry : sip_udp_sockets())
        ports[entry.first] = udp_local_port(entry.second);
    // Items 0 and 2 open and 1 fails. Numbering by success would give b the number 1, and
    // connection tags that name "udp:2" would then miss their socket.
    std::map<int, int> want = { { 0, a }, { 2, b } };
    if (with_v6)
        want[3] = c;
    EXPECT_EQ(ports, want);
    EXPECT_EQ(sip_udp_socket(1), nullptr);
    ASSERT_NE(sip_udp_socket(2), nullptr);
    EXPECT_EQ(udp_local_port(*sip_udp_socket(2)), b);
    if (with_v6) {
        EXPECT_TRUE(sip_udp_socket(3)->is_ipv6);
    }
    std::string failed = "Could not open UDP port " + std::to_string(taken) + " for SIP (127.0.0.1: " +
                         strerror(EADDRINUSE) + "), retrying at every keep-alive tick";
    EXPECT_EQ(count_logged(failed), 1);

    // The keep-alive tick opens it under its own number once it is free.
    retry_listen_ports();
    // With the port still held, the retry leaves number 1 unused and logs no second line for the
    // same reason.
    EXPECT_EQ(sip_udp_socket(1), nullptr);
    EXPECT_EQ(count_logged(failed), 1);
    udp_close(holder);
    retry_listen_ports();
    ASSERT_NE(sip_udp_socket(1), nullptr);
    EXPECT_EQ(udp_local_port(*sip_udp_socket(1)), taken);
    EXPECT_EQ(count_logged("Opened UDP port 127.0.0.1:" + std::to_string(taken) + " for SIP, which had failed"), 1);
}

TEST_F(ListenPorts, LinkPortsAreTheFirstUsableItem)
{
    // Unusable items are passed over: in "0 70000 81" the first two are out of range, so 81 is
    // taken, and in "host 9090" the word is no port. When nothing usable remains, as in
    // "[::1]:99999" for HTTPS, the scheme's default is returned.
    static const struct {
        int setting;
        const char* text;
        int want;
    } rows[] = {
        { HTTP, "", 80 },
        { HTTP, "8080", 8080 },
        { HTTP, "  8080 8081", 8080 },
        { HTTP, "192.0.2.10:8081 8082", 8081 },
        { HTTP, "[2001:db8::1]:8443", 8443 },
        { HTTP, "host 9090", 9090 },
        { HTTP, "0 70000 81", 81 },
        { HTTP, "192.0.2.10:0", 80 },
        { HTTPS, "", 443 },
        { HTTPS, "8443", 8443 },
        { HTTPS, "[::1]:99999", 443 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.setting) + " " + r.text);
        set(r.setting, r.text);
        // No apply function is called in this case, so the ports come from the setting text and
        // not from open listeners.
        EXPECT_EQ(r.setting == HTTP ? http_port_number() : https_port_number(), r.want);
        set(r.setting, "");
    }
}

TEST_F(ListenPorts, IdentityNamesTheLocalAddressAndTheLastWebPort)
{
    // The third port goes to LDAP, whose listener is opened after the two HTTPS ones. It is the
    // last in the list but no web listener, so p2 must still be the port reported.
    std::vector<int> p = free_ports(SOCK_STREAM, 3);
    int p1 = p[0], p2 = p[1];
    set(HTTPS, v4(p1) + " " + v4(p2));
    set(LDAP, v4(p[2]));
    http_set_port();
    std::string last = std::to_string(p2);

    static const str no_route;
    struct row {
        const str* destination;
        bool tls;
        std::string want;
    };
    std::vector<row> rows = {
        { &ipv4_loopback, true, "127.0.0.1:" + last },
        // No plain web listener: the default port, so no port at all.
        { &ipv4_loopback, false, "127.0.0.1" },
        { &no_route, true, "localhost:" + last },
        { &no_route, false, "localhost" },
    };
    // The HTTPS listeners are IPv4 only, yet the port still appears behind the IPv6 host: the
    // identity takes the last web listener without comparing address families.
    if (ipv6_loopback_usable())
        rows.push_back({ &ipv6_loopback, true, "[::1]:" + last });
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(http_identity(*r.destination, r.tls)), r.want);
    }
}

TEST_F(ListenPorts, ListenerPortsByAddressFamily)
{
    std::vector<int> p = free_ports(SOCK_STREAM, 5);
    // second4 is another plain IPv4 web port that no row expects, which shows that the first match
    // wins.
    int http4 = p[0], https4 = p[1], ldap4 = p[2], second4 = p[3];
    bool with_v6 = ipv6_loopback_usable();
    // Without IPv6 this stays 0, which is also the answer for a family that has no listener, so
    // the last row holds in both situations.
    int http6 = with_v6 ? p[4] : 0;
    set(HTTP, v4(http4) + " " + v4(second4) + (with_v6 ? " " + v6(http6) : ""));
    set(HTTPS, v4(https4));
    set(LDAP, v4(ldap4));
    http_set_port();

    struct row {
        bool tls;
        const str* address;
        int http;
        const char* ldap;
    };
    // Kept in a variable of its own because the rows store a pointer to its characters.
    std::string ldap_text = std::to_string(ldap4);
    std::vector<row> rows = {
        { false, &ipv4_loopback, http4, ldap_text.c_str() },
        { true, &ipv4_loopback, https4, "" },
        { true, &ipv6_loopback, 0, "" },
        { false, &ipv6_loopback, http6, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.tls) + " " + std::to_string(string_length(*r.address)));
        EXPECT_EQ(get_http_port(r.tls, *r.address), r.http);
        EXPECT_EQ(to_std(get_http_port_text(r.tls, *r.address)),
                  r.http == 0 ? "" : std::to_string(r.http));
        EXPECT_EQ(to_std(get_ldap_port(r.tls, *r.address)), r.ldap);
    }
}

// The queue takes its clock as a plain function, so the time to return has to sit in a global.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

TEST_F(ListenPorts, TimerAppliesTheSettingsAgainEveryTwoMinutes)
{
    fake_now = seconds_to_ns(1000);
    ctrl_timer_queue.clock = fake_clock;
    // The fixture's reset has already armed the timer under the real clock. This call moves it to
    // 1000 s + 120 s on the fake one, hence a single entry with 120000 ms to go.
    http_set_port();
    int64_t now;
    uint32_t sequence;
    ASSERT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    EXPECT_EQ(delay(ctrl_timer_queue, now, sequence), 120000);
    // Applying again moves the one timer instead of adding one.
    fake_now += seconds_to_ns(30);
    // Now at 1030 s, the due time moves from 1120 s to 1150 s. Had the old one been kept, 90000 ms
    // would be left.
    http_set_port();
    ASSERT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    EXPECT_EQ(delay(ctrl_timer_queue, now, sequence), 120000);

    int port = free_ports(SOCK_STREAM, 1)[0];
    set(HTTP, v4(port));
    fake_now += seconds_to_ns(120);
    // 1030 s + 120 s is exactly the due time, so nothing is left to wait.
    EXPECT_EQ(delay(ctrl_timer_queue, now, sequence), 0);
    // Runs the due timer, which applies the new HTTP setting without a direct call to
    // http_set_port and arms itself for another 120 s.
    next(ctrl_timer_queue);
    EXPECT_NE(find_listener(port), nullptr);
    ASSERT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    EXPECT_EQ(delay(ctrl_timer_queue, now, sequence), 120000);
}

// --- the main loop's part -------------------------------------------------------------

struct received {
    // One handler call, copied into plain values. The handlers without a socket number store -1
    // and an empty local address.
    std::string datagram;
    int source_port;
    int socket_number;   // SIP only
    std::string local;   // SIP only
};
// The handlers are plain functions with no context argument, so what they record goes into
// globals, cleared by the case that uses them.
std::vector<received> snmp_seen, syslog_seen, tftp_seen, sip_seen;

void record_snmp(udp_socket&, const str& d, const socket_address& s)
{
    snmp_seen.push_back({ to_std(d), s.port, -1, "" });
}
void record_syslog(const socket_address& s, const str& d)
{
    syslog_seen.push_back({ to_std(d), s.port, -1, "" });
}
void record_tftp(udp_socket&, const str& d, const socket_address& s)
{
    tftp_seen.push_back({ to_std(d), s.port, -1, "" });
}
void record_sip(int number, const str& d, const socket_address& s, const socket_address& local)
{
    // The local address is stored as "address:port", the same form v4() builds, so the two can be
    // compared directly.
    sip_seen.push_back({ to_std(d), s.port, number, to_std(format_ip_port(local)) });
}

// The connection table the accept code works on here, by connection id. Erasing an entry drops the
// reference it holds.
std::map<int, tcp_connection_ref> accepted;
std::vector<accept_listener> accepted_on;

int table_size() { return static_cast<int>(accepted.size()); }
// Takes a connection out of the backlog without entering it in the table; its reference ends when
// the function returns.
void table_accept_and_close(const accept_listener& l)
{
    tcp_connection_ref temporary;
    tcp_accept(temporary, l.socket);
}
int table_create(int id, const accept_listener& l)
{
    // Recorded before the accept, so an attempt on an empty queue would count too. The burst case
    // relies on this to show that there were no surplus attempts.
    accepted_on.push_back(l);
    tcp_accept(accepted[id], l.socket);
    return tcp_socket(accepted[id]);
}
void table_remove(int id) { accepted.erase(id); }
socket_address table_peer(int id) { return tcp_peer_address(accepted[id]); }
// Does nothing: the cases that use this table open a plain HTTP port, so no connection needs a TLS
// handshake.
void table_tls_server_side(int) {}
void table_send(int id, const str& bytes) { tcp_send(accepted[id], bytes); }
void table_delete_later(int, int64_t, bool) {}

TEST_F(ListenPorts, MainLoopPassServesEveryPort)
{
    for (auto* seen : { &snmp_seen, &syslog_seen, &tftp_seen, &sip_seen })
        seen->clear();
    accepted_on.clear();
    accept_set_table({ table_size, table_accept_and_close, table_create, table_remove, table_peer,
                       table_tls_server_side, table_send, table_delete_later });
    listen_ports_set_handlers({ record_snmp, record_syslog, record_tftp, record_sip });
    // Installed while no socket is open yet; the sockets that apply_all opens afterwards are
    // served all the same.
    listen_ports_install_sources();
    std::vector<int> p = free_ports(SOCK_DGRAM, 4);
    int snmp = p[0], syslog = p[1], tftp = p[2], sip = p[3];
    int http = free_ports(SOCK_STREAM, 1)[0];
    set(SNMP, v4(snmp));
    set(SYSLOG, v4(syslog));
    set(TFTP, v4(tftp));
    set(SIP_UDP, v4(sip));
    set(HTTP, v4(http));
    apply_all();
    ASSERT_EQ(snmp_sockets().size(), 1u);
    ASSERT_EQ(syslog_sockets().size(), 1u);
    ASSERT_EQ(tftp_sockets().size(), 1u);
    ASSERT_EQ(sip_udp_sockets().size(), 1u);
    ASSERT_EQ(listeners.size(), 1u);

    udp_sender sender;
    // A datagram shorter than 5 bytes still reaches the agent.
    sender.send(snmp, "abcd");
    sender.send(snmp, "second");
    sender.send(syslog, "<13>hello");
    // The explicit length 13 is needed because the text starts with a zero byte: 2 bytes of
    // opcode, "file" and "octet" with a terminating zero each, 2 + 5 + 6.
    sender.send(tftp, std::string("\0\1file\0octet\0", 13));
    for (const char* message : { "OPTIONS 1", "OPTIONS 2", "OPTIONS 3" })
        sender.send(sip, message);
    int client = connect_loopback(http);
    ASSERT_GE(client, 0);
    // Waits until each socket has something to read, so that a single pass can be expected to
    // serve all five.
    for (int fd : { snmp_sockets()[0].fd, syslog_sockets()[0].fd, tftp_sockets()[0].fd,
                    sip_udp_socket(0)->fd, listeners[0].socket->fd })
        ASSERT_TRUE(wait_readable(fd));

    control_loop_state state;
    run_server_pass(state, 5000);

    // One datagram per SNMP socket and pass; SIP sockets are drained.
    ASSERT_EQ(snmp_seen.size(), 1u);
    EXPECT_EQ(snmp_seen[0].datagram, "abcd");
    EXPECT_EQ(snmp_seen[0].source_port, sender.port);
    ASSERT_EQ(syslog_seen.size(), 1u);
    EXPECT_EQ(syslog_seen[0].datagram, "<13>hello");
    ASSERT_EQ(tftp_seen.size(), 1u);
    EXPECT_EQ(tftp_seen[0].datagram, std::string("\0\1file\0octet\0", 13));
    ASSERT_EQ(sip_seen.size(), 3u);
    // The three messages must arrive in the order sent, tagged with number 0, the position of the
    // only SIP item.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sip_seen[i].datagram, "OPTIONS " + std::to_string(i + 1));
        EXPECT_EQ(sip_seen[i].socket_number, 0);
        EXPECT_EQ(sip_seen[i].source_port, sender.port);
        EXPECT_EQ(sip_seen[i].local, v4(sip));
    }
    ASSERT_EQ(accepted_on.size(), 1u);
    EXPECT_EQ(accepted_on[0].kind, 0);
    EXPECT_FALSE(accepted_on[0].tls);
    EXPECT_EQ(accepted.size(), 1u);

    // Nothing new was sent: this pass picks up the SNMP datagram that the first one left in the
    // socket's queue.
    run_server_pass(state, 5000);
    ASSERT_EQ(snmp_seen.size(), 2u);
    EXPECT_EQ(snmp_seen[1].datagram, "second");

    close(client);
    accepted.clear();
    // The control loop outlives the case and TearDown does not touch its sources, so they are
    // taken out here.
    for (int slot : { CONTROL_SNMP, CONTROL_SYSLOG, CONTROL_TFTP_REQUEST, CONTROL_SIP_UDP,
                      CONTROL_LISTENERS })
        control_loop_set_source(slot, control_source{ nullptr, nullptr });
}

TEST_F(ListenPorts, OnePassTakesAQueuedBurstOfConnections)
{
    accepted.clear();
    accepted_on.clear();
    accept_set_table({ table_size, table_accept_and_close, table_create, table_remove, table_peer,
                       table_tls_server_side, table_send, table_delete_later });
    listen_ports_set_handlers({ record_snmp, record_syslog, record_tftp, record_sip });
    listen_ports_install_sources();
    int http = free_ports(SOCK_STREAM, 1)[0];
    set(HTTP, v4(http));
    apply_all();
    ASSERT_EQ(listeners.size(), 1u);

    // A full backlog of 10 (more would block the connects here): taken one
    // per pass, a burst outruns it and the kernel drops the SYNs past it.
    std::vector<int> clients;
    // The kernel completes these connects by itself and queues them, so they succeed although
    // nothing accepts until the pass runs.
    for (int i = 0; i < 10; i++) {
        int fd = connect_loopback(http);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    ASSERT_TRUE(wait_readable(listeners[0].socket->fd));
    control_loop_state state;
    run_server_pass(state, 5000);
    // Every accept found a connection: none was tried on an empty queue.
    EXPECT_EQ(accepted_on.size(), 10u);
    // The table is keyed by id, so ten entries also mean ten different ids.
    EXPECT_EQ(accepted.size(), 10u);

    for (int fd : clients)
        close(fd);
    accepted.clear();
    for (int slot : { CONTROL_SNMP, CONTROL_SYSLOG, CONTROL_TFTP_REQUEST, CONTROL_SIP_UDP,
                      CONTROL_LISTENERS })
        control_loop_set_source(slot, control_source{ nullptr, nullptr });
}

} // namespace
