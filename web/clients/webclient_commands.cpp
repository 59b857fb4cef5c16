// The action table of web clients.
#include "web/clients/webclient_commands.h"

#include <vector>

#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_hooks.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/clients/webclient_call_control.h"
#include "web/clients/webclient_chat.h"
#include "web/clients/webclient_sip.h"
#include "web/clients/webrtc_calls.h"
#include "web/clients/websocket.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"

namespace {

// permitted() turns each value into a test on the connection. A new value needs a case there, or
// its actions are refused.
enum who_may {
    MAY_ANYONE,
    // Depends on the HTTP session, not on an account: administrators pass as well.
    MAY_SESSION_USER,
    // Needs both an account and a domain on the connection, so an administrator's login without an
    // account fails.
    MAY_IDENTIFIED,
    MAY_OWN_CHECK, // the action tests ownership or the trunk key itself
    MAY_BUSY,      // an administrator of any level 0-2, or identified
};

// A row whose handler is null would be a known action that does nothing: it is not logged as
// unknown, and process_websocket_command tests for it before the call.
struct action_entry {
    const char* name;
    who_may who;
    void (*run)(connection& c, const json_value& v);
};

bool identified(const connection& c)
{
    return c.account_id != 0 && c.domain_id != 0;
}

// Subscribes the client and answers with the current list. The view is set first, so the client
// counts as a watcher even when no hook is installed or the hook returns nothing.
void get_users(connection& c, const json_value&)
{
    c.websocket_view = S("accounts");
    if (presence_hooks.extension_information == nullptr)
        return;
    str json = presence_hooks.extension_information(c.account_id);
    if (!string_is_empty(json))
        send_websocket_frame(c, 1, json);
}

// Sends no reply of its own. The view comes before the publishing because send_to_call_watchers
// picks its receivers by it. A client has one view at a time, so this replaces "accounts".
void get_calls(connection& c, const json_value&)
{
    c.websocket_view = S("calls");
    publish_call_state(c.domain_id);
}

} // namespace

// A text for domain 3 goes to watchers logged in to domain 3 and to those with domain 0, but not
// to domain 5. Clients that asked for neither view are left out.
void send_to_call_watchers(int domain, const str& text)
{
    std::vector<int32_t> ids;
    for (const auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && (c.domain_id == domain || c.domain_id == 0) &&
            (equals_cstr(c.websocket_view, "calls") || equals_cstr(c.websocket_view, "accounts")))
            ids.push_back(id);
    // Sending may end a connection: each is looked up again.
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c != nullptr)
            send_websocket(*c, 1, text);
    }
}

