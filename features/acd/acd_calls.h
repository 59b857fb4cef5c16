// The queued call of an agent group, one event at a time: admission
// (acd_on_dial), the entry announcement and the waiting cycle with music
// and announcements, the stage cycle that collects, selects and rings
// agents, the agent legs' answers and refusals, the caller's digits, the
// survey and the hang-up. Every handler takes the call's acd_leg record
// (acd_leg.h); one that hands the call on sets its `call` to 0.
//
// Timers are call-object timers ("wait", "mute", "prompt", "user",
// "next_stage", "hangout_timeout", "endsurvey", "color"); each expires
// into acd_on_timeout. The maximum-calls check of a stage counts the
// group's calls whose agent-group state is "connected" (a call the
// group's "contyp" marks connected on admission still waits for an
// agent). Control side, under ctrl_run_mutex.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

struct acd_leg;
struct leg_response;

// --- admission ---
// entry: the "outbounds" row the call serves, 0 for an ordinary call.
void acd_on_dial(acd_leg& record, int entry);
// False and nothing done for an empty destination; else the call is
// dialled there on the group's behalf and the record detached.
bool acd_redirect(acd_leg& record, const str& destination, const str& reason);
// "wavfile<n>", unless "flag<n>" names a service flag that is active.
str acd_wave_file(int domain, int row, const str& n);

// --- waiting ---
void acd_enter_queue(acd_leg& record, const str& welcome);
str acd_wait_time_prompt(int minutes, const str& language);
int acd_waiting_position(const acd_leg& record);
void acd_start_waiting(acd_leg& record);
void acd_on_play_end(acd_leg& record);
void acd_on_timeout(acd_leg& record, const str& type, const str& argument);
// The group's "moh" row when it belongs to no other domain, else the
// domain's music.
void acd_hold_music(const acd_leg& record, str& source, str& seek, int& volume, int& music_row);
void acd_mark_ivr_connected(acd_leg& record);
void acd_serve_next(int group, int call);
// Music gains for a "volume" percent and the group's "muting".
int acd_full_level(int volume);
int acd_announcement_level(int volume, const str& muting);

// --- stages ---
void acd_next_stage(acd_leg& record);
resultset acd_add_agents(int call, int group, int domain);
bool acd_condition_true(int domain, int group, int call, const str& condition, const str& parameter);
void acd_set_call_color(int call, int domain, const str& color);
int acd_next_waiting_call(int group, int skip_call);
str acd_agent_names(const resultset& agents);
void acd_update_escalation(int group);
bool acd_escalation_to_pool(int row, const str& agents, const str& time, const str& agents_column,
                            const str& condition_column, const str& parameter_column);

// --- ringing ---
int acd_ring_agents(acd_leg& record, const resultset& agents);
void acd_arm_ring_timeout(acd_leg& record);
void acd_send_back_to_queue(acd_leg& record);

// --- agent legs ---
void acd_on_ringing(acd_leg& record);
bool acd_on_answered(acd_leg& record, const str& leg_call_id, bool internal);
void acd_on_failed(acd_leg& record, int code, const str& leg_call_id, const str& redirect);
void acd_on_other_leg_dtmf(acd_leg& record, const str& leg_call_id, const str& digits);
void acd_on_other_leg_play_end(acd_leg& record, const str& leg_call_id);
bool acd_on_hold(acd_leg& record);
void acd_on_call_update(acd_leg& record);
void acd_change_callerid(acd_leg& record);
void acd_connect_agent(acd_leg& record, int leg);
void acd_mark_missed_agents(acd_leg& record);
void acd_mark_missed_agent(acd_leg& record, int leg);
// " $a/aa_connect_call.wav space50"
str acd_cell_confirm_prompt();

// --- caller input and hang-up ---
void acd_on_dtmf(acd_leg& record, const str& digit, int leg);
void acd_key_action(acd_leg& record, const str& action_column, const str& parameter_column);
void acd_on_hangup(acd_leg& record, int ended_leg, int main_leg);
int acd_ringing_agent_count(const acd_leg& record);
// kind "P" counts a failed attempt of the entry the call serves; others
// change nothing.
void acd_outbound_attempt_failed(acd_leg& record, const str& kind);
// The service calls' report of an outbound attempt ("U" or "P").
void acd_outbound_call_result(acd_leg& record, const str& result);

// Registers the "acd" call type and the call-control hooks.
void acd_install_calls();
