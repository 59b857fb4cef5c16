// The small decisions services take before they ring or describe an
// extension: dial-pattern lists, cell-phone rules and working hours,
// voicemail, do-not-disturb and the address book; and four helpers of the
// attendant record. They keep no state, change no configuration and log
// nothing. Keyword comparisons are exact and case-sensitive. Control side,
// under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "features/schedules/call_permissions.h"

struct attendant_leg;

// The number matches one entry of the list (entries separated by runs of
// blanks); false for an empty list.
bool match_any_pattern(const str& number, const str& list);
// Ring the extension's cell phone for this caller: never with
// "disable_cell" exactly "true"; always for a caller in "cell_always";
// else unless the caller is in "cell_never".
bool cell_phone_for_caller(int extension, const str& caller);
// The extension is within its working hours now. Mode and hours come from
// the domain whenever the extension's "cell_night" is empty: "specify"
// asks the schedule, a number names a service flag (set: outside), any
// other mode is always within hours.
bool cell_phone_in_hours(int extension);
// An extension whose "mb_enable" is neither "false" nor "fax".
bool voicemail_enabled(int account);
// Do-not-disturb refuses the caller (0: no calling account): "dnd" is
// "true", unless the caller's own "disturb" list admits the extension or
// the domain lets classroom extensions ("euse" "class") be called.
bool extension_dnd_active(int extension, int caller);
// The first "adrbook" row of the six searches: the user's entries (not for
// user 0) by "number", "mobile", "fax", then the domain's shared entries
// (empty "user") in the same order; 0 when none, and for an empty number.
int find_address_book_entry(int domain, int user, const str& number);
// The "type" of the user's entry for the number; "" without one.
str address_book_type(int user, const str& number);

// "noise", "findapp", "ringing" or "redirecting": a destination is being
// rung for the caller.
bool attendant_is_ringing(const str& state);
bool attendant_is_connected(const str& state);
// Ends any prompt on the record's leg (answering it with 200 "Ok" if it is
// not answered yet); stop_prompt_on_leg does the same on another leg.
void attendant_stop_prompt(const attendant_leg& record);
void stop_prompt_on_leg(const attendant_leg& record, int leg);

// has_call_permission: features/schedules/call_permissions.h, included here
// for the checks and their callers.
#include "features/schedules/call_permissions.h"
