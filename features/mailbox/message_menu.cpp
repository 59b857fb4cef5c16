// The keys of the message states: listening (speed, repeat, envelope,
// delete, save, skip, call back), composing, and the move and copy
// dialogues, with the next-message step and the copies of a message.
//
// "message_list" holds "<row>:<seq>" entries; the first one is the message
// in hand. Copies of a message in other mailboxes share its non-empty
// callid; a copy made here gets its own rows and files and no callid.
#include "features/mailbox/mailbox_leg.h"

#include <set>

#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/messaging/audio_commands.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/mailbox/message_store.h"
#include "store/domain_export.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static bool is(const str& state, const char* name) { return equals_cstr(state, name); }
static void enter(mailbox_leg& r, const char* state) { mailbox_enter_state(r, S(state)); }
static bool is_digit_key(char key) { return key >= '0' && key <= '9'; }

// "17:2 18:3" gives 17, and an empty list gives 0, which callers take as no message.
static int first_row(const mailbox_leg& r)
{
    return to_int(field(field(r.message_list, 0, ' '), 0, ':'));
}

// "17:2 18:3" becomes "18:3", and a single entry leaves the list empty. Callers that need the row
// read first_row before this.
static void drop_first(mailbox_leg& r)
{
    r.message_list = trim(words_from(r.message_list, 1, ' '), S(" \t\r\n"));
}

// Every other row of the message's callid deleted, each owner's lamp
// updated.
static void delete_copies(int row)
{
    str callid = get(messages, row, messages_callid);
    // Messages without a callid are unrelated to each other, so an empty one must not be searched
    // for.
    if (string_is_empty(callid))
        return;
    for (int copy : find_rows(messages, messages_callid.name, callid)) {
        if (copy == row)
            continue;
        int owner = to_int(get(messages, copy, messages_user));
        delete_message(copy);
        update_mwi_state(owner);
    }
}

// Plays the head of the list, after dropping the current entry if advance is set. With "17:1 18:2
// 19:3", advance set and row 18 gone, the first pass drops 17, the second drops 18, and 19 is
// played. Every further pass drops an entry, so the loop ends at the latest in "menu" with an
// empty list.
void mailbox_next_message(mailbox_leg& r, bool advance)
{
    for (;;) {
        if (advance)
            drop_first(r);
        if (string_is_empty(r.message_list)) {
            enter(r, "menu");
            return;
        }
        r.current_message = first_row(r);
        if (r.current_message != 0 && row_exists(messages, r.current_message))
            break;
        advance = true; // the row is gone: skip its entry
    }
    // Hearing such a message in one mailbox removes it from the others; this row stays.
    if (equals_cstr(get(messages, r.current_message, messages_delcopy), "true"))
        delete_copies(r.current_message);
    enter(r, "read_short");
}

void mark_message_copies_heard(const str& callid)
{
    if (string_is_empty(callid))
        return;
    for (int row : find_rows(messages, messages_callid.name, callid)) {
        set(messages, row, messages_new, S("false"), true, false);
        update_mwi_state(to_int(get(messages, row, messages_user)));
    }
}

// Joins the stages that are set: "101 102", an empty stage and "103" give "101 102 103".
static str hunt_stages(int hunt)
{
    str out;
    for (const table_column* c : { &hunts_st1_ext, &hunts_st2_ext, &hunts_st3_ext }) {
        str part = get(hunts, hunt, *c);
        if (string_is_empty(part))
            continue;
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, part);
    }
    return out;
}

