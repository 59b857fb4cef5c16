// The entry points of call control that the message handlers call, as one
// table. Until call control exists they are the stand-ins of
// calls/pending.cpp; tests put a spy in and restore the table after. Every
// record is passed by reference for the one call and kept by nobody.
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct call_request;
struct codec_event;
struct dtmf_event;
struct hangup_event;
struct leg_response;
struct play_end_event;
struct refer_request;
struct str_pair;

struct call_control_services {
    void (*accept_incoming_call)(const call_request& request);   // message 32
    // Answers with exactly one post_call_authorization (message 31).
    void (*authorize_inbound_call)(const call_request& request);
    void (*on_leg_response)(const leg_response& response);       // 22
    void (*on_hangup)(const hangup_event& event);                // 18
    void (*on_play_end)(const play_end_event& event);            // 17
    void (*on_dtmf)(const dtmf_event& event);                    // 15
    void (*on_hold)(const str_pair& event);                      // 19: leg, direction
    void (*call_record_control)(const str& leg, const str& value); // 20
    void (*set_client_matter_code)(int call, const str& code);   // 14
    void (*on_refer)(const refer_request& request);              // 21
    void (*set_leg_codec)(const codec_event& event);             // 50
    // Ends every leg of the call object; finish_now off leaves the object
    // to a short timer.
    void (*hangup_call)(int call, int code, const str& reason, bool finish_now);
    int (*call_domain)(int call);                                // domain id, 0 none
};

extern call_control_services call_control_hooks;
// The table as start-up has it (the stand-ins until call control exists).
call_control_services call_control_defaults();
