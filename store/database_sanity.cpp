// The sanity check of a loaded database and the upgrades of older data.
#include <set>
#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/paged_index.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

#include <sys/stat.h>

namespace {

// Copies the row ids out of the resultset before the caller acts on them, so a loop can delete or
// change rows without disturbing the search it came from. The copy goes stale as the loop works,
// which is why several loops below ask row_exists again before touching a row. A negative iterator
// value marks the end.
std::vector<int> ids_of(resultset rows)
{
    std::vector<int> ids;
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        ids.push_back(it.value);
    return ids;
}

// The level is checked here, but the callers have already built the line by then, so a suppressed
// message still costs its formatting.
void log_general(int level, const str& line)
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

str lit(const char* text) { return str_from_cstr(text); }

bool is_empty(const table& t, int row, const table_column& c) { return string_is_empty(get(t, row, c)); }

// The length is compared first, so a string shorter than the prefix is a plain mismatch.
bool starts_with(const str& s, const char* prefix)
{
    int n = 0;
    while (prefix[n] != 0)
        n++;
    return string_length(s) >= n && equals_cstr(str_left(s, n), prefix);
}

// A value drawn uniformly from the alphabet: bytes at or above the largest
// multiple of its size are drawn again, so no character is favoured.
str random_from(const char* alphabet, int size, int length)
{
    // For the 69 password characters 256 % 69 is 49, so the limit is 207 and bytes 207 to 255 are
    // drawn again. For the ten digits the limit is 250. The size must lie between 1 and 256: zero
    // would divide by zero.
    int limit = 256 - 256 % size;
    str out;
    while (string_length(out) < length) {
        // Asking for twice the length makes one round enough in nearly all cases, since about four
        // bytes in five pass the limit for passwords. If too many are rejected, the outer loop
        // draws another batch, and surplus bytes are dropped.
        str bytes = random_bytes(length * 2);
        for (int i = 0; i < string_length(bytes) && string_length(out) < length; i++) {
            int b = string_char_at(bytes, i);
            if (b < limit)
                append_char(out, static_cast<uint8_t>(alphabet[b % size]));
        }
    }
    return out;
}

// Account 12 with index 1 gives recordings/personal12-1.wav. The older form without an index,
// recordings/personal12.wav, is built by hand in upgrade_extension.
str greeting_path(int account, const str& index)
{
    str path;
    str_format2(path, "recordings/personal%d-%s.wav", format_arg_int(account), format_arg_string(index));
    return path;
}

// Turns 2.0.4 into 204 and 5.1.0 into 510, so versions compare as plain integers. The order holds
// while the second and third parts are single digits, because each part has just one decimal place
// to itself.
int version_number(const str& text)
{
    return 100 * to_int(field(text, 0, '.')) + 10 * to_int(field(text, 1, '.')) +
           to_int(field(text, 2, '.'));
}

void write_recordings_index()
{
    // The result is ignored on purpose of repetition: on later runs the directory exists and mkdir
    // simply fails. The index file is written again on each check.
    mkdir("recordings", 0750);
    write_file(lit(" "), lit("recordings/index.txt"));
}

// A registration needs both ends. This deletion does not ask deletion_allowed, because it judges
// the row by its own columns and not by another row that might have failed to load.
void remove_incomplete_registrations()
{
    for (int row : ids_of(all_rows(registrations)))
        if (is_empty(registrations, row, registrations_from) ||
            is_empty(registrations, row, registrations_to))
            delete_row(registrations, row);
}

// Handles device rows without a domain by merging the rows that share their address into one, with
// the union of their accounts. An address left without an account is deleted instead.
void fix_device_domains()
{
    // Searching for the empty string finds the rows whose domain is not set.
    for (int row : ids_of(find_rows(macs, macs_domain.name, str()))) {
        // An earlier pass of this loop may have merged this row into another one of the same
        // address and deleted it.
        if (!row_exists(macs, row))
            continue;
        str adr = get(macs, row, macs_adr);
        // The group also takes in rows that do have a domain, so a complete row and an incomplete
        // duplicate end up as one.
        std::vector<int> group = ids_of(find_rows(macs, macs_adr.name, adr));
        // The set removes duplicates and fixes the order, which is that of text and not of
        // numbers: account 10 comes before account 9.
        std::set<str> accounts;
        for (int member : group)
            for (const str& user : split_set(get(macs, member, macs_user), ' '))
                if (!string_is_empty(user))
                    accounts.insert(user);
        // The first row found survives, whether or not it is the one that lacked the domain.
        int kept = group.empty() ? row : group.front();
        for (int member : group)
            if (member != kept)
                delete_row(macs, member);
        str line;
        if (accounts.empty()) {
            str_format1(line, "Delete MAC %s because there is no user linked to it", format_arg_string(adr));
            log_general(0, line);
            delete_row(macs, kept);
            continue;
        }
        str_format1(line, "Fix domain for MAC %s", format_arg_string(adr));
        log_general(0, line);
        // The accounts are joined with single spaces in set order, and the domain is taken from
        // the first of them. With accounts 9 and 10 the list is "10 9" and the domain is that of
        // account 10.
        str list;
        for (const str& user : accounts) {
            if (!string_is_empty(list))
                append_char(list, ' ');
            append(list, user);
        }
        set(macs, kept, macs_user, list, false, false);
        set(macs, kept, macs_domain, str_from_int(account_domain(to_int(*accounts.begin()))), true, false);
    }
}

// Only empty columns get a default, so codes and names chosen for a domain survive, and a second
// run finds nothing left to fill.
void fill_domain_defaults()
{
    static const struct {
        table_column* column;
        const char* value;
    } codes[] = {
        { &domains_code_connect, "*601" }, { &domains_code_seize, "*602" },
        { &domains_code_unseize, "*603" }, { &domains_code_readvm, "*604" },
        { &domains_code_agent_toggle, "*605" }, { &domains_code_dndt, "*606" },
        { &domains_code_c3, "*608" },      { &domains_code_cfat, "*607" },
        { &domains_code_cm, "*54" },
    };
    for (int d : ids_of(all_rows(domains))) {
        for (const auto& c : codes)
            if (is_empty(domains, d, *c.column))
                set(domains, d, *c.column, lit(c.value), true, false);
        if (is_empty(domains, d, domains_prov_user))
            set(domains, d, domains_prov_user, lit("admin"), true, false);
        // The first pass handles the password, the second the PIN. They share the prefix rules and
        // differ in the generator used for an empty value.
        for (int k = 0; k < 2; k++) {
            const table_column& column = k == 0 ? domains_prov_pass : domains_prov_pin;
            str value = get(domains, d, column);
            str stored;
            // A generated value is stored behind "a:", a value found without a prefix behind "m:",
            // so abc becomes m:abc. A value that already has either prefix is left alone, which
            // keeps the next check from adding a second one.
            if (string_is_empty(value)) {
                stored = lit("a:");
                append(stored, k == 0 ? random_password() : random_digits());
            } else if (!starts_with(value, "a:") && !starts_with(value, "m:")) {
                stored = lit("m:");
                append(stored, value);
            } else {
                continue;
            }
            set(domains, d, column, stored, true, false);
        }
        // Built from the extensions: with a row not loaded it would lose
        // that extension's entry, so it waits until the file is mended.
        if (!row_files_unreadable())
            update_domain_address_book(d);
        set_log_levels(d, get(domains, d, domains_log_level));
    }
}

// Decides without changing anything, so check_aliases can count the deletions before it starts.
// The conditions must stay in step with the dropped branches there, or the count given to
// deletion_allowed would be wrong.
bool alias_is_dropped(int row)
{
    // An alias with a trunk is kept even when its account or domain is missing.
    if (!is_empty(user_alias, row, user_alias_trunk))
        return false;
    int user = to_int(get(user_alias, row, user_alias_user));
    if (!row_exists(users, user))
        return true;
    // A missing domain alone is no reason to drop the alias, because it can be taken from the
    // account. The alias goes when the account's domain is missing too.
    int domain = to_int(get(user_alias, row, user_alias_domain));
    return !row_exists(domains, domain) && !row_exists(domains, to_int(get(users, user, users_domain)));
}

void check_aliases()
{
    std::vector<int> rows = ids_of(all_rows(user_alias));
    int planned = 0;
    for (int row : rows)
        planned += alias_is_dropped(row) ? 1 : 0;
    // The answer covers the whole batch: either the dropped aliases are all deleted or none is.
    // Repairs in the loop below go ahead in both cases.
    bool may_drop = deletion_allowed(planned, static_cast<int>(rows.size()), "aliases");
    for (int row : rows) {
        if (!row_exists(user_alias, row))
            continue;
        str name = get(user_alias, row, user_alias_name);
        if (is_empty(user_alias, row, user_alias_type)) {
            // The length counts a "tel:" prefix, since the name is rewritten further down:
            // tel:4930 has eight characters and becomes did, while 55 becomes acc.
            bool did = string_char_at(name, 0) == '+' || string_length(name) > 5;
            set(user_alias, row, user_alias_type, lit(did ? "did" : "acc"), true, false);
        }
        int user = to_int(get(user_alias, row, user_alias_user));
        int domain = to_int(get(user_alias, row, user_alias_domain));
        bool no_trunk = is_empty(user_alias, row, user_alias_trunk);
        bool dropped = false;
        str line;
        // The account is tested before the domain, because the domain repair in the next branch
        // reads it from the account.
        if (!row_exists(users, user) && no_trunk) {
            str_format2(line, "User alias %s points to non-existing user %d: Removing alias.",
                        format_arg_string(name), format_arg_int(user));
            dropped = true;
        } else if (!row_exists(domains, domain) && no_trunk) {
            // The local domain is replaced along with the stored one, so the display number below
            // is formatted for the repaired domain.
            domain = row_exists(users, user) ? to_int(get(users, user, users_domain)) : 0;
            if (row_exists(domains, domain)) {
                str fixed;
                str_format1(fixed, "User %s had an alias without domain, fixing it",
                            format_arg_string(account_name(user)));
                log_general(0, fixed);
                set(user_alias, row, user_alias_domain, str_from_int(domain), true, false);
            } else {
                str_format2(line, "User alias %s points to non-existing domain %d: Removing alias.",
                            format_arg_string(name), format_arg_int(domain));
                dropped = true;
            }
        }
        if (dropped) {
            // Nothing is logged per alias when the batch is refused, as deletion_allowed has
            // already reported it. The alias then skips the remaining steps and stays as it is.
            if (may_drop) {
                log_general(0, line);
                delete_alias(row);
            }
            continue;
        }
        // candidate holds the "+" form even if the alias cannot be renamed, so the display text
        // does not depend on the outcome of the rename.
        str candidate = name;
        if (starts_with(name, "tel:")) {
            candidate = lit("+");
            append(candidate, substr_from(name, 4));
            // The rename happens only if no alias has the new name yet. With +4931 already
            // present, tel:4931 keeps its name, so no duplicate arises.
            if (find_row(user_alias, user_alias_name.name, candidate) == 0)
                set(user_alias, row, user_alias_name, candidate, true, false);
        }
        // The formatter is an optional hook. Without it, or when it returns an empty text, the
        // display column stays empty and is tried again at the next check.
        if (is_empty(user_alias, row, user_alias_display) && store_load.format_number_national != nullptr) {
            str display = store_load.format_number_national(domain, candidate);
            if (!string_is_empty(display))
                set(user_alias, row, user_alias_display, display, true, false);
        }
    }
}

void check_web_pages()
{
    // With a row file unread, a domain or account may be missing only from memory, so the pages
    // are left for a later check.
    if (row_files_unreadable())
        return;
    for (int row : ids_of(all_rows(webpages))) {
        str domain = get(webpages, row, webpages_domain);
        str user = get(webpages, row, webpages_user);
        // An empty domain or user means no reference and is accepted. A page goes only when it
        // names a row that does not exist.
        if ((!string_is_empty(domain) && !row_exists(domains, to_int(domain))) ||
            (!string_is_empty(user) && !row_exists(users, to_int(user))))
            delete_row(webpages, row);
    }
}

// Compares first, so an account that already has the value causes no write.
void set_if_changed(int account, const char* column, const str& value)
{
    if (!equals(get_account_setting(account, lit(column)), value))
        set_account_setting(account, lit(column), value);
}

// Takes the account's row in users and moves its older settings to their present form. It runs at
// each check and not just after an upgrade, so most steps look for the old value and replace it,
// which makes a repeat find nothing to do.
void upgrade_extension(int u, int version)
{
    str empty;
    set_if_changed(u, "active_calls", empty);
    set_if_changed(u, "pnp_open", empty);
    // The dial plan moves from the extension row to the users row. The extension's copy is then
    // cleared, so a later run cannot overwrite a newer choice with it.
    str plan = get_account_setting(u, lit("dial_plan"));
    int ext = to_int(get(users, u, users_id));
    if (!string_is_empty(plan)) {
        set(users, u, users_dial_plan, plan, true, false);
        set(extensions, ext, extensions_dial_plan, empty, true, false);
    }
    // Busy used to be a word in cfb and is now a flag of its own. "Busy" in any letter case sets
    // the flag and empties cfb, while a number such as 123 stays. As the flag is then true or
    // false and no longer empty, the step is not repeated.
    if (string_is_empty(get_account_setting(u, lit("bob")))) {
        if (equals_cstr(to_lower(get_account_setting(u, lit("cfb"))), "busy")) {
            set_account_setting(u, lit("bob"), lit("true"));
            set_account_setting(u, lit("cfb"), empty);
        } else {
            set_account_setting(u, lit("bob"), lit("false"));
        }
    }
    set_account_setting(u, lit("cell_dis"), get_account_setting(u, lit("cell_dis")));
    set_account_setting(u, lit("cell_in"), get_account_setting(u, lit("cell_in")));
    // Version 2.0.3 counts as 203 and gets the copy, 2.0.4 counts as 204 and does not. A web
    // password already set is kept.
    if (version < 204 && string_is_empty(get_account_setting(u, lit("web_pass"))))
        set_account_setting(u, lit("web_pass"), get_account_setting(u, lit("password")));
    // This follows the copy above, so a "*" just copied from password is replaced as well. The two
    // columns get separate random values.
    for (const char* column : { "web_pass", "password" })
        if (equals_cstr(get_account_setting(u, lit(column)), "*"))
            set_account_setting(u, lit(column), random_password());
    if (equals_cstr(get_account_setting(u, lit("mb_pin")), "*"))
        set_account_setting(u, lit("mb_pin"), random_digits());
    str id = str_from_int(u);
    // "personal" is an old value of name_use. The block ends by storing true or false there, so
    // the files are moved once.
    if (equals_cstr(get_account_setting(u, lit("name_use")), "personal")) {
        str line;
        str_format1(line, "Upgrade personal greeting for user %s", format_arg_string(account_address(u)));
        log_general(5, line);
        str old_path = lit("recordings/personal");
        append(old_path, id);
        append_cstr(old_path, ".wav");
        str content = read_file(old_path, true);
        // The old file goes only once its copy is written.
        if (!string_is_empty(content) && write_file(content, greeting_path(u, lit("1")))) {
            set_account_setting(u, lit("personal_greetings"), lit("1"));
            set_account_setting(u, lit("personal"), lit("1"));
            flush_row_batch(); // the row names the copy before the old file goes
            remove_file(old_path, false);
        }
        str name_path = lit("recordings/name");
        append(name_path, id);
        append_cstr(name_path, ".wav");
        // The recorded name counts as present only if its file has content. A missing and an empty
        // file both give false.
        bool has_name = !string_is_empty(read_file(name_path, true));
        set_account_setting(u, lit("name_use"), lit(has_name ? "true" : "false"));
    }
    // An older value may be the whole path of the greeting: recordings/personal12-3.wav becomes 3
    // for account 12. Values of at most one character are already an index or empty, and a path
    // that matches none of the five stays unchanged.
    str personal = get_account_setting(u, lit("personal"));
    if (string_length(personal) > 1)
        for (int i = 1; i <= 5; i++)
            if (equals(personal, greeting_path(u, str_from_int(i)))) {
                set_account_setting(u, lit("personal"), str_from_int(i));
                break;
            }
}

// An account needs the alias it names and, for extensions and CO lines, its own row. Other types
// pass here and are compared with their tables in check_account_table.
bool account_is_orphan(int u)
{
    if (!row_exists(user_alias, to_int(get(users, u, users_alias))))
        return true;
    str type = get(users, u, users_type);
    int id = to_int(get(users, u, users_id));
    if (equals_cstr(type, "extensions"))
        return !row_exists(extensions, id);
    if (equals_cstr(type, "colines"))
        return !row_exists(colines, id);
    return false;
}

// Deletes by account number, so further aliases of the account go too and not just the one its row
// names.
void remove_account(int u)
{
    delete_rows(user_alias, user_alias_user.name, str_from_int(u));
    delete_user(u);
}

void check_accounts(int version)
{
    std::vector<int> rows = ids_of(all_rows(users));
    int planned = 0;
    for (int u : rows)
        planned += account_is_orphan(u) ? 1 : 0;
    // Counted over the whole table before the first change. A refusal stops the deletions but not
    // the upgrades in the loop.
    bool may_delete = deletion_allowed(planned, static_cast<int>(rows.size()), "accounts");
    for (int u : rows) {
        if (!row_exists(users, u))
            continue;
        str type = get(users, u, users_type);
        // The extension row must exist, because upgrade_extension reads and writes settings kept
        // there.
        if (equals_cstr(type, "extensions") && row_exists(extensions, to_int(get(users, u, users_id))))
            upgrade_extension(u, version);
        if (equals_cstr(type, "acds")) {
            int a = to_int(get(users, u, users_id));
            // An older limit may carry the delay after a slash: 5/30 is split into limit 5 and
            // delay 30. Without a slash the second field is empty and both columns stay untouched.
            str limit = get(acds, a, acds_speed_limit);
            str delay = field(limit, 1, '/');
            if (!string_is_empty(delay)) {
                set(acds, a, acds_speed_limit, field(limit, 0, '/'), true, false);
                set(acds, a, acds_delay, delay, true, false);
            }
            if (store_load.acd_update_escalation != nullptr)
                store_load.acd_update_escalation(u);
        }
        if (may_delete && account_is_orphan(u)) {
            str line;
            str_format2(line, "Database sanity check: Deleting user %d (%s)", format_arg_int(u),
                        format_arg_string(get(users, u, users_alias)));
            log_general(0, line);
            remove_account(u);
        }
    }
}

// Each name must equal the text in users_type, as it is the search key for the accounts of that
// table. CO lines are left out because check_colines handles them together with their trunks.
const struct {
    table* t;
    const char* type;
} account_type_tables[] = {
    { &extensions, "extensions" }, { &attendants, "attendants" }, { &callingcards, "callingcards" },
    { &hunts, "hunts" },           { &hoots, "hoots" },           { &srvflags, "srvflags" },
    { &ivrnodes, "ivrnodes" },     { &alerts, "alerts" },         { &acds, "acds" },
    { &conferences, "conferences" }, { &orbits, "orbits" },
};

// Sets account in either case: the users row of the line, or 0 if there is none. A caller can thus
// tell a line without an account from one whose trunk is gone.
bool coline_is_orphan(int c, int& account)
{
    account = find_row2(users, users_id.name, str_from_int(c), users_type.name, lit("colines"));
    return account == 0 || !row_exists(trunks, to_int(get(colines, c, colines_trunk)));
}

void check_colines()
{
    std::vector<int> rows = ids_of(all_rows(colines));
    int planned = 0, account = 0;
    for (int c : rows)
        planned += coline_is_orphan(c, account) ? 1 : 0;
    bool may_delete = deletion_allowed(planned, static_cast<int>(rows.size()), "CO lines");
    str empty;
    for (int c : rows) {
        // Clearing these columns does not depend on may_delete. The test comes first so that a
        // line with nothing to clear is not written.
        if (!is_empty(colines, c, colines_user) || !is_empty(colines, c, colines_ts) ||
            !is_empty(colines, c, colines_leg)) {
            set(colines, c, colines_user, empty, false, false);
            set(colines, c, colines_ts, empty, false, false);
            set(colines, c, colines_leg, empty, true, false);
        }
        // The second call also fills account for this line. After the counting loop it still held
        // the value for the last row.
        if (!may_delete || !coline_is_orphan(c, account))
            continue;
        str line;
        str_format1(line, "Database sanity check: Deleting coline %d", format_arg_int(c));
        log_general(0, line);
        // The account is 0 when the line was an orphan for want of one, and then there is nothing
        // to delete but the line.
        if (account != 0)
            delete_user(account);
        delete_row(colines, c);
    }
}

void fill_trunk_headers()
{
    // An empty hf is the sign that a trunk has no headers yet. Filling it in makes the next check
    // pass the trunk by.
    for (int row : ids_of(find_rows(trunks, trunks_hf.name, str())))
        set_default_trunk_headers(row);
}

void check_messages()
{
    // The lost rows are collected before the first deletion, so deletion_allowed sees the full
    // number against the full table.
    std::vector<int> lost;
    for (int row : ids_of(all_rows(messages))) {
        str name = get(messages, row, messages_filename);
        // A message that names no file is kept.
        if (!string_is_empty(name) && !file_exists(name))
            lost.push_back(row);
    }
    if (!deletion_allowed(static_cast<int>(lost.size()), row_count(messages), "messages"))
        return;
    for (int row : lost) {
        str mp3 = get(messages, row, messages_mp3);
        if (!string_is_empty(mp3))
            remove_file(mp3, false);
        str line;
        str_format2(line, "Deleting message %d because the associated file %s is not present",
                    format_arg_int(row), format_arg_string(get(messages, row, messages_filename)));
        log_general(2, line);
        delete_row(messages, row);
    }
}

// Copies settings that once held for the whole system into each domain, over whatever the domain
// has. The settings file is saved after the rows are set, and only if something was copied.
void apply_obsolete_settings()
{
    bool ran = false;
    if (legacy_record_found) {
        for (int d : ids_of(all_rows(domains))) {
            set(domains, d, domains_record_start, legacy_record_start, true, false);
            set(domains, d, domains_record_end, legacy_record_end, true, false);
        }
        ran = true;
    }
    if (!string_is_empty(legacy_mailbox_call)) {
        for (int d : ids_of(all_rows(domains)))
            set(domains, d, domains_mailbox_call, legacy_mailbox_call, true, false);
        ran = true;
    }
    if (ran)
        save_settings_file();
}

// version is the number read before the check began. A 1.x database therefore passes through both
// steps in one run and ends at 5.1.0.
void upgrade_versions(int version)
{
    if (version <= 199) {
        // Without extensions there is nothing to announce, so a new, empty database upgrades
        // silently.
        if (row_count(extensions) > 0)
            log_general(0, lit("Upgrading from 1.x to 2.0"));
        // Splits the display name at the first space: "Ada King Lovelace" becomes first name Ada
        // and display name King Lovelace. Extensions with a first name are not touched.
        for (int row : ids_of(find_rows(extensions, extensions_first_name.name, str()))) {
            str d = get(extensions, row, extensions_display_name);
            set(extensions, row, extensions_first_name, field(d, 0, ' '), false, false);
            set(extensions, row, extensions_display_name, words_from(d, 1, ' '), true, false);
        }
        ctrl_write_registry(SETTING_VERSION, lit("2.0.4"), true);
    }
    if (version <= 499)
        ctrl_write_registry(SETTING_VERSION, lit("5.1.0"), true);
}

void repair_call_record_index()
{
    int rows = paged_row_count(cdre);
    // Integer division sets the bound: with 10 rows it takes 6 without f, with 9 rows it takes 5.
    // Smaller tables are left alone.
    if (rows >= 9 && paged_count(cdre, cdre_f.name, str()) > rows / 2)
        rebuild_index(cdre);
}

} // namespace

