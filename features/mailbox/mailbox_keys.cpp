// The mailbox keypad: the entry steps every key goes through, the dispatch
// by state, and the keys of the greeting, the PIN log-in, the main menu,
// the star-code entry, the greeting selection, the name and greeting
// dialogues, the PIN change and the review after recording. The message
// states are in message_menu.cpp.
//
// Wrong PINs: the domain's "mb_fail_count" are tolerated (3 when empty or
// 0, as for every PIN of the system); the next one ends the call with 486,
// and each is counted towards the caller's address being blacklisted.
#include "features/mailbox/mailbox_leg.h"

#include "calls/control/call_callbacks.h"
#include "calls/control/call_phases.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/control/wrong_pins.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/watch_permissions.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/mailbox/message_store.h"
#include "store/domain_export.h"
#include "store/schema_tables.h"
#include "store/table.h"

static bool is(const str& state, const char* name) { return equals_cstr(state, name); }
static void enter(mailbox_leg& r, const char* state) { mailbox_enter_state(r, S(state)); }
static bool is_digit_key(char key) { return key >= '0' && key <= '9'; }
static str key_text(char key)
{
    str out;
    append_char(out, static_cast<uint8_t>(key));
    return out;
}

// Ten seconds, restarted by pin_key on each key of a PIN entry.
static const int NOPIN_MS = 10000;

// Keys of the message states (message_menu.cpp).
void mailbox_message_key(mailbox_leg& r, char key);

static str setting(const mailbox_leg& r, const char* name)
{
    return get_account_setting(r.account, S(name));
}

// The owner's change by keypad, in the account change log.
static void log_change(mailbox_leg& r, const char* text)
{
    log_account_change(r.account, leg_ipadr_params(r.leg), S(text));
}

// The change log gets only the fixed text, never the value, so a new PIN stored through here is
// not passed to it.
static void set_and_log(mailbox_leg& r, const char* text, const char* name, const str& value)
{
    log_change(r, text);
    set_account_setting(r.account, S(name), value);
}

// Hands the call from the mailbox to the dial plan. The plan is always that of the mailbox's
// account, even where from_account is 0.
void mailbox_leave_dialling(mailbox_leg& r, bool owner, bool fax_off, int from_account,
                            const str& number)
{
    // Only the menu and star-code paths pass owner as true. A caller who leaves from the greeting
    // or after recording must not purge the owner's deleted messages.
    if (owner) {
        purge_deleted_messages(r.account);
        update_mwi_state(r.account);
        delete_temporary_messages(r.account);
    }
    if (fax_off)
        post_fax_detection(r.leg_id_text, false);
    dial_number(from_account, account_dial_plan(r.account), r.call, number);
    // The call now belongs to the dialled number, so the leg lets go of it. Callers must not use
    // r.call after this function returns.
    r.call = 0;
}

// --- greeting ------------------------------------------------------------------------------

bool mailbox_greeting_escape(mailbox_leg& r, const str& key)
{
    str callcell = get(domains, r.domain, domains_code_callcell);
    // The domain's code followed by the account name: code "*77" and account "201" give "*77201".
    // With no code this would be the bare account name, which is why both uses below test callcell
    // for empty first.
    str cell_code = callcell;
    append(cell_code, account_name(r.account));
    if (equals_cstr(key, "0")) {
        str destination = mailbox_escape_destination(r.domain, r.account);
        if (string_is_empty(destination))
            return false;
        mailbox_leave_dialling(r, false, true, r.account, normalize_phone_number(r.domain, destination));
        return true;
    }
    if (equals_cstr(key, "3")) {
        str caller = canonical_number(r.domain, name_addr_user_part(get(cobjs, r.call, cobjs_from)));
        if (!mailbox_offer_cell_phone(r.domain, r.account, caller) || string_is_empty(callcell))
            return false;
        mailbox_leave_dialling(r, false, true, r.account, cell_code);
        return true;
    }
    if (equals_cstr(key, "9")) {
        if (!equals_cstr(setting(r, "mailbox_escape9"), "true"))
            return false;
        // Switched off here already, so the dialling below passes fax_off as false.
        post_fax_detection(r.leg_id_text, false);
        if (string_is_empty(callcell))
            return false;
        mailbox_leave_dialling(r, false, false, 0, cell_code);
        return true;
    }
    return false;
}

