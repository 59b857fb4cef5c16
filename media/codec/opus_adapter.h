// One Opus encoder and decoder per codec state, both at 8000 Hz mono, and
// the conversion between internal audio and Opus packets. The record is
// reference counted; each codec state creates its own.
#pragma once

struct str;
struct opus_state;

// When set, creation, every reset and every restart of the encoder apply
// complexity 1; the library's default complexity otherwise. Tests and the
// benchmark switch it; the daemon keeps it on.
extern bool opus_keep_low_complexity;

// Count 1, empty pending input, the FEC request set. The libopus coders
// are made on first use (the encoder at complexity 1); when the library
// refuses one, its operations give empty results.
void opus_state_create(opus_state*& slot);
// At 0 references the coders and the record go and the slot is nulled.
void opus_state_release(opus_state*& slot);
// Both coders re-initialised in place (complexity 1 again while
// opus_keep_low_complexity); pending input and the FEC request are kept.
void opus_state_reset(opus_state*& slot);
// The next decode runs in the library's forward-error-correction mode.
void opus_state_request_fec(opus_state*& slot);
// One packet to 8 kHz samples (up to 120 ms); empty when nothing decodes.
str opus_decode_frame(opus_state*& slot, const str& packet);
// Buffers the samples; encodes at most one 20 ms frame per call, empty
// while fewer than 20 ms are pending or when the encoder fails (the 20 ms
// are dropped then).
str opus_encode_frame(opus_state*& slot, const str& samples);
// Samples per frame that the packet's first byte announces at 8 kHz; 0
// for an empty packet.
int opus_packet_samples(opus_state*& slot, const str& packet);
// The references of the record (tests).
int opus_state_references(const opus_state* slot);
// The FEC request (tests).
bool opus_state_fec_requested(const opus_state* slot);
// The encoder's complexity (made if need be), -1 without one (tests).
int opus_state_complexity(opus_state* slot);
