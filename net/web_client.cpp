// The outbound HTTP client: the destination table, the queue per
// destination, the request text, the response parser and the main loop's
// slot. States and events are drawn in net/web_client_table.h.
#include "net/web_client_table.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/resource_usage.h"
#include "runtime/trace_mutex.h"

// Certificate name against host (RFC 6125); the TLS layer's one rule.

dns_request_hooks dns_requests = { nullptr };

// One entry per destination, under the key that submit() builds, such as "https:pbx.test:443". The
// table is allocated once and not freed, so no destructor runs at exit while other globals may
// still use it. A std::map keeps references to its entries valid while others are inserted, which
// the handlers below depend on.
std::map<str, web_client>& web_clients()
{
    static std::map<str, web_client>* table = new std::map<str, web_client>();
    return *table;
}

// Requests per host and port, counted when they are queued and including those the queue limit
// then drops. It feeds the memory report and is bounded by count_host.
std::map<str, int32_t>& web_request_counts()
{
    static std::map<str, int32_t>* table = new std::map<str, int32_t>();
    return *table;
}

// The pointer is good until the entry is erased by web_clients_poll_add or web_clients_clear. Code
// that has run a callback looks the client up again by key instead of trusting an old pointer.
web_client* find_web_client(const str& key)
{
    auto it = web_clients().find(key);
    return it == web_clients().end() ? nullptr : &it->second;
}

// Frees what the record holds but leaves the map entry to the caller, who must erase it
// afterwards.
static void web_client_destroy(web_client& c)
{
    clear(c.timer);
    tcp_connection_ref_release(c.connection);
    tls_connection_destroy(c.tls);
}

void web_clients_clear()
{
    // Waiting requests are dropped here without a call to their callbacks.
    for (auto& entry : web_clients())
        web_client_destroy(entry.second);
    web_clients().clear();
    web_request_counts().clear();
}

// --- logging -------------------------------------------------------------------------

static void webclient_log(int level, int domain, const str& text, const str& detail)
{
    // The global log and the domain's log have separate levels, so a line may go to either, both
    // or neither. A domain of 0 means that no domain is concerned.
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, domain, text, detail);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message_domain(LOG_WEBCLIENT, level, domain, text, detail);
}

// Tests the same conditions as webclient_log, so that callers can skip formatting a line nobody
// takes. The two must change together, or lines go missing.
static bool webclient_log_wanted(int level, int domain)
{
    return log_enabled(LOG_WEBCLIENT, level) ||
           (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain));
}

// The request in progress stays at the head of the queue until it completes, so its domain is the
// one that connection events are logged under.
static int head_domain(const web_client& c)
{
    return c.queue.empty() ? 0 : c.queue.front().domain;
}

// "<key>: <text>" with one argument.
static void log_key_line(const web_client& c, int level, const char* format, int slot,
                         const str& detail)
{
    // The slot argument is already wrapped by format_arg_string or format_arg_int, and the format
    // must use it as its second item, after the key.
    str line;
    str_format2(line, format, format_arg_string(c.key), slot);
    webclient_log(level, head_domain(c), line, detail);
}

// --- requests ------------------------------------------------------------------------

static const str& str_https()
{
    static const str s = str_from_cstr("https");
    return s;
}

// Finds the destination's record or makes it. The key is also stored inside the record, since
// timers and lookups carry the key and not a pointer.
static web_client& client_for_key(const str& key)
{
    auto it = web_clients().find(key);
    if (it != web_clients().end())
        return it->second;
    web_client& c = web_clients()[key];
    c.key = key;
    tls_connection_init(c.tls);
    return c;
}

// Scheme and host form the key, so http and https to one host have separate queues and
// connections. Requests with the same key are sent one after another, in order.
static void submit(const str& scheme, web_request& request)
{
    str key;
    str_format2(key, "%s:%s", format_arg_string(scheme), format_arg_string(request.host));
    queue_web_request(client_for_key(key), request, false);
    // A request made outside the control loop's pass (a timer callback)
    // has a socket or output the loop's current poll does not watch.
    control_loop_wake();
}

// Shared by the variants with and without an address check. It fills a web_request and returns at
// once; the result comes later through the callback.
static void request_with_check(int domain, const str& tag, const str& scheme, const str& host,
                               const str& path, const str& method, const str& body,
                               const header_list& headers, http_client_callback callback,
                               int connect_timeout_ms, int read_timeout_ms, int attempts,
                               bool verify, bool log_body, const str& log_path,
                               http_address_check address_allowed)
{
    // A request without a host ends here with a log line, and its callback is not called.
    if (string_is_empty(host)) {
        webclient_log(2, domain, str_from_cstr("HTTP address is empty"), empty_str);
        return;
    }
    web_request r;
    r.tag = tag;
    r.host = host;
    r.path = path;
    // A caller whose path holds something private passes a different text for the log; an empty
    // one means that the real path may be shown.
    r.log_path = string_is_empty(log_path) ? path : log_path;
    r.method = method;
    r.body = body;
    r.headers = headers;
    r.callback = callback;
    // The part before a ':' decides, so a scheme like "https:a" also selects TLS. As the whole
    // scheme goes into the key, it gets a client of its own, apart from plain "https".
    r.is_https = equals(field(scheme, 0, ':'), str_https()) ? 1 : 0;
    r.domain = domain;
    r.attempts = attempts;
    r.connect_timeout_ms = connect_timeout_ms;
    r.read_timeout_ms = read_timeout_ms;
    r.verify = verify ? 1 : 0;
    r.log_body = log_body ? 1 : 0;
    r.address_allowed = address_allowed;
    submit(scheme, r);
}

