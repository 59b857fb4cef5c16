// Codec states and the transcoder between RTP payloads and internal audio.
#include "media/codec_state.h"

#include <cstring>

extern "C" {
#include <gsm.h>
}

#include "media/codec/g711.h"
#include "media/codec/opus_adapter.h"
#include "media/codec/payload_type_map.h"
#include "runtime/profiler.h"

namespace {

// A plain GSM frame has 33 bytes and codes 160 samples, 20 ms at 8000 Hz. A WAV49 block packs two
// frames into 65 bytes, 33 and then 32, and so yields 320 samples. TEN_MS_BYTES counts bytes, not
// samples: 80 samples of 2 bytes.
constexpr int GSM_FRAME = 33;
constexpr int GSM_WAV49_BLOCK = 65;
constexpr int GSM_SAMPLES = 160;
constexpr int TEN_MS_BYTES = 160;

// libgsm keeps the coder's history behind the handle, so a restart means a new handle. gsm_create
// gives null when it cannot allocate, which decode_gsm and encode_gsm check before they use it.
void gsm_renew(gsm_state*& g)
{
    if (g != nullptr)
        gsm_destroy(g);
    g = gsm_create();
}

// Nulling the pointer lets codec_state_destroy run more than once on the same state, as
// codec_state_init needs.
void gsm_free(gsm_state*& g)
{
    if (g != nullptr)
        gsm_destroy(g);
    g = nullptr;
}

// i counts samples, so sample 3 starts at byte 6; memcpy reads it whatever the alignment of p.
int16_t sample_at(const uint8_t* p, int i)
{
    int16_t s;
    std::memcpy(&s, p + 2 * i, 2);
    return s;
}

// A fresh string of n samples for the caller to fill.
int16_t* new_samples(str& out, int n) { return reinterpret_cast<int16_t*>(writable(out, 2 * n)); }

// Byte-order conversion of 16-bit samples; big selects network order.
str l16_to_internal(const str& payload, bool big)
{
    // The halving rounds down, so an odd last byte is dropped: 3 bytes give one sample.
    int n = string_length(payload) / 2;
    if (string_length(payload) == 0)
        return payload;
    str out;
    int16_t* w = new_samples(out, n);
    const uint8_t* r = str_data(payload);
    for (int i = 0; i < n; i++) {
        // The value is put together from its high and low byte, so the result does not depend on
        // the host's order: 12 34 gives 0x1234 with big set and 0x3412 without. The cast below
        // restores the sign, so FF FE in network order becomes -2.
        int hi = big ? r[2 * i] : r[2 * i + 1];
        int lo = big ? r[2 * i + 1] : r[2 * i];
        w[i] = static_cast<int16_t>((hi << 8) | lo);
    }
    return out;
}

str internal_to_l16(const str& audio, bool big)
{
    int n = string_length(audio) / 2;
    if (string_length(audio) == 0)
        return audio;
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, 2 * n));
    const uint8_t* r = str_data(audio);
    for (int i = 0; i < n; i++) {
        // As an unsigned value the sample shifts without its sign: -2 is 0xFFFE and goes out as FF
        // FE in network order, FE FF otherwise.
        uint16_t s = static_cast<uint16_t>(sample_at(r, i));
        w[2 * i] = static_cast<uint8_t>(big ? s >> 8 : s & 0xFF);
        w[2 * i + 1] = static_cast<uint8_t>(big ? s & 0xFF : s >> 8);
    }
    return out;
}

// Empty audio returns before the pending GSM input is touched; only a call with samples drops a
// half frame left by earlier GSM coding.
str encode_l16(codec_state& c, const str& audio, bool big)
{
    if (string_length(audio) == 0)
        return audio;
    c.gsm_pending_input = str();
    return internal_to_l16(audio, big);
}

