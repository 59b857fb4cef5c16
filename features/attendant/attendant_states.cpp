#include "features/attendant/attendant_states.h"

// Where `built` is set, the list comes from the attendant's settings.
const attendant_state_row attendant_states[] = {
    { "welcome", "", true, ATTENDANT_RESPONSE_OK, false },
    { "wait", "", true, ATTENDANT_RESPONSE_RINGING, true },
    { "ask_extension", "", true, ATTENDANT_RESPONSE_OK, false },
    { "wait_digits", "", false, ATTENDANT_RESPONSE_OK, false },
    { "special", "", false, ATTENDANT_RESPONSE_OK, false },
    { "say_ip", "", true, ATTENDANT_RESPONSE_OK, false },
    { "say_ver", "", true, ATTENDANT_RESPONSE_OK, false },
    { "search_name", "$a/aa_enter_first_name.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { "select_name", "", true, ATTENDANT_RESPONSE_OK, false },
    { "name_not_existing", "$a/aa_not_existing.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { "say_name", "", true, ATTENDANT_RESPONSE_OK, false },
    { "noise", "$m/noise.wav", false, ATTENDANT_RESPONSE_TRYING, true },
    { "findapp", "$m/searchapp.wav", false, ATTENDANT_RESPONSE_RINGING, true },
    { ATTENDANT_STATE_RINGING, "", true, ATTENDANT_RESPONSE_RINGING, true },
    // The called party hears the prompt; the caller none.
    { "ring_redirect", "", false, ATTENDANT_RESPONSE_OK, false },
    { "redirecting", "$a/pb_hold_redirect.wav", false, ATTENDANT_RESPONSE_OK, false },
    { "busy", "$a/aa_busy_callback.wav space50", false, ATTENDANT_RESPONSE_RINGING, true },
    { "no_answer", "$a/aa_no_answer.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { "not_existing", "$a/aa_not_existing.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { "blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50", false, ATTENDANT_RESPONSE_OK,
      false },
    { "ask_cb", "", true, ATTENDANT_RESPONSE_OK, false },
    { "ask_cb2", "", true, ATTENDANT_RESPONSE_OK, false },
    { "callback_active", "$a/bi_active.wav", false, ATTENDANT_RESPONSE_OK, false },
    { "callback_added", "$a/aa_callback_added.wav", false, ATTENDANT_RESPONSE_OK, false },
    { "ask1", "$a/aa_say_name.wav $m/mb_beep.wav", false, ATTENDANT_RESPONSE_OK, false },
    // Answered, and the name recording starts.
    { "ask2", "", false, ATTENDANT_RESPONSE_OK, false },
    { "ask3", "$a/pb_hold.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { "ask4", "$a/pb_hold.wav space50", false, ATTENDANT_RESPONSE_OK, false },
    { ATTENDANT_STATE_CONNECTED, "", false, ATTENDANT_RESPONSE_OK, false },
    { "action_pin", "$a/ex_enter_access_code.wav space20", false, ATTENDANT_RESPONSE_OK, false },
    { "action_wrong_pin", "$a/ex_wrong_pin_try_again.wav space20", false, ATTENDANT_RESPONSE_OK,
      false },
    { "action_thanks", "$a/aa_thanks.wav", false, ATTENDANT_RESPONSE_OK, false },
    { "action_failed", "$a/busy.wav", false, ATTENDANT_RESPONSE_OK, false },
};

const int attendant_state_count = static_cast<int>(sizeof attendant_states / sizeof attendant_states[0]);

const attendant_state_row* attendant_state_of(const str& state)
{
    for (const attendant_state_row& row : attendant_states)
        if (equals_cstr(state, row.name))
            return &row;
    return nullptr;
}