// Escapes are tried before anything else, and a key they refuse falls through. With PIN "3141", a
// "3" that offers no cell phone becomes the first PIN digit, while one that does dials away and
// never reaches the PIN code.
static void greeting_key(mailbox_leg& r, char key)
{
    if (mailbox_greeting_escape(r, key_text(key)))
        return;
    if (key == '*') {
        str_clear(r.digits);
        enter(r, "ask_pin");
        return;
    }
    // In "anorec" there is no recording to start, so "#" goes on to the PIN entry below with no
    // digits.
    if (key == '#' && is(r.state, "announcement")) {
        // The beep replaces the greeting; its end starts the recording.
        post_dialog_state_set(r.leg, r.leg_id_text, S("$m/mb_beep.wav"), false, true, false, str(),
                              200, S("Ok"), false, str());
        return;
    }
    // With a PIN shorter than two characters the remaining keys leave the greeting playing; "*"
    // above still leads to the PIN prompt.
    if (string_length(setting(r, "mb_pin")) < 2)
        return;
    mailbox_stop_prompt(r);
    // The key that interrupts the greeting already counts as the first PIN digit, so a caller can
    // type the PIN straight over it.
    r.digits = is_digit_key(key) ? key_text(key) : str();
    enter(r, "wait_pin");
}

// Only "*" and digits act here. A digit is kept as the start of the PIN, as in greeting_key.
static void full_key(mailbox_leg& r, char key)
{
    if (key == '*') {
        str_clear(r.digits);
        enter(r, "ask_pin");
    } else if (is_digit_key(key)) {
        mailbox_stop_prompt(r);
        r.digits = key_text(key);
        enter(r, "ask_pin");
    }
}

// --- fax ------------------------------------------------------------------------------------

static void fax_key(mailbox_leg& r, char key)
{
    if (is(r.state, "fax")) {
        if (key != 'G')
            return;
        if (mailbox_log_wanted(r.domain, 5))
            mailbox_log(r.domain, 5, S("Received FAX T38 offer after CNG"));
        mailbox_start_fax(r, false);
        return;
    }
    if (key == 'F') {
        if (mailbox_log_wanted(r.domain, 5))
            mailbox_log(r.domain, 5, S("Received FAX CNG tone"));
        enter(r, "fax");
        return;
    }
    if (mailbox_log_wanted(r.domain, 5))
        mailbox_log(r.domain, 5, S("Received FAX T38 offer"));
    enter(r, "fax");
    mailbox_start_fax(r, false);
}

// --- PIN --------------------------------------------------------------------------------------

static void pin_key(mailbox_leg& r, char key)
{
    // The dispatcher has just cancelled "nopin", so this gives the caller a full new period after
    // each key.
    schedule_call_callback(r.call, NOPIN_MS, S("nopin"), str(), false);
    // No digits yet means this is the first key of the entry, the moment to silence the prompt.
    if (string_is_empty(r.digits))
        mailbox_stop_prompt(r);
    if (is_digit_key(key))
        append_char(r.digits, static_cast<uint8_t>(key));
    else if (key == '*')
        str_clear(r.digits);
    str pin = setting(r, "mb_pin");
    // The entry is judged as soon as it is as long as the stored PIN, or earlier on "#". With PIN
    // "1234" the fourth digit decides without "#", while "12#" is judged at once and counts as
    // wrong.
    if (key != '#' && string_length(r.digits) != string_length(pin))
        return;
    // The empty test matters when the account has no PIN: "#" alone would otherwise match it, both
    // being empty.
    if (!string_is_empty(r.digits) && equals(r.digits, pin)) {
        str_clear(r.digits);
        // With new messages waiting, the owner skips the menu and goes straight to them.
        enter(r, mailbox_new_count(r) > 0 ? "read_messages" : "menu");
        return;
    }
    str_clear(r.digits);
    count_wrong_pin_of_leg(r.leg);
    int limit = tolerated_wrong_pins(r.domain);
    int before = r.pin_failures;
    r.pin_failures = before + 1;
    // The count before this attempt is compared: with a limit of 3, attempts one to three see 0, 1
    // and 2 and may try again, and the fourth sees 3 and is hung up.
    if (before < limit) {
        enter(r, "wrong_pin");
        return;
    }
    r.pin_failures = 0;
    if (mailbox_log_wanted(r.domain, 3)) {
        str line;
        str_format3(line, "User %s failed %d times trying to access the mailbox. Hangup cobj %d",
                    format_arg_string(account_address(r.account)), format_arg_int(limit),
                    format_arg_int(r.call));
        mailbox_log(r.domain, 3, line);
    }
    hangup_call(r.call, 486, S("Busy Here"), false);
}

