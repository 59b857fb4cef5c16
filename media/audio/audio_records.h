// Sub-records of a call port that the audio-file layer owns: what a port
// plays, its music on hold, and a file being recorded. Server side, under
// srv_run_mutex. The operations are in media/audio/audio_source.h.
#pragma once
#include <cstdint>
#include <deque>
#include "core/str.h"
#include "sip/dialog/dtmf_records.h"
#include <deque>

struct gsm_state;

// Plays one item: a WAV file out of the WAV cache, silence ("space"N) or a
// DTMF tone ("dtmf:key:ms"), as 16-bit samples at 8000 Hz.
struct audio_source {
    str name;                 // file name, "space" or "dtmf"; empty when closed
    str image;                // the file as copied from the cache
    uint8_t loaded = 0;       // image present (always for the pseudo files)
    int32_t data_size = 0;    // bytes of audio; pseudo files: bytes to produce
    int32_t data_offset = 0;  // of the "data" body in image
    int32_t position = 0;     // bytes of stored audio from the data's start
    int32_t speed = 1;        // chunks per read: 0 paused, >1 skips, <0 reverse
    uint32_t format_code = 0; // WAV code, 254 tone, 255 silence, 0 unparsed
    str decoded;              // GSM samples not yet delivered
    gsm_state* gsm_decoder = nullptr; // WAV49; null: starts afresh at the next block
    tone_state tone;
    uint32_t key = 0;         // 0-9, 10 "*", 11 "#"

    audio_source() = default;
    // A copy shares the image and starts its own decoder.
    audio_source(const audio_source& other);
    audio_source& operator=(const audio_source& other);
    ~audio_source();
};

// Closes the file (one user less in the cache) and resets the source.
void close_audio_file(audio_source& source);
inline void audio_source_close(audio_source& s) { close_audio_file(s); }

enum play_item_kind : uint32_t { PLAY_ITEM_FILE = 0, PLAY_ITEM_RTP = 2 };

// The music on hold of a call port: a source that loops for ever, or the
// audio arriving on a music-on-hold RTP stream ("rtp:port:codec").
struct play_item {
    uint32_t kind = PLAY_ITEM_FILE;
    str spec;                 // the text it was set from; empty when closed
    int16_t read_counter = 0; // position in the stream's ring
    audio_source source;
    str mode;                 // "", "begin" or "last"; "false" once applied
    int32_t rtp_port = 0;
    uint32_t port = 0;        // the owning call port: the resume memory's key
};

void play_item_close(play_item& item);
inline bool play_item_has_file(const play_item& item) { return !string_is_empty(item.spec); }

// One recording file being written from a port's 10 ms audio: encoded here,
// collected in pending and handed to the audio file worker in large pieces
// (media/audio/recording_writer.h has the operations).
struct recording_writer {
    uint32_t received = 0;     // bytes of samples offered since the open
    uint32_t total = 0;        // encoded bytes produced: the final data size
    int32_t max_frames = 0;    // length limit in 10 ms units; 0 none
    uint32_t frames = 0;       // 10 ms units written
    str name;                  // empty while closed
    str new_name;              // the name the file gets at the close
    str pending;               // encoded audio not yet handed over
    std::deque<str> delay_queue;
    uint32_t format_code = 0;  // 49 GSM, 7 mu-law, 1 linear, 2 linear stereo
    uint8_t create = 1;        // the next piece creates the file
    str gsm_pcm;               // samples short of a whole GSM block
    gsm_state* gsm_encoder = nullptr; // WAV49; null: made at the first block

    recording_writer() = default;
    // A copy takes the texts and counts and starts its own encoder.
    recording_writer(const recording_writer& other);
    recording_writer& operator=(const recording_writer& other);
    ~recording_writer();
};

// Drops the port's music-on-hold resume position.
void forget_play_position(int port);

// What a call port plays: the play list, its current source and the
// music on hold.
struct port_playback {
    str play_spec; // the play list as the control side gave it
    std::deque<str> play_queue; // items still to play
    struct audio_source audio_source; // the item playing
    uint8_t play_loop = 0; // the list starts again when done
    uint8_t report_play_end = 0; // the end of the list goes to the control side
    uint8_t play_open_option = 0; // files stay in the cache after playing
    uint8_t play_open_failed = 0; // the last item did not open
    play_item moh_item; // the music on hold
    int32_t moh_gain = 0; // 16.16 fixed point
    int32_t moh_gain_step = 0; // gain change per 10 ms, 16.16
    int32_t moh_gain_target = 0; // gain the fade ends at, 16.16
    str moh_file; // name of the music-on-hold item
};
