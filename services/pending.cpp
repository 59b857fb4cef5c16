// Stand-ins for system services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "services/pending.h"
#include <cstdint>

// --- start-up ---
// No NTP server or CPU sampler yet.
#include "core/str.h"
void ntp_start() {}
void start_cpu_sampling() {}

// --- SNMP agent and syslog receiver ---
// Not built yet: what the SNMP and syslog ports receive is dropped.
struct udp_socket;
struct socket_address;
void snmp_on_packet(udp_socket&, const str&, const socket_address&) {}
void syslog_on_packet(const socket_address&, const str&) {}
