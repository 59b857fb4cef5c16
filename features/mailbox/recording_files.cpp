// A finished file from the media side: the message it belongs to becomes
// available and is delivered, copied, queued or mailed by its type; a call
// recording listed in "wipers" is announced; the MailboxFile request tells
// the application server.
#include "calls/control/call_clock.h"
#include "calls/feature_services.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/email/notifications.h"
#include "features/mailbox/mailbox_delivery.h"
#include "features/mailbox/message_waiting.h"
#include "features/paging/paging_leg.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Whole seconds since the row's start.
str seconds_since_start(int message)
{
    uint64_t start = parse_sec_ms(get(messages, message, messages_start));
    uint64_t now = call_time_now();
    return str_from_int(static_cast<int>(now > start ? (now - start) / 1000 : 0));
}

void copy_to_names(int message, int owner, const str& names, bool keep_callid, const str& delcopy,
                   bool deliver)
{
    int domain = account_domain(owner);
    for (const str& name : split(names, ' ')) {
        if (string_is_empty(name))
            continue;
        int target = find_account(domain, name);
        if (target == 0 || target == owner || !equals_cstr(get(users, target, users_type), "extensions"))
            continue;
        int copy = copy_message_to_mailbox(target, message, keep_callid, delcopy);
        if (deliver)
            check_voicemail_delivery(copy);
        update_mwi_state(target);
    }
}

void finish_comment_or_recording(const str& path)
{
    int commented = find_row(messages, messages_comment.name, path);
    if (commented != 0) {
        str file = get(messages, commented, messages_filename);
        if (feature_hooks.append_wav_file != nullptr)
            feature_hooks.append_wav_file(file, path, file);
        post_delete_file(path, false);
        set(messages, commented, messages_comment, str(), true, false);
    }
    int wiper = find_row(wipers, wipers_name.name, path);
    if (wiper == 0 || !equals_cstr(get(wipers, wiper, wipers_context), "record"))
        return;
    int domain = to_int(get(wipers, wiper, wipers_domain));
    str callid = get(wipers, wiper, wipers_info);
    delete_row(wipers, wiper);
    soap_mailbox_file(domain, callid, path, S("record"));
    str text;
    str_format2(text, "The call with the Call-ID %s has been recorded. The file was written to %s.\r\n",
                format_arg_string(callid), format_arg_string(path));
    send_notification(domain, SETTING_EMAIL_NEW_RECORDING, S("Recording available"), text, str());
}

} // namespace

str mailbox_file_body(const str& callid, const str& path, const str& purpose)
{
    str inner;
    str_format3(inner,
                "<sns:MailboxFile><CallID>%s</CallID><File>%s</File><Purpose>%s</Purpose>"
                "</sns:MailboxFile>",
                format_arg_string(xml_escape(callid)), format_arg_string(xml_escape(path)),
                format_arg_string(xml_escape(purpose)));
    return soap_envelope(inner);
}

void soap_mailbox_file(int domain, const str& callid, const str& path, const str& purpose)
{
    str url = ctrl_read_registry(SETTING_SOAP_MAILBOX_FILE);
    if (string_is_empty(url))
        return;
    str body = mailbox_file_body(callid, path, purpose);
    if (log_enabled(LOG_SOAP, 9)) {
        str line;
        str_format1(line, "SOAP: File written %s", format_arg_string(url));
        log_add_message_global(LOG_SOAP, 9, domain, line, body);
    }
    str scheme, host, target;
    parse_url(url, scheme, host, target);
    header_list headers;
    header_list_init(headers);
    header_list_append(headers, S("SOAPAction"), S("MailboxFile"));
    header_list_append(headers, S("Content-Type"), S("text/xml"));
    http_client_request(domain, S("mailbox"), scheme, host, target, S("POST"), body, headers,
                        mailbox_web_callback, 1);
    destroy_header_list(headers);
}

void receive_recording_file(const str& count, const str& path)
{
    if (equals_cstr(str_left(path, 5), "pcap/") && equals_cstr(str_right(path, 5), ".pcap")) {
        if (log_enabled(LOG_GENERAL, 5)) {
            str line;
            str_format1(line, "Received PCAP file %s", format_arg_string(path));
            log_add_message_global(LOG_GENERAL, 5, 0, line, empty_str);
        }
        return;
    }
    int message = find_row(messages, messages_filename.name, path);
    if (message == 0) {
        finish_comment_or_recording(path);
        return;
    }
    int owner = to_int(get(messages, message, messages_user));
    set(messages, message, messages_avail, S("true"), false, false);
    soap_mailbox_file(account_domain(owner), get(messages, message, messages_callid), path, S("mailbox"));
    if (equals_cstr(get(messages, message, messages_when), "send")) {
        check_voicemail_delivery(message);
        if (row_exists(messages, message))
            set(messages, message, messages_when, str(), false, false);
        update_mwi_state(owner);
    }
    if (!row_exists(messages, message))
        return;
    str type = get(messages, message, messages_type);
    if (equals_cstr(type, "rec")) {
        set(messages, message, messages_new, S("false"), false, false);
        set(messages, message, messages_duration, seconds_since_start(message), true, false);
        if (equals_cstr(ctrl_read_registry(SETTING_SEND_RECORDING), "true")) {
            check_voicemail_delivery(message);
            update_mwi_state(owner);
        } else if (log_enabled(LOG_GENERAL, 5)) {
            str line;
            str_format1(line, "Not sending email with recorded file %s because send_recording setting is false",
                        format_arg_string(path));
            log_add_message_global(LOG_GENERAL, 5, 0, line, empty_str);
        }
    } else if (equals_cstr(type, "msg")) {
        set(messages, message, messages_duration, seconds_since_start(message), true, false);
    } else if (equals_cstr(type, "fax")) {
        write_row(messages, message, false);
        send_fax_email(to_int(count), message);
    } else if (equals_cstr(type, "page")) {
        set(messages, message, messages_duration, seconds_since_start(message), false, false);
        set(messages, message, messages_new, S("to_be_played"), true, false);
        queue_paging_message(owner, 0);
    } else {
        write_row(messages, message, false);
        if (equals_cstr(type, "vmail")) {
            bool deliver = string_is_empty(get_account_setting(owner, S("email_address")));
            copy_to_names(message, owner, get_account_setting(owner, S("mailbox_access")), true,
                          get_account_setting(owner, S("delcopies")), deliver);
            copy_to_names(message, owner, get_account_setting(owner, S("mailbox_group")), false, str(),
                          deliver);
        }
    }
}

void mailbox_delivery_install() { server_message_hooks.receive_recording_file = receive_recording_file; }
