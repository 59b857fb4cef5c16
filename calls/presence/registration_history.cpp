// Registration status reports and the per-account history of contacts.
#include "calls/presence/registration_history.h"

#include "config/accounts.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "runtime/log.h"

std::map<int, std::vector<registration_history_entry>> registration_history;
registration_mail_services registration_mail_hooks = {};

void registration_status_email(int account, const str& message)
{
    if (!is_extension(account))
        return;
    str how = get_account_setting(account, str_from_cstr("log_register"));
    int domain = account_domain(account);
    if (is_number(how)) {
        int level = to_int(how);
        if (log_enabled(LOG_REGISTER, level))
            log_add_message_global(LOG_REGISTER, level, domain, message, empty_str);
        if (domain > 0 && log_enabled_domain(LOG_REGISTER, level, domain))
            log_add_message_domain(LOG_REGISTER, level, domain, message, empty_str);
        return;
    }
    bool both = equals_cstr(how, "email_both");
    if (both || equals_cstr(how, "email_admin")) {
        str subject;
        str_format1(subject, "Registration status changed for %s",
                    format_arg_string(account_address(account)));
        if (registration_mail_hooks.send_notification != nullptr)
            registration_mail_hooks.send_notification(domain, SETTING_EMAIL_REGSTATUS, subject,
                                                      message, str());
    }
    if ((both || equals_cstr(how, "email_user")) &&
        registration_mail_hooks.email_extension_status != nullptr)
        registration_mail_hooks.email_extension_status(account);
}

void add_registration_history(int account, uint64_t time_ms, bool registered, const str& ua,
                              const str& adr, const str& contact, int registrations)
{
    std::vector<registration_history_entry>& list = registration_history[account];
    if (list.size() > 60)
        list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - 60));
    list.push_back(registration_history_entry{ time_ms, registered, ua, adr, contact, registrations });
}
