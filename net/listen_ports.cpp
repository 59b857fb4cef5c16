// The listening ports: opening the TCP listeners and the UDP sockets of
// the control side from their settings, and the main loop's part for them.
#include "net/listen_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/settings.h"
#include "core/format.h"
#include "net/access_list.h"
#include "net/sip_input.h"
#include "net/traffic_counts.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "net/interfaces.h"
#include "core/setting_names.h"
#include "runtime/accept.h"
#include "runtime/clock.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/resource_usage.h"
#include "runtime/startup_options.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

// The services behind the UDP ports.

// The access lists' type for these services.
constexpr int ACL_TYPE_HTTP = 3;
// A listener that skips detection and takes HTTP at once counts as a web
// listener too.
constexpr int LISTENER_TYPE_HTTP = 1;
constexpr int HTTP_PORT_RECHECK_S = 120;

static void log_general(int level, const str& line)
{
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

static void log_general_cstr(int level, const char* text)
{
    if (log_enabled(LOG_GENERAL, level))
        log_general(level, str_from_cstr(text));
}

// --- listeners ------------------------------------------------------------------

// Closing the descriptor first matters: connections accepted on the port
// keep the body alive, and an open descriptor would go on taking
// connections that nobody accepts and keep the port from being bound again.
static void listener_socket_release(tcp_listen_socket* socket)
{
    if (socket == nullptr)
        return;
    tcp_listen_socket_close(socket);
    tcp_listen_socket_destroy(socket);
}

listener::listener() : socket(tcp_listen_socket_create()), tls(false), type(0) {}

listener::listener(listener&& other) noexcept
    : socket(other.socket), tls(other.tls), type(other.type)
{
    other.socket = nullptr;
}

listener& listener::operator=(listener&& other) noexcept
{
    if (this != &other) {
        listener_socket_release(socket);
        socket = other.socket;
        other.socket = nullptr;
        tls = other.tls;
        type = other.type;
    }
    return *this;
}

listener::~listener()
{
    listener_socket_release(socket);
}

// Never destroyed: the sockets live until the process ends.
std::vector<listener>& listeners = *new std::vector<listener>;

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static std::vector<str> blank_words(const str& text)
{
    std::vector<str> words;
    const char* p = str_peek(text);
    int length = string_length(text);
    int i = 0;
    while (i < length) {
        if (is_blank(p[i])) {
            i++;
            continue;
        }
        int start = i;
        while (i < length && !is_blank(p[i]))
            i++;
        words.push_back(substr(text, start, i - start));
    }
    return words;
}

static str listen_item(const char* address, const str& port)
{
    str item = str_from_cstr(address);
    append_char(item, '/');
    append(item, port);
    return item;
}

std::vector<str> parse_listen_list(const str& text)
{
    std::vector<str> items;
    for (const str& word : blank_words(text)) {
        // Without a colon and brackets the word is a port alone.
        if (find_char(word, ':') < 0 && find_char(word, '[') < 0) {
            if (ipv4_enabled)
                items.push_back(listen_item("0.0.0.0", word));
            if (ipv6_enabled)
                items.push_back(listen_item("[::]", word));
            continue;
        }
        str item = address_host_part(word);
        append_char(item, '/');
        append(item, address_port_part(word));
        items.push_back(item);
    }
    return items;
}

static bool port_is_usable(int64_t port)
{
    return port >= 1 && port <= 65535;
}

// An "address/port" item; a port outside 1..65535 is replaced by fallback,
// with the service's line.
static socket_address split_listen_item(const str& item, int fallback, const char* service)
{
    socket_address a;
    int slash = find_last(item, slash_str);
    str host = slash < 0 ? str() : str_left(item, slash);
    str port_text = slash < 0 ? item : substr_from(item, slash + 1);
    a.address = parse_ip_address(host);
    int64_t port = to_long(port_text);
    if (!port_is_usable(port)) {
        if (log_enabled(LOG_GENERAL, 0)) {
            str line;
            str_format3(line, "%s: Port number %d is invalid, taking %d instead",
                        format_arg_cstr(service), format_arg_i64(port), format_arg_int(fallback));
            log_general(0, line);
        }
        port = fallback;
    }
    a.port = static_cast<int32_t>(port);
    return a;
}

// The item to open, false with a line when its port is outside 1..65535 or
// its host is no address: opening the replacement port, or a host name's
// zero address (every interface), would listen where nobody asked.
// Set while the keep-alive tick retries: a bad item was reported when its
// setting was applied.
static bool retrying_ports = false;

static bool openable_item(const str& item, const char* service, socket_address& a)
{
    int slash = find_last(item, slash_str);
    str host = slash < 0 ? str() : str_left(item, slash);
    str port_text = slash < 0 ? item : substr_from(item, slash + 1);
    a.address = parse_ip_address(host);
    a.port = 0;
    bool digits = !string_is_empty(port_text) && string_length(port_text) <= 5;
    for (int i = 0; digits && i < string_length(port_text); i++)
        digits = string_char_at(port_text, i) >= '0' && string_char_at(port_text, i) <= '9';
    int64_t port = digits ? to_long(port_text) : 0;
    str bare = trim_right_char(trim_left_char(host, '['), ']');
    static const str zero4 = str_fill_byte(0, 4);
    bool host_ok = string_is_empty(host) || !equals(a.address, zero4) || is_dotted_quad(bare);
    if (port_is_usable(port) && host_ok) {
        a.port = static_cast<int32_t>(port);
        return true;
    }
    if (!retrying_ports && log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format2(line, "%s: Listening item %s is no address and port, not opened",
                    format_arg_cstr(service), format_arg_string(item));
        log_general(0, line);
    }
    return false;
}

// Whatever service the list is for, the line says "HTTP".
socket_address parse_listen_address(const str& item, bool tls)
{
    return split_listen_item(item, tls ? 443 : 80, "HTTP");
}

static bool listener_matches(const listener& l, bool tls, int type, const socket_address& a)
{
    return l.socket != nullptr && l.type == type && l.tls == tls && l.socket->port == a.port &&
           equals(l.socket->address, a.address);
}

// Ports that failed to open, by listen_key, with the errno of the last
// try: a new line only when the kind of failure changes.
static std::map<str, int>& tcp_failures = *new std::map<str, int>;

static str listen_key(const char* what, bool tls, int type, const socket_address& a)
{
    str key;
    str_format4(key, "%s %d %d %s", format_arg_cstr(what), format_arg_int(tls ? 1 : 0), format_arg_int(type),
                format_arg_string(format_ip_port(a)));
    return key;
}

static void log_reopened(const char* what, const socket_address& a, const char* service)
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format3(line, "Opened %s port %s%s, which had failed", format_arg_cstr(what),
                format_arg_string(format_ip_port(a)), format_arg_cstr(service));
    log_general(0, line);
}

