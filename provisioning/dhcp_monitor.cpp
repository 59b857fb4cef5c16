#include "provisioning/dhcp_monitor.h"

#include "core/records.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "provisioning/discovery.h"
#include "runtime/control_loop.h"
#include "runtime/pollset.h"
#include "runtime/udp_socket.h"

udp_socket& dhcp_monitor_socket = *new udp_socket();

static void dhcp_add(pollset& set)
{
    pollset_add(set, dhcp_monitor_socket.fd, true, false);
}

static void dhcp_serve(const pollset& set, int64_t)
{
    if (dhcp_monitor_socket.fd < 0 || !pollset_readable(set, dhcp_monitor_socket.fd))
        return;
    str packet;
    socket_address source;
    if (udp_receive_packet(dhcp_monitor_socket, packet, source))
        dhcp_snoop_packet(packet, source);
}

void open_dhcp_monitor()
{
    str value = read_setting(SETTING_IP_DHCP_MONITOR);
    int port = string_is_empty(value) ? 67 : to_int(value);
    if (port == 0)
        return;
    if (udp_open_broadcast(dhcp_monitor_socket, port))
        control_loop_set_source(CONTROL_DHCP, control_source{ dhcp_add, dhcp_serve });
}

