// Message-waiting state, its delivery to phones and clients, the new
// voicemail push and the feature-event documents.
#include "features/mailbox/message_waiting.h"

#include <map>
#include <set>

#include "calls/feature_services.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/extension_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "calls/presence/watch_permissions.h"
#include "calls/trunks/header_templates.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/attendant/extension_checks.h"
#include "features/email/text_variables.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/mailbox/message_store.h"
#include "formats/mime.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/paged_search.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


static const char* const MESSAGE_SUMMARY = "message-summary";
static const char* const MESSAGE_SUMMARY_TYPE = "application/simple-message-summary";
static const char* const FEATURE_EVENT = "as-feature-event";
static const char* const FEATURE_EVENT_TYPE = "application/x-as-feature-event+xml";
const char* const FEATURE_EVENT_NAMESPACE = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
static const int DOMAIN_STATE_LIMIT = 100;
static const int PUSH_TRIES = 10;

static int new_count(const str& indicator) { return to_int(field(indicator, 0, '/')); }

// --- the summary --------------------------------------------------------------------

void update_mwi_state(int account)
{
    int counts[6] = {};
    list_mailbox_messages(account, counts);
    str summary;
    str_format4(summary, "%d/%d (%d/%d)", format_arg_int(counts[0]), format_arg_int(counts[1]),
                format_arg_int(counts[2]), format_arg_int(counts[3]));
    int domain = account_domain(account);
    bool changed = !equals(summary, get_account_setting(account, S("vm_indicator")));
    if (mailbox_log_wanted(domain, 5)) {
        str line;
        str_format2(line, changed ? "MWI state %s on user %s changed"
                                  : "Nothing changed in the MWI state %s on user %s",
                    format_arg_string(summary), format_arg_string(account_address(account)));
        mailbox_log(domain, 5, line);
    }
    if (changed)
        set_account_setting(account, S("vm_indicator"), summary);
}

str mwi_notify_body(int account)
{
    int domain = account_domain(account);
    str indicator = get_account_setting(account, S("vm_indicator"));
    str user = get(domains, domain, domains_mb_prefix);
    append(user, account_name(account));
    str body = S(new_count(indicator) != 0 ? "Messages-Waiting: yes\r\n" : "Messages-Waiting: no\r\n");
    append(body, S("Message-Account: "));
    append(body, number_to_uri_text(user, domain));
    append(body, S("\r\n"));
    if (!string_is_empty(indicator)) {
        append(body, S("Voice-Message: "));
        append(body, indicator);
        append(body, S("\r\n"));
    }
    return body;
}

// --- delivery -----------------------------------------------------------------------

static void log_sent(int domain, int row, int account)
{
    if (!mailbox_log_wanted(domain, 6))
        return;
    str line;
    str indicator = get_account_setting(account, S("vm_indicator"));
    if (row == 0)
        str_format2(line, "Sent MWI notification \"%s\" to user %s", format_arg_string(indicator),
                    format_arg_string(account_address(account)));
    else
        str_format3(line, "Reg %d, Sent MWI notification %s to user %s", format_arg_int(row),
                    format_arg_string(indicator), format_arg_string(account_address(account)));
    mailbox_log(domain, 6, line);
}

// Registered SIP phones of the account: plain registrations, no browser or
// app on a WebSocket.
static std::set<int> registered_phones(int account)
{
    std::set<int> rows;
    contact_sets c = account_contacts(account);
    for (int row : c.sip)
        if (!is_webrtc_registration(get(registrations, row, registrations_callid)))
            rows.insert(row);
    return rows;
}

void send_mwi_notify(int account, int row, const str& event, const str& content_type,
                     const str& body)
{
    int domain = account_domain(account);
    bool summary = equals_cstr(event, MESSAGE_SUMMARY);
    if (row != 0) {
        send_notify_to_registration(domain, row, event, content_type, body);
        if (summary)
            log_sent(domain, 0, account);
        return;
    }
    std::set<int> receivers;
    for (int r : account_subscriptions(account, event).sip)
        receivers.insert(r);
    if (summary) {
        if (equals_cstr(ctrl_read_registry(SETTING_MWI_NOTIFY), "true")) {
            if (receivers.empty())
                receivers = registered_phones(account);
        } else if (feature_hooks.user_agent_pattern_match != nullptr) {
            // Phones that show the lamp without subscribing.
            for (int r : registered_phones(account))
                if (feature_hooks.user_agent_pattern_match(
                        domain, get(registrations, r, registrations_user_agent)))
                    receivers.insert(r);
        }
    }
    for (int r : receivers) {
        send_notify_to_registration(domain, r, event, content_type, body);
        if (summary)
            log_sent(domain, r, account);
    }
}

