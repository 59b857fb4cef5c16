// The Exchange ActiveSync client: an extension's mailbox contacts (and, if
// asked, calendar appointments) copied into the system, by a chain of
// asynchronous requests whose state lives in the account's
// activesync_session (activesync_session.h).
//
//   discovery    Autodiscover GET of http://autodiscover.<mail domain>/...,
//                redirects, then a POST over https -> the server's base
//   folder search FolderSync (key "0") -> first Sync of each folder of
//                `folder_type` ("9" contacts, "8" calendar); 451 moves to
//                X-MS-Location, 400 falls back to protocol 12.1 (4 retries)
//   first Sync   Sync key "0" -> next Sync with the answer's key
//   fetch        Sync -> items imported (activesync_import.h); contacts with
//                MoreAvailable fetch again; contacts done with the calendar
//                wanted: folder search for "8"
//   idle         the keep-alive timer starts a folder search every
//                `interval` seconds
//
// Credentials (Basic) go only to https addresses: a request that would carry
// them to any other scheme is not sent and the run ends with a line, so a
// redirect or an Autodiscover answer cannot lead them to a plain-HTTP host.
// Every line is WEBCLIENT level 5, global and in the record's domain log;
// the Authorization header is secret in the HTTP client's logs.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

struct activesync_session;

// Fills the record from an account's settings (minutes: actsync_timer as a
// decimal text) and starts a run unless one started less than a minute ago
// (elapsed below 60), in which case the record is only stored.
void activesync_start(activesync_session& s, const str& domain, const str& account, const str& username,
                      const str& password, const str& address, bool check_certificate, bool sync_calendar,
                      const str& room, const str& minutes);
// The callers' one entry (web_services' activesync_start): the valid record
// under key, else a new one, started. Both credentials empty invalidate the
// stored record instead, which stops its periodic runs.
void activesync_start_entry(const str& key, const str& domain, const str& account, const str& username,
                            const str& password, const str& address, bool check_certificate,
                            bool sync_calendar, const str& room, const str& minutes);
// The keep-alive timer's pass: seconds since its last one. Asserts
// ctrl_run_mutex as "activesync_timer_sync".
void activesync_timer_sync(int seconds);

using activesync_reply = void (*)(const str& tag, const str& host, const str& upload_file, int code,
                                  const str& body, const header_list& headers);
// Stores the record and sends one request (post: POST with body and the
// Authorization line before extra_headers; else a GET with neither).
// 10000 ms to connect, 10000 ms for the answer, 3 attempts. A POST to an
// address that is not https is refused with a line.
void activesync_send_request(activesync_session& s, const str& address, const str& body,
                             const str& extra_headers, activesync_reply reply, bool post);
void activesync_autodiscover(activesync_session& s, bool post);
void activesync_folder_sync(activesync_session& s);
void activesync_initial_sync(activesync_session& s, const str& collection_id);
void activesync_sync(activesync_session& s, const str& sync_key, const str& collection_id);

void activesync_autodiscover_reply(const str& tag, const str& host, const str& upload_file, int code,
                                   const str& body, const header_list& headers);
void activesync_folder_sync_reply(const str& tag, const str& host, const str& upload_file, int code,
                                  const str& body, const header_list& headers);
void activesync_initial_sync_reply(const str& tag, const str& host, const str& upload_file, int code,
                                   const str& body, const header_list& headers);
void activesync_sync_reply(const str& tag, const str& host, const str& upload_file, int code,
                           const str& body, const header_list& headers);
void activesync_folder_sync_response(activesync_session& s, const str& body);
void activesync_initial_sync_response(activesync_session& s, const str& body);
void activesync_sync_response(activesync_session& s, const str& body);

// The raw text of the child element name of the element in text; with
// skip_declarations, a leading XML declaration or comment is passed over.
// "" when absent.
str xml_parse_child_text(const str& text, const str& name, bool skip_declarations);
// The Autodiscover request document for the address (XML-escaped).
str activesync_autodiscover_document(const str& username);
