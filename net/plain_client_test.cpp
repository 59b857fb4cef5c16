#include "net/plain_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/tunnel_test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/timer.h"

using namespace tunnel_test;

namespace {

int64_t fake_now = 5000000000000;
int64_t fake_clock()
{
    return fake_now;
}

// Moves the control clock on and fires what falls due, in order.
void advance_s(int64_t seconds)
{
    int64_t end = fake_now + seconds * 1000000000;
    while (!ctrl_timer_queue.entries.empty()) {
        int64_t first = ctrl_timer_queue.entries.begin()->first;
        if (first > end)
            break;
        if (first > fake_now)
            fake_now = first;
        next(ctrl_timer_queue);
    }
    fake_now = end;
}

void pass()
{
    pollset set;
    plain_clients_poll_add(set);
    pollset_wait(set, 5);
    plain_clients_poll_serve(set, fake_now);
}

std::vector<std::string> lookups;
void record_lookup(const str& name, const str& id, const str& qtype)
{
    lookups.push_back(to_std(qtype) + " " + to_std(name) + " " + to_std(id));
}

class PlainClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        config_install();
        ctrl_timer_queue.clock = fake_clock;
        plain_clients_clear();
        lookups.clear();
        plain_client_hooks.post_dns_request = nullptr;
        sink.pump = pass;
    }
    void TearDown() override
    {
        sink.stop();
        plain_clients_clear();
        plain_client_hooks.post_dns_request = nullptr;
        ctrl_write_setting(SETTING_PLAIN_CLIENT_DURATION, str_from_cstr("60"));
        ctrl_timer_queue.clock = clock_now_ns;
        clear_log();
    }

    bool start_sink()
    {
        if (!run_ok("python3 -c 'import ssl'"))
            return false;
        EXPECT_TRUE(sink.start({ "sink" }));
        std::string ready = sink.wait_line("ready ");
        if (ready.empty())
            return false;
        port = std::stoi(ready.substr(6));
        return true;
    }

    void duration(const char* value)
    {
        ctrl_write_setting(SETTING_PLAIN_CLIENT_DURATION, str_from_cstr(value));
    }

    void call(const char* data)
    {
        plain_client_connect(0, str_from_cstr("127.0.0.1"), port, str_from_cstr(data));
    }

    // Every byte the sink got on connection k, from the lines seen so far.
    std::string received(const std::vector<std::string>& lines, int k)
    {
        std::string prefix = "data " + std::to_string(k) + " ";
        std::string bytes;
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                bytes += unhex(l.substr(prefix.size()));
        return bytes;
    }

    static int count(const std::vector<std::string>& lines, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    peer_process sink;
    int port = 0;
};

TEST_F(PlainClient, ANumberedDurationSharesOneConnectionUntilItRunsOut)
{
    if (!start_sink())
        GTEST_SKIP() << "python3 is missing";
    duration("60");
    call("first;");
    ASSERT_NE(sink.wait_line("accepted 1"), "");
    call("second;");
    std::vector<std::string> lines = sink.drain(40);
    EXPECT_EQ(received(lines, 1), "first;second;");
    EXPECT_EQ(count(lines, "accepted"), 0);
    // The keep-alive timer is on the socket (60 s idle).
    std::string ss = run("ss -tno state established '( dport = :" + std::to_string(port) + " )'");
    EXPECT_NE(ss.find("timer:(keepalive"), std::string::npos) << ss;

    // Each call re-arms the 60 s: the connection outlives the first call by more.
    advance_s(50);
    call("third;");
    advance_s(50);
    lines = sink.drain(20);
    EXPECT_EQ(count(lines, "closed"), 0);
    EXPECT_EQ(received(lines, 1), "third;");
    advance_s(11);
    EXPECT_NE(sink.wait_line("closed 1"), "");
    std::string key = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(was_logged("Disconnecting plain client " + key));
    EXPECT_EQ(find_plain_client(from_std(key)), nullptr);
}

