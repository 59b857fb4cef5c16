// The one entry for bytes received on a stream connection: the access
// check, TLS unwrapping, the input size limit, recognising a new stream's
// protocol from its first bytes, and handing the input to that protocol's
// handler. HTTP requests are cut from the stream here; every other handler
// takes its own messages off the connection's input. Control side, under
// ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;
struct http_session;

// Input below this is never refused, so ordinary requests pay for no
// session lookup; above it setting 299 max_tcp_length limits everyone but
// system administrators.
constexpr int STREAM_INPUT_FREE_BYTES = 1048576;

// bytes: the chunk just received (TLS records on a TLS stream); now_ns:
// the pass time, for the statistics. The connection may be gone when this
// returns (a handler can delete it): callers that go on look its id up
// again.
void on_input(connection& c, const str& bytes, int64_t now_ns);
// Arms the connection's head deadline (setting 431 http_head_timeout
// seconds, 20 when not a positive number) unless it is armed: a web request
// head, the first from the accept on, must arrive whole within it, however
// slowly its bytes trickle in; then the connection is closed with "HTTP:
// Request head from %s not complete" (WEBSERVER 4).
void arm_head_timer(connection& c);

// The protocol handlers of the layers above, which their <folder>_install()
// puts in; an empty slot leaves the bytes in the input (an HTTP request is
// dropped, an error page is not sent, nobody counts as an administrator).
// Tests put recorders in.
struct stream_input_services {
    void (*route_http_request)(connection& c, const str& request);
    void (*send_error_page)(connection& c, const str& status, const str& heading, const str& text);
    http_session& (*find_http_session)(connection& c);
    void (*websocket_input)(connection& c);
    void (*csta_stream_input)(connection& c);
    void (*ftp_input)(connection& c);
    void (*ldap_on_input)(connection& c);
    void (*sip_stream_input)(connection& c);
    void (*tunnel_input)(connection& c, int64_t now_ns);
};
extern stream_input_services stream_input_hooks;
