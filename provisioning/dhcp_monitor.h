// The DHCP monitor: a broadcast socket on the DHCP server port whose
// requests tell phone discovery which phones are booting.
#pragma once

struct udp_socket;

extern udp_socket& dhcp_monitor_socket;
// Opens the monitor on the port of setting 94 unless it is 0, and makes the
// main loop hand what it receives to phone discovery.
void open_dhcp_monitor();