void http_client_request_ex(int domain, const str& tag, const str& scheme, const str& host,
                            const str& path, const str& method, const str& body,
                            const header_list& headers, http_client_callback callback,
                            int connect_timeout_ms, int read_timeout_ms, int attempts, bool verify,
                            bool log_body, const str& log_path)
{
    request_with_check(domain, tag, scheme, host, path, method, body, headers, callback,
                       connect_timeout_ms, read_timeout_ms, attempts, verify, log_body, log_path,
                       nullptr);
}

// The check is asked with the address that is about to be used, after the name was resolved, so a
// name pointing to a refused address is caught as well. A refusal reaches the callback as code
// 403.
void http_client_request_ex_checked(int domain, const str& tag, const str& scheme, const str& host,
                                    const str& path, const str& method, const str& body,
                                    const header_list& headers, http_client_callback callback,
                                    int connect_timeout_ms, int read_timeout_ms, int attempts,
                                    bool verify, bool log_body, const str& log_path,
                                    http_address_check address_allowed)
{
    request_with_check(domain, tag, scheme, host, path, method, body, headers, callback,
                       connect_timeout_ms, read_timeout_ms, attempts, verify, log_body, log_path,
                       address_allowed);
}

// The usual defaults: 15 seconds to connect, 15 seconds between reads, certificate verified, body
// and path logged.
void http_client_request(int domain, const str& tag, const str& scheme, const str& host,
                         const str& path, const str& method, const str& body,
                         const header_list& headers, http_client_callback callback, int attempts)
{
    http_client_request_ex(domain, tag, scheme, host, path, method, body, headers, callback, 15000,
                           15000, attempts, true, true, path);
}

void http_client_request_checked(int domain, const str& tag, const str& scheme, const str& host,
                                 const str& path, const str& method, const str& body,
                                 const header_list& headers, http_client_callback callback,
                                 int attempts, http_address_check address_allowed)
{
    // Uses the same defaults as http_client_request and adds only the check.
    request_with_check(domain, tag, scheme, host, path, method, body, headers, callback, 15000,
                       15000, attempts, true, true, path, address_allowed);
}

void http_client_upload(int domain, const str& tag, const str& scheme, const str& host,
                        const str& path, const str& method, const header_list& headers,
                        http_client_callback callback, const str& upload_file, int attempts)
{
    if (string_is_empty(host)) {
        webclient_log(2, domain, str_from_cstr("HTTP address is empty"), empty_str);
        return;
    }
    // The body stays empty. build_http_request then takes Content-Length from the file's size, and
    // webclient_send_file streams the file after the headers. Timeouts and the verify flag keep
    // the defaults of web_request.
    web_request r;
    r.tag = tag;
    r.host = host;
    r.path = path;
    r.log_path = path;
    r.method = method;
    r.headers = headers;
    r.upload_file = upload_file;
    r.callback = callback;
    r.is_https = equals(scheme, str_https()) ? 1 : 0;
    r.domain = domain;
    r.attempts = attempts;
    submit(scheme, r);
}

static header_list accept_any()
{
    header_list h;
    header_list_init_one(h, str_from_cstr("Accept"), str_from_cstr("*/*"));
    return h;
}

// A single attempt, so a timeout is reported to the callback straight away as 408.
void http_client_get(int domain, const str& tag, const str& scheme, const str& host,
                     const str& path, http_client_callback callback)
{
    http_client_request(domain, tag, scheme, host, path, str_from_cstr("GET"), empty_str,
                        accept_any(), callback, 1);
}

// An empty host is how parse_url signals a URL it does not take. The caller then stops, so the log
// line is the sole trace and the callback is not called.
static bool split_url_or_log(int domain, const str& url, str& scheme, str& host, str& path)
{
    parse_url(url, scheme, host, path);
    if (!string_is_empty(host))
        return true;
    if (webclient_log_wanted(4, domain)) {
        str line;
        str_format1(line, "HTTP client: Cannot resolve URL %s", format_arg_string(url));
        webclient_log(4, domain, line, empty_str);
    }
    return false;
}

void http_client_request_url(int domain, const str& tag, const str& url,
                             http_client_callback callback)
{
    str scheme, host, path;
    if (split_url_or_log(domain, url, scheme, host, path))
        http_client_get(domain, tag, scheme, host, path, callback);
}

// As http_client_request_url, but the caller sets both timeouts.
void http_client_get_url(int domain, const str& tag, const str& url, http_client_callback callback,
                         int connect_timeout_ms, int read_timeout_ms)
{
    str scheme, host, path;
    if (split_url_or_log(domain, url, scheme, host, path))
        http_client_request_ex(domain, tag, scheme, host, path, str_from_cstr("GET"), empty_str,
                               accept_any(), callback, connect_timeout_ms, read_timeout_ms, 1, true,
                               true, path);
}

// --- parse_url -----------------------------------------------------------------------

// Position of the ':' before the port, outside brackets; -1 when none.
static int port_colon(const str& host)
{
    // Colons inside brackets belong to an IPv6 address: for "[2001:db8::1]:80" the result is 13,
    // the colon after the closing bracket.
    bool inside = false;
    for (int i = 0; i < string_length(host); i++) {
        int ch = string_char_at(host, i);
        if (ch == '[')
            inside = true;
        else if (ch == ']')
            inside = false;
        else if (ch == ':' && !inside)
            return i;
    }
    return -1;
}

