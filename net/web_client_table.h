// The HTTP client's records, its two tables and the entry points that the
// main loop, the timer and the DNS answers drive (net/web_client.h has the
// request API).
//
// One web_client per destination key ("https:srv.test:443"):
//   0 idle --start, host name--> 1 resolving --address--> 2 connecting
//     --writable--> 3 sent --response, time-out, disconnect--> 0
//   0 with an open connection --start--> 3 (the connection is reused)
// The time-out (connect_timeout_ms from each start, read_timeout_ms after
// every piece of response data) carries the key; so does the DNS answer.
// The main loop removes a client that is idle with an empty queue and no
// armed timer ("Closing connection %s").
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "net/web_client.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

struct pollset;

// A response (headers and body together) may grow to this before the
// request completes with 500, like the inbound limit of the HTTP server.
constexpr int WEBCLIENT_RESPONSE_MAX = 16 * 1024 * 1024;
// Distinct hosts the per-host count keeps; a new host past it replaces the
// least requested one.
constexpr int WEBCLIENT_HOST_COUNT_MAX = 1024;

struct web_request {
    str tag;
    str host;          // "host:port", an IPv6 literal in brackets
    str path;          // from "/", query included
    str log_path;      // shown for path in the logged copy
    str method;
    str body;
    header_list headers;
    str upload_file;   // its content is the body; empty for none
    http_client_callback callback = nullptr;
    http_address_check address_allowed = nullptr; // null: every address
    int32_t is_https = 0;
    int32_t domain = 0; // log domain; 0 none
    int32_t attempts = 1;
    int32_t connect_timeout_ms = 15000;
    int32_t read_timeout_ms = 15000;
    uint8_t verify = 1;
    uint8_t log_body = 1;
};

struct web_client {
    str key;
    tcp_connection_ref connection;
    std::deque<web_request> queue; // head: the request in progress
    tls_connection tls;
    uint8_t use_tls = 0;
    str address;                   // IP address text connected to
    int32_t port = 0;
    str receive_buffer;            // plaintext not yet parsed
    str response_headers;          // of the last response, status line included
    str response_body;
    timeout timer;
    int32_t state = 0;             // 0 idle, 1 resolving, 2 connecting, 3 sent
    uint8_t certificate_checked = 0;
    int64_t upload_offset = -1;    // next byte of upload_file to send; -1 none
    // A connection closed and another opened within one pass of the main
    // loop can get the same descriptor number: the pass serves only the
    // connection it polled.
    uint32_t connection_serial = 0; // bumped for every connection opened
    uint32_t polled_serial = 0;
    int32_t polled_fd = -1;
};

std::map<str, web_client>& web_clients();
std::map<str, int32_t>& web_request_counts();
// The client of that key, or null.
web_client* find_web_client(const str& key);
// Empties both tables without callbacks (tests, shutdown).
void web_clients_clear();

void queue_web_request(web_client& client, const web_request& request, bool at_front);
void webclient_start_next(web_client& client);
// The server side's answer to the lookup of qtype "a" or "aaaa"; result is
// one address text, empty when the name has none of that type.
void webclient_on_dns(web_client& client, const str& qtype, const str& name, const str& result);
void webclient_connect(web_client& client);
void webclient_send_request(web_client& client, bool new_connection);
void build_http_request(const web_request& request, str& text, str& log_text);
void webclient_on_data(web_client& client, const str& data);
// True when buffer holds a whole response: headers and body are set and
// the response is cut off the buffer. closed: the peer has closed, so a
// response without length ends here.
bool parse_http_response(const str& method, str& buffer, bool closed, str& headers, str& body);
void webclient_complete(web_client& client, int code, const str& body, const header_list& headers);
void webclient_on_timeout(const str& key);
// Sends the next piece (at most 60000 bytes) of the upload file once the
// connection's output is empty.
void webclient_send_file(web_client& client);
void webclient_on_disconnect(web_client& client);

// The main loop's slot: drops idle clients, then polls every connection.
void web_clients_poll_add(pollset& set);
void web_clients_poll_serve(const pollset& set, int64_t pass_ns);
