// The web's recording commands on the user's connected call.
#include "web/server/recording_control.h"

#include <set>
#include <vector>

#include "calls/control/recording_control.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/recording_entry.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "core/resultset.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Carries out a web user's recording command on the call the account is connected in. The exported
// function finds the account's leg, passes on and off straight to call_record_control for that
// leg, and applies abort, mute and unmute to each leg with the same legs_ref value. Those three
// change the leg rows here and post matching commands, so table and server side must be kept in
// step. Log text is built only after a check that the account's domain wants it.
void app_line(int account, const str& line)
{
    log_add_message_both(LOG_APP, 5, account_domain(account), line);
}

bool app_wanted(int account)
{
    return log_wanted(LOG_APP, 5, account_domain(account));
}

// The leg's recording modes with "mute" added or removed: the sorted set
// of its blank-separated words.
str modes_with(const str& modes, bool mute)
{
    // Repeating a command is harmless: muting "rec" gives "mute rec", and muting that again gives
    // the same text.
    std::set<str> words;
    for (const str& w : split(modes, ' '))
        if (!string_is_empty(w))
            words.insert(w);
    if (mute)
        words.insert(S("mute"));
    else
        words.erase(S("mute"));
    str out;
    for (const str& w : words) {
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, w);
    }
    return out;
}

// user_leg is the id of the commanding user's leg, while leg is the row whose recordings are
// dropped; they differ for the other legs of the call.
void abort_leg(int account, const str& user_leg, int leg)
{
    std::vector<recording_entry> list;
    recording_list_json(get(legs, leg, legs_reci), list);
    // Automatic entries collected here are written back at the end; with none, the field becomes
    // an empty string, not an empty JSON list.
    std::vector<recording_entry> kept;
    bool stopped = false;
    for (const recording_entry& r : list) {
        if (r.automatic) {
            kept.push_back(r);
            continue;
        }
        // One stop is posted per row, ahead of its first delete, tagged with the first
        // non-automatic entry's id.
        if (!stopped) {
            post_set_recording(user_leg, string_is_empty(r.id) ? S("tape") : r.id, empty_str, empty_str, false,
                               empty_str);
            stopped = true;
        }
        if (app_wanted(account)) {
            str line;
            str_format2(line, "User %s aborted recording of %s", format_arg_string(account_name(account)),
                        format_arg_string(r.filename));
            app_line(account, line);
        }
        post_delete_file(r.filename, false);
    }
    set(legs, leg, legs_reci, kept.empty() ? str() : recording_entry_json(kept), true, false);
}

} // namespace

void web_recording_control(int account, const str& command)
{
    int leg = web_service_hooks.connected_leg_of_account == nullptr
                  ? -1
                  : web_service_hooks.connected_leg_of_account(account);
    // Covers the -1 of an unset hook as well as a lookup that found no leg.
    if (leg <= 0 || !row_exists(legs, leg))
        return;
    str id = get(legs, leg, legs_id);
    bool on = equals_cstr(command, "on");
    if (on || equals_cstr(command, "off")) {
        call_record_control(id, command);
        if (app_wanted(account)) {
            str line;
            str_format2(line, "Turn recording %s, user %s", format_arg_string(command),
                        format_arg_string(account_name_addr(account, empty_str)));
            app_line(account, line);
        }
        return;
    }
    bool abort = equals_cstr(command, "abort");
    bool mute = equals_cstr(command, "mute");
    bool unmute = equals_cstr(command, "unmute");
    // Past this point exactly one flag is true, so in the loop a false mute means unmute.
    if (!abort && !mute && !unmute)
        return;
    // The user's own row matches too, so it needs no separate handling.
    for (int other : find_rows(legs, legs_ref.name, get(legs, leg, legs_ref))) {
        if (abort) {
            abort_leg(account, id, other);
            continue;
        }
        post_set_mute_recording(get(legs, other, legs_id), mute);
        set(legs, other, legs_rm, modes_with(get(legs, other, legs_rm), mute), true, false);
        if (app_wanted(account)) {
            str line;
            str_format1(line, mute ? "User %s muted recording" : "User %s unmuted recording",
                        format_arg_string(account_name(account)));
            app_line(account, line);
        }
    }
}
