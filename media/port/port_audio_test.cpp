/*
 * Exercises the signal operations on hand-made samples, then drives a port frame by frame through
 * get_10ms and looks at its output, its queues and the messages it posted. The fixture makes two
 * ports: b usually feeds a, whose audio is under test. Frames reach a slot only after set_rtp_dest
 * or add_listener_port has opened it, so those calls come first. Each call of get_10ms stands for
 * 10 ms, which is why the playback tests count calls instead of waiting.
 */
#include "media/port/port_audio.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/audio/audio_source.h"
#include "media/codec/g711.h"
#include "media/rtp/rtp_test_util.h"

using namespace rtp_test;

namespace {

// Packs the values as host-order 16-bit samples, the layout the signal operations read.
std::string samples(std::initializer_list<int16_t> values)
{
    std::string out(values.size() * 2, '\0');
    size_t i = 0;
    for (int16_t v : values) {
        std::memcpy(&out[2 * i], &v, 2);
        i++;
    }
    return out;
}

std::vector<int16_t> values_of(const str& s)
{
    // An odd last byte is ignored. The check below keeps memcpy away from the null data pointer an
    // empty vector may have.
    std::vector<int16_t> out(static_cast<size_t>(string_length(s) / 2));
    if (!out.empty())
        std::memcpy(out.data(), str_peek(s), out.size() * 2);
    return out;
}

// A full 10 ms frame of 80 equal samples, so checking a single sample is enough to tell what was
// mixed.
str frame_of(int16_t v)
{
    std::string out;
    for (int i = 0; i < 80; i++)
        out += samples({v});
    return from_std(out);
}

class PortAudio : public media_fixture {
protected:
    int a = -1;
    int b = -1;
    void SetUp() override
    {
        // The base fixture is set up before any port is made.
        media_fixture::SetUp();
        a = make_port("a");
        b = make_port("b");
        call_port_at(a).codecs.codec = codec_pcmu;
    }
};

} // namespace

TEST(Signal, OperationsClampAndPad)
{
    // The fourth sample has no partner in the added signal and must stay 100; the third gives 5 -
    // 7 = -2.
    str x = from_std(samples({20000, -20000, 5, 100}));
    add_signal(x, from_std(samples({20000, -20000, -7})));
    EXPECT_EQ(values_of(x), (std::vector<int16_t>{32767, -32767, -2, 100}));
    // Both ends are already at their limit: 32767 + 1 and -32767 - 1 are clamped back, so the
    // values do not change.
    sub_signal(x, from_std(samples({-1, 1})));
    EXPECT_EQ(values_of(x), (std::vector<int16_t>{32767, -32767, -2, 100}));
    set_signal(x, from_std(samples({1, 2})));
    EXPECT_EQ(values_of(x), (std::vector<int16_t>{1, 2, -2, 100}));

    // The right side has one sample, so the second and third pairs get 0 on the right.
    EXPECT_EQ(values_of(stereo_signal(from_std(samples({1, 2, 3})), from_std(samples({9})))),
              (std::vector<int16_t>{1, 9, 2, 0, 3, 0}));
    EXPECT_TRUE(string_is_empty(stereo_signal(str(), from_std(samples({9})))));

    // The threshold itself still counts as silent, in both directions.
    EXPECT_TRUE(silent_signal(from_std(samples({3, -3, 0})), 3));
    EXPECT_FALSE(silent_signal(from_std(samples({3, -4})), 3));
    // Each term is shifted before it is added: 15*15 >> 8 is 0.
    EXPECT_EQ(energy(from_std(samples({15, 15, 256, -32768}))), 0u + 0u + 256u + 4194304u);
}

