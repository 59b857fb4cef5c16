// Audio sources and the music-on-hold item of a call port: the objects
// that turn files, silence and tones into 16-bit samples at 8000 Hz.
// A source returns exactly the bytes asked for while it plays (silence
// while its file is still being read) and an empty str at its end; a
// music-on-hold item loops for ever. Server side, srv_run_mutex held; no
// file is ever read here, only cache images.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "media/audio/audio_records.h"

constexpr uint32_t SOURCE_FORMAT_TONE = 254;
constexpr uint32_t SOURCE_FORMAT_SILENCE = 255;

void audio_source_init(audio_source& source);
void audio_source_reset(audio_source& source);
void audio_source_init_file(audio_source& source, const str& name);
void audio_source_destroy(audio_source& source);

// Closes the current item and opens name: "space"N (N tenths of a second
// of silence, N > 0), "dtmf:key[:ms]" (one second by default) or a file,
// whose read is queued with the worker (keep_long: cached an hour after
// use). An empty name logs "Media: Trying to open file without filename"
// and leaves the source closed.
void open_audio_source_file(audio_source& source, const str& name, bool keep_long);
// The next n bytes, or an empty str at the end.
str read_audio_samples(audio_source& source, int n);
void set_source_speed(audio_source& source, int speed);
bool source_has_name(const audio_source& source);
bool source_is_ready(const audio_source& source);
// Positions in ms; each does nothing (or gives 0) without a name.
int source_duration_ms(const audio_source& source);
int source_position_ms(const audio_source& source);
void source_skip_ms(audio_source& source, int ms);
void source_rewind(audio_source& source);

// Loads the source's image from the WAV cache when it is there (else
// returns: the file is still being read) and parses its header: format
// code, data offset and size. A source without a RIFF/WAVE image keeps
// format 0 and size 0 and ends at its first read. Logs channel counts
// other than 1 and rates other than 8000 and plays on.
void check_wav_format(audio_source& source);

void play_item_init(play_item& item);
// spec: a file, or "rtp:port:codec" for a music-on-hold stream; mode "",
// "begin" or "last".
void set_play_item(play_item& item, int port, const str& spec, const str& mode);
// The next n bytes; never ends (files loop, a missing stream is silence).
str play_item_samples(play_item& item, int n);

// Where each port's music on hold stood after its last chunk, in ms.
extern std::map<int, int> moh_positions;
// The time play_item_samples counts its synchronised starts from.
extern int64_t audio_epoch_ns;
