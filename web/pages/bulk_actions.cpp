// The bulk actions of the web lists and the account list's action menu.
#include "web/pages/bulk_actions.h"
#include "web/pages/list_actions.h"

#include <vector>

#include "calls/presence/dialog_info.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/web_services.h"
#include "config/domain_admin.h"
#include "core/files.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/web_forms.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/web_links.h"
#include "web/server/http_sessions.h"

namespace {

str form_value(const std::map<str, str>& form, const char* name)
{
    auto it = form.find(S(name));
    return it == form.end() ? str() : it->second;
}

// The blank-separated words of a field, empty ones skipped.
std::vector<str> words_of(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    for (int i = 0; i < n;) {
        while (i < n && (string_char_at(text, i) == ' ' || string_char_at(text, i) == '\t'))
            i++;
        int start = i;
        while (i < n && string_char_at(text, i) != ' ' && string_char_at(text, i) != '\t')
            i++;
        if (i > start)
            out.push_back(substr(text, start, i - start));
    }
    return out;
}

// The active accounts named in "accounts".
std::vector<int> active_accounts(int domain, const std::map<str, str>& form)
{
    std::vector<int> out;
    for (const str& name : words_of(form_value(form, "accounts"))) {
        int account = find_account(domain, name);
        if (account > 0)
            out.push_back(account);
    }
    return out;
}

std::vector<int> extensions_of(int domain, const std::map<str, str>& form)
{
    std::vector<int> out;
    for (int account : active_accounts(domain, form))
        if (is_extension(account))
            out.push_back(account);
    return out;
}

// The ids that fields name by their second "_"-separated part
// ("dialplan_12", "__ob_3_x"); 0 or no number selects nothing.
std::vector<int> ids_in_field_names(const std::map<str, str>& form)
{
    std::vector<int> out;
    for (const auto& [name, value] : form) {
        (void)value;
        int n = string_length(name);
        int i = 0;
        while (i < n && string_char_at(name, i) == '_')
            i++;
        while (i < n && string_char_at(name, i) != '_')
            i++;
        while (i < n && string_char_at(name, i) == '_')
            i++;
        int start = i;
        while (i < n && string_char_at(name, i) != '_')
            i++;
        int id = to_int(substr(name, start, i - start));
        if (id > 0)
            out.push_back(id);
    }
    return out;
}

void set_trunks_disabled(int domain, const std::map<str, str>& form, const char* value)
{
    for (const str& word : words_of(form_value(form, "trunk"))) {
        int trunk = to_int(word);
        if (trunk > 0 && row_exists(trunks, trunk) && to_int(get(trunks, trunk, trunks_domain)) == domain)
            set(trunks, trunk, trunks_dis, S(value), true, true);
    }
}

void change_extensions(int domain, http_session& session, const std::map<str, str>& form, const char* log_text,
                       std::initializer_list<std::pair<const char*, const char*>> changes)
{
    for (int account : extensions_of(domain, form)) {
        if (log_text != nullptr)
            log_account_change(account, session, S(log_text));
        for (const auto& [column, value] : changes)
            set_account_setting(account, S(column), S(value));
    }
}

void log_no_outbound_user(const char* what)
{
    if (!log_enabled(LOG_WEBSERVER, 5))
        return;
    str line;
    str_format1(line, "Error: Trying to %s outbound, User not found", format_arg_cstr(what));
    log_add_message_global(LOG_WEBSERVER, 5, 0, line, empty_str);
}

std::vector<int> own_outbounds(const std::map<str, str>& form, int account)
{
    std::vector<int> out;
    for (int id : ids_in_field_names(form))
        if (paged_row_exists(outbounds, id) && to_int(paged_get(outbounds, id, outbounds_user.name)) == account)
            out.push_back(id);
    return out;
}

void open_pnp_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    int minutes = to_int(ctrl_read_registry(SETTING_PNP_DURATION));
    if (minutes <= 0)
        minutes = 10;
    for (int account : active_accounts(domain, form))
        open_plug_and_play(account, minutes, session);
}

void set_adrbook_selected(int domain, const std::map<str, str>& form, bool visible)
{
    for (int account : active_accounts(domain, form))
        if (row_exists(users, account))
            set(users, account, users_visible, S(visible ? "true" : "false"), true, true);
}

