#include "media/audio/audio_source.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/audio/audio_test_util.h"
#include "media/audio/audio_worker.h"
#include "media/audio/moh_stream.h"
#include "media/audio/wav_file.h"
#include "media/codec/g711.h"
#include "media/codec/payload_type_map.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"

using namespace audio_test;

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

struct source_fixture : ::testing::Test {
    void SetUp() override
    {
        audio_worker_reset();
        moh_positions.clear();
        fake_now = seconds_to_ns(5000);
        audio_clock = fake_clock;
        audio_epoch_ns = 0;
        log_capture_all();
    }
    void TearDown() override
    {
        audio_worker_reset();
        audio_clock = clock_now_ns;
    }
};

void drive()
{
    for (;;) {
        fd_audio_prepare();
        if (!audio_job.busy.load())
            return;
        run_file_job();
    }
}

str s(const std::string& t) { return from_std(t); }

// A mono 16-bit file whose sample i holds i, so a chunk shows its place.
std::string counting_pcm(int samples)
{
    std::string d;
    for (int i = 0; i < samples; i++)
        put_le(d, static_cast<uint32_t>(i), 2);
    return wav(1, 1, 8000, d);
}

int first_sample(const str& chunk) { return static_cast<int>(wav_le16(chunk, 0)); }

bool all_zero(const str& chunk)
{
    for (int i = 0; i < string_length(chunk); i++)
        if (string_char_at(chunk, i) != 0)
            return false;
    return true;
}

void open_loaded(audio_source& src, const std::string& name, const std::string& image)
{
    write_whole(name, image);
    open_audio_source_file(src, s(name), false);
    drive();
    check_wav_format(src);
}

} // namespace

using AudioSource = source_fixture;