// One copy of the source for the extension; the new row's id.
static int copy_message(int source, int extension)
{
    int row = create_row(messages, false);
    str file = message_file_path(row, S("wav"));
    str audio = read_file(get(messages, source, messages_filename), true);
    str source_mp3 = get(messages, source, messages_mp3);
    str mp3_data, mp3_name;
    if (!string_is_empty(source_mp3)) {
        mp3_data = read_file(source_mp3, true);
        mp3_name = message_file_path(row, S("mp3"));
    }
    set(messages, row, messages_user, str_from_int(extension), false, false);
    // The copy keeps the sender and times of the source, but is marked new and becomes "vmail"
    // even if the source is a composed "msg".
    for (const table_column* c : { &messages_dest, &messages_from, &messages_start, &messages_duration })
        set(messages, row, *c, get(messages, source, *c), false, false);
    set(messages, row, messages_filename, file, false, false);
    set(messages, row, messages_mp3, mp3_name, false, false);
    set(messages, row, messages_new, S("true"), false, false);
    set(messages, row, messages_urgent, get(messages, source, messages_urgent), false, false);
    set(messages, row, messages_type, S("vmail"), true, false);
    write_file(audio, file);
    if (!string_is_empty(mp3_name) && !string_is_empty(mp3_data))
        write_file(mp3_data, mp3_name);
    return row;
}

// The type of the target decides who gets a copy: an extension takes the names in list, "acds" its
// agents, "hunts" its stages. Other types give no names and return false. True means there were
// names to try, not that each of them got a copy.
bool send_message_copies(int target, int account, int message, const str& list)
{
    str type = get(users, target, users_type);
    int id = to_int(get(users, target, users_id));
    bool to_extension = equals_cstr(type, "extensions");
    str names;
    if (to_extension)
        names = list;
    else if (equals_cstr(type, "acds"))
        names = get(acds, id, acds_all_agents);
    else if (equals_cstr(type, "hunts"))
        names = hunt_stages(id);
    if (string_is_empty(trim(names, S(" \t"))))
        return false;
    int domain = account_domain(account);
    // An extension named twice, say in two hunt stages, gets one copy.
    std::set<int> served;
    for (const str& name : split(names, ' ')) {
        if (string_is_empty(name))
            continue;
        int extension = find_account(domain, name);
        if (extension == 0 || !is_extension(extension) || !served.insert(extension).second)
            continue;
        int copy = copy_message(message, extension);
        check_voicemail_delivery(copy);
        update_mwi_state(extension);
        // Members of a group get the message and the lamp, but no callback.
        if (to_extension && row_exists(messages, message))
            schedule_voicemail_callbacks(extension);
    }
    return true;
}

// --- prompts -----------------------------------------------------------------------------------

static void add_entry(str& list, const str& entry)
{
    if (string_is_empty(entry))
        return;
    if (!string_is_empty(list))
        append_char(list, ' ');
    append(list, entry);
}

// Adds nothing for a target that is not an extension, or whose name is neither used as a recording
// nor made of keypad characters; the prompt before it then stands alone.
static void add_target_announcement(mailbox_leg& r, int target)
{
    if (!is_extension(target))
        return;
    if (equals_nocase(get_account_setting(target, S("name_use")), S("true"))) {
        add_entry(r.playlist, S("$a/bi_to.wav"));
        add_entry(r.playlist, name_recording_path(target));
        return;
    }
    str name = account_name(target);
    if (!is_keypad_string(name))
        return;
    add_entry(r.playlist, S("$a/bi_to.wav"));
    add_entry(r.playlist, S("$a/aa_extension.wav"));
    add_entry(r.playlist, prompt_keypad_string(name, get(cobjs, r.call, cobjs_lang)));
}

static void play(mailbox_leg& r, const char* list)
{
    r.playlist = S(list);
    mailbox_play_next(r);
}

// The presence of this prompt chooses between two move dialogues. Key 6, the help text and
// after_comment all ask here, so they agree on which one is in use.
static bool newer_move_dialogue(mailbox_leg& r)
{
    return mailbox_prompt_exists(r.call, "$a/mb_to_move2.wav");
}

