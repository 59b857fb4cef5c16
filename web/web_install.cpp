#include "web/web_install.h"

#include "calls/control/call_hooks.h"
#include "calls/feature_services.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/presence/presence_hooks.h"
#include "calls/provisioning_services.h"
#include "calls/script_services.h"
#include "config/config_hooks.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "net/connection.h"
#include "net/sip_output.h"
#include "net/stream_input.h"
#include "runtime/meminfo.h"
#include "store/database_load.h"
#include "web/address_trust.h"
#include "web/csta/csta_events.h"
#include "web/csta/csta_features.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_notify.h"
#include "web/csta/csta_sessions.h"
#include "web/pages/bulk_actions.h"
#include "web/pages/click_to_dial.h"
#include "web/pages/instant_messages.h"
#include "web/pages/maintenance.h"
#include "web/pages/page_answers.h"
#include "web/pages/web_links.h"
#include "calls/presence/registrar.h"
#include "web/soap/soap_documents.h"
#include "calls/control/call_hooks.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/chat_store.h"
#include "web/rest/description_files.h"
#include "web/rest/domain_billing.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/recordings.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/rest_json.h"
#include "web/rest/test_rest_stubs.h"
#include "web/rest/user_sip.h"
#include "web/rest/user_directory.h"
#include "web/clients/webrtc_dtls.h"
#include "web/clients/webrtc_signalling.h"
#include "web/clients/websocket.h"
#include "web/clients/webclient_commands.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/test_routes.h"
#include "web/server/translations.h"
#include "web/timezone_lists.h"

// A MESSAGE one registered device sent to another account: to every SIP
// registration of the recipient, with no replacement key.
static void send_device_message(int from, int to, int registration, const str& body, const str& content_type,
                                const str& subject)
{
    send_instant_message(from, to, registration, body, content_type, subject, 0);
}

// The registrar opens the window for a phone that asked for its settings;
// the change log shows no web client for it.
// The mail side names the party before the title; the push sender takes
// the chat destination first.
static void push_for_features(const str& token, const str& text, const str& title, const str& party)
{
    send_push_notification(token, text, party, title);
}

static void store_chat_for_calls(int domain, int account, const str& destination, const str& content_type,
                                 const str& body)
{
    store_chat_message(domain, account, destination, content_type, body);
}

static void open_plug_and_play_for_registrar(int account, int minutes)
{
    http_session none;
    open_plug_and_play(account, minutes, none);
}

// restApi of scripts: full rights for this one request only.
static void rest_dispatch_as_admin(connection& c, const str& method, const str& path, const str& body,
                                   const str& content_type, const str& host, const str& query)
{
    str id = random_alnum(20);
    http_session admin;
    admin.level = SESSION_ADMINISTRATOR;
    add_http_session(c, admin, id);
    rest_dispatch(c, method, path, body, content_type, host, query);
    http_session_map.erase(id);
    str_clear(c.session_id);
}

// The SIP stack's messages for "rest:<id>" (id: the connection's).
static void rest_sip_reply_for_calls(int domain, const str& request, const str& message,
                                     const str& media_port)
{
    if (is_decimal_number(request))
        rest_sip_async_reply(domain, to_int(request), message, media_port);
}

// Every connection's end: a WebSocket's clients and a REST SIP request's
// marks go with it.
static void connection_closed(connection& c)
{
    websocket_closed(c);
    rest_sip_connection_closed(c.id);
}