// Whole 10-byte frames only: a rest (a 2-byte comfort-noise frame of
// Annex B, say) is ignored. The parity bit is not checked and no frame
// counts as lost, so the concealment paths never run from here.
str decode_g729(codec_state& c, const str& payload)
{
    int frames = string_length(payload) / G729A_FRAME_BYTES;
    if (frames == 0)
        return str();
    str out;
    int16_t* w = new_samples(out, frames * G729A_FRAME_SAMPLES);
    const uint8_t* r = str_data(payload);
    g729a_state& d = c.g729_decoder;
    for (int f = 0; f < frames; f++) {
        // Unpacking fills the entries from index 1 on, so the zero for the parity entry 4 has to
        // come after it, or the frame's own bit would reach the decoder.
        g729_unpack_frame(r + f * G729A_FRAME_BYTES, d.dec_params + 1);
        d.dec_params[0] = 0;
        d.dec_params[4] = 0;
        // The G.729 routines find their history through this pointer and every codec state uses
        // the same one, so it is set again for each frame.
        g729a_current_state = &d;
        // The frame is decoded behind the first G729A_SYNTH_FRAME samples of dec_synth. Postfilter
        // and post-processing then work on the same samples in place, so the copy to the caller
        // comes last.
        int16_t* synthesis = d.dec_synth + G729A_SYNTH_FRAME;
        g729a_decode_frame(d.dec_params, synthesis, d.dec_lpc, d.dec_lags);
        g729a_postfilter(synthesis, d.dec_lpc, d.dec_lags);
        g729a_postprocess(synthesis, G729A_FRAME_SAMPLES);
        std::memcpy(w + f * G729A_FRAME_SAMPLES, synthesis, G729A_FRAME_SAMPLES * sizeof(int16_t));
    }
    return out;
}

// Whole 80-sample frames only; the rest is dropped, not kept.
str encode_g729(codec_state& c, const str& audio)
{
    // 340 bytes are 170 samples: two frames go out as 20 bytes and the last 10 samples are lost. A
    // caller keeps everything by passing multiples of 160 bytes.
    int frames = string_length(audio) / 2 / G729A_FRAME_SAMPLES;
    if (frames == 0)
        return str();
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, frames * G729A_FRAME_BYTES));
    const uint8_t* r = str_data(audio);
    g729a_state& e = c.g729_encoder;
    for (int f = 0; f < frames; f++) {
        g729a_current_state = &e;
        // g729a_encode gets no sample pointer; it takes the new frame from this place in the
        // block. Pre-processing changes the samples there, so the caller's string stays as it was.
        int16_t* input = e.enc_old_speech + G729A_SPEECH_NEW;
        std::memcpy(input, r + f * G729A_FRAME_SAMPLES * 2, G729A_FRAME_SAMPLES * sizeof(int16_t));
        g729a_preprocess(input, G729A_FRAME_SAMPLES);
        g729a_encode(e.enc_params);
        g729_pack_frame(e.enc_params, w + f * G729A_FRAME_BYTES);
    }
    return out;
}

