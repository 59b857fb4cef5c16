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
#include "runtime/timer.h"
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

// A refusal before any request was routed still needs a version for its
// status line.
static void ensure_version(connection& c)
{
    if (string_is_empty(c.http_version))
        c.http_version = str_from_cstr("HTTP/1.1");
}

// The one answer to a request that is refused before routing; its
// remaining input is dropped.
static void send_refusal(connection& c, const char* status_line, const char* heading_text)
{
    str_clear(c.input);
    ensure_version(c);
    if (stream_input_hooks.send_error_page != nullptr)
        stream_input_hooks.send_error_page(c, str_from_cstr(status_line), str_from_cstr(heading_text), empty_str);
}

static void refuse_oversized(connection& c)
{
    c.status = 413;
    send_refusal(c, "413 Request entity too large", "The request was too long");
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
        clear(c.head_timer);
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
    if (c.protocol == CONNECTION_CSTA)
        clear(c.head_timer);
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

// A request that can never be framed (a bad Content-Length, a chunked
// body) gets one answer and the connection closes once it is out; its
// remaining bytes are never read as further requests.
static void refuse_unframeable(connection& c)
{
    c.close_after_output = 1;
    send_refusal(c, "400 Bad Request", "The request could not be read");
}

// RFC 6585 5: a head past the cap is refused as such, so the client knows
// that fewer or shorter header fields would be served. Like 413 it is
// final: the rest of that head is discarded, never read as a request, and
// the connection stays until the client closes it, so the answer is not
// lost to a reset while the client is still sending.
static void refuse_head_too_large(connection& c)
{
    c.status = 431;
    send_refusal(c, "431 Request Header Fields Too Large", "The request's header fields were too long");
}

// --- chunked request bodies (RFC 9112 7.1) ------------------------------------------

// The body limit of a de-chunked request: the input limit, which system
// administrators do not have.
static int64_t chunked_body_limit(connection& c)
{
    if (stream_input_hooks.find_http_session != nullptr) {
        int level = stream_input_hooks.find_http_session(c).level;
        if (level == SESSION_ADMINISTRATOR || level == SESSION_ADMIN)
            return INT32_MAX;
    }
    return stream_input_limit();
}

// Whether the head's only transfer coding is chunked. Other codings are
// left to http_stream_frame, which refuses every Transfer-Encoding.
static bool is_chunked_request(const str& head)
{
    static const str name = str_from_cstr("Transfer-Encoding");
    return equals_nocase_cstr(header_block_value(head, name, ':', blank_chars), "chunked");
}

enum chunk_check { CHUNKS_MORE, CHUNKS_DONE, CHUNKS_BAD, CHUNKS_TOO_LONG };

// Longest chunk-size line (size, extensions) and trailer block read.
constexpr int CHUNK_LINE_MAX = 4096;

// The end of the CRLF-terminated line at r[at..]: the offset behind its LF;
// 0 while incomplete, -1 when it is too long or ends in a bare LF.
static int chunk_line_end(const str& r, int at)
{
    const char* p = str_peek(r);
    int length = string_length(r);
    int stop = length - at > CHUNK_LINE_MAX ? at + CHUNK_LINE_MAX : length;
    for (int i = at; i < stop; i++) {
        if (p[i] != '\n')
            continue;
        return i > at && p[i - 1] == '\r' ? i + 1 : -1;
    }
    return length - at > CHUNK_LINE_MAX ? -1 : 0;
}

// Hex digits up to ';' or blanks (extensions are ignored); -1 when none or
// not hex, and anything over limit as limit + 1.
static int64_t chunk_size(const str& r, int at, int line_end, int64_t limit)
{
    const char* p = str_peek(r);
    int64_t size = 0;
    int digits = 0;
    int i = at;
    for (; i < line_end - 2; i++) {
        int ch = static_cast<unsigned char>(p[i]);
        int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (v < 0)
            break;
        digits++;
        if (size <= limit)
            size = size * 16 + v;
    }
    if (digits == 0 || (i < line_end - 2 && p[i] != ';' && p[i] != ' ' && p[i] != '\t'))
        return -1;
    return size > limit ? limit + 1 : size;
}

// Walks the chunks of r (the request from its first byte, head length h)
// from where the last call stopped; DONE with end behind the trailers.
static chunk_check check_chunks(connection& c, const str& r, int h, int64_t limit, int& end)
{
    int at = c.chunks_checked > h ? c.chunks_checked : h;
    int length = string_length(r);
    const char* p = str_peek(r);
    for (;;) {
        int line_end = chunk_line_end(r, at);
        if (line_end <= 0)
            return line_end < 0 ? CHUNKS_BAD : CHUNKS_MORE;
        int64_t size = chunk_size(r, at, line_end, limit);
        if (size < 0)
            return CHUNKS_BAD;
        if (c.chunk_data_length + size > limit)
            return CHUNKS_TOO_LONG;
        if (size == 0) {
            // Trailer lines up to an empty one; their fields are dropped.
            int t = line_end;
            for (;;) {
                int e = chunk_line_end(r, t);
                if (e <= 0 || e - line_end > HTTP_HEADER_MAX_BYTES)
                    return e < 0 || e - line_end > HTTP_HEADER_MAX_BYTES ? CHUNKS_BAD : CHUNKS_MORE;
                if (e - t == 2) {
                    end = e;
                    return CHUNKS_DONE;
                }
                t = e;
            }
        }
        int64_t next = line_end + size + 2;
        if (next > length)
            return CHUNKS_MORE;
        if (p[next - 2] != '\r' || p[next - 1] != '\n')
            return CHUNKS_BAD;
        c.chunks_checked = static_cast<int>(next);
        c.chunk_data_length += static_cast<int32_t>(size);
        at = static_cast<int>(next);
    }
}

// The request as if it had come with a Content-Length: the head without
// its Transfer-Encoding lines, the length line, the chunks' data joined.
static str dechunked_request(const str& r, int h, int end, int64_t data_length)
{
    str head;
    int at = 0;
    // Lines up to the empty one that ends the head.
    for (;;) {
        int e = at;
        while (e < h && string_char_at(r, e) != '\n')
            e++;
        str line = substr(r, at, e - at + 1);
        at = e + 1;
        if (string_length(trim(line, blank_chars)) == 0 || at >= h)
            break;
        int colon = find_char(line, ':');
        if (colon > 0 && equals_nocase_cstr(trim(str_left(line, colon), blank_chars), "transfer-encoding"))
            continue;
        append(head, line);
    }
    str length_line;
    str_format1(length_line, "Content-Length: %s\r\n\r\n", format_arg_string(str_from_int(static_cast<int32_t>(data_length))));
    append(head, length_line);
    int pos = h;
    while (pos < end) {
        int line_end = chunk_line_end(r, pos);
        int64_t size = chunk_size(r, pos, line_end, INT32_MAX);
        if (size <= 0)
            break;
        append(head, substr(r, line_end, static_cast<int>(size)));
        pos = line_end + static_cast<int>(size) + 2;
    }
    return head;
}

// --- serving requests ---------------------------------------------------------

static void head_timer_fired(int id)
{
    connection* c = find_connection(id);
    // A web connection that has not said what it speaks is waiting on its
    // first head too.
    if (c == nullptr || (c->protocol != CONNECTION_HTTP && c->protocol != CONNECTION_DETECT))
        return;
    if (log_enabled(LOG_WEBSERVER, 4)) {
        str line;
        str_format1(line, "HTTP: Request head from %s not complete", format_arg_record(tcp_peer_address(c->tcp)));
        log_add_message_global(LOG_WEBSERVER, 4, c->domain_id, line, empty_str);
    }
    delete_connection(id);
}

static int64_t head_time_seconds()
{
    int64_t seconds = to_long(ctrl_read_registry(SETTING_HTTP_HEAD_TIMEOUT));
    return seconds > 0 ? seconds : 20;
}

void arm_head_timer(connection& c)
{
    if (!timer_is_armed(c.head_timer))
        callback(c.head_timer, ctrl_timer_queue, head_time_seconds() * 1000000000,
                 callback_argument_int(head_timer_fired, c.id));
}

static void refuse_chunked_oversize(connection& c)
{
    refuse_oversized(c);
    c.close_after_output = 1;
}

// Cuts the next request out of the input: DONE with the request (a chunked
// one rewritten with a Content-Length) and the bytes it took; MORE; or
// refused and answered (BAD).
static frame_result next_request(connection& c, str& request, int& taken)
{
    int skipped = skip_leading_newlines(c.input);
    str r = substr_from(c.input, skipped);
    int h = find_header_end(r);
    if (h == 0) {
        // The head must come whole within its time from its first byte
        // (from the accept for a connection's first request).
        if (!string_is_empty(r))
            arm_head_timer(c);
    } else {
        clear(c.head_timer);
    }
    if (h > HTTP_HEADER_MAX_BYTES || (h == 0 && string_length(r) >= HTTP_HEADER_MAX_BYTES)) {
        clear(c.head_timer);
        refuse_head_too_large(c);
        return FRAME_BAD;
    }
    str expect;
    str head = h == 0 ? str() : substr(r, 0, h);
    if (h == 0 || !is_chunked_request(head)) {
        // Body sizes are bounded by the input limit above, not by the framing.
        frame_result framed = http_stream_frame(c.input, request, expect, HTTP_HEADER_MAX_BYTES, INT32_MAX);
        if (framed == FRAME_BAD) {
            refuse_unframeable(c);
            return FRAME_BAD;
        }
        if (!c.continue_sent && expects_continue(expect))
            send_continue(c);
        taken = skipped + string_length(request);
        return framed;
    }
    static const str expect_name = str_from_cstr("Expect");
    static const str length_name = str_from_cstr("Content-Length");
    // Both framings at once is how requests are smuggled past a proxy.
    if (h > HTTP_HEADER_MAX_BYTES ||
        !string_is_empty(find_header_line(head, length_name, empty_str, ':', blank_chars))) {
        refuse_unframeable(c);
        return FRAME_BAD;
    }
    if (!c.continue_sent && expects_continue(header_block_value(head, expect_name, ':', blank_chars)))
        send_continue(c);
    int end = 0;
    chunk_check checked = check_chunks(c, r, h, chunked_body_limit(c), end);
    if (checked == CHUNKS_MORE)
        return FRAME_MORE;
    if (checked == CHUNKS_BAD || checked == CHUNKS_TOO_LONG) {
        c.chunks_checked = 0;
        c.chunk_data_length = 0;
        if (checked == CHUNKS_BAD)
            refuse_unframeable(c);
        else
            refuse_chunked_oversize(c);
        return FRAME_BAD;
    }
    request = dechunked_request(r, h, end, c.chunk_data_length);
    c.chunks_checked = 0;
    c.chunk_data_length = 0;
    taken = skipped + end;
    return FRAME_DONE;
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
    while (!string_is_empty(c.input) && c.protocol == CONNECTION_HTTP && !c.close_after_output &&
           !c.close_after_reply) {
        str request;
        int taken = 0;
        if (next_request(c, request, taken) != FRAME_DONE)
            return;
        c.input = substr_from(c.input, taken);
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

// The per-protocol steps of dispatch. A handler whose hook is not set
// leaves the bytes in the input.
static void count_sip_stream(const connection& c, int64_t now_ns) { count_sip(c.tls, now_ns); }
static void count_http_stream(const connection& c, int64_t now_ns) { count_http(c.tls, now_ns); }
static void count_ldap(const connection&, int64_t now_ns)
{
    static traffic_series series("ldap");
    series.add(1, now_ns);
}
static void count_csta(const connection&, int64_t now_ns)
{
    static traffic_series series("csta");
    series.add(1, now_ns);
}
static void count_ftp(const connection&, int64_t now_ns)
{
    static traffic_series series("ftp");
    series.add(1, now_ns);
}

static void to_sip(connection& c, int64_t)
{
    if (stream_input_hooks.sip_stream_input != nullptr)
        stream_input_hooks.sip_stream_input(c);
}
static void to_websocket(connection& c, int64_t)
{
    if (stream_input_hooks.websocket_input != nullptr)
        stream_input_hooks.websocket_input(c);
}
static void to_ldap(connection& c, int64_t)
{
    if (stream_input_hooks.ldap_on_input != nullptr)
        stream_input_hooks.ldap_on_input(c);
}
static void to_csta(connection& c, int64_t)
{
    if (stream_input_hooks.csta_stream_input != nullptr)
        stream_input_hooks.csta_stream_input(c);
}
static void to_ftp(connection& c, int64_t)
{
    if (stream_input_hooks.ftp_input != nullptr)
        stream_input_hooks.ftp_input(c);
}
static void to_tunnel(connection& c, int64_t now_ns)
{
    if (stream_input_hooks.tunnel_input != nullptr)
        stream_input_hooks.tunnel_input(c, now_ns);
}

// Per protocol: the resource-usage label, the traffic counter (none for a
// tunnel) and the handler. HTTP serves request by request (serve_http);
// a protocol not listed (not yet known, FTP data) keeps its bytes.
static const struct stream_route {
    int32_t protocol;
    const char* label;
    void (*count)(const connection&, int64_t now_ns);
    void (*handle)(connection&, int64_t now_ns);
} stream_routes[] = {
    { CONNECTION_SIP, "TCP SIP", count_sip_stream, to_sip },
    { CONNECTION_WEBSOCKET, "TCP Websocket", count_http_stream, to_websocket },
    { CONNECTION_LDAP, "TCP LDAP", count_ldap, to_ldap },
    { CONNECTION_CSTA, "TCP CSTA", count_csta, to_csta },
    { CONNECTION_FTP, "TCP FTP", count_ftp, to_ftp },
    { CONNECTION_TUNNEL, "TCP TUNNEL", nullptr, to_tunnel },
};
constexpr size_t STREAM_ROUTE_COUNT = sizeof stream_routes / sizeof stream_routes[0];

static void dispatch(connection& c, int64_t now_ns)
{
    if (c.protocol == CONNECTION_HTTP) {
        serve_http(c, now_ns);
        return;
    }
    // The labels as str, built once.
    static const struct route_labels {
        str text[STREAM_ROUTE_COUNT];
        route_labels()
        {
            for (size_t i = 0; i < STREAM_ROUTE_COUNT; i++)
                text[i] = str_from_cstr(stream_routes[i].label);
        }
    } labels;
    for (size_t i = 0; i < STREAM_ROUTE_COUNT; i++) {
        const stream_route& route = stream_routes[i];
        if (route.protocol != c.protocol)
            continue;
        if (route.count != nullptr)
            route.count(c, now_ns);
        usage_scope scope(labels.text[i], c.input);
        route.handle(c, now_ns);
        return;
    }
}

void on_input(connection& c, const str& bytes, int64_t now_ns)
{
    // A refused peer gets no answer; its bytes vanish. A connection held
    // for a blocked address never reaches TLS either: a handshake would
    // cost a private-key operation per connection.
    if (c.blocked || !acl_permits(tcp_peer_address(c.tcp), 3))
        return;
    mutex_must_own(ctrl_run_mutex, "on_input", 1);
    take_bytes(c, bytes);
    // 413 and 431 are final: everything the client sends afterwards is
    // discarded until the idle timer or the client ends the connection.
    if (c.status == 413 || c.status == 431) {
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
