// Scheduled conferences: a "schedules" row books a room of type
// "scheduled" for a time window, with its own PINs, moderator, invitees
// and numbers to call at the start. Its status goes "pending" ->
// "underway" -> "expired" by the keep-alive job.
//
// PINs are unique across every tenant's rows (a PIN joins its conference
// in any room of type "scheduled"): drawn from the kernel's random source,
// one digit longer after 20 taken candidates, up to 4 digits more; failing
// that, no row is made.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// The UTC second count of a local date ("m/d/yyyy", "m/d/yy", "m/d"; ""
// is today) and time ("h:mm[:ss]" with "AM"/"PM") in the zone; 0 when
// invalid. "12:30 PM" is 12:30, "12:30 AM" 0:30.
uint32_t parse_conference_time(const str& zone, const str& date, const str& time);
// length digits, or longer when taken; "" when none is free.
str random_conference_pin(int length, int room);
// The new row id, 0 when nothing was made (logged).
int create_scheduled_conference(const str& moderator, const str& room, const str& date,
                                const str& start_time, const str& end_time, const str& name,
                                const str& emails, const str& numbers, const str& record,
                                const str& mod_enter, const str& mod_exit, const str& initiate_call);
// One "conf_join" call of the moderator per number of the text (split at
// blanks and ";", trimmed, normalised for the domain), due at due_ms, with
// the booking id as argument; empty words are skipped.
void queue_conference_calls(int moderator, int domain, int booking, const str& numbers, uint64_t due_ms);
// Start-up: queues the dial-out of every row that asks for one and has
// not ended.
void schedule_conference_dialout();
void delete_scheduled_conference(int row);
// The keep-alive pass; writes only the rows whose status changes.
void update_conference_status();

// --- invitations (conference_invite.cpp) ---
void send_conference_invitation(int row);
str publish_conference_invitation(int row);
// "20210507T081500Z" of a second count text.
str ical_utc_time(const str& seconds);
// RFC 5545 TEXT: backslash, ";", "," and newlines escaped (CR LF and a
// lone CR or LF each become "\n").
str ical_escape_text(const str& text);
// The content line folded at 75 octets, never inside a UTF-8 sequence;
// each continuation starts with one blank. Without the closing CR LF.
str ical_fold_line(const str& line);
// An invitee text holding a control character is refused.
bool ical_safe_invitee(const str& entry);