void http_set_port2(const str& text, bool tls, int type)
{
    // Parsed once, so an invalid port is reported once per pass.
    std::vector<socket_address> wanted;
    for (const str& item : parse_listen_list(text)) {
        socket_address a;
        if (openable_item(item, "HTTP", a))
            wanted.push_back(a);
    }

    for (size_t i = 0; i < listeners.size();) {
        const listener& l = listeners[i];
        bool keep = l.type != type || l.tls != tls;
        for (size_t w = 0; !keep && w < wanted.size(); w++)
            keep = listener_matches(l, tls, type, wanted[w]);
        if (keep) {
            i++;
            continue;
        }
        if (log_enabled(LOG_GENERAL, 0)) {
            str line;
            str_format1(line, "Removing TCP port %d",
                        format_arg_int(l.socket == nullptr ? 0 : l.socket->port));
            log_general(0, line);
        }
        listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(i));
    }

    for (const socket_address& a : wanted) {
        bool present = false;
        for (size_t i = 0; !present && i < listeners.size(); i++)
            present = listener_matches(listeners[i], tls, type, a);
        if (present)
            continue;
        mutex_must_own(ctrl_run_mutex, "http_set_port2", 1);
        listener l;
        l.tls = tls;
        l.type = type;
        errno = 0;
        bool opened = tcp_open_listen_socket(l.socket, a.port, 0, a.address);
        int error = errno;
        str key = listen_key("tcp", tls, type, a);
        if (!opened) {
            // One line per port and kind of failure: the keep-alive tick
            // retries it until it opens.
            int& last = tcp_failures[key];
            if (last != error && log_enabled(LOG_GENERAL, 0)) {
                str line;
                str_format3(line, "Could not open TCP port %d (%s: %s), retrying at every keep-alive tick",
                            format_arg_int(a.port), format_arg_string(format_ip_address(a.address, true)),
                            format_arg_cstr(error != 0 ? strerror(error) : "failed"));
                log_general(0, line);
            }
            last = error;
        } else if (tcp_failures.erase(key) != 0) {
            log_reopened("TCP", a, "");
        }
        if (l.socket->fd >= 0)
            listeners.push_back(std::move(l));
    }
}

