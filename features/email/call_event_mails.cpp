// Missed-call, mailbox-full and black-listed-call mails.
#include "features/email/call_event_mails.h"

#include "calls/party_text.h"
#include "calls/control/call_phases.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/email/compose_email.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/mailbox/chat_messages.h"
#include "formats/mime.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr const char* TRIM = " \t\r\n";

// With texts below, this reads the mode by exclusion: "email" is mail only, "sms" is SMS only, and
// any other value, even an empty one, means both. The value "false" would also count as both, so
// callers have to stop on it first.
bool mails(const str& mode) { return !equals_cstr(mode, "sms"); }
bool texts(const str& mode) { return !equals_cstr(mode, "email"); }

// The global log and the domain's log have separate levels, so each is asked on its own and a line
// may go to both, to one or to neither.
void log_both(int domain, const str& line)
{
    if (log_enabled(LOG_EMAIL, 8))
        log_add_message_global(LOG_EMAIL, 8, domain, line, empty_str);
    if (log_enabled_domain(LOG_EMAIL, 8, domain))
        log_add_message_domain(LOG_EMAIL, 8, domain, line, empty_str);
}

void log_sent(int domain, const char* format, const str& name)
{
    str line;
    str_format1(line, format, format_arg_string(name));
    log_both(domain, line);
}

// Adds the variables shared by these mails right before rendering. Both v and headers are in-out:
// the callers use the headers afterwards, and the missed-call mail also reads a variable back from
// v.
str render(const char* template_name, int domain, template_vars& v, mail_header_list& headers)
{
    email_source(domain, v);
    v[S("narrow")] = S("true");
    str name = str_from_cstr(template_name);
    return render_mail_template(find_file_plain(name, domain), domain, v, name, headers);
}

// The mail and SMS of the extension members and the domain member.
void notify_account(int account, const char* template_name, const str& mode, template_vars& v,
                    const char* log_format)
{
    int domain = account_domain(account);
    mail_header_list headers;
    // Comes first because the SMS text and the mail both depend on what rendering puts into
    // headers.
    str html = render(template_name, domain, v, headers);
    if (texts(mode))
        send_mail_sms_header(account, headers, str());
    if (mails(mode)) {
        send_email_to_user(account, html_mail(html, headers, html_title(html), false), headers);
    }
    log_sent(domain, log_format, account_name(account));
}

} // namespace

// Unlike the other account mails it does not use notify_account, because it has to look at the
// variables after rendering to decide between a single-part mail and one with embedded images.
void email_missed_call(int account, int call)
{
    int domain = account_domain(account);
    str type = get(users, account, users_type);
    str address, mode, zone, language;
    if (equals_cstr(type, "extensions")) {
        address = get_account_setting(account, S("email_address"));
        mode = get_account_setting(account, S("email_missed"));
        zone = get_user_timezone(account);
        language = account_web_language(account);
    } else if (equals_cstr(type, "hunts")) {
        // For a hunt group the address lies in the hunts table, in the row that users_id names.
        // The mode is fixed to "email", so an empty address ends the function below.
        address = get(hunts, to_int(get(users, account, users_id)), hunts_email);
        mode = S("email");
        zone = get_domain_timezone(domain);
        language = domain_web_language(domain);
    }
    // A missing address only stops the mode "email"; an extension with mode "sms" can still be
    // notified without one.
    if (equals_cstr(mode, "false") || (string_is_empty(address) && equals_cstr(mode, "email")))
        return;
    template_vars v;
    str from = get(cobjs, call, cobjs_from);
    v[S("from")] = format_call_party(from, domain, str());
    v[S("to")] = format_call_party(get(cobjs, call, cobjs_to), domain, str());
    v[S("dest")] = name_addr_user_part(from);
    str started = get(cobjs, call, cobjs_ss);
    // A call without a start time leaves "start" unset. Otherwise the milliseconds are divided
    // down to seconds before the conversion to local time.
    if (!string_is_empty(started)) {
        // The format's last character is the weekday digit.
        str when = format_local_time(static_cast<int64_t>(parse_sec_ms(started) / 1000), zone);
        // The length check keeps the substring length from becoming negative on an empty result;
        // the trim then removes the blank left before the dropped digit.
        if (string_length(when) > 0)
            when = substr(when, 0, string_length(when) - 1);
        v[S("start")] = trim(when, S(TRIM));
    }
    v[S("user")] = str_from_int(account);
    v[S("ext")] = account_name(account);
    v[S("lang")] = language;
    mail_header_list headers;
    str html = render("email_missed.htm", domain, v, headers);
    if (texts(mode))
        send_mail_sms_header(account, headers, str());
    // Mode "sms" ends here, after its text has been handed over.
    if (!mails(mode))
        return;
    str subject = html_title(html);
    std::vector<str> images;
    // This function never sets "images" itself, so the names come from the rendering step.
    // Repeated blanks give empty pieces, which are skipped: "a.png  b.png" yields two images.
    for (const str& name : split(trim(v[S("images")], S(TRIM)), ' '))
        if (!string_is_empty(name))
            images.push_back(name);
    if (images.empty()) {
        send_email_to_user(account, html_mail(html, headers, subject, false), headers);
        return;
    }
    // The same boundary has to appear in each part, in the closing line and in the Content-Type
    // header.
    str boundary = make_mime_boundary();
    str related = S("This is a multi-part message in MIME format.\r\n");
    mime_alternative_part(related, boundary, html);
    for (const str& name : images) {
        // Each image becomes a part of its own. Its Content-Id is the file name in angle brackets,
        // so the HTML can show "a.png" as "cid:a.png".
        mime_boundary_line(related, boundary);
        mime_header_line(related, S("Content-Transfer-Encoding"), S("base64"));
        str id;
        str_format1(id, "<%s>", format_arg_string(name));
        mime_header_line(related, S("Content-Id"), id);
        mime_part_header(related, S("image/png"), base64_encode(find_system_file(name), 18), 1);
    }
    mime_final_boundary(related, boundary);
    str content_type;
    str_format1(content_type, "multipart/related;boundary=\"%s\"", format_arg_string(boundary));
    set_mail_header(S("Content-Type"), content_type, headers, 1);
    set_mail_header(S("Subject"), subject, headers, 0);
    send_email_to_user(account, related, headers);
}

