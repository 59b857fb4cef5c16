// The page names that are small services rather than files: the verbs of
// "ajax.htm", the click-to-dial link "remote_call.htm", the external call
// state "call_state.htm" and the paging link "playpage.wav". Control side,
// under ctrl_run_mutex, from the request router.
//
// Links carry their own credentials, so every refused check counts
// against the client in the access lists and holds the answer 5 s.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct connection;

// Seconds a signed click-to-dial link's "time" may lie ahead of now: the
// signature covers "time" and "duration" without a separator, so a
// link far in the future is a digit moved from one into the other.
constexpr int64_t SIGNED_LINK_AHEAD_S = 300;
// How long a refused link or call-state report holds its answer.
constexpr int REFUSED_LINK_HOLD_S = 5;

// The query of request's path (after its first '?') split at '&': %XX
// decoded, '+' kept as it is; pieces with an empty name are dropped.
std::map<str, str> ajax_query(const str& request);

// "ajax.htm" for a connection with a valid session: the verb in "action"
// answered as text/xml ("csta": application/xml). An unknown verb, or one
// whose condition fails, answers 404 "Not Found" with an empty body, so a
// page's script never waits for nothing.
void page_action_request(connection& c, const str& request);
// "remote_call.htm", "call_state.htm" and "playpage.wav"; the session is
// unbound after the answer.
void page_link_request(connection& c, const str& page, const str& request);

// Whether the signed link's fields hold at wall time now_s: the signature
// is md5_hex(user, web password, destination, time, duration), the time
// is not more than SIGNED_LINK_AHEAD_S ahead and now is before time plus
// duration. An empty web password or destination never holds.
bool signed_link_valid(const str& user, const str& web_pass, const str& destination, const str& time,
                       const str& duration, const str& auth, int64_t now_s);
