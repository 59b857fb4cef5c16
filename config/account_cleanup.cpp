// Extension upkeep of the web lists: the alias list, securing weak
// credentials, and clearing an extension for its next user.
#include "config/accounts.h"

#include "config/config_hooks.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/setting_names.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/domain_archive_hooks.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A PIN is weak when it is shorter than the domain asks (4 when unset), is
// not all digits, or is one digit repeated or a run up or down ("1234").
bool pin_is_weak(const str& pin, int domain)
{
    int needed = to_int(get(domains, domain, domains_mb_pinsize));
    if (needed < 4)
        needed = 4;
    int n = string_length(pin);
    if (n < needed)
        return true;
    // All three start true, and the first step that breaks a pattern turns it off for good. "1235"
    // loses same and down at the 2 and up at the 5, so it passes; "8901" passes too, because 0
    // does not count as following 9. The length test above leaves at least four digits to compare.
    bool same = true, up = true, down = true;
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(pin, i);
        if (ch < '0' || ch > '9')
            return true;
        if (i == 0)
            continue;
        int prev = string_char_at(pin, i - 1);
        same = same && ch == prev;
        up = up && ch == prev + 1;
        down = down && ch == prev - 1;
    }
    return same || up || down;
}

bool password_is_weak(const str& password)
{
    return string_length(password) < 8 || !password_is_strong(password);
}

// Draws digits until a PIN of exactly the wanted length passes pin_is_weak. The floor of 4 must
// match the one there: with a smaller floor here and a low setting, every full PIN would be judged
// too short and the loop would not end.
str new_pin(int domain)
{
    int size = to_int(get(domains, domain, domains_mb_pinsize));
    if (size < 4)
        size = 4;
    str pin;
    while (string_length(pin) < size || pin_is_weak(pin, domain)) {
        // At full length the PIN can only be here because it is weak, such as 4444, so it is
        // thrown away whole; a shorter one is kept and extended.
        if (string_length(pin) >= size)
            str_clear(pin);
        append(pin, random_digits());
        if (string_length(pin) > size)
            pin = str_left(pin, size);
    }
    return pin;
}

// Accepts an empty path or one that leads to no file, so callers need not check first and a second
// drop of the same recording does nothing.
void drop_file(const str& path)
{
    if (!string_is_empty(path) && file_exists(path))
        remove_file(path, true);
}

} // namespace

namespace {

// The user portal's settings: the only ones a user writes on his own
// account. A name missing here is the domain administrator's.
const struct {
    const char* name;
    user_setting_rule rule;
} user_settings_table[] = {
    // Name and passwords.
    { "first_name", USER_SETTING_FREE },
    { "display_name", USER_SETTING_FREE },
    { "web_pass", USER_SETTING_WITH_OLD },
    { "password", USER_SETTING_WITH_OLD },
    { "mb_pin", USER_SETTING_FREE },
    // Language and time zone.
    { "lang_web", USER_SETTING_FREE },
    { "lang_audio", USER_SETTING_FREE },
    { "tz", USER_SETTING_FREE },
    // Forwarding with its numbers and times, do not disturb, call waiting.
    { "cfa", USER_SETTING_FREE },
    { "cfa_numbers", USER_SETTING_FREE },
    { "cfa_times", USER_SETTING_FREE },
    { "cfb", USER_SETTING_FREE },
    { "cfb_numbers", USER_SETTING_FREE },
    { "cfb_times", USER_SETTING_FREE },
    { "cfn", USER_SETTING_FREE },
    { "cfn_numbers", USER_SETTING_FREE },
    { "cfn_times", USER_SETTING_FREE },
    { "cfn_timeout", USER_SETTING_FREE },
    { "cfd", USER_SETTING_FREE },
    { "dnd", USER_SETTING_FREE },
    { "dnd_reason", USER_SETTING_FREE },
    { "dnd_cust_reason", USER_SETTING_FREE },
    { "cw", USER_SETTING_FREE },
    // The cell phone and its rules.
    { "cell_in", USER_SETTING_FREE },
    { "cell_dis", USER_SETTING_FREE },
    { "cell_time", USER_SETTING_FREE },
    { "cell_night", USER_SETTING_FREE },
    { "cell_hunt", USER_SETTING_FREE },
    { "cell_acd", USER_SETTING_FREE },
    { "cell_conn", USER_SETTING_FREE },
    { "cell_c2d", USER_SETTING_FREE },
    { "cell_never", USER_SETTING_FREE },
    { "cell_always", USER_SETTING_FREE },
    { "cell_mwi", USER_SETTING_FREE },
    // Greetings: which one plays.
    { "personal", USER_SETTING_FREE },
    { "personal_greetings", USER_SETTING_FREE },
    // The outgoing caller number, within the domain's caller-number
    // policy (validate_user_ani checks the value).
    { "ani", USER_SETTING_FREE },
};

const char* const* names_of_user_settings()
{
    // One slot more than the table has rows, zero-initialised: the last stays null and marks the
    // end of the list for callers.
    static const char* names[std::size(user_settings_table) + 1] = {};
    if (names[0] == nullptr)
        for (size_t i = 0; i < std::size(user_settings_table); i++)
            names[i] = user_settings_table[i].name;
    return names;
}

// Both sides are lower-cased and each line is trimmed, so the line "letmein1" also catches
// "LetMeIn1". Only whole lines count. An empty password never gets here: web_password_problem
// refuses it by length first.
bool is_common_password(const str& password)
{
    // The built-in list, or the operator's own file of that name.
    str list = find_system_file(str_from_cstr("common-passwords.txt"));
    str wanted = to_lower(password);
    for (const str& line : split(list, '\n'))
        if (equals(to_lower(trim(line, blank_chars)), wanted))
            return true;
    return false;
}

} // namespace

