// The time-outs of a call port and the hang-ups the media engine forces:
// media gone (or never there), a hang-up tone, the maximum call duration,
// media-thread overload, and the clean-up of a port whose dialog never
// ends by itself.
//
// rtp_timer and abs_timer live on the server timer queue; their callbacks
// get only the port number and look the port up again. Clearing a port
// disarms both (and invite_timer_2), so a callback never reaches a later
// call of the same port; a callback for a free port does nothing. All of
// it runs under srv_run_mutex (resource_hangup on the media thread, the
// rest on the server timer thread).
//
// rtp_timer through a call:
//   prepared --expiry, media flowed--> re-armed for the rest of the time-out
//   prepared --expiry, answered, nothing heard, we sent--> INFO audit
//            (the dialog layer ends the call or keeps it on the answer)
//   prepared --expiry, answered, nothing either way--> "oneway" hang-up
//   first send_hangup --> 8 s, its expiry does nothing more
//   second send_hangup --> 30 s "forced_cleanup", its expiry erases the port
#pragma once
#include "core/str.h"
#include "runtime/timer.h"

// The Reason header values of the forced hang-ups ("Resouce" as peers
// and call records have always seen it).
extern const char* const REASON_BUSY_TONE;
extern const char* const REASON_NO_MEDIA;
extern const char* const REASON_MAX_DURATION;
extern const char* const REASON_RESOURCE;
extern const char* const REASON_MEDIA_TIMEOUT;

// Arms rtp_timer with rtp_hangup after seconds and keeps them in
// rtp_timeout. Nothing once the constant-tone detector fired (its 10 ms
// hang-up is armed already) or for a port number outside 0..1023.
void set_rtp_timeout(int port, int seconds);
// The media time-out and forced clean-up callback.
void rtp_hangup(int port);
// Keeps the reason in abs_reason and arms abs_timer with abs_hangup.
void set_abs_timeout(int port, int seconds, const str& reason);
// Maximum call duration reached: state 580, reason word "duration".
void abs_hangup(int port);
// Drops the port for media overload; load in whole percent, the limit
// setting and the number of allocated ports go to the log.
void resource_hangup(int port, int load_percent, int limit, int active_ports);
// Erases the port (INVITE processing gave up on the caller).
void cleanup_hangup(int port);

// The timers of a call port and the times of its call.
struct port_timing {
    timeout rtp_timer; // media time-out (media/port/port_timers.h)
    int32_t rtp_timeout = 0; // s
    timeout abs_timer; // forced hang-up: maximum duration, busy tone
    str abs_reason; // Reason of that hang-up
    int64_t answer_time = 0; // the call was answered; 0 not yet (monotonic ns)
    int64_t start_time = 0; // the port was prepared (monotonic ns)
};
