// Moving an attendant call from state to state: the welcome, entering a
// state with its time bucket and background music, the state's prompt list
// and the response it goes out with, the ringing code of a caller's leg,
// and the owner of a cell-phone number.
//
// Entering a state (attendant_set_state):
//   time bucket: "dt" for "connected"; "dr" while a destination rings
//   ("noise", "findapp", "ringing", "redirecting", "ring_redirect"); "dw"
//   otherwise. On a change only: the name recording of "ask2" stops, the
//   "press" timer goes, and the music fades in (welcome, menu) or down to
//   the attendant's "muting" level (every other state; off without one).
//   Then "ask2" answers and records, "ring_redirect" prompts the called
//   party, "connected" plays nothing, and every other state posts its list,
//   again even when the state did not change, so that it replays.
#include "features/attendant/attendant_calls.h"
#include "features/feature_seams.h"

#include <climits>

#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/leg_responses.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/schedules/service_flags.h"
#include "features/attendant/greetings.h"
#include "net/interfaces.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "store/domain_export.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// A root name server: routable from anywhere, stable for decades.
unsigned char attendant_ip_probe[4] = { 198, 41, 0, 4 };




// The attendant's column; "" on a call to an extension (row 0).
static str setting(int attendant_row, const table_column& column)
{
    return attendant_row == 0 ? str() : get(attendants, attendant_row, column);
}

static str setting(int attendant_row, const char* column)
{
    return attendant_row == 0 || column == nullptr ? str()
                                                    : get(attendants, attendant_row, S(column));
}

// Appends the blank-separated items of text with one blank before each, so
// that empty items leave no gap.
static void add_items(str& list, const str& items)
{
    int n = string_length(items);
    const char* p = str_peek(items);
    int i = 0;
    while (i < n && p[i] == ' ')
        i++;
    if (i == n)
        return;
    if (!string_is_empty(list))
        append_char(list, ' ');
    append(list, i == 0 ? items : substr_from(items, i));
}

static void add_items(str& list, const char* items) { add_items(list, S(items)); }

static bool state_is(const str& state, const char* const* names)
{
    for (; *names != nullptr; names++)
        if (equals_cstr(state, *names))
            return true;
    return false;
}

static const char* const ringing_states[] = { ATTENDANT_STATE_NOISE,         ATTENDANT_STATE_FINDAPP,
                                              ATTENDANT_STATE_RINGING,       ATTENDANT_STATE_REDIRECTING,
                                              ATTENDANT_STATE_RING_REDIRECT, nullptr };
// States whose prompt audio the server side keeps cached.
static const char* const cached_states[] = { ATTENDANT_STATE_NOISE, ATTENDANT_STATE_FINDAPP,
                                             ATTENDANT_STATE_RINGING, ATTENDANT_STATE_WAIT, nullptr };

// --- music ------------------------------------------------------------------------

// Gains go to the server side as an int; settings are free text, so the
// product is taken in 64 bits and bounded (muting 100 at volume 400 alone
// passes 2^31 before the division).
static int bounded_gain(int32_t percent_a, int32_t percent_b, int64_t divisor)
{
    int64_t product;
    bool negative = (percent_a < 0) != (percent_b < 0);
    if (__builtin_mul_overflow(static_cast<int64_t>(percent_a) * 65536, percent_b, &product))
        return negative ? INT_MIN : INT_MAX;
    int64_t gain = product / divisor;
    if (gain > INT_MAX)
        return INT_MAX;
    if (gain < INT_MIN)
        return INT_MIN;
    return static_cast<int>(gain);
}

int attendant_music_gain(int volume) { return bounded_gain(volume, 1, 100); }

int attendant_muted_gain(int muting, int volume) { return bounded_gain(muting, volume, 10000); }

static void post_state_music(attendant_leg& r)
{
    str source, seek;
    int volume = 100;
    attendant_music_source(r, source, seek, volume);
    if (string_is_empty(source))
        return;
    if (equals_cstr(r.state, ATTENDANT_STATE_WELCOME) || equals_cstr(r.state, ATTENDANT_STATE_ASK_EXTENSION)) {
        // A slow fade-in.
        post_play_music(r.leg_call_id, source, seek, attendant_music_gain(volume), 4);
        return;
    }
    str muting = setting(r.attendant_row, attendants_muting);
    if (string_is_empty(muting)) {
        post_play_music(r.leg_call_id, str(), str(), 0, -512);
        return;
    }
    int gain = attendant_muted_gain(to_int(muting), volume);
    post_play_music(r.leg_call_id, source, seek, gain, -128);
}

