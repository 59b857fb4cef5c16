// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

#include <cstring>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/tcp.h"
#include "web/clients/websocket.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

// No CSTA sessions yet.
void csta_init_session_table() {}
// No CSTA server yet: the frames stay in the input.
void csta_stream_input(connection&) {}
void csta_remove_session(const str&) {}


// 404 with a heading that names the service missing.
static void not_available(connection& c, const char* what)
{
    static const str status = str_from_cstr("404 Not Found");
    str heading;
    str_format1(heading, "%s not available", format_arg_cstr(what));
    send_error_page(c, status, heading, empty_str);
}

// No range replies yet: the whole file goes out.
bool http_send_wav_range(connection&, const str&) { return false; }

// --- page actions, media pages ------------------------------------------------------

void page_action_request(connection& c, const str&) { not_available(c, "Page actions"); }
void page_link_request(connection& c, const str&, const str&) { not_available(c, "Page links"); }
bool media_page_request(connection&, const str&, const str&) { return false; }

// --- what the logins, SOAP and provisioning ask of later services -------------------

// No recording control yet.
void web_recording_control(int, const str&) {}

// No SOAP API yet.
void soap_request(http_session&, const str&, int& status, str& reason, str& answer)
{
    status = 501;
    reason = str_from_cstr("Not Implemented");
    str_clear(answer);
}

void json_request(connection&, const str&, int& status, str& reason, str& answer)
{
    status = 404;
    reason = str_from_cstr("Not Found");
    str_clear(answer);
}