void web_install()
{
    web_server_static_init();
    rest_static_init();
    install_test_rest_stubs();
    store_load.reload_all_description_files = reload_all_description_files;
    stream_input_hooks.route_http_request = route_http_request;
    stream_input_hooks.send_error_page = send_error_page;
    stream_input_hooks.find_http_session = find_http_session;
    stream_input_hooks.websocket_input = websocket_input;
    stream_input_hooks.csta_stream_input = csta_stream_input;
    connection_hooks.websocket_closed = connection_closed;
    app_push_hooks.rest_sip_async_reply = rest_sip_reply_for_calls;
    connection_hooks.csta_remove_session = csta_remove_session;
    // CSTA events from the dialog states, playback ends and IVR digits.
    presence_hooks.csta_notify_extension = csta_notify_extension;
    presence_hooks.csta_notify_ivr_node = csta_notify_ivr_node;
    presence_hooks.csta_monitors_account = csta_monitors_account;
    call_hooks.csta_stop_event = csta_stop_event;
    call_hooks.csta_forget_call_id = csta_forget_call_id;
    feature_hooks.csta_dtmf_detected_event = csta_dtmf_detected_event;
    // Do-not-disturb, forwarding and registrations to the monitors.
    config_hooks.csta_notify_setting_change = csta_notify_setting_change;
    registrar_hooks.csta_notify_setting_change = csta_notify_setting_change;
    connection_hooks.send_websocket = send_websocket_frame;
    // The WebRTC calls of web clients: their signalling and DTLS relay.
    sip_output_hooks.webrtc_on_message = webrtc_on_message;
    sip_output_hooks.webrtc_send_reply = webrtc_send_reply;
    messaging_web_hooks.webrtc_dtls = webrtc_dtls;
    // The tunnel input clears its peer's connection count through this.
    connection_hooks.trust_authenticated_address = trust_authenticated_address;
    presence_hooks.find_http_session = find_http_session_by_id;
    presence_hooks.lookup_translation = lookup_translation;
    presence_hooks.account_listed_for_user = account_list_includes;
    provisioning_hooks.lookup_translation = lookup_translation;
    provisioning_hooks.timezone_parameter = get_parameter;
    provisioning_hooks.domain_web_address = domain_web_address;
    provisioning_hooks.use_https_scheme = use_https_scheme;
    config_hooks.translate = translate;
    // The links that mails carry to the web interface.
    feature_hooks.web_base_url = web_base_url;
    feature_hooks.domain_web_address = domain_web_address;
    feature_hooks.action_url = action_url;
    feature_hooks.acd_call_state_json = acd_call_state_json;
    feature_hooks.soap_acd_welcome_request = soap_acd_welcome_request;
    feature_hooks.soap_ivr_input_request = soap_ivr_input_request;
    feature_hooks.send_to_call_watchers = send_to_call_watchers;
    // Star-code playback writes the recording's access log.
    feature_hooks.log_recording_access = log_recording_access;
    // Click-to-dial, instant messages and the reboot for the features, the
    // housekeeping timers and the server WIRE_INSTANT_MESSAGE and
    // WIRE_SEND_QUEUED_MESSAGES.
    feature_hooks.click_to_dial_call = click_to_dial_call;
    feature_hooks.click_to_dial_call_no_prompt = click_to_dial_call_no_prompt;
    feature_hooks.send_instant_message = send_instant_message;
    feature_hooks.schedule_reboot = schedule_reboot;
    maintenance_hooks.schedule_reboot = schedule_reboot;
    server_message_hooks.send_instant_message = send_device_message;
    server_message_hooks.send_queued_messages = send_queued_messages;
    registrar_hooks.open_plug_and_play = open_plug_and_play_for_registrar;
    // The time values that the phone time-zone script turns into files.
    script_service_hooks.get_parameters = get_parameters;
    script_service_hooks.domain_web_address = [](int domain, str& scheme, str& address, str& port) {
        domain_web_address(domain, scheme, address, port);
    };
    // The billing script's answer to a waiting REST request.
    script_service_hooks.billing_reply = rest_billing_reply;
    script_service_hooks.rest_dispatch_as_admin = rest_dispatch_as_admin;
    script_service_hooks.send_rest_response = send_rest_response;
    // The address-book cache and the chat store.
    call_hooks.mark_adrbook_changed = mark_adrbook_changed;
    call_hooks.mark_domain_adrbooks_changed = mark_domain_adrbooks_changed;
    config_hooks.mark_adrbook_changed = mark_adrbook_changed;
    config_hooks.mark_domain_adrbooks_changed = mark_domain_adrbooks_changed;
    call_hooks.store_chat_message = store_chat_for_calls;
    feature_hooks.send_push_notification = push_for_features;
    // The memory report counts the agent-group call answers kept.
    meminfo_set_counter(MEMINFO_AJAX_ACD_CALLS, ajax_acd_calls_cache_size);
    install_test_routes();
}

void web_install_test_recorders()
{
    install_test_rest_recorders();
}
