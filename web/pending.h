// Web services that are still stand-ins (web/pending.cpp) and that
// web_install(), the zone lists and the web server call. Each keeps its
// callers working with the least behaviour; the issue that builds the
// service replaces it in place.
#pragma once
#include <map>
#include "core/str.h"
// csta_remove_session, which the WebSocket close path reaches through here.
#include "web/csta/csta_sessions.h"

struct connection;
struct http_session;

// Every handler below that answers sends 404 "Not Found" with the heading
// "<service> not available".
// --- what the logins, SOAP and provisioning ask of later services ---


// --- what the REST resources ask of later web services ---