// Decoded audio goes into gsm_pending_output and is handed out from there, so an empty payload
// only drains. The length alone picks the form: a multiple of 33 is plain frames, anything else
// WAV49 blocks. 66 bytes are two frames and 65 bytes one block, 640 bytes of audio each; 40 bytes
// hold no block and leave the pending output empty. The first length that fits both forms is 2145,
// read as 65 plain frames.
str decode_gsm(codec_state& c, const str& payload, bool whole)
{
    int n = string_length(payload);
    if (n > 0 && c.gsm_decoder != nullptr) {
        const uint8_t* r = str_data(payload);
        gsm_byte frame[GSM_FRAME];
        str out;
        if (n % GSM_FRAME == 0) {
            int off = 0;
            // The option stays set in the handle, so both branches write it; a plain payload after
            // a WAV49 one would otherwise be read in the wrong layout.
            gsm_option(c.gsm_decoder, GSM_OPT_WAV49, &off);
            int frames = n / GSM_FRAME;
            int16_t* w = new_samples(out, frames * GSM_SAMPLES);
            for (int f = 0; f < frames; f++) {
                std::memcpy(frame, r + f * GSM_FRAME, GSM_FRAME);
                gsm_decode(c.gsm_decoder, frame, w + f * GSM_SAMPLES);
            }
        } else {
            int on = 1;
            gsm_option(c.gsm_decoder, GSM_OPT_WAV49, &on);
            int blocks = n / GSM_WAV49_BLOCK;
            int16_t* w = blocks > 0 ? new_samples(out, blocks * 2 * GSM_SAMPLES) : nullptr;
            for (int b = 0; b < blocks; b++) {
                const uint8_t* block = r + b * GSM_WAV49_BLOCK;
                std::memcpy(frame, block, GSM_FRAME);
                gsm_decode(c.gsm_decoder, frame, w + 2 * b * GSM_SAMPLES);
                // With WAV49 on, libgsm alternates between the 33-byte and the 32-byte layout from
                // call to call, so the two decodes of a block must stay paired and in this order.
                std::memcpy(frame, block + GSM_FRAME, GSM_WAV49_BLOCK - GSM_FRAME);
                gsm_decode(c.gsm_decoder, frame, w + (2 * b + 1) * GSM_SAMPLES);
            }
        }
        // A new payload replaces whatever was still pending.
        c.gsm_pending_output = out;
    }
    if (whole) {
        str all = c.gsm_pending_output;
        c.gsm_pending_output = str();
        return all;
    }
    int pending = string_length(c.gsm_pending_output);
    // One plain frame decodes to 320 bytes: the first call hands out 160 and keeps 160, the next
    // one with an empty payload ends here and leaves nothing pending.
    if (pending <= TEN_MS_BYTES) {
        str all = c.gsm_pending_output;
        c.gsm_pending_output = str();
        return all;
    }
    str head = str_left(c.gsm_pending_output, TEN_MS_BYTES);
    c.gsm_pending_output = substr_from(c.gsm_pending_output, TEN_MS_BYTES);
    return head;
}

// The audio joins the pending rest before any check, so it is kept while a frame is incomplete or
// there is no encoder. With 100 bytes pending and 320 arriving, the 420 bytes give one 33-byte
// frame and 100 stay. All whole frames are coded in one call, unlike Opus.
str encode_gsm(codec_state& c, const str& audio)
{
    append(c.gsm_pending_input, audio);
    int frames = string_length(c.gsm_pending_input) / (2 * GSM_SAMPLES);
    if (frames == 0 || c.gsm_encoder == nullptr)
        return str();
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, frames * GSM_FRAME));
    const uint8_t* r = str_data(c.gsm_pending_input);
    gsm_signal samples[GSM_SAMPLES];
    for (int f = 0; f < frames; f++) {
        std::memcpy(samples, r + f * 2 * GSM_SAMPLES, sizeof samples);
        gsm_encode(c.gsm_encoder, samples, w + f * GSM_FRAME);
    }
    c.gsm_pending_input = str_copy(substr_from(c.gsm_pending_input, frames * 2 * GSM_SAMPLES));
    return out;
}

// RFC 3551 4.5.4: the first code word of each octet in its four least
// significant bits (the high-nibble-first order is AAL2-G726-32, which
// conforming peers of "G726-32/8000" would hear as noise).
str decode_g726(codec_state& c, const str& payload)
{
    int n = string_length(payload);
    if (n == 0)
        return str();
    str out;
    int16_t* w = new_samples(out, 2 * n);
    const uint8_t* r = str_data(payload);
    for (int i = 0; i < n; i++) {
        // G.726 is adaptive, so each decoded code changes g726_decoder and the nibbles must be
        // decoded in stream order, not merely stored in it. Octet 0xA3 is code 3, then code 10.
        w[2 * i] = static_cast<int16_t>(g726_decode_sample(c.g726_decoder, r[i] & 0x0F));
        w[2 * i + 1] = static_cast<int16_t>(g726_decode_sample(c.g726_decoder, r[i] >> 4));
    }
    return out;
}

str encode_g726(codec_state& c, const str& audio)
{
    // An octet takes two samples, 4 bytes of audio; a rest is dropped, so 6 bytes give one octet.
    int pairs = string_length(audio) / 4;
    if (pairs == 0)
        return str();
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, pairs));
    const uint8_t* r = str_data(audio);
    for (int i = 0; i < pairs; i++) {
        int first = g726_encode_sample(c.g726_encoder, sample_at(r, 2 * i));
        int second = g726_encode_sample(c.g726_encoder, sample_at(r, 2 * i + 1));
        w[i] = static_cast<uint8_t>(first | (second << 4));
    }
    return out;
}

