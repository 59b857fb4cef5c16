// Call-record report mails of a domain and of single accounts.
#include "features/email/cdr_reports.h"
#include "features/email/compose_email.h"

#include <algorithm>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/party_text.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/durations.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/timezone.h"
#include "features/acd/acd_statistics.h"
#include "features/email/email_log.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/email/notifications.h"
#include "features/email/report_formats.h"
#include "features/mailbox/chat_messages.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int64_t DAY_SECONDS = 86400;
// The account reports cover the day that ended 12 hours ago and the days
// before it.
constexpr int64_t REPORT_SHIFT_SECONDS = 43200;

const char HTML_TYPE[] = "text/html;charset=\"utf-8\"";

int64_t now_seconds()
{
    return static_cast<int64_t>(call_time_now() / 1000);
}

bool is_html(const str& format) { return equals_cstr(format, "html"); }
bool is_txt(const str& format) { return equals_cstr(format, "txt"); }

str inline_flag(const str& format)
{
    return str_from_cstr(is_html(format) || is_txt(format) ? "false" : "true");
}

// A field of the tab-separated form: a line end or a tab in a display
// name would add lines or columns to the report.
str txt_field(const str& text)
{
    if (find_char(text, '\r') < 0 && find_char(text, '\n') < 0 && find_char(text, '\t') < 0)
        return text;
    str out;
    const char* p = str_peek(text);
    for (int i = 0; i < string_length(text); i++)
        if (p[i] != '\r' && p[i] != '\n' && p[i] != '\t')
            append_char(out, static_cast<uint8_t>(p[i]));
    return out;
}

// Party texts: escaped for the HTML forms, cleaned for the text form.
str party_field(const str& text, const str& format)
{
    return is_txt(format) ? txt_field(text) : html_escape(text);
}

str join_blank(const std::vector<str>& names)
{
    str out;
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0)
            append_char(out, ' ');
        append(out, names[i]);
    }
    return out;
}

void log_recipient(int domain, const char* format, const str& recipient)
{
    if (!email_log_wanted(6, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(recipient));
    email_log(6, domain, line, empty_str);
}

// The three forms of every report: the table attached as an HTML or a text
// file, or the rendered mail itself inline.
void send_report(int domain, const str& recipients, const str& format, const str& subject,
                 const str& body, const str& attachment, mail_header_list& headers,
                 const char* log_format)
{
    static const str html_type = str_from_cstr(HTML_TYPE);
    for (const str& recipient : mail_recipients(recipients)) {
        log_recipient(domain, log_format, recipient);
        if (is_html(format)) {
            send_text_email(recipient, subject, body, html_type, attachment, html_type,
                            str_from_cstr("cdr.htm"), headers);
        } else if (is_txt(format)) {
            send_text_email(recipient, subject, body, html_type, attachment,
                            str_from_cstr("text/plain"), str_from_cstr("cdr.txt"), headers);
        } else {
            send_email_to_address(domain, recipient, html_mail(body, headers, subject, false), headers);
        }
    }
}

// "date" of the domain report: the digits of a day key, month first or
// day first.
str report_date(const str& day_key, bool month_first)
{
    str year = substr(day_key, 0, 4);
    str month = substr(day_key, 4, 2);
    str day = substr(day_key, 6, 2);
    str out;
    if (month_first)
        str_format3(out, "%s/%s/%s", format_arg_string(month), format_arg_string(day),
                    format_arg_string(year));
    else
        str_format3(out, "%s.%s.%s", format_arg_string(day), format_arg_string(month),
                    format_arg_string(year));
    return out;
}

// The days the account reports cover: the local day 12 hours ago, then
// the days before it.
std::vector<str> account_report_days(const str& zone, int days)
{
    std::vector<str> out;
    str day = format_date_yyyymmdd(now_seconds() - REPORT_SHIFT_SECONDS, zone);
    for (int i = 0; i < days; i++) {
        out.push_back(day);
        day = previous_date(day);
    }
    return out;
}

str slash_date(const str& day_key)
{
    str out;
    str_format3(out, "%04d/%02d/%02d", format_arg_int(to_int(substr(day_key, 0, 4))),
                format_arg_int(to_int(substr(day_key, 4, 2))),
                format_arg_int(to_int(substr(day_key, 6, 2))));
    return out;
}

str start_time_12h(const str& zone, bool twelve_hour, const str& time)
{
    local_time t = get_localtime3(record_time_ms(time) / 1000, zone);
    return format_time_12h(twelve_hour, t.hours, t.minutes);
}

// Renders the template and takes its title as the subject.
str render_report(const str& text, int domain, template_vars& variables, const char* name,
                  mail_header_list& headers, str& title)
{
    str body = render_mail_template(text, domain, variables, str_from_cstr(name), headers);
    title = html_title(body);
    return body;
}

str prefixed_subject(const str& prefix, const str& title, const char* format)
{
    if (string_is_empty(prefix))
        return title;
    str subject;
    str_format2(subject, format, format_arg_string(prefix), format_arg_string(title));
    return subject;
}

void set_subject(mail_header_list& headers, const str& subject)
{
    set_mail_header(str_from_cstr("Subject"), subject, headers, 1);
}

// The trunks and accounts that took part in a call, each once, in record
// order.
void call_legs(const str& call_id, std::vector<str>& trunk_names, std::vector<str>& account_names)
{
    std::vector<int> seen_trunks, seen_accounts;
    for (int row : paged_find_rows(cdrt, cdrt_cid.name, call_id)) {
        int trunk = to_int(paged_get(cdrt, row, cdrt_i.name));
        if (trunk == 0 || std::find(seen_trunks.begin(), seen_trunks.end(), trunk) != seen_trunks.end())
            continue;
        seen_trunks.push_back(trunk);
        trunk_names.push_back(get(trunks, trunk, trunks_name));
    }
    for (int row : paged_find_rows(cdre, cdre_cid.name, call_id)) {
        int account = to_int(paged_get(cdre, row, cdre_u.name));
        if (account == 0 ||
            std::find(seen_accounts.begin(), seen_accounts.end(), account) != seen_accounts.end())
            continue;
        seen_accounts.push_back(account);
        account_names.push_back(account_name(account));
    }
}

resultset day_rows(const str& day, int domain)
{
    if (domain == 0)
        return paged_find_rows(cdr, cdr_y.name, day);
    return paged_find_rows2(cdr, cdr_y.name, day, cdr_d.name, str_from_int(domain));
}

} // namespace

