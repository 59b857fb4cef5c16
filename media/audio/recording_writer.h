// The recording file writer: turns a port's 10 ms audio into one WAV file
// (GSM 06.10 in WAV49 blocks, mu-law, 16-bit linear mono or stereo) without
// touching the disk itself: encoded audio is collected and handed to the
// audio file worker in pieces below its 131072-byte job buffer.
//
//   closed --recording_open--> open, create set --first piece--> writing
//   open/writing --recording_close--> closed (final append, then rename)
//
// Every operation runs with srv_run_mutex held (the media thread feeds,
// the command handlers open, rename and close); recording_close checks it.
#pragma once
#include "core/str.h"
#include "media/audio/audio_records.h"

// Pieces above this many bytes go to the worker at once (0x1F000).
constexpr int RECORDING_PIECE_BYTES = 126976;
// The first bytes of every recording are dropped (20 ms of mono audio).
constexpr uint32_t RECORDING_SKIP_BYTES = 410;
// Chunks wait in the delay queue while queue length x chunk exceeds this.
constexpr int RECORDING_DELAY_BYTES = 2050;

void recording_writer_init(recording_writer& w);
// The closed state: counts 0, texts and queues empty, create set; the
// encoder is kept for the next recording (its parity reset at the open).
void recording_writer_reset(recording_writer& w);
// recording_close, then frees the encoder.
void recording_writer_destroy(recording_writer& w);

// Starts a recording into name (relative to the working directory) in the
// WAV format code (49, 7, 1, 2); max_seconds 0 for no limit. A file that is
// still open is closed (and reported) first. With append an existing
// non-empty file is continued instead of truncated.
void recording_open(recording_writer& w, const str& name, int format, int max_seconds, bool append);
// Offers the next 10 ms: 160 bytes of mono samples, 320 interleaved stereo
// for format 2. Nothing while the writer is closed.
void recording_add_samples(recording_writer& w, const str& samples);
// Encodes one chunk into pending and hands pending over when it is large.
// Dropped once the length limit is reached.
void recording_write_chunk(recording_writer& w, const str& samples);
// The name the file gets when the writer is closed.
void set_recording_new_name(recording_writer& w, const str& name);
// Final append (the worker completes the header and posts WIRE_RECORDING_FILE),
// the rename to new_name when set, then the closed state. Audio still in
// the delay queue or short of a GSM block is dropped.
void recording_close(recording_writer& w);
bool recording_has_name(const recording_writer& w);
