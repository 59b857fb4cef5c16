// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "calls/control/emergency_notice.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/registration_history.h"
#include "net/access_list.h"
#include "net/listen_ports.h"
#include "net/traffic_counts.h"
#include "store/row_file.h"

bool failover_configured();
bool failover_not_taken_over();
// E-mail notifications (services/pending.cpp until they are built).
void send_notification(int domain_id, int setting, const str& subject, const str& body,
                       const str& attachment);
void send_notification(int domain_id, int setting, const str& subject, const str& body);
// The SNMP agent and the syslog receiver.
void snmp_on_packet(udp_socket& socket, const str& datagram, const socket_address& source);
void syslog_on_packet(const socket_address& source, const str& datagram);

// The statistics series (services/pending.cpp until they are built).
stats_series& stats_series_by_name(const str& name);
void add(stats_series& series, int count, int64_t now_ns);

namespace {

stats_series* find_series(const str& name) { return &stats_series_by_name(name); }
void add_to_series(stats_series* series, int count, int64_t now_ns) { add(*series, count, now_ns); }

} // namespace

void services_install()
{
    traffic_counts = { find_series, add_to_series };
    store_failover = { failover_configured, failover_not_taken_over };
    acl_hooks.send_notification = send_notification;
    trunk_status_hooks.send_notification = send_notification;
    listen_port_hooks.snmp = snmp_on_packet;
    listen_port_hooks.syslog = syslog_on_packet;
    // The registrar's status mails and the server side's notifications.
    registration_mail_hooks.send_notification = send_notification;
    server_message_hooks.send_notification = send_notification;
    // The emergency call notice's system notification (setting 51).
    emergency_hooks.send_notification = send_notification;
}