// Each payload byte becomes one 8 kHz sample, so 80 bytes give 160 bytes of audio.
str decode_g722(codec_state& c, const str& payload)
{
    int n = string_length(payload);
    if (n == 0)
        return str();
    str out;
    g722_decode(c.g722, n, new_samples(out, n), str_data(payload));
    return out;
}

str encode_g722(codec_state& c, const str& audio)
{
    int n = string_length(audio) / 2;
    if (n == 0)
        return str();
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, n));
    const uint8_t* r = str_data(audio);
    int16_t chunk[160];
    // 400 samples go through as 160, 160 and 80, with the history in c.g722 running on between
    // chunks. One sample gives one byte, so done counts input samples and output bytes alike.
    for (int done = 0; done < n;) {
        int count = n - done < 160 ? n - done : 160;
        std::memcpy(chunk, r + 2 * done, 2 * count);
        g722_encode(c.g722, count, chunk, w + done);
        done += count;
    }
    return out;
}

// One profile point per conversion, registered on first use.
#define PROFILE_POINT(function, step)                                                          \
    static const int point = [] {                                                             \
        int id;                                                                                \
        profile_point_name(id, function, step);                                               \
        return id;                                                                             \
    }();                                                                                       \
    profile_scope scope;                                                                       \
    profile_enter(scope, point)

} // namespace

// codec_state_init starts by destroying the state, which works on a new object only because the
// member initialisers have already made the coder pointers null.
codec_state::codec_state() { codec_state_init(*this); }

codec_state::codec_state(const codec_state&) { codec_state_init(*this); }

codec_state& codec_state::operator=(const codec_state& other) { return codec_state_assign(*this, other); }

codec_state::~codec_state() { codec_state_destroy(*this); }

// The Opus state must exist before codec_state_reset, which works on it and also makes the GSM
// coders. G.726 and G.722 are set up here because that reset leaves them alone.
void codec_state_init(codec_state& c)
{
    codec_state_destroy(c);
    g726_state_init_32(c.g726_encoder);
    g726_state_init_32(c.g726_decoder);
    g722_codec_init(c.g722);
    opus_state_create(c.opus);
    codec_state_reset(c);
}

// A live dst loses its own history and pending audio as well, unlike in codec_state_assign.
void codec_state_copy(codec_state& dst, const codec_state&) { codec_state_init(dst); }

// Copying the members instead would leave two objects with the same GSM handles, and both
// destructors would destroy them.
codec_state& codec_state_assign(codec_state& dst, const codec_state&) { return dst; }

void codec_state_destroy(codec_state& c)
{
    opus_state_release(c.opus);
    gsm_free(c.gsm_encoder);
    gsm_free(c.gsm_decoder);
    c.gsm_pending_input = str();
    c.gsm_pending_output = str();
}

// Each G.729 reset makes its block the current one, so the decoder's is current afterwards.
void codec_state_reset(codec_state& c)
{
    gsm_renew(c.gsm_encoder);
    gsm_renew(c.gsm_decoder);
    g729a_state_reset(c.g729_encoder);
    g729a_state_reset(c.g729_decoder);
    opus_state_reset(c.opus);
}

// Other codecs change nothing here, and gsm_pending_input is kept even for GSM.
void codec_state_reset_encoder(codec_state& c, int codec)
{
    if (codec == codec_gsm)
        gsm_renew(c.gsm_encoder);
    else if (codec == codec_g729)
        g729a_state_reset(c.g729_encoder);
    else if (codec == codec_opus)
        opus_state_request_fec(c.opus);
}

int opus_packet_samples_of(codec_state& c, const str& payload) { return opus_packet_samples(c.opus, payload); }

