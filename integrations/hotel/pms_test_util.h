// The hotel link tests' fixture: a scratch table store (build_tables in a
// folder of its own) with the domain "hotel.example" and the room
// extensions 101 to 104, the control timer queue on a clock the test moves,
// and a real hotel-system end on loopback: a listening socket the link
// connects to, whose accepted end the test reads and writes. The link side
// is served through the main loop's own entries (pms_poll_add/serve).
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/accounts.h"
#include "core/test_util.h"
#include "integrations/hotel/pms_link.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace hotel_test {

inline int64_t& fake_now()
{
    static int64_t now = 7000000000000;
    return now;
}
inline int64_t fake_clock() { return fake_now(); }

class hotel_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::string("hotel_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        build_tables();
        log_capture_all();
        ctrl_timer_queue.clock = fake_clock;
        domain = create_row(domains, false);
        set(domains, domain, domains_name, str_from_cstr("hotel.example"), true, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, str_from_cstr("hotel.example"), true, false);
        for (int i = 0; i < 4; i++)
            rooms[i] = add_extension(std::to_string(101 + i).c_str());
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        socklen_t len = sizeof sa;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    void TearDown() override
    {
        pms_connections.clear();
        if (peer >= 0)
            close(peer);
        close(listener);
        ctrl_timer_queue.clock = clock_now_ns;
        std::filesystem::current_path("..");
        std::filesystem::remove_all(folder);
    }

    int add_extension(const char* alias)
    {
        str result = create_user(domain, 0, { str_from_cstr(alias) }, str_from_cstr("extensions"), 1, 1);
        int account = to_int(result);
        EXPECT_GT(account, 0) << to_std(result);
        int row = create_row(extensions, false);
        set(users, account, users_id, str_from_int(row), false, false);
        return account;
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Links the domain to the listener and takes the accepted end.
    void link_up(const char* type, const char* dmm = "abc")
    {
        set(domains, domain, domains_uhll_adr, from_std(address()), false, false);
        set(domains, domain, domains_uhll_dmm, str_from_cstr(dmm), false, false);
        set(domains, domain, domains_uhll_type, str_from_cstr(type), false, false);
        pms_connect(domain, from_std(address()), str_from_cstr(dmm), str_from_cstr(type));
        accept_peer();
    }
    void accept_peer()
    {
        if (peer >= 0)
            close(peer);
        pollfd p = { listener, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "the link did not connect";
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    pms_connection& link() { return pms_connections[domain]; }

    // One round of the main loop's link source; waits at most wait_ms.
    void pump(int wait_ms)
    {
        pollset set;
        pms_poll_add(set);
        pollset_wait(set, wait_ms);
        pms_poll_serve(set, fake_now());
    }
    // The peer writes; the link reads it in the next round (which waits for it).
    void peer_writes(const std::string& bytes)
    {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        pump(20000);
    }
    // What reached the peer until count bytes came (the link is flushed
    // meanwhile), or the generous deadline passed.
    std::string peer_reads(size_t count)
    {
        std::string got;
        for (int round = 0; round < 400 && got.size() < count; round++) {
            pump(0);
            pollfd p = { peer, POLLIN, 0 };
            if (poll(&p, 1, 50) != 1)
                continue;
            char buf[4096];
            ssize_t n = recv(peer, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Nothing more arrives: checked after the link's output is flushed.
    bool peer_has_nothing()
    {
        pump(0);
        pollfd p = { peer, POLLIN, 0 };
        return poll(&p, 1, 100) == 0;
    }

    // Moves the control clock on and fires what falls due, in order.
    void advance_s(int64_t seconds)
    {
        int64_t end = fake_now() + seconds * 1000000000;
        while (!ctrl_timer_queue.entries.empty()) {
            int64_t first = ctrl_timer_queue.entries.begin()->first;
            if (first > end)
                break;
            if (first > fake_now())
                fake_now() = first;
            next(ctrl_timer_queue);
        }
        fake_now() = end;
    }

    std::string setting(int account, const char* column)
    {
        return to_std(get_account_setting(account, str_from_cstr(column)));
    }

    std::string folder;
    int domain = 0;
    int rooms[4] = {};
    int listener = -1, peer = -1, port = 0;
};

// STX message ETX check: the UHLL frame.
inline std::string uhll_frame(const std::string& message)
{
    unsigned char check = 0x03;
    for (unsigned char c : message)
        check ^= c;
    return "\x02" + message + "\x03" + std::string(1, static_cast<char>(check));
}

inline std::string record_frame(const std::string& record) { return "\x02" + record + "\x03"; }

// A UHLL field: id and length with three digits each.
inline std::string field(int id, const std::string& value)
{
    char head[8];
    snprintf(head, sizeof head, "%03d%03zu", id, value.size());
    return head + value;
}

// A header with the given DMM, "00", transaction and sequence.
inline std::string header(int type, int transaction, int sequence, const std::string& dmm = "PMS")
{
    char text[32];
    snprintf(text, sizeof text, "%02d%s00%04d%04d", type, dmm.c_str(), transaction, sequence);
    return text;
}

} // namespace hotel_test
