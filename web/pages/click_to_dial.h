// Click-to-dial: the system rings the user's own phone under user_number
// and, once the user answers, calls destination and joins the two. The
// call is a service call of type "caller" (the features' starters, reached
// through web_service_hooks); these two entry points are what the web
// pages, CSTA, the web client and the agent groups call.
//
// user_number must be one of the account's own numbers (an alias of the
// account in its domain): the callers take it from requests, and another
// number would have the system ring, and charge, any party first. Another
// number is refused with a line and no call object.
//
// On a start that fails the call object is already hung up (486) and the
// failure logged (APP 5); the result is false and nothing of the call is
// left here. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Seconds the user has once answered before the call gives up.
constexpr int CLICK_TO_DIAL_SECONDS = 20;

// Kind "c2d": once answered, the user hears the prompt and the destination
// is dialled after the key 1. call_tag: a fresh new_call_tag(); caller_id:
// the number the destination sees, empty for the account's own.
bool click_to_dial_call(const str& call_tag, int account, const str& user_number, const str& destination,
                        const str& caller_id);
// Kind "c2d2": the destination is dialled as soon as the user answers.
bool click_to_dial_call_no_prompt(const str& call_tag, int account, const str& user_number,
                                  const str& destination, const str& caller_id);
