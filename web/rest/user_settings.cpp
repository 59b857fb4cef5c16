// /rest/domain/<d>/user_settings/<name>: every setting of one account, its
// `users` row and the row of its type, with its aliases, an extension's
// phones, an agent group's agents and a service flag's clock.
//
// A write is checked whole before anything is stored: a body that is no
// object, a member of the wrong JSON kind or a weak new secret is 400 with
// nothing changed. Members the caller may not set are skipped: money
// (users `credit`) is the system administrator's, references (dial plans,
// agent groups, locations, trunks) must stay inside the domain, file
// columns must name the system's own audio folders, a caller number
// (`sani`) belongs to one account only. An agent-group manager may set the
// group's agents and its own columns, never the account's `users` row,
// aliases or dial plan.
#include "web/rest/rest_handlers.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "config/trunk_loader.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "store/database_load.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/media_path.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

const str& unsupported_line()
{
    static const str line = str_from_cstr("REST: Unsupported call for domain settings");
    return line;
}

// The account the connection's session is bound to; 0 without one.
int session_account(connection& c)
{
    static const str id = str_from_cstr("id");
    if (!http_session_exists(c))
        return 0;
    return to_int(session_variable(find_http_session(c), id));
}

// Three conditions must hold: the account is an agent group, the caller's session is bound to an
// account of the same domain, and that account has manager rights for this group. A session bound
// to no account gives 0 and fails before its domain is looked up.
bool manages_group(connection& c, int group)
{
    if (!is_acd(group))
        return false;
    int caller = session_account(c);
    return caller > 0 && account_domain(caller) == account_domain(group) &&
           rest_account_manages_acd(c, caller, group);
}

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_cstr(substr(text, 0, n), prefix);
}

// Columns whose value is a file the system plays and later deletes.
bool is_path_column(const str& name)
{
    if (starts_with(name, "wavfile") || equals_cstr(name, "def_file") || starts_with(name, "audio") ||
        equals_cstr(name, "start_page_audio") || equals_cstr(name, "end_page_audio"))
        return true;
    // Beyond the fixed names and prefixes above, "wf" followed by digits only counts: "wf12" is a
    // file column, while "wf" and "wfx" are not.
    if (!starts_with(name, "wf") || string_length(name) < 3)
        return false;
    for (int i = 2; i < string_length(name); i++)
        if (string_char_at(name, i) < '0' || string_char_at(name, i) > '9')
            return false;
    return true;
}