// A column that is not in the table is refused, so a new extension column stays closed to users
// until it gets a row there; "max_regs" is such a column.
user_setting_rule user_setting_rule_of(const str& column)
{
    for (const auto& row : user_settings_table)
        if (equals_cstr(column, row.name))
            return row.rule;
    return USER_SETTING_REFUSED;
}

const char* const* user_setting_names()
{
    return names_of_user_settings();
}

// Returns the text of the first problem found, or an empty string when the password is acceptable.
// Length is tested first, then the account's names, then the common list.
str web_password_problem(const str& names, const str& password)
{
    int minimum = to_int(ctrl_read_registry(SETTING_WEB_PASS_MIN_LENGTH));
    // Zero or less falls back to 8, but a positive setting counts even when it is lower: 6 accepts
    // six characters.
    if (minimum <= 0)
        minimum = 8;
    if (string_length(password) < minimum) {
        str reason;
        str_format1(reason, "The password must have at least %d characters", format_arg_int(minimum));
        return reason;
    }
    str lower = to_lower(password);
    // Only a whole match counts, ignoring case: for the name front-desk the password Front-Desk is
    // refused here, while front-desk1 gets past this test.
    for (const str& name : split(names, ' '))
        if (!string_is_empty(name) && equals(to_lower(name), lower))
            return str_from_cstr("The password must not be the account's name or number");
    if (is_common_password(password))
        return str_from_cstr("The password is too common");
    return str();
}

int create_user_from_request(const http_session& request, const std::vector<str>& names, const str& type)
{
    // A domain parameter in the request wins even when it names no existing domain, and the result
    // is then 0; the session's domain is read only when the parameter is absent.
    auto given = request.parameters.find(S("domain"));
    int domain = to_int(given != request.parameters.end() ? given->second : session_variable(request, S("domain")));
    if (domain <= 0 || !row_exists(domains, domain))
        return 0;
    // The session's account takes the names as further aliases, but only
    // when it is of the type asked for: a trunk form's session may work on
    // an extension while it creates CO lines.
    int account = to_int(session_variable(request, S("id")));
    if (account > 0 && (!row_exists(users, account) || to_int(get(users, account, users_domain)) != domain ||
                        !equals(get(users, account, users_type), type)))
        account = 0;
    int skip_permission = request.level <= SESSION_ADMIN ? 1 : 0;
    int id = to_int(create_user(domain, account, names, type, skip_permission, 1));
    return id > 0 ? id : 0;
}

str account_alias_list(int account)
{
    str out = account_name(account);
    if (string_is_empty(out))
        return out;
    int primary = to_int(get(users, account, users_alias));
    for (int alias : find_rows(user_alias, user_alias_user.name, str_from_int(account))) {
        // The list already opens with the account's name, so the primary alias is left out here:
        // primary 200 with a further alias 300 gives "200 300".
        if (alias == primary)
            continue;
        append_char(out, ' ');
        append(out, get(user_alias, alias, user_alias_name));
    }
    return out;
}

// Replaces only the weak credentials and leaves the others as they are. All three are read and
// judged before anything is written, so one log entry can list every change; it names the kinds,
// as in "web password, PIN", and never the values.
void secure_extension(int account, const http_session& session)
{
    if (!is_extension(account))
        return;
    int domain = account_domain(account);
    str changed;
    auto note = [&](const char* what) {
        if (!string_is_empty(changed))
            append_cstr(changed, ", ");
        append_cstr(changed, what);
    };
    str sip = get_account_setting(account, S("password"));
    str web = get_account_setting(account, S("web_pass"));
    str pin = get_account_setting(account, S("mb_pin"));
    bool sip_weak = password_is_weak(sip), web_weak = password_is_weak(web), pin_weak = pin_is_weak(pin, domain);
    if (!sip_weak && !web_weak && !pin_weak) {
        if (log_enabled(LOG_WEBSERVER, 5)) {
            str line;
            str_format1(line, "User %s already has secure password and PIN", format_arg_string(account_name(account)));
            log_add_message_global(LOG_WEBSERVER, 5, domain, line, empty_str);
        }
        return;
    }
    if (sip_weak)
        note("SIP password");
    if (web_weak)
        note("web password");
    if (pin_weak)
        note("PIN");
    str text;
    str_format1(text, "Secure extension by settings passwords and PIN (%s)", format_arg_string(changed));
    log_account_change(account, session, text);
    if (sip_weak)
        set_account_setting(account, S("password"), random_password());
    if (web_weak)
        set_account_setting(account, S("web_pass"), random_password());
    if (pin_weak)
        set_account_setting(account, S("mb_pin"), new_pin(domain));
}