void mailbox_web_callback(const str&, const str&, const str&, int code, const str&,
                          const header_list&)
{
    mutex_must_own(ctrl_run_mutex, "web_callback", 1);
    if (log_enabled(LOG_WEBCLIENT, 8)) {
        str line;
        str_format1(line, "Mailbox: Received http code %d", format_arg_int(code));
        log_add_message_global(LOG_WEBCLIENT, 8, 0, line, empty_str);
    }
}

// --- new voicemail ----------------------------------------------------------------------

void on_voicemail_push_reply(const str&, const str&, const str&, int, const str&,
                             const header_list&)
{
}

void push_new_voicemail(const str& token, const str& text, const str& name_addr)
{
    if (string_is_empty(token))
        return;
    // No relay is built in: pushes (with the tokens and the installation
    // code) leave only where the administrator points them.
    str url = ctrl_read_registry(SETTING_PUSH_URL);
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    if (string_is_empty(host))
        return;
    str document;
    str_format4(document,
                "{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"orvik\"},\"data\":{\"message\":"
                "{\"action\":\"voicemail\",\"vmfrom\":%j}},\"to\":%j}",
                format_arg_string(name_addr), format_arg_string(text), format_arg_string(name_addr),
                format_arg_string(token));
    str body;
    str_format2(body, "{\"code\":%j,\"message\":%j}", format_arg_string(push_installation_code()),
                format_arg_string(document));
    header_list headers;
    header_list_init_one(headers, S("Content-Type"), S("application/json"));
    // The body carries the token: kept out of the client's log lines.
    http_client_request_ex(0, S("push"), scheme, host, path, S("POST"), body, headers,
                           on_voicemail_push_reply, 15000, 15000, PUSH_TRIES, true, false, path);
    destroy_header_list(headers);
}

static str push_text(int account, const str& name_addr)
{
    str language = account_web_language(account);
    if (string_is_empty(language))
        language = S("en");
    str text = config_hooks.translate != nullptr
                   ? config_hooks.translate(S("email_voicemail"), S("fcmtext"), language)
                   : str();
    std::map<str, str> variables;
    variables.emplace(S("0"), name_addr);
    return substitute_variables(text, variables);
}

void notify_new_voicemail(int account, int row)
{
    str body = mwi_notify_body(account);
    send_mwi_notify(account, row, S(MESSAGE_SUMMARY), S(MESSAGE_SUMMARY_TYPE), body);
    int domain = account_domain(account);
    if (row == 0) {
        int forwarded = find_extension_by_cfr(domain, account_name(account));
        if (forwarded != 0)
            send_mwi_notify(forwarded, 0, S(MESSAGE_SUMMARY), S(MESSAGE_SUMMARY_TYPE), body);
    }
    str lamp = get(domains, domain, domains_code_govm);
    if (!string_is_empty(lamp))
        set_virtual_dialog(account, lamp,
                           new_count(get_account_setting(account, S("vm_indicator"))) != 0);

    std::map<str, int> apps; // token -> first "fcmregs" row
    std::set<int> push_rows;
    for (int r : find_rows(fcmregs, fcmregs_user.name, str_from_int(account))) {
        push_rows.insert(r);
        apps.emplace(get(fcmregs, r, fcmregs_token), r);
    }
    for (auto& [id, c] : connection_map) {
        if (c.protocol != CONNECTION_WEBSOCKET || c.account_id != account)
            continue;
        // A connected app hears the event; a push would only repeat it.
        for (int r : find_rows(fcmregs, fcmregs_user.name, str_from_int(account)))
            if (equals(get(fcmregs, r, fcmregs_token), c.webclient_registration))
                push_rows.erase(r);
        send_websocket(c, 1, S("{\"action\":\"new-vm\"}"));
    }
    if (row != 0 || equals_cstr(get_account_setting(account, S("use_app")), "false"))
        return;
    str name_addr = account_name_addr(account, str());
    for (int r : push_rows)
        push_new_voicemail(get(fcmregs, r, fcmregs_token), push_text(account, name_addr), name_addr);
}

// --- feature events -----------------------------------------------------------------------

int feature_ring_count(const str& timeout_seconds)
{
    str t = trim(timeout_seconds, S(" \t"));
    int seconds = is_number(t) ? to_int(t) : 0;
    return (seconds + 2) / 5;
}

static str document_head(const char* root)
{
    str out;
    str_format2(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\">\r\n",
                format_arg_cstr(root), format_arg_cstr(FEATURE_EVENT_NAMESPACE));
    return out;
}

static str dnd_document(int account)
{
    str out = document_head("DoNotDisturbEvent");
    str lines;
    str_format2(lines, "<device>%m</device>\r\n<doNotDisturbOn>%m</doNotDisturbOn>\r\n</DoNotDisturbEvent>\r\n",
                format_arg_string(account_address(account)),
                format_arg_string(S(extension_dnd_active(account, 0) ? "true" : "false")));
    append(out, lines);
    return out;
}

