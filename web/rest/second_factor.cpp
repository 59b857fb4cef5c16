// The second login factor and the password reset.
#include "web/rest/second_factor.h"

#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/rest_login.h"
#include "web/server/web_log.h"

namespace {

// Codes and password resets share the one value under this name, so storing either replaces
// whatever was pending for the account.
const str& recover_name()
{
    static const str name = str_from_cstr("web_recover");
    return name;
}


} // namespace

// A pending record such as "012345 <sent> 2nd 2" splits into the code, the time it was sent, the
// kind and the count of wrong tries.
bool check_second_factor(int account, const str& code)
{
    if (string_is_empty(ctrl_read_registry(SETTING_TWO_STEP_AUTH)))
        return true;
    if (string_is_empty(code))
        return false;
    str record = get_account_setting(account, recover_name());
    std::vector<str> words = split(record, ' ');
    // An empty value, "true" and a pending "reset" record all fail here, and the record stays
    // untouched.
    if (words.size() <= 2 || !equals_cstr(words[2], "2nd"))
        return false;
    uint64_t sent = parse_sec_ms(words[1]);
    uint64_t now = rest_now_ms();
    // Both bounds are exclusive: a code sent at 1000000 ms passes from 1005001 to 1599999 ms.
    // Outside that window even the matching code goes on to the counting below.
    if (rest_secret_equals(code, words[0]) && sent + 5000 < now && now < sent + 600000) {
        int domain = account_domain(account);
        if (web_log_wanted(LOG_WEBSERVER, 7, domain)) {
            str line;
            str_format1(line, "Using 2nd factor for user %s", format_arg_string(account_name(account)));
            web_log(LOG_WEBSERVER, 7, domain, line, empty_str);
        }
        set_account_setting(account, recover_name(), empty_str);
        return true;
    }
    // Six digits can be guessed: after a few wrong ones the code is gone.
    int tries = words.size() > 3 ? to_int(words[3]) + 1 : 1;
    // A record without a fourth word makes this try number 1. The stored count thus runs from 1 to
    // 4, and the fifth failure erases the record instead of writing 5.
    if (tries >= SECOND_FACTOR_TRIES) {
        set_account_setting(account, recover_name(), empty_str);
    } else {
        // Code and send time are copied unchanged, so a failed try does not prolong the 600 s
        // window.
        str counted;
        str_format3(counted, "%s %s 2nd %d", format_arg_string(words[0]), format_arg_string(words[1]),
                    format_arg_int(tries));
        set_account_setting(account, recover_name(), counted);
    }
    return false;
}

// A word other than "email" or "sms" is dropped because usable stays false. The result is empty
// when no channel works for this account.
str second_factor_method(int account)
{
    static const str email_address = str_from_cstr("email_address");
    str out;
    for (const str& word : split_list(ctrl_read_registry(SETTING_TWO_STEP_AUTH), ' ')) {
        bool usable = false;
        if (equals_cstr(word, "email"))
            usable = !string_is_empty(ctrl_read_registry(SETTING_EMAIL_SMTP)) &&
                     !string_is_empty(get_account_setting(account, email_address));
        else if (equals_cstr(word, "sms"))
            usable = !string_is_empty(ctrl_read_registry(SETTING_SMS_PROVIDER)) &&
                     find_row(cells, cells_user.name, str_from_int(account)) != 0;
        if (!usable)
            continue;
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, word);
    }
    return out;
}

// An e-mail match wins over an account name. With no lookup hook installed, the text is treated as
// a name at once.
int recovery_account(const str& user, const str& host)
{
    if (web_service_hooks.find_account_by_email != nullptr) {
        int account = web_service_hooks.find_account_by_email(user);
        if (account != 0)
            return account;
    }
    str name;
    int domain = login_domain_of(user, host, name);
    return domain == 0 ? 0 : find_account(domain, name);
}

// Method, account and password hash are checked in that order before a code is drawn, so a refused
// request leaves the pending record as it was.
bool send_second_factor_code(connection& c, const str& user, const str& host, const str& method,
                             const str& hash)
{
    static const str web_pass = str_from_cstr("web_pass");
    if (!equals_cstr(method, "email") && !equals_cstr(method, "sms"))
        return false;
    int account = recovery_account(user, host);
    if (account == 0)
        return false;
    // An account without a web password is refused here; otherwise the well-known MD5 of the empty
    // text would match it.
    str password = get_account_setting(account, web_pass);
    if (string_is_empty(password) || !rest_secret_equals(hash, md5_hex(password))) {
        // Otherwise this verb would tell a guesser which hash is right.
        rest_record_failed_login(c, user, host, account_domain(account));
        return false;
    }
    str code;
    // The zero padding belongs to the code, which is compared as text: 42 becomes "000042".
    str_format1(code, "%06d", format_arg_int(static_cast<int>(random_between(0, 1000000))));
    bool sent = web_service_hooks.email_two_factor != nullptr &&
                web_service_hooks.email_two_factor(account, code, method);
    // The record is written only after the sender accepted the code, so a failed or absent sender
    // leaves the earlier record in force.
    if (sent) {
        str record;
        str_format2(record, "%s %s 2nd", format_arg_string(code), format_arg_string(format_sec_ms(rest_now_ms())));
        set_account_setting(account, recover_name(), record);
    }
    return sent;
}

// False means that resets are switched off or the mail was not handed over.
bool send_password_reset(connection&, const str& user, const str& host)
{
    int64_t lifetime_s = to_int(ctrl_read_registry(SETTING_RECOVERY_DURATION));
    if (lifetime_s <= 0)
        return false;
    int account = recovery_account(user, host);
    if (account == 0)
        return true;
    uint64_t now = rest_now_ms();
    // The second word of a "reset" record is its expiry, while in a "2nd" record it is the send
    // time. A pending "2nd" code does not hold back a reset.
    std::vector<str> words = split(get_account_setting(account, recover_name()), ' ');
    // One mail per account and lifetime: the reset cannot flood a mailbox.
    if (words.size() > 2 && equals_cstr(words[2], "reset") && now < parse_sec_ms(words[1]))
        return true;
    str password = random_password();
    uint64_t expiry = now;
    add_seconds(expiry, static_cast<int>(lifetime_s));
    bool mailed = web_service_hooks.email_password_reset != nullptr &&
                  web_service_hooks.email_password_reset(account, password);
    // Returning before the record is stored lets the next request try again at once instead of
    // waiting out a lifetime for a mail that never left.
    if (!mailed)
        return false;
    str record;
    str_format2(record, "%s %s reset", format_arg_string(password), format_arg_string(format_sec_ms(expiry)));
    set_account_setting(account, recover_name(), record);
    return true;
}
