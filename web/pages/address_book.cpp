// Saving one address-book entry and keeping its speed-dial code unique.
#include "web/pages/address_book.h"

#include "calls/control/call_hooks.h"
#include "config/accounts.h"
#include "core/format.h"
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

// Saves one address-book row from form values and clears its speed-dial code from the rows that
// may not keep it. save_adrbook_entry settles the domain, the owner and the row before it writes a
// field, so a refused request leaves the table unchanged. Its last steps depend on the kind of
// entry: a domain-wide code is stored and then taken from the others, a personal one is checked
// first and stored only if free.
static void speed_log(const char* format, const str& code, const str& domain)
{
    int d = to_int(domain);
    if (!log_wanted(LOG_WEBSERVER, 5, d))
        return;
    str line;
    str_format1(line, format, format_arg_string(code));
    log_add_message_both(LOG_WEBSERVER, 5, d, line);
}

void set_speed_dial(const str& domain, int row, const str& code)
{
    if (string_is_empty(code))
        return;
    // The search does not look at the owner, so personal entries lose the code too. The entry's
    // own row is skipped, which lets the caller store the code before this call.
    for (int other : find_rows2(adrbook, adrbook_speed.name, code, adrbook_domain.name, domain)) {
        if (other == row)
            continue;
        speed_log("Setting speed dial number: %s is ambiguous, erasing old entry", code, domain);
        set(adrbook, other, adrbook_speed, empty_str, true, false);
    }
}

bool check_speed_dial(const str& domain, const str& account, int row, const str& code)
{
    if (string_is_empty(code))
        return false;
    // An empty user marks a domain-wide entry. This test comes before any erasing, so a refused
    // code leaves the account's other entries as they were.
    if (find_row3(adrbook, adrbook_speed.name, code, adrbook_domain.name, domain, adrbook_user.name, empty_str) != 0) {
        speed_log("Speed dial %s is already set under this domain. Don't overwrite it", code, domain);
        return true;
    }
    for (int other : find_rows3(adrbook, adrbook_speed.name, code, adrbook_domain.name, domain, adrbook_user.name,
                                account)) {
        // With a row of 0 no entry is spared, and every personal entry of the account that holds
        // the code loses it.
        if (other == row)
            continue;
        speed_log("Setting speed dial number: %s is already set, erasing old entry", code, domain);
        set(adrbook, other, adrbook_speed, empty_str, true, false);
    }
    return false;
}

static void put(int row, const table_column& column, const str& value) { set(adrbook, row, column, value, false, false); }

int save_adrbook_entry(connection& c, const str& domain, bool domain_wide, const adrbook_entry_fields& f)
{
    int domain_id = to_int(domain);
    if (domain_id <= 0)
        return 0;
    str owner;
    if (!domain_wide) {
        // A personal entry without an owner would land in the shared book.
        if (!http_session_exists(c))
            return 0;
        // The owner comes from the session and not from the posted values, so a form cannot pick
        // the book it writes to.
        int account = to_int(session_variable(find_http_session(c), S("id")));
        if (account <= 0 || account_domain(account) != domain_id)
            return 0;
        owner = str_from_int(account);
    }
    int row = to_int(f.id);
    if (row > 0) {
        // The domains are compared as text, so the argument must be spelled the way the rows store
        // it.
        if (!row_exists(adrbook, row) || !equals(get(adrbook, row, adrbook_domain), domain))
            return 0;
        // A shared entry has an empty user and therefore never matches an owner here, which keeps
        // personal saves out of the shared book.
        if (!domain_wide && !equals(get(adrbook, row, adrbook_user), owner))
            return 0;
    } else {
        row = create_row(adrbook, false);
        if (row == 0)
            return 0;
        // Domain and user are written only for a new row; this is why a domain-wide save over a
        // personal entry keeps its owner.
        put(row, adrbook_domain, domain);
        if (!domain_wide)
            put(row, adrbook_user, owner);
    }
    put(row, adrbook_display_number, f.number);
    // The normalised form is what the CSV import searches for: "(030) 123-45" becomes "03012345".
    put(row, adrbook_number, normalize_phone_number(domain_id, f.number));
    put(row, adrbook_display_mobile, f.mobile);
    put(row, adrbook_mobile, normalize_phone_number(domain_id, f.mobile));
    put(row, adrbook_display_fax, f.fax);
    put(row, adrbook_fax, normalize_phone_number(domain_id, f.fax));
    put(row, adrbook_first, f.first);
    put(row, adrbook_name, f.last);
    put(row, adrbook_type, f.type);
    put(row, adrbook_cmc, f.cmc);
    put(row, adrbook_comment, f.comment);
    put(row, adrbook_email, f.email);
    put(row, adrbook_melody, f.melody);
    put(row, adrbook_company, f.company);
    put(row, adrbook_category, f.category);
    put(row, adrbook_position, f.position);
    put(row, adrbook_dnc, f.dnc ? S("true") : S("false"));
    if (domain_wide) {
        set(adrbook, row, adrbook_speed, f.speed, true, false);
        set_speed_dial(domain, row, f.speed);
        if (call_hooks.mark_domain_adrbooks_changed != nullptr)
            call_hooks.mark_domain_adrbooks_changed(domain_id);
    } else {
        // The check also erases the code from the owner's other entries, so it has to run before
        // the code is stored here.
        bool taken = check_speed_dial(domain, owner, row, f.speed);
        set(adrbook, row, adrbook_speed, taken ? empty_str : f.speed, true, false);
        if (call_hooks.mark_adrbook_changed != nullptr)
            call_hooks.mark_adrbook_changed(to_int(owner));
    }
    // set() writes only a changed row; a new entry saved with every value
    // empty must still reach the disk.
    write_row(adrbook, row, false);
    form_handler_stub();
    return row;
}
