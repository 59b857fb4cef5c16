// The JSON lists the classic web pages POST for: the user's call
// summaries, the domain's recordings, music-on-hold sources, domains and
// trunks, and the translation editor's two actions. Each list decides
// from the connection's session what the caller may see; a caller without
// the right gets an empty body with 200. Control side, under
// ctrl_run_mutex, from the request router.
//
// The call-record tables are walked newest first: their writer creates
// rows in time order, so a higher row id is a later call.
#pragma once
#include "core/str.h"

struct connection;
struct json_value;

// Dispatches by the body's "action", logging "JSON request %s" (WEBSERVER
// 5). status and reason come in as 200 "Ok"; an unknown action, or a body
// that is not JSON, sets 404 "Not Found".
void json_request(connection& c, const str& body, int& status, str& reason, str& answer);

// The lists; counting answers the number of qualifying rows as text.
// Paging: rows are numbered from 1 in walking order and listed once their
// number is above "start"; the walk stops when it reaches "start" plus
// "length" (so a length of 0 still lists one row).
void json_call_log(connection& c, const json_value& request, bool counting, str& answer);
void json_recordings(connection& c, const json_value& request, bool counting, str& answer);
void json_moh_list(connection& c, const json_value& request, str& answer);
void json_domain_list(connection& c, str& answer);
void json_trunk_names(connection& c, str& answer);
void json_trunks(connection& c, str& answer);
