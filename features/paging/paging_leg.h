// Paging groups (accounts of type "hoots"): one caller speaks to many
// phones, or a stored or recorded message plays on them. The group's
// "hoots" row chooses the kind ("record": "true" recorded, "static",
// "trigger", else live) and the way ("mode" "multicast": one RTP stream,
// else the members' phones). A call object of type "hoot" carries the
// page; its "is" is the state:
//
//   live, phones:  "" -> "i" (noise to the caller, members ring)
//                  "i" -> "a" when none is pending or after 3000 ms
//                  "a" -> "s" when the start chime ends (at once without one)
//                  "s" -> "d" caller hung up: end chime to the members,
//                  each member leg ends when its chime is over
//   live, multicast: "" -> "i" -> "a" (stream leg connected) -> "s" -> "d"
//   recorded:      "" -> "pr" (beep) -> "dr" (recording) -> hang-up
//   static:        "" -> "ps" -> "ps1" (members called, list playing)
//   trigger:       "" -> "tt" (start chime to the caller) -> hang-up
//   stored message (a playback call, no caller leg): "" -> "2r"
//   refused:       "" -> "n"
//
// The first member leg that plays the list of "2r" or "ps1" to its end
// ends the whole call; later answerers hear a cut message. The queue of
// stored messages runs whenever a call object of a group ends
// (queue_paging_message), so messages play one after the other without a
// timer. Control side, under ctrl_run_mutex; the state lives in the call
// object's row, the view is built around each event by call control.
#pragma once
#include "calls/control/call_view.h"
#include "core/str.h"

struct contact_sets;
struct table_column;

#define PAGING_CALLING "i"         // live: members being called
#define PAGING_CHIME "a"           // live: start chime to caller and members
#define PAGING_SPEAKING "s"        // live: the caller talks to the members
#define PAGING_ENDING "d"          // live: end chime to the members
#define PAGING_REFUSED "n"         // permission or call limits
#define PAGING_BEEP "pr"           // recorded: beep to the caller
#define PAGING_RECORDING "dr"      // recorded: the caller is recorded
#define PAGING_STATIC "ps"         // static: caller just answered
#define PAGING_STATIC_PLAYING "ps1" // static: members called, list playing
#define PAGING_STORED "2r"         // stored message playing to the members
#define PAGING_TRIGGER "tt"        // trigger: start chime to the caller
#define PAGING_BEGIN_AUDIO "$m/page_begin.wav"
#define PAGING_END_AUDIO "$m/page_end.wav"
#define PAGING_TIMER_MAX_DURATION "max-duration"

// The view of one event. Working columns through call_view_get/set:
// "is" state, "i1" member Call-IDs (TAB-separated; the stream's for
// multicast), "i3" the message played, "if" the play list; "i2", the
// pending members, is the int below. Other columns go straight to the
// table, so services called in between see them.
struct paging_leg : call_view {
    str leg_name;       // the caller leg's "id"; empty without a caller leg
    int group = 0;      // "iu"
    int domain = 0;     // the group's domain
    int group_row = 0;  // the group's "hoots" row
    int pending = 0;    // "i2"
    int pending_loaded = 0;
};

// Never fails; a missing call gives a detached view.
void paging_leg_create(paging_leg& view, int call, int leg);
// Writes "is", "if", "i1", "i2" ("i2" compared as an integer), "i3" where
// they changed, while the row exists.
void paging_leg_destroy(paging_leg& view);
str paging_state(const paging_leg& view);
str paging_column(const paging_leg& view, const table_column& column);
// The line in category APP, to the global log and the domain's.
void paging_log(int domain, int level, const str& line);
bool paging_log_wanted(int domain, int level);
// The same for a fixed text, and for a format with one text slot.
void paging_log_line(int domain, int level, const char* text);
void paging_log_text(int domain, int level, const char* format, const str& value);

// Changes the state and runs its entry action; nothing for the current
// state (so no second action-URL request either).
void paging_set_state(paging_leg& view, const char* state);
// Sets the state code without the entry action.
void paging_put_state(paging_leg& view, const char* state);
// No member pending any more: start the page or the playback.
void paging_members_ready(paging_leg& view);
// The chimes for the language of the named leg (empty: the default): the
// group's uploaded "audiofiles" row when its file is there, else the
// resolved prompt. available: the file exists and "announce" is not
// "false".
str paging_start_audio(const paging_leg& view, const str& leg_name);
str paging_end_audio(const paging_leg& view, const str& leg_name);
bool paging_audio_available(const paging_leg& view, const str& file);
// The account's registrations that can be paged: SIP registrations only,
// WebRTC contacts ("wrtc=true") left out.
contact_sets paging_contacts(int account);
// Arms "max-duration" from the group account's "max_call_duration" (s)
// when it is above 0.
void paging_arm_max_duration(paging_leg& view);
// The Call-IDs of "i1" up to the first empty entry.
std::vector<str> paging_member_legs(const paging_leg& view);
// Whether the caller account may page: "*" everyone, else account 0
// never and others by matching their name against the patterns.
bool paging_caller_allowed(const str& permissions, int caller_account);

// --- the call's events (paging_calls.cpp) ---
void paging_on_dial(paging_leg& view);
void paging_on_ringing(paging_leg& view);
void paging_on_answered(paging_leg& view, const str& member_leg);
void paging_on_failed(paging_leg& view, const str& member_leg);
void paging_on_play_end(paging_leg& view);
void paging_on_other_leg_play_end(paging_leg& view, int leg);
void paging_on_timeout(paging_leg& view, int leg, const str& type, const str& argument);
void paging_on_hangup(paging_leg& view, int leg, int caller_leg);
// Registers the "hoot" call type and the hooks of the lower folders
// (start-up).
void paging_install();

// --- the message queue (paging_queue.cpp) ---
// Starts the group's next message unless a playback call other than
// ignore_call is running: "to_be_played" before "permanent", "true" never,
// "marked_for_delete" rows deleted first.
void queue_paging_message(int group, int ignore_call);
void paging_play_message(paging_leg& view, int message);
// Calls the members (or starts the stream) to play "if" and enters state
// ("2r" or "ps1"); message 0 for a static page.
void paging_group_call(paging_leg& view, const char* state, int message);
// Queues file (an audio file or prompt list) on the named group as a
// "permanent" message. Only "$a/", "$m/" and "$t/" prompts, the pauses and
// tones of spoken lists and relative paths in the recordings and audio
// folders are taken; anything else is logged and refused, since web and
// REST input reaches here.
void hoot_request(int requester, int domain, const str& group_name, const str& file, bool urgent);
// The list items are all files the server side may open for a page.
bool is_paging_file_list(const str& file);
void stop_paging_from_web(int group, int message);
// The "Page playback failed" notice, then the message row goes.
void page_playback_failed(int domain, int message);
void send_page_email(paging_leg& view);
// "recordings/pag<group account id>.wav".
str paging_file_path(int group);
// paging_file_path for the form field "wavfile", "" for other fields.
str paging_upload_path(int group, const str& field);

// --- announcements and the action URL (paging_announce.cpp) ---
// The announcement list of the group for the call (opening prompt, then
// the caller's and/or the called account's digits by "call_mode").
str announcement_list(int call, int domain, const str& call_mode);
void announce_caller(int call, const str& setting);
void hoot_action_url_body(const paging_leg& view);
void hoot_action_url_result(const str& argument, int status, const str& body);