// --- entering a state -------------------------------------------------------------

// Names of "ask2" recordings. The count starts again at every start, so a
// later caller's name overwrites an earlier one's. The files hold callers'
// voices: only the called party's prompt plays them, no web route serves
// them.
static int anonymous_recordings = 0;

static void start_name_recording(attendant_leg& r)
{
    if (string_is_empty(r.name_recording))
        str_format1(r.name_recording, "recordings/anonymous%d.wav",
                    format_arg_int(anonymous_recordings++));
    post_dialog_state_set(r.leg, r.leg_call_id, str(), false, false, false, str(), 200,
                          reason_ok, false, str());
    post_set_recording(r.leg_call_id, S(ATTENDANT_RECNAME), r.name_recording, S("ulaw"), false,
                       str());
}

void attendant_set_state(attendant_leg& r, const str& state)
{
    if (equals_cstr(state, ATTENDANT_STATE_CONNECTED)) {
        set_call_state(r.call, S(CALL_STATE_CONNECTED));
        update_call_times(r.call, S("dt"));
    } else {
        update_call_times(r.call, S(state_is(state, ringing_states) ? "dr" : "dw"));
    }
    bool changed = !equals(state, r.state);
    if (changed && equals_cstr(r.state, ATTENDANT_STATE_ASK2))
        post_set_recording(r.leg_call_id, S(ATTENDANT_RECNAME), str(), str(), false, str());
    r.state = state;
    if (changed) {
        attendant_arm_press_timer(r, 0, str());
        post_state_music(r);
    }
    if (equals_cstr(state, ATTENDANT_STATE_ASK2)) {
        if (changed)
            start_name_recording(r);
        return;
    }
    if (equals_cstr(state, ATTENDANT_STATE_RING_REDIRECT)) {
        int other = find_other_leg(r.call, r.leg);
        if (other != 0)
            attendant_answer_other_leg(r, get(legs, other, legs_id),
                                       attendant_called_party_prompt(r));
        return;
    }
    if (equals_cstr(state, ATTENDANT_STATE_CONNECTED))
        return;
    attendant_play_prompt(r, attendant_state_prompt(r));
}

// --- posting a list ---------------------------------------------------------------

bool attendant_play_prompt(attendant_leg& r, const str& list)
{
    // The state table says how each state answers and whether it loops; a
    // state without a row answers 200 and plays once.
    const attendant_state_row* row = attendant_state_of(r.state);
    int code = 200;
    if (row != nullptr && row->response == ATTENDANT_RESPONSE_TRYING)
        code = 100;
    else if (row != nullptr && row->response == ATTENDANT_RESPONSE_RINGING)
        code = ringing_response_code(r.leg);
    const str& reason =
        code == 180 ? reason_ringing : code >= 200 ? reason_ok : reason_session_progress;
    bool loop = row != nullptr && row->loops;
    post_dialog_state_set(r.leg, r.leg_call_id, list, loop, !loop, state_is(r.state, cached_states),
                          str(), code, reason, false, str());
    return true;
}

int ringing_response_code(int leg)
{
    int trunk = to_int(get(legs, leg, legs_trunk));
    if (trunk != 0)
        return equals_nocase_cstr(get(trunks, trunk, trunks_ring180), "true") ? 180 : 183;
    if (to_int(get(legs, leg, legs_ext)) != 0)
        return equals_nocase_cstr(ctrl_read_registry(SETTING_RING180), "true") ? 180 : 183;
    return 183;
}

// --- prompt lists -----------------------------------------------------------------

str attendant_pause_prompt(const str& gap)
{
    switch (string_is_empty(gap) ? 2 : to_int(gap)) {
    case 0: return prompt_space5;
    case 1: return prompt_space10;
    case 3: return S("space20 space10");
    case 4: return S("space20 space20");
    case 5: return S("space20 space20 space10");
    default: return prompt_space20;
    }
}

