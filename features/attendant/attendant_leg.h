// The attendant's record of one call event. Every call to an auto
// attendant and every call between two extensions is an attendant call;
// its state lives in the call object's columns:
//   "is"  state (its first word)        "i4"  digits collected
//   "i1"  "%d %s %d": target account,   "i5"  who blind-transferred the call
//         target name, dialled alias    "i6"  name-search matches / PIN digits
//   "i2"  the caller's name recording   "i7"  welcome repetitions
//   "i3"  redirect number               "if"  loaded, never written
// Destroy sets only the columns whose text changed and commits the row once
// when one did; a record whose `call` is 0 (handed on) or whose row is gone
// writes nothing. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct call_view;

struct attendant_leg {
    str leg_call_id;   // legs "id" of `leg` (its call port), names the leg in commands
    int call = 0;      // "cobjs" row; 0 once handed on
    int leg = 0;       // the argument, else the call's "leg" (the caller's leg)
    int account = 0;   // "iu": the auto attendant; 0 on a call to an extension
    int domain = 0;    // the attendant's domain, else the call's "domain"
    int attendant_row = 0; // its "attendants" row; 0 without an attendant
    str state;         // word 0 of "is"
    int target = 0;    // word 0 of "i1": destination account, 0 none
    str target_name;   // word 1 of "i1": number or name dialled; one word
    int dialled_alias = 0; // word 2 of "i1": "user_alias" row, 0 none
    str name_matches;  // "i6"
    str name_recording; // "i2"
    str redirect_number; // "i3"
    str digits;        // "i4"
    str transferred_by; // "i5"
    int loop_count = 0; // "i7"
    str loaded[9];     // "is", "if", "i1" ... "i7" as read
};

// Fills the record from the call object and the leg (0: the caller's leg).
// Never fails: missing rows and columns read as "" or 0.
void attendant_leg_create(attendant_leg& record, int call, int leg);
// Writes the changed columns back, commits the row once if one changed,
// and releases the strings. A target name with blanks is written as its
// first word (the next event reads no more), with a log line.
void attendant_leg_destroy(attendant_leg& record);

// Hands the call object over to the attendant with `leg` as the caller's
// leg: the segment so far is closed, the type becomes "attendant" without
// account or alias, the nine working columns are emptied, and music on the
// leg stops at once. Nothing for a missing call.
void make_attendant_call(int call, int leg);

// The registry's view of an attendant event: call control holds the
// record through a call_view. The handlers take it back with attendant_of.
call_view* attendant_view_create(int call, int leg);
void attendant_view_destroy(call_view* view);
attendant_leg& attendant_of(call_view* view);

// A line beginning "Attendant: " in category APP at that level, to the
// global log and to the record's domain's, each where its level admits it.
bool attendant_log_wanted(const attendant_leg& record, int level);
void attendant_log(const attendant_leg& record, int level, const str& line);
