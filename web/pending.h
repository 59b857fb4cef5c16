// Web services that are still stand-ins (web/pending.cpp) and that
// web_install(), the zone lists and the web server call. Each keeps its
// callers working with the least behaviour; the issue that builds the
// service replaces it in place.
#pragma once
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// The CSTA server's handlers.
void csta_stream_input(connection& c);
void csta_remove_session(const str& session_id);
// Templates.
str template_table_value(const http_session& session, const str& reference);

// --- static files and URL queries ---
// The file through the file layer: 200 with its type and last-modified
// time (a HEAD gets the header only), else 404 "File %s not found".
void serve_file(connection& c, const str& path, const str& if_modified_since, int domain,
                int account);
// By extension: a small table, else "application/octet-stream".
str mime_type_of(const str& file_name);
// The trimmed If-Modified-Since value of the header block; empty when none.
str if_modified_since(const str& headers);
// "a=b&c=d" into the map; '+' is a blank, %XX a byte, a part without '='
// is dropped; later pairs replace earlier ones of the same name.
void url_decode(const str& text, std::map<str, str>& parameters);

// Every handler below that answers sends 404 "Not Found" with the heading
// "<service> not available".
// --- the classic pages' forms ---
void post_file(connection& c, const str& page);
void parse_multipart_form(connection& c, const str& page, const str& body, const str& boundary);

// --- the logins, page actions, media pages, SOAP, SMS, provisioning ---
// The login page of a session at level 4: 404.
void login_page_request(connection& c, const str& request);
// The administrator login by parameters: fails (false), nothing sent.
bool parameter_login(connection& c, const str& request);
// The one-request login and the upload with credentials: 404.
void one_request_login(connection& c, const str& request);
void upload_with_credentials(connection& c, const str& request);
// The action verbs of "ajax.htm" and the links: 404.
void page_action_request(connection& c, const str& request);
void page_link_request(connection& c, const str& page, const str& request);
// The media and download pages: sends nothing (false).
bool media_page_request(connection& c, const str& page, const str& request);
// A SOAP post: no client is trusted yet (false, nothing sent).
bool soap_http_request(connection& c, const str& request);
// The SMS web hook and MMS media: not for it (0).
int send_mms_media(connection& c, int domain, const str& method, const str& name, const str& prefix,
                   const str& request, const str& word);
// Provisioning and device applications: 404.
void http_provisioning_file(connection& c, const str& file, const str& request,
                            const std::map<str, str>& parameters);
void app_request(connection& c, const str& method, const str& path, const str& body,
                 const str& content_type, const str& host, const str& user_agent,
                 const str& authorization);
// The JSON requests of the pages: every action is unknown (404 "Not Found").
void json_request(connection& c, const str& body, int& status, str& reason, str& answer);

// --- web clients ---
// A text or binary message of a web client: only {"action":"wskeepalive"}
// ... is answered, with {"wskeepalive":"true"}; every message is logged.
void process_websocket_command(connection& c, const str& message);
