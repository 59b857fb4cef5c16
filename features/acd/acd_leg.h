// The agent group's record of one call event: built from the call object's
// working columns, handed to one acd_on_* handler, destroyed. Destroy sets
// all nine columns ("i4"/"i5" decimal, "i6" "true"/"false", "i7" seconds
// "." milliseconds) and commits the row; the table store marks it changed
// only where a value differs. A handler that hands the call to another
// destination sets `call` to 0, so nothing is written over the new owner.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/records.h"
#include "core/str.h"

struct acd_leg {
    str leg_call_id;          // legs "id" of `leg`: names the leg in commands
    uint32_t call = 0;        // "cobjs" row; 0 once handed on
    uint32_t leg = 0;         // the argument, else the call's "leg"
    uint32_t account = 0;     // "iu": the agent group
    int32_t domain = 0;       // the group's domain
    str state;                // "is"
    str announce_cycle;       // "i1": "%d %d" (announcement, position)
    str pending_prompt;       // "i2": what the next "prompt" timer plays
    str agent;                // "i3": connected agent's account id
    str spare_text;           // "if": carried through
    ms_time wait_start;       // "i7": when the caller started waiting
    uint32_t spare_number = 0; // "i4": carried through (address-book row)
    uint32_t outbound_row = 0; // "i5": "outbounds" row served, 0 inbound
    bool confirm_pending = false; // "i6": agent hears the dialled number
    str loaded[9];            // "is", "if", "i1" ... "i7" as read
};

// Never fails: missing columns read as "", 0, false or time 0; leg 0 is
// the call's main leg.
void acd_leg_create(acd_leg& record, int call, int leg);
// Writes back (nothing for call 0 or a removed row) and releases.
void acd_leg_destroy(acd_leg& record);
// Writes back without releasing: before a nested handler builds its own
// record of the same call.
void acd_leg_write(const acd_leg& record);
// "Call %d: [ACD %s] %s" with the call, the group's name and the message.
void acd_log_text(str& out, const acd_leg& record, const str& message);
// The line in category APP at that level: global log and the domain's,
// each where its level admits it.
void acd_log(const acd_leg& record, int level, const str& message);
// acd_log when the level is wanted; acd_say1 formats one value into it.
void acd_say(const acd_leg& record, int level, const str& message);
void acd_say1(const acd_leg& record, int level, const char* format, const str& value);
// The group's setting (acd_group_setting of the record's account).
str acd_setting(const acd_leg& record, const char* column);
// Answers the caller's leg with 200 "Ok" and plays the list; with loop it
// repeats, without it the end is reported (acd_on_play_end). An empty list
// only answers.
void acd_answer_and_play(const acd_leg& record, const str& prompts, bool loop);