TEST_F(PortAudio, MusicGainFadesToItsTarget)
{
    call_port& p = call_port_at(a);
    // Each row mixes two music samples over 100, 100. In the last one the first sample has full
    // gain, giving 1100; the gain then is 25536, which adds 389 to give 489, and the next step
    // would pass 0, so it stops there.
    static const struct {
        int gain, step, target;
        int16_t music;
        std::vector<int16_t> want;
        int gain_after, step_after;
    } rows[] = {
        {65536, 0, 0, 1000, {1100, 1100}, 65536, 0},
        {32768, 0, 0, 1000, {600, 600}, 32768, 0},
        {32768, 0, 0, -1001, {-400, -400}, 32768, 0}, // truncation towards zero
        {0, 0, 0, 1000, {100, 100}, 0, 0},
        {-5, 0, 0, 1000, {100, 100}, -5, 0},
        // A fade from 0 uses the gain before each step.
        {0, 40000, 65536, 1000, {100, 710}, 65536, 0},
        {65536, 1, 65536, 1000, {1100, 1100}, 65536, 0},
        {65536, -40000, 0, 1000, {1100, 489}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gain);
        p.play.moh_gain = row.gain;
        p.play.moh_gain_step = row.step;
        p.play.moh_gain_target = row.target;
        str dst = from_std(samples({100, 100}));
        mix_moh(p, dst, from_std(samples({row.music, row.music})));
        EXPECT_EQ(values_of(dst), row.want);
        EXPECT_EQ(p.play.moh_gain, row.gain_after);
        EXPECT_EQ(p.play.moh_gain_step, row.step_after);
    }
    // One step per sample from 0 to unity takes 65536 samples, then stays.
    p.play.moh_gain = 0;
    p.play.moh_gain_step = 1;
    p.play.moh_gain_target = 65536;
    // 820 frames are 65600 samples. The gain reaches 65536 after 65536 of them, and one more
    // sample is needed to clear the step; 819 frames would fall short.
    for (int i = 0; i < 65536 / 80 + 1; i++) {
        str dst = str_fill_byte(0, 160);
        mix_moh(p, dst, frame_of(1000));
    }
    EXPECT_EQ(p.play.moh_gain, 65536);
    EXPECT_EQ(p.play.moh_gain_step, 0);
}

TEST_F(PortAudio, SlotsKeepTimestampOrderAndDropTheSixteenth)
{
    // Opens the slot (b, 0) on a; without it every frame below would be dropped.
    ASSERT_TRUE(set_rtp_dest(b, {a}));
    add_audio_received(a, b, 0, codec_pcmu, 80, from_std("x"));
    add_audio_received(a, b, 0, codec_pcmu, 240, from_std("z"));
    add_audio_received(a, b, 0, codec_pcmu, 160, from_std("y"));
    add_audio_received(a, b, 0, codec_pcmu, 160, from_std("w")); // a tie goes first
    std::string order;
    const stream_slot& s = call_port_at(a).links.stream_slots[0];
    // Walks from the oldest frame to the newest, the order in which get_10ms would take them.
    for (int i = s.read_index; i != s.write_index; i = (i + 1) % STREAM_SLOT_ENTRIES)
        order += to_std(s.entries[i].audio);
    EXPECT_EQ(order, "xwyz");

    // Order holds across the 2^31 boundary of the signed difference.
    set_stream_slot(call_port_at(a), b, 0);
    // The three timestamps are 80 apart although the sign changes between the first and the
    // second: INT32_MAX - 79 plus 80 wraps to INT32_MIN.
    add_audio_received(a, b, 0, codec_pcmu, INT32_MAX - 79, from_std("1"));
    add_audio_received(a, b, 0, codec_pcmu, INT32_MIN + 80, from_std("3"));
    add_audio_received(a, b, 0, codec_pcmu, INT32_MIN, from_std("2"));
    order.clear();
    for (int i = s.read_index; i != s.write_index; i = (i + 1) % STREAM_SLOT_ENTRIES)
        order += to_std(s.entries[i].audio);
    EXPECT_EQ(order, "123");

    // Sets the slot again so that the next part starts without queued frames.
    set_stream_slot(call_port_at(a), b, 0);
    for (int i = 0; i < 16; i++)
        add_audio(a, b, 0, codec_pcmu, from_std(std::string(1, static_cast<char>('a' + i))));
    EXPECT_EQ(stream_slot_size(s), 15);
    // The entry just before write_index is the newest. Fifteen frames have 14 steps of 80 between
    // them, 1120 in all.
    EXPECT_EQ(s.entries[(s.write_index + 15) % 16].timestamp - s.entries[s.read_index].timestamp, 14 * 80);
    // No slot for that source: nothing.
    add_audio(a, 7, 0, codec_pcmu, from_std("q"));
    // The source is right but the kind is not, so no slot matches.
    add_audio(a, b, 1, codec_pcmu, from_std("q"));
    EXPECT_EQ(stream_slot_size(s), 15);
}

