// The handlers of the server's call-event messages. Each reads the field
// records of its message (any order; unknown codes skipped; a repeated
// code keeps its last value) into its event record and makes exactly one
// call into call control; a missing field leaves its member empty, 0 or
// false. None answers the server side itself. Called by ctrl_dispatch with
// the message's value, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct codec_event;
struct dtmf_event;
struct hangup_event;
struct leg_response;
struct play_end_event;
struct refer_request;
struct str_pair;

void on_incoming_call_message(const str& value); // 32: accept_incoming_call
void on_response_message(const str& value);      // 22: on_leg_response
void on_hangup_message(const str& value);        // 18: on_hangup
void on_eof_message(const str& value);           // 17: on_play_end
void on_dtmf_message(const str& value);          // 15: on_dtmf
void on_hold_message(const str& value);          // 19: on_hold
// 20: "Turn recording %s" (SOAP, 6) with the Record header's value, then
// call_record_control.
void on_recording(const str& value);
void on_refer_message(const str& value);         // 21: on_refer
void on_set_codec_message(const str& value);     // 50: set_leg_codec

// The event records of those handlers, read from a message's value into an
// initialised record (what a test-build call policy reads as well).
void decode_leg_response(const str& value, leg_response& r); // 22
void decode_hangup(const str& value, hangup_event& e);       // 18
void decode_play_end(const str& value, play_end_event& e);   // 17
void decode_dtmf(const str& value, dtmf_event& e);           // 15
void decode_hold(const str& value, str_pair& e);             // 19: leg, direction
void decode_refer(const str& value, refer_request& r);       // 21
void decode_leg_codec(const str& value, codec_event& e);     // 50

// The two that look the leg up themselves, by the "legs" column id only: a
// leg still named by its Call-ID there is not found. Both drop a message
// for a leg that is gone without a line.
// 14: set_client_matter_code on the leg's call object.
void on_cmc_message(const str& value);
// 16: the server side erased the call port. Unless the leg is "terminated"
// or has no call object: "Terminating call %s" (SIP, 5; global and the
// call's domain), then hangup_call with 486 "Busy Here", finish-now off.
void on_terminate_call(const str& value);

// 67: keeps the "tcp:N" or "tls:N" connection N for at least the message's
// seconds (delete_connection_after, which leaves WebSocket connections
// alone). Any other scheme, or an unknown connection, changes nothing.
void on_keep_connection_message(const str& value);