static const struct {
    int setting;
    bool tls;
    int type;
} tcp_port_settings[] = {
    { SETTING_IP_HTTP_PORT, false, ACCEPT_KIND_HTTP },
    { SETTING_IP_HTTPS_PORT, true, ACCEPT_KIND_HTTP },
    { SETTING_IP_LDAP_PORT, false, ACCEPT_KIND_LDAP },
    { SETTING_IP_LDAPS_PORT, true, ACCEPT_KIND_LDAP },
    { SETTING_IP_SIP_TCP_PORT, false, ACCEPT_KIND_SIP },
    { SETTING_IP_SIP_TLS_PORT, true, ACCEPT_KIND_SIP },
    { SETTING_IP_FTP_PORT, false, ACCEPT_KIND_FTP },
};
constexpr int TCP_PORT_SETTING_COUNT = sizeof tcp_port_settings / sizeof tcp_port_settings[0];

static timeout& http_port_timer = *new timeout;

static bool has_no_item(const str& value)
{
    return string_is_empty(trim(value, blank_chars));
}

void http_set_port()
{
    mutex_must_own(ctrl_run_mutex, "http_set_port", 1);
    str values[TCP_PORT_SETTING_COUNT];
    for (int i = 0; i < TCP_PORT_SETTING_COUNT; i++)
        values[i] = ctrl_read_registry(tcp_port_settings[i].setting);
    // Said when it becomes so, not at every recheck: a port left empty on
    // purpose is no fault that wants repeating.
    static int web_off = -1, ldap_off = -1;
    int web_now = has_no_item(values[0]) && has_no_item(values[1]) ? 1 : 0;
    int ldap_now = has_no_item(values[2]) ? 1 : 0;
    if (web_now == 1 && web_off != 1)
        log_general_cstr(0, "Web access(HTTP/HTTPS) to the PBX is not available");
    if (ldap_now == 1 && ldap_off != 1)
        log_general_cstr(1, "LDAP to the PBX is not available");
    web_off = web_now;
    ldap_off = ldap_now;
    for (int i = 0; i < TCP_PORT_SETTING_COUNT; i++)
        http_set_port2(values[i], tcp_port_settings[i].tls, tcp_port_settings[i].type);
    callback(http_port_timer, ctrl_timer_queue, seconds_to_ns(HTTP_PORT_RECHECK_S),
             callback_argument_void(http_set_port));
}

// --- UDP services -----------------------------------------------------------------

struct udp_service {
    int setting;
    int fallback_port; // for an invalid port number
    const char* name;  // as the log lines name the service
};

static const udp_service snmp_service = { SETTING_IP_SNMP_PORT, 161, "SNMP" };
static const udp_service tftp_service = { SETTING_IP_TFTP_PORT, 69, "TFTP" };
static const udp_service syslog_service = { SETTING_IP_SYSLOG_PORT, 514, "SYSLOG" };
static const udp_service sip_service = { SETTING_IP_SIP_UDP_PORT, 5060, "SIP" };

struct udp_service_state {
    str applied; // the setting's value applied last; empty at start
    std::vector<udp_socket> sockets;
};

static udp_service_state& snmp_state = *new udp_service_state;
static udp_service_state& tftp_state = *new udp_service_state;
static udp_service_state& syslog_state = *new udp_service_state;
static str& sip_applied = *new str;
static std::map<int, udp_socket>& sip_sockets = *new std::map<int, udp_socket>;

// A UDP item that could not be bound, tried again at every keep-alive
// tick; number is the SIP socket's (-1 for the other services).
struct failed_udp_item {
    const udp_service* service;
    socket_address address;
    int number;
    int error; // errno of the last try: a new line only when it changes
};
static std::vector<failed_udp_item>& udp_failures = *new std::vector<failed_udp_item>;

