// The plain TCP client and the tunnel client: the table, sending,
// resolving and connecting, the timers and the main loop's slot.
#include "net/plain_client.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "net/stream_input.h"
#include "net/tunnel.h"
#include "runtime/clock.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/resource_usage.h"

plain_client_services plain_client_hooks;

namespace {

constexpr int64_t TUNNEL_TICK_NS = 30LL * 1000000000;
constexpr int64_t ONE_SHOT_NS = 15LL * 1000000000;

int one_shot_counter = 0;

void client_log(int level, int domain, const str& text)
{
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, domain, text, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message_domain(LOG_WEBCLIENT, level, domain, text, empty_str);
}

bool log_wanted(int level, int domain)
{
    return log_enabled(LOG_WEBCLIENT, level) ||
           (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain));
}

void client_destroy(plain_client& c)
{
    clear(c.timer);
    tcp_connection_ref_release(c.connection);
}

void remove_client(const str& key)
{
    auto it = plain_client_table().find(key);
    if (it == plain_client_table().end())
        return;
    client_destroy(it->second);
    plain_client_table().erase(it);
}

plain_client& make_client(const str& key, int domain, const str& address, int port)
{
    plain_client& c = plain_client_table()[key];
    c.key = key;
    c.domain = domain;
    c.address = address;
    c.destination.port = port;
    return c;
}

bool is_address_literal(const str& address)
{
    return is_dotted_quad(address) || find_char(address, ':') >= 0;
}

void post_lookup(plain_client& c, const char* qtype)
{
    str type = str_from_cstr(qtype);
    if (plain_client_hooks.post_dns_request == nullptr) {
        // No resolver: the name has no address of either type.
        plain_client_on_dns(c, type, c.address, empty_str);
        return;
    }
    str id = str_from_cstr("pc ");
    append(id, c.key);
    plain_client_hooks.post_dns_request(c.address, id, type);
}

void start_connect(plain_client& c)
{
    if (log_wanted(7, c.domain)) {
        str line;
        str_format3(line, "%s: Connect to %s:%d", format_arg_string(c.key), format_arg_string(c.address),
                    format_arg_int(c.destination.port));
        client_log(7, c.domain, line);
    }
    c.state = PLAIN_CLIENT_CONNECTING;
    tcp_connection_ref_release(c.connection);
    tcp_connect(c.connection, c.destination, 0, true);
    tcp_set_keepalive(c.connection, 6, 60, 10);
    // A connect that failed at once never becomes writable.
    if (tcp_fd(c.connection) < 0)
        plain_client_on_close(c);
}

void forget_destination(plain_client& c)
{
    str_clear(c.destination.address);
    str_clear(c.output);
    str_clear(c.receive_buffer);
}

void arm_tunnel_tick(plain_client& c);

void tunnel_tick(const str& key)
{
    plain_client* c = find_plain_client(key);
    if (c == nullptr)
        return; // removed: the cycle stops
    if (c->state == PLAIN_CLIENT_CONNECTED) {
        plain_client_send(*c, tunnel_make_frame(4, str()));
    } else {
        tcp_connection_ref_release(c->connection);
        c->state = PLAIN_CLIENT_IDLE;
        forget_destination(*c);
        plain_client_send(*c, tunnel_handshake());
    }
    c = find_plain_client(key);
    if (c != nullptr && c->state != PLAIN_CLIENT_FINISHED)
        arm_tunnel_tick(*c);
}

void arm_tunnel_tick(plain_client& c)
{
    callback(c.timer, ctrl_timer_queue, TUNNEL_TICK_NS, callback_argument_str(tunnel_tick, c.key));
}

void disconnect_fired(const str& key)
{
    plain_client* c = find_plain_client(key);
    if (c == nullptr)
        return;
    if (log_wanted(6, c->domain)) {
        str line;
        str_format1(line, "Disconnecting plain client %s", format_arg_string(key));
        client_log(6, c->domain, line);
    }
    remove_client(key);
}

