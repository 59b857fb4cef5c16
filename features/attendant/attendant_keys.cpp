// The caller's keys on an attendant call: the steps every key takes (music
// while typing, the call's "loop", the timers), then the meaning of the key
// in the state it came in, then the inter-digit timer. Plain calls to an
// extension come through here too; their empty attendant configuration
// makes every attendant-only step a no-op.
#include "features/attendant/attendant_digits.h"

#include <set>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/wrong_pins.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/attendant/greetings.h"
#include "features/feature_seams.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Means "arm nothing" in anonymous_intercept, which compares the timeouts with it, so it is not a
// duration to wait for.
const int NO_TIMER = 100000;
// Applies when the attendant sets no digit timeout, which includes calls without an attendant.
const int DEFAULT_DIGIT_TIMEOUT_S = 3;
const int IN_CALL_KEY_TIMEOUT_S = 5;

// Gives an empty string without an attendant, so callers can test the value alone and need no
// check of the row.
str column_of(const attendant_leg& r, const table_column& column)
{
    return r.attendant_row != 0 ? get(attendants, r.attendant_row, column) : str();
}

bool in(const attendant_leg& r, const char* state) { return equals_cstr(r.state, state); }
void enter(attendant_leg& r, const char* state) { attendant_set_state(r, S(state)); }

// The caller has already built the line, so this suits fixed texts; lines with arguments check the
// level first and format afterwards.
void log_line(const attendant_leg& r, int level, const str& line)
{
    if (attendant_log_wanted(r, level))
        attendant_log(r, level, line);
}