static str forwarding_document(int account, const char* type, const char* setting, bool rings)
{
    str target = get_account_setting(account, S(setting));
    str out = document_head("ForwardingEvent");
    str lines;
    str_format4(lines,
                "<device>%m</device>\r\n<forwardingType>%s</forwardingType>\r\n"
                "<forwardStatus>%m</forwardStatus>\r\n<forwardTo>%m</forwardTo>\r\n",
                format_arg_string(account_address(account)), format_arg_cstr(type),
                format_arg_string(S(string_is_empty(target) ? "false" : "true")), format_arg_string(target));
    append(out, lines);
    if (rings) {
        str timeout = get_account_setting(account, S("cfn_timeout"));
        if (string_is_empty(timeout))
            timeout = get(domains, account_domain(account), domains_cfn_timeout);
        str ring;
        str_format1(ring, "<ringCount>%d</ringCount>\r\n", format_arg_int(feature_ring_count(timeout)));
        append(out, ring);
    }
    append(out, S("</ForwardingEvent>\r\n"));
    return out;
}

str feature_event_body(int account, int dnd, int cfa, int cfb, int cfn, str& out_type)
{
    std::vector<str> documents;
    if (dnd != 0)
        documents.push_back(dnd_document(account));
    if (cfa != 0)
        documents.push_back(forwarding_document(account, "forwardImmediate", "cfa", false));
    if (cfb != 0)
        documents.push_back(forwarding_document(account, "forwardBusy", "cfb", false));
    if (cfn != 0)
        documents.push_back(forwarding_document(account, "forwardNoAns", "cfn", true));
    str_clear(out_type);
    if (documents.empty())
        return str();
    if (documents.size() == 1) {
        out_type = S(FEATURE_EVENT_TYPE);
        return documents[0];
    }
    str boundary = make_mime_boundary();
    str_format1(out_type, "multipart/mixed;boundary=\"%s\"", format_arg_string(boundary));
    str body = S("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& d : documents) {
        mime_boundary_line(body, boundary);
        mime_part_header(body, S(FEATURE_EVENT_TYPE), d, 0);
    }
    mime_final_boundary(body, boundary);
    return body;
}

void as_feature_event_body(int account, int dnd, int cfa, int cfb, int cfn, int row)
{
    if (!is_extension(account))
        return;
    str type;
    str body = feature_event_body(account, dnd, cfa, cfb, cfn, type);
    if (string_is_empty(type))
        return;
    send_mwi_notify(account, row, S(FEATURE_EVENT), type, body);
}

// --- domain state -------------------------------------------------------------------------

str extension_information(int account)
{
    int domain = account_domain(account);
    std::set<str> online;
    for (auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && c.account_id != 0 &&
            account_domain(c.account_id) == domain)
            online.insert(account_name(c.account_id));
    str out = S("{ \"action\": \"domain-state\",\r\n\"accounts\": [");
    int written = 0;
    for (int a : find_rows(users, users_domain.name, str_from_int(domain))) {
        if (written >= DOMAIN_STATE_LIMIT)
            break;
        if (equals_cstr(get(users, a, users_disabled), "true") || !dialog_subscribe_allowed(a, account))
            continue;
        str name = account_name(a);
        str entry;
        str_format4(entry, "{\"account\":%j,\"type\":%j,\"name\":%j,\"chatstatus\":%j",
                    format_arg_string(name), format_arg_string(get(users, a, users_type)),
                    format_arg_string(account_display_name(a)),
                    format_arg_string(S(online.count(name) != 0 ? "online" : "offline")));
        if (is_extension(a)) {
            str tag;
            str_format1(tag, ",\"tag\":%j", format_arg_string(get_account_setting(a, S("tagline"))));
            append(entry, tag);
        }
        append(entry, render_extension_state(a, true));
        append(entry, S("}"));
        if (written > 0)
            append(out, S(",\r\n"));
        append(out, entry);
        written++;
    }
    append(out, S("]}"));
    return out;
}

// --- the last call record ---------------------------------------------------------------------

bool mail_last_call_record(int account)
{
    int row = paged_last_match(cdre, cdre_u.name, str_from_int(account));
    if (row <= 0)
        return false;
    cdr_mail(row);
    return true;
}

// --- install ---------------------------------------------------------------------------------

static void feature_state_to_subscription(int account, int row)
{
    as_feature_event_body(account, 1, 1, 1, 1, row);
}

void message_waiting_install()
{
    config_hooks.notify_new_voicemail = notify_new_voicemail;
    config_hooks.as_feature_event_body = as_feature_event_body;
    config_hooks.mwi_notify_body = mwi_notify_body;
    config_hooks.send_mwi_notify = send_mwi_notify;
    registrar_hooks.notify_new_voicemail = notify_new_voicemail;
    registrar_hooks.as_feature_event_body = feature_state_to_subscription;
    presence_hooks.mailbox_web_callback = mailbox_web_callback;
}
