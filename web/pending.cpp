// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

// No translation table yet: every page shows its own texts.
void load_translations() {}
// No CSTA sessions yet.
void csta_init_session_table() {}

#include "core/str.h"
struct http_session;

// The key of a page's translation file: the name without its extension, or
// "g" (the general file) for an empty name.
str translation_file_key(const str& name)
{
    if (string_is_empty(name))
        return str_from_cstr("g");
    int dot = find_last(name, str_from_cstr("."));
    return dot < 0 ? name : substr(name, 0, dot);
}
// No translation table yet: nothing has a translation.
str translate(const str&, const str&, const str&) { return str(); }
// No template tables yet: every reference is empty.
str template_table_value(const http_session&, const str&) { return str(); }

// No WebSocket framing yet: frames are dropped.
#include "net/connection.h"
void send_websocket_frame(connection&, int, const str&) {}

// --- stream input handlers of the HTTP, WebSocket and CSTA servers (not built yet) ---
#include "core/http_session.h"
// No HTTP server yet: requests go unanswered.
void route_http_request(connection&, const str&) {}
// No WebSocket framing yet: the frames stay in the input.
void websocket_input(connection&) {}
// No error pages yet: nothing is sent.
void send_error_page(connection&, const str&, const str&, const str&) {}
// No session map yet: every connection has the empty session, reset each time.
http_session& find_http_session(connection&)
{
    static http_session empty_session;
    http_session_clear(empty_session);
    return empty_session;
}
// No web-client registrations or CSTA sessions yet to clean up.
void websocket_closed(connection&) {}
// No CSTA server yet: the frames stay in the input.
void csta_stream_input(connection&) {}
void csta_remove_session(const str&) {}
