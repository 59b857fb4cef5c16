// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): with TELSRVD_TEST_ROUTES=1 two requests are answered
// here before the router sees them:
// - "POST /test/echo": 200 "length=<n> sha256=<hex>" of the body as the
//   router got it (chunked uploads arrive joined);
// - "GET /test/ws-send?n=<n>": a text frame of n bytes 'w' to every
//   WebSocket connection; 200 "sent=<connections>", then the connection
//   closes;
// - "GET /test/session?origin=<o>": a user session of no domain bound to
//   the Origin o (the logins are not there yet); 200 with its id as the
//   body.
#include "web/server/test_routes.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "crypto/hash.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"

namespace {

void (*router)(connection& c, const str& request) = nullptr;

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_bytes(str_left(text, n), prefix, n);
}

void test_route(connection& c, const str& request)
{
    static const str type = str_from_cstr("text/plain");
    static const str ok = str_from_cstr("Ok");
    if (starts_with(request, "POST /test/echo ")) {
        str body = message_body(request);
        str answer;
        str_format2(answer, "length=%d sha256=%s", format_arg_int(string_length(body)),
                    format_arg_string(hex_encode(sha256(body), false)));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/ws-send?n=")) {
        int n = to_int(field(substr_from(request, 20), 0, ' '));
        str payload;
        for (int i = 0; i < n; i++)
            append(payload, str_from_cstr("w"));
        int sent = 0;
        for (auto& [id, other] : connection_map) {
            (void)id;
            if (other.protocol == CONNECTION_WEBSOCKET) {
                send_websocket(other, 1, payload);
                sent++;
            }
        }
        str answer;
        str_format1(answer, "sent=%d", format_arg_int(sent));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        c.close_after_output = 1;
        return;
    }
    if (starts_with(request, "GET /test/session?origin=")) {
        http_session session;
        session.level = SESSION_USER;
        session.origin = url_decode_form(field(substr_from(request, 25), 0, ' '), true);
        str id = random_alnum(20);
        add_http_session(c, session, id);
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, id);
        return;
    }
    if (router != nullptr)
        router(c, request);
}

} // namespace

void install_test_routes()
{
    const char* on = getenv("TELSRVD_TEST_ROUTES");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    router = stream_input_hooks.route_http_request;
    stream_input_hooks.route_http_request = test_route;
}
#else
void install_test_routes() {}
#endif
