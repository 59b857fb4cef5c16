// System notifications and the plain text mails.
#include "features/email/notifications.h"

#include <map>

#include "config/accounts.h"
#include "config/setting_defaults.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/setting_names.h"
#include "features/email/compose_email.h"
#include "features/email/email_log.h"
#include "features/email/mail_senders.h"
#include "features/mailbox/chat_messages.h"
#include "formats/mime.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

namespace {

// The age is compared with ">" after rounding to whole seconds, so an age of 3600 still belongs to
// the running window and 3601 is the first to open a new one.
constexpr int64_t WINDOW_SECONDS = 3600;

// count also takes in the refused notifications, so it can rise past the limit; window_start_ns is
// the reading of ctrl_timer_queue's clock at the window's first notification.
struct notification_counter {
    int count = 0;
    int64_t window_start_ns = 0;
};

// One entry per kind, keyed by the setting's name and made at the kind's first notification. A
// window that has run out is reused in place; entries go away only through
// notification_counters_clear.
std::map<str, notification_counter>& notification_counters()
{
    static std::map<str, notification_counter> counters;
    return counters;
}

// An empty or garbled limit would read as 0 and silence every warning to
// the administrators: it stands for the default instead. An explicit 0
// still switches the notifications off.
int hourly_limit()
{
    str text = ctrl_read_registry(SETTING_EMAIL_RATE_LIMIT);
    if (!is_number(text))
        text = str_from_cstr(setting_default_text(SETTING_EMAIL_RATE_LIMIT));
    return to_int(text);
}

// Counts one notification of the kind; false when the kind's window has
// used up its limit.
bool within_limit(int setting)
{
    // Kinds without a name in setting_names share one key, and so one window.
    str key = str_from_cstr(setting_names[setting] != nullptr ? setting_names[setting] : "");
    int64_t now = ctrl_timer_queue.clock();
    auto found = notification_counters().find(key);
    if (found == notification_counters().end()) {
        notification_counter fresh;
        fresh.window_start_ns = now;
        found = notification_counters().emplace(key, fresh).first;
    }
    notification_counter& c = found->second;
    // Half a second is added before the integer division, which rounds to the nearest second:
    // 3600.4 s gives 3600, 3600.6 s gives 3601.
    int64_t seconds = (now - c.window_start_ns + 500000000) / 1000000000;
    if (seconds > WINDOW_SECONDS) {
        c.count = 0;
        // The new window starts at this notification, not at a fixed multiple of the hour after
        // the old one.
        c.window_start_ns = now;
    }
    // Counting comes before the comparison: with a limit of 2 the third call makes count 3 and is
    // refused, and with a limit of 0 the very first is.
    c.count++;
    // Read afresh on each call, so a changed limit applies to the window already running.
    int limit = hourly_limit();
    if (limit >= c.count)
        return true;
    if (email_log_wanted(8, 0)) {
        str line;
        str_format2(line, "Already sent %d emails within one hour for type %s",
                    format_arg_int(limit), format_arg_string(key));
        email_log(8, 0, line, empty_str);
    }
    return false;
}

// An SMS recipient entry: a phone number, or a mail gateway address when
// it has a part after its first run of "@" (a leading "@" ignored).
bool is_gateway_address(const str& entry)
{
    int length = string_length(entry);
    // Three scans: the leading "@" run, the text up to the next "@", then that run. "sms@gw"
    // leaves "gw" and is a gateway; "+4930111", "@123" and "a@" reach the end and are not.
    int i = 0;
    while (i < length && string_char_at(entry, i) == '@')
        i++;
    while (i < length && string_char_at(entry, i) != '@')
        i++;
    while (i < length && string_char_at(entry, i) == '@')
        i++;
    return i < length;
}

// Blanks in a row make split yield empty entries, which are dropped here: "+1  +2" gives two
// entries, and a blank setting gives none.
std::vector<str> blank_separated(const str& text)
{
    std::vector<str> entries;
    for (const str& e : split(text, ' '))
        if (!string_is_empty(e))
            entries.push_back(e);
    return entries;
}

// An empty name gives an empty prefix, so that a text without a name does not begin with ": ".
str name_prefix(const str& name)
{
    if (string_is_empty(name))
        return str();
    str prefix = name;
    append_cstr(prefix, ": ");
    return prefix;
}

str with_prefix(const str& prefix, const str& text)
{
    str out = prefix;
    append(out, text);
    return out;
}

// Phone numbers get the body behind the system name, sent for domain 0. Gateways get the bare
// body, so that the name takes up none of their 140 bytes.
void system_sms(const str& subject, const str& body)
{
    str text = with_prefix(name_prefix(ctrl_read_registry(SETTING_SYS_NAME)), body);
    static const str plain = str_from_cstr("text/plain");
    for (const str& entry : blank_separated(ctrl_read_registry(SETTING_SMS_ADMIN))) {
        if (is_gateway_address(entry))
            send_text_email_inline(entry, str_left(subject, 16), str_left(body, 140), plain,
                                   str(), false);
        else
            send_sms_to_numbers(0, entry, text);
    }
}

// Serves one "admins" row. When mail is wanted, a row without a mail address is left at once,
// before its phone entries are looked at; in mode "sms" the address plays no part.
void administrator(int row, const str& mode, const str& subject, const str& body,
                   const str& attachment)
{
    bool sms_only = equals_cstr(mode, "sms");
    if (!sms_only) {
        str address = get(admins, row, admins_email);
        if (string_is_empty(address))
            return;
        send_plain_email(address, subject, body, attachment);
    }
    if (equals_cstr(mode, "email"))
        return;
    int d = to_int(get(admins, row, admins_domain));
    // The row is checked first because the administrator may name a domain that does not exist;
    // the SMS then goes out without a name in front.
    str display = d > 0 && row_exists(domains, d) ? get(domains, d, domains_display) : str();
    str text = with_prefix(name_prefix(display), body);
    for (const str& entry : blank_separated(get(admins, row, admins_phone))) {
        if (is_gateway_address(entry))
            send_plain_email(entry, subject, body, str());
        else
            send_sms_to_numbers(d, entry, text);
    }
}

// An empty result tells the caller to stop; the reason is already logged here, so callers return
// without a message of their own.
str system_sender()
{
    str from = normalize_email_address(ctrl_read_registry(SETTING_EMAIL_FROM));
    if (string_is_empty(from))
        email_log_cstr(8, 0, "No from address for sending text email");
    return from;
}

str subject_line(const str& subject, bool prefix)
{
    str name = ctrl_read_registry(SETTING_SYS_NAME);
    if (!prefix || string_is_empty(name))
        return subject;
    str line;
    str_format2(line, "%s: %s", format_arg_string(name), format_arg_string(subject));
    return line;
}

// Queues a separate mail for each recipient of the list, all with the same body and headers.
void queue_to_each(const str& from, const str& to, const str& body, const mail_header_list& headers)
{
    for (const str& recipient : mail_recipients(to))
        compose_email(0, from, recipient, body, headers);
}

} // namespace