namespace {

// Sets the ping timer to 10 seconds from now, in nanoseconds. The product, 10000000000, does not
// fit in 32 bits, hence int64_t. The timer carries the connection's id, not its address, so it
// holds no pointer that could outlive the connection.
void avoid_disconnect(connection& c, const json_value&)
{
    callback(c.ping_timer, ctrl_timer_queue, int64_t(10) * 1000000000,
             callback_argument_int(connection_timer_callback, c.id));
}

// Runs the cleanup of a closed WebSocket while the connection stays open; among other things it
// clears webclient_tag.
void remove_registration(connection& c, const json_value&)
{
    websocket_closed(c);
}

// For an app that registered with a push token, webclient_registration is that token and finds its
// row. A browser has "wrtc-" and its account id there, which matches no token, so nothing is
// deleted.
void remove_token(connection& c, const json_value&)
{
    if (string_is_empty(c.webclient_registration))
        return;
    int row = find_row(fcmregs, fcmregs_token.name, c.webclient_registration);
    if (row > 0)
        delete_row(fcmregs, row);
}

void keepalive(connection& c, const json_value&)
{
    send_websocket_frame(c, 1, S("{\"wskeepalive\":\"true\"}"));
}

// Replaces an earlier registration instead of adding one. The old one has to go first, because the
// new one overwrites the tag and registration name that the cleanup works from.
void sip_register(connection& c, const json_value& v)
{
    str token = json_get_string(v, S("fcmtoken"));
    str device = json_get_string(v, S("device"));
    int32_t id = c.id;
    websocket_closed(c);
    // The cleanup may have ended the connection; c must not be used unless the id still leads to
    // it.
    if (find_connection(id) != &c)
        return;
    webclient_sip_register(c, token, device);
}

// Searched from the top by exact, case-sensitive name. Handlers marked MAY_OWN_CHECK are called
// for every connection, even one without a login, so each of them must begin with its own test.
const action_entry actions[] = {
    { "get-users", MAY_SESSION_USER, get_users },
    { "get-calls", MAY_SESSION_USER, get_calls },
    { "avoid-disconnect", MAY_ANYONE, avoid_disconnect },
    { "remove-registration", MAY_ANYONE, remove_registration },
    { "remove-token", MAY_ANYONE, remove_token },
    { "wskeepalive", MAY_ANYONE, keepalive },
    { "add-to-crm", MAY_OWN_CHECK, webclient_add_to_crm },
    { "make-call", MAY_IDENTIFIED, webclient_make_call },
    { "blind-transfer", MAY_OWN_CHECK, webclient_blind_transfer_action },
    { "blind-transfer2", MAY_OWN_CHECK, webclient_blind_transfer2_action },
    { "hold-call", MAY_OWN_CHECK, webclient_hold_call },
    { "att-transfer", MAY_OWN_CHECK, webclient_att_transfer },
    { "att-transfer2", MAY_OWN_CHECK, webclient_att_transfer },
    { "conference", MAY_OWN_CHECK, webclient_conference },
    { "accept-call", MAY_OWN_CHECK, webclient_accept_call },
    { "clear-call", MAY_OWN_CHECK, webclient_clear_call },
    { "sip-busy", MAY_BUSY, webrtc_sip_busy },
    { "rec-call", MAY_OWN_CHECK, webclient_rec_call },
    { "sip-register", MAY_IDENTIFIED, sip_register },
    { "sdp-packet", MAY_IDENTIFIED, webrtc_sdp_packet },
    { "sip-ringing", MAY_IDENTIFIED, webrtc_sip_ringing },
    // Logs an unidentified connection itself.
    { "sdp-200ok", MAY_OWN_CHECK, webrtc_sdp_200ok },
    { "sip-ack", MAY_IDENTIFIED, webrtc_sip_ack },
    { "sip-bye", MAY_IDENTIFIED, webrtc_sip_bye },
    { "sip-info", MAY_IDENTIFIED, webrtc_sip_info },
    { "ice-candidate", MAY_IDENTIFIED, webrtc_ice_candidate },
    { "bye-response", MAY_IDENTIFIED, webrtc_bye_response },
    { "cancel-response", MAY_IDENTIFIED, webrtc_cancel_response },
    { "wrtc-hold", MAY_IDENTIFIED, webrtc_hold },
    { "web-sdp-packet", MAY_OWN_CHECK, webrtc_visitor_sdp_packet },
    { "web-endcall", MAY_OWN_CHECK, webrtc_visitor_endcall },
    { "web-bye-response", MAY_OWN_CHECK, webrtc_visitor_bye_response },
    { "web-info", MAY_OWN_CHECK, webrtc_visitor_info },
    { "chat", MAY_IDENTIFIED, webclient_chat },
    { "video", MAY_IDENTIFIED, webclient_video },
    // The pending call's account must be the connection's (webclient_chat.h).
    { "fcm-reply", MAY_OWN_CHECK, webclient_fcm_reply },
};

bool permitted(const connection& c, who_may who)
{
    switch (who) {
    case MAY_ANYONE:
        return true;
    case MAY_SESSION_USER:
        return http_session_is_user(c);
    case MAY_IDENTIFIED:
        return identified(c);
    // Passes everyone, like MAY_ANYONE; the real decision is left to the handler.
    case MAY_OWN_CHECK:
        return true;
    case MAY_BUSY:
        return http_session_is_domain_admin(c) || identified(c);
    }
    return false;
}

// Fields split at runs of the separator, CR and LF, leading ones skipped.
str field_by_runs(const str& text, uint8_t separator, int n)
{
    int length = string_length(text);
    int i = 0;
    // Each round skips separators and then reads one field, with n counted from 0. Runs count as
    // one separator, so "a::b" split at ':' has "b" as field 1, with no empty field between.
    for (int k = 0;; k++) {
        while (i < length) {
            int b = string_char_at(text, i);
            if (b != separator && b != '\r' && b != '\n')
                break;
            i++;
        }
        int start = i;
        while (i < length) {
            int b = string_char_at(text, i);
            if (b == separator || b == '\r' || b == '\n')
                break;
            i++;
        }
        if (k == n)
            return substr(text, start, i - start);
        // Ends the loop when the text has fewer than n + 1 fields; without it the search would go
        // on at the end of the text.
        if (i >= length)
            return str();
    }
}

void log_unknown(const connection& c, const str& action)
{
    if (!web_log_wanted(LOG_WEBSERVER, 5, c.domain_id))
        return;
    str line;
    str_format1(line, "Received unknown action %s", format_arg_string(action));
    web_log(LOG_WEBSERVER, 5, c.domain_id, line, empty_str);
}

} // namespace

// For {"action":"x","id":null} the ':' fields are {"action" then "x","id" then null}, and cutting
// the third at '}' leaves null.
str websocket_null_guard_field(const str& text)
{
    return field_by_runs(field_by_runs(text, ':', 2), '}', 0);
}

// Takes one message from the raw text to its handler: log, null guard, parse, table lookup,
// permission, call. An unknown name is logged, while a refused action leaves no trace here.
void process_websocket_command(connection& c, const str& message)
{
    log_websocket_received(c, message);
    if (equals_cstr(websocket_null_guard_field(message), "null"))
        return;
    json_value v;
    // Text that is not JSON is not rejected here: it yields an empty action, which no row matches,
    // and is logged as unknown.
    json_parse(v, message);
    str action = json_get_string(v, S("action"));
    resource_usage scope;
    str label;
    str_format1(label, "Websocket action %s", format_arg_string(action));
    // Paired with the end call at the bottom; a return added in between would skip it.
    resource_usage_begin(scope, label);
    const action_entry* entry = nullptr;
    for (const action_entry& a : actions) {
        if (equals_cstr(action, a.name)) {
            entry = &a;
            break;
        }
    }
    if (entry == nullptr)
        log_unknown(c, action);
    else if (entry->run != nullptr && permitted(c, entry->who))
        entry->run(c, v);
    // The handler may have deleted the connection, so nothing from here on may use c.
    resource_usage_end(scope);
}

// Ownership needs the right domain and at least one leg of the account. Zero for either means the
// connection is not bound to one and is refused before the tables are read. A call object that
// does not exist gives false too.
bool webclient_owns_call(int call_object, int account, int domain)
{
    if (account == 0 || domain == 0)
        return false;
    if (to_int(get(cobjs, call_object, cobjs_domain)) != domain)
        return false;
    for (int leg : find_rows(legs, legs_ref.name, str_from_int(call_object)))
        if (equals(get(legs, leg, legs_ext), str_from_int(account)))
            return true;
    return false;
}

// Looks at the domain alone: unlike webclient_owns_call, it needs no leg of the administrator in
// the call.
bool call_in_admin_domain(bool domain_admin, int call_object, int domain)
{
    return domain_admin && to_int(get(cobjs, call_object, cobjs_domain)) == domain;
}
