// Default labels of function keys.
#include "provisioning/buttons/button_labels.h"

#include <vector>

#include "calls/control/call_hooks.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/provisioning_services.h"
#include "calls/trunks/number_format.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Chooses the text shown beside a function key. A label stored on the key comes first; otherwise
// button_label goes by the key's type. Line keys and watching keys have a configured format filled
// in for an account, other types take a translated word, and speed keys show their number in
// national form. Translation and variable filling go through hooks that may be unset, and each
// helper has its own result for that case.
str translation(int account, const char* file, const char* entry)
{
    if (provisioning_hooks.lookup_translation == nullptr)
        return str();
    return provisioning_hooks.lookup_translation(S(file), S(entry), account_web_language(account));
}

// The format's {user} and {name} for the account.
str fill_account_format(int setting, int account)
{
    // The setting is read afresh on each call. Without the substitution hook the label is this raw
    // format, placeholders included.
    str format = ctrl_read_registry(setting);
    std::vector<str_pair> variables(2);
    variables[0].first = S("user");
    variables[0].second = account_name(account);
    variables[1].first = S("name");
    variables[1].second = account_display_name(account);
    if (call_hooks.substitute_variables == nullptr)
        return format;
    return call_hooks.substitute_variables(format, variables);
}

bool is_watching_type(const str& type)
{
    static const char* const types[] = { "attendant", "hunt", "queue", "extension", "conference",
                                         "flag", "park", "ivrnode", "coline", "page" };
    for (const char* t : types)
        if (equals_cstr(type, t))
            return true;
    return false;
}

str joined(const str& a, const str& b)
{
    // The space is written even when one side is empty, so button_label tests an empty login
    // parameter before calling this.
    str out;
    str_format2(out, "%s %s", format_arg_string(a), format_arg_string(b));
    return out;
}

} // namespace

str blf_key_label(int domain, const str& number)
{
    int account = find_account(domain, number);
    // Account 0 means no match in the domain, so an outside number is still shown as itself.
    if (account == 0)
        return number;
    return fill_account_format(SETTING_BLF_PRIVATE_FORMAT, account);
}

str line_key_label(int domain, int account, const str& fallback)
{
    if (account <= 0 || !row_exists(users, account))
        return fallback;
    int extension = find_extension_by_cfr(domain, account_name(account));
    if (extension == 0)
        return fill_account_format(SETTING_LINE_PRIVATE_FORMAT, account);
    str out;
    // The format is filled for the extension, while the suffix names the line's account: with
    // format {user}, extension 40 whose cfr names account 501 gives "40 (@501)".
    str_format2(out, "%s (@%s)", format_arg_string(fill_account_format(SETTING_LINE_PRIVATE_FORMAT, extension)),
                format_arg_string(account_name(account)));
    return out;
}

str button_label(int account, int domain, const button& b)
{
    if (!string_is_empty(b.label))
        return b.label;
    const str& t = b.type;
    static const struct {
        const char* type;
        const char* file;
        const char* entry;
    } translated[] = {
        { "group", "buttons", "group" },
        { "ldap", "dom_adrbook.htm", "3" },
        { "dnd", "g", "dnd" },
        { "minibrowser", "buttons", "minibrowser" },
        { "redirect", "g", "redirection" },
        { "cell", "g", "cell" },
        { "transfer", "usr_core_feature_codes.htm", "trans" },
        { "hold", "buttons", "hold" },
        { "mute", "buttons", "mute" },
        { "redial", "usr_core_feature_codes.htm", "10" },
        { "record", "buttons", "record" },
        { "url", "dom_header.htm", "acturl" },
    };
    // Mind the argument order: button_label takes account before domain, line_key_label the
    // reverse, and both are int, so a swap compiles silently.
    if (equals_cstr(t, "private"))
        return line_key_label(domain, account, b.parameter);
    if (is_watching_type(t))
        return blf_key_label(domain, b.parameter);
    // An intercom key to 40 with no such account shows "> 40".
    if (equals_cstr(t, "intercom"))
        return S("> ") + blf_key_label(domain, b.parameter);
    if (equals_cstr(t, "vm"))
        return joined(translation(account, "g", "mailbox"), b.parameter);
    if (equals_cstr(t, "login")) {
        str word = translation(account, "g", "login");
        return string_is_empty(b.parameter) ? word : joined(word, blf_key_label(domain, b.parameter));
    }
    for (const auto& row : translated)
        if (equals_cstr(t, row.type))
            return translation(account, row.file, row.entry);
    if (equals_cstr(t, "speed"))
        return format_number_national(domain, normalize_phone_number(domain, b.parameter));
    // Types without a rule above, such as none, prefix or dtmf, get an empty label.
    return str();
}
