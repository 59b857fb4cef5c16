// Dialog-info documents and their delivery to subscriptions.
#include "calls/presence/dialog_info.h"

#include "calls/presence/dialog_lists.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "calls/presence/registrar.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/outbound_address.h"
#include "calls/messaging/sip_action_commands.h"
#include "net/web_client.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "runtime/log.h"

static const char* state_word(uint32_t state)
{
    switch (state) {
    case DIALOG_TRYING: return DIALOG_WORD_TRYING;
    case DIALOG_EARLY: return DIALOG_WORD_EARLY;
    case DIALOG_CONFIRMED: return DIALOG_WORD_CONFIRMED;
    default: return DIALOG_WORD_TERMINATED;
    }
}

str dialog_party_xml(const str& name, const str& display, const str& identity, const str& target,
                     bool rendering)
{
    if (string_is_empty(identity) && string_is_empty(display))
        return str();
    str display_text;
    if (!string_is_empty(display))
        str_format1(display_text, " display=\"%m\"", format_arg_string(display));
    str target_text;
    if (!rendering)
        str_format1(target_text,
                    "<target uri=\"%m\"><param pname=\"+sip.rendering\" pval=\"no\"/></target>",
                    format_arg_string(identity));
    else if (!string_is_empty(target))
        str_format1(target_text, "<target uri=\"%m\"/>", format_arg_string(target));
    str out;
    str_format5(out, "<%s><identity%s>%m</identity>%s</%s>", format_arg_string(name),
                format_arg_string(display_text), format_arg_string(identity),
                format_arg_string(target_text), format_arg_string(name));
    return out;
}

static str attribute(const char* format, const str& value)
{
    str out;
    if (!string_is_empty(value))
        str_format1(out, format, format_arg_string(value));
    return out;
}

str dialog_info_xml(const dialog_list& list, const str& entity)
{
    static const str local_name = str_from_cstr("local");
    static const str remote_name = str_from_cstr("remote");
    str dialogs;
    for (const dialog_entry& e : list.entries) {
        str body;
        str_format1(body, "    <state>%s</state>\r\n", format_arg_cstr(state_word(e.state)));
        bool rendering = e.state == DIALOG_TERMINATED || e.state > DIALOG_TERMINATED || e.rendering;
        str local = dialog_party_xml(local_name, e.local.display, e.local.identity, e.local.target,
                                     rendering);
        str remote = dialog_party_xml(remote_name, e.remote.display, e.remote.identity,
                                      e.remote.target, true);
        for (const str* side : { &local, &remote })
            if (!string_is_empty(*side)) {
                str line;
                str_format1(line, "    %s\r\n", format_arg_string(*side));
                append(body, line);
            }
        str element;
        str_format6(element, "  <dialog id=\"%m\"%s%s%s%s>\r\n%s  </dialog>\r\n",
                    format_arg_string(e.id), format_arg_string(attribute(" call-id=\"%m\"", e.call_id)),
                    format_arg_string(attribute(" local-tag=\"%m\"", e.local.tag)),
                    format_arg_string(attribute(" remote-tag=\"%m\"", e.remote.tag)),
                    format_arg_string(attribute(" direction=\"%m\"", e.direction)),
                    format_arg_string(body));
        append(dialogs, element);
    }
    str out;
    str_format3(out,
                "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                "version=\"%u\" state=\"full\" entity=\"%m\">\r\n%s</dialog-info>\r\n",
                format_arg_unsigned(list.version), format_arg_string(entity),
                format_arg_string(dialogs));
    return out;
}

void filter_dialogs_for_subscriber(int row, dialog_list& list)
{
    if (list.entries.size() < 2)
        return;
    str agent = get(registrations, row, registrations_user_agent);
    if (!equals_cstr(str_left(agent, 4), "snom"))
        return;
    for (const dialog_entry& e : list.entries)
        if (e.state == DIALOG_EARLY) {
            dialog_entry keep = e;
            list.entries.clear();
            list.entries.push_back(keep);
            return;
        }
}

void notify_dialog_subscriber(int account, int row, dialog_list& list, const str& entity)
{
    int subscriber = to_int(get(registrations, row, registrations_fuser));
    for (dialog_entry& e : list.entries)
        if (e.state == DIALOG_EARLY && e.account != 0 && !pickup_allowed(e.account, subscriber)) {
            e.state = DIALOG_CONFIRMED;
            e.local.target = str();
            e.remote.target = str();
        }
    send_notify_to_registration(account_domain(account), row, str_from_cstr("dialog"),
                                str_from_cstr("application/dialog-info+xml"),
                                dialog_info_xml(list, entity));
}

