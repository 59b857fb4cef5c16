#include "config/address_book_entry.h"

#include "config/config_hooks.h"
#include "core/phone_number.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void upsert_address_book_entry(const str& domain, const str& account, const str& first,
                               const str& last, const str& work, const str& home,
                               const str& cell)
{
    (void)home; // phones show work and cell only
    int row = find_row4(adrbook, adrbook_domain.name, domain, adrbook_user.name, account,
                        adrbook_first.name, first, adrbook_name.name, last);
    if (row == 0) {
        row = create_row(adrbook, false);
        if (row == 0)
            return; // the table ran out of ids; create_row said so
        set(adrbook, row, adrbook_domain, domain, false, false);
        set(adrbook, row, adrbook_user, account, false, false);
        set(adrbook, row, adrbook_first, first, false, false);
        set(adrbook, row, adrbook_name, last, false, false);
        if (config_hooks.mark_adrbook_changed != nullptr)
            config_hooks.mark_adrbook_changed(to_int(account));
    }
    const str& shown = string_is_empty(work) ? cell : work;
    int domain_id = to_int(domain);
    set(adrbook, row, adrbook_display_number, shown, false, false);
    set(adrbook, row, adrbook_number, normalize_phone_number(domain_id, shown), false, false);
    set(adrbook, row, adrbook_mobile, normalize_phone_number(domain_id, cell), true, true);
}