void set_type_selected(int domain, const std::map<str, str>& form, const char* type)
{
    for (int account : extensions_of(domain, form))
        set_account_setting(account, S("euse"), S(type));
}

void set_dialplan_selected(int domain, const std::map<str, str>& form)
{
    str plan = form_value(form, "set_dialplan");
    for (int account : active_accounts(domain, form))
        set(users, account, users_dial_plan, plan, true, true);
}

void each_account(int domain, const std::map<str, str>& form, void (*change)(int account))
{
    for (int account : active_accounts(domain, form))
        change(account);
}

void reset_web_pass(int account) { set_account_setting(account, S("web_pass"), random_password()); }
void reset_sip_pass(int account) { set_account_setting(account, S("password"), random_password()); }
void reset_pin(int account) { set_account_setting(account, S("mb_pin"), str()); }
void reset_name(int account)
{
    for (const char* column : { "first_name", "display_name", "position" })
        set_account_setting(account, S(column), str());
    set(users, account, users_department, str(), false, false);
    set(users, account, users_building, str(), true, true);
}
void clear_history(int account) { paged_delete_rows(cdre, cdre_u.name, str_from_int(account)); }
void reset_mailbox_of(int account)
{
    if (web_service_hooks.reset_mailbox != nullptr)
        web_service_hooks.reset_mailbox(account);
}
void clear_picture(int account)
{
    str path = user_picture_path(account);
    if (!string_is_empty(path) && file_exists(path))
        remove_file(path, true);
    set_account_setting(account, S("picture"), str());
}
void reset_buttons(int account)
{
    resultset devices = resultset_create();
    account_devices(account, devices);
    for (int device : devices) {
        set(macs, device, macs_buttons, str(), false, false);
        set(macs, device, macs_templ, str(), true, true);
        load_account_buttons(device, str(), 0);
    }
}
void reset_mac_pass(int account)
{
    resultset devices = resultset_create();
    account_devices(account, devices);
    for (int device : devices)
        set(macs, device, macs_pass, random_alnum(16), true, true);
}

} // namespace

// Alias rows find disabled accounts too, which enabling needs.
static std::vector<int> aliased_accounts(int domain, const std::map<str, str>& form)
{
    std::vector<int> out;
    for (const str& name : words_of(form_value(form, "accounts"))) {
        int alias = find_row2(user_alias, user_alias_domain.name, str_from_int(domain), user_alias_name.name,
                              to_lower(name));
        int account = alias == 0 ? 0 : to_int(get(user_alias, alias, user_alias_user));
        if (account > 0 && row_exists(users, account))
            out.push_back(account);
    }
    return out;
}

void delete_accounts_selected(int domain, const std::map<str, str>& form)
{
    for (int account : aliased_accounts(domain, form))
        delete_user_aliases(account);
}
void disable_accounts_selected(int domain, const std::map<str, str>& form)
{
    for (int account : aliased_accounts(domain, form))
        disable_user(account);
}
void enable_accounts_selected(int domain, const std::map<str, str>& form)
{
    for (int account : aliased_accounts(domain, form))
        enable_user(account);
}

void delete_dialplans_selected(const std::map<str, str>& form, const str& domain)
{
    for (int id : ids_in_field_names(form))
        if (row_exists(dial_plan, id) && equals(get(dial_plan, id, dial_plan_domain), domain))
            delete_dial_plan(id);
}

void disable_trunks_selected(int domain, const std::map<str, str>& form) { set_trunks_disabled(domain, form, "true"); }
void enable_trunks_selected(int domain, const std::map<str, str>& form) { set_trunks_disabled(domain, form, "false"); }

void set_adrbook_list_selected(const std::map<str, str>& form, const str& domain, const str& list)
{
    set_adrbook_list_owned(form, domain, list, nullptr);
}

void set_adrbook_list_owned(const std::map<str, str>& form, const str& domain, const str& list, const str* owner)
{
    std::vector<int> ids;
    auto given = form.find(S("adrbook"));
    if (given != form.end()) {
        for (const str& word : words_of(given->second))
            ids.push_back(to_int(word));
    } else {
        ids = ids_in_field_names(form);
    }
    for (int id : ids)
        if (id > 0 && row_exists(adrbook, id) && equals(get(adrbook, id, adrbook_domain), domain) &&
            (owner == nullptr || equals(get(adrbook, id, adrbook_user), *owner)))
            set(adrbook, id, adrbook_type, list, true, true);
}

