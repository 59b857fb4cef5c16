// Hunt groups: a call to an account of type "hunts" rings the members of
// up to three stages, one after the other, then goes to the group's final
// destination. The group's configuration is its "hunts" row; the call's
// progress is the call object's "is":
//
//   "" --dial: admitted--> "stage0" --hunt_next_stage--> "stage1"
//   "stage1" --next_hunt timer | last member failed--> "stage2" --> "stage3"
//   "stage3" --next_hunt timer | last member failed--> final destination,
//            or 486 "Busy Here" while the state stays "stage3"
//   "stage1".."stage3" --a member answered--> "connected"
//
// A handler that hands the call to another destination (SPAM redirect,
// night service, a member's redirect, the final destination, an IVR node,
// click-to-hunt after the answer) detaches the view, so the new owner's
// columns are not overwritten. Control side, under ctrl_run_mutex; no
// state outside the table rows.
#pragma once
#include "calls/control/call_view.h"
#include "core/str.h"

struct leg_response;

#define HUNT_STAGE0 "stage0"
#define HUNT_STAGE1 "stage1"
#define HUNT_STAGE2 "stage2"
#define HUNT_STAGE3 "stage3"
#define HUNT_CONNECTED "connected"
#define HUNT_TIMER_NEXT "next_hunt"

// The view of one event: the call object ("call", 0 once detached), the
// caller's leg ("leg", 0 for click-to-hunt), and the four working columns
// "is" (state), "if", "i1" (carried through) and "i2" (the click-to-hunt
// number) through call_view_get/set. Other call-object columns are written
// straight to the table, so the services called in between see them.
struct hunt_leg : call_view {
    str leg_name;     // the caller leg's "id"
    int group = 0;    // "iu": the hunt group account
    int domain = 0;   // the group's domain
    int group_row = 0; // the group's "hunts" row
};

// Never fails; a missing call gives a detached view.
void hunt_leg_create(hunt_leg& view, int call, int leg);
// Writes "is", "if", "i1", "i2" where they changed, while the row exists.
void hunt_leg_destroy(hunt_leg& view);
str hunt_state(const hunt_leg& view);
void hunt_set_state(hunt_leg& view, const char* state);
bool hunt_in_stage(const hunt_leg& view); // "stage1".."stage3"
// A column of the group's "hunts" row.
str hunt_column(const hunt_leg& view, const table_column& column);
// The line in category APP, to the global log and the domain's, each
// where its level admits it.
void hunt_log(int domain, int level, const str& line);
bool hunt_log_wanted(int domain, int level);
// The caller's number: the user part of the call's "from" in the
// domain's canonical form.
str hunt_caller_number(const hunt_leg& view);

// --- the call's events (hunt_calls.cpp) ---
void hunt_on_dial(hunt_leg& view, const str& number);
void hunt_on_ringing(hunt_leg& view, const leg_response& response);
// True: call control connects the caller with the answering leg.
bool hunt_on_answered(hunt_leg& view, const leg_response& response);
void hunt_on_failed(hunt_leg& view, const leg_response& response);
void hunt_on_hangup(hunt_leg& view, int leg, int main_leg);
void hunt_on_timeout(hunt_leg& view, const str& type);
// Hold is honoured only once connected.
bool hunt_on_hold(hunt_leg& view);
void hunt_hold_music(hunt_leg& view, int domain, str& source, str& seek, int& volume, int& music);
void hunt_on_other_leg_dtmf(hunt_leg& view, const str& leg_name, const str& digits);
void hunt_on_other_leg_play_end(hunt_leg& view, const str& leg_name);
// Ringing towards the caller (180 or 183 with the file looped); nothing
// without a caller leg.
void hunt_send_ringing(hunt_leg& view, const str& file);
// 486 "Busy Here" for the whole call; the view loses its caller leg.
void hunt_hangup_busy(hunt_leg& view);
// True when the stages name at least one extension and none of them has
// a registered contact.
bool hunt_members_unregistered(hunt_leg& view);
// The night-service destination that matches (normalised), "" for none.
str hunt_night_destination(hunt_leg& view);
// " $a/aa_connect_call.wav space50": what a cell-phone member hears until
// it confirms with "1".
str hunt_confirm_prompt();
void hunt_play_confirm_prompt(hunt_leg& view, int leg, const str& prompt);
// The member leg answers as if its phone had (confirmed flag set).
void hunt_confirm_answer(hunt_leg& view, int leg, int code);
// Starts a call from the group whose answering member is connected to the
// number; false when no call object could be made.
bool click_to_hunt(int group, const str& number);
// Registers the "hunt" call type (start-up).
void hunt_install();

// --- stages and members (hunt_stages.cpp) ---
void hunt_next_stage(hunt_leg& view);
// stage 0..2 starts stage 1..3, 3 is the final step. True when a member
// call was placed or another leg of the call still rings.
bool hunt_start_members(hunt_leg& view, int stage, const str& members, const str& previous,
                        const str& duration, bool miss);
// A decimal integer (optional minus, blanks and tabs around) as it is;
// "" stays "" (no timer); anything else "10".
str hunt_stage_duration(const str& text);
// May replace the member by the extension it forwards all calls to.
bool hunt_member_available(hunt_leg& view, int& member);

// --- what the members' phones show (hunt_display.cpp) ---
// The template with "$$" as "$" and the letters of variables (index by
// letter) replaced; other letters and a trailing "$" give nothing.
struct hunt_display_vars {
    str f, t, F, T, g, c, r;
};
str expand_display_template(const str& pattern, const hunt_display_vars& vars);
// hunt_caller_display: features/feature_seams.h.
