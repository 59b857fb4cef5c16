// Relayed connections of the tunnel client: each stream the tunnel server
// relays (type 4 HTTP, type 5 HTTPS) becomes a connection whose handle is
// carried by the client, fed to protocol detection like socket input.
// A stream lives from its first data to an empty event, its idle time-out
// or any other deletion, which erases its tunnel_client_streams entry.
#include "net/plain_client.h"

#include <vector>

#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "crypto/tls_connection.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "net/tunnel.h"
#include "runtime/accept.h"
#include "runtime/log.h"

namespace {

int setting_number(int index, int fallback)
{
    str value = ctrl_read_registry(index);
    return is_decimal_number(value) ? to_int(value) : fallback;
}

} // namespace

void tunnel_client_connection_event(plain_client& client, int event, const str& payload,
                                    int64_t now_ns)
{
    str data;
    socket_address peer, local;
    str rest = payload;
    int type = 0;
    str value;
    while (tunnel_read_frame(rest, type, value)) {
        if (type == TUNNEL_DATA)
            data = value;
        else if (type == TUNNEL_REMOTE)
            peer = tunnel_read_address(value);
        else if (type == TUNNEL_LOCAL)
            local = tunnel_read_address(value);
    }
    if (string_is_empty(peer.address)) {
        if (!string_is_empty(data) && log_enabled(LOG_WEBSERVER, 5))
            log_add_message_global(LOG_WEBSERVER, 5, 0,
                                   str_from_cstr("Tunnel: relayed data without a peer address, dropped"),
                                   empty_str);
        return;
    }
    connection* c = nullptr;
    auto it = tunnel_client_streams.find(peer);
    if (it != tunnel_client_streams.end())
        c = find_connection(it->second);
    if (c == nullptr) {
        if (string_is_empty(data))
            return;
        int r = acl_lookup(peer, ACL_TRANSPORT_HTTP);
        if (r < 0) {
            tunnel_log_blocked_peer(peer);
            return;
        }
        int32_t id = next_connection_id;
        connection& n = connection_map[id];
        connection_init(n);
        n.id = id;
        n.protocol = CONNECTION_DETECT;
        n.tls = event == 5 ? 1 : 0;
        n.address_claimed = 1;
        tcp_connection_ref_virtual(n.tcp, client.key, peer, local);
        tunnel_client_streams[peer] = id;
        if (log_enabled(LOG_WEBSERVER, 9)) {
            str line;
            str_format2(line, "Accept connection %d from %s", format_arg_int(id),
                        format_arg_string(format_ip_address(peer.address, true)));
            log_add_message_global(LOG_WEBSERVER, 9, 0, line, empty_str);
        }
        if (n.tls) {
            set_tls_parameters(n.tls_state);
            tls_set_log_prefix(n.tls_state, format_ip_port(peer));
        }
        tls_enable_sessions(n.tls_state, true);
        if (r == 0)
            acl_check_address(now_ns, peer, 2, ACL_TRANSPORT_HTTP, str_from_cstr("accept"), empty_str);
        delete_connection_after(n, setting_number(SETTING_WEB_TIMEOUT, 60));
        next_connection_id++;
        c = &n;
    }
    if (string_is_empty(data)) {
        delete_connection(c->id);
        return;
    }
    delete_connection_soon(*c);
    on_input(*c, data, now_ns);
}

void tunnel_client_close_streams(const str& key)
{
    std::vector<int32_t> relayed;
    for (const auto& [peer, id] : tunnel_client_streams) {
        connection* c = find_connection(id);
        if (c != nullptr && c->tcp.connection != nullptr && equals(c->tcp.connection->tunnel_client, key))
            relayed.push_back(id);
    }
    for (int32_t id : relayed)
        delete_connection(id);
}
