// Codec states and the transcoder: fresh copies, what a reset keeps, the
// GSM framing against toast and sox, L16 byte orders, G.726 packing, and
// the codecs read as µ-law.
#include "media/codec_state.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "media/codec/opus_adapter.h"
#include "media/codec/payload_type_map.h"

namespace {

// decode_audio and encode_audio compare against codec numbers that init_codec_names sets, so it
// has to run before a test uses any of them.
struct CodecState : ::testing::Test {
    void SetUp() override { init_codec_names(); }
};

// The reference for a state at its 4-bit reset values, which the tests compare whole with same().
g726_state reset_32()
{
    g726_state s;
    g726_state_init_32(s);
    return s;
}

// Comparing the bytes covers every field, also those that scramble leaves alone.
bool same(const g726_state& a, const g726_state& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The values differ from the reset ones (code_bits 4, yl 34816), so a state that was not reset is
// told apart from one that was.
void scramble(g726_state& s)
{
    s.code_bits = 5;
    s.a1 = -1234;
    s.yl = 99;
    s.dq6 = 3;
    s.td = 1;
}

// A square wave whose steps are scaled by 1, 3, 5, 2 and 4 fifths in turn, so neighbouring samples
// differ: amplitude 3000 starts 600, 1800, 3000, 1200, 2400. An odd period has the longer half
// negative, 11 samples up and 12 down for 23. count is in samples, the string twice as long in
// bytes.
str tone(int count, int amplitude, int period)
{
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        v[i] = static_cast<int16_t>(amplitude * ((i % period) < period / 2 ? 1 : -1) * ((i * 7) % 5 + 1) / 5);
    return str_from_bytes(v.data(), 2 * count);
}

str bytes(std::initializer_list<int> values)
{
    str out;
    for (int b : values)
        append_char(out, static_cast<uint8_t>(b));
    return out;
}

// An odd last byte is left out. The empty case skips memcpy, since data() of an empty vector may
// be null.
std::vector<int16_t> samples_of(const str& s)
{
    std::vector<int16_t> out(static_cast<size_t>(string_length(s) / 2));
    if (!out.empty())
        memcpy(out.data(), str_peek(s), out.size() * 2);
    return out;
}

// The stream is flushed and closed when the function returns, so a command started afterwards
// reads the complete file.
void write_file(const char* path, const str& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(str_peek(data), string_length(data));
}

} // namespace

TEST_F(CodecState, InitAndCopyGiveFreshCoders)
{
    g726_state s;
    scramble(s);
    g726_state_init_32(s);
    EXPECT_EQ(s.code_bits, 4);
    EXPECT_EQ(s.yl, 34816);
    EXPECT_EQ(s.yu, 544);
    EXPECT_EQ(s.dq1, 32);
    EXPECT_EQ(s.sr2, 32);

    // The source gets marks in three kinds of state, a G.726 coder, G.722 and the pending GSM
    // input, and none of them may show up in the copy.
    codec_state src;
    EXPECT_TRUE(same(src.g726_encoder, reset_32()));
    EXPECT_TRUE(same(src.g726_decoder, reset_32()));
    scramble(src.g726_encoder);
    src.g722.input[0] = 77;
    src.gsm_pending_input = str_from_cstr("xx");
    codec_state copy(src);
    EXPECT_TRUE(same(copy.g726_encoder, reset_32()));
    EXPECT_EQ(copy.g722.input[0], 0);
    EXPECT_EQ(string_length(copy.gsm_pending_input), 0);
    EXPECT_NE(copy.opus, src.opus); // its own Opus state
    EXPECT_EQ(opus_state_references(copy.opus), 1);
    EXPECT_EQ(src.g726_encoder.a1, -1234); // the source keeps its state

    // The mark 5 tells the two operations apart: assignment leaves it and does not bring over the
    // scrambled encoder, while codec_state_copy below starts the live target afresh and turns it
    // into 0.
    codec_state target;
    target.g722.input[0] = 5;
    target = src; // assignment keeps the target's state
    EXPECT_EQ(target.g722.input[0], 5);
    EXPECT_TRUE(same(target.g726_encoder, reset_32()));

    codec_state_copy(target, src);
    EXPECT_EQ(target.g722.input[0], 0);
}

TEST_F(CodecState, ResetKeepsG726G722AndPendingGsm)
{
    codec_state c;
    scramble(c.g726_decoder);
    c.g722.input[0] = 9;
    c.gsm_pending_input = str_from_cstr("abc");
    c.gsm_pending_output = str_from_cstr("def");
    opus_state* before = c.opus;
    // Asking for the complexity makes the Opus encoder, so the reset below has a real encoder to
    // start again, in place and at complexity 1.
    EXPECT_EQ(opus_state_complexity(c.opus), 1); // the encoder exists now
    codec_state_reset(c);
    EXPECT_EQ(c.g726_decoder.a1, -1234);
    EXPECT_EQ(c.g722.input[0], 9);
    EXPECT_EQ(to_std(c.gsm_pending_input), "abc");
    EXPECT_EQ(to_std(c.gsm_pending_output), "def");
    EXPECT_EQ(c.opus, before);
    EXPECT_EQ(opus_state_complexity(c.opus), 1);
    // Starting the GSM encoder again replaces only the handle; the three pending bytes stay.
    codec_state_reset_encoder(c, codec_gsm);
    EXPECT_EQ(to_std(c.gsm_pending_input), "abc");
    // The request dates from the creation of the Opus state: nothing has been decoded that would
    // clear it, and the reset keeps it.
    EXPECT_TRUE(opus_state_fec_requested(c.opus));
}

TEST_F(CodecState, GsmPayloadForms)
{
    codec_state c;
    // Each 20 ms frame gives 320 bytes. 66 and 99 are two and three plain frames, 65 and 130 one
    // and two WAV49 blocks of 640 bytes each. 40 and 32 are neither a multiple of 33 nor long
    // enough for a block, so they give nothing.
    static const struct {
        int length;
        int audio_bytes;
    } rows[] = {{66, 640}, {65, 640}, {33, 320}, {130, 1280}, {40, 0}, {32, 0}, {99, 960}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        str payload = str_fill_byte(0x55, r.length);
        EXPECT_EQ(string_length(decode_audio(c, codec_gsm, payload, true)), r.audio_bytes);
    }
}

TEST_F(CodecState, GsmHandsOutTenMillisecondsAtATime)
{
    codec_state c;
    str frame = str_fill_byte(0xD0, 33);
    // The frame holds 320 bytes of audio: 160 come at once, 160 with the first empty payload, and
    // the second empty payload finds nothing.
    EXPECT_EQ(string_length(decode_audio(c, codec_gsm, frame, false)), 160);
    EXPECT_EQ(string_length(c.gsm_pending_output), 160);
    EXPECT_EQ(string_length(decode_audio(c, codec_gsm, str(), false)), 160);
    EXPECT_EQ(string_length(decode_audio(c, codec_gsm, str(), false)), 0);
    // A new payload drops what was still pending.
    decode_audio(c, codec_gsm, frame, false);
    // The call before left 160 bytes pending. Were they kept, 320 would remain after this one; 160
    // shows that the new frame replaced them.
    EXPECT_EQ(string_length(decode_audio(c, codec_gsm, frame, false)), 160);
    EXPECT_EQ(string_length(c.gsm_pending_output), 160);

    // 160 bytes are half a GSM frame, so the first call only buffers and the second completes the
    // 320 bytes and returns one 33-byte frame.
    EXPECT_EQ(string_length(encode_audio(c, codec_gsm, str_fill_byte(0, 160))), 0);
    EXPECT_EQ(string_length(encode_audio(c, codec_gsm, str_fill_byte(0, 160))), 33);
    EXPECT_EQ(string_length(encode_audio(c, codec_gsm, str_fill_byte(0, 100))), 0);
    // Any other codec drops the half frame.
    encode_audio(c, codec_pcmu, str_fill_byte(0, 160));
    EXPECT_EQ(string_length(c.gsm_pending_input), 0);
    // Comfort noise gives no payload, yet it must drop the pending samples too.
    encode_audio(c, codec_gsm, str_fill_byte(0, 100));
    encode_audio(c, codec_cn, str_fill_byte(0, 100));
    EXPECT_EQ(string_length(c.gsm_pending_input), 0);
}

TEST_F(CodecState, GsmFramesEqualToast)
{
    if (!run_ok("command -v toast"))
        GTEST_SKIP() << "toast (libgsm-tools) missing";
    str input = tone(8000, 9000, 23);
    write_file("tone.raw", input);
    ASSERT_TRUE(run_ok("toast -l -c tone.raw > tone.gsm"));
    std::string want = read_whole("tone.gsm");
    codec_state c;
    str ours;
    // Pieces of 10 ms make encode_gsm join two calls for each frame, so the comparison also covers
    // its buffering. The 8000 samples make 50 frames of 160.
    for (int off = 0; off < string_length(input); off += 160)
        append(ours, encode_audio(c, codec_gsm, substr(input, off, 160)));
    ASSERT_EQ(want.size(), 50u * 33u);
    EXPECT_EQ(to_std(ours) == want, true);

    ASSERT_TRUE(run_ok("untoast -l -c tone.gsm > untoast.raw"));
    codec_state d;
    // All 1650 bytes go in as one payload. That is 50 times 33, so it is read as plain frames, and
    // whole set to true returns the full second of audio at once.
    EXPECT_EQ(to_std(decode_audio(d, codec_gsm, from_std(want), true)) == read_whole("untoast.raw"), true);
}

TEST_F(CodecState, GsmWav49BlocksDecodeAsSoxDoes)
{
    if (!run_ok("command -v sox"))
        GTEST_SKIP() << "sox missing";
    write_file("tone.raw", tone(16000, 8000, 31));
    ASSERT_TRUE(run_ok("sox -t raw -r 8000 -e signed -b 16 -c 1 tone.raw -e gsm-full-rate tone.wav"));
    ASSERT_TRUE(run_ok("sox tone.wav -t raw -e signed -b 16 sox.raw"));
    std::string wav = read_whole("tone.wav");
    // In a WAV file the chunk name is followed by a 4-byte little-endian size and then the
    // contents, hence the offsets 4 and 8. The memcpy takes the size as it lies, which needs a
    // little-endian host.
    size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    uint32_t size = 0;
    memcpy(&size, wav.data() + data + 4, 4);
    std::string blocks = wav.substr(data + 8, size);
    ASSERT_EQ(blocks.size() % 65, 0u);
    codec_state c;
    str ours;
    // Five blocks are 325 bytes, which is 9 times 33 plus 28, so the payload is not taken for
    // plain frames. One state serves the whole loop because the decoder's history runs on from
    // payload to payload.
    for (size_t off = 0; off < blocks.size(); off += 65 * 5)
        append(ours, decode_audio(c, codec_gsm, from_std(blocks.substr(off, 65 * 5)), true));
    EXPECT_EQ(to_std(ours) == read_whole("sox.raw"), true);
}

TEST_F(CodecState, LinearForms)
{
    codec_state c;
    str two = bytes({0x12, 0x34});
    // The same two bytes read in both orders: network order gives 0x1234, little-endian 0x3412.
    EXPECT_EQ(samples_of(decode_audio(c, codec_l16, two, true)), std::vector<int16_t>{0x1234});
    EXPECT_EQ(samples_of(decode_audio(c, codec_l16b, two, true)), std::vector<int16_t>{0x1234});
    EXPECT_EQ(samples_of(decode_audio(c, codec_l16l, two, true)), std::vector<int16_t>{0x3412});
    // The sample is 0x3412, so network order writes 34 12 and the little-endian form gives back
    // the bytes it was read from.
    str sample = decode_audio(c, codec_l16l, two, true);
    EXPECT_EQ(to_std(encode_audio(c, codec_l16, sample)), "\x34\x12");
    EXPECT_EQ(to_std(encode_audio(c, codec_l16l, sample)), "\x12\x34");
    // An odd trailing byte is no sample.
    EXPECT_EQ(string_length(decode_audio(c, codec_l16, bytes({1, 2, 3}), true)), 2);
    // Internal audio passes through without any conversion, so the bytes come back in the order
    // they had.
    EXPECT_EQ(to_std(decode_audio(c, codec_internal, two, true)), "\x12\x34");
    EXPECT_EQ(string_length(encode_audio(c, codec_l16, str())), 0);
}

TEST_F(CodecState, CodecsWithoutAudioAndTheUlawFallback)
{
    codec_state c;
    str audio = tone(80, 3000, 16);
    EXPECT_EQ(string_length(decode_audio(c, codec_cn, bytes({0x40}), true)), 0);
    EXPECT_EQ(string_length(encode_audio(c, codec_cn, audio)), 0);
    str ulaw = encode_audio(c, codec_pcmu, audio);
    EXPECT_EQ(string_length(ulaw), 80);
    // These are codec numbers, not payload types: the built-ins take 1 to 12, so 13 and 40 match
    // no branch and must code exactly as PCMU does. Telephone-event has a number but no branch of
    // its own.
    for (int codec : {codec_telephone_event, 13, 40}) {
        SCOPED_TRACE(codec);
        EXPECT_EQ(to_std(encode_audio(c, codec, audio)), to_std(ulaw));
        EXPECT_EQ(to_std(decode_audio(c, codec, ulaw, true)),
                  to_std(decode_audio(c, codec_pcmu, ulaw, true)));
    }
}

TEST_F(CodecState, G726PacksTheFirstCodeLowAsRfc3551)
{
    codec_state c;
    str audio = tone(80, 6000, 10);
    str packed = encode_audio(c, codec_g726_32, audio);
    ASSERT_EQ(string_length(packed), 40);
    // A second encoder at reset values repeats the first two steps of the one in c. Both codes
    // must come from the same state in this order, since the second depends on what the first left
    // behind.
    g726_state e;
    g726_state_init_32(e);
    std::vector<int16_t> in = samples_of(audio);
    int first = g726_encode_sample(e, in[0]);
    int second = g726_encode_sample(e, in[1]);
    EXPECT_EQ(string_char_at(packed, 0), first | (second << 4));
    // Decoding takes the low nibble first.
    g726_state d;
    g726_state_init_32(d);
    // a is taken before b for the same reason: d moves on with each code, and swapped nibbles
    // would change both values.
    int a = g726_decode_sample(d, string_char_at(packed, 0) & 15);
    int b = g726_decode_sample(d, string_char_at(packed, 0) >> 4);
    std::vector<int16_t> out = samples_of(decode_audio(c, codec_g726_32, packed, true));
    ASSERT_EQ(out.size(), 80u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    // An odd sample at the end is dropped.
    EXPECT_EQ(string_length(encode_audio(c, codec_g726_32, tone(3, 100, 2))), 1);
}

TEST_F(CodecState, G722CodesOneBytePerSample)
{
    codec_state c;
    // 80 samples become 80 bytes and 80 samples again, which are 160 bytes; only the lengths are
    // checked, not the sound.
    str coded = encode_audio(c, codec_g722, tone(80, 5000, 20));
    EXPECT_EQ(string_length(coded), 80);
    EXPECT_EQ(string_length(decode_audio(c, codec_g722, coded, true)), 160);
}

// G.729 goes by whole frames: 80 samples in, 10 bytes out and back, the
// rest dropped. The codec layer's frames equal the encoder's own steps on a
// fresh block, in their order: the block made current, the samples at 160,
// pre-processing, the frame loop, the packing.
TEST_F(CodecState, G729CodesWholeFramesInOrder)
{
    codec_state c;
    // One sample short of a frame gives nothing, and it is not kept for later either.
    EXPECT_EQ(string_length(encode_audio(c, codec_g729, tone(79, 3000, 16))), 0);
    // 410 samples, 820 bytes. The first call takes 340 bytes, two frames and 10 samples over; the
    // second takes the remaining 480 bytes, exactly three frames.
    str audio = tone(170, 3000, 16) + tone(240, 5000, 16);
    str first = encode_audio(c, codec_g729, substr(audio, 0, 340));
    EXPECT_EQ(string_length(first), 20);
    EXPECT_EQ(g729a_current_state, &c.g729_encoder);
    EXPECT_EQ(string_length(c.gsm_pending_input), 0);
    // The 10 samples left over are not carried into the next call.
    str second = encode_audio(c, codec_g729, substr(audio, 340, 480));
    EXPECT_EQ(string_length(second), 30);

    static g729a_state block;
    g729a_state_reset(block);
    std::string direct;
    // The byte offsets of the five frames that were coded. They jump from 160 to 340 because bytes
    // 320 to 339 are the 10 samples the first call dropped; the block's history runs on across the
    // gap as it does in c.
    for (int at : {0, 160, 340, 500, 660}) {
        g729a_current_state = &block;
        memcpy(block.enc_old_speech + 160, str_peek(audio) + at, 160);
        g729a_preprocess(block.enc_old_speech + 160, 80);
        g729a_encode(block.enc_params);
        uint8_t frame[10];
        g729_pack_frame(block.enc_params, frame);
        direct.append(reinterpret_cast<const char*>(frame), 10);
    }
    EXPECT_EQ(to_std(first + second), direct);

    // Two bytes hold no frame; twelve hold one, and the last two are ignored.
    EXPECT_EQ(string_length(decode_audio(c, codec_g729, str_fill_byte(0xFF, 2), true)), 0);
    EXPECT_EQ(string_length(decode_audio(c, codec_g729, str_fill_byte(0xFF, 12), true)), 160);
    EXPECT_EQ(g729a_current_state, &c.g729_decoder);
    // The parity bit and the bad-frame flag are never taken from the frame.
    const int16_t want[12] = {0, 255, 1023, 255, 0, 8191, 15, 127, 31, 8191, 15, 127};
    // A frame of ones sets each unpacked parameter to the largest value of its width, 255 for 8
    // bits and 8191 for 13. With the parity bit the widths add up to the 80 bits of a frame.
    // Entries 0 and 4 are 0 because decode_g729 clears them after unpacking.
    EXPECT_EQ(memcmp(c.g729_decoder.dec_params, want, sizeof want), 0);
}

// Resets: both blocks, the encoding one first; the encoder's alone leaves
// the decoding block as it was. A reset encoder codes as a new one.
TEST_F(CodecState, G729ResetsStartTheBlocksAgain)
{
    codec_state c, fresh;
    str audio = tone(800, 2000, 24);
    str want = encode_audio(fresh, codec_g729, audio);
    // c has to code and decode something first, or both blocks would still be at their reset
    // values and the resets below would prove nothing.
    encode_audio(c, codec_g729, audio);
    decode_audio(c, codec_g729, want, true);
    g729a_state decoding = c.g729_decoder;
    codec_state_reset_encoder(c, codec_g729);
    // The reset itself makes the encoding block current, before any frame is coded.
    EXPECT_EQ(g729a_current_state, &c.g729_encoder);
    EXPECT_EQ(memcmp(&decoding, &c.g729_decoder, sizeof decoding), 0);
    EXPECT_EQ(to_std(encode_audio(c, codec_g729, audio)), to_std(want));

    codec_state_reset(c);
    // The full reset treats the decoder last, so its block is the one left current.
    EXPECT_EQ(g729a_current_state, &c.g729_decoder);
    EXPECT_EQ(to_std(encode_audio(c, codec_g729, audio)), to_std(want));
    // fresh has only encoded so far, so its decoding block is still new; c's has been used and
    // matches only if the reset cleared it.
    str decoded = decode_audio(fresh, codec_g729, want, true);
    EXPECT_EQ(to_std(decode_audio(c, codec_g729, want, true)), to_std(decoded));
}

// Two ports coding in turn, frame by frame, give each port's frames alone:
// every frame makes its own block current first.
TEST_F(CodecState, G729PortsCodingInTurnKeepTheirOwnHistory)
{
    // 1600 samples are 3200 bytes, 20 frames of 160 bytes. The two tones differ in level and
    // period, so a mixed-up history would change the output.
    str a = tone(1600, 1500, 20), b = tone(1600, 4000, 9);
    codec_state alone_a, alone_b, port_a, port_b;
    str want_a = encode_audio(alone_a, codec_g729, a), want_b = encode_audio(alone_b, codec_g729, b);
    str got_a, got_b;
    for (int at = 0; at < 3200; at += 160) {
        got_a = got_a + encode_audio(port_a, codec_g729, substr(a, at, 160));
        got_b = got_b + encode_audio(port_b, codec_g729, substr(b, at, 160));
    }
    EXPECT_EQ(to_std(got_a), to_std(want_a));
    EXPECT_EQ(to_std(got_b), to_std(want_b));
    // Guards the two checks above: with equal streams for both ports, a swap between them would go
    // unnoticed.
    EXPECT_NE(to_std(got_a), to_std(got_b));
}

// The codec layer's decoding equals the decoder's own steps on a fresh
// block; a frame with its parity bit flipped decodes the same, and a rest
// shorter than a frame is ignored.
TEST_F(CodecState, G729DecodesAsTheDecoderDoesAndIgnoresParity)
{
    str frames;
    for (int f = 0; f < 6; f++)
        for (int i = 0; i < 10; i++)
            append_char(frames, static_cast<uint8_t>((f * 37 + i * 101 + 7) & 0xFF));
    str flipped = str_copy(frames);
    // The fields ahead of the parity bit take 8, 10 and 8 bits, so it is bit 26 of the frame: byte
    // 3, third bit from the top, 0x20. Only that bit differs between the two inputs.
    for (int f = 0; f < 6; f++)
        set_char_at(flipped, f * 10 + 3, static_cast<uint8_t>(string_char_at(flipped, f * 10 + 3) ^ 0x20));
    codec_state a, b;
    // Seven more bytes make 67, still six frames, so the output stays at 6 times 160 bytes.
    str out_a = decode_audio(a, codec_g729, frames + str_fill_byte(9, 7), true);
    str out_b = decode_audio(b, codec_g729, flipped, true);
    ASSERT_EQ(string_length(out_a), 960);
    EXPECT_EQ(to_std(out_a), to_std(out_b));

    static g729a_state block;
    // The reset also makes this block current. The loop below never sets the pointer, so no other
    // G.729 state may be used before it ends.
    g729a_state_reset(block);
    std::string direct;
    for (int f = 0; f < 6; f++) {
        g729_unpack_frame(str_data(frames) + 10 * f, block.dec_params + 1);
        // Both zeros must follow the unpacking, as in decode_g729, for the parity bit to be
        // ignored here as well.
        block.dec_params[0] = 0;
        block.dec_params[4] = 0;
        int16_t* synthesis = block.dec_synth + 10;
        g729a_decode_frame(block.dec_params, synthesis, block.dec_lpc, block.dec_lags);
        g729a_postfilter(synthesis, block.dec_lpc, block.dec_lags);
        g729a_postprocess(synthesis, 80);
        direct.append(reinterpret_cast<const char*>(synthesis), 160);
    }
    EXPECT_EQ(to_std(out_a), direct);
    // Equal outputs would also result if both sides gave silence, so at least one byte must differ
    // from 0.
    bool sound = false;
    for (size_t i = 0; i < direct.size(); i++)
        sound |= direct[i] != 0;
    EXPECT_TRUE(sound);
}
