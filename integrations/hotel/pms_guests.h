// Guest events on the room extensions, shared by both hotel link
// protocols: check-in and check-out, access level, credit and the room
// move that carries the guest's messages along. A room is the extension
// whose alias is its number; an unknown or disabled one changes nothing.
// Every change goes to the account change log with a fixed text under an
// empty session. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Words at runs of spaces: the last is the last name, the ones before it,
// joined by single spaces, the first names.
void split_guest_name(const str& full_name, str& first_names, str& last_name);
// Names, mailbox on, occupied, then a check-sync to the room's phones;
// nothing written when all four already hold.
void pms_check_in_station(int domain, const str& full_name, const str& station);
// Resets the extension (credentials kept), mailbox off, free, check-sync.
// room only goes into the log line.
void pms_check_out_station(int domain, const str& station, const str& room);
void pms_set_access_level(int domain, const str& station, const str& level);
// The `users` column `credit`, as given; an empty limit writes nothing.
void pms_set_credit(int domain, const str& station, const str& limit);
// Check-out of the old room, check-in of the new one with the old room's
// access level, and the old room's messages moved to the new one. Nothing
// changes when either room is unknown.
void pms_move_guest(int domain, const str& guest_name, const str& old_room, const str& new_room);