void arm_disconnect(plain_client& c, int64_t delay_ns)
{
    callback(c.timer, ctrl_timer_queue, delay_ns, callback_argument_str(disconnect_fired, c.key));
}

// Received tunnel frames may not grow past what a connection may hold.
int64_t receive_limit()
{
    str value = ctrl_read_registry(SETTING_MAX_TCP_LENGTH);
    int64_t limit = is_decimal_number(value) ? to_long(value) : 16777216;
    if (limit < STREAM_INPUT_FREE_BYTES)
        limit = STREAM_INPUT_FREE_BYTES;
    return limit + 4;
}

} // namespace

std::map<str, plain_client>& plain_client_table()
{
    static std::map<str, plain_client>* table = new std::map<str, plain_client>();
    return *table;
}

plain_client* find_plain_client(const str& key)
{
    auto it = plain_client_table().find(key);
    return it == plain_client_table().end() ? nullptr : &it->second;
}

void plain_clients_clear()
{
    for (auto& entry : plain_client_table())
        client_destroy(entry.second);
    plain_client_table().clear();
    one_shot_counter = 0;
}

// --- plain client ---------------------------------------------------------------------

void plain_client_connect(int domain, const str& address, int port, const str& data)
{
    if (string_is_empty(address)) {
        if (log_wanted(2, domain))
            client_log(2, domain, str_from_cstr("Plain address is empty"));
        return;
    }
    str duration = trim(ctrl_read_registry(SETTING_PLAIN_CLIENT_DURATION), str_from_cstr(" \t\r\n"));
    if (equals_cstr(duration, "0")) {
        str key = str_from_int(++one_shot_counter);
        plain_client& c = make_client(key, domain, address, port);
        plain_client_send(c, data);
        plain_client* again = find_plain_client(key);
        if (again != nullptr && again->state != PLAIN_CLIENT_FINISHED)
            arm_disconnect(*again, ONE_SHOT_NS);
        return;
    }
    str key;
    str_format2(key, "%s:%d", format_arg_string(address), format_arg_int(port));
    plain_client* c = find_plain_client(key);
    if (c == nullptr)
        c = &make_client(key, domain, address, port);
    plain_client_send(*c, data);
    c = find_plain_client(key);
    if (c != nullptr && !string_is_empty(duration) && c->state != PLAIN_CLIENT_FINISHED)
        arm_disconnect(*c, static_cast<int64_t>(to_int(duration)) * 1000000000);
}

void plain_client_send(plain_client& c, const str& data)
{
    append(c.output, data);
    if (!string_is_empty(c.destination.address)) {
        if (string_is_empty(c.output))
            return;
        str bytes = c.output;
        str_clear(c.output);
        if (!tcp_is_open(c.connection))
            return; // lost: a plain client ends, a tunnel waits for its tick
        if (c.state == PLAIN_CLIENT_CONNECTING)
            tcp_append_pdu(c.connection, bytes);
        else
            tcp_send(c.connection, bytes);
        return;
    }
    if (c.state == PLAIN_CLIENT_RESOLVING || c.state == PLAIN_CLIENT_FINISHED)
        return;
    if (!is_address_literal(c.address)) {
        c.state = PLAIN_CLIENT_RESOLVING;
        post_lookup(c, "a");
        return;
    }
    c.destination.address = parse_ip_address(c.address);
    str bytes = c.output;
    str_clear(c.output);
    start_connect(c);
    if (tcp_is_open(c.connection))
        tcp_append_pdu(c.connection, bytes);
}

