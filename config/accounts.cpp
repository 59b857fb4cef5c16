// Domains and accounts over the tables of the store.
#include "config/accounts.h"

#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

// Finds, reads, changes and creates accounts over the tables of the store. An account is a row of
// users: its type cell names the table with its settings, its id cell the row there, and its alias
// cell the row of user_alias with its primary name. Look-ups by name go through the alias tables.
// Setting changes go through set_account_value, which stores the value and tells other parts of
// the program through config_hooks; each hook is tested for null first, so this code also runs
// with none installed.
config_services config_hooks;

namespace {

// Setting 208 has no name yet; it grants the "+" names (numbers valid in
// every domain).
constexpr int setting_plus_names_permission = 208;

// "colines" is missing here although is_account_type accepts it: for such accounts type_table
// gives null, and their settings are looked for only in users.
const struct {
    const char* name;
    table* t;
} account_tables[] = {
    { "extensions", &extensions }, { "attendants", &attendants }, { "callingcards", &callingcards },
    { "hunts", &hunts },           { "hoots", &hoots },           { "srvflags", &srvflags },
    { "ivrnodes", &ivrnodes },     { "alerts", &alerts },         { "acds", &acds },
    { "conferences", &conferences }, { "orbits", &orbits },
};

} // namespace

bool is_account_type(const str& type)
{
    if (equals_cstr(type, "colines"))
        return true;
    for (const auto& a : account_tables)
        if (equals_cstr(type, a.name))
            return true;
    return false;
}

