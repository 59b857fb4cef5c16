// What the mailbox records (a caller's message, the owner's message to
// send, name, greeting, comment), how a caller's message is kept or
// discarded and announced, and the start of fax reception.
#include "features/mailbox/mailbox_leg.h"

#include <set>

#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/mailbox/message_store.h"
#include "runtime/clock.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Starts and ends what a mailbox leg records and settles the fate of a caller's message.
// mailbox_start_state_recording picks the file by state, finish_mailbox_recording stops the
// recorder and either turns the row into a "vmail" or deletes it, and mailbox_message_deposited
// starts delivery, lamp and callbacks. r.current_message links the steps, so it has to be set
// before the finish; a deleted row shows the deposit that nothing was left. A fax gets a row of
// its own type and a different start command.
static bool is(const str& state, const char* name) { return equals_cstr(state, name); }

static void record_into(mailbox_leg& r, const str& file, const str& format)
{
    post_set_recording(r.leg_id_text, S("mailbox"), file, format, false, str());
}

static void answer_and_stop_prompt(mailbox_leg& r)
{
    post_dialog_state_set(r.leg, r.leg_id_text, str(), false, true, false, str(), 200, S("Ok"),
                          false, str());
}

// An empty file name is the command to stop.
void mailbox_stop_recording(mailbox_leg& r) { record_into(r, str(), str()); }

static void add_greeting_number(int account, const char* number)
{
    std::set<str> numbers = split_set(get_account_setting(account, S("personal_greetings")), ' ');
    if (numbers.insert(S(number)).second)
        set_account_setting(account, S("personal_greetings"), join_set_space(numbers));
}

// States not listed record nothing. Only "record" and "move_rec2" get a time limit, and only
// "record" and "rec2" make a new message row; names and greetings go to files named after the
// account.
void mailbox_start_state_recording(mailbox_leg& r)
{
    const str& s = r.state;
    int length = mailbox_max_message_seconds(r.domain);
    if (is(s, "record")) {
        r.current_message = new_recording_message(r.call, r.account, S("com"), S("wav"));
        str file = get(messages, r.current_message, messages_filename);
        answer_and_stop_prompt(r);
        record_into(r, file, get(domains, r.domain, domains_mb_compress));
        // Seconds to milliseconds: a limit of 120 schedules "stop" after 120000 ms, and 0 or less
        // schedules nothing.
        if (length > 0)
            schedule_call_callback(r.call, length * 1000, S("stop"), str(), false);
    } else if (is(s, "rec2")) {
        answer_and_stop_prompt(r);
        r.current_message = new_recording_message(r.call, r.account, S("msg"), S("wav"));
        record_into(r, get(messages, r.current_message, messages_filename), S("ulaw"));
    } else if (is(s, "name_rec")) {
        answer_and_stop_prompt(r);
        record_into(r, name_recording_path(r.account), S("ulaw"));
    } else if (is(s, "greet_rec")) {
        answer_and_stop_prompt(r);
        // The greeting has to be in the account's set to be chosen by number; adding it again
        // changes nothing.
        add_greeting_number(r.account, "1");
        record_into(r, personal_greeting_path(r.account, S("1")), S("ulaw"));
    } else if (is(s, "move_rec2")) {
        // The comment belongs to the message at the head of the list, not to current_message:
        // "17:2 18:3" gives row 17.
        int row = to_int(field(field(r.message_list, 0, ' '), 0, ':'));
        if (row == 0 || !row_exists(messages, row))
            return;
        str file = message_comment_path(row);
        set(messages, row, messages_comment, file, true, false);
        answer_and_stop_prompt(r);
        record_into(r, file, S("ulaw"));
        if (length > 0)
            schedule_call_callback(r.call, length * 1000, S("comment"), str(), false);
    }
}

