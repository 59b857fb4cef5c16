// Syslog client: one UDP socket aimed at the configured server, one datagram
// per log entry in the classic BSD layout (no tag, no process id).
#include "runtime/syslog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/format.h"
#include "runtime/log.h"

syslog_client global_syslog;

static const char* const month_abbreviations[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

syslog_client::~syslog_client()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

namespace {

struct client_lock {
    explicit client_lock(syslog_client& c) : client(c) { pthread_mutex_lock(&client.lock); }
    ~client_lock() { pthread_mutex_unlock(&client.lock); }
    syslog_client& client;
};

void log_app(int level, const char* format, const str& destination)
{
    if (!log_enabled(LOG_APP, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(destination));
    log_add_message_global(LOG_APP, level, 0, line, empty_str);
}

void log_app_text(int level, const char* text)
{
    if (log_enabled(LOG_APP, level))
        log_add_message_global(LOG_APP, level, 0, str_from_cstr(text), empty_str);
}

str local_host_name()
{
    char buffer[128];
    if (gethostname(buffer, sizeof buffer) != 0)
        return str_from_cstr("unknown-pbx");
    buffer[sizeof buffer - 1] = '\0'; // a cut name need not be terminated
    return str_from_cstr(buffer);
}

// "host", "host:port", "[v6]" or "[v6]:port". A bare IPv6 literal has
// colons of its own, so it is taken whole with the default port.
void split_destination(const str& destination, str& host, int& port)
{
    str text = trim(destination, blank_chars);
    port = 0;
    str whole = text;
    append(whole, nul_byte_str);
    in6_addr probe;
    if (inet_pton(AF_INET6, c_str(whole), &probe) == 1) {
        host = text;
    } else {
        int colon = -1;
        bool bracket = false;
        for (int i = 0; i < string_length(text); i++) {
            int c = string_char_at(text, i);
            if (c == '[')
                bracket = true;
            else if (c == ']')
                bracket = false;
            else if (c == ':' && !bracket)
                colon = i;
        }
        if (colon >= 0) {
            host = trim(str_left(text, colon), blank_chars);
            port = to_int(substr_from(text, colon + 1));
        } else {
            host = text;
        }
    }
    if (port <= 0 || port > 65535)
        port = SYSLOG_DEFAULT_PORT;
}

// 4 or 16 raw bytes of an IP literal (brackets allowed); empty for a name.
str parse_literal(const str& host)
{
    str inner = host;
    if (string_length(inner) >= 3 && string_char_at(inner, 0) == '[' &&
        string_char_at(inner, string_length(inner) - 1) == ']')
        inner = substr(inner, 1, string_length(inner) - 2);
    append(inner, nul_byte_str);
    unsigned char raw[16];
    if (inet_pton(AF_INET, c_str(inner), raw) == 1)
        return str_from_bytes(raw, 4);
    if (inet_pton(AF_INET6, c_str(inner), raw) == 1)
        return str_from_bytes(raw, 16);
    return empty_str;
}

// A non-blocking socket on the wildcard address of the family, any port.
int open_socket(bool ipv6)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    if (ipv6) {
        sockaddr_in6 any = {};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        rc = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    if (rc != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

int syslog_severity(int level)
{
    if (level <= 4)
        return level < 0 ? 0 : level;
    if (level <= 6)
        return 5;
    if (level == 7)
        return 6;
    return 7;
}

void syslog_configure(syslog_client& client, const str& destination)
{
    if (string_is_empty(destination)) {
        client.configured.store(false, std::memory_order_relaxed);
        log_app_text(7, "syslog is disabled on the PBX");
        return;
    }
    str host_name = local_host_name();
    str host;
    int port;
    split_destination(destination, host, port);
    str address = parse_literal(host);
    if (string_is_empty(address)) {
        // Names are not resolved here: rather than send to 0.0.0.0, the
        // destination is refused.
        client.configured.store(false, std::memory_order_relaxed);
        log_app(0, "syslog server %s is not an IP address, not usable", destination);
        return;
    }
    int fd = open_socket(string_length(address) == 16);
    int open_error = errno;
    {
        client_lock hold(client);
        if (client.fd >= 0)
            close(client.fd);
        client.fd = fd;
        client.address = address;
        client.port = port;
        client.host_name = host_name;
    }
    if (fd < 0 && log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "syslog: cannot open a UDP socket (errno=%d), messages are not sent",
                    format_arg_int(open_error));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
    log_app(1, "syslog messages will be sent to %s", destination);
    // Also after a failed open: sends then fail quietly until the next
    // configuration.
    client.configured.store(true, std::memory_order_relaxed);
}

void syslog_send(syslog_client& client, int level, const str& text, const str& attachment,
                 const struct tm& local)
{
    if (!client.configured.load(std::memory_order_relaxed))
        return;
    int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    str datagram;
    str_format2(datagram, "<%03d>%s ", format_arg_int(syslog_severity(level) + SYSLOG_FACILITY * 8),
                format_arg_cstr(month_abbreviations[month]));
    append(datagram, str_from_int(local.tm_mday, 2));
    append_char(datagram, ' ');
    append(datagram, str_from_int(local.tm_hour, 2));
    append_char(datagram, ':');
    append(datagram, str_from_int(local.tm_min, 2));
    append_char(datagram, ':');
    append(datagram, str_from_int(local.tm_sec, 2));

    client_lock hold(client);
    if (client.fd < 0)
        return;
    append_char(datagram, ' ');
    append(datagram, client.host_name);
    append_char(datagram, ' ');
    append(datagram, text);
    append_char(datagram, ' ');
    append(datagram, attachment);
    int length = string_length(datagram);
    if (length > SYSLOG_MAX_DATAGRAM)
        length = SYSLOG_MAX_DATAGRAM;

    sockaddr_storage to = {};
    socklen_t to_length;
    if (string_length(client.address) == 16) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(client.port));
        memcpy(&a->sin6_addr, str_peek(client.address), 16);
        to_length = sizeof *a;
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(client.port));
        memcpy(&a->sin_addr, str_peek(client.address), 4);
        to_length = sizeof *a;
    }
    // A lost datagram is what syslog over UDP accepts; the result is not
    // looked at and a full buffer never blocks the logging thread.
    ssize_t sent = sendto(client.fd, str_peek(datagram), static_cast<size_t>(length),
                          MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), to_length);
    (void)sent;
}

bool syslog_is_configured(const syslog_client& client)
{
    return client.configured.load(std::memory_order_relaxed);
}

str syslog_host_name(syslog_client& client)
{
    client_lock hold(client);
    return client.host_name;
}
