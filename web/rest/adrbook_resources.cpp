// /rest/user/<u>/adrbook (an extension's personal book: pages from the
// cache, single entries, categories, writes) and /rest/domain/<d>/adrbook
// with /rest/domain/<d>/edit_adrbook/<entry> (the shared book of a domain).
// Every write drops the cached books it changes.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/control/admission.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/address_book_list.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "web/pages/address_book.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Reached for an entry the caller may not read or delete, and for a method the resource lacks. The
// tests see this as status 404, so an unreadable entry answers just like an unknown one.
void user_unsupported(connection& c, int domain)
{
    rest_unsupported(c, S("REST: Unsupported call for user addressbook"), domain);
}

// Appends in order of first appearance, by a linear scan of what is there already. With out
// holding b and values a, b the result is b, a.
void add_distinct(std::vector<str>& out, const std::vector<str>& values)
{
    for (const str& v : values) {
        bool seen = false;
        for (const str& o : out)
            seen = seen || equals(o, v);
        if (!seen)
            out.push_back(v);
    }
}

// The account's own rows come first and the shared rows second, so the own categories lead the
// reply. A shared row is one of the domain whose user column is empty.
str user_categories(int account, int domain, bool shared)
{
    std::vector<str> out;
    std::vector<str> values;
    distinct_values2(adrbook, adrbook_category.name, adrbook_user.name, str_from_int(account), values);
    add_distinct(out, values);
    if (shared) {
        values.clear();
        distinct_values3(adrbook, adrbook_category.name, adrbook_domain.name, str_from_int(domain),
                         adrbook_user.name, str(), values);
        add_distinct(out, values);
    }
    return rest_string_array(out);
}

// The owner's book, or every extension's of the domain for a shared row.
void drop_books_for(int row, int account, int domain)
{
    // The owner is read from the row itself, so the row must still exist when this runs. A
    // manager's change to a colleague's personal entry also takes the domain branch, which covers
    // that colleague's book too.
    if (to_int(get(adrbook, row, adrbook_user)) == account)
        mark_adrbook_changed(account);
    else
        mark_domain_adrbooks_changed(domain);
}

// A member that is absent or not a string leaves the column as it was, so a POST may carry just
// the fields to change. A present but empty string does clear the column.
void put_string(int row, const table_column& column, const json_value& body, const char* member)
{
    str name = str_from_cstr(member);
    if (json_has_string(body, name))
        set(adrbook, row, column, json_get_string(body, name), false, true);
}

// Keeps two forms of one number: the canonical one, which lookups by number compare against, and
// the text as it was sent, for display.
void put_number(int row, int domain, const table_column& column, const table_column& display,
                const json_value& body, const char* member)
{
    str name = str_from_cstr(member);
    if (!json_has_string(body, name))
        return;
    str value = json_get_string(body, name);
    set(adrbook, row, column, canonical_number(domain, value), false, true);
    set(adrbook, row, display, value, false, true);
}

void user_post(connection& c, int account, int domain, bool manager, bool shared, const str& body,
               const str& query)
{
    str id_text;
    query_args1(query, S("id"), id_text);
    // A missing id reads as 0 and means a new entry; any other value must name a row the account
    // may write, which is checked before anything is set.
    int row = to_int(id_text);
    if (row != 0) {
        if (!adrbook_entry_access(row, account, domain, manager, shared).writable) {
            rest_deny(c, REST_DENY_LOWER_D);
            return;
        }
    } else {
        // A new row gets its owner and domain at once, because drop_books_for reads the owner back
        // at the end. Row 0 means that none could be created.
        row = create_row(adrbook, true);
        if (row == 0) {
            send_rest_bad_request(c);
            return;
        }
        set(adrbook, row, adrbook_user, str_from_int(account), false, true);
        set(adrbook, row, adrbook_domain, str_from_int(domain), false, true);
    }
    json_value v;
    // A body that is no JSON document sets nothing; the entry is still kept.
    if (json_text_is_valid(body))
        json_parse(v, body);
    // The numbers go first since each also fills its display column, which the late table may then
    // replace. A body with number "(030) 12-34" and display_number "shown" ends with "shown" on
    // display.
    put_number(row, domain, adrbook_number, adrbook_display_number, v, "number");
    put_number(row, domain, adrbook_mobile, adrbook_display_mobile, v, "mobile");
    put_number(row, domain, adrbook_fax, adrbook_display_fax, v, "fax");
    // The member "name" fills the same column that the domain book's save fills from "last".
    static const struct {
        const table_column* column;
        const char* member;
    } plain[] = {
        { &adrbook_first, "first" }, { &adrbook_name, "name" }, { &adrbook_company, "company" },
        { &adrbook_category, "category" }, { &adrbook_email, "email" }, { &adrbook_melody, "melody" },
        { &adrbook_position, "position" }, { &adrbook_speed, "speed" }, { &adrbook_type, "type" },
    };
    for (const auto& p : plain)
        put_string(row, *p.column, v, p.member);
    // Only a JSON boolean counts. False is stored as the empty text here, while the entry editor
    // stores the word false.
    if (json_has_bool(v, S("dnc")))
        set(adrbook, row, adrbook_dnc, json_get_bool(v, S("dnc")) ? S("true") : str(), false, true);
    // Must stay behind the put_number calls, or the display texts sent by the client would be
    // overwritten by the raw numbers.
    static const struct {
        const table_column* column;
        const char* member;
    } late[] = {
        { &adrbook_display_number, "display_number" }, { &adrbook_display_mobile, "display_mobile" },
        { &adrbook_display_fax, "display_fax" }, { &adrbook_cmc, "cmc" }, { &adrbook_tag, "tag" },
        { &adrbook_comment, "comment" }, { &adrbook_expires, "expires" }, { &adrbook_agent, "agent" },
    };
    for (const auto& p : late)
        put_string(row, *p.column, v, p.member);
    // The books are dropped after the last column is set and the row written, so a book rebuilt by
    // the next request shows the finished entry.
    write_row(adrbook, row, true);
    drop_books_for(row, account, domain);
    // The reply is the bare row id, which is how the client learns the id of an entry it has just
    // created.
    send_rest_json(c, str_from_int(row));
}

