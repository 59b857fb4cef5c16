/*
 * Answers questions about extensions from the extension, domain and address book tables, and posts
 * the command that ends a prompt on a leg. Direct reads of the extensions table need a row, which
 * is first looked up from the account number, while get_account_setting takes the account number
 * itself. Rules are tested one after another with early returns, so the order of the tests is
 * their precedence. Nothing is cached here, so each call reads the tables again.
 */
#include "features/attendant/extension_checks.h"

#include "calls/control/call_clock.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/dial_pattern.h"
#include "core/timezone.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/schedules/service_flags.h"
#include "features/schedules/time_ranges.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

bool match_any_pattern(const str& number, const str& list)
{
    int length = string_length(list);
    const char* p = str_peek(list);
    int i = 0;
    while (i < length) {
        while (i < length && p[i] == ' ')
            i++;
        int start = i;
        while (i < length && p[i] != ' ')
            i++;
        // With "  100   2*  " the first entry has start 2 and i 5, giving "100". After trailing
        // blanks start equals i, and without the first test an empty pattern would be tried, which
        // matches an empty number.
        if (i > start && match_dial_pattern(number, substr(list, start, i - start)))
            return true;
    }
    return false;
}

// The account number and the row in extensions are different numbers; mixing them up reads another
// extension's settings.
static int extension_row(int extension) { return to_int(get(users, extension, users_id)); }

bool cell_phone_for_caller(int extension, const str& caller)
{
    int row = extension_row(extension);
    if (equals_cstr(get(extensions, row, extensions_disable_cell), "true"))
        return false;
    // Tested before cell_never so that it wins: "+4930*" here lets +4930123 through although
    // cell_never holds "+49*".
    if (match_any_pattern(caller, get(extensions, row, extensions_cell_always)))
        return true;
    return !match_any_pattern(caller, get(extensions, row, extensions_cell_never));
}

bool cell_phone_in_hours(int extension)
{
    int row = extension_row(extension);
    int domain = account_domain(extension);
    str mode = get(extensions, row, extensions_cell_night);
    // Only the mode decides whose hours apply: an extension that leaves it
    // empty follows the domain, even with hours of its own filled in.
    bool own = !string_is_empty(mode);
    const table& t = own ? extensions : domains;
    // Must stay paired with t: a row of extensions or a row of domains.
    int id = own ? row : domain;
    if (!own)
        mode = get(domains, domain, domains_cell_night);
    if (equals_cstr(mode, "specify")) {
        // Slot 0 is the holiday column and slots 1 to 7 are Sunday to Saturday, the order in which
        // time_in_schedule is given them below.
        const table_column* hours[8];
        if (own) {
            const table_column* e[8] = { &extensions_hours_holiday, &extensions_hours_sun,
                                         &extensions_hours_mon, &extensions_hours_tue,
                                         &extensions_hours_wed, &extensions_hours_thu,
                                         &extensions_hours_fri, &extensions_hours_sat };
            for (int i = 0; i < 8; i++)
                hours[i] = e[i];
        } else {
            const table_column* d[8] = { &domains_hours_holiday, &domains_hours_sun,
                                         &domains_hours_mon, &domains_hours_tue,
                                         &domains_hours_wed, &domains_hours_thu,
                                         &domains_hours_fri, &domains_hours_sat };
            for (int i = 0; i < 8; i++)
                hours[i] = d[i];
        }
        int64_t seconds = static_cast<int64_t>(call_time_now() / 1000);
        // The clock is read in the extension's time zone even when the hours are the domain's.
        str now = format_local_time(seconds, get_user_timezone(extension));
        // time_in_schedule is true outside the hours, like a set service flag, hence the negation.
        return !time_in_schedule(
            extension, now, get(t, id, *hours[0]), get(t, id, *hours[1]), get(t, id, *hours[2]),
            get(t, id, *hours[3]), get(t, id, *hours[4]), get(t, id, *hours[5]),
            get(t, id, *hours[6]), get(t, id, *hours[7]), str(), false);
    }
    // Any flag state other than exactly "false" counts as outside the hours.
    if (is_number(mode))
        return equals_cstr(service_flag_state(to_int(mode)), "false");
    return true;
}

bool voicemail_enabled(int account)
{
    if (!is_extension(account))
        return false;
    str mailbox = get_account_setting(account, str_from_cstr("mb_enable"));
    // Two values switch the mailbox off, so an empty setting leaves it on.
    return !equals_cstr(mailbox, "false") && !equals_cstr(mailbox, "fax");
}

bool extension_dnd_active(int extension, int caller)
{
    if (!equals_cstr(get_account_setting(extension, str_from_cstr("dnd")), "true"))
        return false;
    // Decided before the exceptions below, so a caller without an account gets neither the
    // permission nor the classroom rule.
    if (caller == 0)
        return true;
    // The caller's own "disturb" list says whom it may disturb.
    if (has_call_permission(caller, extension, str_from_cstr("disturb"),
                                                  false))
        return false;
    if (equals_cstr(get(domains, account_domain(extension), domains_callclassroom), "true") &&
        equals_cstr(get_account_setting(extension, str_from_cstr("euse")), "class"))
        return false;
    return true;
}

int find_address_book_entry(int domain, int user, const str& number)
{
    // An empty number would match every entry without a mobile or fax.
    if (string_is_empty(number))
        return 0;
    const table_column* columns[3] = { &adrbook_number, &adrbook_mobile, &adrbook_fax };
    if (user != 0) {
        str owner = str_from_int(user);
        // The columns are tried in array order, so a user's own fax match still beats a shared
        // number match.
        for (const table_column* c : columns) {
            int row = find_row2(adrbook, c->name, number, adrbook_user.name, owner);
            if (row != 0)
                return row;
        }
    }
    str scope = str_from_int(domain);
    for (const table_column* c : columns) {
        // The empty user keeps other users' private entries in the same domain out of the result.
        int row = find_row3(adrbook, c->name, number, adrbook_domain.name, scope,
                            adrbook_user.name, str());
        if (row != 0)
            return row;
    }
    return 0;
}

str address_book_type(int user, const str& number)
{
    int row = find_address_book_entry(account_domain(user), user, number);
    return row != 0 ? get(adrbook, row, adrbook_type) : str();
}

bool attendant_is_ringing(const str& state)
{
    return equals_cstr(state, ATTENDANT_STATE_NOISE) || equals_cstr(state, ATTENDANT_STATE_FINDAPP) ||
           equals_cstr(state, ATTENDANT_STATE_RINGING) || equals_cstr(state, ATTENDANT_STATE_REDIRECTING);
}

bool attendant_is_connected(const str& state) { return equals_cstr(state, ATTENDANT_STATE_CONNECTED); }

void attendant_stop_prompt(const attendant_leg& r)
{
    post_dialog_state_set(r.leg, r.leg_call_id, str(), false, false, false, str(), 200,
                          str_from_cstr("Ok"), false, str());
}

void stop_prompt_on_leg(const attendant_leg&, int leg)
{
    // The id is read from the leg's row here, while attendant_stop_prompt takes the one kept in
    // the record.
    post_dialog_state_set(leg, get(legs, leg, legs_id), str(), false, false, false, str(), 200,
                          str_from_cstr("Ok"), false, str());
}
