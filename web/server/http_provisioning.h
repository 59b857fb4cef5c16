// Phones' provisioning files over HTTP and HTTPS, and the requests of
// device applications under "app/". Which file a name is, which accounts a
// device serves and what the file holds are the provisioning engine's
// (web_service_hooks); this unit finds the device, checks its credentials
// when the engine asks for them, and answers. Control side, under
// ctrl_run_mutex.
//
// A provisioned file trusts the client's address (every port) for 10
// seconds, so a phone that fetches several files in a row is asked once.
// The names this unit sets or trusts ("curr_user", "challenge", "auth",
// "ip", "mac", "macauth", "https", "header") are removed from the URL
// query's parameters first: a query cannot pick the account or skip the
// challenge. The request is logged without its credential and cookie
// lines.
#pragma once
#include <map>
#include "core/str.h"

struct connection;

// file: the name the engine's patterns accepted; request: request line,
// header block and body; parameters: the connection's request parameters,
// which become the template's variables.
void http_provisioning_file(connection& c, const str& file, const str& request, std::map<str, str>& parameters);
// A device application: the device is the "macs" row of the MAC in its
// user agent, and must log in by Basic as "<MAC>:<device password>" (the
// MAC in upper case without separators). 404 for an unknown device, 401
// (Basic, the domain's name as realm) without Basic credentials, 403 for
// wrong ones, each with an empty body and "Cache-Control: no-cache"; else
// the script's code, reason, type and body.
void app_request(connection& c, const str& method, const str& path, const str& body, const str& content_type,
                 const str& host, const str& user_agent, const str& authorization);