void parse_url(const str& url, str& scheme, str& host, str& path)
{
    // Cleared first, so the early return for another scheme leaves the host empty and callers can
    // test for that. The scheme argument is left as it was in that case.
    str_clear(host);
    str_clear(path);
    str rest;
    if (equals_cstr(to_lower(str_left(url, 7)), "http://")) {
        scheme = str_from_cstr("http");
        rest = substr_from(url, 7);
    } else if (equals_cstr(to_lower(str_left(url, 8)), "https://")) {
        scheme = str_https();
        rest = substr_from(url, 8);
    } else {
        return;
    }
    // The host ends at the first '/' or '?', or at the end of the text when neither occurs.
    int cut = string_length(rest);
    for (int i = 0; i < string_length(rest); i++) {
        int ch = string_char_at(rest, i);
        if (ch == '/' || ch == '?') {
            cut = i;
            break;
        }
    }
    host = str_left(rest, cut);
    path = substr_from(rest, cut);
    if (!string_is_empty(host)) {
        int colon = port_colon(host);
        // A bare trailing colon counts as no port: "pbx.test:" loses it and gets the default,
        // ":443" for https and ":80" otherwise.
        if (colon < 0 || colon == string_length(host) - 1) {
            if (colon >= 0)
                host = str_left(host, colon);
            append_cstr(host, equals(scheme, str_https()) ? ":443" : ":80");
        }
    }
    if (string_char_at(path, 0) != '/') {
        str fixed = str_from_cstr("/");
        append(fixed, path);
        path = fixed;
    }
}

// --- the queue -----------------------------------------------------------------------

static void count_host(const str& host)
{
    std::map<str, int32_t>& counts = web_request_counts();
    auto it = counts.find(host);
    if (it != counts.end()) {
        it->second++;
        return;
    }
    // Hosts come from scripts and web pages too, so the count is bounded.
    if (static_cast<int>(counts.size()) >= WEBCLIENT_HOST_COUNT_MAX) {
        // Drops the host with the lowest count to make room, and among equals the first in key
        // order. A host that comes back later starts again at 1.
        auto least = counts.begin();
        for (auto i = counts.begin(); i != counts.end(); ++i)
            if (i->second < least->second)
                least = i;
        counts.erase(least);
    }
    counts[host] = 1;
}

// Read again for each request, so a changed setting applies to the next one. A value that is not a
// number falls back to 500.
static int max_web_requests()
{
    str value = read_setting(SETTING_MAX_WEB_REQUESTS);
    return is_decimal_number(value) ? to_int(value) : 500;
}

// Adds a request to its destination's queue and starts it if the client is idle. Placing one at
// the front suits an idle client: while a request is in progress, the handlers take the head of
// the queue to be that request.
void queue_web_request(web_client& client, const web_request& request, bool at_front)
{
    count_host(request.host);
    // Includes the request being served, which is not removed until it completes.
    int pending = static_cast<int>(client.queue.size());
    if (pending > 0 && webclient_log_wanted(6, request.domain)) {
        str line;
        str_format2(line, "%d more requests pending to %s", format_arg_int(pending),
                    format_arg_string(request.host));
        webclient_log(6, request.domain, line, empty_str);
    }
    // With a limit of 500 the request that finds 500 in the queue is dropped. It leaves a log line
    // at most; the callback is not called.
    if (pending >= max_web_requests()) {
        if (webclient_log_wanted(2, request.domain)) {
            str line;
            str_format3(line, "Too many webclient requests, dropping %s%s/%s",
                        format_arg_cstr(request.is_https ? "https://" : "http://"),
                        format_arg_string(request.host), format_arg_string(request.upload_file));
            webclient_log(2, request.domain, line, empty_str);
        }
        return;
    }
    if (at_front)
        client.queue.push_front(request);
    else
        client.queue.push_back(request);
    // In the other states webclient_complete takes up the next request when the current one ends.
    if (client.state == 0)
        webclient_start_next(client);
}

static void post_lookup(web_client& client, const str& name, const char* qtype)
{
    str type = str_from_cstr(qtype);
    // The empty answer is given from within this call: "a" leads webclient_on_dns to ask for
    // "aaaa", which comes back empty too, and the request completes with 404. That needs state 1
    // to be set before the first lookup.
    if (dns_requests.post_dns_request == nullptr) {
        // No resolver installed: the name has no address of either type.
        webclient_on_dns(client, type, name, empty_str);
        return;
    }
    // The id carries the client's key, so that an answer arriving later can be matched to its
    // client.
    str id = str_from_cstr("wc ");
    append(id, client.key);
    dns_requests.post_dns_request(name, id, type);
}

// Works by key, so a timer that fires for a client no longer in the table finds nothing and does
// no harm.
static void timer_fired(const str& key)
{
    webclient_on_timeout(key);
}

// The head request's check on client.address; a refused request completes
// with 403 (the next one starts from there) and true is returned.
static bool address_refused(web_client& client)
{
    // A reference into the queue. It is dead once webclient_complete removes the head, so nothing
    // may read it after that call.
    const web_request& r = client.queue.front();
    if (r.address_allowed == nullptr || r.address_allowed(parse_ip_address(client.address), r.host))
        return false;
    if (webclient_log_wanted(4, r.domain)) {
        str line;
        str_format2(line, "HTTP client: %s resolves to an internal address (%s), not connecting",
                    format_arg_string(r.host), format_arg_string(client.address));
        webclient_log(4, r.domain, line, empty_str);
    }
    webclient_complete(client, 403, empty_str, header_list());
    return true;
}

