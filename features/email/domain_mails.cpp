// Domain status and notification mails.
#include "features/email/domain_mails.h"

#include "calls/control/call_clock.h"
#include "calls/presence/registration_contacts.h"
#include "core/format.h"
#include "core/timezone.h"
#include "features/email/email_log.h"
#include "features/email/mail_senders.h"
#include "features/email/notifications.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The lines of the status text after "Total", by account type.
const struct {
    const char* label;
    const char* type;
} type_lines[] = {
    { "Extensions", "extensions" }, { "Attendants", "attendants" },
    { "Conferences", "conferences" }, { "Park Orbits", "orbits" },
    { "HuntGroups", "hunts" },       { "ACDs", "acds" },
    { "CallingCards", "callingcards" }, { "Paging", "hoots" },
    { "ServiceFlags", "srvflags" },  { "IVRnodes", "ivrnodes" },
};

str domain_label(int domain)
{
    str display = get(domains, domain, domains_display);
    str name = get(domains, domain, domains_name);
    if (string_is_empty(display))
        return name;
    str label;
    str_format2(label, "%s (%s)", format_arg_string(display), format_arg_string(name));
    return label;
}

void log_sending(int level, int domain, const char* format, const str& recipient)
{
    if (!email_log_wanted(level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(recipient));
    email_log(level, domain, line, empty_str);
}

} // namespace

str domain_status_text(int domain, const str& label, const str& date)
{
    int total = 0;
    std::vector<int> by_type(sizeof type_lines / sizeof type_lines[0], 0);
    int colines = 0;
    for (int account : find_rows(users, users_domain.name, str_from_int(domain))) {
        if (equals_cstr(get(users, account, users_disabled), "true"))
            continue;
        total++;
        const str& type = get_ref(users, account, users_type);
        for (size_t i = 0; i < by_type.size(); i++)
            if (equals_cstr(type, type_lines[i].type))
                by_type[i]++;
        if (equals_cstr(type, "colines"))
            colines++;
    }
    str text;
    str_format2(text, "Status of %s on %s\n\n", format_arg_string(label), format_arg_string(date));
    str line;
    str_format1(line, "Domain Name: %s\r\n\r\n", format_arg_string(label));
    append(text, line);
    str_format1(line, "Total: %d\r\n\r\n", format_arg_int(total));
    append(text, line);
    for (size_t i = 0; i < by_type.size(); i++) {
        str_format2(line, "%s: %d\r\n", format_arg_cstr(type_lines[i].label),
                    format_arg_int(by_type[i]));
        append(text, line);
    }
    str_format1(line, "COlines: %d\r\n\r\n", format_arg_int(colines));
    append(text, line);
    str_format1(line, "Registrations: %d\r\n", format_arg_int(domain_registration_count(domain)));
    append(text, line);
    return text;
}

void email_domain_status(int domain, const str& recipients)
{
    local_time t = get_localtime3(static_cast<int64_t>(call_time_now() / 1000) - 43200,
                                  get_domain_timezone(domain));
    str date;
    str_format3(date, "%d/%02d/%02d", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day));
    str label = domain_label(domain);
    str subject;
    str_format1(subject, "Status of %s", format_arg_string(label));
    str text = domain_status_text(domain, label, date);
    str body;
    str_format1(body, "Please find the attached text file for the accounts & registration status on %s",
                format_arg_string(date));
    for (const str& recipient : mail_recipients(recipients)) {
        log_sending(6, domain, "Sending CDR email to %s", recipient);
        send_plain_email(recipient, subject, body, text);
    }
}

void email_domain_notification(int domain, const str& subject, const str& text,
                               const str& attachment)
{
    if (domain <= 0 || !row_exists(domains, domain))
        return;
    for (const str& recipient : mail_recipients(get(domains, domain, domains_e911_emails))) {
        log_sending(6, domain, "Sending domain notification email to %s", recipient);
        send_plain_email(recipient, subject, text, attachment);
    }
}
