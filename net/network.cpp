// The network layer's part of start-up: its sockets join the main loop and
// its tables show in the table-size report.
#include "crypto/tls_connection.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "net/plain_client.h"
#include "net/sip_client.h"
#include "net/sip_input.h"
#include "net/tls_settings.h"
#include "net/tunnel.h"
#include "net/web_client.h"
#include "runtime/accept.h"
#include "runtime/meminfo.h"
#include "runtime/tcp.h"
#include "runtime/udp_socket.h"

void install_network_sources()
{
    tcp_tunnel = { tunnel_send_data, tunnel_client_send_data };
    local_address_lookup = get_ip_adr;
    connections_install_sources();
    listen_ports_install_sources();
    sip_clients_install_source();
    accept_watched_address = ctrl_is_watched_address;
    install_tls_settings_source();
    web_clients_install_source();
    plain_clients_install_source();
    meminfo_set_counter(MEMINFO_TLS_SESSIONS, tls_session_count);
    meminfo_set_counter(MEMINFO_IP_ADR_CACHE, ip_adr_cache_size);
    meminfo_set_counter(MEMINFO_AUTHENTICATION_FAILURES, acl_address_count);
    meminfo_set_counter(MEMINFO_AUTHENTICATION_LIST, acl_failure_count);
}
