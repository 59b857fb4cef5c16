// The recording of the call a logged-in user is connected in, controlled
// from the web (the one-request login's "rec"): on and off, abort (stop
// and delete what was recorded), mute and unmute. Control side, under
// ctrl_run_mutex; the commands reach the server side asynchronously.
//
// "abort" deletes only the recordings the user started: those a rule of
// the user's or a group's policy made ("automatic") must survive, or a
// user could erase the recording a call centre is obliged to keep.
#pragma once
#include "core/str.h"

// Commands "on", "off", "abort", "mute", "unmute"; anything else, or an
// account without a connected leg, does nothing.
void web_recording_control(int account, const str& command);
