// What a Sync answer's Commands bring in: contacts become entries of the
// extension's personal address book; appointments that the account itself
// organised with a Location beginning with the word "PBX" become scheduled
// conferences in the account's room ("PBX AUTOCALL": the conference calls
// its participants), and a "Canceled:" subject removes them again.
//
// Item fields are read entity-decoded: the decoder escapes the server's
// strings, so "&lt;" in a Location is a character, never markup.
// Nothing is logged here; skipped items leave no trace.
//
// Control side, under ctrl_run_mutex (inside the client's replies).
#pragma once
#include "core/str.h"

struct activesync_session;

// Every command of the text with FirstName or LastName goes to
// upsert_address_book_entry with the business, second business and mobile
// numbers. Entries are never removed here.
void activesync_import_contacts(const activesync_session& s, const str& commands);
// Every appointment that passes the Location and organizer checks, with a
// room (a number), a start, a subject and participants, goes to
// activesync_schedule_conference. Times are UTC ("20210507T100000Z"),
// rendered in the domain's zone; the end falls on the start's date.
void activesync_import_calendar(const activesync_session& s, const str& commands);
// "Canceled: X": deletes every schedules row of the moderator named X
// (X already carries the " (Synched)" suffix). Otherwise books the room
// (date "m/d/y", times "h:mm" in the account's zone) unless a row of the
// moderator with that room, subject, start and end exists.
void activesync_schedule_conference(const activesync_session& s, const str& account, const str& room,
                                    const str& date, const str& start, const str& end,
                                    const str& subject, const str& participants, const str& auto_call);
