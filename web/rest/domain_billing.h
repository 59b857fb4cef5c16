// /rest/domain/<domain>/billing hands the request to the billing script,
// which answers later through rest_billing_reply with the connection's id.
// A request waits at most REST_BILLING_DEADLINE_S for that answer; then it
// gets 504 "Gateway Timeout" and a later answer for it is dropped.
// Connection ids are never reused, so an answer cannot reach another
// client's request. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// The HTTP client's own limit for a web service that does not answer.
constexpr int REST_BILLING_DEADLINE_S = 15;

// The script's answer: code 200 sends text as JSON, any other code 404 with
// an empty body. Nothing for a connection that is gone or has no request
// waiting (answered already, or past its deadline).
void rest_billing_reply(int32_t connection_id, int code, const str& text);
// Whether the connection has a billing request waiting (for tests).
bool rest_billing_waiting(int32_t connection_id);