TEST_F(PortAudio, DirectPathPassesFramesUnchanged)
{
    ASSERT_TRUE(set_rtp_dest(b, {a}));
    // 80 bytes are 10 ms of an 8-bit codec. All of them differ, so any change or reordering on the
    // way would show.
    std::string ulaw(80, '\x00');
    for (int i = 0; i < 80; i++)
        ulaw[i] = static_cast<char>(i * 3);
    add_audio(a, b, 0, codec_pcmu, from_std(ulaw));
    EXPECT_EQ(to_std(get_10ms(a, codec_pcmu)), ulaw);

    // Empty: encoded silence and one missing frame.
    uint32_t missing = call_port_at(a).rtp_tx.missing_audio_count;
    str silence = get_10ms(a, codec_pcmu);
    // 160 bytes of linear silence become one byte per sample.
    EXPECT_EQ(string_length(silence), 80);
    EXPECT_EQ(call_port_at(a).rtp_tx.missing_audio_count, missing + 1);

    // Another codec is transcoded: PCMU in, PCMA out, the same samples.
    add_audio(a, b, 0, codec_pcmu, from_std(ulaw));
    // The queued frame is PCMU and PCMA is asked for, so the direct path is left and the frame is
    // decoded and encoded again.
    str alaw = get_10ms(a, codec_pcma);
    codec_state check;
    EXPECT_EQ(values_of(decode_audio(check, codec_pcma, alaw, true)).size(), 80u);
    std::vector<int16_t> want = values_of(decode_audio(check, codec_pcmu, from_std(ulaw), true));
    std::vector<int16_t> got = values_of(decode_audio(check, codec_pcma, alaw, true));
    // The two codecs round differently, so the allowed error grows with the size of the sample:
    // 1016 for a value of 16000, 16 for 0.
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(got[i], want[i], std::abs(want[i]) / 16 + 16) << i;
}

TEST_F(PortAudio, TwoSourcesAreSummedAndListenersHearBothSides)
{
    int c = make_port("c");
    ASSERT_TRUE(set_rtp_dest(b, {a}));
    ASSERT_TRUE(set_rtp_dest(c, {a}));
    // The sum of 40000 has to be clamped, not wrapped to a negative value.
    add_audio(a, b, 0, codec_internal, frame_of(20000));
    add_audio(a, c, 0, codec_internal, frame_of(20000));
    EXPECT_EQ(values_of(get_10ms(a, codec_internal))[0], 32767);
    add_audio(a, b, 0, codec_internal, frame_of(-20000));
    add_audio(a, c, 0, codec_internal, frame_of(-20000));
    EXPECT_EQ(values_of(get_10ms(a, codec_internal))[79], -32767);

    // A listener of a: what a sends plus what a received.
    set_rtp_dest(c, {});
    int l = make_port("l");
    add_listener_port(a, l);
    // The second call must change nothing; the set would hide a repeated insert, but not the claim
    // of another slot.
    add_listener_port(a, l);
    EXPECT_EQ(call_port_at(a).links.listener_ports.size(), 1u);
    add_audio(a, b, 0, codec_internal, frame_of(100));
    add_recording(a, frame_of(7));
    // Called for what it does to the listener; the PCMU result is not used. The listener gets
    // linear audio, 100 sent plus 7 received, whatever codec is asked for.
    get_10ms(a, codec_pcmu);
    const stream_slot& s = call_port_at(l).links.stream_slots[0];
    ASSERT_EQ(s.source_port, a);
    ASSERT_EQ(stream_slot_size(s), 1);
    EXPECT_EQ(values_of(s.entries[s.read_index].audio), values_of(frame_of(107)));
    remove_listener_port(a, l);
    EXPECT_EQ(call_port_at(l).links.stream_slots[0].source_port, -1);
    EXPECT_TRUE(call_port_at(a).links.listener_ports.empty());
}

