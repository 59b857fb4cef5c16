/*
 * Decides from the trunk's policy and the response code whether a failed call moves on, and mails
 * the domain when it does. trunk_failure_mail reads the policy and, on a match, calls
 * send_trunk_failure_mail, which can also be called directly and then checks no policy. Texts come
 * through the translation hook and the mail leaves through the notification hook; either may be
 * null.
 */
#include "calls/trunks/trunk_failover.h"

#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str text_of(const char* key, const str& language)
{
    static const str file = str_from_cstr("g");
    str entry = str_from_cstr(key);
    if (config_hooks.translate == nullptr)
        return entry;
    return config_hooks.translate(file, entry, language);
}

bool policy_applies(const str& policy, int code)
{
    // The comparison is exact: "ALWAYS" matches none of the names and so never fails over.
    if (equals_cstr(policy, "always"))
        return true;
    if (equals_cstr(policy, "only_5xx"))
        return code >= 500 || code == 408;
    if (equals_cstr(policy, "except_busy"))
        return code != 486;
    return false;
}

} // namespace

bool trunk_failure_mail(int trunk, int code, const str& number)
{
    if (!policy_applies(get(trunks, trunk, trunks_failover), code))
        return false;
    // The result below reports the policy's verdict, so it is true even when no notification hook
    // is installed and no mail leaves.
    send_trunk_failure_mail(trunk, code, number);
    return true;
}

void send_trunk_failure_mail(int trunk, int code, const str& number)
{
    if (trunk_status_hooks.send_notification == nullptr)
        return;
    int domain = to_int(get(trunks, trunk, trunks_domain));
    str language = domain_web_language(domain);
    str subject, body;
    str_format5(subject, "%s %s@%s %s %d", format_arg_string(text_of("trunk_fail_subj1", language)),
                format_arg_string(get(trunks, trunk, trunks_name)),
                format_arg_string(domain_name(domain)),
                format_arg_string(text_of("trunk_fail_subj2", language)), format_arg_int(code));
    str_format3(body, "%s %s %s", format_arg_string(text_of("trunk_fail_body1", language)),
                format_arg_string(number), format_arg_string(text_of("trunk_fail_body2", language)));
    trunk_status_hooks.send_notification(domain, SETTING_EMAIL_TRUNK_FAILOVER, subject,
                                         break_lines(body, 72));
}
