// Action URL requests: an HTTP request to an outside web service when
// something happens (a new call, a voicemail, a wake-up call, a failover
// take-over, ...). The event's column or setting holds the request as a
// small JSON object whose members are all read as strings:
//   url, body      templates with {name} and {name/default} variables
//   method         upper-cased; "POST" when empty
//   headers        extra lines, LF separated
//   encoding       json | xml | url | ascii: how values are escaped in the
//                  body, and the Content-Type; else none of either
//   contimeout, readtimeout   ms, 15000 when empty
//   auth           basic | rackspace | dnsme (Basic also when user is set)
//   user, pass, region
// Values in the address are always percent-encoded. The parameters user,
// pass, token and tenant always come from the configuration and the
// identity exchange. Rackspace fetches a fresh token for every request
// (identity host: setting rackspace_identity_host) and sends to the
// publicURL of the catalogue endpoint of the configured region (the first
// endpoint when no region is set) followed by the configured address's
// path; a reply without token, tenant or endpoint fails the request.
// Secrets (Authorization, X-Auth-Token, x-dnsme-hmac) are secret headers,
// and the logged address and body show substituted pass and token as
// "***" (the body itself is kept out of the client's log then).
// Control side only, under ctrl_run_mutex.
#pragma once
#include <map>

#include "core/str.h"
#include "net/header_list.h"

// Program-wide names.
extern const str ACTION_ENCODING_JSON, ACTION_ENCODING_XML, ACTION_ENCODING_URL, ACTION_ENCODING_ASCII;
extern const str CREDENTIAL_USER, CREDENTIAL_PASS, CREDENTIAL_TOKEN, CREDENTIAL_TENANT;
extern const str PARAMETER_FROM, PARAMETER_TO, PARAMETER_DURATION, PARAMETER_WAKEUPTIME;
extern const str ROOM_CHECKIN, ROOM_CHECKOUT, ROOM_SETDND, ROOM_CLEARDND, ROOM_SETWAKEUP, ROOM_CLEARWAKEUP;

using action_parameters = std::map<str, str>;
// The HTTP client's completion form: data, two texts of the request,
// status, reply body and headers.
using action_callback = void (*)(const str& data, const str& host, const str& upload_file, int code,
                                 const str& body, const header_list& headers);

// A pending identity-token request.
struct identity_request {
    int domain = 0;
    str configuration;
    action_parameters parameters;
    action_callback callback = nullptr;
    str data;
    str auth, user, pass;
};
extern std::map<int, identity_request> identity_requests;

// Fire and forget: the reply is only logged (action_url_response).
void send_action_url(int domain, const str& configuration, const action_parameters& parameters);
// The same request with the caller's completion callback; nothing at all
// for an empty configuration.
void http_request_with_auth(int domain, const str& configuration, const action_parameters& parameters,
                            action_callback callback, const str& data);
void send_authenticated_request(int domain, const str& configuration, const action_parameters& parameters,
                                action_callback callback, const str& data, const std::map<str, str>& credentials);
void action_url_response(const str& data, const str& host, const str& upload_file, int code, const str& body,
                         const header_list& headers);
void identity_token_reply(const str& data, const str& host, const str& upload_file, int code, const str& body,
                          const header_list& headers);
str credential_value(const std::map<str, str>& credentials, const str& key);

// The request as it would go out, for the sender and its tests.
struct action_request {
    str method, url, body, headers; // headers: "Name: value\r\n" lines
    str logged_url, logged_body;    // pass and token as "***"
    int connect_timeout_ms = 15000, read_timeout_ms = 15000;
};
// False when the configuration has no url (nothing is sent).
bool build_action_request(const str& configuration, const action_parameters& parameters,
                          const std::map<str, str>& credentials, action_request& out);

// Installs the call-control and feature entries.
void action_url_install();