void clear_registrations_selected(int domain, const std::map<str, str>& form)
{
    for (int account : active_accounts(domain, form))
        clear_account_registrations(account);
}

void remove_email_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    change_extensions(domain, session, form, "Remove email address", { { "email_address", "" } });
}

void remove_cellphone_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    for (int account : extensions_of(domain, form)) {
        log_account_change(account, session, S("Remove cell phone"));
        set_account_setting(account, S("cell_dis"), str());
        set_account_setting(account, S("cell_in"), str());
        // The app's push registrations go with the phone number.
        for (int push : find_rows(fcmregs, fcmregs_user.name, str_from_int(account))) {
            str token = get(fcmregs, push, fcmregs_token);
            if (!string_is_empty(token))
                delete_rows(registrations, registrations_callid.name, token);
            delete_row(fcmregs, push);
        }
    }
}

void reset_dnd_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    change_extensions(domain, session, form, "Reset DND", { { "dnd", "false" } });
}

void delete_outbound_number(const std::map<str, str>& form, const str&, int account)
{
    if (account <= 0) {
        log_no_outbound_user("delete");
        return;
    }
    for (int id : own_outbounds(form, account))
        paged_delete_row(outbounds, id);
}

void reset_outbound_number(const std::map<str, str>& form, const str&, int account)
{
    if (account <= 0) {
        log_no_outbound_user("reset");
        return;
    }
    for (int id : own_outbounds(form, account))
        paged_set(outbounds, id, outbounds_status.name, str(), true);
}

void reboot_selected_phones(int domain, const std::map<str, str>& form)
{
    for (int account : active_accounts(domain, form))
        reboot_accounts(account);
}

void resync_selected_phones(int domain, const std::map<str, str>& form)
{
    for (int account : active_accounts(domain, form))
        resync_accounts(account);
}

void remove_mac_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    for (int account : extensions_of(domain, form)) {
        log_account_change(account, session, S("Remove MAC"));
        set_account_macs(account, account_domain(account), {});
    }
}

void secure_extension_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    for (int account : extensions_of(domain, form))
        secure_extension(account, session);
}

void cleanup_extension_selected(int domain, http_session& session, const std::map<str, str>& form)
{
    for (int account : extensions_of(domain, form))
        cleanup_extension(account, session, 1);
}

void welcome_email_selected(int domain, const std::map<str, str>& form, const str& base_url)
{
    if (web_service_hooks.email_welcome == nullptr)
        return;
    for (int account : extensions_of(domain, form))
        web_service_hooks.email_welcome(account, base_url);
}

void delete_vmail_selected(int domain, const std::map<str, str>& form)
{
    for (int account : extensions_of(domain, form))
        delete_account_messages(account);
}

void delete_form_entries(const std::map<str, str>& form, const str&, int account)
{
    if (account <= 0)
        return;
    for (const str& word : words_of(form_value(form, "delete"))) {
        int row = to_int(word);
        if (row > 0 && row_exists(messages, row) && to_int(get(messages, row, messages_user)) == account &&
            web_service_hooks.delete_message != nullptr)
            web_service_hooks.delete_message(row);
    }
    // The lamps follow even when nothing matched: a stale count is fixed.
    if (web_service_hooks.update_mwi_state != nullptr)
        web_service_hooks.update_mwi_state(account);
}

void delete_domains_selected(const std::map<str, str>& form)
{
    auto given = form.find(S("domains"));
    if (given != form.end()) {
        for (const str& word : words_of(given->second)) {
            int domain = to_int(word);
            if (domain > 0 && row_exists(domains, domain))
                delete_domain(domain);
        }
        return;
    }
    // Only the alias list's own check boxes ("alias_<id>") select: any
    // other field of the page ("page_2") would delete alias 2.
    std::vector<int> ids;
    for (const auto& [name, value] : form) {
        (void)value;
        if (string_length(name) > 6 && equals_cstr(str_left(name, 6), "alias_")) {
            int id = to_int(substr_from(name, 6));
            if (id > 0 && equals(str_from_int(id), substr_from(name, 6)))
                ids.push_back(id);
        }
    }
    for (int id : ids)
        if (row_exists(domain_alias, id))
            delete_domain_alias(id);
}

