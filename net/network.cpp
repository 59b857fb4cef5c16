// The network layer's part of start-up: its sockets join the main loop and
// its tables show in the table-size report.
#include "net/access_list.h"
#include "net/interfaces.h"
#include "runtime/startup_defaults.h"

void listen_ports_install_sources();
void connections_install_sources();
void install_tls_settings_source();
int tls_session_count();

void install_network_sources()
{
    connections_install_sources();
    listen_ports_install_sources();
    install_tls_settings_source();
    meminfo_set_counter(MEMINFO_TLS_SESSIONS, tls_session_count);
    meminfo_set_counter(MEMINFO_IP_ADR_CACHE, ip_adr_cache_size);
    meminfo_set_counter(MEMINFO_AUTHENTICATION_FAILURES, acl_address_count);
    meminfo_set_counter(MEMINFO_AUTHENTICATION_LIST, acl_failure_count);
}
