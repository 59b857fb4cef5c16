// Personal address books built once and served page by page.
#include "web/rest/adrbook_cache.h"

#include "calls/control/admission.h"
#include "calls/presence/registration_contacts.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/mail_address.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Each account gets one sorted list of references to address-book rows and extensions, built on
// first use and kept until it is erased. An item holds the id, the write flag and lower-case
// search texts, but not the values shown to the client. adrbook_page builds the list when needed,
// filters and counts over the search texts, and reads the tables again for each item it writes
// out. A change to a name or number thus needs the book dropped, or order and search would still
// follow the old text. The access check and the number lookup work on the tables or a hook and do
// not use the cache.
std::map<int32_t, cached_adrbook> adrbook_cache;

namespace {

// The set is created on the first call and shared by reference after that, so the trims below do
// not build it again.
const str& blank_set()
{
    static const str set = str_from_cstr(" \t\r\n");
    return set;
}

void add_key(std::vector<str>& keys, const str& text)
{
    if (!string_is_empty(text))
        keys.push_back(text);
}

// Both names in the book's order, one blank between; trimmed, so a
// missing name leaves no blank behind.
str sort_name(const str& first, const str& last, bool last_first)
{
    // The parts are joined by a blank in both orders, even for "l_comma_f". With last_first,
    // "anna" and "berg" give "berg anna"; with no first name, " berg" is trimmed to "berg". Two
    // empty names give an empty result.
    str joined = last_first ? last : first;
    append_char(joined, ' ');
    append(joined, last_first ? first : last);
    return trim(joined, blank_set());
}

// Duplicate keys must be allowed, because two entries with the same name are both shown.
typedef std::multimap<str, adrbook_cache_item> sorted_items;

// Adds one item per row, with the same write flag for all of them. The caller therefore passes
// shared and own rows in separate calls.
void add_rows(sorted_items& out, const resultset& rows, bool write, bool last_first)
{
    for (int row : rows) {
        // Lower-casing before the sort makes "bob" and "Anna" order by letter and not by case, and
        // the same texts then serve as search keys.
        str first = to_lower(get(adrbook, row, adrbook_first));
        str last = to_lower(get(adrbook, row, adrbook_name));
        str company = to_lower(get(adrbook, row, adrbook_company));
        adrbook_cache_item item;
        item.kind = ADRBOOK_ITEM_ROW;
        item.id = row;
        item.write = write;
        item.keys.reserve(7);
        add_key(item.keys, to_lower(get(adrbook, row, adrbook_number)));
        add_key(item.keys, to_lower(get(adrbook, row, adrbook_mobile)));
        add_key(item.keys, to_lower(get(adrbook, row, adrbook_fax)));
        add_key(item.keys, first);
        add_key(item.keys, last);
        add_key(item.keys, company);
        add_key(item.keys, to_lower(get(adrbook, row, adrbook_category)));
        // A row without any name sorts under its company. If that is empty as well, the key is ""
        // and the row comes first in the book.
        str name = sort_name(first, last, last_first);
        // multimap::insert puts an equal key after the ones already there.
        out.insert({ string_is_empty(name) ? company : name, std::move(item) });
    }
}

// Adds the domain's active extensions, the viewer's own included. There is no company fallback
// here, so an extension without names sorts under "" at the front. The company shown in its JSON
// is not a search key.
void add_extensions(sorted_items& out, int domain, bool last_first)
{
    resultset accounts = find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name,
                                               S("extensions"));
    for (int account : accounts) {
        str first = to_lower(get_account_setting(account, extensions_first_name.name));
        str last = to_lower(get_account_setting(account, extensions_display_name.name));
        adrbook_cache_item item;
        item.kind = ADRBOOK_ITEM_EXTENSION;
        item.id = account;
        item.write = false;
        add_key(item.keys, to_lower(account_name(account)));
        add_key(item.keys, first);
        add_key(item.keys, last);
        add_key(item.keys, to_lower(get_account_setting(account, users_department.name)));
        out.insert({ sort_name(first, last, last_first), std::move(item) });
    }
}

// The filter must already be lower-case. Each key is searched by itself, so "na be" does not find
// first name "anna" with last name "berg".
bool item_matches(const adrbook_cache_item& item, const str& filter)
{
    for (const str& key : item.keys)
        if (find(key, filter) >= 0)
            return true;
    return false;
}