static void log_udp_open_failed(const udp_service& service, const socket_address& a, int error)
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format4(line, "Could not open UDP port %d for %s (%s: %s), retrying at every keep-alive tick",
                format_arg_int(a.port), format_arg_cstr(service.name),
                format_arg_string(format_ip_address(a.address, true)),
                format_arg_cstr(error != 0 ? strerror(error) : "failed"));
    log_general(0, line);
}

// The socket is left closed when the open fails, and the item waits for
// the next keep-alive tick.
static void open_udp_item(udp_socket& s, const udp_service& service, const socket_address& a, int number)
{
    errno = 0;
    if (!udp_open_socket(s, a.port, a.address, true)) {
        int error = errno;
        udp_close(s);
        log_udp_open_failed(service, a, error);
        udp_failures.push_back({ &service, a, number, error });
    }
}

static void forget_udp_failures(const udp_service& service)
{
    udp_failures.erase(std::remove_if(udp_failures.begin(), udp_failures.end(),
                                      [&](const failed_udp_item& f) { return f.service == &service; }),
                       udp_failures.end());
}

static void open_udp_service(const udp_service& service, udp_service_state& state)
{
    str value = ctrl_read_registry(service.setting);
    if (equals(value, state.applied))
        return;
    state.applied = value;
    state.sockets.clear();
    forget_udp_failures(service);
    for (const str& item : parse_listen_list(value)) {
        socket_address a;
        if (!openable_item(item, service.name, a))
            continue;
        udp_socket s;
        open_udp_item(s, service, a, -1);
        if (s.fd >= 0)
            state.sockets.push_back(std::move(s));
    }
}

void open_snmp_port() { open_udp_service(snmp_service, snmp_state); }
void open_tftp_port() { open_udp_service(tftp_service, tftp_state); }
void open_syslog_port() { open_udp_service(syslog_service, syslog_state); }

static void add_sip_socket(int number, const socket_address& a, udp_socket&& s, const str& tos,
                           bool join_multicast)
{
    static const str multicast_group = parse_ip_address(str_from_cstr("224.0.1.75"));
    udp_set_tos(s, tos);
    // One socket takes every phone's and trunk's requests and answers: a
    // burst of call set-ups overflowed the default buffer (about 200 KiB),
    // and a lost 200 to our INVITE left that leg unanswered for good.
    udp_set_receive_buffer(s, SIP_UDP_RECEIVE_BUFFER);
    if (a.port == 5060 && string_length(a.address) == 4 && join_multicast)
        udp_join_multicast(s, multicast_group, a.address);
    sip_sockets.emplace(number, std::move(s));
}

void open_sip_udp_port()
{
    str value = ctrl_read_registry(sip_service.setting);
    if (equals(value, sip_applied))
        return;
    sip_applied = value;
    sip_sockets.clear();
    forget_udp_failures(sip_service);
    str tos = ctrl_read_registry(SETTING_TOS_SIP);
    bool join_multicast = equals_cstr(ctrl_read_registry(SETTING_IP_DHCP_MONITOR), "67");
    // A failed item keeps its number, so the other sockets keep theirs
    // when one address goes away.
    int number = 0;
    for (const str& item : parse_listen_list(value)) {
        socket_address a;
        if (openable_item(item, sip_service.name, a)) {
            udp_socket s;
            open_udp_item(s, sip_service, a, number);
            if (s.fd >= 0)
                add_sip_socket(number, a, std::move(s), tos, join_multicast);
        }
        number++;
    }
}

