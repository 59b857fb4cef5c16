// The attendant's states with their prompt lists, and the keywords its
// handlers share. A state is a single word kept in the call's "is".
#pragma once
#include "calls/control/call_objects.h"
#include "core/str.h"

// The states that presence reads too: the same words as every service's.
#define ATTENDANT_STATE_RINGING SERVICE_STATE_RINGING
#define ATTENDANT_STATE_CONNECTED SERVICE_STATE_CONNECTED
// Its own words of "is".
#define ATTENDANT_STATE_WELCOME "welcome"
#define ATTENDANT_STATE_WAIT "wait"
#define ATTENDANT_STATE_ASK_EXTENSION "ask_extension"
#define ATTENDANT_STATE_WAIT_DIGITS "wait_digits"
#define ATTENDANT_STATE_SPECIAL "special"
#define ATTENDANT_STATE_SAY_IP "say_ip"
#define ATTENDANT_STATE_SAY_VER "say_ver"
#define ATTENDANT_STATE_SEARCH_NAME "search_name"
#define ATTENDANT_STATE_SELECT_NAME "select_name"
#define ATTENDANT_STATE_NAME_NOT_EXISTING "name_not_existing"
#define ATTENDANT_STATE_SAY_NAME "say_name"
#define ATTENDANT_STATE_NOISE "noise"
#define ATTENDANT_STATE_FINDAPP "findapp"
#define ATTENDANT_STATE_RING_REDIRECT "ring_redirect"
#define ATTENDANT_STATE_REDIRECTING "redirecting"
#define ATTENDANT_STATE_BUSY "busy"
#define ATTENDANT_STATE_NO_ANSWER "no_answer"
#define ATTENDANT_STATE_NOT_EXISTING "not_existing"
#define ATTENDANT_STATE_BLOCKED "blocked"
#define ATTENDANT_STATE_ASK_CB "ask_cb"
#define ATTENDANT_STATE_ASK_CB2 "ask_cb2"
#define ATTENDANT_STATE_CALLBACK_ACTIVE "callback_active"
#define ATTENDANT_STATE_CALLBACK_ADDED "callback_added"
#define ATTENDANT_STATE_ASK1 "ask1"
#define ATTENDANT_STATE_ASK2 "ask2"
#define ATTENDANT_STATE_ASK3 "ask3"
#define ATTENDANT_STATE_ASK4 "ask4"
#define ATTENDANT_STATE_ACTION_PIN "action_pin"
#define ATTENDANT_STATE_ACTION_WRONG_PIN "action_wrong_pin"
#define ATTENDANT_STATE_ACTION_THANKS "action_thanks"
#define ATTENDANT_STATE_ACTION_FAILED "action_failed"

// The first answer a state's prompt list goes out with.
enum attendant_response {
    ATTENDANT_RESPONSE_TRYING,  // 100
    ATTENDANT_RESPONSE_RINGING, // the caller's ringing code, 180 or 183
    ATTENDANT_RESPONSE_OK,      // 200 "Ok"
};

struct attendant_state_row {
    const char* name;
    // Fixed prompt list; empty where the state plays nothing or where the
    // list is built from settings (`built`).
    const char* prompts;
    bool built;
    attendant_response response;
    // Looping lists repeat; the others report their end, which moves the
    // call on.
    bool loops;
};

extern const attendant_state_row attendant_states[];
extern const int attendant_state_count;
// The row of a state name; null for a name without one.
const attendant_state_row* attendant_state_of(const str& state);

// Timer labels of the attendant's call-object timers.
#define ATTENDANT_TIMER_EXTENSION "extension"
#define ATTENDANT_TIMER_MAILBOX "mailbox"
#define ATTENDANT_TIMER_OPERATOR "operator"
#define ATTENDANT_TIMER_NOANSWER "noanswer"
#define ATTENDANT_TIMER_CELL "cell"
#define ATTENDANT_TIMER_BLIND "blind"
#define ATTENDANT_TIMER_PRESS "press"
#define ATTENDANT_TIMER_TIMEOUT "timeout"
#define ATTENDANT_TIMER_WAIT "wait"
#define ATTENDANT_TIMER_LOOPOUT "loopout"

