// The star-code call's record of one event, built from the call object's
// row of "cobjs":
//   "is" state keyword ("pin", "dnde", ...; empty after a hand-over)
//   "if" prompts still to play, blank-separated
//   "i1" keys collected so far, or the code's argument
//   "i2" a second argument (the code to run after the PIN question, ...)
//   "i3" a third argument; during the PIN question, the wrong PINs so far
//   "i4" when the state was entered, seconds "." milliseconds
//   "i5" "true" or empty (the recording review's details)
// Destroy sets each changed column in the order "is", "if", "i1" ... "i5"
// and commits the row once if one changed; a record whose `call` is 0
// (handed on) or whose row is gone writes nothing. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct call_view;

struct starcode_leg {
    str leg_call_id;   // legs "id" of `leg`: names the leg in commands
    int call = 0;      // "cobjs" row; 0 once handed on
    int leg = 0;       // "leg": the caller's leg
    int account = 0;   // "iu": the extension the code acts for
    int domain = 0;    // "domain"
    str state;         // "is"
    str prompts;       // "if"
    str i1, i2, i3, i4, i5;
    str loaded[7];     // "is", "if", "i1" ... "i5" as read
    bool trusted = false; // during a match: the caller needs no PIN; not stored
};

// Never fails: a missing call reads as empty columns.
void starcode_leg_create(starcode_leg& record, int call);
// Writes back (see above) and releases the strings.
void starcode_leg_destroy(starcode_leg& record);

// The registry's form: call control holds the record through a call_view.
call_view* starcode_view_create(int call, int leg);
void starcode_view_destroy(call_view* view);
starcode_leg& starcode_of(call_view* view);

// A line in category APP at the level, to the global log and the record's
// domain's, each where its level admits it; the text is built only then.
bool starcode_log_wanted(const starcode_leg& record, int level);
void starcode_log(const starcode_leg& record, int level, const str& line);
