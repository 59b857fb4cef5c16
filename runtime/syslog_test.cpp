#include "runtime/syslog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

// A UDP socket on the loopback address and a kernel-chosen port.
struct listener {
    int fd = -1;
    int port = 0;

    explicit listener(bool ipv6 = false)
    {
        fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage a = {};
        socklen_t length;
        if (ipv6) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
            a6->sin6_family = AF_INET6;
            a6->sin6_addr = in6addr_loopback;
            length = sizeof *a6;
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
            a4->sin_family = AF_INET;
            a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a4;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0)
            return;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~listener()
    {
        if (fd >= 0)
            close(fd);
    }

    // The next datagram; "(none)" when nothing came (a safety net, not a
    // measurement: loopback delivers at once).
    std::string receive()
    {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 10000) != 1)
            return "(none)";
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n < 0 ? "(error)" : std::string(buffer, static_cast<size_t>(n));
    }

    // Every datagram already queued, without waiting.
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0)
                return out;
            out.emplace_back(buffer, static_cast<size_t>(n));
        }
    }
};

struct tm local_of(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::string this_host()
{
    char buffer[128] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

std::vector<std::string> global_texts()
{
    std::vector<std::string> out;
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out.push_back(std::to_string(n->entry.level) + " " + to_std(n->entry.text));
    mutex_unlock(log_mutex, "test", 2);
    return out;
}

class Syslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = 1;
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            set_log_level(c, str_from_cstr("9"));
        set_log_length(-1);
        set_log_file(empty_str);
        clear_log();
    }
    void TearDown() override
    {
        // The tests' own log lines went to the pending queue; nobody reads it.
        mutex_lock(log_mutex, "test", 3);
        log_entry e;
        while (log_pending_take(e)) {
        }
        mutex_unlock(log_mutex, "test", 4);
        clear_log();
        logging_active = 0;
    }

    static void aim(syslog_client& client, const listener& l, const char* host = "127.0.0.1")
    {
        syslog_configure(client, from_std(std::string(host) + ":" + std::to_string(l.port)));
    }
};

TEST_F(Syslog, DatagramsHaveThePriorityDateHostTextAndAttachment)
{
    listener l;
    ASSERT_GT(l.port, 0);
    syslog_client client;
    aim(client, l);
    ASSERT_TRUE(syslog_is_configured(client));
    const std::string h = this_host();
    EXPECT_EQ(to_std(syslog_host_name(client)), h);

    static const struct {
        int level;
        const char* text;
        const char* attachment;
        struct tm local;
        const char* want_head; // up to the host name
        const char* want_tail; // after the host name
    } rows[] = {
        { 5, "T", "", local_of(2026, 3, 5, 14, 7, 9), "<133>Mar 05 14:07:09 ", " T " },
        { 6, "six", "", local_of(2026, 1, 28, 9, 30, 15), "<133>Jan 28 09:30:15 ", " six " },
        { 7, "seven", "", local_of(2026, 2, 1, 0, 0, 0), "<134>Feb 01 00:00:00 ", " seven " },
        { 9, "nine", "", local_of(2026, 12, 31, 23, 59, 59), "<135>Dec 31 23:59:59 ", " nine " },
        { 0, "zero", "", local_of(2026, 7, 9, 1, 2, 3), "<128>Jul 09 01:02:03 ", " zero " },
        { 3, "with", "line1\nline2", local_of(2026, 10, 10, 10, 10, 10),
          "<131>Oct 10 10:10:10 ", " with line1\nline2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        syslog_send(client, r.level, str_from_cstr(r.text), str_from_cstr(r.attachment),
                    r.local);
        EXPECT_EQ(l.receive(), std::string(r.want_head) + h + r.want_tail);
    }
}

TEST_F(Syslog, LevelsMapToSeverities)
{
    static const int want[] = { 0, 1, 2, 3, 4, 5, 5, 6, 7, 7, 7 };
    for (int level = 0; level <= 10; level++) {
        SCOPED_TRACE(level);
        EXPECT_EQ(syslog_severity(level), want[level]);
    }
}

TEST_F(Syslog, LongDatagramsAreCutAt1024Bytes)
{
    listener l;
    syslog_client client;
    aim(client, l);
    const std::string text(2000, 'x');
    syslog_send(client, 5, from_std(text), empty_str, local_of(2026, 3, 5, 14, 7, 9));
    const std::string got = l.receive();
    ASSERT_EQ(got.size(), 1024u);
    const std::string head = "<133>Mar 05 14:07:09 " + this_host() + " ";
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(got.substr(head.size()), text.substr(0, 1024 - head.size()));
}

