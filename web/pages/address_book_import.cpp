// Address books from CSV files: the shared book of a domain and the
// personal book of one account. A record is updated in place when its
// book already holds its normalised number, so a second run of the same
// file changes entries instead of doubling them.
#include "web/pages/address_book.h"

#include <map>

#include "calls/control/call_hooks.h"
#include "config/accounts.h"
#include "core/csv.h"
#include "core/files.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/form_helpers.h"
#include "web/server/http_sessions.h"

namespace {

// Field positions of a record; the personal book reads the first five.
enum csv_column { COL_FIRST, COL_NAME, COL_NUMBER, COL_SPEED, COL_CMC, COL_MOBILE, COL_FAX, COL_COUNT };

void put(int row, const table_column& column, const str& value) { set(adrbook, row, column, value, false, false); }

str form_text(const std::map<str, str>& form, const char* name)
{
    auto it = form.find(str_from_cstr(name));
    return it == form.end() ? str() : it->second;
}

} // namespace

adrbook_import_result import_address_book(int domain, int owner, const str& csv, bool clear)
{
    adrbook_import_result result;
    bool shared = owner == 0;
    str domain_text = str_from_int(domain);
    str owner_text = shared ? str() : str_from_int(owner);
    if (call_hooks.mark_domain_adrbooks_changed != nullptr)
        call_hooks.mark_domain_adrbooks_changed(domain);
    // A file of many thousand records would wait for the disk after every
    // row (and its next id): the rows go out unsynced and the whole table
    // reaches the disk once before the import returns.
    table_sync sync = adrbook.sync;
    set_table_sync(adrbook, TABLE_SYNC_NONE);
    if (clear)
        delete_rows2(adrbook, adrbook_domain.name, domain_text, adrbook_user.name, owner_text);
    uint8_t separator = csv_detect_separator(csv);
    str text = csv;
    while (!string_is_empty(text)) {
        str record = csv_next_line(text);
        str fields[COL_COUNT];
        for (int i = 0; i < COL_COUNT && !string_is_empty(record); i++)
            fields[i] = csv_next_field(record, separator);
        str number = normalize_phone_number(domain, fields[COL_NUMBER]);
        if ((string_is_empty(fields[COL_FIRST]) && string_is_empty(fields[COL_NAME])) || string_is_empty(number)) {
            result.skipped++;
            continue;
        }
        int row = find_row3(adrbook, adrbook_domain.name, domain_text, adrbook_user.name, owner_text,
                            adrbook_number.name, number);
        if (row != 0) {
            result.updated++;
        } else {
            row = create_row(adrbook, false);
            if (row == 0)
                break; // the table is out of ids: logged by the store
            result.created++;
            put(row, adrbook_domain, domain_text);
            if (!shared)
                put(row, adrbook_user, owner_text);
        }
        put(row, adrbook_number, number);
        put(row, adrbook_display_number, fields[COL_NUMBER]);
        if (shared) {
            put(row, adrbook_mobile, normalize_phone_number(domain, fields[COL_MOBILE]));
            put(row, adrbook_display_mobile, fields[COL_MOBILE]);
            put(row, adrbook_fax, normalize_phone_number(domain, fields[COL_FAX]));
            put(row, adrbook_display_fax, fields[COL_FAX]);
        }
        put(row, adrbook_cmc, fields[COL_CMC]);
        put(row, adrbook_first, fields[COL_FIRST]);
        put(row, adrbook_name, fields[COL_NAME]);
        const str& speed = fields[COL_SPEED];
        if (string_char_at(speed, 0) == '*') {
            if (shared) {
                put(row, adrbook_speed, speed);
                set_speed_dial(domain_text, row, speed);
            } else if (!check_speed_dial(domain_text, owner_text, row, speed)) {
                put(row, adrbook_speed, speed);
            }
        }
        write_row(adrbook, row, false);
    }
    set_table_sync(adrbook, sync);
    write_next_id(adrbook);
    if (sync != TABLE_SYNC_NONE && adrbook.persist && !sync_file_system_of(adrbook.dir) && log_enabled(LOG_WEBSERVER, 1))
        log_add_message_global(LOG_WEBSERVER, 1, domain, S("Address book import: the disk did not confirm the rows"),
                               empty_str);
    return result;
}

void address_book_import_post(connection& c)
{
    if (!http_session_exists(c))
        return;
    http_session& session = find_http_session(c);
    int domain = c.domain_id;
    const std::map<str, str>& form = c.variables;
    str csv = form_text(form, "csv");
    bool clear = equals_cstr(form_text(form, "clear"), "true");
    if (equals_cstr(form_text(form, "mode"), "domain")) {
        if (!session_can_admin_domain(session, domain))
            return;
        import_address_book(domain, 0, csv, clear);
    } else {
        // Without an owner the records (and "clear") would reach the shared
        // book past its check.
        int owner = to_int(session_variable(session, S("id")));
        if (domain <= 0 || owner <= 0 || account_domain(owner) != domain)
            return;
        import_address_book(domain, owner, csv, clear);
    }
    form_handler_stub();
}
