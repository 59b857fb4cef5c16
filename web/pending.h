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
// --- the XML answers of "ajax.htm" ---
// Until the classic pages' handlers exist each answers
// "<pending>name|argument|...</pending>" (XML-escaped).
// domain: the request's domain id as decimal text; id: the session's
// account.
str ajax_verify_agents(const str& text, const str& domain);
str ajax_verify_extension(const str& text, const str& domain);
str ajax_verify_service_flag(const str& text, const str& domain);
str ajax_suggest_extensions(const str& text, const str& domain);
str ajax_suggest_attendants(const str& text, const str& domain);
str ajax_suggest_conferences(const str& text, const str& domain);
str ajax_suggest_service_flags(const str& text, const str& domain);
str ajax_suggest_ivr_nodes(const str& text, const str& domain);
str ajax_suggest_speed_dials(const str& text, const str& domain);
str ajax_suggest_adrbook(const str& text, const str& domain, const str& id);
str ajax_suggest_accounts(const str& text, const str& domain, const str& id);
str ajax_acd_calls(int queue, http_session& session, const str& f, const str& c, const str& r, const str& w);
str ajax_get_user_id(const str& domain, const str& user);
str ajax_get_user_type(const str& domain, const str& user);
str ajax_load_template(int domain, int user, const str& page, bool default_page, int level, bool remove);
str ajax_load_translation(const str& page, bool default_page, const str& lang, int level);

// --- what the logins, SOAP and provisioning ask of later services ---
// The SOAP administration API: answers 501 "Not Implemented" with an empty
// body until it exists.
void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);


// --- what the REST resources ask of later web services ---
// Tells the open pages that the named file changed: nothing yet.
void update_web_version_tag(const str& name);
