// The attendant's states: what each plays and how it answers, and the
// transitions between them. A state is the call's "is"; it changes only
// through attendant_set_state (attendant_welcome.cpp), except where noted.
//
// Transitions (state -> state: the function that moves it). "*" is any
// state the event arrives in; "ringing states" are noise, findapp, ringing
// and redirecting.
//   new call     -> welcome | wait     attendant_welcome, attendant_on_dial
//                                      (set directly, before the first prompt)
//   new call     -> search_name        attendant_welcome, attendant_on_dial
//                                      ("name_trigger" "start")
//   wait         -> welcome            attendant_on_timeout ("wait" timer)
//   *            -> say_name           attendant_proceed (the name confirms)
//   *            -> action_pin         attendant_proceed (an action on an account)
//   *            -> action_thanks      hot_desk (through attendant_run_action)
//   *            -> action_failed      attendant_run_action and its actions
//                                      hot_desk, to_mailbox, to_conference,
//                                      call_review, wake_up
//   *            -> noise | findapp    ring_extension (findapp: the app is woken)
//   ""           -> noise              attendant_dial_cell_phone (set directly)
//   noise, findapp -> ringing          attendant_on_ringing
//   ringing, ring_redirect -> redirecting
//                                      attendant_redirect (to an external number)
//   *            -> ask1               attendant_ask_name (screen_caller)
//   ask3         -> ask4               attendant_on_answered (the called party screens)
//   ask4         -> ask3               attendant_on_hangup (set directly: the
//                                      called party hung up, others still ring)
//   *            -> connected          attendant_on_answered
//   *            -> blocked            screen_caller, attendant_block_caller
//   *            -> busy               attendant_fail_call from
//                                      attendant_destination_busy,
//                                      attendant_destination_unavailable, screen_caller
//   *            -> ask_cb             attendant_destination_busy (camp-on offer)
//   *            -> ask_cb2            attendant_destination_unavailable,
//                                      attendant_on_timeout ("noanswer"/"mailbox")
//   ringing states -> no_answer        attendant_on_timeout ("noanswer" timer)
//   *            -> callback_added     attendant_add_callback
//   *            -> not_existing       hand_to_service, attendant_connect_destination
// The menu states (ask_extension, wait_digits, special, say_ip, say_ver,
// select_name, name_not_existing, ask2, ring_redirect, callback_active,
// action_wrong_pin) are entered by the keypad handler attendant_on_dtmf
// (attendant_keys.cpp) and by the called party's keys.
#include "features/attendant/attendant_states.h"

// Where `built` is set, the list comes from the attendant's settings.
const attendant_state_row attendant_states[] = {
    { ATTENDANT_STATE_WELCOME, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_WAIT, "", true, ATTENDANT_RESPONSE_RINGING, true },
    { ATTENDANT_STATE_ASK_EXTENSION, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_WAIT_DIGITS, "", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SPECIAL, "", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SAY_IP, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SAY_VER, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SEARCH_NAME, "$a/aa_enter_first_name.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SELECT_NAME, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_NAME_NOT_EXISTING, "$a/aa_not_existing.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_SAY_NAME, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_NOISE, "$m/noise.wav", false, ATTENDANT_RESPONSE_TRYING, true },
    { ATTENDANT_STATE_FINDAPP, "$m/searchapp.wav", false, ATTENDANT_RESPONSE_RINGING, true },
    { ATTENDANT_STATE_RINGING, "", true, ATTENDANT_RESPONSE_RINGING, true },
    // The called party hears the prompt; the caller none.
    { ATTENDANT_STATE_RING_REDIRECT, "", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_REDIRECTING, "$a/pb_hold_redirect.wav", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_BUSY, "$a/aa_busy_callback.wav space50", false, ATTENDANT_RESPONSE_RINGING, true },
    { ATTENDANT_STATE_NO_ANSWER, "$a/aa_no_answer.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_NOT_EXISTING, "$a/aa_not_existing.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_BLOCKED, "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50", false, ATTENDANT_RESPONSE_OK,
      false },
    { ATTENDANT_STATE_ASK_CB, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ASK_CB2, "", true, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_CALLBACK_ACTIVE, "$a/bi_active.wav", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_CALLBACK_ADDED, "$a/aa_callback_added.wav", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ASK1, "$a/aa_say_name.wav $m/mb_beep.wav", false, ATTENDANT_RESPONSE_OK, false },
    // Answered, and the name recording starts.
    { ATTENDANT_STATE_ASK2, "", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ASK3, "$a/pb_hold.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ASK4, "$a/pb_hold.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_CONNECTED, "", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ACTION_PIN, "$a/ex_enter_access_code.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ACTION_WRONG_PIN, "$a/ex_wrong_pin_try_again.wav space20", false, ATTENDANT_RESPONSE_OK,
      false },
    { ATTENDANT_STATE_ACTION_THANKS, "$a/aa_thanks.wav", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_ACTION_FAILED, "$a/busy.wav", false, ATTENDANT_RESPONSE_OK, false },
};

const int attendant_state_count = static_cast<int>(sizeof attendant_states / sizeof attendant_states[0]);

const attendant_state_row* attendant_state_of(const str& state)
{
    for (const attendant_state_row& row : attendant_states)
        if (equals_cstr(state, row.name))
            return &row;
    return nullptr;
}
