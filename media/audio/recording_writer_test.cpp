// The recording writer against the audio file worker: what it hands over,
// in which pieces, and what soxi, sox and toast make of the files.
#include "media/audio/recording_writer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/files.h"
#include "media/audio/audio_test_util.h"
#include "media/audio/audio_worker.h"
#include "media/audio/wav_file.h"
#include "media/srv/srv_test_util.h"
#include "runtime/trace_mutex.h"

using namespace audio_test;

namespace {

struct RecordingWriter : ::testing::Test {
    void SetUp() override
    {
        audio_worker_reset();
        srv_test::take_posted();
        mutex_lock(srv_run_mutex, "RecordingWriter", 0);
    }
    void TearDown() override
    {
        mutex_unlock(srv_run_mutex, "RecordingWriter", 0);
        audio_worker_reset();
    }
};

str s(const std::string& text) { return from_std(text); }

void drive()
{
    for (;;) {
        fd_audio_prepare();
        if (!audio_job.busy.load())
            return;
        run_file_job();
    }
}

struct piece {
    int bytes;
    bool create, final;
    int total;
    bool operator==(const piece& o) const
    {
        return bytes == o.bytes && create == o.create && final == o.final && total == o.total;
    }
};

std::ostream& operator<<(std::ostream& os, const piece& p)
{
    return os << "{" << p.bytes << (p.create ? " create" : "") << (p.final ? " final" : "") << " total "
              << p.total << "}";
}

std::vector<piece> queued_appends()
{
    std::vector<piece> out;
    for (const auto& r : audio_request_queue)
        if (r.type == request_append)
            out.push_back({ string_length(r.data), r.create != 0, r.flag != 0, static_cast<int>(r.total) });
    return out;
}

} // namespace

TEST_F(RecordingWriter, HandsTheWorkerPiecesBelowItsJobSize)
{
    static const struct {
        const char* name;
        int format, max_seconds, chunk, chunks;
        std::vector<piece> want;
    } rows[] = {
        // The first two chunks are dropped, twelve still wait at the close.
        { "linear 10 s", 1, 0, 160, 1000, { { 127040, true, false, 127040 }, { 30720, false, true, 157760 } } },
        { "mu-law 10 s", 7, 0, 160, 1000, { { 78880, true, true, 78880 } } },
        // 986 chunks are 246 whole GSM blocks; the rest is lost at the close.
        { "gsm 10 s", 49, 0, 160, 1000, { { 246 * 65, true, true, 246 * 65 } } },
        { "linear, 5 s limit", 1, 5, 160, 1000, { { 80000, true, true, 80000 } } },
        // One unit per 10 ms of call time in stereo too: the 5 s are 500 chunks.
        { "stereo, 5 s limit", 2, 5, 320, 1000, { { 127040, true, false, 127040 }, { 32960, false, true, 160000 } } },
        { "gsm, 5 s limit", 49, 5, 160, 1000, { { 125 * 65, true, true, 125 * 65 } } },
        { "nothing offered", 1, 0, 160, 0, { { 0, true, true, 0 } } },
        // Two chunks of 160 stay under the 410 bytes that are dropped.
        { "too short", 7, 0, 160, 2, { { 0, true, true, 0 } } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        audio_worker_reset();
        recording_writer w;
        recording_writer_init(w);
        recording_open(w, s("rec.wav"), r.format, r.max_seconds, false);
        EXPECT_TRUE(recording_has_name(w));
        str chunk = s(std::string(static_cast<size_t>(r.chunk), '\x01'));
        for (int i = 0; i < r.chunks; i++)
            recording_add_samples(w, chunk);
        recording_close(w);
        EXPECT_FALSE(recording_has_name(w));
        EXPECT_EQ(queued_appends(), r.want);
    }
}

TEST_F(RecordingWriter, TheFileHeaderCoversEveryPieceAndTheNewNameComesLast)
{
    std::string signal = test_signal(8000 * 10);
    recording_writer w;
    recording_writer_init(w);
    recording_open(w, s("rec/a.wav"), 1, 0, false);
    for (size_t at = 0; at < signal.size(); at += 160)
        recording_add_samples(w, s(signal.substr(at, 160)));
    drive();
    // Before the close: the first piece is on disk with its sizes, so a
    // crash leaves a file that plays.
    std::string early = read_whole("rec/a.wav");
    ASSERT_EQ(early.size(), 44u + 127040u);
    EXPECT_EQ(wav_le32(s(early), 40), 127040u);
    EXPECT_EQ(wav_le32(s(early), 4), 127040u + 36u);
    set_recording_new_name(w, s("rec/b.wav"));
    recording_close(w);
    drive();
    EXPECT_FALSE(file_exists(s("rec/a.wav")));
    std::string file = read_whole("rec/b.wav");
    ASSERT_EQ(file.size(), 44u + 157760u);
    EXPECT_EQ(wav_le32(s(file), 40), 157760u);
    // 20 ms dropped at the start, 120 ms still queued at the close.
    EXPECT_TRUE(file.substr(44) == signal.substr(320, 157760));
    // Reported once, under the name the file has now.
    auto posted = srv_test::take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("rec/b.wav"), std::string::npos);
    EXPECT_EQ(posted[0].find("rec/a.wav"), std::string::npos);

    // The same name again queues no rename.
    recording_open(w, s("rec/c.wav"), 7, 0, false);
    set_recording_new_name(w, s("rec/c.wav"));
    recording_close(w);
    int renames = 0;
    for (const auto& r : audio_request_queue)
        renames += r.type == request_rename;
    EXPECT_EQ(renames, 0);
    drive();
}