void email_cdr_report(int domain, const str& recipients, int days, const str& format,
                      int64_t shift)
{
    str zone = get_domain_timezone(domain);
    bool trunks_only = equals_cstr(get(domains, domain, domains_cdr_trunks), "true");
    bool html = is_html(format);
    bool txt = is_txt(format);

    std::vector<str> dates;
    str day = format_date_yyyymmdd(now_seconds() - static_cast<int64_t>(days) * DAY_SECONDS - shift,
                                   zone);
    for (int i = 0; i < days; i++) {
        day = next_date(day);
        dates.push_back(day);
    }
    // Counted first, so the table is sized once.
    size_t expected = 2;
    for (const str& d : dates)
        expected += resultset_size(day_rows(d, domain));
    std::vector<str> lines;
    lines.reserve(expected);
    if (html)
        lines.push_back(str_from_cstr("<html>\r\n<table>"));

    int calls = 0;
    int64_t total_seconds = 0;
    for (const str& d : dates) {
        for (int row : day_rows(d, domain)) {
            str call_id = paged_get(cdr, row, cdr_i.name);
            std::vector<str> trunk_names, account_names;
            call_legs(call_id, trunk_names, account_names);
            if (trunks_only && trunk_names.empty())
                continue;
            str answered = paged_get(cdr, row, cdr_t1.name);
            int64_t talk = 0;
            str talk_text;
            if (!string_is_empty(answered)) {
                talk = (record_time_ms(paged_get(cdr, row, cdr_t2.name)) - record_time_ms(answered)) / 1000;
                talk_text = format_duration_clock(talk);
            }
            total_seconds += talk;
            calls++;
            str start = format_time_of_day(zone, record_time_ms(paged_get(cdr, row, cdr_t0.name)));
            str from = party_field(format_call_party(paged_get(cdr, row, cdr_f.name), domain, str()), format);
            str to = party_field(format_call_party(paged_get(cdr, row, cdr_t.name), domain, str()), format);
            str accounts = join_blank(account_names);
            str trunk_list = join_blank(trunk_names);
            str line;
            if (txt)
                str_format6(line, "%s\t%s\t%s\t%s\t%s\t%s", format_arg_string(start),
                            format_arg_string(from), format_arg_string(to), format_arg_string(talk_text),
                            format_arg_string(txt_field(accounts)),
                            format_arg_string(txt_field(trunk_list)));
            else
                str_format6(line,
                            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>",
                            format_arg_string(start), format_arg_string(from), format_arg_string(to),
                            format_arg_string(talk_text), format_arg_string(accounts),
                            format_arg_string(trunk_list));
            lines.push_back(line);
        }
    }
    if (html)
        lines.push_back(str_from_cstr("</table>\r\n</html>"));
    str history = join_str(lines, str_from_cstr("\r\n"));

    template_vars variables;
    variables[str_from_cstr("date")] = report_date(dates.empty() ? day : dates.back(),
                                                   report_month_first(domain));
    variables[str_from_cstr("lang")] = domain_web_language(domain);
    variables[str_from_cstr("history")] = history;
    variables[str_from_cstr("inline")] = inline_flag(format);
    variables[str_from_cstr("total_calls")] = str_from_int(calls);
    variables[str_from_cstr("total_duration")] = format_duration_clock(total_seconds);
    email_source(domain, variables);

    mail_header_list headers;
    str title;
    str body = render_report(find_file_plain(str_from_cstr("email_cdr.htm"), domain), domain,
                             variables, "email_cdr.htm", headers, title);
    str display = get(domains, domain, domains_display);
    str subject = title;
    if (!string_is_empty(display))
        str_format3(subject, "%s (%s): %s", format_arg_string(display),
                    format_arg_string(get(domains, domain, domains_name)), format_arg_string(title));
    set_subject(headers, subject);
    send_report(domain, recipients, format, subject, body, history, headers,
                "Sending CDR email to %s");
}