void apply_selected_action(int domain, const str& list_type, const str& verb, const std::map<str, str>& form)
{
    bool del = equals_cstr(verb, "delete_selected");
    bool enable = equals_cstr(verb, "enable_selected");
    bool disable = equals_cstr(verb, "disable_selected");
    if (equals_cstr(list_type, "accounts")) {
        if (del)
            delete_accounts_selected(domain, form);
        else if (enable)
            enable_accounts_selected(domain, form);
        else if (disable)
            disable_accounts_selected(domain, form);
    } else if (equals_cstr(list_type, "trunks")) {
        if (enable)
            enable_trunks_selected(domain, form);
        else if (disable)
            disable_trunks_selected(domain, form);
    } else if (equals_cstr(list_type, "adrbooks")) {
        if (enable)
            set_adrbook_list_selected(form, str_from_int(domain), S("white"));
        else if (disable)
            set_adrbook_list_selected(form, str_from_int(domain), S("black"));
    } else if (equals_cstr(list_type, "dialplans")) {
        if (del)
            delete_dialplans_selected(form, str_from_int(domain));
    }
}

int64_t pnp_window_limit_ns()
{
    int64_t minutes = to_int(ctrl_read_registry(SETTING_PNP_DURATION));
    if (minutes <= 0)
        minutes = 10;
    int64_t after = to_int(ctrl_read_registry(SETTING_PNP_AFTER));
    if (after > minutes)
        minutes = after;
    return minutes * 60LL * 1000000000LL;
}

int64_t pnp_window_left_ns(const str& text, int64_t now_ns)
{
    uint64_t end = 0;
    if (!pnp_open_end(text, end) || end <= static_cast<uint64_t>(now_ns))
        return 0;
    int64_t left = static_cast<int64_t>(end - static_cast<uint64_t>(now_ns));
    // The clock starts again at boot: an end further ahead than any window
    // we open was written before a restart and means nothing now.
    if (left > pnp_window_limit_ns())
        return 0;
    return left;
}

str pnp_open_text(uint64_t end_ns)
{
    static const char digits[] = "0123456789abcdef";
    str text;
    for (int i = 0; i < 8; i++) {
        int byte = static_cast<int>((end_ns >> (8 * i)) & 0xff);
        append_char(text, static_cast<uint8_t>(digits[byte >> 4]));
        append_char(text, static_cast<uint8_t>(digits[byte & 15]));
    }
    return text;
}

bool pnp_open_end(const str& text, uint64_t& end_ns)
{
    if (string_length(text) != 16)
        return false;
    uint64_t value = 0;
    for (int i = 0; i < 16; i++) {
        int ch = string_char_at(text, i);
        int nibble = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (nibble < 0)
            return false;
        // Pairs are bytes, least significant first; each pair high nibble first.
        int byte = i / 2;
        int shift = 8 * byte + (i % 2 == 0 ? 4 : 0);
        value |= static_cast<uint64_t>(nibble) << shift;
    }
    end_ns = value;
    return true;
}

void open_plug_and_play(int account, int minutes, http_session& session)
{
    if (!is_extension(account))
        return;
    if (minutes <= 0) {
        log_account_change(account, session, S("Stop plug and play"));
        set_account_setting(account, S("pnp_open"), str());
        return;
    }
    uint64_t end = static_cast<uint64_t>(clock_now_ns()) + static_cast<uint64_t>(minutes) * 60ULL * 1000000000ULL;
    log_account_change(account, session, S("Open for plug and play"));
    set_account_setting(account, S("pnp_open"), pnp_open_text(end));
}

