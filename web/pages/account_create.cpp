// The account form: one extension, or accounts of another type by name.
#include "web/pages/account_forms.h"

#include <set>
#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/web_forms.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/bulk_actions.h"
#include "web/server/http_sessions.h"

namespace {

// Cuts at the separator and drops empty pieces, so "100//101/" gives 100 and 101. The loop runs
// one step past the last character, which lets the end of the text close the last piece.
std::vector<str> split_names(const str& text, uint8_t separator)
{
    std::vector<str> out;
    int n = string_length(text);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(text, i) != separator)
            continue;
        if (i > start)
            out.push_back(substr(text, start, i - start));
        start = i + 1;
    }
    return out;
}

// Brings an address into the form in which macs_adr is searched: "0a:1b" becomes "0A1B". Only
// colons are removed, other separators stay.
str upper_without_colons(const str& mac)
{
    str out;
    for (int i = 0; i < string_length(mac); i++) {
        int ch = string_char_at(mac, i);
        if (ch != ':')
            append_char(out, static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
    }
    return out;
}

void create_extension(connection& c, http_session& request, const account_form_fields& f)
{
    static const str type = str_from_cstr("extensions");
    // The slash separates names of one account: "100/101" creates a single extension with two
    // aliases.
    int account = create_user_from_request(request, split_names(f.account_ext, '/'), type);
    if (account <= 0)
        return;
    int row = create_row(extensions, true);
    if (row == 0)
        return;
    set(users, account, users_epid, make_unique_epid(), false, false);
    set(users, account, users_id, str_from_int(row), false, false);
    set(users, account, users_dial_plan, f.dialplan, false, false);
    set(users, account, users_department, f.department, false, false);
    set(users, account, users_building, f.building, false, false);
    set(users, account, users_location, f.location, true, true);
    static const struct {
        const char* setting;
        str account_form_fields::*field;
    } settings[] = {
        { "first_name", &account_form_fields::first_name }, { "display_name", &account_form_fields::last_name },
        { "position", &account_form_fields::position },     { "password", &account_form_fields::password },
        { "web_pass", &account_form_fields::web_pass },     { "mb_pin", &account_form_fields::mb_pin },
        { "cell_dis", &account_form_fields::cell },         { "email_address", &account_form_fields::email },
    };
    // Empty form fields are written as well, so each of these settings gets a value from the form.
    for (const auto& s : settings)
        set_account_setting(account, str_from_cstr(s.setting), f.*(s.field));

    // A set, so an address typed twice is assigned once.
    std::set<str> addresses;
    for (const str& mac : split_names(f.mac, ' '))
        addresses.insert(mac);
    set_account_macs(account, c.domain_id, addresses);
    write_row(extensions, row, true);
    for (const str& mac : addresses) {
        // The set holds the addresses as typed, so each is normalized for the search. One without
        // a row in macs after set_account_macs gets no vendor or model.
        int device = find_row(macs, macs_adr.name, upper_without_colons(mac));
        if (device == 0)
            continue;
        set(macs, device, macs_vendor, f.vendor, false, false);
        set(macs, device, macs_model, f.model, true, true);
    }
    // Twelve characters are the length of one address without separators. The test looks at the
    // whole field, not at each address.
    if (string_length(f.mac) >= 12 && equals_cstr(ctrl_read_registry(SETTING_PNP_OPEN_ON_CREATION), "true")) {
        // A missing, unreadable, zero or negative duration falls back to 10 minutes.
        int minutes = to_int(ctrl_read_registry(SETTING_PNP_DURATION));
        open_plug_and_play(account, minutes <= 0 ? 10 : minutes, request);
    }
    if (!string_is_empty(f.location) && web_service_hooks.js_location_change != nullptr)
        web_service_hooks.js_location_change(c.domain_id, str_from_cstr("assign"), account);
}

// Splits twice: spaces separate accounts and slashes the aliases of one. "200/201 300" creates two
// accounts, the first with two names. A group that fails is skipped and the rest go on.
void create_accounts_of_type(connection& c, http_session& request, const account_form_fields& f)
{
    // Only the schema's account tables: a type names the table written.
    if (!is_config_table(f.type))
        return;
    table& type_table = table_by_name(f.type);
    for (const str& group : split_names(f.account, ' ')) {
        int account = create_user_from_request(request, split_names(group, '/'), f.type);
        if (account <= 0)
            continue;
        int row = create_row(type_table, true);
        if (row == 0)
            continue;
        set(users, account, users_id, str_from_int(row), true, true);
        if (equals_cstr(f.type, "colines")) {
            // The trunk is not part of the form structure and is read from the request's own
            // variables. If it was not posted, an empty value is written.
            auto trunk = c.variables.find(str_from_cstr("trunk"));
            set(type_table, row, str_from_cstr("trunk"), trunk == c.variables.end() ? str() : trunk->second, true, true);
        }
    }
}

} // namespace

bool account_type_has_quota(const str& type)
{
    static const char* const types[] = { "extensions", "attendants", "callingcards", "hunts", "hoots", "srvflags",
                                         "ivrnodes",   "alerts",     "acds",         "conferences", "colines" };
    for (const char* t : types)
        if (equals_cstr(type, t))
            return true;
    return false;
}

// Must be asked before the account is created: with a quota of 5, four existing accounts allow one
// more and five do not. An empty quota means no limit, whereas "0" refuses every new account.
// Types outside the list above are not limited here.
bool account_quota_allows(int domain, const str& type)
{
    if (!account_type_has_quota(type))
        return true;
    // The type name is the end of the column name, so "hunts" reads max_hunts. A type added to the
    // list above needs such a column in the domains table.
    str column = str_from_cstr("max_");
    append(column, type);
    str quota = get(domains, domain, column);
    if (string_is_empty(quota))
        return true;
    return count_matching2(users, users_type.name, type, users_domain.name, str_from_int(domain)) < to_int(quota);
}

void save_account_form(connection& c, const account_form_fields& f)
{
    // The account functions expect a session, so a temporary one is filled with just the level and
    // the domain. Without a login it gets SESSION_LOGIN. Other variables of the real session do
    // not reach them.
    http_session request;
    request.level = http_session_exists(c) ? find_http_session(c).level : SESSION_LOGIN;
    request.variables[str_from_cstr("domain")] = str_from_int(c.domain_id);
    if (equals_cstr(f.type, "extensions")) {
        if (!string_is_empty(f.account_ext))
            create_extension(c, request, f);
    } else if (string_is_empty(f.type)) {
        if (!string_is_empty(f.csv))
            create_account_form(f.csv, request);
    } else if (equals_cstr(f.type, "modify")) {
        if (!string_is_empty(f.csv1))
            update_account_form(f.csv1, request);
    } else {
        // Any remaining text counts as a table name, which create_accounts_of_type checks before
        // it uses it.
        create_accounts_of_type(c, request, f);
    }
}