TEST_F(Syslog, DestinationsGiveAddressAndPort)
{
    static const struct {
        const char* destination;
        bool configured;
        int bytes; // length of the raw address
        int port;
    } rows[] = {
        { "127.0.0.1", true, 4, 514 },
        { "127.0.0.1:5140", true, 4, 5140 },
        { " 10.1.2.3:abc ", true, 4, 514 },
        { "10.1.2.3:70000", true, 4, 514 },
        { "[::1]:5140", true, 16, 5140 },
        { "[::1]", true, 16, 514 },
        { "fe80::1", true, 16, 514 },
        { "pbx.example", false, 0, 0 },
        { "pbx.example:514", false, 0, 0 },
        { "1.2.3", false, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.destination);
        syslog_client client;
        syslog_configure(client, str_from_cstr(r.destination));
        EXPECT_EQ(syslog_is_configured(client), r.configured);
        if (!r.configured)
            continue;
        EXPECT_EQ(string_length(client.address), r.bytes);
        EXPECT_EQ(client.port, r.port);
        EXPECT_GE(client.fd, 0);
    }
}

TEST_F(Syslog, AHostNameIsLoggedAsNotUsable)
{
    syslog_client client;
    syslog_configure(client, str_from_cstr("pbx.example:514"));
    EXPECT_FALSE(syslog_is_configured(client));
    const auto texts = global_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "0 syslog server pbx.example:514 is not an IP address, not usable");
}

TEST_F(Syslog, BracketedIpv6WithPortSendsOverIpv6)
{
    listener l(true);
    ASSERT_GT(l.port, 0);
    syslog_client client;
    syslog_configure(client, from_std("[::1]:" + std::to_string(l.port)));
    syslog_send(client, 1, str_from_cstr("over six"), empty_str, local_of(2026, 4, 4, 4, 4, 4));
    EXPECT_EQ(l.receive(), "<129>Apr 04 04:04:04 " + this_host() + " over six ");
}

TEST_F(Syslog, AnEmptyDestinationStopsSending)
{
    listener l;
    syslog_client client;
    aim(client, l);
    EXPECT_EQ(global_texts(),
              std::vector<std::string>{ "1 syslog messages will be sent to 127.0.0.1:" +
                                        std::to_string(l.port) });
    const struct tm t = local_of(2026, 5, 5, 5, 5, 5);
    syslog_send(client, 5, str_from_cstr("first"), empty_str, t);

    clear_log();
    syslog_configure(client, empty_str);
    EXPECT_FALSE(syslog_is_configured(client));
    EXPECT_EQ(global_texts(), std::vector<std::string>{ "7 syslog is disabled on the PBX" });
    syslog_send(client, 5, str_from_cstr("dropped"), empty_str, t);

    // Switched on again: the next datagram after "first" is "again".
    aim(client, l);
    syslog_send(client, 5, str_from_cstr("again"), empty_str, t);
    const std::string head = "<133>May 05 05:05:05 " + this_host() + " ";
    EXPECT_EQ(l.receive(), head + "first ");
    EXPECT_EQ(l.receive(), head + "again ");
}

TEST_F(Syslog, GlobalClientDecidesWhetherEntriesAreQueued)
{
    listener l;
    log_configure_syslog(from_std("127.0.0.1:" + std::to_string(l.port)));
    EXPECT_TRUE(log_syslog_configured());
    log_configure_syslog(empty_str);
    EXPECT_FALSE(log_syslog_configured());
    log_configure_syslog(str_from_cstr("syslog.example"));
    EXPECT_FALSE(log_syslog_configured());
}

// The logging thread sends while the control side re-aims the client: every
// datagram that arrives is whole, and neither side touches a closed socket.
TEST_F(Syslog, ReconfiguringWhileSendingIsSafe)
{
    mutex_threads_started();
    listener a, b;
    syslog_client client;
    aim(client, a);
    std::atomic<bool> done{ false };
    std::atomic<int> sent{ 0 };
    std::thread sender([&] {
        const struct tm t = local_of(2026, 6, 6, 6, 6, 6);
        while (!done.load()) {
            syslog_send(client, 5, str_from_cstr("busy"), empty_str, t);
            sent++;
        }
    });
    while (sent.load() == 0) {
    }
    for (int i = 0; i < 200; i++)
        aim(client, i % 2 == 0 ? b : a);
    // At least one send after the last change, to the last destination.
    const int before = sent.load();
    while (sent.load() < before + 2) {
    }
    done.store(true);
    sender.join();
    const std::string want = "<133>Jun 06 06:06:06 " + this_host() + " busy ";
    size_t received = 0;
    for (listener* l : { &a, &b }) {
        for (const std::string& d : l->drain()) {
            ASSERT_EQ(d, want);
            received++;
        }
    }
    EXPECT_GT(received, 0u);
}

} // namespace