void plain_client_on_dns(plain_client& c, const str& qtype, const str& name, const str& result)
{
    if (c.state != PLAIN_CLIENT_RESOLVING)
        return;
    bool is_a = equals_cstr(qtype, "a");
    if (!is_a && !equals_cstr(qtype, "aaaa"))
        return;
    if (string_is_empty(result)) {
        if (is_a) {
            post_lookup(c, "aaaa");
            return;
        }
        if (log_wanted(3, c.domain)) {
            str line;
            str_format2(line, "%s: DNS %s returned nothing", format_arg_string(c.key),
                        format_arg_string(to_upper(qtype)));
            client_log(3, c.domain, line);
        }
        c.state = PLAIN_CLIENT_FINISHED;
        str_clear(c.output);
        return;
    }
    if (log_wanted(7, c.domain)) {
        str line;
        if (is_a)
            str_format3(line, "%s: DNS %s returned %s", format_arg_string(c.key),
                        format_arg_string(to_upper(qtype)), format_arg_string(result));
        else
            str_format2(line, "%s: Connect to %s", format_arg_string(c.key), format_arg_string(result));
        client_log(7, c.domain, line);
    }
    (void)name;
    c.destination.address = parse_ip_address(result);
    str bytes = c.output;
    str_clear(c.output);
    start_connect(c);
    if (tcp_is_open(c.connection))
        tcp_append_pdu(c.connection, bytes);
}

void plain_client_dns_answer(const str& key, const str& qtype, const str& name, const str& result)
{
    plain_client* c = find_plain_client(key);
    if (c == nullptr) {
        if (log_enabled(LOG_WEBCLIENT, 7)) {
            str line;
            str_format1(line, "%s: DNS answer for a removed client, dropped", format_arg_string(key));
            log_add_message_global(LOG_WEBCLIENT, 7, 0, line, empty_str);
        }
        return;
    }
    plain_client_on_dns(*c, qtype, name, result);
}

void plain_client_on_connected(plain_client& c)
{
    c.state = PLAIN_CLIENT_CONNECTED;
    plain_client_send(c, str());
    tcp_send(c.connection, str());
}

void plain_client_on_close(plain_client& c)
{
    if (log_wanted(2, c.domain)) {
        str line;
        str_format1(line, "%s: Lost TCP connection", format_arg_string(c.key));
        client_log(2, c.domain, line);
    }
    tcp_discard_output(c.connection);
    tcp_connection_ref_release(c.connection);
    if (c.is_tunnel) {
        c.state = PLAIN_CLIENT_IDLE;
        str_clear(c.receive_buffer);
        arm_tunnel_tick(c);
        str key = c.key;
        tunnel_client_close_streams(key);
    } else {
        c.state = PLAIN_CLIENT_FINISHED;
    }
}

void plain_client_on_data(plain_client& c, const str& data)
{
    if (!c.is_tunnel)
        return;
    append(c.receive_buffer, data);
    if (string_length(c.receive_buffer) > receive_limit()) {
        if (log_wanted(2, c.domain)) {
            str line;
            str_format1(line, "%s: Tunnel frame too long, connection dropped", format_arg_string(c.key));
            client_log(2, c.domain, line);
        }
        plain_client_on_close(c);
        return;
    }
    str key = c.key;
    int type = 0;
    str payload;
    for (;;) {
        plain_client* client = find_plain_client(key);
        // A relayed connection's handler may have dropped the tunnel.
        if (client == nullptr || !tcp_is_open(client->connection))
            return;
        if (!tunnel_read_frame(client->receive_buffer, type, payload))
            return;
        if (type == 4 || type == 5)
            tunnel_client_connection_event(*client, type, payload, clock_now_ns());
    }
}

// --- tunnel client -------------------------------------------------------------------

str tunnel_handshake()
{
    str server = ctrl_read_registry(SETTING_TUNNEL_SERVER);
    str domain = ctrl_read_registry(SETTING_SYS_ADR);
    if (plain_client_hooks.substitute_variables != nullptr)
        domain = plain_client_hooks.substitute_variables(domain, std::map<str, str>());
    if (string_is_empty(domain))
        domain = server;
    str text;
    str_format2(text, "GET / HTTP/1.1\r\nHost: %s\r\nTunnel-Domain: %s\r\n\r\n",
                format_arg_string(server), format_arg_string(domain));
    return text;
}