namespace {

table* type_table(int account)
{
    str type = get(users, account, users_type);
    for (const auto& a : account_tables)
        if (equals_cstr(type, a.name))
            return a.t;
    // Callers take null as "no table of its own" and turn to the columns of users.
    return nullptr;
}

// Makes 0 and negative ids count as "no account", so ids from empty cells need no separate test.
bool account_exists(int account) { return account > 0 && row_exists(users, account); }

void log_general(int level, const str& line)
{
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

bool is_list_separator(int c) { return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n'; }

// The numbers of a blank- or comma-separated list.
std::vector<str> list_items(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    int start = -1;
    // Runs one step past the end and treats that as a separator, so the last item is stored too.
    // "30, 40" gives "30" at the comma and "40" at i == n.
    for (int i = 0; i <= n; i++) {
        bool separator = i == n || is_list_separator(string_char_at(text, i));
        // `start` is -1 between items, so several separators in a row give no empty item.
        if (!separator && start < 0)
            start = i;
        if (separator && start >= 0) {
            out.push_back(substr(text, start, i - start));
            start = -1;
        }
    }
    return out;
}

// The account's `cells` rows again from its two lists: the numbers of
// `cell_dis` ring the cell phone ("out" true), those only in `cell_in`
// identify its calls and are not rung.
void rebuild_cells(int account, const str& dis_list, const str& in_list)
{
    str id = str_from_int(account);
    // The rows are dropped and built anew instead of being compared with the lists.
    delete_row_list(cells, find_rows(cells, cells_user.name, id));
    int domain = account_domain(account);
    std::vector<str> done;
    // The order of the passes matters: with 111 in `cell_dis` and both 111 and 222 in `cell_in`,
    // 111 is already in `done` when the second pass meets it and stays "true", and only 222
    // becomes "false".
    for (int pass = 0; pass < 2; pass++) {
        for (const str& item : list_items(pass == 0 ? dis_list : in_list)) {
            // Normalized before the comparison, so two spellings of one number give one row.
            str number = normalize_phone_number(domain, item);
            if (string_is_empty(number))
                continue;
            bool seen = false;
            for (const str& d : done)
                seen = seen || equals(d, number);
            if (seen)
                continue;
            done.push_back(number);
            int row = create_row(cells, false);
            set(cells, row, cells_number, number, false, false);
            set(cells, row, cells_user, id, false, false);
            set(cells, row, cells_out, str_from_cstr(pass == 0 ? "true" : "false"), false, false);
        }
    }
}

// Another account (not `account`) holding the name: in the domain, or for
// a "+" name without the local check in any domain.
bool name_taken(int domain, int account, const str& name, bool everywhere)
{
    resultset rows = everywhere ? find_rows(user_alias, user_alias_name.name, name)
                                : find_rows2(user_alias, user_alias_domain.name,
                                             str_from_int(domain), user_alias_name.name, name);
    // Looks through all the hits, since the first may belong to the account itself and a later one
    // to another.
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        if (to_int(get(user_alias, it.value, user_alias_user)) != account)
            return true;
    return false;
}

// `name` is the normalized form that look-ups compare with, `display` the text as the caller gave
// it.
int add_alias(int domain, int account, const str& name, const str& display)
{
    int row = create_row(user_alias, false);
    set(user_alias, row, user_alias_user, str_from_int(account), false, false);
    set(user_alias, row, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, row, user_alias_name, name, false, false);
    set(user_alias, row, user_alias_display, display, false, false);
    // A leading "+" or more than five characters makes it a "did": "12345" is an "acc", "123456"
    // and "+49" are not.
    bool did = string_char_at(name, 0) == '+' || string_length(name) > 5;
    set(user_alias, row, user_alias_type, str_from_cstr(did ? "did" : "acc"), false, false);
    write_row(user_alias, row, false);
    // A new account, or a new name, shows in the books of the domain.
    if (config_hooks.mark_domain_adrbooks_changed != nullptr)
        config_hooks.mark_domain_adrbooks_changed(domain);
    return row;
}

} // namespace

str domain_name(int domain)
{
    return domain > 0 ? get(domains, domain, domains_name) : str();
}

int find_domain(const str& name)
{
    if (string_is_empty(name))
        return 0;
    int row = find_row(domain_alias, domain_alias_name.name, to_lower(name));
    // An unknown name leads to the domain that holds the alias "localhost", so the result is 0
    // only when there is no such alias or the name is empty.
    if (row == 0)
        row = find_row(domain_alias, domain_alias_name.name, str_from_cstr("localhost"));
    return row == 0 ? 0 : to_int(get(domain_alias, row, domain_alias_domain));
}

// Without the fallback to "localhost", so a caller can tell an unknown name (0) from a known one.
int find_domain_exact(const str& name)
{
    if (string_is_empty(name))
        return 0;
    int row = find_row(domain_alias, domain_alias_name.name, to_lower(name));
    return row == 0 ? 0 : to_int(get(domain_alias, row, domain_alias_domain));
}

str account_name(int account)
{
    if (!account_exists(account))
        return str();
    // The primary alias only; the account's other names are found through user_alias.
    return get(user_alias, to_int(get(users, account, users_alias)), user_alias_name);
}

int account_domain(int account)
{
    return account_exists(account) ? to_int(get(users, account, users_domain)) : 0;
}

// An account that does not exist gives just "@", not an empty text.
str account_address(int account)
{
    str out = account_name(account);
    append_cstr(out, "@");
    append(out, domain_name(account_domain(account)));
    return out;
}

// The user part is inserted as given and need not be an account of the domain.
str domain_user_uri(int domain, const str& user)
{
    str out = str_from_cstr("<sip:");
    append(out, user);
    append_cstr(out, "@");
    append(out, domain_name(domain));
    append_cstr(out, ">");
    return out;
}

int find_account(int domain, const str& name)
{
    // The search needs both the domain and the name, as the same name, such as "40", may exist in
    // several domains.
    int row = find_row2(user_alias, user_alias_domain.name, str_from_int(domain),
                        user_alias_name.name, to_lower(name));
    if (row == 0)
        return 0;
    int account = to_int(get(user_alias, row, user_alias_user));
    // A disabled account is reported as not found, though functions that take its id, such as
    // account_name, still work for it.
    if (!account_exists(account) || equals_cstr(get(users, account, users_disabled), "true"))
        return 0;
    return account;
}

int find_account_by_address(const str& address)
{
    return find_account(find_domain(field(address, 1, '@')), field(address, 0, '@'));
}

// get_ref: asked for every candidate of a directory search and of most call
// steps; a copy would join the cell's ring of sharers each time.
static bool has_type(int account, const char* type)
{
    return account_exists(account) && equals_cstr(get_ref(users, account, users_type), type);
}

bool is_extension(int account) { return has_type(account, "extensions"); }
bool is_hoot(int account) { return has_type(account, "hoots"); }
bool is_attendant(int account) { return has_type(account, "attendants"); }
bool is_ivrnode(int account) { return has_type(account, "ivrnodes"); }
bool is_conference(int account) { return has_type(account, "conferences"); }
bool is_acd(int account) { return has_type(account, "acds"); }
bool is_hunt(int account) { return has_type(account, "hunts"); }

// An empty result can mean an empty cell, an unknown column or no such account; the caller cannot
// tell which.
str get_account_setting(int account, const str& column)
{
    if (!account_exists(account))
        return str();
    table* t = type_table(account);
    // The type's own table comes first, so a column that exists in both tables is read from there.
    if (t != nullptr && column_index(*t, column) >= 0)
        return get(*t, to_int(get(users, account, users_id)), column);
    if (column_index(users, column) >= 0)
        return get(users, account, column);
    return str();
}

namespace {

// What phones and clients learn when a stored setting of an extension
// changes; the row is written before, so the hooks read the new value.
void extension_setting_changed(int account, const str& column, const str& old_value,
                               const str& value)
{
    // Maps a column to the state reported in the feature event. The reasons count as part of dnd,
    // and the timeout as part of cfn.
    static const struct {
        const char* column;
        int dnd, cfa, cfb, cfn;
    } feature_columns[] = {
        { "dnd", 1, 0, 0, 0 }, { "dnd_reason", 1, 0, 0, 0 }, { "dnd_cust_reason", 1, 0, 0, 0 },
        { "cfa", 0, 1, 0, 0 }, { "cfb", 0, 0, 1, 0 },         { "cfn", 0, 0, 0, 1 },
        { "cfn_timeout", 0, 0, 0, 1 },
    };
    if (equals_cstr(column, "vm_indicator")) {
        if (config_hooks.notify_new_voicemail != nullptr)
            config_hooks.notify_new_voicemail(account, 0);
        // The voicemail setting is no phone feature, so none of the events below apply.
        return;
    }
    for (const auto& f : feature_columns) {
        if (!equals_cstr(column, f.column))
            continue;
        // Narrower than the flags: the lamp follows "dnd" and "cfa" themselves, not the two dnd
        // reasons, which pass the first test but fail the comparison.
        if ((f.dnd != 0 || f.cfa != 0) && equals_cstr(column, f.dnd != 0 ? "dnd" : "cfa") &&
            config_hooks.feature_lamp_setting != nullptr)
            config_hooks.feature_lamp_setting(account, column, value);
        if (f.dnd != 0 && config_hooks.agent_setting_changed != nullptr)
            config_hooks.agent_setting_changed(account, column, value);
        if (config_hooks.as_feature_event_body != nullptr)
            config_hooks.as_feature_event_body(account, f.dnd, f.cfa, f.cfb, f.cfn, 0);
        if (config_hooks.csta_notify_setting_change != nullptr) {
            // For all three dnd columns the event reports "dnd" and its stored value. A new
            // "dnd_reason" is therefore sent as the present state of dnd, not as the reason text.
            bool dnd = f.dnd != 0;
            config_hooks.csta_notify_setting_change(account_domain(account), account,
                                                    dnd ? str_from_cstr("dnd") : column,
                                                    dnd ? get_account_setting(account, str_from_cstr("dnd"))
                                                        : value);
        }
        return;
    }
    if (equals_cstr(column, "cfr")) {
        // The phones that now show (or stop showing) the named account's lamp.
        const str& name = string_is_empty(value) ? old_value : value;
        int named = find_account(account_domain(account), name);
        // A name that is unknown or belongs to a disabled account gives 0 and nothing is sent.
        // Both hooks are needed, as one builds the body that the other sends.
        if (named == 0 || config_hooks.mwi_notify_body == nullptr ||
            config_hooks.send_mwi_notify == nullptr)
            return;
        config_hooks.send_mwi_notify(named, 0, str_from_cstr("message-summary"),
                                     str_from_cstr("application/simple-message-summary"),
                                     config_hooks.mwi_notify_body(named));
    }
}

// The common path of settings (`synced` true) and call states (`synced` false). The order is
// fixed: find the table and row, run the hooks that need the state before the change, store, then
// run those that read the new value.
void set_account_value(int account, const str& column, const str& value, bool synced)
{
    if (!account_exists(account))
        return;
    table* t = type_table(account);
    int row = to_int(get(users, account, users_id));
    // agent_login is not stored by this function: the hook alone gets the value, and without a
    // hook the call does nothing.
    if (t == &extensions && equals_cstr(column, "agent_login")) {
        if (config_hooks.agent_setting_changed != nullptr)
            config_hooks.agent_setting_changed(account, column, value);
        return;
    }
    // When the type's table lacks the column, users is tried, where the account's id is itself the
    // row number. A column found in neither is ignored.
    if (t == nullptr || column_index(*t, column) < 0) {
        if (column_index(users, column) < 0)
            return;
        t = &users;
        row = account;
    }
    if (t == &extensions) {
        if (equals_cstr(column, "cell_dis") || equals_cstr(column, "cell_in")) {
            bool dis = equals_cstr(column, "cell_dis");
            // The row is not written yet, so the changed list comes from `value` and the other one
            // from the table.
            rebuild_cells(account, dis ? value : get(extensions, row, extensions_cell_dis),
                          dis ? get(extensions, row, extensions_cell_in) : value);
        } else if (equals_cstr(column, "wakeup") && config_hooks.wakeup_changed != nullptr) {
            config_hooks.wakeup_changed(account, value);
        } else if (equals_cstr(column, "syslog") && config_hooks.syslog_setting_written != nullptr) {
            config_hooks.syslog_setting_written(account, value);
        }
        // Extensions stop here when nothing changes, but only after the steps above, so writing
        // the same cell list, wake-up or syslog value again still rebuilds the rows or calls the
        // hook. Other accounts are written without this comparison.
        if (equals(get(*t, row, column), value))
            return;
    }
    // An account whose id cell is empty has no type row to write to.
    if (row < 1)
        return;
    // Has to run before the store, because the old address is still read from the row.
    if (t == &extensions && equals_cstr(column, "email_address") &&
        config_hooks.email_address_changed != nullptr)
        config_hooks.email_address_changed(account, get(*t, row, column), value);
    // Kept for extension_setting_changed, which needs the old name when "cfr" is cleared.
    str old_value = get(*t, row, column);
    set(*t, row, column, value, synced, false);
    // Only call states take this deferred write of the row.
    if (!synced)
        write_row_deferred(*t, row);
    if (t == &extensions)
        extension_setting_changed(account, column, old_value, value);
}

} // namespace

void set_account_setting(int account, const str& column, const str& value)
{
    // Stored before the books are marked, so whoever rebuilds them finds the new value.
    set_account_value(account, column, value, true);
    // The names, position, department and mail address of an extension
    // show in every book of its domain; any other setting only in its own.
    static const char* const shown[] = { "first_name", "display_name", "position", "department",
                                         "email_address" };
    // Exactly one of the two marks is meant: a domain-wide one covers the account's own book as
    // well, and this one is chosen for the five columns above whether or not the value differs
    // from before.
    bool everyone = false;
    for (const char* name : shown)
        everyone = everyone || equals_cstr(column, name);
    if (everyone && config_hooks.mark_domain_adrbooks_changed != nullptr)
        config_hooks.mark_domain_adrbooks_changed(account_domain(account));
    else if (config_hooks.mark_adrbook_changed != nullptr)
        config_hooks.mark_adrbook_changed(account);
    // Applies to accounts of every type, as the number is not tied to the extensions table.
    if (equals_cstr(column, "eani") && config_hooks.eani_changed != nullptr)
        config_hooks.eani_changed(account_domain(account), account, value);
}

// Unlike set_account_setting, this marks no address book and does not report "eani".
void set_account_call_state(int account, const str& column, const str& value)
{
    set_account_value(account, column, value, false);
}

// Returns text in every case: the account's id, or one of the words invalid_user_type, no_username
// and user_exists. All names are checked before the first row is created, so a refused call leaves
// the tables as they were. For an existing account the names are added; `type` must still be valid
// but is not applied.
str create_user(int domain, int account, const std::vector<str>& names, const str& type,
                int skip_permission, int local_check)
{
    if (!is_account_type(type))
        return str_from_cstr("invalid_user_type");
    std::vector<str> normal;
    std::vector<str> given;
    for (const str& name : names) {
        str n = normalize_phone_number(domain, name);
        // An empty name is dropped in the same way as a repeated one. `normal` and `given` grow
        // together, so equal positions belong to the same name.
        bool repeated = string_is_empty(n);
        for (const str& m : normal)
            repeated = repeated || equals(m, n);
        if (repeated)
            continue;
        normal.push_back(n);
        given.push_back(name);
    }
    if (normal.empty()) {
        if (log_enabled(LOG_GENERAL, 3))
            log_general(3, str_from_cstr("No username provided"));
        return str_from_cstr("no_username");
    }
    bool existing = account_exists(account);
    // For a new account this is 0, so any holder of a name is a conflict. An existing account may
    // list names it already has.
    int owner = existing ? account : 0;
    // Allowed unless the setting is exactly "false", so an unset one permits these names.
    bool plus_allowed = !equals_cstr(ctrl_read_registry(setting_plus_names_permission), "false");
    for (const str& n : normal) {
        bool plus = string_char_at(n, 0) == '+';
        // A plain name such as "40" has to be free only in its own domain, while "+4930111" must
        // be free in every domain unless local_check is 1.
        if (name_taken(domain, owner, n, plus && local_check != 1)) {
            if (log_enabled(LOG_GENERAL, 3)) {
                str line;
                str_format1(line, "Create user: The name %s is already in use", format_arg_string(n));
                log_general(3, line);
            }
            return str_from_cstr("user_exists");
        }
        // Refused with the same word as a name in use; only the log line tells the two apart.
        if (plus && skip_permission != 1 && !plus_allowed) {
            if (log_enabled(LOG_GENERAL, 3)) {
                str line;
                str_format1(line, "No permission to setup %s", format_arg_string(n));
                log_general(3, line);
            }
            return str_from_cstr("user_exists");
        }
    }
    if (existing) {
        // Further names of an account: those it does not hold yet.
        for (size_t i = 0; i < normal.size(); i++)
            if (find_row2(user_alias, user_alias_user.name, str_from_int(account),
                          user_alias_name.name, normal[i]) == 0)
                add_alias(domain, account, normal[i], given[i]);
        return str_from_int(account);
    }
    // The row comes first because the aliases store its id; the users row in turn stores the row
    // of its first alias, so it is completed and written after them.
    int id = create_row(users, false);
    for (size_t i = 0; i < normal.size(); i++) {
        int alias = add_alias(domain, id, normal[i], given[i]);
        // The first usable name becomes the primary one: for "40" and "+4930111" account_name
        // gives "40".
        if (i == 0)
            set(users, id, users_alias, str_from_int(alias), false, false);
    }
    set(users, id, users_type, type, false, false);
    set(users, id, users_domain, str_from_int(domain), false, false);
    // No row is created in the type's table and the id cell stays unset; until it points to one,
    // set_account_value drops values for the type's columns.
    write_row(users, id, false);
    return str_from_int(id);
}

std::set<str> list_plus_aliases(int domain)
{
    // A set is sorted and free of duplicates, so two results can be compared whatever the order of
    // the rows.
    std::set<str> out;
    for (int row : find_rows(user_alias, user_alias_domain.name, str_from_int(domain))) {
        const str& name = get_ref(user_alias, row, user_alias_name);
        if (string_length(name) > 0 && string_char_at(name, 0) == '+')
            out.insert(name);
    }
    return out;
}

bool alias_lists_differ(const std::set<str>& a, const std::set<str>& b)
{
    return a != b;
}

// Only blanks separate entries here, unlike in list_items. "home:+4930555 +4930111 +4930222" gives
// +4930111, because an entry with a ':' is passed over.
str ani_first_number(int domain, const str& list)
{
    int n = string_length(list);
    for (int at = 0; at < n;) {
        int end = at;
        while (end < n && string_char_at(list, end) != ' ')
            end++;
        str entry = substr(list, at, end - at);
        // The first plain entry decides: if it normalizes to an empty text, that is the result and
        // later entries are not tried.
        if (!string_is_empty(entry) && !contains_char(entry, ':'))
            return normalize_phone_number(domain, entry);
        at = end + 1;
    }
    return str();
}
