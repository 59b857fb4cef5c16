// Transfers: a REFER on a leg moves the far party elsewhere. Without
// Replaces it is a blind transfer within the same call object (or a park,
// or a Teams consultation that is already running); with Replaces, or from
// the web client's attended-transfer commands, the remote parties of the
// transferor's two calls are joined and the transferor drops out.
//
// Every answer goes out through post_refer_response, which sends nothing
// for request number 0 (CSTA, SOAP). Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct refer_request;

// A REFER that arrived on the leg whose "id" is the request's leg. A leg
// that matches nothing is only logged ("Refer: Call %s not found").
void on_refer(const refer_request& request);

// Joins the remote party of one of the transferor's legs to the other's
// call. leg1 is the leg the request arrived on (in call1), leg2 the
// transferor's leg of the other call. refer_leg names the leg to answer;
// empty (the web commands) sends no answer, as does request number 0.
//   Roles: X joins C in place of the transferor's leg L; Y is X's new peer
//   when there is one; K, the transferor's other call, ends.
// With Y "connected", "holding" or "onhold" both end up in a new call
// object that copies C, and C ends; while Y still rings, X stays in C.
void attended_transfer(int call1, int leg1, int call2, int leg2, const str& refer_leg,
                       uint32_t request_number);
