// Sub-records of a call port that the audio-file layer owns: what a port
// plays and its music on hold. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// The file or tone a port is playing.
struct audio_source {
    str file_name;        // empty when nothing is open
    int32_t position = 0; // next sample
    int32_t speed = 0;
};

inline void audio_source_close(audio_source& s) { s = audio_source(); }

// One entry of a play list, or the music on hold.
struct play_item {
    str text;             // file name or tone spec; empty when closed
    int32_t position = 0;
};

inline bool play_item_has_file(const play_item& item) { return !string_is_empty(item.text); }
inline void play_item_close(play_item& item) { item = play_item(); }

// A file being written from a port's audio.
struct recording_writer {
    str file_name;
    int32_t format = 0;
    int32_t written = 0;
};

// Drops the port's music-on-hold resume position; kept by the audio layer.
void forget_play_position(int port);