TEST_F(PortAudio, RecordingQueueHoldsFifteen)
{
    // Each frame carries its number as its sample value, so the loop below shows both the order
    // and that the frame dropped was the last, number 15.
    for (int i = 0; i < 16; i++)
        add_recording(a, frame_of(static_cast<int16_t>(i)));
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(values_of(get_recording(a))[0], i);
    EXPECT_TRUE(string_is_empty(get_recording(a)));
}

TEST_F(PortAudio, PlaybackWaitsForThePeerAndReportsItsEnd)
{
    call_port& p = call_port_at(a);
    // Three tenth-of-a-second silences: ten frames each.
    p.play.play_spec = from_std("space1 space1 space1");
    // The queue has one file fewer than the spec because the first one is opened directly below.
    p.play.play_queue = {from_std("space1"), from_std("space1")};
    p.play.report_play_end = 1;
    open_audio_source_file(p.play.audio_source, from_std("space1"), false);
    p.dialog.sip_state = 200;
    // Discards messages posted during the set-up, so that only those of the play are counted.
    srv_test::take_posted();

    // Answered: nothing plays until the peer's first packet (or 51 sent).
    for (int i = 0; i < 5; i++)
        get_10ms(a, codec_pcmu);
    EXPECT_EQ(p.rtp_rx.first_rtp_seen, 0);
    // The wait ends above 50 packets, so 51 is the first value that releases it. The call that
    // notices this only sets the flag and plays nothing yet.
    p.rtp_tx.tx_packets = 51;
    get_10ms(a, codec_pcmu);
    EXPECT_EQ(p.rtp_rx.first_rtp_seen, 1);

    int frames = 0;
    std::vector<std::string> posted;
    // The limit of 100 keeps the test from running forever if the end is never reported.
    while (frames < 100 && posted.empty()) {
        get_10ms(a, codec_pcmu);
        frames++;
        posted = srv_test::take_posted();
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(posted[0][0]), 17);
    EXPECT_NE(posted[0].find("space1 space1 space1"), std::string::npos);
    // Three files of ten frames follow each other without a gap, and the end is noticed on the
    // call after the last full frame.
    EXPECT_GE(frames, 30);
    EXPECT_LE(frames, 32);
    EXPECT_TRUE(string_is_empty(p.play.play_spec));

    // With loop the first file starts again after the last one.
    p.play.play_spec = from_std("space1");
    p.play.play_loop = 1;
    open_audio_source_file(p.play.audio_source, from_std("space1"), false);
    // The file runs out on calls 11 and 21, each of which posts a message and starts the next
    // round, so two are expected after 25 calls.
    for (int i = 0; i < 25; i++)
        get_10ms(a, codec_pcmu);
    EXPECT_TRUE(source_has_name(p.play.audio_source));
    EXPECT_EQ(srv_test::take_posted().size(), 2u);

    // A file that could not be opened ends the play on the next frame.
    close_audio_file(p.play.audio_source);
    p.play.play_loop = 0;
    p.play.play_open_failed = 1;
    get_10ms(a, codec_pcmu);
    EXPECT_EQ(srv_test::take_posted().size(), 1u);
    EXPECT_EQ(p.play.play_open_failed, 0);
}

TEST_F(PortAudio, EarlyMediaPlaysFromTheSecondFrame)
{
    call_port& p = call_port_at(a);
    // Below 200 the port does not wait for the peer: the first call only sets the flag, and the
    // tone is heard from the second.
    p.dialog.sip_state = 180;
    open_audio_source_file(p.play.audio_source, from_std("dtmf:5"), false);
    str first = get_10ms(a, codec_internal);
    str second = get_10ms(a, codec_internal);
    // Threshold 0 requires every sample to be exactly zero.
    EXPECT_TRUE(silent_signal(first, 0));
    EXPECT_FALSE(silent_signal(second, 100));
}