// Until the first upgrade_call_recordings the time zones are not loaded, and
// a date computed before would be wrong for good.
bool call_record_dates_ready = false;

str random_password()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    // sizeof also counts the closing zero byte, so one is taken off to keep it out of the
    // passwords.
    return random_from(alphabet, sizeof alphabet - 1, 16);
}

// Leading zeros are possible, so the result has to stay text.
str random_digits() { return random_from("0123456789", 10, 10); }

// Guards against bulk deletion when data is missing for another reason than being stale. The
// caller counts first and then deletes everything it counted or nothing. A refusal is logged here.
bool deletion_allowed(int planned, int total, const char* what)
{
    // A row whose file did not load is missing only from memory: what
    // points to it is no orphan, and deleting it would lose the rest.
    if (planned > 0 && row_files_unreadable()) {
        str line;
        str_format2(line, "Database sanity check: Keeping %d %s that point to rows not loaded",
                    format_arg_int(planned), format_arg_cstr(what));
        log_general(0, line);
        return false;
    }
    // Up to four deletions pass in a table of any size, and beyond that up to a tenth of it: 5 of
    // 50 is allowed, 5 of 49 is not.
    if (planned <= 4 || planned * 10 <= total)
        return true;
    str line;
    str_format3(line, "Database sanity check: Keeping %d of %d %s that would be deleted",
                format_arg_int(planned), format_arg_int(total), format_arg_cstr(what));
    log_general(0, line);
    return false;
}