// A digit pressed during the wrong-PIN notice is kept as the first digit of the next attempt; any
// other key starts it empty.
static void wrong_pin_key(mailbox_leg& r, char key)
{
    r.digits = is_digit_key(key) ? key_text(key) : str();
    enter(r, "wait_pin");
}

// --- main menu, star codes, greetings ------------------------------------------------------

static void menu_key(mailbox_leg& r, char key)
{
    static const struct {
        char key;
        const char* state;
    } moves[] = {
        { '1', "read_messages" }, { '2', "pin_greet" }, { '3', "name_prerec" },
        { '4', "greet_prerec" },  { '5', "rec1" },      { '9', "greet_list" },
    };
    for (const auto& m : moves)
        if (m.key == key) {
            enter(r, m.state);
            return;
        }
    if (key == '8') {
        str code = get(domains, r.domain, domains_code_cm);
        // "8" works only if the domain has a code for it and the caller is the mailbox's own
        // account; otherwise the menu simply stays.
        if (!string_is_empty(code) && caller_is_account(r.domain, r.account, r.call))
            mailbox_leave_dialling(r, true, false, r.account, code);
    } else if (key == '*') {
        // The star is kept as part of the number, so the "#" test in starcode_key sees a code
        // beginning with "*".
        r.digits = S("*");
        enter(r, "starcode");
    }
}

// Collects a number until "#". Typing "*", "7", "2", "#" from the menu dials "*72".
static void starcode_key(mailbox_leg& r, char key)
{
    if (is_digit_key(key)) {
        append_char(r.digits, static_cast<uint8_t>(key));
    } else if (key == '*') {
        // A further star belongs to the number only directly after the domain's code_rec; at any
        // other point it cancels and returns to the menu.
        if (equals(r.digits, get(domains, r.domain, domains_code_rec)))
            append_char(r.digits, '*');
        else
            enter(r, "menu");
    } else if (key == '#') {
        // An entry without a leading star must name an account of the domain. If it does not,
        // nothing is dialled and the digits stay.
        if (string_char_at(r.digits, 0) == '*' || find_account(r.domain, r.digits) != 0)
            mailbox_leave_dialling(r, true, true, r.account, normalize_phone_number(r.domain, r.digits));
    }
}

// Compares whole words, so "1" is not found in a list holding only "10".
static bool in_word_set(const str& set, const str& word)
{
    for (const str& w : split(set, ' '))
        if (equals(w, word))
            return true;
    return false;
}

static void greet_list_key(mailbox_leg& r, char key)
{
    if (key == '0' || key == '9') {
        log_change(r, "Mailbox use name greeting");
        // One log entry covers two settings, hence no set_and_log. "personal" is emptied for both
        // keys, so a numbered greeting chosen earlier no longer applies, and only name_use
        // differs.
        set_account_setting(r.account, S("personal"), str());
        set_account_setting(r.account, S("name_use"), S(key == '0' ? "true" : "false"));
        enter(r, "menu");
    } else if (key >= '1' && key <= '5') {
        // Only a greeting that is listed as recorded can be chosen; another number leaves the
        // caller in the list.
        if (!in_word_set(setting(r, "personal_greetings"), key_text(key)))
            return;
        set_and_log(r, "Mailbox set personal greeting", "personal", key_text(key));
        enter(r, "menu");
    } else if (key == '*') {
        enter(r, "menu");
    }
}

static void main_state(mailbox_leg& r) { mailbox_enter_state(r, mailbox_main_state(r)); }

static void name_key(mailbox_leg& r, char key)
{
    // A reference, not a copy, so a state change shows through it. No branch may test s again
    // after calling enter.
    const str& s = r.state;
    if (is(s, "name_greet")) {
        if (key == '1') {
            enter(r, "name_prerec");
        } else if (key == '2') {
            set_and_log(r, "Mailbox don't use name", "name_use", S("false"));
            main_state(r);
        }
        return;
    }
    if (is(s, "name_rec")) {
        if (key == '#' || key == '*')
            enter(r, "name_postrec");
        return;
    }
    // Keys "1" to "8" work during playback as they do after it, so the owner need not hear the
    // recording out. "#" and "*" are left out because during playback they only return to the
    // review.
    bool review = is(s, "name_postrec") || (is(s, "name_play") && key >= '1' && key <= '8');
    if (review) {
        if (key == '1') {
            enter(r, "name_play");
        } else if (key == '2') {
            set_and_log(r, "Mailbox use name", "name_use", S("true"));
            main_state(r);
        } else if (key == '3') {
            enter(r, "name_prerec");
        } else if (key == '4') {
            // The setting goes off before the file is removed, so it does not stay "true" with the
            // recording gone.
            set_and_log(r, "Mailbox don't use name", "name_use", S("false"));
            remove_file(name_recording_path(r.account), true);
            main_state(r);
        } else if (key == '*' && is(s, "name_postrec")) {
            main_state(r);
        }
        return;
    }
    if (is(s, "name_play") && (key == '#' || key == '*'))
        enter(r, "name_postrec");
}

