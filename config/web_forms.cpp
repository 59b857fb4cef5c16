/*
 * Carries out what the web pages ask for: it fills session attributes for a form, creates and
 * removes dial plans, switches users on and off, removes their aliases and assigns devices to
 * accounts. Results for the page travel back as attributes of the session, while the data itself
 * goes into the tables. References between tables are row ids kept as text, so a removal searches
 * for that text and clears the dependent rows itself. The hooks that tell other parts about device
 * changes are optional and tested before each call.
 */
#include "config/web_forms.h"

#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "runtime/log.h"
#include "store/domain_archive_hooks.h"
#include "store/database_load.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// The cache is keyed by the pointer and not by the text, so name must be a literal or otherwise
// live as long as the program. Entries of a std::map stay in place when others are added, so a
// returned reference remains valid.
static const str& attribute(const char* name)
{
    static std::map<const char*, str> names;
    auto it = names.find(name);
    if (it == names.end())
        it = names.emplace(name, str_from_cstr(name)).first;
    return it->second;
}

void post_moh_form(http_session& session, int row)
{
    // For a missing row the five attributes are emptied, not left alone, so the page cannot show
    // the values of a row posted before.
    bool found = row > 0 && row_exists(mohs, row);
    session.variables[attribute("moh_id")] = found ? str_from_int(row) : str();
    session.variables[attribute("moh_name")] = found ? get(mohs, row, mohs_name) : str();
    session.variables[attribute("moh_type")] = found ? get(mohs, row, mohs_type) : str();
    session.variables[attribute("moh_file")] = found ? get(mohs, row, mohs_file) : str();
    session.variables[attribute("moh_domain")] = found ? get(mohs, row, mohs_domain) : str();
}

// Refuses control characters, DEL and the characters with a meaning in HTML text and attributes,
// as these names are put into pages. It differs from the trunk rule in config/trunk_admin.cpp,
// which accepts "&" but has a fixed list of allowed characters.
bool shown_name_is_valid(const str& name)
{
    if (string_is_empty(name))
        return false;
    for (int i = 0; i < string_length(name); i++) {
        int ch = string_char_at(name, i);
        if (ch < ' ' || ch == 0x7f || ch == '<' || ch == '>' || ch == '"' || ch == '&' || ch == '\'')
            return false;
    }
    return true;
}

// The name is that of a new dial plan in the session's domain. A refusal is reported through
// "dom_name" or "dom_exists" and creates nothing.
void post_domain_form(http_session& session, const str& name)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    static const str yes = str_from_cstr("true");
    str trimmed = trim(name, blanks);
    // Going through a number gives the same text that the domain column is written with, so the
    // search below compares like with like.
    str domain = str_from_int(to_int(session_variable(session, attribute("domain"))));
    if (!shown_name_is_valid(trimmed)) {
        session.variables[attribute("dom_name")] = yes;
        return;
    }
    if (find_row2(dial_plan, dial_plan_domain.name, domain, dial_plan_name.name, trimmed) != 0) {
        session.variables[attribute("dom_exists")] = yes;
        return;
    }
    int row = create_row(dial_plan, false);
    set(dial_plan, row, dial_plan_domain, domain, false, false);
    set(dial_plan, row, dial_plan_name, trimmed, true, true);
}

str make_unique_epid()
{
    // 10^10 ids: a clash is rare, so a few draws always suffice in practice;
    // the bound only keeps a full table from spinning for ever.
    str epid;
    for (int attempt = 0; attempt < 1000; attempt++) {
        epid = random_digits();
        // A result of 0 means no user has the id. It is not reserved by this search, so the caller
        // has to store it before drawing another.
        if (find_row(users, users_epid.name, epid) == 0)
            break;
    }
    return epid;
}

void delete_user_aliases(int account)
{
    // Collected before the first removal, because delete_alias changes the table being searched;
    // an id may be gone when its turn comes.
    std::vector<int> aliases;
    for (int alias : find_rows(user_alias, user_alias_user.name, str_from_int(account)))
        aliases.push_back(alias);
    for (int alias : aliases)
        if (row_exists(user_alias, alias))
            delete_alias(alias);
}

// Shared by disable_user and enable_user, so both ignore an unknown account and log in the same
// way. The column holds the text "true" or "false".
static void switch_user(int account, bool disabled)
{
    if (account <= 0 || !row_exists(users, account))
        return;
    if (log_enabled(LOG_WEBSERVER, 3)) {
        str line;
        str_format1(line, disabled ? "Disable user initiated from the web interface on user id %d"
                                   : "Enable user initiated from the web interface on user id %d",
                    format_arg_int(account));
        log_add_message_global(LOG_WEBSERVER, 3, to_int(get(users, account, users_domain)), line, empty_str);
    }
    set(users, account, users_disabled, str_from_cstr(disabled ? "true" : "false"), true, true);
}

void disable_user(int account) { switch_user(account, true); }
void enable_user(int account) { switch_user(account, false); }

void delete_dial_plan(int dial_plan_id)
{
    if (dial_plan_id <= 0 || !row_exists(dial_plan, dial_plan_id))
        return;
    // The entry's id column holds the number of its plan, not its own row, so this removes the
    // whole plan's entries. They go first, so none is left pointing to a missing plan.
    delete_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(dial_plan_id));
    delete_row(dial_plan, dial_plan_id);
}