str caller_number(const attendant_leg& r)
{
    return canonical_number(r.domain, name_addr_user_part(get(cobjs, r.call, cobjs_from)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// --- every key -------------------------------------------------------------------------

void music_while_typing(attendant_leg& r)
{
    // Without a muting setting an empty source is posted. Otherwise the attendant's own music goes
    // on at a gain worked out from the setting and the music's volume, which starts at 100.
    str muting = column_of(r, attendants_muting);
    if (string_is_empty(muting)) {
        post_play_music(r.leg_call_id, str(), str(), 0, -512);
        return;
    }
    str file, seek;
    int volume = 100;
    attendant_music_source(r, file, seek, volume);
    post_play_music(r.leg_call_id, file, seek, attendant_muted_gain(to_int(muting), volume), -128);
}

// --- results of the classifiers ---------------------------------------------------------

void digit_result(attendant_leg& r, const str& result)
{
    // A result that matches none of these changes nothing. The digits are emptied for the name
    // search because that search collects its own keys in the same buffer.
    if (equals_cstr(result, ATTENDANT_INPUT_NAME)) {
        str_clear(r.digits);
        enter(r, ATTENDANT_STATE_SEARCH_NAME);
    } else if (equals_cstr(result, ATTENDANT_INPUT_CODE)) {
        attendant_proceed(r);
    } else if (equals_cstr(result, ATTENDANT_INPUT_SPECIAL)) {
        enter(r, ATTENDANT_STATE_SELECT_NAME);
    } else if (equals_cstr(result, ATTENDANT_INPUT_MAILBOX)) {
        attendant_send_to_mailbox(r, S("unconditional"), 0);
    } else if (equals_cstr(result, ATTENDANT_INPUT_REDIRECT)) {
        attendant_dial_target_name(r);
    } else if (equals_cstr(result, ATTENDANT_INPUT_LANGUAGE)) {
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    }
}

// A non-digit key while a number may be typed. "*#" opens "special" only
// while they are the first such keys: the buffer is cleared by the name
// search alone.
void special_key(attendant_leg& r, char key)
{
    // On a plain call such a key is dropped, and neither the buffer nor the state changes.
    if (r.attendant_row == 0)
        return;
    // "*" alone leaves the buffer at "*" and goes back to the extension prompt; a following "#"
    // makes it "*#" and opens the special state. "**#" does not match.
    append_char(r.digits, static_cast<uint8_t>(key));
    if (equals_cstr(r.digits, ATTENDANT_SPECIAL_PREFIX)) {
        enter(r, ATTENDANT_STATE_SPECIAL);
        return;
    }
    str_clear(r.target_name);
    enter(r, ATTENDANT_STATE_ASK_EXTENSION);
}

// The first key of a number; star_fallback: "*" typed as a digit, whose
// no-result case is the special key on an auto attendant.
void first_key(attendant_leg& r, char key, bool star_fallback)
{
    attendant_stop_prompt(r);
    // The number is replaced, not extended, so what was left of an earlier attempt cannot become
    // its first digits.
    r.target_name = str_from_bytes(&key, 1);
    // Some numbers are complete after one key. With no result the state becomes "wait digits", for
    // which closing_step then arms the inter-digit timer.
    str result = attendant_classify_digits(r, key);
    if (!string_is_empty(result)) {
        digit_result(r, result);
        return;
    }
    if (star_fallback && r.attendant_row != 0)
        special_key(r, key);
    else
        enter(r, ATTENDANT_STATE_WAIT_DIGITS);
}

void entry_state_key(attendant_leg& r, char key)
{
    // "F" can begin a number here but not continue one: wait_digits_key has no case for it.
    if (is_digit(key) || key == 'F' || key == 'f') {
        first_key(r, key, false);
    } else if (key == '*' && equals_cstr(column_of(r, attendants_special_key), "false")) {
        // "*" is part of a number only when the attendant sets its special key to "false"; with an
        // empty setting it stays a special key.
        first_key(r, key, true);
    } else {
        special_key(r, key);
    }
}

void special_state_key(attendant_leg& r, char key)
{
    append_char(r.digits, static_cast<uint8_t>(key));
    // Codes are compared only on "#", and against the whole buffer, which still begins with the
    // "*#" that opened this state. A code that does not match leaves the buffer and the state
    // alone, so further keys extend it.
    if (key != '#')
        return;
    // An unset IP code is ruled out first. The version code is compared directly, as the buffer
    // holds at least the "#" just added.
    str ip_code = ctrl_read_registry(SETTING_CODE_IPADR);
    if (!string_is_empty(ip_code) && equals(r.digits, ip_code))
        enter(r, ATTENDANT_STATE_SAY_IP);
    else if (equals(r.digits, ctrl_read_registry(SETTING_CODE_VERSION)))
        enter(r, ATTENDANT_STATE_SAY_VER);
}

void wait_digits_key(attendant_leg& r, char key)
{
    if (is_digit(key)) {
        // Keys 4, 1, 2 build "4", "41", "412", and the classifier is asked after each one, so the
        // number can be acted on as soon as it is recognised.
        append_char(r.target_name, static_cast<uint8_t>(key));
        str result = attendant_classify_digits(r, key);
        if (string_is_empty(result))
            enter(r, ATTENDANT_STATE_WAIT_DIGITS);
        else
            digit_result(r, result);
    } else if (key == '*') {
        str_clear(r.target_name);
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    } else if (key == '#') {
        // "#" ends the number. No result or a plain code goes ahead with what was typed; a more
        // specific result, such as the mailbox, is carried out instead.
        str result = attendant_classify_digits(r, key);
        if (string_is_empty(result) || equals_cstr(result, ATTENDANT_INPUT_CODE))
            attendant_proceed(r);
        else
            digit_result(r, result);
    }
}

// --- dial by name ----------------------------------------------------------------------

void restart_name_search(attendant_leg& r)
{
    // Old matches go together with the digits, or a later selection could pick from the previous
    // search.
    str_clear(r.name_matches);
    str_clear(r.digits);
    enter(r, ATTENDANT_STATE_SEARCH_NAME);
}

bool starts_at_once(const attendant_leg& r)
{
    // Where this holds, "*" and unlisted keys restart the name search instead of leading back to
    // the extension prompt.
    return equals_nocase_cstr(column_of(r, attendants_name_trigger), ATTENDANT_START);
}

void name_key(attendant_leg& r, char key)
{
    if (in(r, ATTENDANT_STATE_NAME_NOT_EXISTING))
        str_clear(r.digits);
    // Tested before the key is added, so the prompt stops at the first letter of a name and not
    // again for the following ones.
    if (string_is_empty(r.digits))
        attendant_stop_prompt(r);
    append_char(r.digits, static_cast<uint8_t>(key));
    str result = attendant_classify_name_digits(r, key);
    // A code result relies on the account in r.target. Zero means that no name fits: the digits
    // are dropped and the caller may begin again.
    if (equals_cstr(result, ATTENDANT_INPUT_CODE)) {
        if (r.target != 0) {
            r.target_name = account_name(r.target);
            attendant_proceed(r);
        } else {
            str_clear(r.digits);
            enter(r, ATTENDANT_STATE_NAME_NOT_EXISTING);
        }
    } else if (equals_cstr(result, ATTENDANT_INPUT_SPECIAL)) {
        enter(r, ATTENDANT_STATE_SELECT_NAME);
    } else if (equals_cstr(result, ATTENDANT_INPUT_REDIRECT)) {
        attendant_dial_target_name(r);
    } else if (equals_cstr(result, ATTENDANT_INPUT_LANGUAGE)) {
        str_clear(r.digits);
        enter(r, ATTENDANT_STATE_SEARCH_NAME);
    }
}

void search_state_key(attendant_leg& r, char key)
{
    if (is_digit(key)) {
        name_key(r, key);
    } else if (key == '*') {
        // "*" works in two steps: with digits typed it only erases them; with none it leaves for
        // the extension prompt, unless the attendant starts with the name search.
        if (string_is_empty(r.digits) && !starts_at_once(r)) {
            str_clear(r.target_name);
            enter(r, ATTENDANT_STATE_ASK_EXTENSION);
        } else {
            str_clear(r.digits);
            enter(r, ATTENDANT_STATE_SEARCH_NAME);
        }
    } else if (key == '#' && !string_is_empty(r.digits)) {
        // "#" ends a name early and searches with the digits so far. The matches are stored as a
        // list of words from which select_state_key picks; with nothing typed, "#" does nothing.
        std::map<int, str> found;
        attendant_find_names(r.attendant_row, r.domain, found, r.digits);
        attendant_store_name_matches(r.name_matches, found);
        enter(r, ATTENDANT_STATE_SELECT_NAME);
    }
}

void select_state_key(attendant_leg& r, char key)
{
    if (key >= '1' && key <= '9') {
        // Choices count from 1 and the stored words from 0, so key "3" reads word 2. A word that
        // gives 0 is no choice, and the caller stays in the list.
        r.target = to_int(service_leg_word(r.name_matches, key - '1'));
        if (r.target != 0) {
            r.target_name = account_name(r.target);
            attendant_proceed(r);
        }
    } else if (key == '0' || starts_at_once(r)) {
        // "0" always searches again. "*" and "#" do so only where the name search is the start,
        // and otherwise return to the extension prompt.
        restart_name_search(r);
    } else {
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    }
}

// --- busy and no answer ----------------------------------------------------------------

void request_callback(attendant_leg& r)
{
    // Without a new row the state stays, so the caller is not told that a callback is active.
    int row = create_row(autocallback, false);
    if (row == 0)
        return;
    // The request is stored as active at once only if the target has no leg now; with a call
    // running it is stored as inactive.
    bool has_call = count(legs, legs_ext.name, str_from_int(r.target)) != 0;
    str fuser = get(legs, r.leg, legs_ext);
    // An internal caller is stored by account name, an outside one by the canonical number from
    // the From header.
    str number = string_is_empty(fuser) ? caller_number(r) : account_name(to_int(fuser));
    set(autocallback, row, autocallback_active, S(has_call ? "false" : "true"), false, false);
    set(autocallback, row, autocallback_fuser, fuser, false, false);
    set(autocallback, row, autocallback_number, number, false, false);
    set(autocallback, row, autocallback_tuser, str_from_int(r.target), false, false);
    set(autocallback, row, autocallback_ts, format_sec_ms(call_time_now()), false, false);
    // The row is written to its file only after all its columns are set, so no half-filled request
    // is stored.
    write_row(autocallback, row, true);
    enter(r, ATTENDANT_STATE_CALLBACK_ACTIVE);
}

// "3" in "ask_cb2": the first cell phone that may be called. True when the
// offer held, which skips the closing step even if no phone qualified.
bool call_cell_phone(attendant_leg& r)
{
    if (!is_extension(r.target) || !in(r, ATTENDANT_STATE_ASK_CB2) ||
        !mailbox_offer_cell_phone(r.domain, r.target, caller_number(r)))
        return false;
    for (int row : find_rows(cells, cells_user.name, str_from_int(r.target))) {
        if (equals_cstr(get(cells, row, cells_out), "false"))
            continue;
        str number = get(cells, row, cells_number);
        // The call is detached from this leg before the outside call takes it over. With r.call at
        // 0, later steps such as closing_step leave it alone.
        int call = r.call;
        set_leg_extension(call, r.target, S("extcall"), 0);
        r.call = 0;
        extcall outside;
        extcall_leg_create(outside, call, 0);
        extcall_on_dial(outside, number);
        extcall_leg_destroy(outside);
        break;
    }
    return true;
}

// False when the closing step is to be skipped.
bool callback_offer_key(attendant_leg& r, char key)
{
    if (key == '1') {
        request_callback(r);
    } else if (key == '2') {
        if (voicemail_enabled(r.target))
            attendant_send_to_mailbox(r, S("deflection"), 0);
    } else if (key == '3') {
        // When the offer does not hold, this returns true and the key ends in the closing step
        // like an ignored one.
        return !call_cell_phone(r);
    } else if (key == '*' && r.attendant_row != 0) {
        str_clear(r.target_name);
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    }
    return true;
}

// --- PIN entry -------------------------------------------------------------------------

int wrong_pins(const attendant_leg& r) { return to_int(get(cobjs, r.call, cobjs_i8)); }

// One wrong PIN: counted against the caller's source; past the domain's
// tolerance the dialogue ends like a failed action.
void wrong_pin(attendant_leg& r)
{
    // During PIN entry name_matches holds the digits typed; emptying it makes the next key start a
    // new guess.
    str_clear(r.name_matches);
    str source = count_wrong_pin_of_leg(r.leg);
    // The count is kept on the call and lasts until a correct PIN clears it. With a limit of 3,
    // failures 1 to 3 lead to the wrong-PIN state and the fourth to the failed state.
    int failures = wrong_pins(r) + 1;
    int limit = tolerated_wrong_pins(r.domain);
    set(cobjs, r.call, cobjs_i8, str_from_int(failures), false, false);
    if (failures <= limit) {
        enter(r, ATTENDANT_STATE_ACTION_WRONG_PIN);
        return;
    }
    if (attendant_log_wanted(r, 3)) {
        str line;
        str_format3(line, "Attendant: PIN of %s failed %d times from %s, ending the call",
                    format_arg_string(account_address(r.target)), format_arg_int(failures),
                    format_arg_string(source));
        attendant_log(r, 3, line);
    }
    enter(r, ATTENDANT_STATE_ACTION_FAILED);
}

void pin_key(attendant_leg& r, char key)
{
    if (is_digit(key)) {
        attendant_stop_prompt(r);
        append_char(r.name_matches, static_cast<uint8_t>(key));
        // The entry is compared after each digit, so a correct PIN runs the action without "#". An
        // empty PIN setting cannot match, as at least one digit has been added by then.
        str pin = get_account_setting(r.target, S("mb_pin"));
        if (equals(r.name_matches, pin)) {
            set(cobjs, r.call, cobjs_i8, str(), false, false);
            attendant_run_action(r);
        } else if (string_length(r.name_matches) >= 4 &&
                   string_length(r.name_matches) > string_length(pin)) {
            // A wrong entry closes by itself once it is longer than the PIN and has at least four
            // digits: at the seventh digit for a six-digit PIN, at the fourth for a two-digit one.
            wrong_pin(r);
        }
    } else if (key == '*') {
        // Starting over with "*" does not count as a wrong PIN.
        str_clear(r.name_matches);
        enter(r, ATTENDANT_STATE_ACTION_PIN);
    } else if (key == '#') {
        // "#" after some digits closes a guess like any wrong entry.
        if (!string_is_empty(r.name_matches)) {
            wrong_pin(r);
            return;
        }
        // A "#" with nothing typed leads to the wrong-PIN state but is not counted.
        enter(r, ATTENDANT_STATE_ACTION_WRONG_PIN);
    }
}

// --- connected -------------------------------------------------------------------------

// The request's tag carries the caller's account name to the result.
void door_done(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    // Fits the callback type of the web client and passes on only the tag, the status code and the
    // body.
    door_open_result(tag, code, body);
}

void connected_key(attendant_leg& r, char key)
{
    // The address belongs to the extension called, while the request is tagged with the account of
    // the caller.
    str url = get_account_setting(r.target, S("door_url"));
    str caller_ext = get(legs, r.leg, legs_ext);
    // Only a caller of our own opens the door: anybody who reaches the
    // door extension through a trunk or an attendant would otherwise.
    if (key == '#' && string_is_empty(get(legs, r.leg, legs_cell_leg)) && !string_is_empty(url) &&
        !string_is_empty(caller_ext))
        http_client_request_url(r.domain, account_name(to_int(caller_ext)), url, door_done);
    // Armed for each key on a connected call, whether or not it asked for the door.
    attendant_arm_timer(r, IN_CALL_KEY_TIMEOUT_S, S("on_dtmf_timeout"));
}

// --- the anonymous intercept -----------------------------------------------------------

// The ring group's desk phones and Teams entries: sorted, without repeats.
void add_ring_group(attendant_leg& r, contact_sets& group)
{
    std::set<str> names;
    for (const str& name : split(get_account_setting(r.target, S("hunt")), ' '))
        if (!string_is_empty(name))
            names.insert(name);
    for (const str& name : names) {
        int member = find_account(r.domain, name);
        if (!is_extension(member))
            continue;
        contact_sets c = account_contacts(member);
        // Only the SIP and external contacts of a member are merged; its push and app sets are
        // left out.
        resultset_insert_all(group.sip, c.sip);
        resultset_insert_all(group.external, c.external);
    }
}

// "#" in "ask2": the caller said their name; ring the extension. False
// when the closing step is to be skipped.
bool anonymous_intercept(attendant_leg& r)
{
    int call = r.call;
    contact_sets contacts = account_contacts(r.target);
    str caller = caller_number(r);
    bool cell_may_ring = false;
    // Outside working hours the push contacts go and the app registrations are taken out of the
    // SIP set, so the app does not ring. cell_may_ring stays false as well.
    if (!cell_phone_in_hours(r.target)) {
        if (attendant_log_wanted(r, 8)) {
            str line;
            str_format1(line, "Extension %s is outside of working hours",
                        format_arg_string(account_name(r.target)));
            attendant_log(r, 8, line);
        }
        resultset_clear(contacts.push);
        resultset_erase_all(contacts.sip, contacts.app);
    } else {
        cell_may_ring = cell_phone_for_caller(r.target, caller);
    }
    resultset cell_rows = find_rows(cells, cells_user.name, str_from_int(r.target));
    str cell_time = get_account_setting(r.target, S("cell_time"));
    int cell_delay = to_int(cell_time);
    // A cell phone rings only where the extension has one and a time for
    // it: without, the caller would wait in "ask3" with nothing ringing.
    bool cells_set = cell_may_ring && !resultset_empty(cell_rows) && !string_is_empty(cell_time);
    // A cell phone that may ring is enough to go on without a registration.
    if (contact_sets_empty(contacts) && !cells_set) {
        log_line(r, 5, S("Attendant: Registration lost while anonymous call intercept"));
        attendant_destination_unavailable(r);
        return false;
    }
    contact_sets group;
    contact_sets_init(group);
    if (attendant_hunt_condition_met(r))
        add_ring_group(r, group);
    bool internal = !string_is_empty(get(legs, r.leg, legs_ext));
    // Checked before any timer is armed or the call is set to alerting, so a refusal here has
    // nothing of that kind to undo.
    if (!extension_accepts_call(r.target, true, false, internal)) {
        log_line(r, 5, S("Attendant: Extension has too many calls to complete anonymous intercept"));
        attendant_destination_unavailable(r);
        return false;
    }
    str forward;
    // The forward stays empty unless its condition holds and the number is set, and an empty
    // forward means "none" below.
    if (forward_condition_met(r.domain, r.target, get_account_setting(r.target, S("cfn_times")),
                              r.leg, get_account_setting(r.target, S("cfn_numbers"))))
        forward = normalize_phone_number(r.domain, get_account_setting(r.target, S("cfn")));
    int mailbox = extension_mailbox_timeout(r.target);
    int no_answer = extension_no_answer_timeout(r.target);
    // The one no-answer timeout goes either to the forward or to the plain no-answer step. With 20
    // seconds and a forward, forward_time is 20 and no_answer_time is NO_TIMER; without a forward
    // it is the other way round.
    int forward_time = string_is_empty(forward) ? NO_TIMER : no_answer;
    int no_answer_time = string_is_empty(forward) ? no_answer : NO_TIMER;
    // The mailbox timer takes the place of the no-answer timer, while the forward timer is armed
    // independently and may run beside it.
    if (mailbox != NO_TIMER)
        attendant_arm_timer(r, mailbox, S(ATTENDANT_TIMER_MAILBOX));
    else if (no_answer_time != NO_TIMER)
        attendant_arm_timer(r, no_answer_time, S(ATTENDANT_TIMER_NOANSWER));
    if (forward_time != NO_TIMER)
        attendant_arm_timer(r, forward_time, S(ATTENDANT_TIMER_EXTENSION));

    // The cell phones wait for their delay only while something else rings. With two contacts and
    // a delay of 10 the timer is armed; with no contacts, or a delay of 0, they are dialled
    // further down at once.
    uint64_t contact_count = contact_sets_count(contacts) + contact_sets_count(group);
    if (cells_set && contact_count != 0 && cell_delay > 0)
        attendant_arm_timer(r, cell_delay, S(ATTENDANT_TIMER_CELL));

    set_call_state(call, S(CALL_STATE_ALERTING));
    str display = get(user_alias, to_int(get(cobjs, call, cobjs_il)), user_alias_text);
    if (string_is_empty(display))
        display = column_of(r, attendants_display);
    str mode = r.attendant_row != 0 ? column_of(r, attendants_from_header)
                                    : get_account_setting(r.target, S("from_header"));
    // Kept and written back after the legs are created, as in the intercom, so changes made on the
    // way do not stay on the call.
    str clip = get(cobjs, call, cobjs_clip);
    str from = hunt_caller_display(r.domain, call, r.target, display, mode);
    str to = account_name_addr(r.target, str());
    bool secure = equals_cstr(get(legs, r.leg, legs_sec), "true");
    // The extension's own melody wins, then one already on the call, and last the default for an
    // internal or outside caller.
    str melody = get_account_setting(r.target, S("melody"));
    if (!string_is_empty(melody))
        set(cobjs, call, cobjs_melody, melody, false, false);
    else if (string_is_empty(get(cobjs, call, cobjs_melody)))
        set(cobjs, call, cobjs_melody, default_ring_melody(internal), false, false);
    // Read from the leg recorded on the call object, which need not be the leg that pressed the
    // key.
    str ppi = get(legs, to_int(get(cobjs, call, cobjs_leg)), legs_ppi);
    create_account_legs(contacts, call, r.leg, from, to, ppi, r.target, secure, false);
    if (!contact_sets_empty(group)) {
        // Group phones are shown a diversion from this extension. It is set only if the call has
        // none, and cleared after their legs are created; an existing diversion is kept.
        bool divert = string_is_empty(get(cobjs, call, cobjs_diversion));
        if (divert)
            dial_service_hooks.mailbox_set_diversion(call, r.target, S("unconditional"));
        create_account_legs(group, call, r.leg, from, to, ppi, r.target, secure, false);
        if (divert)
            set(cobjs, call, cobjs_diversion, str(), false, false);
    }
    set(cobjs, call, cobjs_clip, clip, false, false);
    // The counterpart of the cell timer above: the same rows are dialled now when there is nothing
    // to wait for.
    if (cells_set && (contact_count == 0 || cell_delay == 0))
        for (int row : cell_rows)
            if (!equals_cstr(get(cells, row, cells_out), "false"))
                attendant_dial_cell_phone(r, get(cells, row, cells_number));
    enter(r, ATTENDANT_STATE_ASK3);
    return true;
}

// --- the closing step ------------------------------------------------------------------

void arm_digit_timer(attendant_leg& r)
{
    // An empty setting gives 3 seconds, "5" gives 5, and text that is no number gives 0.
    str setting = column_of(r, attendants_digit_timeout);
    int seconds = string_is_empty(setting) ? DEFAULT_DIGIT_TIMEOUT_S
                  : is_number(setting)     ? to_int(setting)
                                           : 0;
    // "#" is the key the timer is armed with: in "wait digits" it ends the number and in the name
    // search it starts the search, so a caller who stops typing gets the same result as one who
    // presses it.
    attendant_arm_press_timer(r, seconds, S("#"));
}

void closing_step(attendant_leg& r, const str& key)
{
    // This looks at the state after the key was handled, so a first digit that has just opened
    // "wait digits" arms the timer too.
    if (in(r, ATTENDANT_STATE_WAIT_DIGITS) ||
        (in(r, ATTENDANT_STATE_SEARCH_NAME) && !string_is_empty(r.digits))) {
        arm_digit_timer(r);
        return;
    }
    // Handling the key may have given the call away, as the cell phone offer does.
    if (r.call == 0)
        return;
    attendant_arm_press_timer(r, 0, str());
    if (attendant_log_wanted(r, 8)) {
        str line;
        // In a secret state the log shows "x" in place of the key, so PIN digits do not end up in
        // it.
        str_format2(line, "Attendant: Ignoring the DTMF %s in the state %s",
                    format_arg_string(attendant_state_is_secret(r.state) ? S("x") : key),
                    format_arg_string(r.state));
        attendant_log(r, 8, line);
    }
}

bool is_one_of(const str& state, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (equals_cstr(state, name))
            return true;
    return false;
}

} // namespace

// The list ends with nullptr because it is walked without a length; a new state has to go before
// it.
static const char* const secret_states[] = { ATTENDANT_STATE_ACTION_PIN,
                                             ATTENDANT_STATE_ACTION_WRONG_PIN,
                                             ATTENDANT_STATE_SPECIAL, nullptr };

bool attendant_state_is_secret(const str& state)
{
    for (const char* const* s = secret_states; *s != nullptr; s++)
        if (equals_cstr(state, *s))
            return true;
    return false;
}

// For callers that hold only the call's number. It uses the same list as
// attendant_state_is_secret, so an addition there covers both.
bool attendant_keys_are_secret(int call) { return call_state_is_any(call, secret_states); }

void attendant_on_dtmf(attendant_leg& r, const str& dtmf)
{
    // One key at a time: an empty string or several keys are logged and dropped before anything on
    // the call changes.
    if (string_length(dtmf) != 1) {
        if (attendant_log_wanted(r, 0)) {
            str line;
            str_format1(line, "Attendant: Received unknown DTMF %s", format_arg_string(dtmf));
            attendant_log(r, 0, line);
        }
        return;
    }
    if (r.call == 0)
        return;
    char key = static_cast<char>(string_char_at(dtmf, 0));
    music_while_typing(r);
    set(cobjs, r.call, cobjs_loop, S("0"), false, false);
    // "F" leaves the running callbacks and the timeout as they are. For other keys the cancel has
    // to come first, or it would remove the timeout just armed.
    if (key != 'F') {
        cancel_call_callbacks(r.call, false);
        attendant_arm_timeout(r);
    }
    // A copy, so that a key during the welcome is treated as one at the extension prompt without
    // changing the state of the leg itself.
    str state = r.state;
    if (equals_cstr(state, ATTENDANT_STATE_WELCOME))
        state = S(ATTENDANT_STATE_ASK_EXTENSION);

    // Handlers that have already settled what happens next set this to false, which keeps the
    // closing step from touching their timers.
    bool closing = true;
    if (is_one_of(state, { ATTENDANT_STATE_ASK_EXTENSION, ATTENDANT_STATE_BLOCKED,
                           ATTENDANT_STATE_BUSY, ATTENDANT_STATE_NO_ANSWER,
                           ATTENDANT_STATE_NOT_EXISTING })) {
        entry_state_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_SPECIAL)) {
        special_state_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_WAIT_DIGITS)) {
        wait_digits_key(r, key);
    } else if (is_one_of(state, { ATTENDANT_STATE_SEARCH_NAME, ATTENDANT_STATE_NAME_NOT_EXISTING })) {
        search_state_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_SELECT_NAME)) {
        select_state_key(r, key);
    } else if (attendant_is_ringing(state)) {
        // While a phone rings only "*" on an attendant has a meaning. The ringing is stopped
        // before the prompt returns, so that no phone rings on behind the menu.
        if (key == '*' && r.attendant_row != 0) {
            str_clear(r.target_name);
            attendant_stop_ringing(r);
            enter(r, ATTENDANT_STATE_ASK_EXTENSION);
        }
    } else if (is_one_of(state, { ATTENDANT_STATE_ASK_CB, ATTENDANT_STATE_ASK_CB2 })) {
        closing = callback_offer_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_ACTION_PIN)) {
        pin_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_CONNECTED)) {
        connected_key(r, key);
    } else if (equals_cstr(state, ATTENDANT_STATE_ASK2)) {
        // Other keys in this state fall through to the closing step and are logged as ignored.
        if (key == '#')
            closing = anonymous_intercept(r);
    }
    if (closing)
        closing_step(r, dtmf);
}
