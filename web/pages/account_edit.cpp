// "editaccount": the account pages' one generic form. Every field named
// like a column of the account's type table is written to the account;
// hint fields say how to treat the alias list, unchecked check boxes,
// uploaded recordings and pictures. Fields "table:column:attribute" reach
// another configuration table at the row a session attribute names, which
// is why they pass an allow-list by the session's level.
#include "web/pages/account_edit.h"

#include <map>
#include <vector>

#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/account_forms.h"
#include "web/pages/form_helpers.h"
#include "web/server/http_sessions.h"

namespace {

// A missing field and an empty one look the same here. Callers that must tell them apart, such as
// apply_check_hint, search the form themselves.
str value_of(const std::map<str, str>& form, const char* name)
{
    auto it = form.find(S(name));
    return it == form.end() ? str() : it->second;
}

// Keeps empty pieces, because callers address them by position: "a::c" has three parts with an
// empty middle one. Even an empty text gives one empty part, so parts[0] exists.
std::vector<str> split_on(const str& text, char separator)
{
    std::vector<str> out;
    int n = string_length(text);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || string_char_at(text, i) == separator) {
            out.push_back(substr(text, start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// For lists where position does not matter: repeated spaces leave no empty entries.
std::vector<str> words(const str& text)
{
    std::vector<str> out;
    for (const str& part : split_on(text, ' '))
        if (!string_is_empty(part))
            out.push_back(part);
    return out;
}

// Tags become file names under "recordings": nothing that could climb out.
bool tag_is_safe(const str& tag)
{
    int n = string_length(tag);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(tag, i);
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Only picture types: the images are served back from our own host, so
// ".html" or ".svg" would store script under the domain's address.
bool image_extension_allowed(const str& extension)
{
    static const char* const allowed[] = { ".bmp", ".png", ".jpg", ".jpeg", ".gif" };
    // Compares in lower case and with the dot, so ".PNG" passes and "png" does not. The whole text
    // must match, which also keeps path characters out of the file name.
    str lower = to_lower(extension);
    for (const char* name : allowed)
        if (equals_cstr(lower, name))
            return true;
    return false;
}

// These columns tie an account to its domain, its type row and its names. Overwriting one through
// a plain field could detach the account or move it to another domain, so both
// linked_write_allowed and user_may_post refuse them below administrator level.
bool is_link_column(const str& column)
{
    return equals_cstr(column, "domain") || equals_cstr(column, "type") || equals_cstr(column, "id") ||
           equals_cstr(column, "alias");
}

// Tables no account form has business in: credentials, access, pages,
// provisioning, the domains themselves and billing.
bool table_is_off_limits(const str& name)
{
    static const char* const names[] = { "admins",    "certificates", "accesslist", "webpages",
                                         "pnp_parms", "domains",      "billcfg" };
    for (const char* entry : names)
        if (equals_cstr(name, entry))
            return true;
    return false;
}

// The domain a row of a configuration table belongs to: its own "domain"
// column, or for a type row that of the account it is; 0 when unknown.
int row_domain(const str& table_name, table& t, int row)
{
    if (equals_cstr(table_name, "users"))
        return to_int(get(users, row, users_domain));
    // The owning account is asked before the table's own "domain" column, so a type row is judged
    // by the account it belongs to. The first owner found decides.
    resultset owners = find_rows2(users, users_type.name, table_name, users_id.name, str_from_int(row));
    for (int owner : owners)
        return to_int(get(users, owner, users_domain));
    if (column_index(t, S("domain")) >= 0)
        return to_int(get(t, row, S("domain")));
    return 0;
}

// What the helpers need to know about one request. They run only after edit_account_form has
// checked that the account exists in this domain, that the session may edit it and that type_row
// is not 0. The session is held by reference, so this must not outlive the call.
struct edit_account {
    http_session& session;
    int domain;     // the request's
    int account;
    str type;       // the type table's name
    int type_row;
};

// Whether the session may write column of that row through a
// "table:column:attribute" field.
bool linked_write_allowed(const edit_account& e, const str& table_name, table& t, int row, const str& column)
{
    // A smaller level means more rights, and the comparisons depend on that order. Administrators
    // pass without further checks, and levels beyond SESSION_USER are refused outright.
    int level = e.session.level;
    if (level <= SESSION_ADMIN)
        return true;
    if (level > SESSION_USER || table_is_off_limits(table_name) || is_link_column(column))
        return false;
    // The row number comes from a session attribute and says nothing about who owns the row. A row
    // of unknown domain counts as 0 and so does not match a real domain.
    if (!row_exists(t, row) || row_domain(table_name, t, row) != e.domain)
        return false;
    if (level == SESSION_DOMAIN)
        return true;
    // Settings that need the old password are refused here too, since this path has no check of an
    // "old_" field. They can be changed only as plain fields through user_may_post.
    if (user_setting_rule_of(column) != USER_SETTING_FREE)
        return false;
    if (equals_cstr(table_name, "users"))
        return row == e.account;
    // Beyond the column rule, a user reaches just two rows: his own one in users and his own type
    // row.
    return equals(table_name, e.type) && row == e.type_row;
}

// Logs the name of the field but not the posted value, which may be a password.
void log_field_refused(int domain, const str& name)
{
    if (!log_enabled(LOG_WEBSERVER, 3))
        return;
    str line;
    str_format1(line, "Edit account: field %s refused for this login, nothing written", format_arg_string(name));
    log_add_message_global(LOG_WEBSERVER, 3, domain, line, empty_str);
}

void log_ani_refused(int domain)
{
    if (!log_enabled(LOG_WEBSERVER, 3))
        return;
    log_add_message_global(LOG_WEBSERVER, 3, domain, S("No permission to assign the ANI"), empty_str);
}

// The hint names the form field that holds the alias list, and anything from a colon on is
// ignored: "names:x" reads "names". An unchanged list is left alone, and an empty one is ignored,
// so this form cannot strip an account of all its names.
void apply_alias_hint(const edit_account& e, const std::map<str, str>& form)
{
    str hint = value_of(form, "alias_hint");
    if (string_is_empty(hint))
        return;
    int colon = find_char(hint, ':');
    str field = colon < 0 ? hint : str_left(hint, colon);
    auto given = form.find(field);
    if (given == form.end() || equals(given->second, account_alias_list(e.account)))
        return;
    std::vector<str> names = words(given->second);
    if (!names.empty())
        create_user_from_request(e.session, names, e.type);
}

// Browsers do not post unchecked boxes, so the hint lists them with the value they then get:
// "false a b" sets a and b to "false" if they are absent. This must run before the fields are
// written, and the added entries then pass the same permission checks as posted ones.
void apply_check_hint(std::map<str, str>& form)
{
    std::vector<str> list = words(value_of(form, "check_hint"));
    if (list.empty())
        return;
    for (size_t i = 1; i < list.size(); i++)
        if (form.find(list[i]) == form.end())
            form[list[i]] = list[0];
}

void apply_wav_hint(const edit_account& e, table& t, const std::map<str, str>& form)
{
    // Each entry reads "field:column:tag", with spaces between entries. For tag "greet" and
    // account 12 the file is recordings/greet12.wav, so a new upload replaces the previous one. An
    // entry with an unknown column, a refused tag or data that is no playable WAV is skipped and
    // the others go on.
    for (const str& entry : words(value_of(form, "wav_hint"))) {
        std::vector<str> parts = split_on(entry, ':');
        if (parts.size() < 3 || !tag_is_safe(parts[2]) || column_index(t, parts[1]) < 0)
            continue;
        auto given = form.find(parts[0]);
        if (given == form.end() || !is_playable_wav(given->second))
            continue;
        str path = str_from_cstr("recordings/") + parts[2] + str_from_int(e.account) + str_from_cstr(".wav");
        // The server side may hold the old recording in its cache.
        post_delete_file(path, true);
        write_file(given->second, path);
        set(t, e.type_row, parts[1], path, false, false);
    }
}

void apply_image_hint(const edit_account& e, table& t, const std::map<str, str>& form)
{
    // Takes a single "field:column:tag" entry, unlike the WAV hint. All checks come before the
    // write, so a refused picture leaves both the file and the column as they were.
    std::vector<str> parts = split_on(value_of(form, "image_hint"), ':');
    if (parts.size() < 3 || string_is_empty(parts[0]) || column_index(t, parts[1]) < 0 || !tag_is_safe(parts[2]))
        return;
    auto given = form.find(parts[0]);
    if (given == form.end() || string_is_empty(given->second))
        return;
    str extension = value_of(form, "file_ext");
    // A form that sends no "file_ext" has its picture stored as a bitmap.
    if (string_is_empty(extension))
        extension = S(".bmp");
    if (!image_extension_allowed(extension)) {
        if (log_enabled(LOG_WEBSERVER, 3)) {
            str line;
            str_format1(line, "Edit account: image type %s refused, picture not stored", format_arg_string(extension));
            log_add_message_global(LOG_WEBSERVER, 3, e.domain, line, empty_str);
        }
        return;
    }
    // The leading slash lets the same name end both the file path and the stored address. Tag
    // "pic" and account 12 give recordings/pic12.bmp on disk and /images/pic12.bmp in the column.
    str name = str_from_cstr("/") + parts[2] + str_from_int(e.account) + extension;
    write_file(given->second, str_from_cstr("recordings") + name);
    set(t, e.type_row, parts[1], str_from_cstr("http://{x-pre-http}/images") + name, false, false);
}

void write_linked_field(const edit_account& e, const str& name, const std::vector<str>& parts, const str& value)
{
    const str& table_name = parts[0];
    const str& column = parts[1];
    // The table name is posted text, so it is checked before table_by_name, and the column before
    // it is used.
    if (!is_config_table(table_name))
        return;
    table& t = table_by_name(table_name);
    if (column_index(t, column) < 0)
        return;
    // The third part names a session variable that holds the row number, so the form cannot post
    // the number itself. Without that part, or when the variable yields 0, the account's own type
    // row is used.
    int row = to_int(session_variable(e.session, parts.size() > 2 ? parts[2] : str()));
    bool asked = row != 0;
    if (row == 0)
        row = e.type_row;
    // Checked after the row is settled, so the fallback row has to pass as well.
    if (!linked_write_allowed(e, table_name, t, row, column)) {
        log_field_refused(e.domain, name);
        return;
    }
    // A true result ends the handling of the field, and for "ani" it is logged as a missing
    // permission. On false, the plain write below stores the value. The call is left out when the
    // row is the fallback.
    if (asked && change_parameter_form(e.session, table_name, e.account, row, column, value)) {
        if (equals_cstr(column, "ani"))
            log_ani_refused(e.domain);
        return;
    }
    set(t, row, column, value, true, true);
}

// A user writes only the portal's settings, a password only with the
// current one posted beside it as "old_<column>".
bool user_may_post(const edit_account& e, const std::map<str, str>& form, const str& column)
{
    if (is_link_column(column))
        return false;
    switch (user_setting_rule_of(column)) {
    case USER_SETTING_FREE:
        return true;
    case USER_SETTING_WITH_OLD: {
        // For "web_pass" the form must also carry "old_web_pass" with the value now stored. Each
        // such setting is checked against its own old value, and a missing old field refuses the
        // change.
        str old_name = str_from_cstr("old_");
        append(old_name, column);
        auto old = form.find(old_name);
        return old != form.end() && equals(old->second, get_account_setting(e.account, column));
    }
    default:
        return false;
    }
}

void write_type_field(const edit_account& e, const std::map<str, str>& form, table& t, const str& column,
                      const str& value)
{
    // Only user sessions are filtered by column here. Administrators and domain administrators
    // were already matched to the account by edit_account_form.
    if (e.session.level == SESSION_USER && !user_may_post(e, form, column)) {
        log_field_refused(e.domain, column);
        return;
    }
    // The password rules apply to a real change only. A form posted back with the stored password
    // is not refused even if that password breaks the rules, and "*" is no password but a request
    // to generate one.
    if (equals_cstr(column, "web_pass") && !equals_cstr(value, "*") &&
        !equals(value, get_account_setting(e.account, column))) {
        str problem = web_password_problem(account_alias_list(e.account), value);
        if (!string_is_empty(problem)) {
            if (log_enabled(LOG_WEBSERVER, 3)) {
                str line;
                str_format1(line, "Edit account: web password refused: %s", format_arg_string(problem));
                log_add_message_global(LOG_WEBSERVER, 3, e.domain, line, empty_str);
            }
            return;
        }
    }
    bool secret = equals_cstr(column, "password") || equals_cstr(column, "web_pass") || equals_cstr(column, "mb_pin");
    // For an extension, "*" in a secret field asks for a new random value: digits for the mailbox
    // PIN and a random password for the other two. Other account types get no generated value.
    if (equals_cstr(e.type, "extensions") && secret && equals_cstr(value, "*")) {
        set(t, e.type_row, column, equals_cstr(column, "mb_pin") ? random_digits() : random_password(), false, false);
        return;
    }
    // As with linked fields, true means there is nothing left to write here, and false leads to
    // the plain write below.
    if (change_parameter_form(e.session, e.type, e.account, e.type_row, column, value)) {
        if (equals_cstr(column, "ani"))
            log_ani_refused(e.domain);
        return;
    }
    set(t, e.type_row, column, value, false, false);
}

} // namespace

void edit_account_form(http_session& session, int domain, const std::map<str, str>& posted)
{
    // The account comes from the session and not from the posted form, and it must lie in the
    // request's domain. The order of the checks matters: the row must exist before its domain is
    // read.
    int account = to_int(session_variable(session, S("id")));
    if (account < 1 || !row_exists(users, account) || to_int(get(users, account, users_domain)) != domain)
        return;
    if (session.level > SESSION_USER)
        return;
    // A domain administrator edits only his own domain's accounts, a user
    // only the account he logged in with.
    if (session.level == SESSION_DOMAIN && !session_can_admin_domain(session, domain))
        return;
    // "id" is the account being edited and "login_id" the one that logged in. For a user session
    // the two must be the same.
    if (session.level == SESSION_USER && to_int(session_variable(session, S("login_id"))) != account)
        return;
    edit_account e{ session, domain, account, get(users, account, users_type),
                    to_int(get(users, account, users_id)) };
    if (!is_config_table(e.type) || e.type_row == 0)
        return;
    table& t = table_by_name(e.type);
    // Read before any field or hint is applied. Read later, they would already be the new values,
    // and the comparison at the end would find no change.
    str old_web_pass = get_account_setting(account, S("web_pass"));
    str old_password = get_account_setting(account, S("password"));
    // A copy, because apply_check_hint adds the unchecked boxes to it.
    std::map<str, str> form = posted;
    apply_alias_hint(e, form);
    apply_check_hint(form);
    apply_wav_hint(e, t, form);
    apply_image_hint(e, t, form);
    // The map is sorted, so fields are written in order of their names and not in the order they
    // were posted.
    for (const auto& [name, value] : form) {
        // A name with a non-empty second part is a linked field. Any other is written only if it
        // is a column of the type table, so buttons and hint fields are passed over.
        std::vector<str> parts = split_on(name, ':');
        if (parts.size() >= 2 && !string_is_empty(parts[1])) {
            write_linked_field(e, name, parts, value);
            continue;
        }
        if (column_index(t, name) >= 0)
            write_type_field(e, form, t, name, value);
    }
    // Once for the whole form, after hints and fields have set their columns in the type row.
    write_row(t, e.type_row, true);
    // Whoever knew the old password is logged out; this session stays.
    if (!equals(get_account_setting(account, S("web_pass")), old_web_pass) ||
        !equals(get_account_setting(account, S("password")), old_password)) {
        // The session object is found in the map by its address, as the key is not at hand here.
        // The caller must therefore pass the object in the map and not a copy; otherwise keep
        // stays empty and names no session to spare.
        str keep;
        for (const auto& [id, s] : http_session_map)
            if (&s == &session)
                keep = id;
        end_account_sessions(account, keep);
    }
    // Comes last, so that the dialog state is computed from the values just written.
    if (equals_cstr(value_of(form, "update_hint"), "true"))
        calculate_dialog_state(account);
}

void account_edit_post(connection& c)
{
    // Without a session nothing is edited, but the form handler below is called in either case.
    if (http_session_exists(c))
        edit_account_form(find_http_session(c), c.domain_id, c.variables);
    form_handler_stub();
}