// Needs a mail address whatever the mode is, so here even "sms" sends nothing without one. The
// message count goes to the template as "num".
void email_mailbox_full(int account, int, int count)
{
    str mode = get_account_setting(account, S("email_mb_full"));
    if (string_is_empty(get_account_setting(account, S("email_address"))) || equals_cstr(mode, "false"))
        return;
    template_vars v;
    v[S("extension")] = account_name(account);
    v[S("name")] = account_display_name(account);
    v[S("help")] = ctrl_read_registry(SETTING_APP_DOC);
    v[S("num")] = str_from_int(count);
    v[S("lang")] = account_web_language(account);
    notify_account(account, "email_mb_full.htm", mode, v, "Sent mailbox full email for extension %s");
}

// Follows the same checks as the mailbox-full mail, with its own mode setting.
void email_blacklisted_call(int account, int, const str& caller)
{
    str mode = get_account_setting(account, S("email_black_call"));
    if (string_is_empty(get_account_setting(account, S("email_address"))) || equals_cstr(mode, "false"))
        return;
    template_vars v;
    v[S("extension")] = account_name(account);
    v[S("name")] = account_display_name(account);
    v[S("help")] = ctrl_read_registry(SETTING_APP_DOC);
    // Here "num" is the caller's number, not a count.
    v[S("num")] = caller;
    v[S("lang")] = account_web_language(account);
    notify_account(account, "email_black_call.htm", mode, v,
                   "Sent call dropped due to blacklisted number email for extension %s");
}

// Addressed to the domain and not to an account, so there is no mode and no SMS. An unset switch
// counts as on: only "false" or a missing address stops the mail.
void email_domain_blacklisted_call(int, const str& number, int domain)
{
    str address = get(domains, domain, domains_email_cdr);
    if (string_is_empty(address) || equals_cstr(get(domains, domain, domains_email_dom_black_call), "false"))
        return;
    template_vars v;
    v[S("help")] = ctrl_read_registry(SETTING_APP_DOC);
    v[S("num")] = number;
    v[S("lang")] = domain_web_language(domain);
    mail_header_list headers;
    str html = render("email_dom_black_call.htm", domain, v, headers);
    // Sent by address, since there is no account whose settings could supply one.
    send_email_to_address(domain, address, html_mail(html, headers, html_title(html), false), headers);
    log_sent(domain, "Sent call dropped due to blacklisted number email for domain %s", domain_name(domain));
}
