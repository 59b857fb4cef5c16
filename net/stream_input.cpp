// Stream input: access check, TLS, size limit, protocol detection and the
// dispatch to the protocol handlers; the HTTP requests are framed here.
#include "net/stream_input.h"

#include <cstring>

#include "config/settings.h"
#include "core/format.h"
#include "crypto/tls_record.h"
#include "net/access_list.h"
#include "net/sip_input.h"
#include "net/traffic_counts.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "net/tunnel.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/tcp.h"
#include "runtime/trace_mutex.h"

// Statistics.

// Filled by web_install(), provisioning_install() and integrations_install();
// the network layer's own SIP and tunnel readers are there from the start.
stream_input_services stream_input_hooks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sip_stream_input, tunnel_input,
};

namespace {

// One resource-usage scope for the lifetime of the object.
class usage_scope {
public:
    usage_scope(const str& label, const str& detail) { resource_usage_begin2(scope_, label, detail); }
    ~usage_scope() { resource_usage_end(scope_); }
    usage_scope(const usage_scope&) = delete;
    usage_scope& operator=(const usage_scope&) = delete;

private:
    resource_usage scope_;
};

} // namespace

// --- statistics ---------------------------------------------------------------

static void count_http(bool tls, int64_t now_ns)
{
    static traffic_series all("http_all");
    static traffic_series over_tls("http_tls");
    static traffic_series over_tcp("http_tcp");
    all.add(1, now_ns);
    (tls ? over_tls : over_tcp).add(1, now_ns);
}

static void count_sip(bool tls, int64_t now_ns)
{
    static traffic_series all("sip_all");
    static traffic_series over_tls("sip_tls");
    static traffic_series over_tcp("sip_tcp");
    all.add(1, now_ns);
    (tls ? over_tls : over_tcp).add(1, now_ns);
}

// --- the steps ------------------------------------------------------------------

static void take_bytes(connection& c, const str& bytes)
{
    if (!c.tls) {
        append(c.input, bytes);
        return;
    }
    static const str tls_label = str_from_cstr("TLS");
    usage_scope scope(tls_label, empty_str);
    append(c.input, tls_receive(c.tls_state, bytes));
    // The handshake answer the input produced. A real socket's output goes
    // out from the poll loop, which now sees it queued; a tunnel has no
    // poll entry, so its records are pushed at once.
    str records = tls_send(c.tls_state, empty_str);
    if (string_is_empty(records))
        return;
    tcp_append_pdu(c.tcp, records);
    if (tcp_is_virtual(c.tcp))
        connection_flush(c);
}

static int64_t stream_input_limit()
{
    str value = ctrl_read_registry(SETTING_MAX_TCP_LENGTH);
    return string_is_empty(value) ? 16777216 : to_long(value);
}

static bool input_over_limit(connection& c)
{
    int length = string_length(c.input);
    if (length <= STREAM_INPUT_FREE_BYTES)
        return false;
    // Without the session map nobody is an administrator.
    if (stream_input_hooks.find_http_session == nullptr)
        return length > stream_input_limit();
    int level = stream_input_hooks.find_http_session(c).level;
    if (level == SESSION_ADMINISTRATOR || level == SESSION_ADMIN)
        return false;
    return length > stream_input_limit();
}

static void refuse_oversized(connection& c)
{
    static const str status = str_from_cstr("413 Request entity too large");
    static const str heading = str_from_cstr("The request was too long");
    c.status = 413;
    str_clear(c.input);
    if (stream_input_hooks.send_error_page != nullptr)
        stream_input_hooks.send_error_page(c, status, heading, empty_str);
}

static bool starts_with_tunnel_magic(const str& input)
{
    return string_length(input) >= 4 && memcmp(str_peek(input), "ZRB!", 4) == 0;
}

// Decided once, from the first bytes: the tunnel magic must come whole;
// an upper-case letter after leading line ends starts an HTTP request
// line; two zero bytes with "<" as the ninth byte start a CSTA frame (two
// zero bytes, a 16-bit length, four characters, then XML). Anything else
// waits for more bytes.
static void detect_protocol(connection& c)
{
    if (starts_with_tunnel_magic(c.input)) {
        if (log_enabled(LOG_WEBSERVER, 5)) {
            str line;
            str_format1(line, "Tunnel: New connection from %s", format_arg_record(tcp_peer_address(c.tcp)));
            log_add_message_global(LOG_WEBSERVER, 5, c.domain_id, line, empty_str);
        }
        c.protocol = CONNECTION_TUNNEL;
        c.input = substr_from(c.input, 4);
        return;
    }
    str rest = trim_left_set(c.input, blank_chars);
    if (string_is_empty(rest))
        return;
    int first = string_char_at(rest, 0);
    if (first >= 'A' && first <= 'Z')
        c.protocol = CONNECTION_HTTP;
    else if (string_length(rest) >= 9 && first == 0 && string_char_at(rest, 1) == 0 &&
             string_char_at(rest, 8) == '<')
        c.protocol = CONNECTION_CSTA;
}

static bool expects_continue(const str& expect)
{
    int semicolon = find_char(expect, ';');
    str value = semicolon < 0 ? expect : str_left(expect, semicolon);
    return equals_nocase_cstr(trim(value, blank_chars), "100-continue");
}

