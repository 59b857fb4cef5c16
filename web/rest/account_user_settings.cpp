// /rest/domain/<d>/account/<a>/user_settings: the personal settings of one
// account as a flat list of named values, read with GET and changed with
// POST or PUT; the OAuth codes of the address-book and calendar
// integrations and the account's emergency location come in the same way.
//
// Who may write what: the account's own user only the user portal's
// settings (user_setting_rule_of), a password only with the current one
// given beside it ("old"), and the integrations' codes; an administrator of
// the domain any column except the structural ones ("domain", "type", "id",
// "alias"), which move or break the account and stay with the system
// administrator. A write is checked whole before anything is stored: a
// refused element answers 403 (not the user's) or 400 (a weak password)
// naming the field, and nothing is written.
#include "web/rest/rest_handlers.h"

#include <map>
#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/tcp.h"
#include "runtime/trace_mutex.h"
#include "store/database_load.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/user_ani.h"
#include "web/server/http_sessions.h"

namespace {

const char* const user_columns[] = {
    "department", "building", "dialog_subscribe", "location", "ani", "acdani", "view_settings",
};

const char* const extension_columns[] = {
    "first_name", "display_name", "position", "picture", "cell_dis", "cell_in", "no_vpa", "cell_time",
    "cell_night", "cell_hunt", "cell_acd", "cell_conn", "cell_c2d", "cell_never", "cell_always", "hours_mon",
    "hours_tue", "hours_wed", "hours_thu", "hours_fri", "hours_sat", "hours_sun", "hours_holiday", "tz",
    "lang_web", "lang_audio", "melody", "moh", "adrbook_pref", "include_local", "lync_username",
    "lync_authname", "pickups", "orbits", "block_cid", "cw", "wakeup", "cfa", "cfa_times", "cfa_numbers", "cfb",
    "cfb_times", "cfb_numbers", "cfn", "cfn_timeout", "cfn_times", "cfn_numbers", "cfd", "anonymous", "cfr", "dnd",
    "dnd_reason", "dnd_cust_reason", "email_address", "email_vmail", "vmail_option", "email_missed",
    "email_mb_full", "email_all", "email_status", "email_black_call", "wakeup_fail_email", "mb_enable",
    "mb_timeout", "mb_size", "name_use", "name_aa", "mailbox_access", "cell_mwi", "mailbox_escape",
    "mailbox_group", "mb_play_env", "mb_offer_cell", "actsync_username", "actsync_address", "actsync_cert",
    "actsync_calendar", "actsync_room", "actsync_timer", "carddav_email", "wrtc_register", "crm_username",
    "crm_address", "crm_type", "sip_hist", "web_hist", "ui_data", "disable_cell", "disable_app", "disable_voip",
    "all_recs", "all_cdr", "use_app", "acd_manager", "adrbook_manager",
};

// The fields of the emergency location form, in the order they are stored.
const char* const location_fields[] = {
    "name", "comment", "street", "apartment", "city", "state", "zip", "country", "latitude", "longitude",
};

// "users" columns that say what the account is and where it lives.
const char* const structural_columns[] = { "domain", "type", "id", "alias" };

const struct {
    const char* name;
    const char* event;
} oauth_codes[] = {
    { "zoho_oauth_code", "zoho-oauth-code" },
    { "google_oauth_code", "google-oauth-code" },
    { "google_calendar_code", "google-calendar-code" },
};

bool listed(const char* const* names, size_t n, const str& name)
{
    for (size_t i = 0; i < n; i++)
        if (equals_cstr(name, names[i]))
            return true;
    return false;
}

void append_entry(str& out, const char* name, const str& value)
{
    if (string_length(out) > 0)
        append_char(out, ',');
    str entry;
    str_format3(entry, "\"%s\":{\"name\":\"%s\",\"value\":%j}", format_arg_cstr(name), format_arg_cstr(name),
                format_arg_string(value));
    append(out, entry);
}

// Vendors with a flag for a stored access token; the tokens stay here.
str oauth_entry(int account)
{
    json_value list;
    str text = get(users, account, users_oauth_list);
    if (json_text_is_valid(text))
        json_parse(list, text);
    str vendors;
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        if (string_length(vendors) > 0)
            append_char(vendors, ',');
        str member;
        str_format2(member, "\"%s\": %j", format_arg_string(json_escape(to_lower(json_get_string(item, S("vendor"))))),
                    format_arg_bool(!string_is_empty(json_get_string(item, S("access_token")))));
        append(vendors, member);
    }
    str out;
    str_format1(out, "\"oauthlist\":{\"name\":\"oauthlist\",\"value\": {%s}}", format_arg_string(vendors));
    return out;
}