TEST_F(RecordingWriter, AppendContinuesOnlyAnExistingNonEmptyFile)
{
    write_whole("empty.wav", "");
    static const struct {
        const char* name;
        bool append, create;
    } rows[] = {
        { "missing.wav", true, true },
        { "empty.wav", true, true },
        { "full.wav", true, false },
        { "full.wav", false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.append ? " append" : ""));
        audio_worker_reset();
        if (std::string(r.name) == "full.wav")
            write_whole("full.wav", "RIFF....");
        recording_writer w;
        recording_writer_init(w);
        recording_open(w, s(r.name), 1, 0, r.append);
        EXPECT_EQ(w.create != 0, r.create);
        recording_writer_destroy(w);
        ASSERT_EQ(queued_appends().size(), 1u);
        EXPECT_EQ(queued_appends()[0].create, r.create);
        audio_worker_reset();
    }
}

// A conference recording continues a file of the same name: the final
// header counts the data of both runs.
TEST_F(RecordingWriter, AContinuedRecordingsHeaderCountsBothRuns)
{
    remove("conf.wav");
    for (int run = 0; run < 2; run++) {
        recording_writer w;
        recording_writer_init(w);
        recording_open(w, s("conf.wav"), 7, 0, true);
        for (int i = 0; i < 100; i++)
            recording_add_samples(w, s(std::string(160, '\x02')));
        recording_close(w);
        drive();
    }
    std::string file = read_whole("conf.wav");
    EXPECT_EQ(file.size(), 44u + 2u * 86u * 80u);
    EXPECT_EQ(wav_le32(s(file), 40), 2u * 86u * 80u);
    if (have_sox()) {
        EXPECT_EQ(run("soxi -s conf.wav"), std::to_string(2 * 86 * 80) + "\n");
    }
}

// Our GSM file decoded by sox equals what toast makes of the same audio,
// within the codec's own error: both decodes stay as close to the input.
TEST_F(RecordingWriter, GsmFilesDecodeLikeToastsEncoding)
{
    if (!have_sox() || !run_ok("command -v toast >/dev/null"))
        GTEST_SKIP() << "sox or toast missing";
    std::string signal = test_signal(8000 * 4);
    recording_writer w;
    recording_writer_init(w);
    recording_open(w, s("g.wav"), 49, 0, false);
    for (size_t at = 0; at < signal.size(); at += 160)
        recording_add_samples(w, s(signal.substr(at, 160)));
    recording_close(w);
    drive();
    EXPECT_EQ(run("soxi -e g.wav"), "GSM\n");
    EXPECT_EQ(run("soxi -r g.wav"), "8000\n");
    std::string ours = sox_raw("g.wav");
    // What reached the file: from byte 320 on, whole 640-byte blocks.
    std::string input = signal.substr(320, ours.size());
    ASSERT_EQ(ours.size() % 640, 0u);
    ASSERT_GT(ours.size(), 8000u * 2 * 3);
    write_whole("in.raw", input);
    ASSERT_TRUE(run_ok("sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw -t gsm in.gsm"));
    ASSERT_TRUE(run_ok("toast -d -l -c in.gsm > toast.raw"));
    std::string theirs = read_whole("toast.raw");
    ASSERT_GE(theirs.size(), input.size());
    auto snr = [&](const std::string& decoded) {
        double sig = 0, err = 0;
        for (size_t i = 0; i + 1 < input.size(); i += 2) {
            int a = static_cast<int16_t>(static_cast<uint8_t>(input[i]) | static_cast<uint8_t>(input[i + 1]) << 8);
            int b = static_cast<int16_t>(static_cast<uint8_t>(decoded[i]) | static_cast<uint8_t>(decoded[i + 1]) << 8);
            sig += static_cast<double>(a) * a;
            err += static_cast<double>(a - b) * (a - b);
        }
        return err == 0 ? 1e9 : sig / err;
    };
    double ours_snr = snr(ours), theirs_snr = snr(theirs);
    EXPECT_GT(ours_snr, 2.0);
    EXPECT_GT(ours_snr, theirs_snr * 0.8);
    EXPECT_LT(ours_snr, theirs_snr * 1.25);
}

// Names come from the control side: a name or rename target outside the
// working directory is refused and logged, and the file is still reported
// under the name it has.
TEST_F(RecordingWriter, NamesOutsideTheWorkingDirectoryAreRefused)
{
    static const struct {
        const char* name;
        const char* new_name;
        const char* reported;
        const char* exists;
    } rows[] = {
        { "ok/x.wav", "ok/y.wav", "ok/y.wav", "ok/y.wav" },
        { "ok/x.wav", "../y.wav", "ok/x.wav", "ok/x.wav" },
        { "ok/x.wav", "/tmp/y.wav", "ok/x.wav", "ok/x.wav" },
        { "../x.wav", "", "../x.wav", "" },
        { "/tmp/recording_writer_test.wav", "", "/tmp/recording_writer_test.wav", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " -> " + r.new_name);
        audio_worker_reset();
        srv_test::take_posted();
        remove("ok/x.wav");
        remove("ok/y.wav");
        recording_writer w;
        recording_writer_init(w);
        recording_open(w, s(r.name), 7, 0, false);
        for (int i = 0; i < 50; i++)
            recording_add_samples(w, s(std::string(160, '\x04')));
        set_recording_new_name(w, s(r.new_name));
        recording_close(w);
        drive();
        auto posted = srv_test::take_posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].find(r.reported), std::string::npos);
        if (*r.exists) {
            EXPECT_TRUE(file_exists(s(r.exists)));
        }
    }
    EXPECT_FALSE(file_exists(s("/tmp/recording_writer_test.wav")));
    EXPECT_FALSE(file_exists(s("../y.wav")));
}
