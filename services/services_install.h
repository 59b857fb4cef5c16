// The system services' entries in the lower layers' hook records: traffic
// counts, the table store's failover state, the SNMP and syslog listeners,
// and the web services' syslog line. Start-up calls it once.
#pragma once

void services_install();