bool attendant_conditional_file(int domain, int attendant_row, const char* file_column,
                                const char* flag_column, str& file)
{
    str value = setting(attendant_row, file_column);
    if (string_is_empty(value))
        return false;
    if (flag_column == nullptr) {
        file = value;
        return true;
    }
    str flag = setting(attendant_row, flag_column);
    if (string_is_empty(flag))
        return false;
    int account = find_account(domain, flag);
    if (account == 0 || !equals_cstr(service_flag_state(account), "true"))
        return false;
    file = value;
    return true;
}

// The language option: the other of the attendant's two languages, and the
// press prompt of its key, both in that language's folder.
static str language_option(int call, int attendant_row, const str& keys)
{
    str second = setting(attendant_row, attendants_second_lang);
    int key = string_length(keys) == 1 ? string_char_at(keys, 0) : 0;
    if (key < '0' || key > '9' || string_is_empty(second))
        return str();
    str language = second;
    if (equals(get(cobjs, call, cobjs_lang), second)) {
        str first = setting(attendant_row, attendants_first_lang);
        if (!string_is_empty(first))
            language = first;
    }
    str out = S(" " ATTENDANT_AUDIO_PREFIX);
    append(out, language);
    append_cstr(out, "/bi_for_language.wav ");
    append(out, prompt_digits(keys, language));
    return out;
}

// One menu option from its prompt name, keys and gap texts.
static str menu_item(int call, int attendant_row, const str& name, const str& input, const str& gap)
{
    str keys = input;
    // A final pound key ends the entry and is not spoken.
    if (string_length(keys) > 0 && string_char_at(keys, string_length(keys) - 1) == '#')
        keys = str_left(keys, string_length(keys) - 1);
    if (string_is_empty(keys))
        return str();
    if (equals_cstr(name, ATTENDANT_LANG))
        return language_option(call, attendant_row, keys);
    if (string_is_empty(name))
        return str();
    str out = S(" ");
    append(out, attendant_pause_prompt(gap));
    append_cstr(out, " $a/");
    append(out, name);
    append_cstr(out, ".wav");
    str spelled = prompt_keypad_string_default(keys);
    if (!string_is_empty(spelled)) {
        append_char(out, ' ');
        append(out, spelled);
    }
    return out;
}

str attendant_menu_item_prompt(int call, int attendant_row, const char* prompt_column,
                               const char* input_column, const char* gap_column)
{
    return menu_item(call, attendant_row, setting(attendant_row, prompt_column),
                     setting(attendant_row, input_column), setting(attendant_row, gap_column));
}

static str welcome_prompt(const attendant_leg& r)
{
    static const char* const files[][2] = {
        { "wf1", "wc1" }, { "wf2", "wc2" }, { "wf3", "wc3" }, { "wf4", "wc4" }, { "wf5", "wc5" },
        { "wavfile", nullptr },
    };
    str list;
    for (const auto& f : files)
        if (attendant_conditional_file(r.domain, r.attendant_row, f[0], f[1], list))
            break;
    bool play_default = !equals_cstr(setting(r.attendant_row, attendants_play_def), "false");
    if (string_is_empty(list) && play_default) {
        str file = setting(r.attendant_row, attendants_def_file);
        if (string_is_empty(file)) {
            list = S(ATTENDANT_PROMPT_WELCOME_AUTO);
        } else {
            list = S("$a/");
            append(list, file);
        }
    }
    if (string_is_empty(list))
        return prompt_space5;
    add_items(list, attendant_pause_prompt(setting(r.attendant_row, attendants_def_gap)));
    return list;
}

