/*
 * Asks and clears the do-not-call marks of the address book. Every lookup goes through one exact
 * search over three columns that yields a row or 0, and the listed and clearing forms repeat it
 * over the number columns in a fixed order.
 */
#include "calls/trunks/do_not_call.h"

#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

const table_column* const number_columns[] = { &adrbook_number, &adrbook_mobile, &adrbook_fax };

int book_row(int domain, const str& owner, const str& column, const str& number)
{
    return find_row3(adrbook, adrbook_domain.name, str_from_int(domain), adrbook_user.name, owner,
                     column, number);
}

// Row 0 means nothing was found. The text must be exactly "true", so "no" or an empty cell does
// not count.
bool marked(int row) { return row != 0 && equals_cstr(get(adrbook, row, adrbook_dnc), "true"); }

} // namespace

bool user_dnc_entry(int domain, int account, const str& column, const str& number)
{
    return marked(book_row(domain, str_from_int(account), column, number));
}

bool domain_dnc_entry(int domain, const str& column, const str& number)
{
    return marked(book_row(domain, str(), column, number));
}

bool user_dnc_listed(int domain, int account, const str& number)
{
    // An unmarked hit does not end the search: a number unmarked under `number` can still be
    // marked under `mobile`.
    for (const table_column* column : number_columns)
        if (user_dnc_entry(domain, account, column->name, number))
            return true;
    return false;
}

bool domain_dnc_listed(int domain, const str& number)
{
    for (const table_column* column : number_columns)
        if (domain_dnc_entry(domain, column->name, number))
            return true;
    return false;
}

bool clear_user_dnc_entry(int domain, int account, const str& column, const str& number)
{
    int row = book_row(domain, str_from_int(account), column, number);
    if (row == 0)
        return false;
    set(adrbook, row, adrbook_dnc, str(), true, false);
    return true;
}

void clear_user_dnc(int domain, int account, const str& number)
{
    // Ends at the first row found, even an unmarked one, so a mark reachable only through a later
    // column stays.
    for (const table_column* column : number_columns)
        if (clear_user_dnc_entry(domain, account, column->name, number))
            return;
}
