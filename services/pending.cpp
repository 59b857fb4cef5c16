// Stand-ins for system services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "services/pending.h"
#include <cstdint>

// No reboot requests can be made yet.
void check_reboot() {}

// --- start-up ---
// No system log, NTP server, CPU sampler or housekeeping yet.
#include "core/str.h"
void open_system_log() {}
void syslog_message(const str&) {}
void ntp_start() {}
void start_cpu_sampling() {}
void start_housekeeping_timers() {}

// --- SNMP agent and syslog receiver ---
// Not built yet: what the SNMP and syslog ports receive is dropped.
struct udp_socket;
struct socket_address;
void snmp_on_packet(udp_socket&, const str&, const socket_address&) {}
void syslog_on_packet(const socket_address&, const str&) {}
