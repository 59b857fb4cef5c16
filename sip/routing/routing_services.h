// What the request and response dispatch hand on to the call leg and the
// media engine. Server side, under srv_run_mutex.
#pragma once
#include "core/str.h"

struct sip_message;

// The call leg's handler of every request of a call port.
void process_invite(int port, sip_message& request, bool again);
// The call leg's handler of every response of a call port.
void handle_leg_response(int port, sip_message& response);
// The route set of a new dialog from its INVITE.
void learn_route_set(int port, const sip_message& request);
// The port's voice-quality report text.
str make_vq_session_report(int port);
// The trunk's options onto a call port; an empty key means no trunk.
void set_trunk(int port, const str& key);
// The time from the BYE to its final response.
void record_disconnect_delay(int port);
// Media waits for a new peer.
void clear_rtp_destination(int port);
// A REFER in the port's dialog with that Refer-To target.
void send_refer(int port, const str& target);