void tunnel_connect(const str& address, int port)
{
    if (string_is_empty(address)) {
        if (log_enabled(LOG_WEBCLIENT, 2))
            log_add_message_global(LOG_WEBCLIENT, 2, 0, str_from_cstr("Tunnel: Address is empty"),
                                   empty_str);
        return;
    }
    str key;
    str_format2(key, "%s:%d", format_arg_string(address), format_arg_int(port));
    // Only one tunnel server is configured: a client of an older setting
    // would otherwise go on reconnecting to the old server.
    std::vector<str> tunnels;
    for (auto& entry : plain_client_table())
        if (entry.second.is_tunnel)
            tunnels.push_back(entry.first);
    for (const str& k : tunnels) {
        plain_client* c = find_plain_client(k);
        if (c == nullptr)
            continue;
        if (tcp_is_open(c->connection))
            plain_client_on_close(*c);
        if (!equals(k, key))
            remove_client(k);
    }
    plain_client* c = find_plain_client(key);
    if (c == nullptr) {
        c = &make_client(key, 0, address, port);
        c->is_tunnel = 1;
    }
    c->state = PLAIN_CLIENT_IDLE;
    forget_destination(*c);
    plain_client_send(*c, tunnel_handshake());
    c = find_plain_client(key);
    if (c != nullptr && c->state != PLAIN_CLIENT_FINISHED)
        arm_tunnel_tick(*c);
}

void tunnel_clients_remove()
{
    std::vector<str> tunnels;
    for (auto& entry : plain_client_table())
        if (entry.second.is_tunnel)
            tunnels.push_back(entry.first);
    for (const str& k : tunnels)
        remove_client(k);
}

void tunnel_client_send_data(const str& key, const socket_address& peer, const str& data)
{
    plain_client* c = find_plain_client(key);
    if (c == nullptr)
        return;
    str frame = tunnel_make_frame(1, tunnel_address_and_data(peer, data));
    if (!string_is_empty(frame))
        plain_client_send(*c, frame);
}

// --- the main loop's slot ----------------------------------------------------------------

void plain_clients_poll_add(pollset& set)
{
    std::map<str, plain_client>& table = plain_client_table();
    for (auto it = table.begin(); it != table.end();) {
        plain_client& c = it->second;
        if (c.state == PLAIN_CLIENT_FINISHED) {
            if (log_enabled(LOG_WEBCLIENT, 7)) {
                str line;
                str_format1(line, "Closing connection %s", format_arg_string(c.key));
                log_add_message_global(LOG_WEBCLIENT, 7, 0, line, empty_str);
            }
            client_destroy(c);
            it = table.erase(it);
            continue;
        }
        int fd = tcp_fd(c.connection);
        if (fd >= 0)
            pollset_add(set, fd, true,
                        c.state == PLAIN_CLIENT_CONNECTING || tcp_has_pending_output(c.connection));
        ++it;
    }
}

static void serve_client(const str& key, const pollset& set)
{
    plain_client* c = find_plain_client(key);
    if (c == nullptr)
        return;
    int fd = tcp_fd(c->connection);
    if (fd < 0)
        return;
    if (pollset_writable(set, fd)) {
        if (c->state == PLAIN_CLIENT_CONNECTING)
            plain_client_on_connected(*c);
        else
            tcp_send(c->connection, str());
    }
    c = find_plain_client(key);
    if (c == nullptr || tcp_fd(c->connection) != fd || !pollset_readable(set, fd))
        return;
    str data = tcp_receive(c->connection);
    if (string_is_empty(data))
        plain_client_on_close(*c);
    else
        plain_client_on_data(*c, data);
}

void plain_clients_poll_serve(const pollset& set, int64_t)
{
    static const str label = str_from_cstr("Plain client");
    resource_usage scope;
    resource_usage_begin(scope, label);
    std::map<str, plain_client>& table = plain_client_table();
    for (auto it = table.begin(); it != table.end();) {
        str key = it->first;
        serve_client(key, set);
        it = table.upper_bound(key);
    }
    resource_usage_end(scope);
}

void plain_clients_install_source()
{
    control_loop_set_source(CONTROL_PLAIN_CLIENTS,
                            control_source{ plain_clients_poll_add, plain_clients_poll_serve });
}
