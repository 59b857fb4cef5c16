// Small operations on a whole call or its legs that many services use.
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Ends every leg of the call but the main leg, the kept leg and legs held
// by Teams ("teamshold" "true"), in ascending id order.
void disconnect_other_legs(int call, int kept_leg, int code, const str& reason);
// Records the codec that the server side chose for the leg whose "id" is
// the text; "Set codec: Call %s not found" (SIP 1) when there is none.
void set_leg_codec(const str& leg_id, const str& codec);
// WIRE_LEG_CODEC as the message handlers pass it.
struct codec_event;
void set_leg_codec(const codec_event& event);
// "connected", "holding" and "onhold".
bool is_connected_state(const str& state);
// The account's own "true"/"false" in its extension, agent-group or hunt
// row, else whether the domain's column is "true".
bool account_domain_flag(int account, const str& account_column, int domain,
                         const str& domain_column);
// Seconds: the domain's positive "max_call_duration", else setting 206.
int domain_max_call_duration(int domain);
// Where the dial plan is used ("domain %s", "rooms %s", "user %s",
// "trunk %s"), the first use found; empty when unused.
str dial_plan_usage(int dial_plan);
