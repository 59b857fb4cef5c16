// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include <vector>

#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "runtime/timer.h"

struct socket_address;

// --- start-up and the media loop (no codecs yet) ---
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

void resource_hangup(int, int, int, int) {}

// --- codec registry: the built-in number of telephone-event, no names ---
int codec_telephone_event = 1;
str codec_rtpmap_name(int) { return str(); }
std::vector<int32_t> srv_codec_list() { return {}; }
void load_codec_settings() {}

// --- media clock, timers, pass-through, conferences, capture, recording ---
void setup_multicast_ports() {}
// No media time-out timer yet: only the seconds are kept.
void set_rtp_timeout(int port, int seconds) { call_port_at(port).rtp_timeout = seconds; }
void set_abs_timeout(int, int, const str&) {}
void determine_pt_mode(int) {}
void set_port_conference(int, uint32_t) {}
void clear_conferences() {}
void pcap_close(int) {}
void pcap_add_sip(int, const str&, const socket_address&, const socket_address&) {}
void recording_writer_close(int, const str&) {}

// --- audio files ---
void forget_play_position(int) {}
void audio_flush(const str&) {}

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