// The version of the request line: its third word.
static str request_version(const str& input)
{
    str line = substr_from(input, skip_leading_newlines(input));
    int end = 0;
    int length = string_length(line);
    const char* p = str_peek(line);
    while (end < length && p[end] != '\r' && p[end] != '\n')
        end++;
    return word_by_set(str_left(line, end), 2, space_str);
}

static void send_continue(connection& c)
{
    str answer;
    str_format1(answer, "%s 100 Continue\r\n\r\n", format_arg_string(request_version(c.input)));
    send(c, answer);
    c.continue_sent = 1;
}

// A request that can never be framed (a header block past its cap, a bad
// Content-Length, a chunked body) gets one answer and the connection closes
// once it is out; its remaining bytes are never read as further requests.
static void refuse_unframeable(connection& c)
{
    static const str status = str_from_cstr("400 Bad Request");
    static const str heading = str_from_cstr("The request could not be read");
    str_clear(c.input);
    c.close_after_output = 1;
    if (stream_input_hooks.send_error_page != nullptr)
        stream_input_hooks.send_error_page(c, status, heading, empty_str);
}

// Serves every complete request in the input, in order. Stops when the
// router deleted the connection, upgraded it to another protocol (the rest
// of the input is that protocol's), or marked it to close (RFC 9112 9.6:
// no further requests are processed then).
static void serve_http(connection& c, int64_t now_ns)
{
    static const str label = str_from_cstr("TCP HTTP");
    int32_t id = c.id;
    bool in_map = find_connection(id) == &c;
    while (!string_is_empty(c.input) && c.protocol == CONNECTION_HTTP && !c.close_after_output) {
        str request, expect;
        // Body sizes are bounded by the input limit above, not by the framing.
        frame_result framed = http_stream_frame(c.input, request, expect, HTTP_HEADER_MAX_BYTES, INT32_MAX);
        if (framed == FRAME_BAD) {
            refuse_unframeable(c);
            return;
        }
        if (!c.continue_sent && expects_continue(expect))
            send_continue(c);
        if (framed != FRAME_DONE)
            return;
        int skipped = skip_leading_newlines(c.input);
        c.input = substr_from(c.input, skipped + string_length(request));
        count_http(c.tls, now_ns);
        {
            usage_scope scope(label, request);
            if (stream_input_hooks.route_http_request != nullptr)
                stream_input_hooks.route_http_request(c, request);
        }
        if (in_map && find_connection(id) != &c)
            return;
        c.continue_sent = 0;
    }
}

static void dispatch(connection& c, int64_t now_ns)
{
    static const str sip_label = str_from_cstr("TCP SIP");
    static const str websocket_label = str_from_cstr("TCP Websocket");
    static const str ldap_label = str_from_cstr("TCP LDAP");
    static const str csta_label = str_from_cstr("TCP CSTA");
    static const str ftp_label = str_from_cstr("TCP FTP");
    static const str tunnel_label = str_from_cstr("TCP TUNNEL");
    switch (c.protocol) {
    case CONNECTION_SIP: {
        count_sip(c.tls, now_ns);
        usage_scope scope(sip_label, c.input);
        if (stream_input_hooks.sip_stream_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.sip_stream_input(c);
        return;
    }
    case CONNECTION_WEBSOCKET: {
        count_http(c.tls, now_ns);
        usage_scope scope(websocket_label, c.input);
        if (stream_input_hooks.websocket_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.websocket_input(c);
        return;
    }
    case CONNECTION_LDAP: {
        static traffic_series series("ldap");
        series.add(1, now_ns);
        usage_scope scope(ldap_label, c.input);
        if (stream_input_hooks.ldap_on_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.ldap_on_input(c);
        return;
    }
    case CONNECTION_CSTA: {
        static traffic_series series("csta");
        series.add(1, now_ns);
        usage_scope scope(csta_label, c.input);
        if (stream_input_hooks.csta_stream_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.csta_stream_input(c);
        return;
    }
    case CONNECTION_FTP: {
        static traffic_series series("ftp");
        series.add(1, now_ns);
        usage_scope scope(ftp_label, c.input);
        if (stream_input_hooks.ftp_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.ftp_input(c);
        return;
    }
    case CONNECTION_TUNNEL: {
        usage_scope scope(tunnel_label, c.input);
        if (stream_input_hooks.tunnel_input != nullptr) // without a handler the bytes stay in the input
            stream_input_hooks.tunnel_input(c, now_ns);
        return;
    }
    case CONNECTION_HTTP:
        serve_http(c, now_ns);
        return;
    default:
        return; // not yet known, or FTP data: the bytes stay in the input
    }
}

void on_input(connection& c, const str& bytes, int64_t now_ns)
{
    // A refused peer gets no answer; its bytes vanish.
    if (!acl_permits(tcp_peer_address(c.tcp), 3))
        return;
    mutex_must_own(ctrl_run_mutex, "on_input", 1);
    take_bytes(c, bytes);
    // 413 is final: everything the client sends afterwards is discarded
    // until the idle timer or the client ends the connection.
    if (c.status == 413) {
        str_clear(c.input);
        return;
    }
    if (input_over_limit(c)) {
        refuse_oversized(c);
        return;
    }
    if (c.protocol == CONNECTION_DETECT)
        detect_protocol(c);
    dispatch(c, now_ns);
}