static str menu_prompt(const attendant_leg& r)
{
    static const table_column* const options[10][3] = {
        { &attendants_prompt_0, &attendants_input_0, &attendants_gap_0 },
        { &attendants_prompt_1, &attendants_input_1, &attendants_gap_1 },
        { &attendants_prompt_2, &attendants_input_2, &attendants_gap_2 },
        { &attendants_prompt_3, &attendants_input_3, &attendants_gap_3 },
        { &attendants_prompt_4, &attendants_input_4, &attendants_gap_4 },
        { &attendants_prompt_5, &attendants_input_5, &attendants_gap_5 },
        { &attendants_prompt_6, &attendants_input_6, &attendants_gap_6 },
        { &attendants_prompt_7, &attendants_input_7, &attendants_gap_7 },
        { &attendants_prompt_8, &attendants_input_8, &attendants_gap_8 },
        { &attendants_prompt_9, &attendants_input_9, &attendants_gap_9 },
    };
    int row = r.attendant_row;
    str list;
    if (!equals_cstr(setting(row, attendants_se), "false"))
        add_items(list, equals_cstr(setting(row, attendants_completion), ATTENDANT_POUND)
                            ? ATTENDANT_PROMPT_ENTER_EXTENSION_POUND
                            : ATTENDANT_PROMPT_ENTER_EXTENSION);
    for (const auto& o : options)
        add_items(list, menu_item(r.call, row, setting(row, *o[0]), setting(row, *o[1]),
                                  setting(row, *o[2])));
    str trigger = setting(row, attendants_name_trigger);
    if (!equals_cstr(setting(row, attendants_sd), "false") && !string_is_empty(trigger)) {
        add_items(list, "space10 " ATTENDANT_PROMPT_DIAL_NAME);
        add_items(list, prompt_keypad_string_default(trigger));
    }
    if (!equals_cstr(setting(row, attendants_sl), "false") &&
        is_number(setting(row, attendants_timeout)) &&
        !string_is_empty(word_by_set(setting(row, attendants_operator), 0, S(" "))))
        add_items(list, "space10 " ATTENDANT_PROMPT_GENERAL_ASSISTANCE);
    add_items(list, prompt_space20);
    return list;
}

// The account's recorded name when it is an extension that has one and
// does not ask for its name to be spelled ("name_aa"); else the text
// spelled.
static str spoken_name(int account, const str& text)
{
    if (is_extension(account) && string_is_empty(get_account_setting(account, S("name_aa")))) {
        str file = name_recording_path(account);
        if (file_size(file) > 0)
            return file;
    }
    return prompt_keypad_string_default(text);
}

static str say_name_prompt(const attendant_leg& r)
{
    str list = S(ATTENDANT_PROMPT_SAY_EXTENSION);
    if (r.target != 0)
        add_items(list, spoken_name(r.target, r.target_name));
    return list;
}

static str select_name_prompt(const attendant_leg& r)
{
    str list;
    for (int i = 0;; i++) {
        str word = word_by_set(r.name_matches, i, S(" "));
        int account = to_int(word);
        if (account == 0)
            break;
        if (i > 0)
            add_items(list, prompt_space10);
        add_items(list, ATTENDANT_PROMPT_FOR);
        add_items(list, spoken_name(account, account_name(account)));
        add_items(list, prompt_name(i + 1));
    }
    add_items(list, prompt_space50);
    return list;
}

static str callback_offer_prompt(const attendant_leg& r, bool no_answer)
{
    str list = S(no_answer ? "$a/aa_no_answer.wav" : "$a/aa_busy_callback.wav");
    add_items(list, "space10 " ATTENDANT_PROMPT_RECEIVE_CALLBACK);
    if (voicemail_enabled(r.target))
        add_items(list, ATTENDANT_PROMPT_LEAVE_MESSAGE);
    if (no_answer && is_extension(r.target)) {
        str from = get(cobjs, r.call, cobjs_from);
        str caller = canonical_number(r.domain, name_addr_user_part(from));
        if (mailbox_offer_cell_phone(r.domain, r.target, caller))
            add_items(list, ATTENDANT_PROMPT_OFFER_CELLPHONE);
    }
    add_items(list, prompt_space50);
    return list;
}

static str say_ip_prompt(const attendant_leg& r)
{
    str list = S(ATTENDANT_PROMPT_YOUR_IP_IS);
    str own = get_ip_adr(str_from_bytes(attendant_ip_probe, 4));
    // Without an IPv4 route the address is left out rather than misspoken.
    if (string_length(own) == 4) {
        str language = get(cobjs, r.call, cobjs_lang);
        for (int i = 0; i < 4; i++) {
            if (i > 0)
                add_items(list, ATTENDANT_PROMPT_DOT);
            add_items(list, prompt_number(string_char_at(own, i), language));
        }
    }
    add_items(list, prompt_space50);
    return list;
}