void retry_listen_ports()
{
    mutex_must_own(ctrl_run_mutex, "retry_listen_ports", 1);
    if (!tcp_failures.empty()) {
        retrying_ports = true;
        for (int i = 0; i < TCP_PORT_SETTING_COUNT; i++)
            http_set_port2(ctrl_read_registry(tcp_port_settings[i].setting), tcp_port_settings[i].tls,
                           tcp_port_settings[i].type);
        retrying_ports = false;
    }
    std::vector<failed_udp_item> waiting;
    waiting.swap(udp_failures);
    str tos = ctrl_read_registry(SETTING_TOS_SIP);
    bool join_multicast = equals_cstr(ctrl_read_registry(SETTING_IP_DHCP_MONITOR), "67");
    for (failed_udp_item& f : waiting) {
        udp_socket s;
        errno = 0;
        if (!udp_open_socket(s, f.address.port, f.address.address, false)) {
            int error = errno;
            udp_close(s);
            if (error != f.error)
                log_udp_open_failed(*f.service, f.address, error);
            f.error = error;
            udp_failures.push_back(f);
            continue;
        }
        str service = str_from_cstr(" for ");
        append_cstr(service, f.service->name);
        append(service, nul_byte_str);
        log_reopened("UDP", f.address, c_str(service));
        if (f.service == &sip_service)
            add_sip_socket(f.number, f.address, std::move(s), tos, join_multicast);
        else if (f.service == &snmp_service)
            snmp_state.sockets.push_back(std::move(s));
        else if (f.service == &tftp_service)
            tftp_state.sockets.push_back(std::move(s));
        else if (f.service == &syslog_service)
            syslog_state.sockets.push_back(std::move(s));
    }
}

std::vector<udp_socket>& snmp_sockets() { return snmp_state.sockets; }
std::vector<udp_socket>& tftp_sockets() { return tftp_state.sockets; }
std::vector<udp_socket>& syslog_sockets() { return syslog_state.sockets; }
std::map<int, udp_socket>& sip_udp_sockets() { return sip_sockets; }

udp_socket* sip_udp_socket(int number)
{
    auto it = sip_sockets.find(number);
    return it == sip_sockets.end() ? nullptr : &it->second;
}

// --- ports and hosts for links -----------------------------------------------------

// A number outside 1..65535 makes no link; the listener for it was
// opened on the replacement port, which the fallback also gives.
static int link_port(int setting, int fallback, const char* site)
{
    mutex_must_own(ctrl_run_mutex, site, 1);
    for (const str& word : blank_words(ctrl_read_registry(setting))) {
        int64_t port = is_number(word) ? to_long(word) : to_long(address_port_part(word));
        if (port_is_usable(port))
            return static_cast<int>(port);
    }
    return fallback;
}

int http_port_number() { return link_port(SETTING_IP_HTTP_PORT, 80, "http_port_number"); }
int https_port_number() { return link_port(SETTING_IP_HTTPS_PORT, 443, "https_port_number"); }

static bool is_web_listener(const listener& l)
{
    return l.type == ACCEPT_KIND_HTTP || l.type == LISTENER_TYPE_HTTP;
}

str http_identity(const str& destination, bool tls)
{
    mutex_must_own(ctrl_run_mutex, "http_identity", 1);
    int default_port = tls ? 443 : 80;
    int port = default_port;
    for (const listener& l : listeners)
        if (l.socket != nullptr && is_web_listener(l) && l.tls == tls)
            port = l.socket->port;
    str local = get_ip_adr(destination);
    if (string_is_empty(local)) {
        str host = str_from_cstr("localhost");
        if (port != default_port) {
            append_char(host, ':');
            append(host, str_from_int(port));
        }
        return host;
    }
    if (port == default_port)
        return format_ip_address(local, true);
    socket_address a;
    a.address = local;
    a.port = port;
    return format_ip_port(a);
}

static const listener* first_listener(bool ldap, bool tls, const str& address)
{
    for (const listener& l : listeners) {
        bool kind = ldap ? l.type == ACCEPT_KIND_LDAP : is_web_listener(l);
        if (kind && l.socket != nullptr && l.tls == tls &&
            string_length(l.socket->address) == string_length(address))
            return &l;
    }
    return nullptr;
}

int get_http_port(bool tls, const str& address)
{
    mutex_must_own(ctrl_run_mutex, "get_http_port", 1);
    const listener* l = first_listener(false, tls, address);
    return l == nullptr ? 0 : l->socket->port;
}

str get_http_port_text(bool tls, const str& address)
{
    int port = get_http_port(tls, address);
    return port == 0 ? str() : str_from_int(port);
}

str get_ldap_port(bool tls, const str& address)
{
    mutex_must_own(ctrl_run_mutex, "get_ldap_port", 1);
    const listener* l = first_listener(true, tls, address);
    return l == nullptr ? str() : str_from_int(l->socket->port);
}

// --- the main loop's part ------------------------------------------------------------