// Takes the head request from idle to the first step it needs: sending on an open connection, a
// name lookup, or a connect. Calling it when the client is busy or has no requests does nothing,
// so callers need not check.
void webclient_start_next(web_client& client)
{
    if (client.state != 0 || client.queue.empty())
        return;
    // Leftover bytes of an earlier answer must not be read as the start of this one.
    str_clear(client.receive_buffer);
    str_clear(client.response_headers);
    str_clear(client.response_body);
    // -1 means that no upload is running; 0 and above is the next file position to send.
    client.upload_offset = -1;
    const web_request& r = client.queue.front();
    // One timer covers lookup, connect and the wait for the first bytes, after which
    // webclient_on_data replaces it with the read timeout. The cast comes before the
    // multiplication because 15000 ms is 15000000000 ns, too large for 32 bits.
    callback(client.timer, ctrl_timer_queue, static_cast<int64_t>(r.connect_timeout_ms) * 1000000,
             callback_argument_str(timer_fired, client.key));
    if (tcp_is_open(client.connection)) {
        // The connection may have been opened for a request without a check.
        if (address_refused(client))
            return;
        webclient_send_request(client, false);
        return;
    }
    str host = address_host_part(r.host);
    int port = to_int(address_port_part(r.host));
    // A host without a usable port gets the default of its scheme.
    client.port = port != 0 ? port : (r.is_https ? 443 : 80);
    client.use_tls = r.is_https ? 1 : 0;
    if (is_host_name(host)) {
        // Must be set before the lookup is posted, since an answer may come back inside that call
        // and webclient_on_dns ignores it in a different state.
        client.state = 1;
        post_lookup(client, host, "a");
        return;
    }
    // A literal address needs no lookup, but webclient_connect still runs the address check on it.
    client.address = host;
    webclient_connect(client);
}

// Moves a client from lookup to connect. IPv4 is tried first, IPv6 only if the name has no IPv4
// address, and if both come back empty the request completes with 404.
void webclient_on_dns(web_client& client, const str& qtype, const str& name, const str& result)
{
    if (client.queue.empty())
        return;
    if (webclient_log_wanted(7, head_domain(client))) {
        str line;
        str_format3(line, "%s: DNS %s returned %s", format_arg_string(client.key),
                    format_arg_string(to_upper(qtype)), format_arg_string(result));
        webclient_log(7, head_domain(client), line, empty_str);
    }
    // A late answer, for instance after a timeout, must not start a second connect.
    if (client.state != 1)
        return;
    bool is_a = equals_cstr(qtype, "a"), is_aaaa = equals_cstr(qtype, "aaaa");
    if (!is_a && !is_aaaa)
        return;
    if (!string_is_empty(result)) {
        client.address = result;
        webclient_connect(client);
    } else if (is_a) {
        post_lookup(client, name, "aaaa");
    } else {
        webclient_complete(client, 404, empty_str, header_list());
    }
}

// New connections for both resolved names and literal addresses are opened here, so the check at
// the top covers them all. Afterwards state 2 waits for the socket to become writable.
void webclient_connect(web_client& client)
{
    if (!client.queue.empty() && address_refused(client))
        return;
    if (webclient_log_wanted(7, head_domain(client)))
        log_key_line(client, 7, "%s: Connect to %s", format_arg_string(client.address), empty_str);
    client.state = 2;
    socket_address destination;
    destination.address = parse_ip_address(client.address);
    destination.port = client.port;
    // Marks this as a new connection. The system may reuse a descriptor number, and the serial
    // lets serve_client see that a poll result belongs to the old socket.
    client.connection_serial++;
    tcp_connect(client.connection, destination, 0, true);
}

// --- the request text ----------------------------------------------------------------

void build_http_request(const web_request& r, str& text, str& log_text)
{
    // Two texts are built side by side: the one to send, and a copy for the log with the other
    // path, masked secrets and a shortened body. A header line added to one belongs in the other
    // too.
    str_clear(text);
    str_clear(log_text);
    str_format2(text, "%s %s HTTP/1.1\r\n", format_arg_string(r.method), format_arg_string(r.path));
    str_format2(log_text, "%s %s HTTP/1.1\r\n", format_arg_string(r.method),
                format_arg_string(r.log_path));

    str host = r.host;
    str port = address_port_part(r.host);
    // A default port is left out of the Host header: "pbx.test:443" over https becomes "pbx.test",
    // while "pbx.test:8443" stays whole.
    if (equals_cstr(port, r.is_https ? "443" : "80"))
        host = str_left(r.host, port_colon(r.host));
    str line;
    str_format1(line, "Host: %s\r\n", format_arg_string(host));
    append(text, line);
    append(log_text, line);

    for (const http_header& h : r.headers) {
        str_clear(line);
        str_format2(line, "%s: %s\r\n", format_arg_string(h.name), format_arg_string(h.value));
        append(text, line);
        // Headers marked secret go out in full but are masked in the log copy.
        if (h.secret == 0) {
            append(log_text, line);
            continue;
        }
        str_clear(line);
        str first = word_by_set(h.value, 0, space_str);
        bool two_words = !string_is_empty(word_by_set(h.value, 1, space_str));
        // For an Authorization value of two words the first is kept, so the log still shows the
        // method: "Bearer abc" becomes "Bearer" and asterisks. A single word could be the secret
        // itself and is masked whole.
        if (equals_nocase_cstr(h.name, "authorization") && two_words)
            str_format2(line, "%s: %s ****************\r\n", format_arg_string(h.name),
                        format_arg_string(first));
        else
            str_format1(line, "%s: ****************\r\n", format_arg_string(h.name));
        append(log_text, line);
    }

    // A body given as text wins over the file. The length is written even when it is 0.
    int64_t length = string_length(r.body);
    if (length == 0 && !string_is_empty(r.upload_file))
        length = file_size(r.upload_file);
    str_clear(line);
    str_format1(line, "Content-Length: %s\r\n\r\n", format_arg_string(str_from_long(length)));
    append(text, line);
    append(log_text, line);
    append(text, r.body);
    // At most 8192 bytes of the body go into the log copy, and none when the caller asked to keep
    // it out.
    if (r.log_body)
        append(log_text, str_left(r.body, 8192));
}

// Host without port and brackets: the TLS server name and the name the
// certificate must carry.
static str bare_host(const web_request& r)
{
    return address_host_part(r.host);
}