TEST_F(AudioSource, SilenceAndToneItemsEndOnTime)
{
    static const struct { const char* name; int reads; uint32_t format, key; } rows[] = {
        { "space5", 50, SOURCE_FORMAT_SILENCE, 0 },
        { "dtmf:5:200", 20, SOURCE_FORMAT_TONE, 5 },
        { "dtmf:#", 100, SOURCE_FORMAT_TONE, 11 },
        { "dtmf:*", 100, SOURCE_FORMAT_TONE, 10 },
        { "dtmf:5:", 0, SOURCE_FORMAT_TONE, 5 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        audio_source src;
        open_audio_source_file(src, s(r.name), false);
        EXPECT_EQ(src.format_code, r.format);
        EXPECT_EQ(src.key, r.key);
        EXPECT_TRUE(audio_request_queue.empty()); // no file read
        for (int i = 0; i < r.reads; i++) {
            str chunk = read_audio_samples(src, 160);
            ASSERT_EQ(string_length(chunk), 160) << "read " << i;
            EXPECT_EQ(all_zero(chunk), r.format == SOURCE_FORMAT_SILENCE);
        }
        EXPECT_TRUE(string_is_empty(read_audio_samples(src, 160)));
        close_audio_file(src);
        EXPECT_TRUE(audio_request_queue.empty()); // and no close
    }
    // "space" without a positive count is a file name.
    for (const char* name : { "space", "space0", "space-3" }) {
        audio_source src;
        open_audio_source_file(src, s(name), false);
        EXPECT_EQ(to_std(src.name), name);
    }
    EXPECT_EQ(audio_request_queue.size(), 3u);
    audio_source empty;
    open_audio_source_file(empty, str(), false);
    EXPECT_TRUE(was_logged("Media: Trying to open file without filename"));
    EXPECT_TRUE(string_is_empty(read_audio_samples(empty, 160)));
}

// The key-5 tone checked by its spectrum, computed independently.
TEST_F(AudioSource, DtmfToneHasItsTwoFrequencies)
{
    audio_source src;
    open_audio_source_file(src, s("dtmf:5:200"), false);
    std::string samples;
    for (int i = 0; i < 20; i++)
        samples += to_std(read_audio_samples(src, 160));
    ASSERT_EQ(samples.size(), 3200u);
    write_whole("tone.raw", samples);
    std::string peaks = run("/usr/bin/python3 -c \"import numpy as n\nx=n.fromfile('tone.raw',dtype='<i2')\n"
                            "f=n.abs(n.fft.rfft(x*n.hanning(len(x))))\nk=n.fft.rfftfreq(len(x),1/8000)\n"
                            "lo=k[n.argmax(f*(k<1000))]\nhi=k[n.argmax(f*(k>1000))]\nprint(int(round(lo)),int(round(hi)))\"");
    if (peaks.empty())
        GTEST_SKIP() << "numpy missing";
    int lo = 0, hi = 0;
    ASSERT_EQ(sscanf(peaks.c_str(), "%d %d", &lo, &hi), 2);
    EXPECT_NEAR(lo, 770, 10);
    EXPECT_NEAR(hi, 1336, 10);
}

TEST_F(AudioSource, AFileBeingReadPlaysSilenceNotTheEnd)
{
    write_whole("late.wav", counting_pcm(800));
    audio_source src;
    open_audio_source_file(src, s("late.wav"), false);
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(all_zero(read_audio_samples(src, 160)));
    drive();
    EXPECT_EQ(first_sample(read_audio_samples(src, 160)), 0);
    EXPECT_EQ(first_sample(read_audio_samples(src, 160)), 80);
}

TEST_F(AudioSource, SpeedPausesSkipsAndReverses)
{
    audio_source src;
    open_loaded(src, "count.wav", counting_pcm(8000));
    read_audio_samples(src, 160);
    set_source_speed(src, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(all_zero(read_audio_samples(src, 160)));
    EXPECT_EQ(src.position, 160);

    set_source_speed(src, 2);
    EXPECT_EQ(first_sample(read_audio_samples(src, 160)), 80);
    EXPECT_EQ(first_sample(read_audio_samples(src, 160)), 240);

    src.position = 480;
    set_source_speed(src, -1);
    for (int want : { 240, 160, 80, 0 })
        EXPECT_EQ(first_sample(read_audio_samples(src, 160)), want);
    EXPECT_EQ(src.speed, 0);
    EXPECT_EQ(src.position, 0);
    EXPECT_TRUE(all_zero(read_audio_samples(src, 160)));
}

TEST_F(AudioSource, UlawAndGsmDecodeOnTheFly)
{
    std::string ulaw(1000, '\0');
    for (size_t i = 0; i < ulaw.size(); i++)
        ulaw[i] = static_cast<char>(i * 13);
    audio_source u;
    open_loaded(u, "u.wav", wav(7, 1, 8000, ulaw, 8));
    for (int i = 0; i < 12; i++) {
        str chunk = read_audio_samples(u, 160);
        ASSERT_EQ(string_length(chunk), 160);
        EXPECT_EQ(static_cast<int16_t>(wav_le16(chunk, 0)), ulaw_expand[static_cast<uint8_t>(ulaw[80 * i])]);
    }
    EXPECT_TRUE(string_is_empty(read_audio_samples(u, 160))); // the last 40 bytes are not played

    std::string signal = test_signal(320 * 10);
    gsm_state* encoder = nullptr;
    std::string blocks = to_std(wav49_encode(encoder, s(signal)));
    wav49_reset(encoder);
    std::string image = riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", blocks));
    bool truncated = false;
    std::string want = to_std(gsm_wav_to_pcm(s(image), 1 << 20, truncated));
    audio_source g;
    open_loaded(g, "g.wav", image);
    std::string got;
    for (str chunk = read_audio_samples(g, 160); !string_is_empty(chunk); chunk = read_audio_samples(g, 160))
        got += to_std(chunk);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(source_duration_ms(g), 400);
    source_rewind(g);
    got.clear();
    for (str chunk = read_audio_samples(g, 160); !string_is_empty(chunk); chunk = read_audio_samples(g, 160))
        got += to_std(chunk);
    EXPECT_TRUE(got == want); // a fresh decoder after the rewind
}

TEST_F(AudioSource, BadFilesEndAtOnceAndWarningsDoNotStopPlayback)
{
    std::string negative = "junk";
    put_le(negative, static_cast<uint32_t>(-8), 4);
    static const struct { const char* name; std::string image; bool plays; const char* line; } rows[] = {
        { "missing.wav", "", false, nullptr },
        { "text.wav", "not a wav file at all", false, nullptr },
        { "negative.wav", riff(negative + negative), false, nullptr },
        { "stereo.wav", wav(1, 2, 8000, std::string(640, 'x')), true, "Media: File stereo.wav has 2 channels (should be 1)" },
        { "fast.wav", wav(1, 1, 16000, std::string(640, 'x')), true,
          "Media: File fast.wav has a sampling rate of 16000 (should be 8000)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        audio_source src;
        if (!r.image.empty())
            write_whole(r.name, r.image);
        open_audio_source_file(src, s(r.name), false);
        drive();
        EXPECT_EQ(string_is_empty(read_audio_samples(src, 160)), !r.plays);
        if (r.line != nullptr) {
            EXPECT_TRUE(was_logged(r.line));
        }
    }
}

TEST_F(AudioSource, PositionsInMilliseconds)
{
    audio_source src;
    open_loaded(src, "p.wav", counting_pcm(8000));
    EXPECT_EQ(source_duration_ms(src), 1000);
    source_skip_ms(src, 255);
    EXPECT_EQ(src.position, 250 * 16);
    EXPECT_EQ(source_position_ms(src), 250);
    source_skip_ms(src, -100); // no backward skip
    EXPECT_EQ(source_position_ms(src), 250);
    source_skip_ms(src, 5000);
    EXPECT_EQ(src.position, src.data_size);
    audio_source closed;
    source_skip_ms(closed, 100);
    EXPECT_EQ(source_position_ms(closed), 0);
}

TEST_F(AudioSource, MusicOnHoldStartModesAndLooping)
{
    write_whole("moh.wav", counting_pcm(8000)); // 1 s
    play_item a, b;
    play_item_init(a);
    play_item_init(b);
    fake_now = 12340 * 1000000LL; // 12.34 s: 340 ms into the file
    set_play_item(a, 1, s("moh.wav"), str());
    set_play_item(b, 2, s("moh.wav"), str());
    EXPECT_TRUE(all_zero(play_item_samples(a, 160))); // still being read
    drive();
    EXPECT_EQ(wav_cache.begin()->second.lifetime, 3600);
    str ca = play_item_samples(a, 160);
    str cb = play_item_samples(b, 160);
    EXPECT_EQ(first_sample(ca), 340 * 8);
    EXPECT_TRUE(to_std(ca) == to_std(cb));
    EXPECT_EQ(moh_positions[1], 350);

    play_item_close(a);
    play_item_init(a);
    set_play_item(a, 1, s("moh.wav"), s("last"));
    drive();
    EXPECT_EQ(first_sample(play_item_samples(a, 160)), 350 * 8);
    set_play_item(a, 1, s("moh.wav"), s("begin"));
    drive();
    EXPECT_EQ(first_sample(play_item_samples(a, 160)), 0);

    // Past the end it starts again, for ever.
    a.source.position = a.source.data_size - 160;
    EXPECT_EQ(first_sample(play_item_samples(a, 160)), 8000 - 80);
    EXPECT_EQ(first_sample(play_item_samples(a, 160)), 0);
    EXPECT_EQ(moh_positions[1], 0); // stored at the wrap, before the new chunk
    forget_play_position(1);
    EXPECT_EQ(moh_positions.count(1), 0u);

    // A file that never plays gives silence, not an end.
    play_item c;
    play_item_init(c);
    set_play_item(c, 3, s("missing.wav"), s("begin"));
    drive();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(string_length(play_item_samples(c, 160)), 160);
}

TEST_F(AudioSource, StreamItemsOpenTheirPortOnce)
{
    moh_streams_reset();
    play_item item;
    play_item_init(item);
    set_play_item(item, 1, s("rtp:0"), str());
    EXPECT_EQ(moh_rtp_stream_count(), 0);
    EXPECT_TRUE(all_zero(play_item_samples(item, 160)));
    EXPECT_EQ(string_length(play_item_samples(item, 160)), 160);

    set_play_item(item, 1, s("rtp:5004:pcmu"), str());
    ASSERT_EQ(moh_rtp_stream_count(), 1);
    EXPECT_EQ(moh_rtp_streams[5004].codec, static_cast<uint32_t>(codec_pcmu));
    EXPECT_EQ(moh_rtp_streams[5004].udp_port, 5004);
    set_play_item(item, 1, s("rtp:5004:other"), str());
    EXPECT_EQ(moh_rtp_streams[5004].codec, static_cast<uint32_t>(codec_l16b));
    EXPECT_EQ(moh_rtp_stream_count(), 1);
    moh_streams_reset();
}
