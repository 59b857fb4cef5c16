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

// No login history yet.
void record_web_login(connection&, const http_session&, bool) {}

// No second-factor codes yet: with two_step_auth set nothing passes.
bool check_second_factor(int, const str&)
{
    return string_is_empty(ctrl_read_registry(SETTING_TWO_STEP_AUTH));
}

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

// --- the classic pages' forms ---------------------------------------------------------

void post_file(connection& c, const str&) { not_available(c, "Forms"); }
void parse_multipart_form(connection& c, const str&, const str&, const str&) { not_available(c, "Uploads"); }

// --- the REST API -----------------------------------------------------------------------

void rest_dispatch(connection& c, const str&, const str&, const str&, const str&, const str&, const str&)
{
    static const str reason = str_from_cstr("Not Found");
    static const str type = str_from_cstr("text/plain");
    static const str body = str_from_cstr("REST API not available");
    send_rest_response(c, 404, reason, type, body);
}

bool rest_is_domain_admin(connection& c, int domain)
{
    return http_session_exists(c) && session_can_admin_domain(find_http_session(c), domain);
}

bool rest_can_access_account(connection& c, int account)
{
    if (account <= 0 || !http_session_exists(c))
        return false;
    static const str id = str_from_cstr("id");
    http_session& s = find_http_session(c);
    if (s.level == SESSION_USER)
        return to_int(session_variable(s, id)) == account;
    return s.level <= SESSION_DOMAIN && session_can_admin_domain(s, account_domain(account));
}

// --- page actions, media pages ------------------------------------------------------

void page_action_request(connection& c, const str&) { not_available(c, "Page actions"); }
void page_link_request(connection& c, const str&, const str&) { not_available(c, "Page links"); }
bool media_page_request(connection&, const str&, const str&) { return false; }

// --- what the logins, SOAP and provisioning ask of later services -------------------

bool rest_address_allowed(connection& c, const str& filter)
{
    if (string_is_empty(trim(filter, blank_chars)))
        return true;
    str peer = tcp_peer_address(c.tcp).address;
    static const str loopback = str_from_bytes("\x7f\x00\x00\x01", 4);
    return equals(peer, loopback) || address_in_list(peer, filter);
}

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

// --- web clients --------------------------------------------------------------------------

void process_websocket_command(connection& c, const str& message)
{
    log_websocket_received(c, message);
    static const str action = str_from_cstr("action");
    json_value v;
    json_parse(v, message);
    if (equals_cstr(json_get_string(v, action), "wskeepalive"))
        send_websocket(c, 1, str_from_cstr("{\"wskeepalive\":\"true\"}"));
}
