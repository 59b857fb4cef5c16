// What the web pages, REST, CSTA and the availability checks ask of an
// agent group's calls: the live queue rows, the callers waiting, the
// announcement recordings, an agent's CSTA state, and closing the group.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <set>
#include "core/str.h"

// Rows "<tr><td>caller</td><td>called</td><td>state</td><td>mm:ss</td>
// <td></td></tr>\r\n" of the group's calls in call-object order, caller
// and called HTML-escaped; the state is the connected text for
// "connected", the ringing text for "ringing", else the other text.
str acd_calls_html(int domain, int group, const str& connected, const str& ringing,
                   const str& other);
// The caller texts of the group's calls in "init", "waiting" or "next".
std::set<str> acd_waiting_callers(int group);
// "recordings/acd%s_%d.wav" of the slot text and the group.
str acd_recording_path(int group, const str& slot);
// The recording of "wavfile0".."wavfile9"; "" for any other name. Web and
// REST pass the name, so only plain digits in range are taken.
str acd_wave_slot_path(int group, const str& name);
// "agentNull" for an unknown name or an account that is no agent of the
// group; else agent_csta_state with the group's "recover_time" (5 for 0,
// below 0 or missing).
str acd_agent_csta_state(int domain, int group, const str& agent_name);
// Whether the account is an extension that some leg of call control
// has in its "ext" column, in any state.
bool extension_in_call(int account);
// "dnd", "not registered", "agentWorkingAfterCall", "agentBusy" or
// "agentReady", first match wins.
str agent_csta_state(int agent, int recover_seconds);
// Redirects the group's calls in "waiting", "next" or "init", longest
// waiting first, each after its "admin" event; ringing and connected calls
// stay.
void acd_close(int group, const str& destination);
// "" for 0, "%02d:%02d" below an hour, "%d:%02d:%02d" from an hour on.
str format_mmss_duration(int64_t seconds);

// Whole seconds since the agent's last connected call ended ("avail", the
// monotonic stamp), or -1 when none is kept. A stamp ahead of the clock
// (kept over a reboot) counts as long past: -1, logged once per agent.
int64_t acd_seconds_since_avail(int agent, int64_t now_ns, bool rounded);
