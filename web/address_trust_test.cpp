/*
 * Checks when proving a client's identity clears the connection count of its address. Each test
 * feeds the access list connections through acl_blacklist_address, with the trust call in between,
 * and reads the outcome from acl_match, where -1 means blocked. The fixture sets the threshold to
 * three and empties the list before and after each test, because the counts live outside the
 * connection objects.
 */
#include "web/address_trust.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "runtime/tcp.h"

namespace {

socket_address address_of(const char* raw, int port)
{
    socket_address a;
    // The explicit length keeps a zero byte inside the address, which a plain C string would end
    // at.
    a.address = from_std(std::string(raw, 4));
    a.port = port;
    return a;
}

// Three connections within the window blacklist the address on "http".
class AddressTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        config_install();
        acl_clear();
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("3"));
    }
    void TearDown() override
    {
        acl_clear();
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("100"));
        clear_log();
    }
};

TEST_F(AddressTrust, ClearsTheCountOncePerConnectionAndNeverForAClaimedAddress)
{
    static const struct {
        const char* name;
        bool claimed;
        bool want_blocked; // after two connections, the trust, then two more
    } rows[] = {
        { "seen address", false, false },
        { "address claimed through a tunnel", true, true },
    };
    int host = 20;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        char raw[4] = { char(198), 51, 100, char(++host) };
        socket_address peer = address_of(raw, 40000);
        connection c;
        connection_init(c);
        tcp_connection_ref_tunnel(c.tcp, 1, peer, address_of("\xc0\x00\x02\x05", 80));
        c.address_claimed = r.claimed ? 1 : 0;
        acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
        acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
        EXPECT_TRUE(trust_authenticated_address(c));
        EXPECT_EQ(c.peer_trusted != 0, !r.claimed);
        acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
        acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
        // With the trust, two of the four connections are forgotten and two stay below three;
        // without it all four count and block.
        EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP) == -1, r.want_blocked);
        tcp_connection_ref_release(c.tcp);
    }
}

TEST_F(AddressTrust, ALaterCallOnTheSameConnectionDoesNothing)
{
    socket_address peer = address_of("\xc6\x33\x64\x30", 40000);
    connection c;
    connection_init(c);
    tcp_connection_ref_tunnel(c.tcp, 1, peer, peer);
    EXPECT_TRUE(trust_authenticated_address(c));
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    EXPECT_TRUE(trust_authenticated_address(c)); // the count stays at two
    // The third connection since the first trust reaches the threshold; had the second call
    // cleared the count, it would stand at one.
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), -1);
    tcp_connection_ref_release(c.tcp);
}

} // namespace
