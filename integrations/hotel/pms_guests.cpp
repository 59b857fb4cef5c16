/*
 * Turns hotel events into account settings, each written after a line in the account's change log.
 * Stations are resolved to accounts first, and an unresolved one ends the call without changes.
 * Check-in and check-out finish with a resync of the account. The room move is built from these
 * two and the access level, with the guest's messages set aside while the old room is reset.
 */
#include "integrations/hotel/pms_guests.h"

#include <vector>

#include "calls/integration_services.h"
#include "calls/presence/dialog_info.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "integrations/hotel/pms_link.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Owner of the moving messages while the old room is reset: no account
// has a negative id, and the reset looks for the old room's own id.
const char PLACEHOLDER_OWNER[] = "-1";

void change_log(int account, const char* text)
{
    http_session session;
    http_session_init(session);
    log_account_change(account, session, str_from_cstr(text));
}

bool is_true_text(const str& value) { return equals_cstr(value, "true"); }

} // namespace

void split_guest_name(const str& full_name, str& first_names, str& last_name)
{
    std::vector<str> words;
    const char* p = str_peek(full_name);
    int length = string_length(full_name);
    // The loop has no step of its own: the two inner scans move i past one run of spaces and one
    // word. Trailing spaces leave start equal to i, and no word is added.
    for (int i = 0; i < length;) {
        while (i < length && p[i] == ' ')
            i++;
        int start = i;
        while (i < length && p[i] != ' ')
            i++;
        if (i > start)
            words.push_back(substr(full_name, start, i - start));
    }
    first_names = str();
    last_name = str();
    // With no words, back() below would be undefined; both names stay empty.
    if (words.empty())
        return;
    last_name = words.back();
    for (size_t i = 0; i + 1 < words.size(); i++) {
        if (i > 0)
            append_char(first_names, ' ');
        append(first_names, words[i]);
    }
}

// The log line is written before the station is looked up, so it also appears for an unknown room
// or an unchanged guest.
void pms_check_in_station(int domain, const str& full_name, const str& station)
{
    if (pms_log_wanted(domain, 6)) {
        str line;
        str_format2(line, "PMS: checking in station %s with name %s, voice mail enabled",
                    format_arg_string(station), format_arg_string(full_name));
        pms_log(domain, 6, line);
    }
    str first_names, last_name;
    split_guest_name(full_name, first_names, last_name);
    int account = find_account(domain, station);
    if (account == 0)
        return;
    // Hotel systems may report the same guest again; with all four values in place this avoids new
    // log entries and another resync. If one differs, all are written.
    if (equals(get_account_setting(account, S("first_name")), first_names) &&
        equals(get_account_setting(account, S("display_name")), last_name) &&
        is_true_text(get_account_setting(account, S("mb_enable"))) &&
        is_true_text(get_account_setting(account, S("checked_in"))))
        return;
    change_log(account, "Setting name from UHLL");
    set_account_setting(account, S("first_name"), first_names);
    set_account_setting(account, S("display_name"), last_name);
    change_log(account, "Enable mailbox from UHLL");
    set_account_setting(account, S("mb_enable"), S("true"));
    change_log(account, "Room check in from UHLL");
    set_account_setting(account, S("checked_in"), S("true"));
    resync_accounts(account);
}

// The two settings are written after the reset, so both end as "false" whatever the reset leaves
// in them. The resync comes last, when the settings are complete.
void pms_check_out_station(int domain, const str& station, const str& room)
{
    if (pms_log_wanted(domain, 6)) {
        str line;
        str_format2(line, "PMS: checking out station %s at room %s, voice mail disabled",
                    format_arg_string(station), format_arg_string(room));
        pms_log(domain, 6, line);
    }
    int account = find_account(domain, station);
    if (account == 0)
        return;
    change_log(account, "Reset extension settings from UHLL");
    http_session session;
    http_session_init(session);
    reset_extension(account, session, 1);
    change_log(account, "Disable mailbox from UHLL");
    set_account_setting(account, S("mb_enable"), S("false"));
    change_log(account, "Room check out from UHLL");
    set_account_setting(account, S("checked_in"), S("false"));
    resync_accounts(account);
}

void pms_set_access_level(int domain, const str& station, const str& level)
{
    int account = find_account(domain, station);
    if (account == 0)
        return;
    change_log(account, "Set access level");
    // Unlike the credit, an empty level is written and clears the setting.
    set_account_setting(account, S("access_level"), level);
}

void pms_set_credit(int domain, const str& station, const str& limit)
{
    if (string_is_empty(limit))
        return;
    int account = find_account(domain, station);
    if (account == 0)
        return;
    change_log(account, "Set credit with UHLL");
    set(users, account, users_credit, limit, true, true);
}

// The order carries the move: set the messages aside, read the level, check out, check in, set the
// level, hand over the messages, then refresh the lamp. Both rooms are resolved before the first
// write, so a bad number on either side changes nothing.
void pms_move_guest(int domain, const str& guest_name, const str& old_room, const str& new_room)
{
    int old_account = find_account(domain, old_room);
    int new_account = find_account(domain, new_room);
    if (old_account == 0 || new_account == 0)
        return;
    // The placeholder stays in memory: each moved row reaches the disk once,
    // with its new owner, so a crash mid-move leaves it with the old room.
    resultset moving = find_rows(messages, messages_user.name, str_from_int(old_account));
    // The rows are collected before the first write, because the writes change the very column the
    // search ran on.
    std::vector<int> rows;
    for (int row : moving)
        rows.push_back(row);
    for (int row : rows)
        set(messages, row, messages_user, S(PLACEHOLDER_OWNER), false, false);
    // Read before the check-out, whose reset of the old extension could change it.
    str level = get_account_setting(old_account, S("access_level"));
    pms_check_out_station(domain, old_room, old_room);
    pms_check_in_station(domain, guest_name, new_room);
    pms_set_access_level(domain, new_room, level);
    str owner = str_from_int(new_account);
    // Check-out and check-in have run since the rows were collected, so each is tested again
    // before it gets its new owner.
    for (int row : rows)
        if (row_exists(messages, row))
            set(messages, row, messages_user, owner, true, true);
    // The hook is optional. It runs after the messages have their new owner, so the state it
    // reports for the new room can include them.
    if (integration_hooks.update_mwi_state != nullptr)
        integration_hooks.update_mwi_state(new_account);
}