str decode_audio(codec_state& c, int codec, const str& payload, bool whole)
{
    // The codec numbers are variables filled by init_codec_names, not constants, hence comparisons
    // rather than a switch. A number that matches none of them reaches the µ-law lines at the end.
    if (codec == codec_internal) {
        // The macro declares point and scope in the enclosing block, so each use needs braces of
        // its own.
        PROFILE_POINT("decode", "decode internal");
        return payload;
    }
    if (codec == codec_l16) {
        PROFILE_POINT("decode", "decode l16");
        return l16_to_internal(payload, true);
    }
    if (codec == codec_l16l) {
        PROFILE_POINT("decode", "decode l16");
        return l16_to_internal(payload, false);
    }
    if (codec == codec_l16b) {
        PROFILE_POINT("decode", "decode l16");
        return l16_to_internal(payload, true);
    }
    if (codec == codec_gsm) {
        PROFILE_POINT("decode", "decode gsm");
        return decode_gsm(c, payload, whole);
    }
    if (codec == codec_g729) {
        PROFILE_POINT("decode", "decode g729a");
        return decode_g729(c, payload);
    }
    if (codec == codec_opus) {
        PROFILE_POINT("decode", "decode opus");
        return opus_decode_frame(c.opus, payload);
    }
    if (codec == codec_pcma) {
        PROFILE_POINT("decode", "decode alaw");
        return alaw_to_linear(payload);
    }
    if (codec == codec_g726_32) {
        PROFILE_POINT("decode", "decode g726");
        return decode_g726(c, payload);
    }
    if (codec == codec_g722) {
        PROFILE_POINT("decode", "decode g722");
        return decode_g722(c, payload);
    }
    // Without this branch a comfort-noise payload would fall through to µ-law and its bytes would
    // be played as samples.
    if (codec == codec_cn) {
        PROFILE_POINT("decode", "decode cn");
        return str();
    }
    PROFILE_POINT("decode", "decode ulaw");
    return ulaw_to_linear(payload);
}

// The branches other than GSM throw away gsm_pending_input (L16 only when there are samples), so a
// half frame left before a codec change is not put in front of GSM audio coded later.
str encode_audio(codec_state& c, int codec, const str& audio)
{
    if (codec == codec_internal) {
        PROFILE_POINT("encode", "encode internal");
        c.gsm_pending_input = str();
        return audio;
    }
    if (codec == codec_l16) {
        PROFILE_POINT("encode", "encode l16");
        return encode_l16(c, audio, true);
    }
    if (codec == codec_l16l) {
        PROFILE_POINT("encode", "encode l16");
        return encode_l16(c, audio, false);
    }
    if (codec == codec_l16b) {
        PROFILE_POINT("encode", "encode l16");
        return encode_l16(c, audio, true);
    }
    if (codec == codec_gsm) {
        PROFILE_POINT("encode", "encode gsm");
        return encode_gsm(c, audio);
    }
    if (codec == codec_g729) {
        PROFILE_POINT("encode", "encode g729");
        c.gsm_pending_input = str();
        return encode_g729(c, audio);
    }
    if (codec == codec_opus) {
        PROFILE_POINT("encode", "encode opus");
        c.gsm_pending_input = str();
        return opus_encode_frame(c.opus, audio);
    }
    if (codec == codec_pcma) {
        PROFILE_POINT("encode", "encode alaw");
        c.gsm_pending_input = str();
        // The samples pass through µ-law on the way, so A-law output carries the rounding of both
        // laws.
        return ulaw_to_alaw(linear_to_ulaw(audio));
    }
    if (codec == codec_g726_32) {
        PROFILE_POINT("encode", "encode g726");
        c.gsm_pending_input = str();
        return encode_g726(c, audio);
    }
    if (codec == codec_g722) {
        PROFILE_POINT("encode", "encode g722");
        c.gsm_pending_input = str();
        return encode_g722(c, audio);
    }
    if (codec == codec_cn) {
        PROFILE_POINT("encode", "encode cn");
        c.gsm_pending_input = str();
        return str();
    }
    PROFILE_POINT("encode", "encode ulaw");
    c.gsm_pending_input = str();
    return linear_to_ulaw(audio);
}