str format_report_party(int domain, const str& name_address)
{
    call_party_parts parts = read_call_party(name_address);
    str number = parts.user;
    if (!parts.user_phone && !equals(parts.host, to_lower(domain_name(domain)))) {
        number = str();
        str_format2(number, "%s@%s", format_arg_string(parts.user), format_arg_string(parts.host));
    }
    if (string_is_empty(parts.display) || equals(parts.display, number))
        return number;
    str out;
    str_format2(out, "%s (%s)", format_arg_string(parts.display), format_arg_string(number));
    return out;
}

namespace {

// What the two listing reports of single accounts share after their table:
// the template, the SMS copy, the subject behind the account's address and
// the three forms.
void send_account_report(int domain, int account, const str& recipients, const str& format,
                         const str& template_text, const char* template_name,
                         template_vars& variables, const str& history)
{
    email_source(domain, variables);
    mail_header_list headers;
    str title;
    str body = render_report(template_text, domain, variables, template_name, headers, title);
    send_mail_sms_header(account, headers, str());
    str subject = prefixed_subject(account_address(account), title, "%s: %s");
    set_subject(headers, subject);
    send_report(domain, recipients, format, subject, body, history, headers,
                "Sending CDR email to %s");
}

str table_start(const str& format)
{
    return is_html(format) ? str_from_cstr("<html>\r\n<table>\r\n") : str();
}

void table_end(str& history, const str& format)
{
    if (is_html(format))
        append_cstr(history, "</table>\r\n</html>\r\n");
}

void extension_report(int domain, int account, const str& recipients, int days,
                      const str& format)
{
    str zone = get_user_timezone(account);
    bool twelve_hour = report_month_first(domain);
    std::vector<str> dates = account_report_days(zone, days);
    str history = table_start(format);
    int calls = 0;
    int64_t talk_total = 0;
    int64_t idle_total = 0;
    for (const str& d : dates) {
        for (int row : paged_find_rows2(cdre, cdre_sd.name, d, cdre_u.name, str_from_int(account))) {
            str connected = paged_get(cdre, row, cdre_c.name);
            int64_t talk = 0;
            str talk_text;
            if (!string_is_empty(connected)) {
                talk = (record_time_ms(paged_get(cdre, row, cdre_e.name)) - record_time_ms(connected)) / 1000;
                talk_text = format_duration_hms(str_from_long(talk));
            }
            str start = start_time_12h(zone, twelve_hour, paged_get(cdre, row, cdre_s.name));
            str from = party_field(format_report_party(domain, paged_get(cdre, row, cdre_f.name)), format);
            str to = party_field(format_report_party(domain, paged_get(cdre, row, cdre_t.name)), format);
            str line;
            if (is_txt(format))
                str_format4(line, "%s\t%s\t%s\t%s\r\n", format_arg_string(start),
                            format_arg_string(from), format_arg_string(to), format_arg_string(talk_text));
            else
                str_format4(line, "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                            format_arg_string(start), format_arg_string(from), format_arg_string(to),
                            format_arg_string(talk_text));
            append(history, line);
            calls++;
            talk_total += talk;
            idle_total += to_int(paged_get(cdre, row, cdre_idle.name));
        }
    }
    table_end(history, format);

    template_vars variables;
    variables[str_from_cstr("date")] = slash_date(dates.empty() ? str() : dates.front());
    variables[str_from_cstr("lang")] = account_web_language(account);
    variables[str_from_cstr("history")] = history;
    variables[str_from_cstr("inline")] = inline_flag(format);
    variables[str_from_cstr("acd")] = str_from_cstr("false");
    variables[str_from_cstr("total_calls")] = str_from_int(calls);
    variables[str_from_cstr("total_duration")] = format_duration_hms(str_from_long(talk_total));
    variables[str_from_cstr("total_idle")] = format_duration_hms(str_from_long(idle_total));
    str timestamp;
    str text = find_file(str_from_cstr("email_usr_cdr.htm"), timestamp, domain, account);
    send_account_report(domain, account, recipients, format, text, "email_usr_cdr.htm", variables,
                        history);
}

} // namespace