TEST_F(PlainClient, ZeroGivesEveryCallItsOwnConnectionForFifteenSeconds)
{
    if (!start_sink())
        GTEST_SKIP() << "python3 is missing";
    duration("0");
    call("a");
    call("b");
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && count(lines, "data") < 2; i++) {
        std::vector<std::string> more = sink.drain(5);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    EXPECT_EQ(count(lines, "accepted"), 2);
    EXPECT_EQ(received(lines, 1) + received(lines, 2), "ab");
    EXPECT_NE(find_plain_client(str_from_cstr("1")), nullptr);
    EXPECT_NE(find_plain_client(str_from_cstr("2")), nullptr);
    advance_s(14);
    EXPECT_EQ(count(sink.drain(10), "closed"), 0);
    advance_s(1);
    lines = sink.drain(40);
    EXPECT_EQ(count(lines, "closed"), 2);
    EXPECT_TRUE(plain_client_table().empty());
}

TEST_F(PlainClient, AnEmptyDurationKeepsTheConnectionUntilThePeerCloses)
{
    if (!start_sink())
        GTEST_SKIP() << "python3 is missing";
    duration("");
    call("x");
    ASSERT_NE(sink.wait_line("data 1 "), "");
    std::string key = "127.0.0.1:" + std::to_string(port);
    plain_client* c = find_plain_client(from_std(key));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(timer_is_armed(c->timer));
    advance_s(100000);
    EXPECT_EQ(count(sink.drain(10), "closed"), 0);
    sink.command("close 1");
    for (int i = 0; i < 200 && find_plain_client(from_std(key)) != nullptr; i++) {
        pass();
        sink.read_available(5);
    }
    EXPECT_EQ(find_plain_client(from_std(key)), nullptr);
    EXPECT_TRUE(was_logged(key + ": Lost TCP connection"));
    EXPECT_TRUE(was_logged("Closing connection " + key));
}

TEST_F(PlainClient, NamesResolveThroughTheLookupsAndAnUnknownNameEnds)
{
    plain_client_hooks.post_dns_request = record_lookup;
    port = 9; // never reached: the name has no address
    plain_client_connect(3, str_from_cstr("cdr.example"), port, str_from_cstr("row"));
    str key = str_from_cstr("cdr.example:9");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0], "a cdr.example pc cdr.example:9");
    // More data waits for the answer, without a second lookup.
    plain_client_connect(3, str_from_cstr("cdr.example"), port, str_from_cstr("row2"));
    EXPECT_EQ(lookups.size(), 1u);
    plain_client_dns_answer(key, str_from_cstr("srv"), str_from_cstr("cdr.example"), str_from_cstr("x"));
    plain_client_dns_answer(key, str_from_cstr("a"), str_from_cstr("cdr.example"), str());
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[1], "aaaa cdr.example pc cdr.example:9");
    plain_client_dns_answer(key, str_from_cstr("aaaa"), str_from_cstr("cdr.example"), str());
    plain_client* c = find_plain_client(key);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, PLAIN_CLIENT_FINISHED);
    EXPECT_TRUE(string_is_empty(c->output));
    EXPECT_TRUE(was_logged("cdr.example:9: DNS AAAA returned nothing"));
    pass();
    EXPECT_EQ(find_plain_client(key), nullptr);
    // A late answer for the removed client is dropped.
    plain_client_dns_answer(key, str_from_cstr("a"), str_from_cstr("cdr.example"), str_from_cstr("127.0.0.1"));
    EXPECT_EQ(find_plain_client(key), nullptr);
}

TEST_F(PlainClient, AResolvedNameConnectsAndSendsWhatWaited)
{
    if (!start_sink())
        GTEST_SKIP() << "python3 is missing";
    plain_client_hooks.post_dns_request = record_lookup;
    plain_client_connect(0, str_from_cstr("cdr.example"), port, str_from_cstr("waited"));
    ASSERT_EQ(lookups.size(), 1u);
    str key = from_std("cdr.example:" + std::to_string(port));
    plain_client_dns_answer(key, str_from_cstr("a"), str_from_cstr("cdr.example"), str_from_cstr("127.0.0.1"));
    EXPECT_TRUE(was_logged(to_std(key) + ": DNS A returned 127.0.0.1"));
    EXPECT_EQ(received({ sink.wait_line("data 1 ") }, 1), "waited");
}

TEST_F(PlainClient, AnEmptyAddressIsRefused)
{
    plain_client_connect(0, str(), 80, str_from_cstr("x"));
    EXPECT_TRUE(was_logged("Plain address is empty"));
    EXPECT_TRUE(plain_client_table().empty());
    tunnel_connect(str(), 80);
    EXPECT_TRUE(was_logged("Tunnel: Address is empty"));
    EXPECT_TRUE(plain_client_table().empty());
}

} // namespace
