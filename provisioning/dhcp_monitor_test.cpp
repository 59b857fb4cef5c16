#include "provisioning/dhcp_monitor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "core/setting_names.h"
#include "core/setting_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/udp_socket.h"

namespace {

TEST(DhcpMonitor, OpensOnItsPortUnlessZero)
{
    test_setting_write(SETTING_IP_DHCP_MONITOR, str_from_cstr("0"), false);
    open_dhcp_monitor();
    EXPECT_LT(dhcp_monitor_socket.fd, 0);
    int port = free_loopback_port(SOCK_DGRAM);
    test_setting_write(SETTING_IP_DHCP_MONITOR, str_from_int(port), false);
    open_dhcp_monitor();
    ASSERT_GE(dhcp_monitor_socket.fd, 0);
    EXPECT_EQ(udp_local_port(dhcp_monitor_socket), port);
    udp_close(dhcp_monitor_socket);
}

} // namespace