namespace {

enum menu_kind {
    MENU_FORM,         // (domain, form)
    MENU_SESSION,      // (domain, session, form)
    MENU_EACH,         // one change per active account
    MENU_WELCOME,      // (domain, form, base URL)
};

struct menu_row {
    const char* verb;
    menu_kind kind;
    void (*form_action)(int domain, const std::map<str, str>& form);
    void (*session_action)(int domain, http_session& session, const std::map<str, str>& form);
    void (*each)(int account);
};

void adrbook_on(int domain, const std::map<str, str>& form) { set_adrbook_selected(domain, form, true); }
void adrbook_off(int domain, const std::map<str, str>& form) { set_adrbook_selected(domain, form, false); }
void type_hotel(int domain, const std::map<str, str>& form) { set_type_selected(domain, form, "hotel"); }
void type_class(int domain, const std::map<str, str>& form) { set_type_selected(domain, form, "class"); }
void type_none(int domain, const std::map<str, str>& form) { set_type_selected(domain, form, ""); }
void turn_off_vpa(int domain, http_session& session, const std::map<str, str>& form)
{
    change_extensions(domain, session, form, "Turn VPA off", { { "no_vpa", "true" } });
}
void intercom_all(int domain, http_session& session, const std::map<str, str>& form)
{
    change_extensions(domain, session, form, "Enable intercom to all", { { "picom", "*" } });
}

// In the order they are tested; the first that matches runs.
const menu_row menu_rows[] = {
    { "reboot_selected", MENU_FORM, reboot_selected_phones, nullptr, nullptr },
    { "open_pnp", MENU_SESSION, nullptr, open_pnp_selected, nullptr },
    { "resync_selected", MENU_FORM, resync_selected_phones, nullptr, nullptr },
    { "remove_cellphone", MENU_SESSION, nullptr, remove_cellphone_selected, nullptr },
    { "remove_email", MENU_SESSION, nullptr, remove_email_selected, nullptr },
    { "remove_mac", MENU_SESSION, nullptr, remove_mac_selected, nullptr },
    { "clear_reg", MENU_FORM, clear_registrations_selected, nullptr, nullptr },
    { "reset_dnd", MENU_SESSION, nullptr, reset_dnd_selected, nullptr },
    { "adrbook_on", MENU_FORM, adrbook_on, nullptr, nullptr },
    { "adrbook_off", MENU_FORM, adrbook_off, nullptr, nullptr },
    { "turnoff_vpa", MENU_SESSION, nullptr, turn_off_vpa, nullptr },
    { "intercom_all", MENU_SESSION, nullptr, intercom_all, nullptr },
    { "secure_extension", MENU_SESSION, nullptr, secure_extension_selected, nullptr },
    { "welcome_email", MENU_WELCOME, nullptr, nullptr, nullptr },
    { "cleanup_ext", MENU_SESSION, nullptr, cleanup_extension_selected, nullptr },
    { "delete_vmail", MENU_FORM, delete_vmail_selected, nullptr, nullptr },
    { "ext_type_hotel", MENU_FORM, type_hotel, nullptr, nullptr },
    { "ext_type_class", MENU_FORM, type_class, nullptr, nullptr },
    { "ext_type_none", MENU_FORM, type_none, nullptr, nullptr },
    { "set_dialplan", MENU_FORM, set_dialplan_selected, nullptr, nullptr },
    { "reset_web_pass", MENU_EACH, nullptr, nullptr, reset_web_pass },
    { "reset_sip_pass", MENU_EACH, nullptr, nullptr, reset_sip_pass },
    { "reset_pin", MENU_EACH, nullptr, nullptr, reset_pin },
    { "reset_name", MENU_EACH, nullptr, nullptr, reset_name },
    { "reset_mailbox", MENU_EACH, nullptr, nullptr, reset_mailbox_of },
    { "clear_history", MENU_EACH, nullptr, nullptr, clear_history },
    { "clear_picture", MENU_EACH, nullptr, nullptr, clear_picture },
    { "reset_mac_pass", MENU_EACH, nullptr, nullptr, reset_mac_pass },
    { "reset_buttons", MENU_EACH, nullptr, nullptr, reset_buttons },
};

} // namespace

void account_bulk_action(connection& c, int domain, const str& verb)
{
    const std::map<str, str>& form = c.variables;
    for (const menu_row& row : menu_rows) {
        if (!equals_cstr(verb, row.verb))
            continue;
        switch (row.kind) {
        case MENU_FORM:
            row.form_action(domain, form);
            return;
        case MENU_SESSION:
            row.session_action(domain, find_http_session(c), form);
            return;
        case MENU_EACH:
            each_account(domain, form, row.each);
            return;
        case MENU_WELCOME:
            // The links go to the domain's own address, never to whatever
            // Host the request named: a forged Host would send users to a
            // foreign site with their credentials.
            welcome_email_selected(domain, form, web_base_url(domain));
            return;
        }
    }
}