listen_port_handlers listen_port_hooks = { nullptr, nullptr, nullptr, sip_udp_receive };
static listen_port_handlers& handlers = listen_port_hooks;

void listen_ports_set_handlers(const listen_port_handlers& h)
{
    handlers.snmp = h.snmp;
    handlers.syslog = h.syslog;
    handlers.tftp = h.tftp;
    handlers.sip = h.sip != nullptr ? h.sip : sip_udp_receive;
}

static void add_udp_sockets(pollset& set, const std::vector<udp_socket>& sockets)
{
    for (const udp_socket& s : sockets)
        pollset_add(set, s.fd, true, false);
}

// A handler may change the list, so the walks go by index and take the
// socket afresh each time.
static udp_socket* readable_socket(std::vector<udp_socket>& sockets, size_t i, const pollset& set)
{
    if (i >= sockets.size())
        return nullptr;
    udp_socket& s = sockets[i];
    return s.fd >= 0 && pollset_readable(set, s.fd) ? &s : nullptr;
}

// Empty datagrams (passing errors) are not handed on.
static bool receive_one(udp_socket& s, str& datagram, socket_address& source)
{
    return udp_receive_packet(s, datagram, source) && !string_is_empty(datagram);
}

static void snmp_add(pollset& set) { add_udp_sockets(set, snmp_state.sockets); }

static void snmp_serve(const pollset& set, int64_t pass_ns)
{
    static traffic_series counted("snmp");
    for (size_t i = 0; i < snmp_state.sockets.size(); i++) {
        udp_socket* s = readable_socket(snmp_state.sockets, i, set);
        str datagram;
        socket_address source;
        if (s == nullptr || !receive_one(*s, datagram, source))
            continue;
        // The agent answers or drops what the access lists do not count.
        if (string_length(datagram) >= 5 && acl_permits(source, ACL_TYPE_HTTP))
            counted.add(1, pass_ns);
        if (handlers.snmp != nullptr)
            handlers.snmp(*s, datagram, source);
    }
}

static void syslog_add(pollset& set) { add_udp_sockets(set, syslog_state.sockets); }

static void syslog_serve(const pollset& set, int64_t)
{
    for (size_t i = 0; i < syslog_state.sockets.size(); i++) {
        udp_socket* s = readable_socket(syslog_state.sockets, i, set);
        str datagram;
        socket_address source;
        if (s != nullptr && receive_one(*s, datagram, source))
            if (handlers.syslog != nullptr)
                handlers.syslog(source, datagram);
    }
}

static void tftp_add(pollset& set) { add_udp_sockets(set, tftp_state.sockets); }

static void tftp_serve(const pollset& set, int64_t pass_ns)
{
    static traffic_series counted("tftp");
    for (size_t i = 0; i < tftp_state.sockets.size(); i++) {
        udp_socket* s = readable_socket(tftp_state.sockets, i, set);
        str datagram;
        socket_address source;
        if (s == nullptr || !receive_one(*s, datagram, source))
            continue;
        // A blocked source gets no answer at all.
        if (!acl_permits(source, ACL_TYPE_HTTP))
            continue;
        counted.add(1, pass_ns);
        if (handlers.tftp != nullptr)
            handlers.tftp(*s, datagram, source);
    }
}

static void sip_add(pollset& set)
{
    for (const auto& entry : sip_sockets)
        pollset_add(set, entry.second.fd, true, false);
}

// Each readable socket is drained, up to UDP_DRAIN_MAX datagrams so a
// flood on one port cannot hold the loop; the rest waits for the next
// pass. The socket is looked up again after every datagram, since the
// handler may reopen the SIP ports.
static void sip_serve(const pollset& set, int64_t pass_ns)
{
    static traffic_series all("sip_all");
    static traffic_series udp("sip_udp");
    for (auto it = sip_sockets.begin(); it != sip_sockets.end();) {
        int number = it->first;
        if (it->second.fd >= 0 && pollset_readable(set, it->second.fd)) {
            for (int n = 0; n < UDP_DRAIN_MAX; n++) {
                udp_socket* s = sip_udp_socket(number);
                str datagram;
                socket_address source;
                if (s == nullptr || !udp_receive_packet(*s, datagram, source))
                    break;
                if (string_is_empty(datagram))
                    continue;
                all.add(1, pass_ns);
                udp.add(1, pass_ns);
                socket_address local = udp_local_address_for(*s, source.address);
                handlers.sip(number, datagram, source, local);
            }
        }
        it = sip_sockets.upper_bound(number);
    }
}

