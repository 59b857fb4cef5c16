// The six threads that run beside the main thread, started once by
// run_server, and the small set-up each does before its loop.
#pragma once
#include "core/str.h"

// Names the side locks, applies setting 370, clears the lock layer's
// start-up flag and creates the media, SIP, SIP timer, control task,
// logging and audio-file threads, in that order.
void start_threads();

// Round-robin real-time scheduling at the policy's lowest priority for the
// calling thread; false (and a level-1 line) when the system refuses.
bool set_media_thread_priority();
// The processor set of setting 41 `affinity_mask`: a decimal number is an
// unsigned 32-bit mask, anything else means processor 0 only.
unsigned affinity_mask_from_setting(const str& value);
// Binds the calling thread to those processors; false when refused.
bool set_process_affinity();

// The audio-file worker's loop, owned by the media engine, which installs it
// at start (media_install); while it is null that thread is not started.
extern void (*audio_file_thread_body)(void* argument);

void* rtp_thread_main(void* argument);
[[noreturn]] void sip_thread_main();
[[noreturn]] void sip_timer_thread_main();
void* cthread_func(void* argument);

// One pass of the control task thread: ctrl_run_mutex held.
void cthread_pass(int& event_id);