// Writes the head request to the connection. new_connection is true when a connect has just
// finished and false when an open connection is used again, in which case the TLS session on it
// carries on.
void webclient_send_request(web_client& client, bool new_connection)
{
    if (client.queue.empty())
        return;
    const web_request& r = client.queue.front();
    str text, log_text;
    build_http_request(r, text, log_text);
    if (webclient_log_wanted(9, r.domain))
        log_key_line(client, 9, "%s: Send request (%d bytes)", format_arg_int(string_length(text)),
                     str_left(log_text, 8192));
    // State 3 waits for the response; webclient_on_data ignores bytes in the other states.
    client.state = 3;
    if (client.use_tls) {
        if (new_connection) {
            webclient_log(9, r.domain, str_from_cstr("Initialize TLS connection"), empty_str);
            // The verdict belongs to one connection, so a new peer has to show its certificate
            // again.
            client.certificate_checked = 0;
            // The reset comes first and the start last: name, verify flag and parameters must be
            // in place before the handshake begins.
            tls_reset(client.tls);
            tls_set_log_domain(client.tls, r.domain);
            str prefix;
            str_format1(prefix, "HTTP %s", format_arg_string(client.address));
            tls_set_log_prefix(client.tls, prefix);
            tls_set_server_name(client.tls, bare_host(r));
            tls_set_verify_flag(client.tls, r.verify != 0);
            set_tls_parameters(client.tls);
            tls_start_client(client.tls);
        }
        // On a new connection the handshake is still to come. What the TLS layer has to send later
        // is fetched in webclient_on_data by a tls_send with empty text.
        tcp_send(client.connection, tls_send(client.tls, text));
    } else {
        tcp_send(client.connection, text);
    }
    if (!string_is_empty(r.upload_file)) {
        // Starts the upload with a first piece; web_clients_poll_serve drives the rest.
        client.upload_offset = 0;
        webclient_send_file(client);
    }
}

// Sends one piece of at most 60000 bytes per call, and none while earlier output is waiting. Large
// files are thus not held in memory whole, and the socket's pace sets the speed.
void webclient_send_file(web_client& client)
{
    if (client.upload_offset < 0 || client.queue.empty())
        return;
    if (tcp_has_pending_output(client.connection))
        return; // the main loop calls again once the socket took it
    int32_t total = 0;
    int64_t mtime = 0;
    str piece;
    const str& name = client.queue.front().upload_file;
    // The offset is checked before it is narrowed to 32 bits. An empty piece means that the end of
    // the file was reached, and -1 stops further calls.
    if (client.upload_offset > INT32_MAX ||
        !read_file_part(name, static_cast<int32_t>(client.upload_offset), 60000, total, mtime,
                        piece) ||
        string_is_empty(piece)) {
        client.upload_offset = -1;
        return;
    }
    // Advances by the length read from the file, before TLS wrapping changes the size of the
    // piece.
    client.upload_offset += string_length(piece);
    if (client.use_tls)
        piece = tls_send(client.tls, piece);
    tcp_send(client.connection, piece);
}

// --- the response --------------------------------------------------------------------

// End of the header block (one past the empty line), or -1.
static int header_block_end(const str& buffer)
{
    // Accepts an empty line written as LF LF, CR CR or CR LF CR LF, whichever comes first. For
    // "HTTP/1.1 200 OK" followed by CR LF CR LF the match is at 15 and the result is 19, where the
    // body starts.
    int n = string_length(buffer);
    const char* p = str_peek(buffer);
    for (int i = 0; i + 1 < n; i++) {
        if (p[i] == '\n' && p[i + 1] == '\n')
            return i + 2;
        if (p[i] == '\r' && p[i + 1] == '\r')
            return i + 2;
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
    }
    return -1;
}

static str block_header(const str& headers, const char* name)
{
    header_list list;
    split_headers(list, headers);
    return header_list_get(list, str_from_cstr(name));
}

// A line up to CR LF from position; false when it has not arrived.
static bool take_line(const str& buffer, int& position, str& line)
{
    // The position moves past the CR LF only when a whole line was found, so a failed call leaves
    // it where it was.
    int n = string_length(buffer);
    for (int i = position; i + 1 < n; i++) {
        if (string_char_at(buffer, i) == '\r' && string_char_at(buffer, i + 1) == '\n') {
            line = substr(buffer, position, i - position);
            position = i + 2;
            return true;
        }
    }
    return false;
}