static void listeners_add(pollset& set)
{
    for (const listener& l : listeners)
        if (l.socket != nullptr)
            pollset_add(set, l.socket->fd, true, false);
}

// Connections one listener may take in one pass. With one per pass, a burst
// (phones reconnecting after a restart, one connection per call from a load
// tool) outruns the backlog of 10 and the kernel drops SYNs, each costing the
// client a one-second retry.
static const int accepts_per_pass = 64;

static bool still_pending(pollset& probe, int fd)
{
    pollset_clear(probe);
    pollset_add(probe, fd, true, false);
    return pollset_wait(probe, 0) > 0 && pollset_readable(probe, fd);
}

static void listeners_serve(const pollset& set, int64_t pass_ns)
{
    static const str label = str_from_cstr("HTTP fork");
    static traffic_series syn("tcp_syn");
    static pollset probe;
    for (size_t i = 0; i < listeners.size(); i++) {
        const listener& l = listeners[i];
        if (l.socket == nullptr || l.socket->fd < 0 || !pollset_readable(set, l.socket->fd))
            continue;
        // Its own reference, so the accept path may change the list.
        accept_listener a = { tcp_listen_socket_copy(l.socket), l.type, l.tls };
        for (int n = 0; n < accepts_per_pass; n++) {
            // Only while one is queued: an accept that would block is logged
            // as a failed one.
            if (n > 0 && (a.socket->fd < 0 || !still_pending(probe, a.socket->fd)))
                break;
            resource_usage scope;
            resource_usage_begin(scope, label);
            accept_connections(a);
            resource_usage_end(scope);
            syn.add(1, pass_ns);
        }
        tcp_listen_socket_destroy(a.socket);
    }
}

void listen_ports_install_sources()
{
    control_loop_set_source(CONTROL_SNMP, control_source{ snmp_add, snmp_serve });
    control_loop_set_source(CONTROL_SYSLOG, control_source{ syslog_add, syslog_serve });
    control_loop_set_source(CONTROL_TFTP_REQUEST, control_source{ tftp_add, tftp_serve });
    control_loop_set_source(CONTROL_SIP_UDP, control_source{ sip_add, sip_serve });
    control_loop_set_source(CONTROL_LISTENERS, control_source{ listeners_add, listeners_serve });
}

// --- the start's summary ----------------------------------------------------------

namespace {

struct summary_entry {
    str address; // "0.0.0.0:5060"
    str kinds;   // "udp/tcp"
    bool listening;
};

// Items of a setting as the summary names them; invalid ones were logged
// when they were applied and are left out here.
std::vector<socket_address> summary_items(int setting)
{
    std::vector<socket_address> out;
    bool was = retrying_ports;
    retrying_ports = true;
    for (const str& item : parse_listen_list(ctrl_read_registry(setting))) {
        socket_address a;
        if (openable_item(item, "", a))
            out.push_back(a);
    }
    retrying_ports = was;
    return out;
}

bool udp_item_failed(const udp_service& service, const socket_address& a)
{
    for (const failed_udp_item& f : udp_failures)
        if (f.service == &service && f.address.port == a.port && equals(f.address.address, a.address))
            return true;
    return false;
}

bool tcp_item_listening(bool tls, int type, const socket_address& a)
{
    for (const listener& l : listeners)
        if (listener_matches(l, tls, type, a))
            return true;
    return false;
}

// One kind of one address: joins an earlier entry of the same address and
// state ("udp" and "tcp" on 0.0.0.0:5060 become "udp/tcp").
void add_entry(std::vector<summary_entry>& entries, const char* kind, const socket_address& a, bool listening,
               bool join)
{
    str address = format_ip_port(a);
    if (join) {
        for (summary_entry& e : entries) {
            if (equals(e.address, address) && e.listening == listening) {
                append_char(e.kinds, '/');
                append_cstr(e.kinds, kind);
                return;
            }
        }
    }
    entries.push_back({ address, str_from_cstr(kind), listening });
}

str summary_line(const char* service, const std::vector<summary_entry>& entries, bool as_urls)
{
    str line = str_from_cstr(service);
    append_cstr(line, ": ");
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0)
            append_cstr(line, ", ");
        append(line, entries[i].kinds);
        append_cstr(line, as_urls ? "://" : " ");
        append(line, entries[i].address);
        if (!entries[i].listening)
            append_cstr(line, " (not listening)");
    }
    return line;
}

} // namespace

