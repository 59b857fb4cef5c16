// The jitter buffer of a call port's locally used audio: up to four packets
// put back in sequence order, duplicates and late repeats dropped, each
// played packet decoded (or a telephone event rendered as its tone). Only
// for the port's own consumers (detectors, recorders, listeners,
// conference); audio relayed to other ports does not pass it. Receive path,
// media thread, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int JITTER_ENTRIES = 4;
// Beyond this distance from the head the buffer is played out first.
constexpr int JITTER_WINDOW = 16;
// Most event tone one played packet renders (320 ms).
constexpr int JITTER_EVENT_TONE_MAX = 5120;

// Puts one packet (extended sequence number, codec, plain payload) in and
// returns the audio of every packet played out meanwhile; empty when none.
str run_through_jitter_buffer(int port, int32_t sequence, int codec, const str& payload,
                              bool ssrc_changed);
// Plays the n oldest entries (at most those held) and returns their audio.
str flush_jitter_buffer(int port, int n);
// Whether the receive path can decode the codec to audio.
bool codec_is_decodable(int codec);
