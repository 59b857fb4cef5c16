// The per-account state of the ActiveSync client between two asynchronous
// steps: one record per account in activesync_sessions under
// "domain:account". Every request stores the record under its key and
// carries the key as its tag; every reply works on a fresh copy fetched by
// that key. A record filled by activesync_start carries the marker 123456;
// one made by activesync_session_init or inserted by a lookup of an absent
// key carries 0 and is refused by the replies and skipped by the timer.
// Records are not persisted; the only removal is invalidation (marker 0).
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// FolderSync types of the default calendar and contacts folders.
extern const str ACTIVESYNC_FOLDER_CALENDAR; // "8"
extern const str ACTIVESYNC_FOLDER_CONTACTS; // "9"

constexpr uint32_t ACTIVESYNC_VALID_MARKER = 123456;

struct activesync_session {
    str domain_id;            // decimal
    str account_id;           // a users row, decimal
    str username;             // actsync_username, an e-mail address
    str password;             // actsync_password
    str server_url;           // Autodiscover address, then scheme://host only
    uint8_t check_certificate; // the HTTP client checks the server's name
    str folder_type;          // "9" contacts or "8" calendar
    str room;                 // actsync_room: the conference room's number
    str protocol_header;      // "MS-ASProtocolVersion: 14.0" (or 12.1) + CR LF
    uint32_t attempts;        // redirects and retries of the current run
    uint32_t marker;          // ACTIVESYNC_VALID_MARKER when filled by a start
    int32_t interval;         // seconds between periodic runs; 0 none
    uint32_t elapsed;         // seconds since the last run started
    uint8_t sync_calendar;    // the calendar follows the contacts
};

// domain_id, account_id empty; elapsed 60 (a new record runs at once),
// check_certificate 1, folder_type "9", the 14.0 header, marker 0.
void activesync_session_init(activesync_session& s);
void activesync_session_copy(activesync_session& dst, const activesync_session& src);
activesync_session& activesync_session_assign(activesync_session& dst, const activesync_session& src);
void activesync_session_destroy(activesync_session& s);
bool activesync_session_valid(const activesync_session& s);
// The domain id as a number, for routing log lines.
int activesync_session_domain(const activesync_session& s);
// "%s:%s" of the domain and account ids.
str activesync_session_key(const activesync_session& s);

extern std::map<str, activesync_session> activesync_sessions;

// Stores a copy under the record's key (created when absent) and returns
// the key. Asserts ctrl_run_mutex as "update_object".
str update_object(const activesync_session& s);
// A copy of the key's record; an absent key first gets a new invalid
// record, which is what comes back. Asserts ctrl_run_mutex as
// "get_cmd_object".
activesync_session get_cmd_object(const str& key);