static void play_help(mailbox_leg& r)
{
    // The order is the key order: index 0 is key 1, index 8 is key 9. The null at index 5 holds
    // the place of key 6, whose prompt depends on the dialogue in use.
    static const char* const items[] = {
        "$a/mb_reverse.wav",       "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
        "$a/mb_to_repeat.wav",     "$a/mb_to_envelope.wav",   nullptr,
        "$a/mb_to_delete.wav",     "$a/mb_to_callback.wav",   "$a/mb_to_save.wav",
    };
    str_clear(r.playlist);
    for (int i = 0; i < 9; i++) {
        const char* item = items[i];
        if (item == nullptr)
            item = newer_move_dialogue(r) ? "$a/mb_to_move2.wav" : "$a/mb_to_move.wav";
        add_entry(r.playlist, S(item));
        add_entry(r.playlist, prompt_name(i + 1));
    }
    add_entry(r.playlist, S("space20"));
    mailbox_play_next(r);
}

// --- listening -----------------------------------------------------------------------------------

static void set_speed(mailbox_leg& r, int speed)
{
    post_set_playback_speed(r.leg_id_text, speed);
    // Kept as text, so that a speed not yet set (empty) differs from 0, which key 2 relies on.
    r.speed = str_from_int(speed);
}

// The message itself is only flagged as deleted, while its copies in other mailboxes are deleted
// at once.
static void delete_key(mailbox_leg& r)
{
    int row = first_row(r);
    drop_first(r);
    if (row != 0) {
        add_message_flag(row, S("deleted"));
        delete_copies(row);
    }
    enter(r, "message_deleted");
}

// Needs a caller number made of keypad characters that the mailbox allows; otherwise the key does
// nothing. The number is parked in r.digits, and "call_back" dials it on key 1.
static void call_back_key(mailbox_leg& r)
{
    int row = first_row(r);
    if (row == 0)
        return;
    str number = name_addr_user_part(get(messages, row, messages_from));
    if (!is_keypad_string(number) || !mailbox_callback_allowed(r, number))
        return;
    set(messages, row, messages_new, S("false"), true, false);
    update_mwi_state(r.account);
    r.digits = number;
    enter(r, "call_back");
}

static void save_key(mailbox_leg& r)
{
    int row = first_row(r);
    if (row != 0 && row_exists(messages, row)) {
        remove_message_flag(row, S("deleted"));
        // The row itself too: without a callid it has no copies, and the
        // lamp would stay on.
        set(messages, row, messages_new, S("false"), true, false);
        mark_message_copies_heard(get(messages, row, messages_callid));
        update_mwi_state(r.account);
    }
    mailbox_next_message(r, true);
}

static void listening_key(mailbox_leg& r, char key)
{
    // In next_message the recording is over, so the speed keys 1 to 3 do nothing.
    bool playing = !is(r.state, "next_message");
    int speed = to_int(r.speed);
    switch (key) {
    case '0': play_help(r); return;
    // Each press goes one step further down: 0 or 2 gives -1, then -2, then -3.
    case '1':
        if (playing)
            set_speed(r, speed < 0 ? speed - 1 : -1);
        return;
    // A toggle: unset or 1 goes to 0, while 0, 2 or -1 goes to 1.
    case '2':
        if (playing)
            set_speed(r, string_is_empty(r.speed) || speed == 1 ? 0 : 1);
        return;
    // Any value up to 1 jumps to 2, and further presses give 3, 4 and so on.
    case '3':
        if (playing)
            set_speed(r, speed > 1 ? speed + 1 : 2);
        return;
    case '4': enter(r, "read_short"); return;
    case '5': enter(r, "read_env"); return;
    case '6':
        // Digits left from an earlier dialogue would become the start of the new number.
        str_clear(r.digits);
        enter(r, newer_move_dialogue(r) ? "move_mb2" : "move_mailbox");
        return;
    case '7': delete_key(r); return;
    case '8': call_back_key(r); return;
    case '9': save_key(r); return;
    case '#': mailbox_next_message(r, true); return;
    case '*': enter(r, "menu"); return;
    default: return;
    }
}

// --- moving and copying ------------------------------------------------------------------------------

static bool message_is_type(int row, const char* type)
{
    return row != 0 && row_exists(messages, row) && equals_cstr(get(messages, row, messages_type), type);
}