void send_notification(int domain, int setting, const str& subject, const str& body,
                       const str& attachment)
{
    // Must stay ahead of everything else: setting is used to index setting_names in within_limit.
    if (setting < 0 || setting >= SETTING_COUNT)
        return;
    str mode = ctrl_read_registry(setting);
    if (equals_cstr(mode, "false"))
        return;
    // Asked once per call, so one notification counts as one however many mails and SMS it leads
    // to. It comes after the "false" check, which keeps switched-off kinds from using up their
    // window.
    if (!within_limit(setting))
        return;
    bool sms_only = equals_cstr(mode, "sms");
    if (!sms_only)
        send_plain_email(ctrl_read_registry(SETTING_EMAIL_LIST_PERFORMANCE), subject, body,
                         attachment);
    if (!equals_cstr(mode, "email"))
        system_sms(subject, body);
    str wanted = str_from_int(domain);
    for (int row = first(admins); row != 0; row = next_row(admins, row)) {
        const str& d = get_ref(admins, row, admins_domain);
        // A single condition per row keeps an administrator from being served twice. With domain 7
        // it takes rows with an empty domain or "7", with 0 only the empty ones, with -1 every
        // row. Domains are compared as text.
        if (string_is_empty(d) || domain < 0 || (domain > 0 && equals(d, wanted)))
            administrator(row, mode, subject, body, attachment);
    }
}