// Keeps the message if it lasted the minimum, otherwise deletes its row. With a minimum of 3, 2999
// ms is discarded and 3000 ms kept; a minimum of 0 or less keeps any length. The stored duration
// is cut to whole seconds, so 4900 ms becomes 4.
void finish_mailbox_recording(mailbox_leg& r, int minimum_seconds)
{
    mailbox_stop_recording(r);
    int row = r.current_message;
    if (row == 0 || !row_exists(messages, row))
        return;
    uint64_t start = parse_sec_ms(get(messages, row, messages_start));
    uint64_t now = call_time_now();
    // A clock behind the start time gives 0 rather than an unsigned wrap to a huge length.
    uint64_t elapsed = now > start ? now - start : 0;
    if (minimum_seconds <= 0 || elapsed >= static_cast<uint64_t>(minimum_seconds) * 1000) {
        set(messages, row, messages_type, S("vmail"), false, false);
        set(messages, row, messages_callid, get(legs, r.leg, legs_cid), false, false);
        set(messages, row, messages_duration, str_from_long(static_cast<int64_t>(elapsed / 1000)),
            true, false);
        return;
    }
    int owner = to_int(get(messages, row, messages_user));
    int domain = account_domain(owner);
    // At the default level: the caller thinks a message was left.
    if (mailbox_log_wanted(domain, 4)) {
        str line;
        str_format2(line, "Voicemail from %s to %s too short, discarding it",
                    format_arg_string(get(messages, row, messages_from)),
                    format_arg_string(account_name(owner)));
        mailbox_log(domain, 4, line);
    }
    delete_message(row);
}

void mailbox_message_deposited(mailbox_leg& r, int message)
{
    if (message == 0 || !row_exists(messages, message)) {
        if (mailbox_log_wanted(r.domain, 5)) {
            str line;
            str_format1(line, "Voice mail message %d may be too short, not sending MWI",
                        format_arg_int(message));
            mailbox_log(r.domain, 5, line);
        }
        return;
    }
    if (string_is_empty(get(messages, message, messages_avail))) {
        // Written at once: the delivery waits for the file, possibly
        // across a restart, and must not be forgotten meanwhile.
        set(messages, message, messages_when, S("send"), true, false);
    } else {
        check_voicemail_delivery(message);
    }
    // The row can be gone after the delivery step. The owner is read from it and not from
    // r.account, because a moved message belongs to another mailbox.
    if (!row_exists(messages, message))
        return;
    int owner = to_int(get(messages, message, messages_user));
    update_mwi_state(owner);
    schedule_voicemail_callbacks(owner);
}

void mark_missed_call_read(mailbox_leg& r)
{
    // An empty id is refused, since a search for it would not be tied to this call.
    str id = get(cobjs, r.call, cobjs_id);
    if (string_is_empty(id))
        return;
    resultset rows = paged_find_rows2(cdre, cdre_i.name, id, cdre_u.name, str_from_int(r.account));
    for (int row : rows)
        if (equals_cstr(paged_get(cdre, row, cdre_ct.name), "m"))
            paged_set(cdre, row, cdre_rd.name, S("true"), true);
}

// The first non-empty value of account, domain and system wins, even one not listed here: "0" at
// the account returns 0 and hides a "2" at the domain, which would give 13500 ms.
int mailbox_t38_switch_delay(mailbox_leg& r)
{
    str value = get_account_setting(r.account, S("t38_switch"));
    if (string_is_empty(value))
        value = get(domains, r.domain, domains_t38_switch);
    if (string_is_empty(value))
        value = ctrl_read_registry(SETTING_T38_SWITCH);
    if (is(value, "1"))
        return 5000;
    if (is(value, "2"))
        return 13500;
    if (is(value, "3"))
        return 22000;
    return 0;
}

// A trunk's column replaces the system setting without falling back to it; anything but "false",
// even empty, counts as offered.
static bool t38_offered(mailbox_leg& r)
{
    int trunk = to_int(get(legs, r.leg, legs_trunk));
    str value = trunk != 0 ? get(trunks, trunk, trunks_t38_enabled)
                           : ctrl_read_registry(SETTING_T38_ENABLED);
    return !is(value, "false");
}

void mailbox_start_fax(mailbox_leg& r, bool answer_tone)
{
    if (answer_tone)
        r.state = S("fax");
    // Pending timers, such as the "stop" of a voice recording, could otherwise fire during the
    // fax.
    cancel_call_callbacks(r.call, false);
    int row = new_recording_message(r.call, r.account, S("fax"), S("pdf"));
    r.current_message = row;
    post_start_t38(r.leg_id_text, get(messages, row, messages_filename), answer_tone,
                   t38_offered(r));
}
