// Web services that are still stand-ins (web/pending.cpp) and that
// web_install(), the zone lists and the web server call. Each keeps its
// callers working with the least behaviour; the issue that builds the
// service replaces it in place.
#pragma once
#include <map>
#include "core/str.h"
// csta_remove_session, which the WebSocket close path reaches through here.
#include "web/csta/csta_sessions.h"

struct acd_entry;
struct connection;
struct http_session;

// The agent-group call documents until the SOAP API writes them: the
// JSON object and the SOAP envelope around "sns:ACDWelcome", "Extension",
// "Agent" and "Reason" only when not empty.
str acd_call_state_json(const str& queue, const acd_entry& entry);
str soap_acd_welcome_request(const str& queue, const acd_entry& entry);

// --- ranges of files and recordings ---
// The part of content a "Range: bytes=" request asks for, as "206 Partial
// Content": declines (false, nothing sent) until range replies exist, so
// the caller sends the whole file with 200 (RFC 9110 14.2 lets a server
// ignore Range).
bool http_send_wav_range(connection& c, const str& content);

// Every handler below that answers sends 404 "Not Found" with the heading
// "<service> not available".
// --- page actions, media pages ---
// The action verbs of "ajax.htm" and the links: 404.
void page_action_request(connection& c, const str& request);
void page_link_request(connection& c, const str& page, const str& request);
// The media and download pages: sends nothing (false).
bool media_page_request(connection& c, const str& page, const str& request);

// --- what the logins, SOAP and provisioning ask of later services ---
// The recording command of a one-request login ("rec"): no recording
// control yet, nothing happens.
void web_recording_control(int account, const str& command);
// The SOAP administration API: answers 501 "Not Implemented" with an empty
// body until it exists.
void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);
// The JSON requests of the pages: every action is unknown (404 "Not Found").
void json_request(connection& c, const str& body, int& status, str& reason, str& answer);


// --- what the REST resources ask of later web services ---
// Tells the open pages that the named file changed: nothing yet.
void update_web_version_tag(const str& name);
// Asks the translation service for the latest texts: nothing yet.
void fetch_translations();
// Writes the report of the texts still missing in the language: nothing
// yet.
void write_missing_translations(const str& language);
