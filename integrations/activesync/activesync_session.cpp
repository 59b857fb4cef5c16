/*
 * Holds the client's account records in one map and moves them in and out by whole copies.
 * update_object stores a record under its "domain:account" key and get_cmd_object hands back a
 * copy, so a change to a fetched record is lost unless it is stored again. Both require
 * ctrl_run_mutex, since the map has no lock of its own. Init and assign name each field by hand,
 * so a new field has to be added to both.
 */
#include "integrations/activesync/activesync_session.h"

#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/trace_mutex.h"

const str ACTIVESYNC_FOLDER_CALENDAR = S("8");
const str ACTIVESYNC_FOLDER_CONTACTS = S("9");

std::map<str, activesync_session> activesync_sessions;

// The numeric fields have no default initializers, so a local record holds indeterminate numbers,
// marker included, until this has run.
void activesync_session_init(activesync_session& s)
{
    s.domain_id = str();
    s.account_id = str();
    s.username = str();
    s.password = str();
    s.server_url = str();
    s.check_certificate = 1;
    s.folder_type = ACTIVESYNC_FOLDER_CONTACTS;
    s.room = str();
    s.protocol_header = S("MS-ASProtocolVersion: 14.0\r\n");
    s.attempts = 0;
    s.marker = 0;
    s.interval = 0;
    s.elapsed = 60;
    s.sync_calendar = 0;
}

void activesync_session_copy(activesync_session& dst, const activesync_session& src)
{
    activesync_session_assign(dst, src);
}

// The marker is copied like the rest, so storing a record whose marker is 0 also invalidates the
// one in the map.
activesync_session& activesync_session_assign(activesync_session& dst, const activesync_session& src)
{
    dst.domain_id = src.domain_id;
    dst.account_id = src.account_id;
    dst.username = src.username;
    dst.password = src.password;
    dst.server_url = src.server_url;
    dst.check_certificate = src.check_certificate;
    dst.folder_type = src.folder_type;
    dst.room = src.room;
    dst.protocol_header = src.protocol_header;
    dst.attempts = src.attempts;
    dst.marker = src.marker;
    dst.interval = src.interval;
    dst.elapsed = src.elapsed;
    dst.sync_calendar = src.sync_calendar;
    return dst;
}

// Empties the strings and clears the marker, after which activesync_session_valid refuses the
// record. The other numbers stay, and the entry in activesync_sessions is not touched.
void activesync_session_destroy(activesync_session& s)
{
    s.protocol_header = str();
    s.room = str();
    s.folder_type = str();
    s.server_url = str();
    s.password = str();
    s.username = str();
    s.account_id = str();
    s.domain_id = str();
    s.marker = 0;
}

bool activesync_session_valid(const activesync_session& s) { return s.marker == ACTIVESYNC_VALID_MARKER; }

int activesync_session_domain(const activesync_session& s) { return to_int(s.domain_id); }

// Domain "3" and account "17" give "3:17". The ids are used as text, so they must be written the
// same way each time to reach the same record.
str activesync_session_key(const activesync_session& s)
{
    str key;
    str_format2(key, "%s:%s", format_arg_string(s.domain_id), format_arg_string(s.account_id));
    return key;
}

// Finds the key's record or inserts an initialized one with marker 0. The reference stays good
// across later insertions, because std::map does not move its elements.
static activesync_session& entry_of(const str& key)
{
    auto it = activesync_sessions.find(key);
    if (it == activesync_sessions.end()) {
        activesync_session fresh;
        activesync_session_init(fresh);
        it = activesync_sessions.emplace(key, fresh).first;
    }
    return it->second;
}

str update_object(const activesync_session& s)
{
    mutex_must_own(ctrl_run_mutex, "update_object", 1);
    str key = activesync_session_key(s);
    // Overwrites the stored record completely; nothing of its earlier state is merged.
    activesync_session_assign(entry_of(key), s);
    return key;
}

activesync_session get_cmd_object(const str& key)
{
    mutex_must_own(ctrl_run_mutex, "get_cmd_object", 1);
    activesync_session copy;
    activesync_session_init(copy);
    // Copying means later changes to the stored record do not show in the caller's one, and the
    // other way round.
    activesync_session_assign(copy, entry_of(key));
    return copy;
}
