// The hotel side of a domain over REST: the action-URL columns
// (/rest/domain/<d>/actionurl_settings) and the room commands of a
// property-management system (/rest/domain/<d>/room/<room>/<command>).
// Control side, under ctrl_run_mutex, inside one request.
#pragma once
#include "core/str.h"

struct http_session;
struct json_value;

// The guest parameters of a check-in or check-out (the body's array
// "parameters" of {"name","value"} objects): "name" ("last,first"),
// "email", "dialplan" (a dial plan of the account's domain, by name),
// "credit" (added to the account's credit). Each change goes to the
// account change log under session. A dial plan the domain lacks appends
// {"reason":"Requested dial plan not found."} to errors (after a ',' when
// errors is not empty) and leaves the account's plan alone.
void room_action_command(int account, const http_session& session, const json_value& body, str& errors);
