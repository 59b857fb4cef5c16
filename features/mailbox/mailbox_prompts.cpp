// The prompt list of each mailbox state: greetings with their escape
// offers, message counts, envelopes and the option menus.
#include "features/mailbox/mailbox_leg.h"

#include <set>

#include "calls/control/account_legs.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/mailbox/message_store.h"
#include "runtime/clock.h"
#include "store/domain_export.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

bool is(const str& state, const char* name) { return equals_cstr(state, name); }

// A playlist under construction: entries joined with single blanks.
struct playlist {
    str text;
    // Empty entries are skipped, so callers can pass on a prompt or path without testing it first
    // and no double blank gets into the list. One entry may hold several names that are already
    // separated by blanks.
    void add(const str& entry)
    {
        if (string_is_empty(entry))
            return;
        if (!string_is_empty(text))
            append_char(text, ' ');
        append(text, entry);
    }
    void add(const char* entry) { add(S(entry)); }
    // Adds the spoken name of a key and nothing more. It does not make the key work; the digits
    // are acted on elsewhere.
    void press(int key) { add(prompt_name(key)); }
};

str setting(const mailbox_leg& r, const char* name) { return get_account_setting(r.account, S(name)); }

str call_lang(const mailbox_leg& r) { return get(cobjs, r.call, cobjs_lang); }

str spelled(const mailbox_leg& r, const str& text)
{
    return prompt_keypad_string(text, call_lang(r));
}

// Some options depend on a prompt that may not exist for the call. They are offered only if it
// does, so the caller does not get a key without its explanation.
bool prompt_in_language(const mailbox_leg& r, const char* prompt)
{
    return mailbox_prompt_exists(r.call, prompt);
}

// Adds the ways out of the greeting: key 0 for the operator if an escape destination is set, and
// the owner's cell phone if this caller may be offered it.
void escape_block(const mailbox_leg& r, playlist& p)
{
    // The length is remembered so that the closing pause is added only if at least one offer was
    // made.
    int before = string_length(p.text);
    if (!string_is_empty(mailbox_escape_destination(r.domain, r.account))) {
        p.add("$a/mb_connect_operator.wav");
        p.press(0);
    }
    // The number in the From address is brought into canonical form before it is used to decide on
    // the cell phone offer.
    str caller = canonical_number(r.domain, name_addr_user_part(get(cobjs, r.call, cobjs_from)));
    if (mailbox_offer_cell_phone(r.domain, r.account, caller))
        p.add("$a/aa_offer_cellphone.wav");
    if (string_length(p.text) != before)
        p.add("space20");
}

// The account's own value wins whenever it is not empty, so an account can say "false" against its
// domain. Only an empty value falls back to the domain.
str record_announcement_setting(const mailbox_leg& r)
{
    str value = setting(r, "record_annoucement");
    if (string_is_empty(value))
        value = get(domains, r.domain, domains_record_annoucement);
    return value;
}

// Builds the greeting for both announcement and anorec. The personal greeting asked for by number
// comes first, then the account's default personal one, then a standard text with the owner's name
// or without it. Only announcement invites a message and ends with the beep; anorec has neither.
void greeting(mailbox_leg& r, int number, playlist& p)
{
    bool takes_message = is(r.state, "announcement");
    // A mailbox set to fax gets the busy prompt alone, with no invitation and no beep, even in
    // state announcement.
    if (equals_cstr(setting(r, "mb_enable"), "fax")) {
        p.add("space50 space50 $a/busy.wav");
        return;
    }
    str chosen;
    str asked = str_from_int(number);
    // Number 0 means that no particular greeting was asked for. A number that is not in the
    // account's list is not an error; it falls through to the default greeting.
    if (number != 0 && split_set(setting(r, "personal_greetings"), ' ').count(asked) != 0)
        chosen = asked;
    else
        chosen = setting(r, "personal");
    if (!string_is_empty(chosen)) {
        p.add(personal_greeting_path(r.account, chosen));
        // Setting this to "false" silences both the spoken invitation and the escape offers after
        // a personal greeting. The beep is added further down and still plays.
        if (!equals_cstr(record_announcement_setting(r), "false")) {
            if (takes_message)
                p.add("$a/mb_leave_msg_after_tone.wav");
            escape_block(r, p);
        }
    } else {
        str name_file = name_recording_path(r.account);
        bool has_name = file_exists(name_file);
        str name = account_name(r.account);
        // The impersonal text is used if the account switched its name off, or if there is neither
        // a recorded name nor one that can be spelled from keypad characters. Otherwise the
        // recording is preferred to spelling.
        if (equals_cstr(setting(r, "name_use"), "false") || (!has_name && !is_keypad_string(name))) {
            p.add("$a/mb_you_have_reached.wav");
        } else {
            p.add("$a/mb_this_is_the_mailbox_of.wav");
            p.add(has_name ? name_file : spelled(r, name));
        }
        if (takes_message)
            p.add("$a/mb_leave_msg_after_tone.wav");
        escape_block(r, p);
    }
    // The beep goes last, after the escape offers, because recording begins when the playlist has
    // ended.
    if (takes_message)
        p.add("$m/mb_beep.wav");
}