str settings_object(int domain, int account)
{
    str entries;
    if (row_exists(users, account))
        for (const char* name : user_columns)
            if (column_exists(users, S(name)))
                append_entry(entries, name, get(users, account, S(name)));
    if (is_extension(account)) {
        int ext = to_int(get(users, account, users_id));
        for (const char* name : extension_columns)
            append_entry(entries, name, get(extensions, ext, S(name)));
        if (equals_cstr(get(extensions, ext, extensions_web_recover), "true")) {
            if (string_length(entries) > 0)
                append_char(entries, ',');
            append_cstr(entries, "\"change_password\":{\"name\":\"change_password\",\"value\":true}");
        }
    }
    if (string_length(entries) > 0)
        append_char(entries, ',');
    append(entries, oauth_entry(account));
    str e911;
    str_format1(e911, ",\"emergency_numbers\":{\"name\":\"emergency_numbers\",\"value\": %j}",
                format_arg_string(get(domains, domain, domains_e911)));
    append(entries, e911);
    str out;
    str_format1(out, "{\"table\":\"users\",\"settings\":{%s}}", format_arg_string(entries));
    return out;
}

// A caller without a session (Basic credentials) still leaves who and from
// where in the change log.
void log_setting_change(connection& c, int account, const str& name, const str& value, bool encrypted)
{
    static const str hidden = str_from_cstr("********");
    str text;
    str_format2(text, "Change %s: %s", format_arg_string(name), format_arg_string(encrypted ? hidden : value));
    if (http_session_exists(c)) {
        log_account_change(account, find_http_session(c), text);
        return;
    }
    http_session caller;
    caller.variables[S("ipadr")] = format_ip_address(tcp_peer_address(c.tcp).address, false);
    caller.variables[S("login_name")] = rest_header_user(c);
    log_account_change(account, caller, text);
}

// The two references among the user's own settings name rows of his
// domain only: another tenant's location or agent group is not his.
bool reference_in_domain(int domain, const str& name, const str& value)
{
    if (equals_cstr(name, "location"))
        return owned_or_global(locations, value, domain);
    if (equals_cstr(name, "acdani"))
        return owned_or_global(users, value, domain) && (to_int(value) <= 0 || is_acd(to_int(value)));
    return true;
}

struct writer {
    connection& c;
    int domain;
    int account;
    bool domain_admin;
    std::map<str, str> location;
};

// The column step of one accepted element.
void write_column(writer& w, const str& name, const str& value)
{
    if (column_exists(users, name)) {
        if (listed(structural_columns, std::size(structural_columns), name) && !rest_is_system_admin(w.c))
            return;
        if (!reference_in_domain(w.domain, name, value))
            return;
        if (!equals(get(users, w.account, name), value))
            log_setting_change(w.c, w.account, name, value, is_encrypted(users, name));
        set(users, w.account, name, value, true, true);
        if (equals_cstr(name, "ani") && web_service_hooks.js_eani_change != nullptr)
            web_service_hooks.js_eani_change(w.domain, w.account, value, false);
        if (equals_cstr(name, "sani") && store_load.rebuild_sani_index != nullptr)
            store_load.rebuild_sani_index();
        return;
    }
    if (column_exists(extensions, name)) {
        if (!equals(get_account_setting(w.account, name), value))
            log_setting_change(w.c, w.account, name, value, is_encrypted(extensions, name));
        set_account_setting(w.account, name, value);
        return;
    }
    if (column_exists(locations, name))
        w.location[name] = value;
}

// Codes go on as they came; the receivers exchange them and log failures.
void hand_on_code(writer& w, const str& name, const str& value)
{
    if (equals_cstr(name, "carddav_authcode")) {
        if (web_service_hooks.carddav_authcode != nullptr)
            web_service_hooks.carddav_authcode(w.domain, w.account, value);
        return;
    }
    if (equals_cstr(name, "carddav_logout")) {
        if (equals_cstr(value, "logout") && web_service_hooks.carddav_logout != nullptr)
            web_service_hooks.carddav_logout(w.domain, w.account);
        return;
    }
    for (const auto& o : oauth_codes)
        if (equals_cstr(name, o.name) && web_service_hooks.js_oauth_code != nullptr)
            web_service_hooks.js_oauth_code(o.event, w.account, w.domain, value);
}

