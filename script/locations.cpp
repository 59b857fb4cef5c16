// Emergency locations: one "locations" row per distinct address of a
// domain, shared by the accounts and the domain default that name it
// (see admin_hooks.h).
#include <algorithm>

#include "config/accounts.h"
#include "core/str_literal.h"
#include "core/resultset.h"
#include "duktape.h"
#include "runtime/clock.h"
#include "script/admin_hooks.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The record's fields with their columns, in record order.
struct location_field {
    str location_record::*field;
    table_column* column;
};
const location_field location_fields[] = {
    { &location_record::name, &locations_name },           { &location_record::comment, &locations_comment },
    { &location_record::street, &locations_street },       { &location_record::apartment, &locations_apartment },
    { &location_record::city, &locations_city },           { &location_record::state, &locations_state },
    { &location_record::zip, &locations_zip },             { &location_record::country, &locations_country },
    { &location_record::latitude, &locations_latitude },   { &location_record::longitude, &locations_longitude },
};

// A reference names a row only when the row exists and is of the domain:
// a reference into another domain's row could otherwise delete it.
int referenced_row(int domain, const str& reference)
{
    int row = to_int(reference);
    if (row <= 0 || !row_exists(locations, row) || to_int(get(locations, row, locations_domain)) != domain)
        return 0;
    return row;
}

// The domain default plus the domain's extensions that name the row.
int usage_count(int domain, int row)
{
    str id = str_from_int(row);
    int n = equals(get(domains, domain, domains_default_location), id) ? 1 : 0;
    for (int account : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name, S("extensions")))
        if (equals(get(users, account, users_location), id))
            n++;
    return n;
}

str now_text()
{
    return str_from_int(static_cast<int32_t>(time_now() / 1000));
}

} // namespace

bool location_equal(const location_record& a, const location_record& b)
{
    for (const location_field& f : location_fields)
        if (!equals(a.*f.field, b.*f.field))
            return false;
    return true;
}

bool location_empty(const location_record& r)
{
    for (const location_field& f : location_fields)
        if (!string_is_empty(r.*f.field))
            return false;
    return true;
}

void location_from_row(int row, location_record& out)
{
    for (const location_field& f : location_fields)
        out.*f.field = get(locations, row, *f.column);
}

void store_location(int domain, int account, const location_record& record)
{
    if (domain <= 0 || !row_exists(domains, domain))
        return;
    if (account != 0 && (!row_exists(users, account) || account_domain(account) != domain))
        return;
    table& target = account != 0 ? users : domains;
    table_column& reference = account != 0 ? users_location : domains_default_location;
    int target_row = account != 0 ? account : domain;
    int old = referenced_row(domain, get(target, target_row, reference));
    if (old != 0) {
        location_record current;
        location_from_row(old, current);
        if (location_equal(current, record)) {
            set(locations, old, locations_timestamp, now_text(), true, true);
            return;
        }
        set(target, target_row, reference, str(), true, true);
        if (usage_count(domain, old) == 0)
            delete_row(locations, old);
    }
    int row = 0;
    std::vector<int> rows;
    for (int r : find_rows(locations, locations_domain.name, str_from_int(domain)))
        rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        location_record candidate;
        location_from_row(r, candidate);
        if (location_equal(candidate, record)) {
            row = r;
            break;
        }
    }
    if (row == 0 && !location_empty(record)) {
        row = create_row(locations, false);
        set(locations, row, locations_domain, str_from_int(domain), false, false);
        for (const location_field& f : location_fields)
            set(locations, row, *f.column, record.*f.field, false, false);
        set(locations, row, locations_timestamp, now_text(), true, true);
    }
    set(target, target_row, reference, row != 0 ? str_from_int(row) : str(), true, true);
}

void set_user_location(int domain, int account, const std::vector<str>& fields)
{
    location_record record;
    size_t i = 0;
    for (const location_field& f : location_fields) {
        if (i < fields.size())
            record.*f.field = fields[i];
        i++;
    }
    store_location(domain, account, record);
}

void revoke_user_locations(int domain, int account)
{
    js_location_change(domain, S("revoke"), account);
    if (row_exists(users, account))
        set(users, account, users_location, str(), true, true);
}

duk_ret_t js_natives::setLocation(duk_context* ctx)
{
    int domain = duk_is_number(ctx, 0) ? duk_get_int(ctx, 0) : find_domain(js_get_string(ctx, 0));
    if (domain <= 0)
        return 0;
    // Always a name: an empty or unknown one stores the domain default.
    int account = find_account(domain, js_get_string(ctx, 1));
    std::vector<str> fields;
    for (int i = 2; i < 12; i++)
        fields.push_back(js_get_string(ctx, i));
    set_user_location(domain, account, fields);
    return 0;
}
