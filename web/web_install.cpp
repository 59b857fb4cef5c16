#include "web/web_install.h"

#include "core/http_session.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "web/address_trust.h"

// The web servers' handlers (web/pending.cpp until they are built).
void route_http_request(connection& c, const str& request);
void send_error_page(connection& c, const str& status, const str& heading, const str& text);
http_session& find_http_session(connection& c);
void websocket_input(connection& c);
void csta_stream_input(connection& c);
void websocket_closed(connection& c);
void csta_remove_session(const str& session_id);
void send_websocket_frame(connection& c, int opcode, const str& payload);

void web_install()
{
    stream_input_hooks.route_http_request = route_http_request;
    stream_input_hooks.send_error_page = send_error_page;
    stream_input_hooks.find_http_session = find_http_session;
    stream_input_hooks.websocket_input = websocket_input;
    stream_input_hooks.csta_stream_input = csta_stream_input;
    connection_hooks.websocket_closed = websocket_closed;
    connection_hooks.csta_remove_session = csta_remove_session;
    connection_hooks.send_websocket = send_websocket_frame;
    // The tunnel input clears its peer's connection count through this.
    connection_hooks.trust_authenticated_address = trust_authenticated_address;
}