str extension_json(const cached_adrbook& book, int account)
{
    str name = account_name(account);
    str email = trim(field(get_account_setting(account, extensions_email_address.name), 0, ';'), blank_set());
    str display;
    str address;
    // A failed parse yields an empty "email", whatever the parser may have left in address.
    if (!parse_email_address(email, display, address))
        address = str();
    str out;
    str_format8(out,
                "{\"number\":%j,\"first\":%j,\"name\":%j,\"company\":%j,\"category\":%j,\"email\":%j,"
                "\"position\":%j,\"type\":\"extension\",\"write\":false,\"display_number\":%j}",
                format_arg_string(name),
                format_arg_string(get_account_setting(account, extensions_first_name.name)),
                format_arg_string(get_account_setting(account, extensions_display_name.name)),
                format_arg_string(get(domains, book.domain, domains_display)),
                format_arg_string(get_account_setting(account, users_department.name)),
                format_arg_string(address),
                format_arg_string(get_account_setting(account, extensions_position.name)),
                format_arg_string(name));
    return out;
}

} // namespace

void mark_adrbook_changed(int account)
{
    // Erasing destroys the book, so a reference to it taken earlier must not be used after this
    // call.
    adrbook_cache.erase(account);
}

void mark_domain_adrbooks_changed(int domain)
{
    // With no books held there is nothing to drop, and the account search is saved.
    if (adrbook_cache.empty())
        return;
    resultset accounts = find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name,
                                               S("extensions"));
    for (int account : accounts)
        adrbook_cache.erase(account);
}

bool adrbook_shows_shared(int account)
{
    str pref = get_account_setting(account, extensions_adrbook_pref.name);
    // The domain's value counts only when the account has none. An account set to "personal" hides
    // shared entries even if its domain says "both", and so does an unknown word.
    if (string_is_empty(pref))
        pref = get(domains, account_domain(account), domains_adrbook_pref);
    return string_is_empty(pref) || equals_cstr(pref, "both") || equals_cstr(pref, "domain");
}

bool adrbook_is_manager(int account)
{
    return equals_cstr(get_account_setting(account, extensions_adrbook_manager.name), "true");
}

void rebuild_adrbook_cache(int account)
{
    // A held book is kept as it is, even if the tables have changed. To get a new one it has to be
    // erased first.
    if (adrbook_cache.count(account) != 0)
        return;
    // This creates the entry that is filled below. Elements of a std::map do not move, so the
    // reference stays valid while other accounts' books are added.
    cached_adrbook& book = adrbook_cache[account];
    int domain = account_domain(account);
    book.domain = domain;
    bool manager = adrbook_is_manager(account);
    str format = domain_name_format(domain);
    // Any other format, the empty one included, sorts by first name.
    bool last_first = equals_cstr(format, "l_space_f") || equals_cstr(format, "l_comma_f");
    str domain_text = str_from_int(domain);

    // The order of the add calls decides ties: for equal names shared rows come first, then own
    // rows, then extensions.
    sorted_items sorted;
    // Shared rows are those of the domain with an empty adrbook_user. Only a manager gets them as
    // writable.
    if (adrbook_shows_shared(account))
        add_rows(sorted, find_rows2(adrbook, adrbook_domain.name, domain_text, adrbook_user.name, str()), manager,
                 last_first);
    // Own entries are added whatever the preference says, and their owner may change them.
    add_rows(sorted, find_rows(adrbook, adrbook_user.name, str_from_int(account)), true, last_first);
    str local = get_account_setting(account, extensions_include_local.name);
    if (string_is_empty(local))
        local = get(domains, domain, domains_include_local);
    // Only the exact text "false" leaves the extensions out, so an empty setting on both levels
    // includes them.
    if (!equals_cstr(local, "false"))
        add_extensions(sorted, domain, last_first);

    // The sort keys are no longer needed once the items are in order, so just the items move into
    // the book.
    book.items.reserve(sorted.size());
    for (auto& entry : sorted)
        book.items.push_back(std::move(entry.second));
}

str adrbook_page_json(const cached_adrbook& book, int page, int size, const str& filter)
{
    // The product is taken in 64 bits, since page 100000 of size 100000 would overflow an int.
    // Negative values count as 0.
    int64_t skip = static_cast<int64_t>(page < 0 ? 0 : page) * (size < 0 ? 0 : size);
    str lower = to_lower(filter);
    bool all = string_is_empty(lower);
    int total = 0;
    int shown = 0;
    str data = S("[");
    int count = static_cast<int>(book.items.size());
    for (int i = 0; i < count; i++) {
        if (!all && !item_matches(book.items[i], lower))
            continue;
        // The position counts matches and not items. With three matches, page 1 of size 2 skips
        // positions 0 and 1 and shows position 2.
        int position = total++;
        if (position < skip || shown >= size) {
            // Without a filter the total is the item count: no need to walk on.
            if (all && shown >= size) {
                // At this point total covers only the items walked so far, so it is replaced by
                // the full count. With a filter the loop has to go on, because later matches still
                // count.
                total = count;
                break;
            }
            continue;
        }
        if (shown > 0)
            append_char(data, ',');
        append(data, adrbook_item_json(book, i));
        shown++;
    }
    append_char(data, ']');
    str out;
    // The list is already JSON and goes in with %s; %j would turn it into a quoted string.
    str_format2(out, "{\"total\":%d,\"data\":%s}", format_arg_int(total), format_arg_string(data));
    return out;
}