void domain_unsupported(connection& c, const char* text)
{
    rest_unsupported(c, str_from_cstr(text), c.domain_id);
}

// Lets in an administrator of the domain, or an extension that belongs to exactly this domain and
// has the manager setting. A manager from another domain is refused. The tests for a non-zero
// account and for an extension come before the lookups that need one.
bool may_manage_domain_book(connection& c, int domain)
{
    if (rest_is_domain_admin(c, domain))
        return true;
    int account = c.account_id;
    return account != 0 && is_extension(account) && account_domain(account) == domain &&
           adrbook_is_manager(account);
}

str member(const json_value& v, const char* name)
{
    return json_get_string(v, str_from_cstr(name));
}

} // namespace

void rest_user_adrbook(connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_LOWER_D);
        return;
    }
    // Domain, manager right and shared view come from the account in the path, not from the
    // session. An administrator working on an extension's book is thus held to what that extension
    // may do.
    int domain = account_domain(account);
    bool manager = adrbook_is_manager(account);
    bool shared = adrbook_shows_shared(account);
    if (equals_cstr(method, "GET")) {
        str number;
        str id;
        str categories;
        query_args3(query, S("number"), number, S("id"), id, S("categories"), categories);
        // The query arguments have a fixed rank: categories beats id, id beats number, and paging
        // applies only when all three are empty. Any non-empty text asks for the categories.
        if (!string_is_empty(categories)) {
            send_rest_json(c, user_categories(account, domain, shared));
            return;
        }
        if (!string_is_empty(id) || !string_is_empty(number)) {
            // The number is brought to canonical form first, since that is how put_number stores
            // it. With no lookup installed the row is 0.
            int row = !string_is_empty(id)
                          ? to_int(id)
                          : (admission_hooks.find_address_book_entry == nullptr
                                 ? 0
                                 : admission_hooks.find_address_book_entry(domain, account,
                                                                           canonical_number(domain, number)));
            // Both ways of finding a row pass the same access rule, so a lookup by number cannot
            // show a shared entry to an account that hides them.
            adrbook_access access = adrbook_entry_access(row, account, domain, manager, shared);
            if (!access.readable) {
                user_unsupported(c, domain);
                return;
            }
            send_rest_json(c, adrbook_entry_json(row, access.writable));
            return;
        }
        str page;
        str size;
        str filter;
        query_args3(query, S("page"), page, S("size"), size, S("filter"), filter);
        // Pages count from 1 in the query and from 0 in the cache: page=3 gives index 2, while
        // page=0 or no page gives -1 and is raised to 0.
        int page_index = to_int(page) - 1;
        if (page_index < 0)
            page_index = 0;
        int page_size = to_int(size);
        if (page_size < 1)
            page_size = 25;
        send_rest_json(c, adrbook_page(account, page_index, page_size, filter));
        return;
    }
    if (equals_cstr(method, "POST")) {
        user_post(c, account, domain, manager, shared, body, query);
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        str id;
        query_args1(query, S("id"), id);
        int row = to_int(id);
        // A refused delete answers as an unsupported call, unlike a refused POST, which is denied
        // with 403.
        if (!adrbook_entry_access(row, account, domain, manager, shared).writable) {
            user_unsupported(c, domain);
            return;
        }
        // This has to come before delete_row, because drop_books_for reads the owner from the row.
        drop_books_for(row, account, domain);
        delete_row(adrbook, row);
        send_rest_json(c, S("true"));
        return;
    }
    user_unsupported(c, domain);
}