void email_account_cdr_report(int domain, int account, const str& recipients, int days,
                              const str& format)
{
    if (account == 0 || string_is_empty(recipients))
        return;
    if (equals_cstr(get(users, account, users_type), "acds")) {
        email_queue_report(account, recipients, days, format);
        return;
    }
    if (!is_extension(account)) {
        email_ivr_cdr_report(account, recipients, days, format);
        return;
    }
    extension_report(domain, account, recipients, days, format);
}

void email_ivr_cdr_report(int account, const str& recipients, int days, const str& format)
{
    if (account == 0 || string_is_empty(recipients))
        return;
    int domain = account_domain(account);
    str zone = get_domain_timezone(domain);
    bool twelve_hour = report_month_first(domain);
    std::vector<str> dates = account_report_days(zone, days);
    str history = table_start(format);
    int calls = 0;
    int64_t total = 0;
    for (const str& d : dates) {
        for (int row : paged_find_rows2(cdri, cdri_ds.name, d, cdri_u.name, str_from_int(account))) {
            int64_t seconds = (to_long(paged_get(cdri, row, cdri_dt.name)) + 500) / 1000;
            str duration = format_duration_hms(str_from_long(seconds));
            str start = start_time_12h(zone, twelve_hour, paged_get(cdri, row, cdri_s.name));
            str from = party_field(format_report_party(domain, paged_get(cdri, row, cdri_f.name)), format);
            str to = party_field(format_report_party(domain, paged_get(cdri, row, cdri_t.name)), format);
            str shown = account_name(to_int(paged_get(cdri, row, cdri_e.name)));
            str line;
            if (is_txt(format))
                str_format5(line, "%s\t%s\t%s\t%s\t%s\r\n", format_arg_string(start),
                            format_arg_string(from), format_arg_string(to),
                            format_arg_string(duration), format_arg_string(txt_field(shown)));
            else
                str_format5(line,
                            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                            format_arg_string(start), format_arg_string(from), format_arg_string(to),
                            format_arg_string(duration), format_arg_string(shown));
            append(history, line);
            calls++;
            total += seconds;
        }
    }
    table_end(history, format);

    template_vars variables;
    variables[str_from_cstr("date")] = slash_date(dates.empty() ? str() : dates.front());
    variables[str_from_cstr("lang")] = domain_web_language(domain);
    variables[str_from_cstr("history")] = history;
    variables[str_from_cstr("inline")] = inline_flag(format);
    variables[str_from_cstr("acd")] = str_from_cstr("false");
    variables[str_from_cstr("total_calls")] = str_from_int(calls);
    variables[str_from_cstr("total_duration")] = format_duration_hms(str_from_long(total));
    send_account_report(domain, account, recipients, format,
                        find_file_plain(str_from_cstr("email_ivr_cdr.htm"), domain),
                        "email_ivr_cdr.htm", variables, history);
}

void email_queue_report(int account, const str& recipients, int days, const str& format)
{
    if (string_is_empty(recipients))
        return;
    int domain = account_domain(account);
    template_vars variables;
    acd_statistics_report(account, variables, true, true, days, format);
    variables[str_from_cstr("lang")] = domain_web_language(domain);
    str name = get(acds, to_int(get(users, account, users_id)), acds_display);
    variables[str_from_cstr("name")] = string_is_empty(name) ? account_name(account) : name;
    variables[str_from_cstr("inline")] = inline_flag(format);
    email_source(domain, variables);

    mail_header_list headers;
    str title;
    str body = render_report(find_file_plain(str_from_cstr("email_queue.htm"), domain), domain,
                             variables, "email_queue.htm", headers, title);
    send_mail_sms_header(account, headers, str());
    str subject = prefixed_subject(get(domains, domain, domains_display), title, "%s: %s");
    set_subject(headers, subject);
    const str& lines = variables[str_from_cstr("calls")];
    str attachment = lines;
    if (is_html(format))
        str_format1(attachment, "<html>\r\n<table>\r\n%s</table>\r\n</html>\r\n", format_arg_string(lines));
    send_report(domain, recipients, format, subject, body, attachment, headers,
                "Sending queue email to %s");
}