// A name an alias may carry: it ends up in SIP URIs and file names.
bool alias_name_ok(const str& name)
{
    // The character test below lets dots through, so the two directory names have to be refused
    // here.
    if (string_is_empty(name) || equals_cstr(name, ".") || equals_cstr(name, ".."))
        return false;
    for (int i = 0; i < string_length(name); i++) {
        int ch = string_char_at(name, i);
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '+' || ch == '*' || ch == '#' ||
                  ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// --- GET ---------------------------------------------------------------------

void list_row(std::vector<str>& members, const table& t, int row, bool show_secrets, bool skip_keys)
{
    if (row <= 0 || !row_exists(t, row))
        return;
    for (const table_column_ref& ref : t.columns) {
        const str& name = ref.name;
        // Used for the `users` row only: its "alias" column holds a row number, and
        // settings_document writes an array of names under that key instead.
        if (skip_keys && (equals_cstr(name, "alias") || equals_cstr(name, "domain") || equals_cstr(name, "type") ||
                          equals_cstr(name, "id")))
            continue;
        str value = get(t, row, name);
        if (string_is_empty(value))
            continue;
        if (!show_secrets && is_encrypted(t, name))
            continue;
        members.push_back(rest_column_member(name, value));
    }
}

// The row that `users` names as primary comes first, the others follow without repeating it. With
// primary 7 and rows found as 5, 7 and 9, the names come out in the order 7, 5, 9. A primary that
// no longer exists is skipped.
str alias_array(int account)
{
    int primary = to_int(get(users, account, users_alias));
    std::vector<str> names;
    if (primary > 0 && row_exists(user_alias, primary))
        names.push_back(get(user_alias, primary, user_alias_name));
    for (int row : find_rows(user_alias, user_alias_user.name, str_from_int(account)))
        if (row != primary)
            names.push_back(get(user_alias, row, user_alias_name));
    return rest_string_array(names);
}

str settings_document(connection& c, int account, table* own)
{
    bool show_secrets = rest_is_system_admin(c) && equals_cstr(ctrl_read_registry(SETTING_REST_SHOW_PASSWORDS), "true");
    // The `users` column id holds the row number in the type's own table, not that of the account.
    int row = to_int(get(users, account, users_id));
    std::vector<str> members;
    if (own != nullptr)
        list_row(members, *own, row, show_secrets, false);
    list_row(members, users, account, show_secrets, true);
    members.push_back(str_from_cstr("\"alias\":") + alias_array(account));
    if (is_extension(account)) {
        resultset devices;
        account_devices(account, devices);
        std::vector<str> addresses;
        for (int d : devices)
            addresses.push_back(get(macs, d, macs_adr));
        // Addresses are joined by spaces, the form apply_macs splits, so a client can send the
        // value back unchanged.
        members.push_back(rest_column_member(str_from_cstr("mac"), join(addresses, ' ')));
    }
    if (equals_cstr(get(users, account, users_type), "srvflags")) {
        int64_t now_s = static_cast<int64_t>(rest_now_ms() / 1000);
        members.push_back(rest_column_member(str_from_cstr("time"),
                                             format_local_time(now_s, account_timezone(account))));
    }
    return str_from_cstr("{") + join(members, ',') + str_from_cstr("}");
}

// --- POST and PUT ----------------------------------------------------------

struct change {
    // One change lives for one request: store_settings fills it and passes it to the checks and
    // the apply functions. The connection is held by reference, so it must outlive the struct.
    connection& c;
    int domain;
    int account;
    table* own;      // the type table; null for an unknown type
    int row;         // the account's row in it
    bool extension;
    bool system;     // the system administrator
    bool manager;    // only an agent-group manager
    // Set when a service flag's "state" is sent and read once after the rows are written, so the
    // dialog state is worked out from the final values.
    bool flag_state_changed = false;
};

void log_change(change& ch, const str& text)
{
    if (http_session_exists(ch.c))
        log_account_change(ch.account, find_http_session(ch.c), text);
    else
        log_account_change(ch.account, http_session(), text);
}

void log_setting_change(change& ch, const str& column, const str& value, bool encrypted)
{
    static const str hidden = str_from_cstr("********");
    str text;
    str_format2(text, "Change %s: %s", format_arg_string(column), format_arg_string(encrypted ? hidden : value));
    log_change(ch, text);
}

// Whether a reference column may take value; true for other columns.
bool reference_ok(change& ch, const str& column, const str& value)
{
    if (equals_cstr(column, "dial_plan"))
        return owned_or_global(dial_plan, value, ch.domain);
    if (equals_cstr(column, "acdani")) {
        int group = to_int(value);
        // A value of zero or less skips the group test, since it names no group; a positive one
        // must be an agent group and not just some account of the domain.
        return owned_or_global(users, value, ch.domain) && (group <= 0 || is_acd(group));
    }
    if (equals_cstr(column, "location"))
        return owned_or_global(locations, value, ch.domain);
    return true;
}

// Another account already answers to this caller number.
bool sani_taken(int account, int domain, const str& value)
{
    if (string_is_empty(value))
        return false;
    str wanted = normalize_phone_number(domain, value);
    // All domains are searched, and each number is normalized by the rules of its own account's
    // domain, so two spellings of one number are compared in the same form. The account's own row
    // is passed over, which lets it send its present number again.
    for (int row : all_rows(users)) {
        if (row == account)
            continue;
        const str& other = get_ref(users, row, users_sani);
        if (!string_is_empty(other) && normalize_phone_number(to_int(get(users, row, users_domain)), other) == wanted)
            return true;
    }
    return false;
}

// A name with a leading plus is looked up across all domains, other names only in the given one.
// So "+12125551234" can belong to one account in the whole system, while "100" can exist in each
// domain. The result is 0 when there is no such row.
int alias_row_of(int domain, const str& name)
{
    if (string_length(name) > 0 && string_char_at(name, 0) == '+')
        return find_row(user_alias, user_alias_name.name, name);
    return find_row2(user_alias, user_alias_name.name, name, user_alias_domain.name, str_from_int(domain));
}

// The list replaces the account's aliases: usable names are gathered first, then missing rows are
// created, rows no longer named are deleted, and last the primary alias and the domain's trunks
// are brought into line. Names that cannot be used are left out without an error.
void apply_aliases(change& ch, const json_value& list)
{
    str account_text = str_from_int(ch.account);
    std::vector<str> accepted;
    const json_value* items = json_array_items(list);
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        str name = to_lower(trim(json_string(items[i]), str_from_cstr(" \t\r\n")));
        if (!alias_name_ok(name))
            continue;
        int row = alias_row_of(ch.domain, name);
        if (row != 0 && to_int(get(user_alias, row, user_alias_user)) != ch.account)
            continue; // another account's name: dropped quietly
        bool seen = false;
        for (const str& a : accepted)
            seen = seen || a == name;
        if (!seen)
            accepted.push_back(name);
    }
    // With no usable name left the function stops, so an empty array or a list of refused names
    // cannot strip the account of its aliases.
    if (accepted.empty())
        return;
    // Both snapshots have to be taken before the rows change: one gives the rows to delete, the
    // other shows whether the domain's plus numbers changed.
    resultset current = find_rows(user_alias, user_alias_user.name, account_text);
    std::set<str> plus_before = list_plus_aliases(ch.domain);
    bool changed = false;
    resultset kept;
    for (const str& name : accepted) {
        int row = alias_row_of(ch.domain, name);
        if (row == 0) {
            row = create_row(user_alias, false);
            // The type follows from the form of the name: a leading plus or more than five
            // characters gives "did", so "+4930" and "123456" are "did", while "12345" and "100"
            // are "acc".
            bool did = string_char_at(name, 0) == '+' || string_length(name) > 5;
            set(user_alias, row, user_alias_domain, str_from_int(ch.domain), false, false);
            set(user_alias, row, user_alias_name, name, false, false);
            set(user_alias, row, user_alias_display, name, false, false);
            set(user_alias, row, user_alias_type, str_from_cstr(did ? "did" : "acc"), false, false);
            set(user_alias, row, user_alias_user, account_text, true, true);
            changed = true;
        }
        resultset_insert(kept, row);
    }
    // Rows held before minus rows kept: with 5 and 7 before and 7 and 9 kept, row 5 is deleted.
    resultset gone;
    for (int row : current)
        if (!resultset_contains(kept, row))
            resultset_insert(gone, row);
    if (!resultset_empty(gone)) {
        delete_row_list(user_alias, gone);
        changed = true;
    }
    // This must follow the deletion, which may have removed the primary row. Only then does the
    // first accepted name become primary; a primary that still exists stays, wherever it stands in
    // the list.
    if (!row_exists(user_alias, to_int(get(users, ch.account, users_alias)))) {
        int primary = find_row2(user_alias, user_alias_domain.name, str_from_int(ch.domain), user_alias_name.name,
                                accepted[0]);
        set(users, ch.account, users_alias, str_from_int(primary), true, true);
        changed = true;
    }
    if (alias_lists_differ(plus_before, list_plus_aliases(ch.domain))) {
        changed = true;
        load_domain_trunks(ch.domain);
    }
    if (changed) {
        str text = str_from_cstr("Change alias: ");
        append(text, join(accepted, ' '));
        log_change(ch, text);
    }
}

void apply_macs(change& ch, const str& value)
{
    std::set<str> wanted;
    for (const str& part : split(value, ' '))
        if (!string_is_empty(part))
            wanted.insert(part);
    if (!set_account_macs(ch.account, account_domain(ch.account), wanted))
        return;
    std::vector<str> list(wanted.begin(), wanted.end());
    str text;
    str_format1(text, "Change MAC: %s", format_arg_string(join(list, ' ')));
    log_change(ch, text);
}

// Compares the group's present agents with the new list. With 101 and 102 present and "102 103"
// sent, 103 is logged in, 102 is struck from `current` and stays, and 101, still in it, is logged
// out. The column is overwritten last, because the old members are read from it.
void apply_agents(change& ch, const str& value)
{
    resultset current;
    if (web_service_hooks.expand_extension_list != nullptr)
        current = web_service_hooks.expand_extension_list(ch.domain, get(acds, ch.row, acds_all_agents));
    for (const str& part : split(value, ' ')) {
        int agent = find_account(ch.domain, part);
        if (is_extension(agent) && !resultset_contains(current, agent)) {
            if (web_service_hooks.acd_login_agent != nullptr)
                web_service_hooks.acd_login_agent(agent, ch.account, 0);
        } else {
            resultset_erase(current, agent);
        }
    }
    for (int agent : current)
        if (web_service_hooks.acd_logout_agent != nullptr)
            web_service_hooks.acd_logout_agent(agent, ch.account, 0);
    set(acds, ch.row, acds_all_agents, value, true, true);
}

void apply_type_column(change& ch, const str& name, const str& value)
{
    // Each refusal in this function returns without an error, so the caller's other members are
    // still stored and the reply does not tell which ones were dropped.
    if (is_path_column(name) && !media_path_ok(value))
        return;
    if (!reference_ok(ch, name, value))
        return;
    if (ch.own == &colines && equals_cstr(name, "trunk") && !owned_or_global(trunks, value, ch.domain))
        return;
    if (ch.manager && equals_cstr(name, "dial_plan"))
        return;
    // Other account types take the value straight into their row with no log line; only extensions
    // go through set_account_setting, the log and the hook.
    if (!ch.extension) {
        set(*ch.own, ch.row, name, value, true, true);
        return;
    }
    if (get_account_setting(ch.account, name) != value)
        log_setting_change(ch, name, value, is_encrypted(extensions, name));
    set_account_setting(ch.account, name, value);
    if ((equals_cstr(name, "counterpath") || equals_cstr(name, "zoiper")) && web_service_hooks.js_emit_callback != nullptr)
        web_service_hooks.js_emit_callback(name, ch.account, ch.domain, value);
}

void apply_users_column(change& ch, const str& name, const str& value)
{
    if (ch.manager)
        return;
    if (equals_cstr(name, "credit") && !ch.system)
        return;
    if (!reference_ok(ch, name, value))
        return;
    if (equals_cstr(name, "sani") && sani_taken(ch.account, ch.domain, value))
        return;
    if (ch.extension && get(users, ch.account, name) != value)
        log_setting_change(ch, name, value, is_encrypted(users, name));
    set(users, ch.account, name, value, true, true);
    if (ch.extension && equals_cstr(name, "ani")) {
        if (web_service_hooks.js_eani_change != nullptr)
            web_service_hooks.js_eani_change(ch.domain, ch.account, value, false);
    } else if (equals_cstr(name, "sani")) {
        // The rebuild comes after the new number is stored, as the index would otherwise be made
        // from the old one.
        if (store_load.rebuild_sani_index != nullptr)
            store_load.rebuild_sani_index();
    }
}

// Domain, type and id tie the account to its domain and to its row in the type's table; a new "id"
// would point at another row there. "disabled" and "user" are closed as well. Such members are
// skipped, not answered as an error.
bool users_column_writable(const str& name)
{
    return column_index(users, name) >= 0 && !equals_cstr(name, "domain") && !equals_cstr(name, "type") &&
           !equals_cstr(name, "id") && !equals_cstr(name, "disabled") && !equals_cstr(name, "user");
}

// The first branch that fits wins: the special names, then the type's table, then `users`. A name
// found in both tables goes to the type's row, except an extension's "dial_plan", which goes to
// `users`. A name that fits nowhere is ignored.
void apply_member(change& ch, const str& name, const json_value& value)
{
    str text = value.kind == JSON_STRING ? json_string(value) : str();
    if (equals_cstr(get(users, ch.account, users_type), "srvflags") && equals_cstr(name, "state"))
        ch.flag_state_changed = true;
    if (equals_cstr(name, "alias")) {
        if (!ch.manager)
            apply_aliases(ch, value);
    } else if (equals_cstr(name, "mac") && ch.extension) {
        if (!ch.manager)
            apply_macs(ch, text);
    } else if (equals_cstr(name, "all_agents") && is_acd(ch.account)) {
        apply_agents(ch, text);
    } else if (ch.own != nullptr && column_index(*ch.own, name) >= 0 &&
               !(ch.extension && equals_cstr(name, "dial_plan"))) {
        apply_type_column(ch, name, text);
    } else if (users_column_writable(name)) {
        apply_users_column(ch, name, text);
    }
}

// The members this resource may store, each of the JSON kind it must have.
bool members_well_formed(const change& ch, const std::map<str, const json_value*>& members)
{
    for (const auto& [name, value] : members) {
        if (equals_cstr(name, "alias")) {
            if (value->kind != JSON_ARRAY)
                return false;
            const json_value* items = json_array_items(*value);
            for (uint32_t i = 0; i < json_array_size(*value); i++)
                if (items[i].kind != JSON_STRING)
                    return false;
            continue;
        }
        // A name that no table knows may have any kind, since apply_member ignores it: {"foo":1}
        // passes, {"mac":1} does not.
        bool known = equals_cstr(name, "mac") || equals_cstr(name, "all_agents") ||
                     (ch.own != nullptr && column_index(*ch.own, name) >= 0) || column_index(users, name) >= 0;
        if (known && value->kind != JSON_STRING)
            return false;
    }
    return true;
}

// A new secret of an extension must pass the password policy: setting it
// over REST is no way around the rule the forms apply.
bool secrets_strong(const change& ch, const std::map<str, const json_value*>& members)
{
    if (!ch.extension || ch.manager)
        return true;
    for (const char* secret : { "password", "web_pass", "mb_pin" }) {
        auto it = members.find(str_from_cstr(secret));
        if (it == members.end())
            continue;
        str value = json_string(*it->second);
        // A secret sent back unchanged is let through, so a document with an old weak one can
        // still be saved after other edits.
        if (value == get(extensions, ch.row, str_from_cstr(secret)))
            continue;
        // An empty PIN is a mailbox without one; an empty password would
        // let anyone register or log in as the extension.
        bool pin = equals_cstr(it->first, "mb_pin");
        if (pin ? !string_is_empty(value) && !pin_is_strong(value)
                : string_is_empty(value) || !password_is_strong(value))
            return false;
    }
    return true;
}

void store_settings(connection& c, int domain, int account, table* own, const str& name, const str& body,
                    bool manager)
{
    if (!rest_settings_body_fits(c, body))
        return;
    json_value v;
    if (!rest_json_body_object(c, body, v))
        return;
    change ch{ c, domain, account, own, to_int(get(users, account, users_id)), is_extension(account),
               rest_is_system_admin(c), manager };
    // The pointers lead into v, which must stay alive and unchanged until the last member is
    // applied. A repeated name keeps its last value, and the members are applied in the order of
    // their names, not that of the body.
    std::map<str, const json_value*> members;
    const json_member* m = json_object_members(v);
    for (uint32_t k = 0; k < json_object_size(v); k++)
        members[json_member_name(m[k])] = &m[k].value;
    // The kinds are checked first, because secrets_strong reads its values as strings. Nothing has
    // been written at this point.
    if (!members_well_formed(ch, members) || !secrets_strong(ch, members)) {
        send_rest_bad_request(c);
        return;
    }
    // Looked up before the members are applied, since a new alias list can delete this very row;
    // its existence is checked again before it is written below.
    int path_alias = find_row(user_alias, user_alias_name.name, name);
    for (const auto& [member, value] : members)
        apply_member(ch, member, *value);
    write_row(users, account, true);
    if (own != nullptr && ch.row > 0 && row_exists(*own, ch.row))
        write_row(*own, ch.row, true);
    if (path_alias != 0 && row_exists(user_alias, path_alias))
        write_row(user_alias, path_alias, true);
    if (equals_cstr(get(users, account, users_type), "srvflags")) {
        if (web_service_hooks.refresh_service_flag != nullptr)
            web_service_hooks.refresh_service_flag(rest_now_ms(), account);
        if (ch.flag_state_changed)
            calculate_dialog_state(account);
    }
    // The reply is the same empty object when members were skipped, so a client has to read the
    // settings again to see what was stored.
    send_rest_json(c, str_from_cstr("{}"));
}

} // namespace

// Rights come before existence: a caller who is neither administrator nor manager is denied also
// for a name that does not exist, so only an administrator gets the unsupported answer for it.
// Managers may read as well as write.
void rest_domain_user_settings(connection& c, int domain, const str& method, const str& body, const str& name)
{
    int account = find_account(domain, name);
    bool admin = rest_is_domain_admin(c, domain);
    bool manager = !admin && account != 0 && manages_group(c, account);
    if (!admin && !manager) {
        rest_deny(c);
        return;
    }
    bool get_call = equals_cstr(method, "GET");
    if (account == 0 || (!get_call && !equals_cstr(method, "POST") && !equals_cstr(method, "PUT"))) {
        rest_unsupported(c, unsupported_line());
        return;
    }
    table* own = find_table(get(users, account, users_type));
    if (get_call)
        send_rest_json(c, settings_document(c, account, own));
    else
        store_settings(c, domain, account, own, name, body, manager);
}
