// Web services that are still stand-ins (web/pending.cpp) and that
// web_install(), the zone lists and the web server call.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// The web servers' handlers.
void route_http_request(connection& c, const str& request);
void websocket_input(connection& c);
void csta_stream_input(connection& c);
void websocket_closed(connection& c);
void csta_remove_session(const str& session_id);
void send_websocket_frame(connection& c, int opcode, const str& payload);
// Templates.
str template_table_value(const http_session& session, const str& reference);
// The login history of the session's account (records nothing yet).
void record_web_login(connection& c, const http_session& session, bool success);
// The second login factor of the account: passes only while setting 409
// two_step_auth is empty (no codes are kept yet), so an empty code never
// passes once it is set.
bool check_second_factor(int account, const str& code);