// The composed message goes back to menu (where it is deleted); a voicemail
// goes on with the next message.
static void back_from_dialogue(mailbox_leg& r)
{
    if (message_is_type(r.current_message, "msg"))
        enter(r, "menu");
    else
        mailbox_next_message(r, false);
}

static void move_to(mailbox_leg& r, int row, int target)
{
    set(messages, row, messages_user, str_from_int(target), false, false);
    set(messages, row, messages_new, S("true"), true, false);
    // The new owner is in the row already, so delivery, lamp and callbacks go to the new mailbox.
    mailbox_message_deposited(r, row);
}

static int target_of(mailbox_leg& r) { return find_account(r.domain, r.digits); }

static void flag_message(mailbox_leg& r, const char* flag, const char* prompt)
{
    add_message_flag(r.current_message, S(flag));
    r.playlist = S(prompt);
    append(r.playlist, S(" space20"));
    mailbox_play_next(r);
}

static void move_mb2_key(mailbox_leg& r, char key)
{
    switch (key) {
    case '1': str_clear(r.digits); enter(r, "mm1"); return;
    case '2': str_clear(r.digits); enter(r, "cc1"); return;
    case '3': enter(r, "move_rec1"); return;
    case '4': flag_message(r, "urgent", "$a/mb_message_urgent.wav"); return;
    case '5': flag_message(r, "private", "$a/mb_message_private.wav"); return;
    case '*': enter(r, message_is_type(r.current_message, "msg") ? "menu" : "next_message"); return;
    default: return;
    }
}

// Gathers digits until #, then moves the message to that extension; another key returns to
// move_mb2. The target is checked before the list is touched, so after a wrong number the message
// is still in hand in "mm2".
static void mm1_key(mailbox_leg& r, char key)
{
    mailbox_stop_prompt(r);
    if (is_digit_key(key)) {
        append_char(r.digits, static_cast<uint8_t>(key));
        return;
    }
    if (key != '#') {
        enter(r, "move_mb2");
        return;
    }
    int target = target_of(r);
    if (target == 0 || !is_extension(target)) {
        enter(r, "mm2");
        return;
    }
    int row = first_row(r);
    drop_first(r);
    if (row == 0)
        return;
    set(messages, row, messages_type, S("vmail"), false, false);
    // The type is "vmail" by now, since a row left as "msg" would be treated as still being
    // composed.
    move_to(r, row, target);
    r.playlist = S("$a/mb_moving.wav");
    add_target_announcement(r, target);
    mailbox_play_next(r);
    str_clear(r.digits);
    // move_to has updated the receiver's lamp; this one is for the mailbox the message left.
    update_mwi_state(r.account);
}

// After a copy the state stays "cc1" with the digits cleared, so another number can be typed at
// once. # without digits ends the dialogue, and * starts the number over.
static void cc1_key(mailbox_leg& r, char key)
{
    mailbox_stop_prompt(r);
    if (is_digit_key(key)) {
        append_char(r.digits, static_cast<uint8_t>(key));
    } else if (key == '*') {
        str_clear(r.digits);
        enter(r, "cc1");
    } else if (key == '#' && string_is_empty(r.digits)) {
        if (message_is_type(r.current_message, "msg") || message_is_type(r.current_message, "vmail"))
            enter(r, "menu");
        else
            mailbox_next_message(r, false);
    } else if (key == '#') {
        int target = target_of(r);
        int row = first_row(r);
        if (target != 0 && row != 0 && send_message_copies(target, r.account, row, r.digits)) {
            r.playlist = S("$a/mb_copied.wav");
            add_target_announcement(r, target);
        } else {
            r.playlist = S("$a/aa_not_existing.wav");
        }
        mailbox_play_next(r);
        str_clear(r.digits);
    } else {
        enter(r, "move_mb2");
    }
}