// Hotel accounts hear only the two opening prompts and the pause. For the others, key 5 depends on
// its prompt being available, and key 8 needs both a code_cm in the domain and a caller who is the
// account itself.
void menu(mailbox_leg& r, playlist& p)
{
    p.add("$a/mb_main_menu.wav $a/mb_main_menu1.wav");
    if (!equals_cstr(setting(r, "euse"), "hotel")) {
        p.add("$a/mb_main_menu2.wav $a/mb_main_menu3.wav $a/mb_main_menu4.wav");
        if (prompt_in_language(r, "$a/mb_enter_choice2.wav")) {
            p.add("$a/mb_enter_choice2.wav");
            p.press(5);
        }
        if (!string_is_empty(get(domains, r.domain, domains_code_cm)) &&
            caller_is_account(r.domain, r.account, r.call)) {
            p.add("$a/ex_call_vpa.wav");
            p.press(8);
        }
        p.add("$a/mb_main_menu9.wav");
    }
    p.add("space50");
}

// Lists the greetings to choose from: 1 to 5 for recorded ones, 0 for the name and 9 for the
// impersonal text. Building the list also cleans up. With "1 3 7" stored and files for 1 and 3,
// entry 7 is dropped and the setting becomes "1 3".
void greet_list(mailbox_leg& r, playlist& p)
{
    std::set<str> numbers = split_set(setting(r, "personal_greetings"), ' ');
    // Entries are erased from this copy, since erasing the current element from the set being
    // walked would invalidate the loop's iterator.
    std::set<str> kept = numbers;
    for (const str& t : numbers) {
        int n = to_int(t);
        str path = personal_greeting_path(r.account, t);
        if (n >= 1 && n <= 5 && file_exists(path)) {
            p.add("$a/aa_for.wav");
            p.add(path);
            p.press(n);
            p.add("space10");
            continue;
        }
        // Outside the keys 1-5 or never recorded: gone for good.
        remove_file(path, true);
        kept.erase(t);
        // The shortened set is saved at each removal, so the setting does not keep naming a
        // greeting whose file has just been deleted.
        set_account_setting(r.account, S("personal_greetings"), join_set_space(kept));
    }
    str name_use = setting(r, "name_use");
    str name = account_name(r.account);
    // Key 0 is offered only if there is a name to play: the setting says so, or the account name
    // can be spelled.
    if (equals_nocase_cstr(name_use, "true") || is_keypad_string(name)) {
        p.add("$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav");
        p.add(equals_cstr(name_use, "true") ? name_recording_path(r.account) : spelled(r, name));
        p.press(0);
        p.add("space10");
    }
    p.add("$a/aa_for.wav $a/mb_you_have_reached.wav");
    p.press(9);
    p.add("space50");
}

// A count of one uses its own recording; other counts go through the general number prompt.
void count_of(const mailbox_leg& r, int n, playlist& p)
{
    if (n == 1)
        p.add("$a/bi_1f.wav");
    else
        p.add(prompt_number(n, call_lang(r)));
}