void restart_activesync(int domain, int account, bool credentials_written)
{
    str user = get_account_setting(account, S("actsync_username"));
    str password = get_account_setting(account, S("actsync_password"));
    // Both cleared by this write: the entry stops the account's runs. One
    // alone, or neither ever set, starts nothing.
    bool cleared = string_is_empty(user) && string_is_empty(password);
    if ((string_is_empty(user) || string_is_empty(password)) && !(cleared && credentials_written))
        return;
    str timer = get_account_setting(account, S("actsync_timer"));
    if (!is_number(timer))
        timer = S("0");
    bool calendar = equals_cstr(get_account_setting(account, S("actsync_calendar")), "true");
    bool check_certificate = !equals_cstr(get_account_setting(account, S("actsync_cert")), "false");
    str key;
    str_format2(key, "%d:%d", format_arg_int(domain), format_arg_int(account));
    mutex_must_own(ctrl_run_mutex, "rest_user_settings", 1);
    if (web_service_hooks.activesync_start != nullptr)
        web_service_hooks.activesync_start(key, str_from_int(domain), str_from_int(account), user, password,
                                           get_account_setting(account, S("actsync_address")), check_certificate,
                                           calendar, get_account_setting(account, S("actsync_room")), timer);
}

bool is_code_name(const str& name)
{
    if (equals_cstr(name, "carddav_authcode") || equals_cstr(name, "carddav_logout"))
        return true;
    for (const auto& o : oauth_codes)
        if (equals_cstr(name, o.name))
            return true;
    return false;
}

// Why the caller may not store value under name, "" when he may; status
// is the answer's code then.
str element_refusal(const writer& w, const json_value& item, const str& name, const str& value, int& status)
{
    status = 403;
    if (!w.domain_admin) {
        user_setting_rule rule = user_setting_rule_of(name);
        if (rule == USER_SETTING_REFUSED && !is_code_name(name))
            return str_from_cstr("Only an administrator of the domain may change this setting");
        if (rule == USER_SETTING_WITH_OLD &&
            !equals(json_get_string(item, S("old")), get_account_setting(w.account, name)))
            return str_from_cstr("The current password is not right");
        if (equals_cstr(name, "ani") && !validate_user_ani(w.domain, w.account, name, value))
            return str_from_cstr("This caller number is not allowed for the account");
    }
    status = 400;
    if (equals_cstr(name, "web_pass") && !equals(value, get_account_setting(w.account, name)))
        return web_password_problem(account_alias_list(w.account), value);
    return str();
}

// False when the write was refused (answered already).
bool write_settings(connection& c, int domain, int account, const str& body)
{
    json_value v;
    if (!json_text_is_valid(body)) {
        send_rest_bad_request(c);
        return false;
    }
    json_parse(v, body);
    if (!json_has_string(v, S("table")) || !json_has_array(v, S("settings")))
        return true;
    writer w{ c, domain, account, rest_is_domain_admin(c, domain), {} };
    bool users_table = equals_cstr(json_get_string(v, S("table")), "users");
    if (!users_table || !row_exists(users, account)) {
        restart_activesync(domain, account, false);
        return true;
    }
    const json_value& list = json_get_array(v, S("settings"));
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        str name = json_get_string(item, S("name"));
        if (string_is_empty(name))
            continue;
        int status = 0;
        str refusal = element_refusal(w, item, name, trim(json_get_string(item, S("value")), blank_chars), status);
        if (!string_is_empty(refusal)) {
            send_rest_field_error(c, status, name, refusal);
            return false;
        }
    }
    bool credentials_written = false;
    bool password_changed = false;
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        str name = json_get_string(item, S("name"));
        str value = trim(json_get_string(item, S("value")), blank_chars);
        if (string_is_empty(name))
            continue;
        bool password = equals_cstr(name, "web_pass") || equals_cstr(name, "password");
        password_changed |= password && !equals(value, get_account_setting(account, name));
        write_column(w, name, value);
        hand_on_code(w, name, value);
        credentials_written |= equals_cstr(name, "actsync_username") || equals_cstr(name, "actsync_password");
    }
    // Whoever knew the old password is logged out; the caller stays.
    if (password_changed)
        end_account_sessions(account, c.session_id);
    restart_activesync(domain, account, credentials_written);
    if (w.location.empty() || web_service_hooks.set_user_location == nullptr)
        return true;
    std::vector<str> fields;
    for (const char* f : location_fields)
        fields.push_back(w.location[S(f)]);
    web_service_hooks.set_user_location(domain, account, fields);
    return true;
}

} // namespace

void rest_user_settings(connection& c, int domain, int account, const str& method, const str& body)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, settings_object(domain, account));
        return;
    }
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        if (write_settings(c, domain, account, body))
            send_rest_json(c, S("{}"));
        return;
    }
    rest_unsupported(c);
}
