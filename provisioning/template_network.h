// The network, port and system keywords of the provisioning template
// language (ip-adr, ip-adr-raw, the SIP, RTP, HTTP, LDAP and syslog ports,
// http-url, https-url, backup-ip/-port, outbound-ip/-port/-layer/-secure/
// -proxy, tz, timezone, ddmmyyhhmm, timeformat, dateformat, global). The
// values that face the phone follow the request parameter "ip" (raw).
// Control side, under ctrl_run_mutex.
#pragma once

struct pnp_keyword_table;
extern const pnp_keyword_table pnp_network_keywords;