void send_notification(int domain, int setting, const str& subject, const str& body)
{
    send_notification(domain, setting, subject, body, str());
}

void notification_counters_clear()
{
    notification_counters().clear();
}

void send_plain_email(const str& to, const str& subject, const str& text, const str& attachment)
{
    static const str plain = str_from_cstr("text/plain");
    if (string_is_empty(attachment)) {
        // Only the one-part mail needs its lines broken, as its body is queued as it stands; with
        // an attachment the text travels as Base64.
        send_text_email_inline(to, subject, break_lines(text, 72), plain, str(), true);
        return;
    }
    mail_header_list headers;
    send_text_email(to, subject, text, plain, attachment, plain, str_from_cstr("att.txt"),
                    headers);
}

// The headers are the caller's: those already in the list go out too, and the ones set here remain
// in it afterwards. Without a sender the list is left untouched.
void send_text_email(const str& to, const str& subject, const str& body, const str& body_type,
                     const str& attachment, const str& attachment_type, const str& file_name,
                     mail_header_list& headers)
{
    str from = system_sender();
    if (string_is_empty(from))
        return;
    // The same boundary has to go into each part, the closing line and the Content-Type header, or
    // a reader cannot split the mail.
    str boundary = make_mime_boundary();
    // Text ahead of the first boundary is shown only by readers that do not know MIME.
    str text = str_from_cstr("This is a multi-part message in MIME format.\r\n\r\n");
    // An HTML body has its text twin beside it, as every notification.
    if (equals_nocase_cstr(str_left(body_type, 9), "text/html"))
        mime_alternative_part(text, boundary, body);
    else
        mime_base64_part(text, boundary, body_type, base64_encode(body, 18), nullptr, str());
    str disposition;
    str_format1(disposition, "attachment; filename=%s", format_arg_string(file_name));
    mime_base64_part(text, boundary, attachment_type, base64_encode(attachment, 18),
                     "Content-Disposition", disposition);
    // Comes after the last part, since MIME readers ignore what follows the closing boundary.
    mime_final_boundary(text, boundary);
    str content_type;
    str_format1(content_type, "multipart/mixed;boundary=\"%s\"", format_arg_string(boundary));
    set_mail_header(str_from_cstr("Content-Type"), content_type, headers, 1);
    set_mail_header(str_from_cstr("Subject"), subject_line(subject, true), headers, 1);
    queue_to_each(from, to, text, headers);
}

void send_text_email_inline(const str& to, const str& subject, const str& body,
                            const str& content_type, const str& transfer_encoding, bool prefix)
{
    str from = system_sender();
    if (string_is_empty(from))
        return;
    mail_header_list headers;
    set_mail_header(str_from_cstr("Content-Type"), content_type, headers, 1);
    // This only names the encoding; the body is not encoded here, so the caller must pass it
    // already encoded to match.
    if (!string_is_empty(transfer_encoding))
        set_mail_header(str_from_cstr("Content-Transfer-Encoding"), transfer_encoding, headers, 1);
    set_mail_header(str_from_cstr("Subject"), subject_line(subject, prefix), headers, 1);
    queue_to_each(from, to, body, headers);
}