#define ATTENDANT_BUSY "busy"           // the busy state and destination keyword
#define ATTENDANT_POUND "pound"         // "completion": numbers end with #
#define ATTENDANT_LANG "lang"           // menu prompt that offers the second language
#define ATTENDANT_AUDIO_PREFIX "audio_" // a language's prompt folder
#define ATTENDANT_START "start"         // "name_trigger": search at once
#define ATTENDANT_MISSED "missed"       // "tr" when the destination missed the call
#define ATTENDANT_SPECIAL_PREFIX "*#"   // leads to the "special" state
#define ATTENDANT_RECNAME "recname"     // recording tag of the caller's name

// How a menu input is classified.
#define ATTENDANT_INPUT_CODE "c"
#define ATTENDANT_INPUT_NAME "n"
#define ATTENDANT_INPUT_SPECIAL "s"
#define ATTENDANT_INPUT_MAILBOX "m"
#define ATTENDANT_INPUT_REDIRECT "r"
#define ATTENDANT_INPUT_LANGUAGE "l"

// The other prompt files the attendant plays by name.
#define ATTENDANT_PROMPT_ENTER_EXTENSION "$a/aa_enter_extension_number.wav"
#define ATTENDANT_PROMPT_ENTER_EXTENSION_POUND "$a/aa_enter_extension_number_pound.wav"
#define ATTENDANT_PROMPT_WELCOME_AUTO "$a/aa_welcome_auto.wav"
#define ATTENDANT_PROMPT_DIAL_NAME "$a/aa_dial_name_prompt.wav"
#define ATTENDANT_PROMPT_GENERAL_ASSISTANCE "$a/aa_general_assistance.wav"
#define ATTENDANT_PROMPT_SAY_EXTENSION "$a/aa_say_extension.wav"
#define ATTENDANT_PROMPT_FOR "$a/aa_for.wav"
#define ATTENDANT_PROMPT_RECEIVE_CALLBACK "$a/aa_receive_callback.wav"
#define ATTENDANT_PROMPT_LEAVE_MESSAGE "$a/aa_leave_message.wav"
#define ATTENDANT_PROMPT_OFFER_CELLPHONE "$a/aa_offer_cellphone.wav"
#define ATTENDANT_PROMPT_YOUR_IP_IS "$a/aa_your_ip_is.wav"
#define ATTENDANT_PROMPT_DOT "$a/bi_dot.wav"
#define ATTENDANT_PROMPT_FOR_LANGUAGE "$a/bi_for_language.wav"
#define ATTENDANT_PROMPT_HANGUP "$a/ex_hangup.wav"
#define ATTENDANT_PROMPT_CALLBACK_NUMBER "$a/mb_callback_number.wav"
// To the called party.
#define ATTENDANT_PROMPT_INCOMING_ANONYMOUS "$a/aa_incoming_anonymous.wav"
#define ATTENDANT_PROMPT_TRYING_TO_REACH "$a/aa_trying_to_reach.wav"
#define ATTENDANT_PROMPT_CONNECT_CALL "$a/aa_connect_call.wav"
#define ATTENDANT_PROMPT_REJECT_CALL "$a/aa_reject_call.wav"
#define ATTENDANT_PROMPT_VOICEMAIL_CALL "$a/aa_voicemail_call.wav"
#define ATTENDANT_PROMPT_REDIRECT_CALL "$a/aa_redirect_call.wav"
#define ATTENDANT_PROMPT_PARK_CALL "$a/aa_park_call.wav"
#define ATTENDANT_PROMPT_SEND_OPERATOR "$a/aa_send_operator.wav"
#define ATTENDANT_PROMPT_REDIRECT_DEST "$a/aa_redirect_dest.wav"
#define ATTENDANT_PROMPT_ADD_CALLBACK "$a/aa_add_callback.wav"
#define ATTENDANT_PROMPT_CALLBACK_ADDED "$a/aa_callback_added.wav"