// Two new messages and one saved give "you have, 2, new, and, 1, saved, messages". The joining
// word needs both counts above zero, and the singular is chosen by the sum, so one new and one
// saved still take the plural.
void read_messages(mailbox_leg& r, playlist& p)
{
    int fresh = mailbox_new_count(r);
    int saved = mailbox_saved_count(r);
    p.add("$a/mb_you_have.wav");
    if (fresh > 0) {
        count_of(r, fresh, p);
        p.add("$a/mb_new.wav");
    }
    if (fresh > 0 && saved > 0)
        p.add("$a/mb_and.wav");
    if (saved > 0) {
        count_of(r, saved, p);
        p.add("$a/mb_saved.wav");
    }
    // An empty mailbox has skipped both blocks above, so the zero is spoken here and followed by a
    // pause.
    if (fresh + saved == 0) {
        p.add(prompt_number(0, call_lang(r)));
        p.add("$a/mb_messages.wav space20");
    } else {
        p.add(fresh + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
    }
}

str user_of(const str& name_address) { return name_addr_user_part(name_address); }

// The time is spoken in the mailbox account's time zone, not the caller's. The current time goes
// along as a reference for the date prompt.
str spoken_date(const mailbox_leg& r, int row)
{
    uint64_t when = parse_sec_ms(get(messages, row, messages_start));
    return prompt_date(when, call_time_now(), ctrl_read_registry(SETTING_LANGUAGE_AUDIO),
                       get_user_timezone(r.account));
}

void flags_block(int row, playlist& p)
{
    // Despite the column's name it holds a blank-separated set of marks, so one message can be
    // announced as urgent, private and deleted together.
    std::set<str> flags = split_set(get(messages, row, messages_urgent), ' ');
    if (flags.count(S("urgent")) != 0)
        p.add("$a/mb_marked_urgent.wav");
    if (flags.count(S("private")) != 0)
        p.add("$a/mb_marked_private.wav");
    if (flags.count(S("deleted")) != 0)
        p.add("$a/mb_marked_deleted.wav");
}

// Builds what is heard before and with a message, taken from the first entry of the message list.
// For "12:1 9:2" that is row 12 with sequence number 1.
void message_header(mailbox_leg& r, playlist& p)
{
    str first = field(r.message_list, 0, ' ');
    int row = to_int(field(first, 0, ':'));
    int sequence = to_int(field(first, 1, ':'));
    // An empty list gives row 0 and therefore no prompts at all.
    if (row == 0)
        return;
    str from = user_of(get(messages, row, messages_from));
    str to = user_of(get(messages, row, messages_to));
    // read_env was asked for, so it reads the envelope whatever the settings say. read_short
    // speaks the number first and adds the envelope only if it is enabled for the account.
    if (is(r.state, "read_env")) {
        p.add("$a/bi_received.wav");
        p.add(spoken_date(r, row));
        p.add("space5");
        // A sender that is not made of keypad characters cannot be read out as digits, so the
        // whole "from" part is left out.
        if (is_keypad_string(from)) {
            p.add("$a/bi_from.wav space5");
            p.add(prompt_digit_string(r.call, r.domain, from));
            p.add("space5");
        }
        if (is_keypad_string(to)) {
            p.add("space5 $a/bi_to.wav space5");
            p.add(prompt_digit_string(r.call, r.domain, to));
            p.add("space5");
        }
    } else {
        // An entry without a sequence part, as a star code leaves it, gives 0 here and goes
        // without the number prompt.
        if (sequence > 0) {
            p.add("$a/mb_number.wav");
            p.add(prompt_number(sequence, call_lang(r)));
            p.add("space5");
        }
        if (play_envelope_enabled(r.domain, r.account)) {
            p.add("$a/bi_received.wav");
            p.add(spoken_date(r, row));
            p.add("space5");
            if (is_keypad_string(from)) {
                p.add("$a/bi_from.wav");
                p.add(prompt_digit_string(r.call, r.domain, from));
                p.add("space5");
            }
            int caller = to_int(get(legs, r.leg, legs_ext));
            int dest = to_int(get(messages, row, messages_dest));
            // The recipient is told only when someone else's mailbox got it.
            if (is_keypad_string(to) && is_extension(caller) && caller != dest && dest != 0) {
                p.add("$a/bi_to.wav");
                p.add(prompt_digit_string(r.call, r.domain, to));
                p.add("space5");
            }
        }
    }
    flags_block(row, p);
    // The recording comes after all the announcements, and both states end with it.
    p.add(get(messages, row, messages_filename));
}

// Offers the keys after a message. Callback and envelope are left out when they are not available,
// but the keys of the remaining options do not move up.
void next_message(mailbox_leg& r, playlist& p)
{
    p.add("$a/mb_end_of_message.wav $a/mb_to_repeat.wav");
    p.press(4);
    p.add("space5 $a/mb_to_delete.wav");
    p.press(7);
    p.add("space5");
    int row = to_int(field(field(r.message_list, 0, ' '), 0, ':'));
    // The message may have been removed since it was played, so its sender is looked up only if
    // the row is still there.
    if (row != 0 && row_exists(messages, row)) {
        str from = user_of(get(messages, row, messages_from));
        if (is_keypad_string(from) && mailbox_callback_allowed(r, from)) {
            p.add("$a/mb_to_callback.wav");
            p.press(8);
            p.add("space5");
        }
    }
    if (play_envelope_enabled(r.domain, r.account)) {
        p.add("$a/mb_to_envelope.wav");
        p.press(5);
        p.add("space5");
    }
    p.add("$a/mb_to_help.wav");
    p.press(0);
    p.add("space20");
}

// Plays the choices after a recording: key 0 for the operator if there is a destination, and key 9
// to send. The owner's name is put between the send prompt and its key, recorded or spelled, and
// is left out if neither is possible.
void after_recording(mailbox_leg& r, playlist& p)
{
    p.add("$a/mb_after_recording.wav");
    if (!string_is_empty(mailbox_escape_destination(r.domain, r.account))) {
        p.add("$a/mb_connect_operator.wav");
        p.press(0);
    }
    p.add("space10 $a/mb_to_send.wav");
    str name = account_name(r.account);
    if (equals_nocase_cstr(setting(r, "name_use"), "true"))
        p.add(name_recording_path(r.account));
    else if (is_keypad_string(name))
        p.add(spelled(r, name));
    p.press(9);
    p.add("space20");
}

// Keys 1 to 5 are fixed. Where commenting is not offered because the message is of type "msg", or
// a marking prompt is missing, that number is skipped and the later ones keep theirs.
void move_mb2(mailbox_leg& r, playlist& p)
{
    p.add("$a/mb_move.wav");
    p.press(1);
    p.add("$a/mb_copy.wav");
    p.press(2);
    if (!equals_cstr(get(messages, r.current_message, messages_type), "msg")) {
        p.add("$a/mb_to_comment.wav");
        p.press(3);
    }
    if (prompt_in_language(r, "$a/mb_to_mark_urgent.wav")) {
        p.add("$a/mb_to_mark_urgent.wav");
        p.press(4);
    }
    if (prompt_in_language(r, "$a/mb_to_mark_private.wav")) {
        p.add("$a/mb_to_mark_private.wav");
        p.press(5);
    }
    p.add("space20");
}

// The states whose list is fixed.
const struct {
    const char* state;
    // An empty list is a real entry: in states that record or wait for digits there is nothing to
    // play. Without its row, such a state would be logged as illegal.
    const char* list;
} fixed_lists[] = {
    { "announcement2", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav" },
    { "announcement3", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav" },
    { "annfax", "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav" },
    { "full", "$a/mb_full.wav" },
    { "ask_pin", "$a/ex_enter_access_code.wav" },
    { "record", "" },
    { "wait_pin", "" },
    { "pin_enter", "" },
    { "name_rec", "" },
    { "greet_rec", "" },
    { "rec2", "" },
    { "move_rec2", "" },
    { "thanks", "$a/mb_thank_you_for_message.wav" },
    { "thanks2", "$a/mb_message_deleted.wav" },
    { "message_deleted", "$a/mb_message_deleted.wav" },
    { "wrong_pin", "$a/mb_wrong_pin.wav space20" },
    { "name_greet", "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20" },
    { "name_prerec", "$a/mb_record_name_start.wav $m/mb_beep.wav" },
    { "greet_prerec", "$a/mb_record_greet_start.wav $m/mb_beep.wav" },
    { "rec1", "$a/mb_recordmessage.wav $m/mb_beep.wav" },
    { "name_postrec", "$a/mb_record_name_verify.wav space20" },
    { "greet_postrec", "$a/mb_record_name_verify.wav space20" },
    { "pin_greet", "$a/mb_pin_greet.wav space20" },
    { "move_mailbox", "$a/mb_move_mailbox.wav space20" },
    { "move_rec1", "$a/code_record_start.wav $m/mb_beep.wav" },
    { "mm1", "$a/code_speeda.wav space20" },
    { "mm2", "$a/aa_not_existing.wav space20" },
    { "cc2", "$a/aa_not_existing.wav space20" },
    { "mm3", "space10" },
    { "cc1", "$a/mb_sendmessagerecipalm.wav space20" },
    { "starcode", "space20" },
    { "fax", "space5 $m/bi_ced.wav space5" },
};

// The result says whether the state is in the table, not whether there is anything to play, so
// true can come with an empty playlist.
bool fixed_list(const str& state, playlist& p)
{
    for (const auto& row : fixed_lists) {
        if (equals_cstr(state, row.state)) {
            p.add(row.list);
            return true;
        }
    }
    return false;
}

void log_illegal_state(const mailbox_leg& r)
{
    // Tested first, so the line is not formatted when level 7 is not wanted for the domain.
    if (!mailbox_log_wanted(r.domain, 7))
        return;
    str line;
    str_format1(line, "Mailbox: Illegal state %s", format_arg_string(r.state));
    mailbox_log(r.domain, 7, line);
}

} // namespace

// Turns the mailbox's current state into the text of its playlist. States with a fixed list are
// answered from the table, the rest by their builder. greeting_number matters only for
// announcement and anorec. Calling this in state greet_list can delete files and change a setting,
// so it is not a pure query there.
str mailbox_playlist(mailbox_leg& r, int greeting_number)
{
    playlist p;
    const str& s = r.state;
    if (fixed_list(s, p))
        return p.text;
    if (is(s, "announcement") || is(s, "anorec")) {
        greeting(r, greeting_number, p);
    } else if (is(s, "menu")) {
        menu(r, p);
    } else if (is(s, "greet_list")) {
        greet_list(r, p);
    } else if (is(s, "read_messages")) {
        read_messages(r, p);
    } else if (is(s, "read_env") || is(s, "read_short")) {
        message_header(r, p);
    } else if (is(s, "next_message")) {
        next_message(r, p);
    } else if (is(s, "after_recording")) {
        after_recording(r, p);
    } else if (is(s, "move_mb2")) {
        move_mb2(r, p);
    } else if (is(s, "name_play")) {
        p.add(name_recording_path(r.account));
    } else if (is(s, "greet_play")) {
        // This state plays greeting 1, whichever greeting is the account's default.
        p.add(personal_greeting_path(r.account, S("1")));
    } else if (is(s, "pin_verify")) {
        p.add("$a/mb_pin_verify1.wav");
        // The digits entered so far are spelled back, so the caller can check them before
        // confirming. move_confirm and call_back do the same.
        p.add(spelled(r, r.digits));
        p.add("$a/mb_pin_verify2.wav space20");
    } else if (is(s, "move_confirm")) {
        p.add("$a/mb_to_send.wav");
        p.add(spelled(r, r.digits));
        p.press(1);
        p.add("space10 $a/mb_to_comment.wav space10 $a/mb_to_copy.wav space20");
    } else if (is(s, "call_back")) {
        p.add("$a/mb_callback_number.wav");
        p.add(spelled(r, r.digits));
        p.add("$a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav $a/bi_press_star.wav space20");
    } else {
        // A state that no branch knows is logged and yields an empty playlist; the call is not
        // ended here.
        log_illegal_state(r);
    }
    // The names still contain their $a and $m placeholders. They are replaced later, as when
    // "$a/mb_number.wav" is played as "audio_en/mb_number.wav".
    return p.text;
}