// Takes one response off the front of the buffer and returns true, leaving what follows it. A
// false result means that more bytes are needed and the buffer is unchanged; headers and body may
// then be partly filled and should not be used as a complete answer. With closed set, the end of
// the connection can end the response.
bool parse_http_response(const str& method, str& buffer, bool closed, str& headers, str& body)
{
    str_clear(body);
    int end = header_block_end(buffer);
    if (end < 0) {
        // A connection that closed before the empty line leaves its text as headers with no body,
        // so a status code can still be read from it.
        if (!closed)
            return false;
        headers = buffer;
        str_clear(buffer);
        return true;
    }
    headers = str_left(buffer, end);
    // An answer to HEAD may state a length but carries no body, so waiting for one would hang
    // until the timeout.
    if (equals_cstr(method, "HEAD")) {
        buffer = substr_from(buffer, end);
        return true;
    }
    // Tested before Content-Length, since chunked coding decides the body's extent when both are
    // given.
    str coding = trim(field(block_header(headers, "Transfer-Encoding"), 0, ';'), blank_chars);
    if (equals_nocase_cstr(coding, "chunked")) {
        // Starts again from the first chunk on each call, as nothing is remembered between reads.
        // The body was cleared above, so chunks are not added twice.
        int position = end;
        for (;;) {
            str line;
            if (!take_line(buffer, position, line))
                return false;
            // The size is hexadecimal and may be followed by an extension after ';': "1a;x=y"
            // means 26 bytes.
            uint32_t size = hex_to_int(trim(field(line, 0, ';'), blank_chars));
            if (size == 0) {
                // After the zero-size line, two more bytes must have arrived before the response
                // counts as finished.
                if (string_length(buffer) - position < 2)
                    return false;
                buffer = substr_from(buffer, position + 2);
                return true;
            }
            // A size past the cap cannot complete; the caller's bound ends it.
            if (size > static_cast<uint32_t>(WEBCLIENT_RESPONSE_MAX) ||
                static_cast<int64_t>(string_length(buffer)) - position < static_cast<int64_t>(size) + 2)
                return false;
            append(body, substr(buffer, position, static_cast<int>(size)));
            // Skips the chunk and the CR LF behind it: for size 5 the next size line starts 7
            // bytes on.
            position += static_cast<int>(size) + 2;
        }
    }
    str length_text = block_header(headers, "Content-Length");
    // "l" is the compact name that SIP gives to this header.
    if (string_is_empty(length_text))
        length_text = block_header(headers, "l");
    if (is_decimal_number(length_text)) {
        int64_t length = to_long(length_text);
        // Compared as 64-bit numbers, so a huge stated length waits for more data instead of
        // wrapping; response_too_large ends that wait.
        if (length > static_cast<int64_t>(string_length(buffer)) - end)
            return false;
        body = substr(buffer, end, static_cast<int>(length));
        buffer = substr_from(buffer, end + static_cast<int>(length));
        return true;
    }
    // With neither chunks nor a length the body runs until the server closes.
    if (!closed)
        return false;
    body = substr_from(buffer, end);
    str_clear(buffer);
    return true;
}

static int status_code(const str& headers)
{
    // The code is the second word of the status line: "HTTP/1.1 200 OK" gives 200.
    return to_int(word_by_set(headers, 1, blank_chars));
}

// The declared length, or a buffer already past the cap, cannot end in a
// response we keep.
static bool response_too_large(const web_client& c)
{
    // Bounds answers that state no length, such as chunked ones, which would otherwise grow for as
    // long as data came.
    if (string_length(c.receive_buffer) > WEBCLIENT_RESPONSE_MAX)
        return true;
    int end = header_block_end(c.receive_buffer);
    if (end < 0)
        return false;
    str length_text = block_header(str_left(c.receive_buffer, end), "Content-Length");
    // More than 10 digits is already past the cap and is refused by its length alone, before the
    // conversion to a number is reached.
    return is_decimal_number(length_text) &&
           (string_length(length_text) > 10 || to_long(length_text) > WEBCLIENT_RESPONSE_MAX);
}

// Bytes are taken only from a finished handshake whose certificate named
// the host; a handshake that ended (or that we ended with an alert)
// without such a name is a mismatch.
static bool tls_accepts(web_client& client, bool& mismatch)
{
    mismatch = false;
    const web_request& r = client.queue.front();
    if (!client.tls.handshake_done) {
        // A handshake the server ended with its own alert is not called a mismatch; it is left to
        // the disconnect that follows.
        if (r.verify && client.tls.closed && !client.tls.alert_received)
            mismatch = true;
        return false;
    }
    // The name is compared once per connection. Requests with verification off pass as soon as the
    // handshake is done.
    if (client.certificate_checked || !r.verify)
        return true;
    // A certificate that gave no name counts as a mismatch, the same as one with a wrong name.
    if (!string_is_empty(client.tls.peer_name) &&
        tls_name_matches(client.tls.peer_name, bare_host(r))) {
        client.certificate_checked = 1;
        return true;
    }
    mismatch = true;
    return false;
}

// "Connection: close", or an HTTP/1.0 answer that does not ask to keep
// the connection: such a server closes after it, so the next request in
// the queue must not be written to it (it would be lost with the close).
static bool closes_connection(const str& head, const header_list& headers)
{
    str value = to_lower(field(header_list_get(headers, str_from_cstr("connection")), 0, ';'));
    if (equals_cstr(value, "close"))
        return true;
    // The nine characters include the space, so this matches version 1.0 and nothing longer. From
    // HTTP/1.1 on, a connection stays open unless the server says otherwise.
    return equals_cstr(str_left(head, 9), "HTTP/1.0 ") && !equals_cstr(value, "keep-alive");
}

