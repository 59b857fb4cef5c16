// Senders, recipients and header lists of mails.
#include "features/email/mail_senders.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/setting_names.h"
#include "features/email/compose_email.h"
#include "features/email/email_log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

void log_cstr(int level, int domain, const char* text)
{
    email_log_cstr(level, domain, text);
}

// Hunt and paging groups keep their list in `email`, the others in
// `email_address`.
str account_address_list(int account)
{
    str type = get(users, account, users_type);
    bool group = equals_cstr(type, "hunts") || equals_cstr(type, "hoots");
    return get_account_setting(account, str_from_cstr(group ? "email" : "email_address"));
}

} // namespace

// Picks the From text. The global setting at exactly "true" forces the system sender on every
// domain; otherwise the domain's own text wins if it has one, and the system sender fills in.
str mail_sender_text(int domain)
{
    str system = ctrl_read_registry(SETTING_EMAIL_FROM);
    if (equals_cstr(ctrl_read_registry(SETTING_EMAIL_GLOBAL), "true"))
        return system;
    // Domain 0 has no row to read, so system mails fall through to the system sender.
    str own = domain > 0 ? get(domains, domain, domains_email_from) : str();
    return string_is_empty(own) ? system : own;
}

void email_source(int domain, template_vars& variables)
{
    str display, address;
    if (!parse_email_address(mail_sender_text(domain), display, address))
        str_clear(address);
    variables[str_from_cstr("email_source")] = address;
    variables[str_from_cstr("domain")] = domain_name(domain);
}

// Sets or adds a header, looking only at the first entry whose name matches without case. With
// "Subject: A" in the list, setting "subject" to B leaves A when replace is 0 and gives "Subject:
// B" otherwise; the old spelling of the name stays. A missing name is appended in both cases.
void set_mail_header(const str& name, const str& value, mail_header_list& headers, int replace)
{
    for (str_pair& h : headers) {
        if (equals_nocase(h.first, name)) {
            if (replace != 0)
                h.second = value;
            return;
        }
    }
    str_pair p;
    p.first = name;
    p.second = value;
    headers.push_back(p);
}

void remove_mail_header(mail_header_list& headers, const str& name)
{
    for (auto it = headers.begin(); it != headers.end();) {
        // erase returns the entry after the removed one, so the iterator advances only when
        // nothing was erased. This way adjacent duplicates go too.
        if (equals_nocase(it->first, name))
            it = headers.erase(it);
        else
            ++it;
    }
}

// Sends one separate mail to each address in the account's list. False means that nothing could be
// tried or that at least one compose_email failed, so some recipients may still have been served.
bool send_email_to_user(int account, const str& body, const mail_header_list& headers)
{
    // Account 0 is not looked up; it ends in the same refusal as an account whose domain is 0.
    int domain = account == 0 ? 0 : account_domain(account);
    if (domain == 0) {
        // Asks first whether the line is wanted, so the text is formatted only when it will be
        // logged.
        if (email_log_wanted(5, 0)) {
            str line;
            str_format1(line, "Cannot send Email to user %d", format_arg_int(account));
            email_log(5, 0, line, empty_str);
        }
        return false;
    }
    str sender = normalize_email_address(mail_sender_text(domain));
    if (string_is_empty(sender)) {
        log_cstr(6, domain, "No valid source address for sending email to user");
        return false;
    }
    std::vector<str> entries;
    for (const str& entry : split(account_address_list(account), ';'))
        if (!string_is_empty(entry))
            entries.push_back(entry);
    if (entries.empty()) {
        log_cstr(8, domain, "No valid destination address for sending email to user");
        return false;
    }
    bool all = true;
    for (const str& entry : entries) {
        str recipient = normalize_email_address(entry);
        if (string_is_empty(recipient))
            continue;
        if (!compose_email(domain, sender, recipient, body, headers))
            all = false;
    }
    return all;
}

// Takes one address and doesn't split it at ";". Unlike send_email_to_user it accepts domain 0,
// which sends with the system sender.
bool send_email_to_address(int domain, const str& address, const str& body,
                           const mail_header_list& headers)
{
    str sender = normalize_email_address(mail_sender_text(domain));
    if (string_is_empty(sender)) {
        log_cstr(6, domain, "No valid source address for sending email to user");
        return false;
    }
    str recipient = normalize_email_address(address);
    if (string_is_empty(recipient)) {
        if (email_log_wanted(8, domain)) {
            str line;
            str_format1(line, "No valid destination address for sending email to address %s",
                        format_arg_string(address));
            email_log(8, domain, line, empty_str);
        }
        return false;
    }
    return compose_email(domain, sender, recipient, body, headers);
}

// Turns a ";" list into uniformly formatted addresses, in list order and with duplicates kept.
// Entries that don't parse are left out silently, so the result may be shorter than the list or
// empty.
std::vector<str> mail_recipients(const str& list)
{
    std::vector<str> out;
    for (const str& entry : split(list, ';')) {
        str display, address;
        if (parse_email_address(trim(entry, blank_chars), display, address))
            out.push_back(format_mail_address(display, address));
    }
    return out;
}
