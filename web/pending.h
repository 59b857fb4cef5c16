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
// The login history of the session's account (records nothing yet).
void record_web_login(connection& c, const http_session& session, bool success);
// The second login factor of the account: passes only while setting 409
// two_step_auth is empty (no codes are kept yet), so an empty code never
// passes once it is set.
bool check_second_factor(int account, const str& code);

// --- ranges of files and recordings ---
// The part of content a "Range: bytes=" request asks for, as "206 Partial
// Content": declines (false, nothing sent) until range replies exist, so
// the caller sends the whole file with 200 (RFC 9110 14.2 lets a server
// ignore Range).
bool http_send_wav_range(connection& c, const str& content);

// Every handler below that answers sends 404 "Not Found" with the heading
// "<service> not available".
// --- the classic pages' forms ---
void post_file(connection& c, const str& page);
void parse_multipart_form(connection& c, const str& page, const str& body, const str& boundary);

// --- the REST API ---
// Answers 404 "Not Found", "REST API not available", through
// send_rest_response.
void rest_dispatch(connection& c, const str& method, const str& path, const str& body,
                   const str& content_type, const str& host, const str& query);
// By the connection's session alone: its level administers the domain
// (session_can_admin_domain).
bool rest_is_domain_admin(connection& c, int domain);
// A domain or system administrator of the account's domain, or the
// account's own user session.
bool rest_can_access_account(connection& c, int account);

// --- page actions, media pages ---
// The action verbs of "ajax.htm" and the links: 404.
void page_action_request(connection& c, const str& request);
void page_link_request(connection& c, const str& page, const str& request);
// The media and download pages: sends nothing (false).
bool media_page_request(connection& c, const str& page, const str& request);

// --- what the logins, SOAP and provisioning ask of later services ---
// Whether the client may use credentials filtered by the address list:
// true for an empty list, for the peer 127.0.0.1, or when address_in_list
// matches the peer.
bool rest_address_allowed(connection& c, const str& filter);
// The recording command of a one-request login ("rec"): no recording
// control yet, nothing happens.
void web_recording_control(int account, const str& command);
// The SOAP administration API: answers 501 "Not Implemented" with an empty
// body until it exists.
void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);
// The JSON requests of the pages: every action is unknown (404 "Not Found").
void json_request(connection& c, const str& body, int& status, str& reason, str& answer);

// --- web clients ---
// A text or binary message of a web client: only {"action":"wskeepalive"}
// ... is answered, with {"wskeepalive":"true"}; every message is logged.
void process_websocket_command(connection& c, const str& message);