// Handles one read: renews the timer, removes TLS, checks the size and then parses as many
// responses as the buffer holds until a final one completes the request. The request at the head
// of the queue is the one being answered.
void webclient_on_data(web_client& client, const str& data)
{
    static const str scope_label = str_from_cstr("Webclient");
    resource_usage scope;
    resource_usage_begin2(scope, scope_label, str_from_int(string_length(data)));
    resource_usage_end(scope);
    if (client.queue.empty() || client.state != 3)
        return;
    const web_request& head = client.queue.front();
    // Each read restarts the timer, so read_timeout_ms limits the gap between reads and not the
    // length of the whole answer.
    callback(client.timer, ctrl_timer_queue, static_cast<int64_t>(head.read_timeout_ms) * 1000000,
             callback_argument_str(timer_fired, client.key));
    if (client.use_tls) {
        str plain = tls_receive(client.tls, data);
        // Decoding the input can produce handshake messages to return; sending empty text fetches
        // them. This must happen before the certificate verdict, or the handshake could not
        // advance.
        str pending = tls_send(client.tls, empty_str);
        if (!string_is_empty(pending))
            tcp_send(client.connection, pending);
        bool mismatch = false;
        // Until the handshake is finished and the name accepted, decoded bytes are not added to
        // the buffer.
        if (tls_accepts(client, mismatch)) {
            append(client.receive_buffer, plain);
        } else if (mismatch) {
            if (webclient_log_wanted(2, head.domain)) {
                str line;
                str_format1(line, "Certificate mismatch for %s", format_arg_string(bare_host(head)));
                webclient_log(2, head.domain, line, empty_str);
            }
            // Nothing more goes over a connection whose peer is not the host.
            tcp_connection_ref_release(client.connection);
            webclient_complete(client, 503, empty_str, header_list());
            return;
        }
    } else {
        append(client.receive_buffer, data);
    }
    // Checked before parsing, so an answer that states a length over the cap ends at once with 500
    // instead of being collected first.
    if (response_too_large(client)) {
        tcp_connection_ref_release(client.connection);
        webclient_complete(client, 500, empty_str, header_list());
        return;
    }
    // An interim answer may share a read with the final one: parse on.
    while (!string_is_empty(client.receive_buffer)) {
        str headers, body;
        // An incomplete response returns here and keeps its bytes in the buffer for the next read.
        if (!parse_http_response(client.queue.front().method, client.receive_buffer, false, headers,
                                 body))
            return;
        client.response_headers = headers;
        client.response_body = body;
        if (webclient_log_wanted(9, head_domain(client))) {
            str line;
            str_format1(line, "Received %d bytes",
                        format_arg_int(string_length(headers) + string_length(body)));
            webclient_log(9, head_domain(client), line, headers);
        }
        int code = status_code(headers);
        // Codes 100 to 199 announce a later answer: after "100 Continue" the loop goes on to the
        // final response, which may already be in the buffer.
        if (code >= 100 && code <= 199)
            continue;
        header_list list;
        split_headers(list, headers);
        if (closes_connection(headers, list)) {
            // Released before completing, because webclient_complete may start the next request at
            // once and would otherwise find this connection open.
            client.state = 0;
            tcp_connection_ref_release(client.connection);
        }
        webclient_complete(client, code, body, list);
        return;
    }
}

// Looks at the Connection header alone. webclient_complete is also reached from paths that do not
// call closes_connection.
static bool is_close_response(const header_list& headers)
{
    str value = header_list_get(headers, str_from_cstr("connection"));
    return equals_cstr(to_lower(field(value, 0, ';')), "close");
}

static bool loggable_body(const str& body)
{
    // Just short text is logged: up to 4095 characters, printable ASCII with tabs and line ends. A
    // single other byte keeps the whole body out.
    if (string_length(body) > 4095)
        return false;
    for (int i = 0; i < string_length(body); i++) {
        int ch = string_char_at(body, i);
        if (ch != '\t' && ch != '\n' && ch != '\r' && (ch < 32 || ch > 126))
            return false;
    }
    return true;
}

// Ends the head request, whatever the outcome: it retries a timeout, or removes the request, runs
// the callback and starts the next one. A code not sent by the server stands for a local result,
// such as 404 for no address, 403 for a refused one, 503 for a certificate mismatch and 408 for a
// timeout.
void webclient_complete(web_client& client, int code, const str& body, const header_list& headers)
{
    if (client.queue.empty())
        return;
    clear(client.timer);
    // The count includes the first try. With attempts at 3, two timeouts lead to new tries and the
    // third reaches the callback.
    if (code == 408 && client.queue.front().attempts > 1) {
        // Also a server's own 408: the next attempt opens a new connection.
        client.queue.front().attempts--;
        client.state = 0;
        tcp_connection_ref_release(client.connection);
        webclient_start_next(client);
        return;
    }
    // Copied because the removal destroys the original, and the callback may change the queue.
    web_request r = client.queue.front();
    client.queue.pop_front();
    bool close_response = is_close_response(headers);
    // Idle before the callback runs, so a request the callback queues for this destination can
    // start straight away.
    client.state = 0;
    client.upload_offset = -1;
    if (webclient_log_wanted(7, r.domain)) {
        str line;
        str_format2(line, "%s: Return code %d", format_arg_string(client.key), format_arg_int(code));
        webclient_log(7, r.domain, line, header_list_print(headers));
    }
    if (webclient_log_wanted(8, r.domain)) {
        str line;
        str_format2(line, "%s: Return content (%d bytes)", format_arg_string(client.key),
                    format_arg_int(string_length(body)));
        // A request whose body was kept out of the log (it carried a
        // secret) gets its answer kept out too: it is where tokens come.
        webclient_log(8, r.domain, line, r.log_body && loggable_body(body) ? body : empty_str);
    }
    // Released before the callback, so a request it queues opens a new one.
    if (close_response)
        tcp_connection_ref_release(client.connection);
    // The key is copied for the lookup after the callback, which must not depend on the reference
    // still being good.
    str key = client.key;
    if (r.callback != nullptr)
        r.callback(r.tag, r.host, r.upload_file, code, body, headers);
    // Only the main loop removes clients, so the record is still there.
    web_client* c = find_web_client(key);
    if (c == nullptr)
        return;
    // With no request waiting, an idle connection is closed rather than kept, so connections are
    // reused only between requests that are queued back to back.
    if (c->queue.empty()) {
        if (c->state == 0)
            tcp_connection_ref_release(c->connection);
        return;
    }
    // Does nothing if the callback queued a request and that already started the head of the
    // queue.
    webclient_start_next(*c);
}

// A timer that fires for a client already idle is ignored, so a finished request is not completed
// twice.
void webclient_on_timeout(const str& key)
{
    web_client* c = find_web_client(key);
    if (c == nullptr || c->state == 0)
        return;
    c->state = 0;
    // Dropped before completing, so a late answer to this request cannot be read as the answer to
    // the next.
    tcp_connection_ref_release(c->connection);
    if (webclient_log_wanted(7, head_domain(*c))) {
        str line;
        str_format1(line, "%s: Timeout", format_arg_string(c->key));
        webclient_log(7, head_domain(*c), line, empty_str);
    }
    webclient_complete(*c, 408, empty_str, header_list());
}