// Does nothing when the domain has a plan of its own or its default points to an existing one.
// Otherwise it makes a plan "Default", enters it as the domain's default and adds one entry,
// preference 100 and pattern "*", that leads to the given trunk.
void ensure_default_dial_plan(int domain, int trunk)
{
    if (domain <= 0 || find_row(dial_plan, dial_plan_domain.name, str_from_int(domain)) != 0)
        return;
    str current = get(domains, domain, domains_default_dialplan);
    // A number alone is not enough: the column can still name a plan that has been deleted.
    if (to_int(current) > 0 && row_exists(dial_plan, to_int(current)))
        return;
    int plan = create_row(dial_plan, false);
    if (plan == 0)
        return;
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    set(dial_plan, plan, dial_plan_name, str_from_cstr("Default"), true, true);
    set(domains, domain, domains_default_dialplan, str_from_int(plan), true, true);
    int entry = create_row(dial_plan_entry, false);
    if (entry == 0)
        return;
    set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_preference, str_from_cstr("100"), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_trunk, str_from_int(trunk), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_pattern, str_from_cstr("*"), true, true);
}

// A "macs" row's "user" is a blank-separated list of account ids.
static str user_list_with(const str& list, const str& id, bool member)
{
    // The list is rebuilt part by part, and whole parts are compared, so id 4 does not match 40.
    // From "12 40 55", taking out 40 gives "12 55" and adding 70 gives "12 40 55 70". Adding an id
    // already there does not add it twice.
    str out;
    bool had = false;
    for (const str& part : split_set(list, ' ')) {
        if (string_is_empty(part))
            continue;
        if (equals(part, id)) {
            had = true;
            if (!member)
                continue;
        }
        if (!string_is_empty(out))
            append_cstr(out, " ");
        append(out, part);
    }
    if (member && !had) {
        if (!string_is_empty(out))
            append_cstr(out, " ");
        append(out, id);
    }
    return out;
}

static bool set_device_users(int device, const str& users_list)
{
    // Read before the write, because the index hook needs both the old and the new list. An equal
    // list returns early, without a write or a hook call.
    str old_list = get(macs, device, macs_user);
    if (equals(old_list, users_list))
        return false;
    set(macs, device, macs_user, users_list, true, true);
    if (domain_archive_hooks.update_device_index != nullptr)
        domain_archive_hooks.update_device_index(device, old_list, users_list);
    return true;
}

// Makes wanted the account's complete set of devices: the first pass takes the account off devices
// not in the set, the second puts it on those that are. An empty set therefore removes it
// everywhere. True when a device was added or a user list changed.
bool set_account_macs(int account, int domain, const std::set<str>& wanted)
{
    if (account <= 0)
        return false;
    bool changed = false;
    str id = str_from_int(account);
    std::set<str> addresses;
    for (const str& mac : wanted) {
        str clean;
        for (int i = 0; i < string_length(mac); i++) {
            int ch = string_char_at(mac, i);
            // Colons are dropped and a to z raised to capitals (97 - 32 = 65, "A"), so spellings
            // of one address fall together in the set.
            if (ch != ':')
                append_char(clean, static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
        }
        // An address with colons has 17 characters and 12 without them; one written with dashes
        // stays at 17 and is ignored.
        if (string_length(clean) == 12)
            addresses.insert(clean);
    }
    for (int device : all_rows(macs)) {
        str list = get(macs, device, macs_user);
        // A device outside the set is touched only when taking the id out alters its list. This
        // pass looks at the devices of all domains.
        if (addresses.count(get(macs, device, macs_adr)) == 0 && !equals(user_list_with(list, id, false), list)) {
            // The call stands before "|| changed"; the other way round, it would be skipped once
            // changed is true.
            changed = set_device_users(device, user_list_with(list, id, false)) || changed;
            // Other accounts may still use the device, so it is forgotten only when its list has
            // become empty.
            if (string_is_empty(get(macs, device, macs_user)) && config_hooks.forget_device != nullptr)
                config_hooks.forget_device(hex_decode(get(macs, device, macs_adr)));
            if (domain_archive_hooks.rps_update_macs != nullptr)
                domain_archive_hooks.rps_update_macs(domain, get(macs, device, macs_adr), 0);
        }
    }
    for (const str& adr : addresses) {
        int device = find_row(macs, macs_adr.name, adr);
        // An address not in the table yet gets a row with a random password of its own and belongs
        // to this domain from then on.
        if (device == 0) {
            device = create_row(macs, false);
            if (device == 0)
                continue;
            set(macs, device, macs_adr, adr, false, false);
            set(macs, device, macs_pass, random_alnum(16), false, false);
            set(macs, device, macs_domain, str_from_int(domain), false, false);
            changed = true;
        } else if (to_int(get(macs, device, macs_domain)) != domain) {
            // The address belongs to another domain, whose device keeps its users and its
            // password.
            continue;
        }
        changed = set_device_users(device, user_list_with(get(macs, device, macs_user), id, true)) || changed;
    }
    // Sent in one call with a blank-separated list, also when nothing changed; the last argument
    // is 1 here and 0 for the devices taken away above.
    if (domain_archive_hooks.rps_update_macs != nullptr && !addresses.empty()) {
        str list;
        for (const str& adr : addresses) {
            if (!string_is_empty(list))
                append_cstr(list, " ");
            append(list, adr);
        }
        domain_archive_hooks.rps_update_macs(domain, list, 1);
    }
    return changed;
}
