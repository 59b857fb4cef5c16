// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

#include "config/settings.h"
#include "core/setting_names.h"

// No CSTA sessions yet.
void csta_init_session_table() {}

struct http_session;
// No template tables yet: every reference is empty.
str template_table_value(const http_session&, const str&) { return str(); }

// No login history yet.
void record_web_login(connection&, const http_session&, bool) {}

// No second-factor codes yet: with two_step_auth set nothing passes.
bool check_second_factor(int, const str&)
{
    return string_is_empty(ctrl_read_registry(SETTING_TWO_STEP_AUTH));
}

// No WebSocket framing yet: frames are dropped.
#include "net/connection.h"
void send_websocket_frame(connection&, int, const str&) {}

// --- stream input handlers of the HTTP, WebSocket and CSTA servers (not built yet) ---
// No HTTP router yet: requests go unanswered.
void route_http_request(connection&, const str&) {}
// No WebSocket framing yet: the frames stay in the input.
void websocket_input(connection&) {}
// No web-client registrations or CSTA sessions yet to clean up.
void websocket_closed(connection&) {}
// No CSTA server yet: the frames stay in the input.
void csta_stream_input(connection&) {}
void csta_remove_session(const str&) {}
