// The coder state of one coding direction (a call port holds one for
// decoding and one for encoding, an audio stream its own), and the
// transcoder between RTP payloads and internal audio (16-bit host-order
// samples, 8000 Hz, mono). Server side, under srv_run_mutex: the G.729
// routines work through one process-wide block pointer.
#pragma once
#include "core/str.h"
#include "media/codec/g722.h"
#include "media/codec/g726.h"
#include "media/g729a/g729a.h"

struct gsm_state;
struct opus_state;

struct codec_state {
    gsm_state* gsm_encoder = nullptr;
    gsm_state* gsm_decoder = nullptr;
    str gsm_pending_input;  // audio short of a 20 ms GSM frame
    str gsm_pending_output; // decoded GSM not yet handed out
    g726_state g726_encoder;
    g726_state g726_decoder;
    g729a_state g729_encoder;
    g729a_state g729_decoder;
    g722_codec g722;
    opus_state* opus = nullptr; // reference counted (media/codec/opus_adapter.h)

    codec_state();
    // A copy is a fresh state: coder history belongs to one stream.
    codec_state(const codec_state& other);
    // Assignment keeps the target's own state.
    codec_state& operator=(const codec_state& other);
    ~codec_state();
};

// Fresh state: empty pending strings, G.726 at 4-bit reset values, G.722
// reset, a new Opus state, then codec_state_reset. On a live state the
// coders it held are released first.
void codec_state_init(codec_state& c);
void codec_state_copy(codec_state& dst, const codec_state& src);
codec_state& codec_state_assign(codec_state& dst, const codec_state& src);
// Releases the Opus reference and the GSM coders, frees the pending strings.
void codec_state_destroy(codec_state& c);
// GSM coders, both G.729 blocks and the Opus coders start again; the
// pending GSM strings, G.726 and G.722 keep their contents.
void codec_state_reset(codec_state& c);
// Before the first packet of a new stream: GSM and G.729 encoders start
// again; for Opus the decoder's next packet is decoded with FEC.
void codec_state_reset_encoder(codec_state& c, int codec);
// Samples per frame of an Opus payload at 8 kHz.
int opus_packet_samples_of(codec_state& c, const str& payload);

// A payload of the codec to internal audio. whole matters for GSM only:
// true hands out everything decoded, false at most 10 ms and keeps the
// rest (an empty payload then drains it). Unknown codecs, telephone-event
// and codecs learnt from SDP are read as µ-law. Never fails: bad payloads
// give what their whole frames hold.
str decode_audio(codec_state& c, int codec, const str& payload, bool whole);
// Internal audio to a payload of the codec; GSM and Opus buffer to 20 ms.
str encode_audio(codec_state& c, int codec, const str& audio);

// The coder states of a call port: one per direction, one per stream slot
// and one for relayed Opus, so no two streams share a coder history.
struct port_coders {
    codec_state codec_state_rx; // decoder of the received stream
    codec_state codec_state_tx; // encoder of the sent stream
    codec_state slot_decoder_0; // decoders of the two stream slots
    codec_state slot_decoder_1;
    codec_state relay_decoder; // decoder of relayed Opus
};