str adrbook_page(int account, int page, int size, const str& filter)
{
    // The build has to come first: the [] on the next line would otherwise create an empty book
    // with domain 0, which later calls would take as built.
    rebuild_adrbook_cache(account);
    return adrbook_page_json(adrbook_cache[account], page, size, filter);
}

str adrbook_item_json(const cached_adrbook& book, int index)
{
    // The negative case is caught before the cast to size_t, which would make it a huge index.
    if (index < 0 || index >= static_cast<int>(book.items.size()))
        return S("{}");
    const adrbook_cache_item& item = book.items[static_cast<size_t>(index)];
    if (item.kind == ADRBOOK_ITEM_ROW)
        return adrbook_entry_json(item.id, item.write);
    if (item.kind == ADRBOOK_ITEM_EXTENSION)
        return extension_json(book, item.id);
    return S("{}");
}

str adrbook_entry_json(int row, bool write)
{
    // Members in this order, "dnc" and "write" as booleans between them.
    static const table_column* const before[] = {
        &adrbook_number, &adrbook_mobile, &adrbook_fax, &adrbook_first, &adrbook_name, &adrbook_company,
        &adrbook_category, &adrbook_email, &adrbook_position, &adrbook_speed, &adrbook_type,
    };
    static const table_column* const after[] = {
        &adrbook_display_number, &adrbook_display_mobile, &adrbook_display_fax, &adrbook_cmc, &adrbook_tag,
        &adrbook_comment, &adrbook_expires, &adrbook_agent, &adrbook_melody,
    };
    str out;
    // The object stays open after the id. Each later member brings its own leading comma, so the
    // loops need no special first case.
    str_format1(out, "{\"id\":%d", format_arg_int(row));
    for (const table_column* column : before) {
        append_char(out, ',');
        append_char(out, '"');
        // The member name is the column's own name, so renaming a column changes the JSON the
        // client sees.
        append(out, column->name);
        append_cstr(out, "\":");
        str value;
        str_format1(value, "%j", format_arg_string(get(adrbook, row, *column)));
        append(out, value);
    }
    // Any value other than "true", an empty one included, is sent as false.
    append_cstr(out, equals_cstr(get(adrbook, row, adrbook_dnc), "true") ? ",\"dnc\":true" : ",\"dnc\":false");
    append_cstr(out, write ? ",\"write\":true" : ",\"write\":false");
    for (const table_column* column : after) {
        append_char(out, ',');
        append_char(out, '"');
        append(out, column->name);
        append_cstr(out, "\":");
        str value;
        str_format1(value, "%j", format_arg_string(get(adrbook, row, *column)));
        append(out, value);
    }
    append_char(out, '}');
    return out;
}

str adrbook_name_for_number(int domain, int account, const str& number, const str& fallback)
{
    if (admission_hooks.find_address_book_entry == nullptr)
        return fallback;
    int row = admission_hooks.find_address_book_entry(domain, account, number);
    // Row 0 means that no entry holds the number.
    return row == 0 ? fallback : adrbook_entry_name(row);
}

adrbook_access adrbook_entry_access(int row, int account, int domain, bool manager, bool shared)
{
    adrbook_access access;
    // Both flags start as false, so this return grants nothing. The row has to exist before its
    // domain is read.
    if (domain == 0 || account == 0 || !row_exists(adrbook, row) ||
        to_int(get(adrbook, row, adrbook_domain)) != domain)
        return access;
    str owner = get(adrbook, row, adrbook_user);
    // A manager passes for any row of the domain, personal entries of others included. account is
    // not 0 here, so an owner that reads as 0 cannot match it.
    if (manager || to_int(owner) == account) {
        access.readable = true;
        access.writable = true;
        return access;
    }
    // Another user's personal row stays unreadable, and a shared one is read-only for a
    // non-manager.
    access.readable = string_is_empty(owner) && shared;
    return access;
}