static void move_mailbox_key(mailbox_leg& r, char key)
{
    mailbox_stop_prompt(r);
    if (is_digit_key(key)) {
        append_char(r.digits, static_cast<uint8_t>(key));
        // The shortest number that names an account is taken without waiting for #: typing 101
        // looks up "1", "10" and "101", and the first hit acts as if # had been pressed.
        if (target_of(r) != 0)
            mailbox_on_dtmf(r, S("#"));
    } else if (key == '#') {
        if (target_of(r) == 0) {
            str_clear(r.digits);
            play(r, "$a/mb_move_noexist.wav");
        } else {
            enter(r, "move_confirm");
        }
    } else if (key == '*') {
        if (!string_is_empty(r.digits)) {
            str_clear(r.digits);
            enter(r, "move_mailbox");
        } else {
            enter(r, "next_message");
        }
    }
}

// r.digits still holds the number from move_mailbox, so the target is looked up again on each key.
// A copy under key 3 may go to a group; a move under key 1 needs an extension.
static void move_confirm_key(mailbox_leg& r, char key)
{
    int target = target_of(r);
    if (key == '1') {
        if (target == 0)
            return;
        int row = first_row(r);
        drop_first(r);
        if (row == 0)
            return;
        if (is_extension(target)) {
            move_to(r, row, target);
            r.playlist = S("$a/mb_moving.wav");
        } else {
            r.playlist = S("$a/mb_move_noexist.wav");
        }
        mailbox_play_next(r);
    } else if (key == '2') {
        enter(r, "move_rec1");
    } else if (key == '3') {
        int row = first_row(r);
        if (target == 0 || row == 0)
            return;
        if (send_message_copies(target, r.account, row, r.digits)) {
            str_clear(r.digits);
            enter(r, "move_mailbox");
        } else {
            play(r, "$a/mb_move_noexist.wav");
        }
    } else if (key == '*') {
        str_clear(r.digits);
        enter(r, "next_message");
    }
}

static void after_comment(mailbox_leg& r)
{
    enter(r, newer_move_dialogue(r) ? "move_mb2" : "move_confirm");
}

// --- dispatch ------------------------------------------------------------------------------------------

void mailbox_message_key(mailbox_leg& r, char key)
{
    // A reference to r.state, so its value may change inside enter(). The else-if chain tests it
    // before a handler runs; a separate if after the chain would see the new state.
    const str& s = r.state;
    if (is(s, "read_messages")) {
        // No advance here: the first message of the list has not been played yet.
        if (key == '#')
            mailbox_next_message(r, false);
        else if (key == '*')
            enter(r, "menu");
    } else if (is(s, "next_message") || is(s, "read_short") || is(s, "read_env")) {
        listening_key(r, key);
    } else if (is(s, "call_back")) {
        if (key == '1')
            mailbox_leave_dialling(r, true, true, r.account, normalize_phone_number(r.domain, r.digits));
        else if (key == '*')
            enter(r, "next_message");
    } else if (is(s, "rec2")) {
        if (key == '#' || key == '*') {
            // The new recording becomes the whole list, for example "42:1", so the move and copy
            // keys treat it like a received message.
            r.message_list = str_from_int(r.current_message);
            append(r.message_list, S(":1"));
            enter(r, "move_mb2");
        }
    } else if (is(s, "move_mb2")) {
        move_mb2_key(r, key);
    } else if (is(s, "mm1")) {
        mm1_key(r, key);
    } else if (is(s, "mm2") || is(s, "mm3") || is(s, "cc2")) {
        if (key == '#' || key == '*')
            back_from_dialogue(r);
    } else if (is(s, "cc1")) {
        cc1_key(r, key);
    } else if (is(s, "move_mailbox")) {
        move_mailbox_key(r, key);
    } else if (is(s, "move_confirm")) {
        move_confirm_key(r, key);
    } else if (is(s, "move_rec1")) {
        if (key == '#')
            enter(r, "move_rec2");
        else if (key == '*')
            after_comment(r);
    } else if (is(s, "move_rec2")) {
        // The star throws away the comment by clearing the path stored when its recording began; #
        // keeps it.
        if (key == '*') {
            int row = first_row(r);
            if (row != 0 && row_exists(messages, row))
                set(messages, row, messages_comment, str(), true, false);
        }
        if (key == '#' || key == '*')
            after_comment(r);
    }
}
