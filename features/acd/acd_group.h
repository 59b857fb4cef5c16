// The vocabulary of an agent-group ("acd") call and its state change.
//
// States ("is"): init -> waiting -> next/ringing -> connected, with the
// side roads rejecting, cbreq, the outbound ones obs -> obc <-> obp, wc,
// and the survey suv1 -> suv2. acd_set_state is the only way a state
// changes; it writes "is" at once, so searches of "cobjs" during the same
// event see the new state. Control side, under ctrl_run_mutex.
//
// The folder keeps no state of its own: a queued call's state is in its
// call object (acd_leg.h), an agent's login state in its own "loggedout",
// a group's in its "acds" row. Membership and login (acd_members.h,
// acd_login.h) are read afresh on every question, so a stage that already
// walks acd_agent_list asks acd_agent_has_logged_out rather than
// acd_agent_logged_in for each agent. acd_install() puts the services into
// the hook records of calls/, config/ and the web server.
#pragma once
#include <cstdint>
#include "core/str.h"

struct acd_leg;

// States of the call object's "is".
inline constexpr const char* ACD_STATE_INIT = "init";           // entry announcement playing
inline constexpr const char* ACD_STATE_WAITING = "waiting";     // queued, music and announcements
inline constexpr const char* ACD_STATE_NEXT = "next";           // head of the queue, nobody rung yet
inline constexpr const char* ACD_STATE_RINGING = "ringing";     // agents are being rung
inline constexpr const char* ACD_STATE_CONNECTED = "connected"; // an agent talks to the caller
inline constexpr const char* ACD_STATE_REJECTING = "rejecting"; // turned away with a prompt
inline constexpr const char* ACD_STATE_CBREQ = "cbreq";         // callback requested, confirmation playing
inline constexpr const char* ACD_STATE_OBS = "obs";             // outbound-list call being set up
inline constexpr const char* ACD_STATE_OBC = "obc";             // agent ready for the next list number
inline constexpr const char* ACD_STATE_OBP = "obp";             // "next number" prompt to the agent
inline constexpr const char* ACD_STATE_WC = "wc";               // called-up customer, confirmation awaited
inline constexpr const char* ACD_STATE_SUV1 = "suv1";           // survey prompt, rating awaited
inline constexpr const char* ACD_STATE_SUV2 = "suv2";           // thank-you after the rating

// Reason codes of "tr" and of the "terminated" event.
inline constexpr const char* ACD_REASON_WAIT = "rw";       // waited past "wait_time"
inline constexpr const char* ACD_REASON_RING = "rr";       // ring time-out to "redirect"
inline constexpr const char* ACD_REASON_ANONYMOUS = "ra";  // black list to "acd_anonymous_dest"
inline constexpr const char* ACD_REASON_HUNG_WAITING = "hw";
inline constexpr const char* ACD_REASON_HUNG_RINGING = "hr";
inline constexpr const char* ACD_REASON_HUNG_REJECTING = "hb";
inline constexpr const char* ACD_REASON_HUNG_CALLBACK = "cb";
inline constexpr const char* ACD_REASON_HUNG_OTHER = "hc";
inline constexpr const char* ACD_REASON_USER = "user";     // caller chose another destination
inline constexpr const char* ACD_REASON_ADMIN = "admin";   // group closed
inline constexpr const char* ACD_REASON_MAX = "max";       // "maxcall" reached
inline constexpr const char* ACD_REASON_SOAP = "soap";     // application exit, set elsewhere

// Timer types armed with schedule_call_callback.
inline constexpr const char* ACD_TIMER_WAIT = "wait";
inline constexpr const char* ACD_TIMER_HANGOUT = "hangout_timeout";
inline constexpr const char* ACD_TIMER_MUTE = "mute";
inline constexpr const char* ACD_TIMER_PROMPT = "prompt";
inline constexpr const char* ACD_TIMER_USER = "user";
inline constexpr const char* ACD_TIMER_NEXT_STAGE = "next_stage";
inline constexpr const char* ACD_TIMER_END_SURVEY = "endsurvey";
inline constexpr const char* ACD_TIMER_COLOR = "color";

// The group's row in "acds" (the account's "id"); 0 for none.
int acd_settings_row(int group);
// A column of the group's "acds" row; "" without one.
str acd_group_setting(int group, const str& column);

// Changes the state: nothing when it is the current one. "connected"
// marks the agents still ringing as missed, records the wait in the
// group's history and sets "sc" "200"; "connected" and "obc" stop the
// caller's music and stamp "dt", "ringing" stamps "dr", others "dw".
void acd_set_state(acd_leg& record, const str& next);

// A line in category APP at that level to the global log and to the
// domain's log, each as its level admits; no call prefix.
void acd_log_line(int domain, int level, const str& line);
