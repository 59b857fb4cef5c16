// The extension status mail, its SMS copy and its web hook.
#include "features/email/extension_status.h"

#include "calls/control/call_clock.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/extension_checks.h"
#include "features/email/compose_email.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/mailbox/chat_messages.h"
#include "features/acd/acd_members.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "store/domain_archive_hooks.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str setting(int account, const char* name)
{
    return get_account_setting(account, str_from_cstr(name));
}

void put(template_vars& v, const char* name, const str& value)
{
    v[str_from_cstr(name)] = value;
}

const str& var(template_vars& v, const char* name)
{
    return v[str_from_cstr(name)];
}

// The registrations the mail lists and the POST carries: live SIP
// bindings with their seconds left; subscriptions never.
void registration_lists(int account, str& rows, str& items)
{
    int64_t now = call_monotonic_now();
    for (int row : account_contacts(account).sip) {
        if (!string_is_empty(get(registrations, row, registrations_event)))
            continue;
        str date = get(registrations, row, registrations_date);
        int64_t left = 0;
        if (!string_is_empty(date)) {
            left = (static_cast<int64_t>(hex_to_u64(date)) - now) / 1000000000;
            if (left <= 0)
                continue;
        }
        str adr = html_escape(get(registrations, row, registrations_adr));
        str agent = html_escape(get(registrations, row, registrations_user_agent));
        str line;
        str_format3(line, "<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n", format_arg_string(adr),
                    format_arg_string(agent), format_arg_i64(left));
        append(rows, line);
        str item;
        str_format3(item, "{ \"contact\": %j, \"address\": %j, \"ua\": %j }",
                    format_arg_string(html_escape(get(registrations, row, registrations_contact))),
                    format_arg_string(adr), format_arg_string(agent));
        if (!string_is_empty(items))
            append_cstr(items, ",\r\n");
        append(items, item);
    }
}

void post_status(int domain, template_vars& v, const str& items)
{
    str json;
    str_format17(json,
                 "{\r\n\"action\": \"extension-status\",\r\n\"user\": %j,\r\n\"domain\": %j,\r\n"
                 "\"dnd\": %j,\r\n\"cfr\": %j,\r\n\"cfa\": %j,\r\n\"cfd\": %j,\r\n\"cfb\": %j,\r\n"
                 "\"cfn\": %j,\r\n\"mb_timeout\": %j,\r\n\"cfn_timeout\": %j,\r\n"
                 "\"call_redial\": %j,\r\n\"call_return\": %j,\r\n\"registrations\": %j,\r\n"
                 "\"messages\": %j,\r\n\"user\": %j,\r\n\"lang\": %j,\r\n\"regtable\": [ %s ]\r\n}\r\n",
                 format_arg_string(var(v, "name")), format_arg_string(domain_name(domain)),
                 format_arg_string(var(v, "dnd")), format_arg_string(var(v, "cfr")),
                 format_arg_string(var(v, "cfa")), format_arg_string(var(v, "cfd")),
                 format_arg_string(var(v, "cfb")), format_arg_string(var(v, "cfn")),
                 format_arg_string(var(v, "mb_timeout")), format_arg_string(var(v, "cfn_timeout")),
                 format_arg_string(var(v, "call_redial")), format_arg_string(var(v, "call_return")),
                 format_arg_string(var(v, "registrations")), format_arg_string(var(v, "messages")),
                 format_arg_string(var(v, "user")), format_arg_string(var(v, "lang")),
                 format_arg_string(items));
    str scheme, host, path;
    parse_url(ctrl_read_registry(SETTING_EXTENSION_STATUS_URL), scheme, host, path);
    header_list headers;
    header_list_init_one(headers, str_from_cstr("Content-Type"), str_from_cstr("application/json"));
    http_client_request(domain, str(), scheme, host, path, str_from_cstr("POST"), json, headers,
                        on_extension_status_reply, 3);
}

} // namespace

void on_extension_status_reply(const str&, const str&, const str&, int, const str&,
                               const header_list&)
{
}

void email_extension_status(int account, int send, int force)
{
    int domain = account_domain(account);
    publish_user_state(account, domain);
    str status = setting(account, "email_status");
    bool sms = !equals_cstr(status, "false") && !equals_cstr(status, "email");
    bool mail = send != 0 && !string_is_empty(setting(account, "email_address")) &&
                !(equals_cstr(status, "false") && force != 1);
    bool post = !string_is_empty(ctrl_read_registry(SETTING_EXTENSION_STATUS_URL));
    if (!mail && !sms && !post)
        return;

    int counts[6] = { 0, 0, 0, 0, 0, 0 };
    if (domain_archive_hooks.list_mailbox_messages != nullptr)
        domain_archive_hooks.list_mailbox_messages(account, counts);
    str rows, items;
    registration_lists(account, rows, items);

    template_vars v;
    put(v, "name", account_name(account));
    static const char* const same_names[] = { "dnd", "cfr", "cfa", "cfd", "cfb", "cfn",
                                              "block_cid", "call_redial", "call_return" };
    for (const char* name : same_names)
        put(v, name, setting(account, name));
    put(v, "login", str_from_cstr(acd_agent_logged_in_any(account) ? "true" : "false"));
    put(v, "mb_timeout",
        voicemail_enabled(account) ? str_from_int(extension_mailbox_timeout(account)) : str());
    put(v, "cfn_timeout", str_from_int(extension_no_answer_timeout(account)));
    put(v, "registrations", str_from_int(static_cast<int>(resultset_size(account_contacts(account).sip))));
    str messages;
    str_format2(messages, "%d/%d", format_arg_int(counts[0]), format_arg_int(counts[1]));
    put(v, "messages", messages);
    put(v, "user", str_from_int(account));
    put(v, "lang", account_web_language(account));
    email_source(domain, v);
    put(v, "narrow", str_from_cstr("true"));
    put(v, "regtable", rows);

    if (mail || sms) {
        mail_header_list headers;
        str html = render_mail_template(find_file_plain(str_from_cstr("email_extstatus.htm"), domain),
                                        domain, v, str_from_cstr("email_extstatus.htm"), headers);
        str subject = html_title(html);
        if (sms)
            send_mail_sms_header(account, headers, str());
        if (mail) {
            send_email_to_user(account, html_mail(html, headers, subject, false), headers);
        }
    }
    if (post)
        post_status(domain, v, items);
}
