// System services that are still stand-ins (services/pending.cpp), which
// start-up's keep-alive job and services_install() call.
#pragma once
#include <cstdint>
#include "core/str.h"

// Carries out a reboot request when one is due.
void check_reboot();
// The call statistics of the whole system and of one domain at that time.
void stats_record_global_calls(int64_t time_ns, int calls, int legs);
void stats_record_domain_calls(int64_t time_ns, int domain, int calls, int legs);

// --- what services_install() hands the lower layers' hook records ---
struct socket_address;
struct stats_series;
struct udp_socket;
// Failover: whether it is configured, and whether this system has not
// been taken over by its standby.
bool failover_configured();
bool failover_not_taken_over();
// The SNMP agent and the syslog receiver.
void snmp_on_packet(udp_socket& socket, const str& datagram, const socket_address& source);
void syslog_on_packet(const socket_address& source, const str& datagram);
// The statistics series by name, and a count added to one.
stats_series& stats_series_by_name(const str& name);
void add(stats_series& series, int count, int64_t now_ns);
// A line to the system log (also declared for start-up in
// startup/startup_services.h).
void syslog_message(const str& text);