void rest_domain_adrbook(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!may_manage_domain_book(c, domain)) {
        rest_deny(c);
        return;
    }
    str domain_text = str_from_int(domain);
    if (equals_cstr(method, "GET")) {
        str search;
        str length;
        str categories;
        query_args3(query, S("search"), search, S("length"), length, S("categories"), categories);
        if (!string_is_empty(categories)) {
            std::vector<str> values;
            // Only rows with an empty user column count, so categories used in personal entries
            // stay out of the domain's list.
            distinct_values3(adrbook, adrbook_category.name, adrbook_domain.name, domain_text, adrbook_user.name,
                             str(), values);
            send_rest_json(c, rest_string_array(values));
            return;
        }
        // A missing, zero or negative length falls back to 30 entries.
        int count = to_int(length);
        if (count < 1)
            count = 30;
        send_rest_json(c, address_book_json(domain, 0, search, count, true));
        return;
    }
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value v;
        if (!rest_json_body_object(c, body, v))
            return;
        // Each field is filled whether or not the body names it, unlike the user's POST, which
        // passes over absent members.
        adrbook_entry_fields f;
        f.id = member(v, "adrbook");
        f.number = member(v, "number");
        f.mobile = member(v, "mobile");
        f.fax = member(v, "fax");
        f.email = member(v, "email");
        f.melody = member(v, "melody");
        f.first = member(v, "first");
        f.last = member(v, "last");
        f.type = member(v, "type");
        f.cmc = member(v, "cmc");
        f.comment = member(v, "comment");
        f.speed = member(v, "speed");
        f.company = member(v, "company");
        f.category = member(v, "category");
        f.position = member(v, "position");
        f.dnc = json_get_bool(v, S("dnc"));
        // No books are dropped here: the save does that itself through the marks in call_hooks.
        save_adrbook_entry(c, domain_text, true, f);
        send_rest_json(c, S("true"));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        // Clears just the shared rows; personal entries of the domain's extensions have a user and
        // stay. The extensions' cached books can still hold the shared rows, hence the mark for
        // the whole domain.
        delete_rows2(adrbook, adrbook_domain.name, domain_text, adrbook_user.name, str());
        mark_domain_adrbooks_changed(domain);
        send_rest_json(c, S("true"));
        return;
    }
    domain_unsupported(c, "REST: Unsupported call for domain address book");
}

// Stricter than the domain book: the manager setting of an extension is not enough, the session
// must administer the domain.
void rest_domain_edit_adrbook(connection& c, int domain, const str& method, const str& body, const str& entry)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    int row = to_int(entry);
    // The id comes from the path, so the row must exist and carry this domain before anything is
    // read or changed. The owner is not compared, so personal entries of the domain can be edited
    // too.
    if (row <= 0 || !row_exists(adrbook, row) || to_int(get(adrbook, row, adrbook_domain)) != domain) {
        domain_unsupported(c, "REST: Unsupported call for domain edit adrbook");
        return;
    }
    if (equals_cstr(method, "GET")) {
        // The map sorts by column name, which gives the reply a stable alphabetical order.
        std::map<str, str> values;
        get_row(adrbook, row, values);
        str out = S("{");
        for (const auto& [name, value] : values)
            rest_append_column(out, name, value);
        append_char(out, '}');
        send_rest_json(c, out);
        return;
    }
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value v;
        if (!rest_json_body_object(c, body, v))
            return;
        uint32_t n = json_object_size(v);
        const json_member* members = json_object_members(v);
        for (uint32_t i = 0; i < n; i++) {
            str name = json_member_name(members[i]);
            // Skipping these two keeps an entry in its domain and with its owner, whatever the
            // body says.
            if (equals_cstr(name, "domain") || equals_cstr(name, "user"))
                continue;
            if (equals_cstr(name, "dnc")) {
                // Anything but a JSON true is stored as the word false, and that includes the
                // string "true".
                bool on = members[i].value.kind == JSON_BOOLEAN && members[i].value.boolean;
                set(adrbook, row, adrbook_dnc, on ? S("true") : S("false"), false, true);
                continue;
            }
            if (column_index(adrbook, name) < 0)
                continue;
            // A value that is no string becomes empty and so clears the column: "first":7 erases
            // the first name, where the user's POST would leave it alone.
            str value = members[i].value.kind == JSON_STRING ? json_string(members[i].value) : str();
            if (equals_cstr(name, "number") || equals_cstr(name, "mobile") || equals_cstr(name, "fax")) {
                // The display column takes the text as sent, so it must be set before value is
                // normalized. Members apply in body order: a display_number after number wins, one
                // before it is overwritten.
                str display = S("display_");
                append(display, name);
                set(adrbook, row, display, value, false, true);
                value = normalize_phone_number(domain, value);
            }
            set(adrbook, row, name, value, false, true);
        }
        write_row(adrbook, row, true);
        // The whole domain is marked without looking at the owner, so this works for shared and
        // personal rows alike, and after a delete as well.
        mark_domain_adrbooks_changed(domain);
        send_rest_json(c, S("true"));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        delete_row(adrbook, row);
        mark_domain_adrbooks_changed(domain);
        send_rest_json(c, S("true"));
        return;
    }
    domain_unsupported(c, "REST: Unsupported call for domain edit adrbook");
}
