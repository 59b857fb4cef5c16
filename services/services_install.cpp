// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "services/services_install.h"

#include "calls/web_services.h"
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
    listen_port_hooks.snmp = snmp_on_packet;
    listen_port_hooks.syslog = syslog_on_packet;
    web_service_hooks.syslog_message = syslog_message;
}
