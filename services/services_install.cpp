// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "calls/control/emergency_notice.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/registration_history.h"
#include "net/access_list.h"
#include "net/listen_ports.h"
#include "net/traffic_counts.h"
#include "services/pending.h"
#include "store/row_file.h"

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
