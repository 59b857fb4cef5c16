// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include "runtime/inbox.h"

// Commands from the control side are dropped until their handlers exist.
void dispatch_srv_command(const str&) {}

// --- start-up and the media loop (no call ports or codecs yet) ---
#include "core/setting_names.h"
#include "core/str.h"
#include "media/srv_settings.h"
#include "runtime/timer.h"

// The 1024 call-port records come with the media engine.
void init_call_ports() {}
void init_codec_names() {}
// No audio-file cache yet: nothing to prepare.
void fd_audio_prepare() {}

// The worker sleeps on its event with the worker's 10-second time-out, so
// it costs nothing while no file is ever requested.
void audio_file_thread(void*)
{
    int event = 0;
    for (;;)
        event_wait_timeout(event, 10000);
}

// The server side has no settings copy yet: the values the media loop reads
// keep their defaults.
str srv_read_registry(int index)
{
    if (index == SETTING_PERFORMANCE_LIMIT)
        return str_from_cstr("50");
    return empty_str;
}

// No call port is ever in use yet.
int active_port_count() { return 0; }
int first_sending_port() { return -1; }
void resource_hangup(int, int, int, int) {}

// --- G.726 coder (not built yet) ---
#include "media/codec_state.h"

// The coder brings the G.726 reset values; until then a zeroed state.
void g726_state_init(g726_state& s)
{
    s = g726_state();
}

// --- WAV reader for streaming (not built yet): no reader is ever open ---
struct wav_reader;
bool wav_reader_is_open(const wav_reader&) { return false; }
str read_wav_as_pcm(wav_reader&) { return str(); }