// Compares a type's table with its accounts in both directions and removes the rows that have no
// partner. Both lists are complete before the first deletion, so the loops cannot influence each
// other's findings.
void check_account_table(table& t, const char* type)
{
    str type_name = lit(type);
    std::vector<int> rows = ids_of(all_rows(t));
    std::vector<int> accounts = ids_of(find_rows(users, users_type.name, type_name));
    std::vector<int> lone_rows, lone_accounts;
    for (int r : rows)
        if (find_row2(users, users_id.name, str_from_int(r), users_type.name, type_name) == 0)
            lone_rows.push_back(r);
    for (int u : accounts)
        if (!row_exists(t, to_int(get(users, u, users_id))))
            lone_accounts.push_back(u);
    // Both kinds are weighed together against the sum of both tables, so one large mismatch stops
    // the deletions on either side.
    if (!deletion_allowed(static_cast<int>(lone_rows.size() + lone_accounts.size()),
                          static_cast<int>(rows.size() + accounts.size()), type))
        return;
    for (int r : lone_rows) {
        str line;
        str_format2(line, "Database sanity check: Deleting account %d (type %s)", format_arg_int(r),
                    format_arg_string(type_name));
        log_general(0, line);
        delete_row(t, r);
    }
    for (int u : lone_accounts) {
        str line;
        // The address is read before remove_account, which deletes the aliases and the account
        // itself.
        str_format2(line, "Database sanity check: Deleting account %d (%s)", format_arg_int(u),
                    format_arg_string(account_address(u)));
        log_general(0, line);
        remove_account(u);
    }
}

