// The end of a prompt on the caller's leg moves the dialogue on: the
// welcome leads to the menu and arms the operator timer, the menu repeats
// or loops back to the welcome until "welcome_loop" gives up, waiting
// prompts replay, the error prompts return to the menu (or end a plain
// extension call), and the closing prompts hang up.
#include "features/attendant/attendant_digits.h"

#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str column_of(const attendant_leg& r, const table_column& column)
{
    return r.attendant_row != 0 ? get(attendants, r.attendant_row, column) : str();
}

str operator_number(const attendant_leg& r)
{
    return service_leg_word(column_of(r, attendants_operator), 0);
}

void log_state(const attendant_leg& r, int level, const char* format, const str& value)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    attendant_log(r, level, line);
}

void enter(attendant_leg& r, const char* state) { attendant_set_state(r, S(state)); }

void menu_cycle(attendant_leg& r)
{
    str loops = column_of(r, attendants_welcome_loop);
    if (string_is_empty(loops)) {
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
        return;
    }
    r.loop_count++;
    // 0, a negative or a text that is no number is never reached: the
    // menu repeats for ever.
    if (r.loop_count == to_int(loops)) {
        attendant_loop_out(r);
        return;
    }
    enter(r, ATTENDANT_STATE_WELCOME);
}

void redirect(attendant_leg& r)
{
    log_state(r, 5, "Attendant: Redirecting to %s", r.redirect_number);
    str number = normalize_phone_number(r.domain, r.redirect_number);
    attendant_stop_fax_detection(r);
    post_play_music(r.leg_call_id, str(), str(), 0, -512);
    int call = r.call;
    r.call = 0;
    dial_number(r.target, account_dial_plan(r.target), call, number);
}

void hang_up(attendant_leg& r) { hangup_call(r.call, 486, S("Busy Here"), false); }

bool one_of(const str& state, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (equals_cstr(state, name))
            return true;
    return false;
}

} // namespace

void attendant_arm_operator_timer(attendant_leg& r)
{
    str timeout = column_of(r, attendants_timeout);
    if (is_number(timeout) && !string_is_empty(operator_number(r)))
        attendant_arm_timer(r, to_int(timeout), S(ATTENDANT_TIMER_OPERATOR));
}

void attendant_loop_out(attendant_leg& r)
{
    if (r.attendant_row == 0)
        return;
    attendant_arm_timer(r, 1,
                        S(string_is_empty(operator_number(r)) ? ATTENDANT_TIMER_LOOPOUT
                                                              : ATTENDANT_TIMER_OPERATOR));
}

void attendant_on_play_end(attendant_leg& r)
{
    if (r.call == 0)
        return;
    const str state = r.state;
    if (equals_cstr(state, ATTENDANT_STATE_WELCOME)) {
        attendant_arm_operator_timer(r);
        str_clear(r.target_name);
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    } else if (equals_cstr(state, ATTENDANT_STATE_ASK_EXTENSION)) {
        menu_cycle(r);
    } else if (one_of(state, { ATTENDANT_STATE_RINGING, ATTENDANT_STATE_NOISE,
                               ATTENDANT_STATE_FINDAPP, ATTENDANT_STATE_SEARCH_NAME,
                               ATTENDANT_STATE_SELECT_NAME, ATTENDANT_STATE_ASK3,
                               ATTENDANT_STATE_ASK4, ATTENDANT_STATE_ASK_CB,
                               ATTENDANT_STATE_ASK_CB2, ATTENDANT_STATE_ACTION_PIN,
                               ATTENDANT_STATE_WAIT })) {
        attendant_set_state(r, state);
    } else if (one_of(state, { ATTENDANT_STATE_CALLBACK_ACTIVE, ATTENDANT_STATE_ACTION_THANKS,
                               ATTENDANT_STATE_CALLBACK_ADDED, ATTENDANT_STATE_ACTION_FAILED })) {
        hang_up(r);
    } else if (equals_cstr(state, ATTENDANT_STATE_REDIRECTING)) {
        redirect(r);
    } else if (one_of(state, { ATTENDANT_STATE_BUSY, ATTENDANT_STATE_NO_ANSWER,
                               ATTENDANT_STATE_NOT_EXISTING, ATTENDANT_STATE_BLOCKED })) {
        str_clear(r.target_name);
        if (r.attendant_row != 0) {
            enter(r, ATTENDANT_STATE_ASK_EXTENSION);
        } else {
            log_state(r, 7, "Attendant: Hang up because of end of audio in state %s", state);
            hang_up(r);
        }
    } else if (equals_cstr(state, ATTENDANT_STATE_NAME_NOT_EXISTING)) {
        enter(r, ATTENDANT_STATE_SEARCH_NAME);
    } else if (equals_cstr(state, ATTENDANT_STATE_SAY_NAME)) {
        attendant_connect_number(r, r.target_name);
    } else if (equals_cstr(state, ATTENDANT_STATE_ACTION_WRONG_PIN)) {
        enter(r, ATTENDANT_STATE_ACTION_PIN);
    } else if (equals_cstr(state, ATTENDANT_STATE_ASK1)) {
        enter(r, ATTENDANT_STATE_ASK2);
    } else if (one_of(state, { ATTENDANT_STATE_SAY_IP, ATTENDANT_STATE_SAY_VER })) {
        str_clear(r.target_name);
        enter(r, ATTENDANT_STATE_ASK_EXTENSION);
    } else {
        log_state(r, 0, "Attendant: Illegal state %s", state);
    }
}
