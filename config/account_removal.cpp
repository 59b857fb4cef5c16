// Removing accounts, aliases and registrations; the domain upkeep of a load.
#include "config/account_removal.h"

#include <map>

#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/files.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "net/sip_input.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Removes accounts, aliases and registrations along with the rows and files that depend on them,
// and does the upkeep of a domain's address book, log levels and files to wipe. Deleting an alias
// can lead to deleting its account, but delete_user removes alias rows directly, so the two do not
// call each other in circles. The hooks are optional and are tested for null before use. What a
// hook or a log line needs from a row is read before that row is deleted, and the hooks that
// report a finished removal run afterwards.
void log_at(int category, int level, const str& line)
{
    log_add_message_global(category, level, 0, line, empty_str);
}

table* account_type_table(const str& type)
{
    // The position in `names` picks the table, so a new type needs an entry at the same position
    // in both arrays.
    static table* const tables[] = { &extensions, &attendants, &callingcards, &hunts,
                                     &hoots,      &srvflags,   &ivrnodes,     &alerts,
                                     &acds,       &conferences, &orbits,      &colines };
    static const char* const names[] = { "extensions", "attendants", "callingcards", "hunts",
                                         "hoots",      "srvflags",   "ivrnodes",     "alerts",
                                         "acds",       "conferences", "orbits",      "colines" };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (equals_cstr(type, names[i]))
            return tables[i];
    // With no table for the type, delete_user skips the type row and still removes everything
    // else.
    return nullptr;
}

void set_if_changed(table& t, int row, const table_column& column, const str& value)
{
    // The address-book upkeep calls this for every extension of a domain, so cells that already
    // hold the value are left alone.
    if (!equals(get(t, row, column), value))
        set(t, row, column, value, false, false);
}

} // namespace

void delete_user(int account)
{
    if (account < 1 || !row_exists(users, account))
        return;
    str id = str_from_int(account);
    // Kept in a local because user_deleted needs it after the users row is gone.
    int domain = to_int(get(users, account, users_domain));
    if (config_hooks.revoke_user_locations != nullptr)
        config_hooks.revoke_user_locations(domain, account);
    // Its own book and every book of the domain that lists it go.
    if (config_hooks.mark_domain_adrbooks_changed != nullptr)
        config_hooks.mark_domain_adrbooks_changed(domain);
    if (config_hooks.mark_adrbook_changed != nullptr)
        config_hooks.mark_adrbook_changed(account);
    table* type_row_table = account_type_table(get(users, account, users_type));
    // The row number in the type's own table; an account without one has nothing to delete there.
    int type_row = to_int(get(users, account, users_id));
    if (type_row_table != nullptr && type_row > 0)
        delete_row(*type_row_table, type_row);
    // Aliases go as plain rows and not through delete_alias, which would choose a new primary
    // alias each time and call back into this function at the last one.
    delete_rows(user_alias, user_alias_user.name, id);
    delete_rows(adrbook, adrbook_user.name, id);
    delete_rows(webpages, webpages_user.name, id);
    str path;
    str_format1(path, "recordings/name%d.wav", format_arg_int(account));
    remove_file(path, true);
    // Five numbered greetings per account: account 40 has recordings/personal40-1.wav to
    // recordings/personal40-5.wav.
    for (int i = 1; i <= 5; i++) {
        str greeting;
        str_format2(greeting, "recordings/personal%d-%d.wav", format_arg_int(account),
                    format_arg_int(i));
        remove_file(greeting, true);
    }
    // Comes after the deletions above, which take the type, the type row and the domain from this
    // row.
    delete_row(users, account);
    // The row no longer exists here, so the hook gets the domain as an argument and cannot look it
    // up by account.
    if (config_hooks.user_deleted != nullptr)
        config_hooks.user_deleted(account, domain);
    if (log_enabled(LOG_GENERAL, 3)) {
        str line;
        str_format1(line, "Deleted user with id %d", format_arg_int(account));
        log_at(LOG_GENERAL, 3, line);
    }
}

