// The SIP responses of the legs the system placed: the leg's code, ring and
// connect times and state, the owning service's ringing, answer and failure
// handlers, and the connection of an answering destination with the
// caller, which stops the other phones that rang. Control side, under
// ctrl_run_mutex, one response at a time in the server side's order.
//
//   leg ""  --180..199-->  "alerting"  --2xx (connect_legs)-->  "connected"
//      \--------------- 300 and above: hangup_leg ------------>  "terminated"
#pragma once
#include "core/str.h"

struct leg_response;

// Dropped without a line for an unknown port, a terminated leg or a leg
// without call; a response on the call's main leg (unless an "ivrnode"
// call) is only logged, "Received response for primary call" (SIP 7).
void on_leg_response(const leg_response& response);
// Clears the caller's "call_return", cancels the call's callbacks that do
// not survive an answer, ends every other leg with 1487 "Request
// Terminated" (not those Teams holds) and connects main and answering legs.
void answer_from_leg(int call, int main_leg, const str& main_port, int answering_leg,
                     const str& answering_port);
// The "connect" action URL of the member, then of the domain.
void send_group_action_url(int call, int domain, int group, int member);
// The file to play while the account rings: "rb" then the domain's "rbb"
// while the account is in a call, then "rf" and the domain's "rb"; a value
// counts when it names a non-empty file (a number names an "audiofiles"
// row). "$t/ringback.wav" otherwise.
str account_ringback(int account);

// Which of its handlers a call type has for a response, and what call
// control does around the answer. The bits of RESPONSE_ANSWER_*: which
// answer steps follow, and whether they wait for the handler's true.
enum response_steps {
    ANSWER_CONNECT = 1,      // A: answer_from_leg
    ANSWER_MAX_DURATION = 2, // B: the caller's "max_call_duration" timer
    ANSWER_RECORD_ATTENDANT = 4,
    ANSWER_RECORD_EXTERNAL = 8,
    ANSWER_RECORD_HUNT = 16,
    ANSWER_IF_ACCEPTED = 32, // only when the handler returned true
};
struct response_row {
    bool ringing;   // has a ringing handler
    bool answered;  // has an answer handler
    bool failed;    // has a failure handler
    int steps;      // after the answer handler
};
// The row of a call type index; a type outside gets the row of a call
// without service (no handlers; answer: connect).
response_row response_row_of(int type);
