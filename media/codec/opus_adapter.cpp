// The Opus adapter over libopus.
#include "media/codec/opus_adapter.h"

#include <opus/opus.h>

#include "core/str.h"

bool opus_keep_low_complexity = true;

struct opus_state {
    int references = 1;
    str pending_input;
    uint8_t fec_request = 1;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    bool encoder_refused = false; // the library would not create it
    bool decoder_refused = false;
};

namespace {

constexpr int RATE = 8000;
constexpr int FRAME_SAMPLES = 160;      // 20 ms
constexpr int MAX_PACKET = 512;
// 120 ms, the longest packet Opus allows: shorter buffers make the library
// refuse 60 ms packets, and the peer would be silenced.
constexpr int MAX_DECODED_SAMPLES = 960;

// The library's own choice at 8 kHz is 11 kbit/s, at which a tone comes
// out 2-4 dB low; 24 kbit/s keeps the level within 0.3 dB at complexity 1
// and is what a narrowband call costs on G.729 plus headroom.
constexpr int BITRATE = 24000;

void set_low_complexity(opus_state& s)
{
    if (opus_keep_low_complexity && s.encoder != nullptr)
        opus_encoder_ctl(s.encoder, OPUS_SET_COMPLEXITY(1));
}

} // namespace

// The coders come into being on first use: eager ones would hold some
// 60 KB for each of the 2048 codec states of the call ports from start-up
// on, most of them never coding Opus. A fresh coder is what a reset gives.
static OpusEncoder* encoder_of(opus_state& s)
{
    if (s.encoder == nullptr && !s.encoder_refused) {
        int error = 0;
        s.encoder = opus_encoder_create(RATE, 1, OPUS_APPLICATION_VOIP, &error);
        if (error != OPUS_OK || s.encoder == nullptr) {
            s.encoder = nullptr;
            s.encoder_refused = true;
        } else {
            opus_encoder_ctl(s.encoder, OPUS_SET_COMPLEXITY(1));
            opus_encoder_ctl(s.encoder, OPUS_SET_BITRATE(BITRATE));
        }
    }
    return s.encoder;
}

static OpusDecoder* decoder_of(opus_state& s)
{
    if (s.decoder == nullptr && !s.decoder_refused) {
        int error = 0;
        s.decoder = opus_decoder_create(RATE, 1, &error);
        if (error != OPUS_OK || s.decoder == nullptr) {
            s.decoder = nullptr;
            s.decoder_refused = true;
        }
    }
    return s.decoder;
}

void opus_state_create(opus_state*& slot) { slot = new opus_state; }

void opus_state_release(opus_state*& slot)
{
    if (slot == nullptr)
        return;
    if (--slot->references > 0) {
        slot = nullptr;
        return;
    }
    if (slot->decoder != nullptr)
        opus_decoder_destroy(slot->decoder);
    if (slot->encoder != nullptr)
        opus_encoder_destroy(slot->encoder);
    delete slot;
    slot = nullptr;
}

void opus_state_reset(opus_state*& slot)
{
    if (slot == nullptr)
        return;
    if (slot->encoder != nullptr) {
        opus_encoder_init(slot->encoder, RATE, 1, OPUS_APPLICATION_VOIP);
        opus_encoder_ctl(slot->encoder, OPUS_SET_BITRATE(BITRATE));
    }
    if (slot->decoder != nullptr)
        opus_decoder_init(slot->decoder, RATE, 1);
    set_low_complexity(*slot);
}

void opus_state_request_fec(opus_state*& slot)
{
    if (slot != nullptr)
        slot->fec_request = 1;
}

str opus_decode_frame(opus_state*& slot, const str& packet)
{
    if (slot == nullptr)
        return str();
    int fec = slot->fec_request;
    slot->fec_request = 0;
    OpusDecoder* decoder = decoder_of(*slot);
    if (decoder == nullptr)
        return str();
    opus_int16 buffer[MAX_DECODED_SAMPLES];
    // In FEC mode the library fills the whole frame size it is given, so
    // ask for the packet's own length: a new stream must not start with
    // 120 ms of concealment.
    int frame_size = MAX_DECODED_SAMPLES;
    if (fec) {
        int length = opus_decoder_get_nb_samples(decoder, str_data(packet), string_length(packet));
        if (length > 0 && length < MAX_DECODED_SAMPLES)
            frame_size = length;
    }
    int n = opus_decode(decoder, str_data(packet), string_length(packet), buffer, frame_size, fec);
    if (n <= 0)
        return str();
    return str_from_bytes(buffer, 2 * n);
}

str opus_encode_frame(opus_state*& slot, const str& samples)
{
    if (slot == nullptr)
        return str();
    append(slot->pending_input, samples);
    if (string_length(slot->pending_input) < 2 * FRAME_SAMPLES)
        return str();
    opus_int16 frame[FRAME_SAMPLES];
    __builtin_memcpy(frame, str_data(slot->pending_input), sizeof frame);
    slot->pending_input = str_copy(substr_from(slot->pending_input, 2 * FRAME_SAMPLES));
    OpusEncoder* encoder = encoder_of(*slot);
    if (encoder == nullptr)
        return str();
    unsigned char packet[MAX_PACKET];
    int n = opus_encode(encoder, frame, FRAME_SAMPLES, packet, MAX_PACKET);
    if (n <= 0)
        return str();
    return str_from_bytes(packet, n);
}

int opus_packet_samples(opus_state*&, const str& packet)
{
    if (string_length(packet) == 0)
        return 0;
    int n = opus_packet_get_samples_per_frame(str_data(packet), RATE);
    return n > 0 ? n : 0;
}

int opus_state_references(const opus_state* slot) { return slot == nullptr ? 0 : slot->references; }

bool opus_state_fec_requested(const opus_state* slot) { return slot != nullptr && slot->fec_request != 0; }

int opus_state_complexity(opus_state* slot)
{
    if (slot == nullptr || encoder_of(*slot) == nullptr)
        return -1;
    opus_int32 value = -1;
    opus_encoder_ctl(slot->encoder, OPUS_GET_COMPLEXITY(&value));
    return value;
}
