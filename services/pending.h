// System services that are still stand-ins (services/pending.cpp), which
// start-up's keep-alive job and services_install() call.
#pragma once
#include <cstdint>
#include "core/str.h"

// --- what services_install() hands the lower layers' hook records ---
struct socket_address;
struct udp_socket;
// The SNMP agent and the syslog receiver.
void snmp_on_packet(udp_socket& socket, const str& datagram, const socket_address& source);
void syslog_on_packet(const socket_address& source, const str& datagram);