// Follows the same steps as name_key, but this dialogue works on personal greeting "1" alone; the
// other numbers are left as they are.
static void greeting_dialogue_key(mailbox_leg& r, char key)
{
    const str& s = r.state;
    if (is(s, "greet_rec")) {
        if (key == '#' || key == '*')
            enter(r, "greet_postrec");
        return;
    }
    bool review = is(s, "greet_postrec") || (is(s, "greet_play") && key >= '1' && key <= '8');
    if (review) {
        if (key == '1') {
            enter(r, "greet_play");
        } else if (key == '2') {
            set_and_log(r, "Mailbox use personal recording", "personal", S("1"));
            main_state(r);
        } else if (key == '3') {
            enter(r, "greet_prerec");
        } else if (key == '4') {
            remove_file(personal_greeting_path(r.account, S("1")), true);
            str kept;
            // Rebuilds the list without "1": "1 3 5" becomes "3 5", and "1" alone becomes empty.
            // Empty words from doubled spaces are dropped too.
            for (const str& w : split(setting(r, "personal_greetings"), ' ')) {
                if (string_is_empty(w) || equals_cstr(w, "1"))
                    continue;
                if (!string_is_empty(kept))
                    append_char(kept, ' ');
                append(kept, w);
            }
            set_account_setting(r.account, S("personal_greetings"), kept);
            main_state(r);
        } else if (key == '*' && is(s, "greet_postrec")) {
            main_state(r);
        }
        return;
    }
    if (is(s, "greet_play") && (key == '#' || key == '*'))
        enter(r, "greet_postrec");
}

// A size that reads as 0 or less gives 4 digits.
static int new_pin_length(int domain)
{
    int n = to_int(get(domains, domain, domains_mb_pinsize));
    return n <= 0 ? 4 : n;
}

static void pin_change_key(mailbox_leg& r, char key)
{
    const str& s = r.state;
    if (is(s, "pin_greet")) {
        if (is_digit_key(key)) {
            // Assigned rather than appended: this drops digits left over when "*" in "pin_enter"
            // came back here, and makes the key the first digit of the new PIN. With a length of
            // 4, three more digits complete it.
            r.digits = key_text(key);
            enter(r, "pin_enter");
        } else if (key == '*') {
            enter(r, "menu");
        }
    } else if (is(s, "pin_enter")) {
        if (is_digit_key(key)) {
            append_char(r.digits, static_cast<uint8_t>(key));
            if (string_length(r.digits) == new_pin_length(r.domain))
                enter(r, "pin_verify");
        } else if (key == '*') {
            enter(r, "pin_greet");
        }
    } else if (is(s, "pin_verify")) {
        if (key == '1') {
            // Until "1" confirms it, the new PIN exists only in r.digits, so nothing may touch
            // that between "pin_enter" and here. "*" discards it and the old PIN stays.
            set_and_log(r, "Mailbox set new PIN", "mb_pin", r.digits);
            str_clear(r.digits);
            enter(r, "menu");
        } else if (key == '*') {
            str_clear(r.digits);
            enter(r, "menu");
        }
    }
}

// --- after recording ------------------------------------------------------------------------

static void confirm_flag(mailbox_leg& r, const char* flag, const char* prompt)
{
    add_message_flag(r.current_message, S(flag));
    r.playlist = S(prompt);
    append(r.playlist, S(" space10"));
    mailbox_play_next(r);
}

// Needs r.call, so it has to run before the leg gives up the call.
static void deposit(mailbox_leg& r)
{
    set(cobjs, r.call, cobjs_sc, S("200"), true, false);
    mailbox_message_deposited(r, r.current_message);
}

