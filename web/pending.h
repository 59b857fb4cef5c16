// Web services that are still stand-ins (web/pending.cpp) and that
// web_install() and the zone lists call.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// The web servers' handlers.
void route_http_request(connection& c, const str& request);
void send_error_page(connection& c, const str& status, const str& heading, const str& text);
http_session& find_http_session(connection& c);
void websocket_input(connection& c);
void csta_stream_input(connection& c);
void websocket_closed(connection& c);
void csta_remove_session(const str& session_id);
void send_websocket_frame(connection& c, int opcode, const str& payload);
// Translations and templates.
str translation_file_key(const str& name);
str translate(const str& file_key, const str& entry, const str& language);
str template_table_value(const http_session& session, const str& reference);
