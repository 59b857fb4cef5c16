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
// The IVR node's web-service request until the SOAP API writes it: the
// envelope around "sns:IVRInput" with its five children in order.
str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& source);

// Every handler below that answers sends 404 "Not Found" with the heading
// "<service> not available".
// --- what the logins, SOAP and provisioning ask of later services ---
// The SOAP administration API: answers 501 "Not Implemented" with an empty
// body until it exists.
void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);


// --- what the REST resources ask of later web services ---
// Tells the open pages that the named file changed: nothing yet.
void update_web_version_tag(const str& name);