static void recording_key(mailbox_leg& r, char key)
{
    if (is(r.state, "record")) {
        if (key == '*' || key == '#') {
            // 30 seconds for choosing what to do with the message, counted from the end of the
            // recording.
            schedule_call_callback(r.call, 30000, S("inactive"), str(), false);
            enter(r, "after_recording");
        } else if (key == 'S') {
            // Copied first, so that the hangup does not depend on what mailbox_on_hangup leaves in
            // r.call.
            int call = r.call;
            mailbox_on_hangup(r);
            hangup_call(call, 486, S("Busy Here"), false);
        }
        return;
    }
    switch (key) {
    case '0': {
        str destination = mailbox_escape_destination(r.domain, r.account);
        if (string_is_empty(destination))
            return;
        // The message is delivered before the call leaves, because mailbox_leave_dialling sets
        // r.call to 0.
        deposit(r);
        mailbox_leave_dialling(r, false, true, 0, normalize_phone_number(r.domain, destination));
        return;
    }
    case '1':
        // The recording is thrown away before the next state starts: "1" ends with "thanks2", "2"
        // goes on to "announcement3".
        delete_message(r.current_message);
        enter(r, "thanks2");
        return;
    case '2':
        delete_message(r.current_message);
        enter(r, "announcement3");
        return;
    case '3':
        confirm_flag(r, "urgent", "$a/mb_message_urgent.wav");
        return;
    case '4':
        confirm_flag(r, "private", "$a/mb_message_private.wav");
        return;
    case '9':
        deposit(r);
        enter(r, "thanks");
        return;
    default:
        return; // "5" to "8" and the rest mean nothing here
    }
}

// --- dispatch -----------------------------------------------------------------------------------

static bool one_of(const str& state, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (is(state, n))
            return true;
    return false;
}

void mailbox_on_dtmf(mailbox_leg& r, const str& dtmf)
{
    // Anything but a single character, the empty string included, is dropped before the timers are
    // touched, so it does not count as activity.
    if (string_length(dtmf) != 1) {
        if (mailbox_log_wanted(r.domain, 0)) {
            str line;
            str_format1(line, "Received unknown DTMF %s", format_arg_string(dtmf));
            mailbox_log(r.domain, 0, line);
        }
        return;
    }
    mailbox_arm_inactivity(r, 0);
    // Cancelled for every key in whatever state; only pin_key starts it again.
    cancel_call_callback_type(r.call, S("nopin"));
    char key = static_cast<char>(string_char_at(dtmf, 0));
    // Upper case lets the handlers test one form only, so "f" acts as "F".
    if (key >= 'a' && key <= 'z')
        key = static_cast<char>(key - 'a' + 'A');
    const str& s = r.state;
    bool greeting = one_of(s, { "announcement", "announcement2", "announcement3", "anorec", "full", "annfax" });
    // Fax keys must be picked out before the greeting handlers see them. In "announcement",
    // greeting_key would take an "F" for an ordinary key and could open the PIN entry.
    if (is(s, "fax") || (greeting && (key == 'F' || key == 'G'))) {
        fax_key(r, key);
    } else if (one_of(s, { "announcement", "anorec" })) {
        greeting_key(r, key);
    } else if (is(s, "full")) {
        full_key(r, key);
    } else if (one_of(s, { "wait_pin", "ask_pin" })) {
        pin_key(r, key);
    } else if (is(s, "wrong_pin")) {
        wrong_pin_key(r, key);
    } else if (is(s, "menu")) {
        menu_key(r, key);
    } else if (is(s, "greet_list")) {
        greet_list_key(r, key);
    } else if (is(s, "starcode")) {
        starcode_key(r, key);
    } else if (one_of(s, { "name_greet", "name_rec", "name_postrec", "name_play" })) {
        name_key(r, key);
    } else if (one_of(s, { "greet_rec", "greet_postrec", "greet_play" })) {
        greeting_dialogue_key(r, key);
    } else if (one_of(s, { "pin_greet", "pin_enter", "pin_verify" })) {
        pin_change_key(r, key);
    } else if (one_of(s, { "record", "after_recording" })) {
        recording_key(r, key);
    } else if (one_of(s, { "read_messages", "next_message", "read_short", "read_env", "call_back", "rec2",
                           "move_mailbox", "move_mb2", "mm1", "mm2", "mm3", "cc2", "cc1",
                           "move_confirm", "move_rec1", "move_rec2" })) {
        mailbox_message_key(r, key);
    }
    // name_prerec, greet_prerec, rec1, thanks, thanks2, message_deleted and
    // the other greetings without a fax key ignore keys.
}