void send_initial_dialog_state(int account, int row)
{
    int domain = account_domain(account);
    const dialog_list stored = stored_dialog_list(domain, account);
    if (presence_hooks.js_emit_dialog_state != nullptr)
        presence_hooks.js_emit_dialog_state(domain, account, stored);
    dialog_list copy = stored;
    filter_dialogs_for_subscriber(row, copy);
    notify_dialog_subscriber(account, row,
                             copy, name_addr_uri_text(get(registrations, row, registrations_to)));
}

// A web or app client's subscription came over its WebSocket connection.
static bool from_web_client(int row)
{
    str socket = get(registrations, row, registrations_socket);
    if (!equals_cstr(str_left(socket, 4), "tcp:") && !equals_cstr(str_left(socket, 4), "tls:"))
        return false;
    str number = substr_from(socket, 4);
    if (!is_decimal_number(number))
        return false;
    const connection* c = find_connection(to_int(number));
    return c != nullptr && c->protocol == CONNECTION_WEBSOCKET;
}

// A row added by hand on the account's web page: no SIP socket or Call-ID
// ever came with it, and the owner chose the URL while logged in.
static bool made_on_web_page(int row)
{
    return string_is_empty(get(registrations, row, registrations_socket)) &&
           string_is_empty(get(registrations, row, registrations_callid));
}

void send_notify_to_registration(int domain, int row, const str& event, const str& content_type,
                                 const str& body)
{
    if (row <= 0 || !row_exists(registrations, row))
        return;
    str contact = get(registrations, row, registrations_contact);
    str scheme = to_lower(field(contact, 0, ':'));
    if (equals_cstr(scheme, "http") || equals_cstr(scheme, "https")) {
        str url_scheme, host, path;
        parse_url(contact, url_scheme, host, path);
        // A SIP phone's contact could aim the post at a service inside the
        // network; only web and app clients and the URLs their owners add on
        // the web page are reached this way, never an internal address.
        if (!(from_web_client(row) || made_on_web_page(row)) || !notification_host_allowed(host)) {
            presence_log(5, domain, "Notification to %s not posted: not a web client or an internal address",
                         contact);
            return;
        }
        header_list headers;
        header_list_init(headers);
        if (!string_is_empty(content_type))
            header_list_add(headers, str_from_cstr("Content-Type"), content_type, 0);
        http_client_request_checked(domain, str(), url_scheme, host, path, str_from_cstr("POST"),
                                    body, headers, presence_hooks.mailbox_web_callback, 1,
                                    notification_address_allowed);
        destroy_header_list(headers);
        return;
    }
    if (equals_cstr(scheme, "soap") || equals_cstr(scheme, "soaps"))
        return;
    set(registrations, row, registrations_ct, content_type, false, false);
    set(registrations, row, registrations_body, body, true, false);
    post_send_notify(get(registrations, row, registrations_callid), event, content_type, body);
}

// Phones take a "check-sync" NOTIFY as the order to fetch their settings,
// and ";reboot=true" as the order to restart as well.
static void notify_account_phones(int account, bool reboot, const char* action)
{
    if (account <= 0)
        return;
    int domain = account_domain(account);
    if (log_enabled(LOG_WEBSERVER, 4)) {
        str line;
        str_format2(line, "%s accounts initiated from the web interface on user id %s", format_arg_cstr(action),
                    format_arg_string(str_from_int(account)));
        log_add_message_global(LOG_WEBSERVER, 4, domain, line, empty_str);
    }
    for (int row : find_rows(registrations, registrations_tuser.name, str_from_int(account))) {
        if (!string_is_empty(get(registrations, row, registrations_event)))
            continue;
        str event = reboot ? str_from_cstr("check-sync;reboot=true")
                           : check_sync_text(get(registrations, row, registrations_user_agent));
        send_notify_to_registration(to_int(get(registrations, row, registrations_domain)), row, event, str(), str());
    }
}

void reboot_accounts(int account) { notify_account_phones(account, true, "Reboot"); }
void resync_accounts(int account) { notify_account_phones(account, false, "Resync"); }