// Overwrites the whole header set and not just its empty columns: three get placeholders, six are
// cleared. The columns are set without writing, and write_row then stores the row once.
void set_default_trunk_headers(int trunk)
{
    str empty;
    set(trunks, trunk, trunks_hru, lit("{request-uri}"), false, false);
    set(trunks, trunk, trunks_hf, lit("{from}"), false, false);
    set(trunks, trunk, trunks_ht, lit("{to}"), false, false);
    for (table_column* c : { &trunks_hpai, &trunks_hppi, &trunks_hrpi, &trunks_hpr, &trunks_hcv,
                             &trunks_user_defined_hdr })
        set(trunks, trunk, *c, empty, false, false);
    write_row(trunks, trunk, false);
}

void database_sanity_check()
{
    write_recordings_index();
    wipe_pending_files();
    remove_incomplete_registrations();
    fix_device_domains();
    // Read once, ahead of upgrade_versions, which raises the stored version. check_accounts needs
    // the old number to decide on the password copy.
    int version = version_number(ctrl_read_registry(SETTING_VERSION));
    fill_domain_defaults();
    // Aliases come before accounts, because an account whose alias was dropped here counts as an
    // orphan in check_accounts.
    check_aliases();
    check_web_pages();
    check_accounts(version);
    // Runs after check_accounts, so accounts already removed there do not show up again as lone
    // ones.
    for (const auto& a : account_type_tables)
        check_account_table(*a.t, a.type);
    check_colines();
    fill_trunk_headers();
    if (store_load.install_default_moh != nullptr)
        store_load.install_default_moh();
    check_messages();
    apply_obsolete_settings();
    // The version is raised only after the steps that depend on it, so a run that stops earlier
    // repeats them at the next start.
    upgrade_versions(version);
    if (call_record_dates_ready)
        fill_call_record_dates();
    repair_call_record_index();
}