std::vector<str> listen_summary_lines()
{
    mutex_must_own(ctrl_run_mutex, "listen_summary_lines", 1);
    std::vector<str> lines;
    std::vector<summary_entry> web, sip, ldap, others;
    for (const socket_address& a : summary_items(SETTING_IP_HTTP_PORT))
        add_entry(web, "http", a, tcp_item_listening(false, ACCEPT_KIND_HTTP, a), false);
    for (const socket_address& a : summary_items(SETTING_IP_HTTPS_PORT))
        add_entry(web, "https", a, tcp_item_listening(true, ACCEPT_KIND_HTTP, a), false);
    for (const socket_address& a : summary_items(SETTING_IP_SIP_UDP_PORT))
        add_entry(sip, "udp", a, !udp_item_failed(sip_service, a), true);
    for (const socket_address& a : summary_items(SETTING_IP_SIP_TCP_PORT))
        add_entry(sip, "tcp", a, tcp_item_listening(false, ACCEPT_KIND_SIP, a), true);
    for (const socket_address& a : summary_items(SETTING_IP_SIP_TLS_PORT))
        add_entry(sip, "tls", a, tcp_item_listening(true, ACCEPT_KIND_SIP, a), true);
    for (const socket_address& a : summary_items(SETTING_IP_LDAP_PORT))
        add_entry(ldap, "ldap", a, tcp_item_listening(false, ACCEPT_KIND_LDAP, a), false);
    for (const socket_address& a : summary_items(SETTING_IP_LDAPS_PORT))
        add_entry(ldap, "ldaps", a, tcp_item_listening(true, ACCEPT_KIND_LDAP, a), false);
    for (const socket_address& a : summary_items(SETTING_IP_FTP_PORT))
        add_entry(others, "ftp", a, tcp_item_listening(false, ACCEPT_KIND_FTP, a), false);
    static const struct {
        const udp_service* service;
        const char* kind;
    } udp_others[] = { { &snmp_service, "snmp" }, { &tftp_service, "tftp" }, { &syslog_service, "syslog" } };
    for (const auto& u : udp_others)
        for (const socket_address& a : summary_items(u.service->setting))
            add_entry(others, u.kind, a, !udp_item_failed(*u.service, a), false);
    if (!web.empty())
        lines.push_back(summary_line("Web", web, true));
    if (!sip.empty())
        lines.push_back(summary_line("SIP", sip, false));
    if (!ldap.empty())
        lines.push_back(summary_line("LDAP", ldap, true));
    if (!others.empty())
        lines.push_back(summary_line("Other services", others, false));
    return lines;
}

str listen_ready_url()
{
    mutex_must_own(ctrl_run_mutex, "listen_ready_url", 1);
    static const struct {
        int setting;
        bool tls;
        const char* scheme;
        int default_port;
    } kinds[] = { { SETTING_IP_HTTPS_PORT, true, "https", 443 }, { SETTING_IP_HTTP_PORT, false, "http", 80 } };
    static const str any4 = str_fill_byte(0, 4);
    static const str any6 = str_fill_byte(0, 16);
    for (const auto& k : kinds) {
        for (const socket_address& a : summary_items(k.setting)) {
            if (!tcp_item_listening(k.tls, ACCEPT_KIND_HTTP, a))
                continue;
            // An address of every interface is reached here as localhost.
            bool any = string_is_empty(a.address) || equals(a.address, any4) || equals(a.address, any6);
            str url = str_from_cstr(k.scheme);
            append_cstr(url, "://");
            append(url, any ? str_from_cstr("localhost")
                            : format_ip_address(a.address, string_length(a.address) == 16));
            if (a.port != k.default_port) {
                append_char(url, ':');
                append(url, str_from_int(a.port));
            }
            append_char(url, '/');
            return url;
        }
    }
    return str();
}