// The peer closed the connection. For a request in progress this may be the normal end of an
// answer without a length, so what has been received is parsed once more with closed set. If
// nothing was received, the result is 500.
void webclient_on_disconnect(web_client& client)
{
    if (log_enabled(LOG_WEBCLIENT, 7)) {
        str line;
        str_format1(line, "%s: TCP disconnect", format_arg_string(client.key));
        log_add_message_global(LOG_WEBCLIENT, 7, head_domain(client), line, empty_str);
    }
    clear(client.timer);
    tcp_connection_ref_release(client.connection);
    // An idle client loses its connection and nothing else; the next request opens a new one.
    if (client.state == 0 || client.queue.empty())
        return;
    if (string_is_empty(client.receive_buffer)) {
        webclient_complete(client, 500, empty_str, header_list());
        return;
    }
    str headers, body;
    parse_http_response(client.queue.front().method, client.receive_buffer, true, headers, body);
    header_list list;
    split_headers(list, headers);
    webclient_complete(client, status_code(headers), body, list);
}

// --- the memory report ----------------------------------------------------------------

str web_requests_size()
{
    // The tables have no lock of their own, so the caller must hold the control loop's mutex while
    // they are walked.
    mutex_must_own(ctrl_run_mutex, "web_requests_size", 1);
    int64_t total = 0;
    for (const auto& entry : web_clients())
        total += static_cast<int64_t>(entry.second.queue.size());
    // The text is the number of queued requests and then a host and count for each entry, for
    // example "2 pbx.test:443:7" for two waiting and seven counted in all.
    str out = str_from_long(total);
    for (const auto& entry : web_request_counts()) {
        str item;
        str_format2(item, " %s:%d", format_arg_string(entry.first), format_arg_int(entry.second));
        append(out, item);
    }
    return out;
}

// --- the main loop's slot -------------------------------------------------------------

void web_clients_poll_add(pollset& set)
{
    std::map<str, web_client>& table = web_clients();
    for (auto it = table.begin(); it != table.end();) {
        web_client& c = it->second;
        // Clients that have nothing left to do are removed here, before the poll, when no handler
        // is holding a reference to one.
        if (c.state == 0 && !timer_is_armed(c.timer) && c.queue.empty()) {
            if (log_enabled(LOG_WEBCLIENT, 7)) {
                str line;
                str_format1(line, "Closing connection %s", format_arg_string(c.key));
                log_add_message_global(LOG_WEBCLIENT, 7, 0, line, empty_str);
            }
            web_client_destroy(c);
            // Erasing returns the next entry, so the loop must not advance a second time.
            it = table.erase(it);
            continue;
        }
        int fd = tcp_fd(c.connection);
        // Cleared on each pass, so that a client without a descriptor in this set is not served
        // from an older result.
        c.polled_fd = -1;
        c.polled_serial = c.connection_serial;
        // A virtual connection has no socket of its own to watch.
        if (fd >= 0 && !tcp_is_virtual(c.connection)) {
            // Writability is asked for only while connecting, flushing or uploading. An idle
            // socket is nearly always writable, and watching it would make the poll return at once
            // over and over.
            pollset_add(set, fd, true,
                        c.state == 2 || tcp_has_pending_output(c.connection) || c.upload_offset >= 0);
            c.polled_fd = fd;
        }
        ++it;
    }
}

static void serve_client(const str& key, const pollset& set)
{
    // Looked up by key, because a callback run for an earlier client may have changed the table.
    web_client* c = find_web_client(key);
    if (c == nullptr)
        return;
    int fd = tcp_fd(c->connection);
    // The poll result counts only if the client still has the socket that was polled: the same
    // descriptor and the same serial. A connection opened since then waits for the next pass.
    if (fd < 0 || tcp_is_virtual(c->connection) || fd != c->polled_fd || c->polled_serial != c->connection_serial)
        return;
    if (pollset_writable(set, fd)) {
        // In state 2 the first writable event means that the connect has ended, and the request
        // goes out now.
        if (c->state == 2) {
            webclient_send_request(*c, true);
        } else {
            // Sending empty text pushes out what is still waiting; webclient_send_file adds the
            // next piece once nothing is left.
            tcp_send(c->connection, empty_str);
            webclient_send_file(*c);
        }
    }
    // The handlers above may have released the connection.
    if (tcp_fd(c->connection) != fd || !pollset_readable(set, fd))
        return;
    str data = tcp_receive(c->connection);
    // A readable socket that yields no bytes is taken as closed by the peer.
    if (string_is_empty(data))
        webclient_on_disconnect(*c);
    else
        webclient_on_data(*c, data);
}

void web_clients_poll_serve(const pollset& set, int64_t)
{
    static const str label = str_from_cstr("Web client");
    resource_usage scope;
    resource_usage_begin(scope, label);
    // By key, looking the next one up afresh: a callback may queue requests
    // for new destinations.
    std::map<str, web_client>& table = web_clients();
    for (auto it = table.begin(); it != table.end();) {
        // Copied, since the entry may be gone by the time upper_bound needs the key.
        str key = it->first;
        serve_client(key, set);
        it = table.upper_bound(key);
    }
    resource_usage_end(scope);
}

void web_clients_install_source()
{
    // The two functions belong together: serving relies on polled_fd and polled_serial as the
    // adding pass has set them.
    control_loop_set_source(CONTROL_WEB_CLIENTS, control_source{ web_clients_poll_add,
                                                                 web_clients_poll_serve });
}