// The work is done by a hook. When none is installed, or the account is 0 or negative, nothing
// happens and the caller is not told.
void delete_account_messages(int account)
{
    if (account > 0 && config_hooks.delete_account_messages != nullptr)
        config_hooks.delete_account_messages(account);
}

// The extension's "extensions" row; 0 for another account or none.
static int extension_row(int account)
{
    if (!is_extension(account))
        return 0;
    // The users row stores the number of its extensions row. A number whose row no longer exists
    // counts as none, so callers that stop on 0 do not write to a missing row.
    int row = to_int(get(users, account, users_id));
    return row > 0 && row_exists(extensions, row) ? row : 0;
}

// Its recorded greetings and name, its messages and its address book. The
// greeting files go before the row is cleared: its list still names them.
static void drop_personal_data(int account, int row)
{
    // The column is a space-separated list: "1 2" drops the files of greetings 1 and 2. Empty
    // parts must not become a path.
    for (const str& greeting : split_set(get(extensions, row, extensions_personal_greetings), ' '))
        if (!string_is_empty(greeting))
            drop_file(personal_greeting_path(account, greeting));
    drop_file(name_recording_path(account));
    delete_account_messages(account);
    delete_rows(adrbook, adrbook_user.name, str_from_int(account));
}

// Empties the extension together with the buttons and templates of its devices, and puts the
// credentials back only when keep_credentials is exactly 1. Unlike reset_extension it leaves the
// call history alone and makes its change-log entry before the work, not after.
void cleanup_extension(int account, const http_session& session, int keep_credentials)
{
    int row = extension_row(account);
    if (row == 0)
        return;
    log_account_change(account, session, S("Cleanup extension"));
    drop_personal_data(account, row);
    str id = str_from_int(account);
    for (int device : all_rows(macs)) {
        // A device can list several accounts. Splitting the list compares whole numbers, so
        // account 12 is not found in "112 7".
        if (split_set(get(macs, device, macs_user), ' ').count(id) == 0)
            continue;
        set(macs, device, macs_buttons, str(), false, false);
        set(macs, device, macs_templ, str(), true, true);
        if (domain_archive_hooks.load_account_buttons != nullptr)
            domain_archive_hooks.load_account_buttons(device, str(), 0);
    }
    // These values have to be read before the loop below empties the row. This list has ldap_pass
    // but not max_regs; the one in reset_extension has max_regs but not ldap_pass.
    static const char* const kept_columns[] = { "password", "web_pass", "ldap_pass", "mb_pin", "euse" };
    std::map<str, str> kept;
    for (const char* column : kept_columns)
        kept[S(column)] = get(extensions, row, S(column));
    // Walks the table's own column list, so a column added to it later is cleared too, unless it
    // is kept by name.
    int n = column_count(extensions);
    for (int i = 0; i < n; i++)
        set(extensions, row, extensions.column_names[static_cast<size_t>(i)], str(), false, false);
    if (keep_credentials == 1)
        for (const auto& [column, value] : kept)
            set(extensions, row, column, value, false, false);
    write_row(extensions, row, true);
}

// Any non-zero keep_passwords restores the kept columns. The order matters: their values are
// copied first, the personal data goes while the row still lists the greetings, and only then is
// the row emptied, refilled and written once. An account without an extensions row is left
// untouched and gets no log entry.
void reset_extension(int account, const http_session& session, int keep_passwords)
{
    int row = extension_row(account);
    if (row == 0)
        return;
    // Position ties a column to its saved value: kept[0] is the password, kept[4] is max_regs. A
    // sixth column needs the array size and both loop limits raised.
    static const table_column* const kept_columns[] = { &extensions_password, &extensions_web_pass,
                                                        &extensions_mb_pin, &extensions_euse,
                                                        &extensions_max_regs };
    str kept[5];
    for (size_t i = 0; i < 5; i++)
        kept[i] = get(extensions, row, *kept_columns[i]);
    drop_personal_data(account, row);
    // The extension's own call history goes with the guest.
    paged_delete_rows(cdre, cdre_u.name, str_from_int(account));
    if (config_hooks.mark_adrbook_changed != nullptr)
        config_hooks.mark_adrbook_changed(account);
    int n = column_count(extensions);
    for (int i = 0; i < n; i++)
        set(extensions, row, extensions.column_names[static_cast<size_t>(i)], str(), false, false);
    if (keep_passwords != 0) {
        for (size_t i = 0; i < 5; i++)
            set(extensions, row, *kept_columns[i], kept[i], false, false);
        // Nothing of the previous user's recorded name may survive the
        // restore: the flag and the file go again.
        set(extensions, row, extensions_name_use, str(), false, false);
        drop_file(name_recording_path(account));
    }
    write_row(extensions, row, true);
    log_account_change(account, session, S("Reset extension"));
}
