// The entry table of call control, filled with call control's functions.
#include "calls/messaging/call_control.h"

#include "calls/call_records.h"
#include "calls/messaging/call_events.h"
#include "core/records.h"

// Call control (calls/pending.cpp until it is built).
void accept_incoming_call(const call_request& request);
void authorize_inbound_call(const call_request& request);
void on_leg_response(const leg_response& response);
void on_hangup(const hangup_event& event);
void on_play_end(const play_end_event& event);
void on_dtmf(const dtmf_event& event);
void on_hold(const str_pair& event);
void call_record_control(const str& leg, const str& value);
void set_client_matter_code(int call, const str& code);
void on_refer(const refer_request& request);
void set_leg_codec(const codec_event& event);
void hangup_call(int call, int code, const str& reason, bool finish_now);
int call_domain(int call);

// Constant-initialised, so a message handled during static start-up
// already finds the table.
static constexpr call_control_services defaults = {
    accept_incoming_call, authorize_inbound_call, on_leg_response, on_hangup,
    on_play_end, on_dtmf, on_hold, call_record_control, set_client_matter_code,
    on_refer, set_leg_codec, hangup_call, call_domain,
};

call_control_services call_control_hooks = defaults;

call_control_services call_control_defaults() { return defaults; }
