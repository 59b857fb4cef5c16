// The 10 ms audio of a call port: what the other ports queued for it, its
// own playback and music on hold, mixed, fed to its recorders and listeners
// and encoded in its codec; the signal operations behind that, and the two
// queues that carry audio between ports (stream slots, recording queue).
//
// Audio is internal linear: 16-bit host-order samples at 8000 Hz, 160 bytes
// per 10 ms. Ports are named by number (0..1023; callers check the range
// unless a function says otherwise). Everything runs under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct call_port;

// --- signal operations ("clamp": to -32767..32767) -------------------------

// Copies min(len) bytes of src over the start of dst; dst keeps its length.
void set_signal(str& dst, const str& src);
// dst[i] = clamp(dst[i] + src[i]) over min(len)/2 samples.
void add_signal(str& dst, const str& src);
void sub_signal(str& dst, const str& src);
// Samples alternate left, right; right padded with 0; twice left's bytes.
str stereo_signal(const str& left, const str& right);
// Every sample within -threshold..threshold.
bool silent_signal(const str& buf, int threshold);
// Sum of (s * s) >> 8 per sample, wrapping at 32 bits.
uint32_t energy(const str& buf);
// Adds music with the port's 16.16 gain, stepping it towards its target.
void mix_moh(call_port& p, str& dst, const str& music);

// --- stream slots ---------------------------------------------------------------

// Appends a frame behind the newest entry of the slot fed by (source, kind),
// timestamp + 80; dropped when no slot matches or 15 are queued.
void add_audio(int port, int source, int kind, int codec, const str& frame);
// Inserts a frame in timestamp order (signed 32-bit difference; a frame with
// a queued timestamp goes before it); dropped as add_audio.
void add_audio_received(int port, int source, int kind, int codec, int32_t timestamp,
                        const str& frame);
// add_audio of the frame (codec 0, kind 1) into every listener of the port.
void send_to_listeners(int port, const str& frame);
// A listener outside 0..1023 or already listening: nothing. Opens the
// listener's slot (monitored, 1) and lets the media mode be decided again.
void add_listener_port(int monitored, int listener);
void remove_listener_port(int monitored, int listener);

// --- recording queue --------------------------------------------------------------

// Queues received audio; dropped when 15 are queued.
void add_recording(int port, const str& frame);
// The oldest queued frame, empty when none.
str get_recording(int port);

// --- the port's next 10 ms ----------------------------------------------------------

// The port's next 10 ms encoded in codec. The one slot's frame goes out
// unchanged when it is in that codec and nothing else is mixed in; an empty
// only slot counts a missing frame. Each slot decodes with its own coder
// state, so two stateful sources never share one.
str get_10ms(int port, int codec);