void delete_alias(int alias)
{
    if (alias < 1 || !row_exists(user_alias, alias))
        return;
    // Logged first, since the name is read from the row about to go.
    if (log_enabled(LOG_CONFIG, 1)) {
        str line;
        str_format1(line, "Deleting user with alias %s",
                    format_arg_string(get(user_alias, alias, user_alias_name)));
        log_at(LOG_CONFIG, 1, line);
    }
    // Read before the deletion; it decides below whether the account lost its primary alias.
    int account = to_int(get(user_alias, alias, user_alias_user));
    // The books of the domain show the account's primary name.
    if (config_hooks.mark_domain_adrbooks_changed != nullptr)
        config_hooks.mark_domain_adrbooks_changed(to_int(get(user_alias, alias, user_alias_domain)));
    delete_row(user_alias, alias);
    // Losing a secondary alias changes nothing else, and an alias whose account is already gone
    // has nothing to repair.
    if (account < 1 || !row_exists(users, account) ||
        to_int(get(users, account, users_alias)) != alias)
        return;
    int next = 0;
    // The deleted row can no longer be found, so the first hit is a remaining alias. An account
    // with aliases 12, 15 and 20 that loses its primary 12 goes on with 15.
    resultset rest = find_rows(user_alias, user_alias_user.name, str_from_int(account));
    resultset_iterator it = resultset_begin(rest);
    if (it.value >= 0)
        next = it.value;
    // Row numbers start at 1, so 0 means that the search found none.
    if (next == 0) {
        delete_user(account);
        return;
    }
    set(users, account, users_alias, str_from_int(next), false, false);
    set(users, account, users_domain, get(user_alias, next, user_alias_domain), true, false);
}

void delete_registration(int row)
{
    if (row < 1 || !row_exists(registrations, row))
        return;
    if (log_enabled(LOG_REGISTER, 5)) {
        str line;
        str_format3(line, "Delete registration for account %s contact %s for user-agent %s",
                    format_arg_string(get(registrations, row, registrations_to)),
                    format_arg_string(get(registrations, row, registrations_contact)),
                    format_arg_string(get(registrations, row, registrations_user_agent)));
        log_at(LOG_REGISTER, 5, line);
    }
    // Only rows with an empty event cell are counted. The hook runs before the deletion because
    // the account is read from the row; a row without an account counts under domain 0.
    if (config_hooks.count_deleted_registration != nullptr &&
        string_is_empty(get(registrations, row, registrations_event))) {
        int account = to_int(get(registrations, row, registrations_fuser));
        config_hooks.count_deleted_registration(account > 0 ? account_domain(account) : 0, account);
    }
    delete_row(registrations, row);
    // Runs after the deletion and gets only the row number, so it cannot read the registration's
    // cells any more.
    if (config_hooks.registration_deleted != nullptr)
        config_hooks.registration_deleted(row);
}