static str wait_prompt(const attendant_leg& r)
{
    int seconds = to_int(setting(r.attendant_row, attendants_answer_wait));
    if (seconds < 1) {
        schedule_call_callback(r.call, 1000, S(ATTENDANT_TIMER_WAIT), str(), false);
        return prompt_noise;
    }
    schedule_call_callback(r.call, seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000,
                           S(ATTENDANT_TIMER_WAIT), str(), false);
    return account_ringback(r.target);
}

str attendant_state_prompt(attendant_leg& r)
{
    const attendant_state_row* row = attendant_state_of(r.state);
    if (row == nullptr) {
        if (attendant_log_wanted(r, 7)) {
            str line;
            str_format1(line, "Attendant: Unhandled state %s", format_arg_string(r.state));
            attendant_log(r, 7, line);
        }
        return str();
    }
    if (!row->built)
        return S(row->prompts);
    const str& s = r.state;
    if (equals_cstr(s, ATTENDANT_STATE_WAIT))
        return wait_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_WELCOME))
        return welcome_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_ASK_EXTENSION))
        return menu_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_SAY_NAME))
        return say_name_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_RINGING))
        return account_ringback(r.target);
    if (equals_cstr(s, ATTENDANT_STATE_ASK_CB) || equals_cstr(s, ATTENDANT_STATE_ASK_CB2))
        return callback_offer_prompt(r, equals_cstr(s, ATTENDANT_STATE_ASK_CB2));
    if (equals_cstr(s, ATTENDANT_STATE_SELECT_NAME))
        return select_name_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_SAY_IP))
        return say_ip_prompt(r);
    if (equals_cstr(s, ATTENDANT_STATE_SAY_VER))
        return prompt_keypad_string_default(S(telsrvd_version));
    return str();
}

// --- the welcome ------------------------------------------------------------------

void attendant_welcome(attendant_leg& r, const str& name, bool check_cell)
{
    update_call_times(r.call, str());
    disconnect_other_legs(r.call, r.leg, 486, reason_busy_here);
    cancel_call_callbacks(r.call, false);
    set_call_state(r.call, S(CALL_STATE_IDLE));

    r.target_name = name;
    str_clear(r.redirect_number);
    str_clear(r.name_recording);
    str_clear(r.name_matches);
    str_clear(r.digits);
    str_clear(r.transferred_by);
    r.target = 0;
    r.loop_count = 0;

    if (check_cell && attendant_cell_phone_caller(r))
        return;
    attendant_set_first_language(r);
    if (!string_is_empty(r.target_name)) {
        r.target = find_account(r.domain, r.target_name);
        attendant_connect_destination(r);
        return;
    }
    if (attendant_night_redirect(r))
        return;
    attendant_arm_timeout(r);
    if (r.attendant_row != 0 &&
        equals_nocase_cstr(setting(r.attendant_row, attendants_name_trigger), ATTENDANT_START)) {
        str_clear(r.digits);
        attendant_set_state(r, S(ATTENDANT_STATE_SEARCH_NAME));
        return;
    }
    // A trunk caller hears ringback for "answer_wait" before the answer.
    bool wait = !equals_cstr(get(cobjs, r.call, cobjs_state), CALL_STATE_CONNECTED) &&
                !string_is_empty(get(legs, r.leg, legs_trunk)) &&
                !string_is_empty(setting(r.attendant_row, attendants_answer_wait));
    set_call_state(r.call, S(CALL_STATE_CONNECTED));
    r.state = S(wait ? ATTENDANT_STATE_WAIT : ATTENDANT_STATE_WELCOME);
    update_call_times(r.call, S("dt"));
    attendant_play_prompt(r, attendant_state_prompt(r));
    if (r.attendant_row != 0)
        announce_caller(r.call,
                                                setting(r.attendant_row, attendants_announce));
}

// --- cell phones ------------------------------------------------------------------

static int cell_owner(int domain, const str& number)
{
    for (int row : find_rows(cells, cells_number.name, number)) {
        int account = to_int(get(cells, row, cells_user));
        if (account != 0 && account_domain(account) == domain)
            return account;
    }
    return 0;
}

int find_account_seven_digits(int domain, const str& number)
{
    // An empty caller number owns no cell phone, whatever rows lack one.
    if (string_is_empty(number))
        return 0;
    int account = cell_owner(domain, number);
    if (account == 0 && equals_cstr(get(domains, domain, domains_seven_digits), "true"))
        account = cell_owner(domain, str_right(number, 7));
    return account;
}
