// Conference rooms: a call to an account of type "conferences" becomes a
// call of type "conference". The entry dialogue leads the caller into the
// room; its progress is the call object's "is":
//
//   dial --> "later" (full room, hotel extension: the prompt, then 486)
//        --> "sellang" --"N#"--> "welcome"
//        --> "welcome" --no PIN--> after-PIN | --end--> "enterpin"
//   "enterpin" --PIN--> after-PIN | --wrong--> "wrongpin" --end--> "enterpin"
//   after-PIN: "ask" -> "rec" --"#"--> "entconf" -> "conference"
//              (or "entconf", or "conference" directly, by "intro")
//
// The members of one conference share a key ("i4"): "-" and the room
// account id, or the scheduled conference's "mpin". The media engine's
// mixer is numbered by conference_mixer_id, which keeps two rooms (or two
// tenants' scheduled conferences) with equal PIN texts apart.
//
// Wrong PINs: the domain's "mb_fail_count" are tolerated (3 when empty or
// 0); the next one plays the wrong-PIN prompt and then hangs up. Each is
// counted against the caller's address like a refused password. The count
// lives in "i7"; "i8" is "music" while the room's music plays on the leg,
// so a join stops the music that plays rather than posting to every member.
//
// Control side, under ctrl_run_mutex; the view is built per event.
#pragma once
#include <cstdint>
#include "calls/control/call_view.h"
#include "core/str.h"

#define CONF_STATE_SELLANG "sellang"
#define CONF_STATE_WELCOME "welcome"
#define CONF_STATE_ENTERPIN "enterpin"
#define CONF_STATE_WRONGPIN "wrongpin"
#define CONF_STATE_ASK "ask"
#define CONF_STATE_REC "rec"
#define CONF_STATE_ENTCONF "entconf"
#define CONF_STATE_CONFERENCE "conference"
#define CONF_STATE_LATER "later"
// The wrong-PIN prompt after the last tolerated try: hang up at its end.
#define CONF_STATE_REFUSED "refused"

constexpr int CONF_DIALOGUE_TIMEOUT_MS = 90000;

// The view: the working columns are "is", "if", "i1", "i2", "i3" (role and
// schedule row), "i4", "i6" through call_view_get/set; the others are
// written straight to the table.
struct conference_leg : call_view {
    str leg_name;      // the leg's "id"
    int room = 0;      // "iu": the room account
    int room_row = 0;  // its "conferences" row
    int domain = 0;    // the call's domain
    str role;          // "chair", "participant" or ""
    int schedule = 0;  // the "schedules" row; 0 none
    str loaded_role;
    int loaded_schedule = 0;
};

void conference_leg_create(conference_leg& view, int call, int leg);
void conference_leg_destroy(conference_leg& view);

str conference_state(const conference_leg& view);
str conference_key(const conference_leg& view);
// Stores the key at once, so other members' handlers count by it.
void conference_set_key(conference_leg& view, const str& key);
// The number the media engine's mixer has for the view's key: the room
// account for "-N" keys, 2^30 plus the schedule row for a scheduled
// conference's PIN; "" without a key.
str conference_mixer_id(const conference_leg& view);
str conference_room_column(const conference_leg& view, const struct table_column& column);
// A moderator policy: the scheduled conference's column when it is set,
// else the room's, else fallback.
str conference_policy(const conference_leg& view, const struct table_column& schedule_column,
                      const struct table_column& room_column, const char* fallback);
// The line in category APP, to the global log and the domain's.
void conference_log(int domain, int level, const str& line);
bool conference_log_wanted(int domain, int level);

// --- the entry dialogue (conference_calls.cpp) ---
void conference_on_dial(conference_leg& view);
void conference_on_play_end(conference_leg& view);
void conference_on_dtmf(conference_leg& view, const str& key);
void conference_on_timeout(conference_leg& view);
void conference_add_call(conference_leg& view, int account);
void conference_join_dialout(conference_leg& view, int account, const str& number, int schedule);
str conference_recording_path(const str& key);
void conference_set_state(conference_leg& view, const str& state);
int conference_member_count(const conference_leg& view, bool only_in_room);
bool conference_needs_pin(const conference_leg& view);
void conference_after_pin(conference_leg& view);
str conference_state_prompts(conference_leg& view);
bool conference_play_next(conference_leg& view);
str conference_initial_state(const conference_leg& view);
// The words of the room's "conflangs" that "languages_audio" lists.
std::vector<str> conference_languages(int call);
bool conference_record_enabled(const conference_leg& view);
// Registers the "conference" call type (start-up).
void conference_install();

// --- entering the room (conference_room.cpp) ---
void conference_enter_room(conference_leg& view);
void conference_play_music(conference_leg& view);
void conference_stop_music_others(const conference_leg& view, int call);
// false without a source; volume is clamped to 0..1000 percent.
bool conference_moh_source(const conference_leg& view, str& source, str& seek, int& volume);
bool conference_has_moderator(const conference_leg& view);
str conference_mod_enter_policy(const conference_leg& view);

// --- keys in the room, hang-up, events (conference_controls.cpp) ---
void conference_room_dtmf(conference_leg& view, const str& key);
void conference_on_hangup(conference_leg& view);
void conference_send_participant_list(conference_leg& view, int extension);
bool conference_last_moderator(const conference_leg& view);
str conference_mod_exit_policy(const conference_leg& view);
// "conf-add-id" or "conf-remove-id" for the call object, to the domain's
// watching WebSocket clients.
void conference_send_event(int call, const char* action);
str conference_event_text(int call, const char* action);
// The participant table's row of one member for the zone.
str conference_participant_row(int call, const str& zone);

// A dial-out's answering party pressed 1: the call becomes a conference
// call of the account and joins (the service call's working columns are
// cleared first, so no caller-ID text passes for a name recording).
void conference_take_dialout(int call, int account, const str& number, int schedule);
