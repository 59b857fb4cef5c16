// The system administrator's settings page, its list of further system
// administrators, and a domain's own log levels.
#include "web/pages/form_posts.h"

#include <vector>

#include "calls/web_services.h"
#include "config/account_removal.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "crypto/hash.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/form_helpers.h"

namespace {

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_bytes(str_left(text, n), prefix, n);
}

// A setting index of that name, or -1.
int setting_named(const str& name)
{
    int index = setting_index_by_name(name);
    return index >= 0 && index < SETTING_COUNT ? index : -1;
}

void write_setting_named(const str& name, const str& value)
{
    int index = setting_named(name);
    if (index >= 0)
        ctrl_write_registry(index, value, false);
}

void log_password_change(const http_session& session)
{
    str line;
    // The misspelling is the line operators' log filters already match.
    str_format1(line, "Admininistrator password changed from %s",
                format_arg_string(session_variable(session, str_from_cstr("ip"))));
    if (log_enabled(LOG_APP, 0))
        log_add_message_global(LOG_APP, 0, 0, line, empty_str);
    if (web_service_hooks.syslog_message != nullptr)
        web_service_hooks.syslog_message(line);
}

struct admin_entry {
    str password, email, phone, adr;
};

str list_field(const std::map<str, str>& form, const char* prefix, int n)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str name = str_from_cstr(prefix);
    append(name, str_from_int(n));
    auto it = form.find(name);
    return it == form.end() ? str() : trim(it->second, blanks);
}

bool has_field(const std::map<str, str>& form, const char* prefix, int n)
{
    str name = str_from_cstr(prefix);
    append(name, str_from_int(n));
    return form.find(name) != form.end();
}

// The category words of the domain log, in the order the page lists them.
const char* const log_category_words[] = {
    "length", "general", "sip", "media", "lync", "app", "email", "webserver", "webclient", "register", "snmp", "ldap",
    "config", "trunk", "soap", "tftp", "dns", "billing", "tls", "sip_register", "sip_subnot", "sip_dialog", "sip_other",
};

bool is_log_category_word(const str& name)
{
    for (const char* word : log_category_words)
        if (equals_cstr(name, word))
            return true;
    return false;
}

} // namespace

void save_admin_form(std::map<str, str>& form, http_session& session)
{
    bool builtin = session.level == SESSION_ADMINISTRATOR;
    for (const auto& [name, value] : form) {
        if (equals_cstr(name, "pw_user")) {
            if (builtin && !string_is_empty(value))
                ctrl_write_registry(SETTING_PW_USER, value, false);
        } else if (equals_cstr(name, "pw_pass")) {
            // The page never shows the stored password, so a blank field
            // is one the administrator left alone.
            if (builtin && !string_is_empty(value) && password_is_strong(value)) {
                ctrl_write_registry(SETTING_PW_PASS, md5_hex(value), false);
                log_password_change(session);
            }
        } else if (equals_cstr(name, "email_pass")) {
            ctrl_write_registry(SETTING_EMAIL_PASS, value, false);
        } else if (starts_with(name, "provuser")) {
            write_setting_named(name, value);
        } else if (starts_with(name, "provpass")) {
            if (!string_is_empty(value))
                write_setting_named(name, value);
        } else if (equals_cstr(name, "provredirect")) {
            write_setting_named(name, value);
        } else {
            // Setting names match without case: "PW_PASS" must not slip
            // past the built-in administrator's rules above.
            int index = setting_named(name);
            if (index >= 0 && index != SETTING_PW_USER && index != SETTING_PW_PASS)
                ctrl_write_registry(index, value, false);
        }
    }
    if (builtin && form.find(str_from_cstr("save_admin")) != form.end())
        save_admin_list(form, 0);
    save_settings_file();
    form_handler_stub();
}

void save_admin_list(const std::map<str, str>& form, int domain)
{
    str domain_text = domain == 0 ? str() : str_from_int(domain);
    std::map<str, admin_entry> posted;
    for (int n = 0; has_field(form, "admin_name", n); n++) {
        str name = list_field(form, "admin_name", n);
        if (string_is_empty(name))
            continue;
        admin_entry& e = posted[name];
        str password = list_field(form, "admin_pass", n);
        if (!string_is_empty(password))
            e.password = password;
        e.email = list_field(form, "admin_email", n);
        e.phone = list_field(form, "admin_phone", n);
        e.adr = list_field(form, "admin_adr", n);
    }
    // Update or create first, so that the table never lacks the kept
    // administrators; their row ids stay, which the sessions of logged-in
    // administrators refer to.
    std::vector<int> kept;
    for (const auto& [name, e] : posted) {
        int row = find_row2(admins, admins_domain.name, domain_text, admins_name.name, name);
        if (row == 0) {
            row = create_row(admins, false);
            if (row == 0)
                continue;
            set(admins, row, admins_domain, domain_text, false, false);
            set(admins, row, admins_name, name, false, false);
        }
        kept.push_back(row);
        set(admins, row, admins_email, e.email, false, false);
        set(admins, row, admins_phone, e.phone, false, false);
        set(admins, row, admins_adr, e.adr, false, false);
        // An empty password keeps the stored one.
        str password = string_is_empty(e.password) ? get(admins, row, admins_password) : e.password;
        set(admins, row, admins_password, password, true, true);
    }
    for (int row : find_rows(admins, admins_domain.name, domain_text)) {
        bool keep = false;
        for (int k : kept)
            keep = keep || k == row;
        if (!keep)
            delete_row(admins, row);
    }
}

bool save_domain_log_levels(const std::map<str, str>& form, http_session& session)
{
    bool saved = false;
    int domain = to_int(session_variable(session, str_from_cstr("domain")));
    if (session.level >= SESSION_ADMINISTRATOR && session.level <= SESSION_DOMAIN && domain > 0 &&
        row_exists(domains, domain)) {
        static const str blanks = str_from_cstr(" \t\r\n");
        str text;
        for (const auto& [name, value] : form) {
            if (!is_log_category_word(name))
                continue;
            str pair;
            str_format2(pair, " %s=%s", format_arg_string(name), format_arg_string(value));
            append(text, pair);
        }
        text = trim(text, blanks);
        set(domains, domain, domains_log_level, text, true, true);
        set_log_levels(domain, text);
        saved = true;
    }
    form_handler_stub();
    return saved;
}