void update_domain_address_book(int domain)
{
    if (domain < 1)
        return;
    str domain_id = str_from_int(domain);
    str kind = str_from_cstr("extension");
    // One walk over the domain's entries instead of a search per account: a
    // large installation has 10^5 of them and as many extensions.
    std::map<str, int> existing; // user -> its first entry
    {
        resultset entries = find_rows2(adrbook, adrbook_domain.name, domain_id, adrbook_type.name,
                                       kind);
        // emplace leaves an existing key alone, so when a user has several entries the first one
        // found is the one updated below.
        for (resultset_iterator it = resultset_begin(entries); it.value >= 0;
             resultset_iterator_next(it))
            existing.emplace(get(adrbook, it.value, adrbook_user), it.value);
    }
    resultset accounts = find_rows2(users, users_domain.name, domain_id, users_type.name,
                                    str_from_cstr("extensions"));
    for (resultset_iterator it = resultset_begin(accounts); it.value >= 0;
         resultset_iterator_next(it)) {
        int account = it.value;
        str user = str_from_int(account);
        int ext = to_int(get(users, account, users_id));
        auto known = existing.find(user);
        // 0 stands for "no entry yet" and leads to a new row that first gets its domain, user and
        // type, the cells by which later runs find it again.
        int row = known != existing.end() ? known->second : 0;
        if (row == 0) {
            row = create_row(adrbook, false);
            set(adrbook, row, adrbook_domain, domain_id, false, false);
            set(adrbook, row, adrbook_user, user, false, false);
            set(adrbook, row, adrbook_type, kind, false, false);
        }
        str name = account_name(account);
        set_if_changed(adrbook, row, adrbook_display_number, name);
        // The display number is the primary name as stored, while this cell holds the form that
        // normalize_phone_number gives for the domain.
        set_if_changed(adrbook, row, adrbook_number, normalize_phone_number(domain, name));
        set_if_changed(adrbook, row, adrbook_first, get(extensions, ext, extensions_first_name));
        set_if_changed(adrbook, row, adrbook_name, get(extensions, ext, extensions_display_name));
        write_row(adrbook, row, false);
    }
    // Searches again so that the check covers the table as it now stands, including rows added
    // above. An entry goes when its account was deleted, changed its type or moved to another
    // domain.
    resultset entries = find_rows2(adrbook, adrbook_domain.name, domain_id, adrbook_type.name, kind);
    for (resultset_iterator it = resultset_begin(entries); it.value >= 0;
         resultset_iterator_next(it)) {
        int account = to_int(get(adrbook, it.value, adrbook_user));
        if (!is_extension(account) || account_domain(account) != domain)
            delete_row(adrbook, it.value);
    }
    // Each extension's own entry sits in its personal book.
    if (config_hooks.mark_domain_adrbooks_changed != nullptr)
        config_hooks.mark_domain_adrbooks_changed(domain);
}

void wipe_pending_files()
{
    // Files with the context "record" stay on disk, yet their rows are dropped with the others
    // when the table is cleared.
    resultset rows = all_rows(wipers);
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        if (!equals_cstr(get(wipers, it.value, wipers_context), "record"))
            remove_file(get(wipers, it.value, wipers_name), false);
    if (row_count(wipers) > 0)
        clear_table(wipers);
}

// Levels are set only for the categories named in the text and the others are not reset here,
// while the length is set on every call.
void set_log_levels(int domain, const str& text)
{
    forget_domain_sip_log_filter(domain);
    // A domain store starts with a cap of 0, which keeps nothing: levels
    // without a "length" would log into the void.
    int length = DOMAIN_LOG_DEFAULT_LENGTH;
    int n = string_length(text);
    // Two blanks in a row give an empty pair, which the test for '=' below drops.
    for (int start = 0; start < n;) {
        int end = start;
        while (end < n && string_char_at(text, end) != ' ')
            end++;
        str pair = substr(text, start, end - start);
        start = end + 1;
        int eq = find_char(pair, '=');
        // Covers both a word without '=' (-1) and one without a name (0): of "sip=5 =3 register"
        // only "sip=5" takes effect.
        if (eq <= 0)
            continue;
        str name = str_left(pair, eq);
        // Compared with case, unlike the categories. When it occurs twice, the last one counts.
        if (equals_cstr(name, "length")) {
            int value = to_int(substr_from(pair, eq + 1));
            // Limits the value to the allowed range: 900 becomes 500 and -4 becomes 0.
            length = value < 0 ? 0 : value > DOMAIN_LOG_MAX_LENGTH ? DOMAIN_LOG_MAX_LENGTH : value;
            continue;
        }
        // The domain log page posts the category words in lower case.
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            if (!string_is_empty(name) && equals_nocase(log_category_name(c), name))
                set_domain_log_level(domain, c, substr_from(pair, eq + 1));
    }
    // Set after the loop, so "length" may stand anywhere among the pairs.
    set_domain_log_length(domain, length);
}
