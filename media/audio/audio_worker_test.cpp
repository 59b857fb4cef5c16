// The worker and the cache on a fake clock, with the jobs run in place of
// the worker thread (run_file_job), and once with the real thread stuck.
#include "media/audio/audio_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "media/audio/audio_source.h"
#include "media/audio/audio_test_util.h"
#include "media/audio/wav_file.h"
#include "media/srv/srv_test_util.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "runtime/server_loops.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

using namespace audio_test;

namespace {

// Monotonic nanoseconds, like the clock it replaces. It moves only when a test adds to it, so
// expiry times can be compared exactly.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

// The queue, the cache and the job area are globals, so they are emptied before and after each
// test. The real clock goes back in at the end because audio_clock outlives the fixture.
struct worker_fixture : ::testing::Test {
    void SetUp() override
    {
        audio_worker_reset();
        // Starting at 1000 s keeps the time away from 0, which stands for an unset expiry in a
        // cache entry.
        fake_now = seconds_to_ns(1000);
        audio_clock = fake_clock;
        log_capture_all();
        // The result is thrown away on purpose: this drains messages posted earlier, so that a
        // test counts its own.
        srv_test::take_posted();
    }
    void TearDown() override
    {
        audio_worker_reset();
        audio_clock = clock_now_ns;
    }
};

// The job runner: serves the queue and runs each job the worker would;
// returns the jobs run.
int drive()
{
    // Everything runs on the calling thread, so busy still being clear after fd_audio_prepare
    // means that no further job was started and the queue has been served. The pass after the last
    // job is needed too: it takes over that job's result and completes the request.
    int jobs = 0;
    for (;;) {
        fd_audio_prepare();
        if (!audio_job.busy.load())
            return jobs;
        run_file_job();
        jobs++;
    }
}

str s(const std::string& text) { return from_std(text); }

void append(const std::string& name, const std::string& data, int format, bool create, bool final,
            int total, const std::string& tag = "")
{
    // total is the running count of data bytes handed over for the file, not the length of this
    // piece. For "abc" followed by "de" it is 3, then 5.
    append_something(s(tag), s(name), s(data), format, create, final, total);
}

// Writes data as the recording writer does: pieces below the job size.
void write_recording(const std::string& name, const std::string& data, int format, int piece)
{
    // The do-while sends one append even for empty data, with create and final both set. With
    // 32320 bytes and a piece of 4000 there are nine appends: eight full ones and a last one of
    // 320 bytes, whose total is 32320.
    size_t at = 0;
    bool first = true;
    do {
        std::string part = data.substr(at, static_cast<size_t>(piece));
        at += part.size();
        bool last = at >= data.size();
        append(name, part, format, first, last, static_cast<int>(at));
        // Each piece is written before the next one is queued, so the queue does not build up
        // here.
        drive();
        first = false;
    } while (at < data.size());
}

// The pointer leads into the map itself: it survives the insertion of other names but dangles once
// this entry is dropped. Look the entry up again after a step that may sweep, flush, delete or
// rename.
const wav_cache_entry* entry(const std::string& name)
{
    auto it = wav_cache.find(s(name));
    return it == wav_cache.end() ? nullptr : &it->second;
}

} // namespace

using AudioWorker = worker_fixture;

TEST_F(AudioWorker, ReadsFilesInBlocksIntoTheCache)
{
    // A block holds 131072 bytes and a short block ends the read. A file of exactly 131072 bytes
    // therefore needs a second job to find the end, while 131071 needs one. 300000 is two full
    // blocks and 37856 bytes, so three jobs.
    static const struct { int size, jobs; } rows[] = {
        { 0, 1 }, { 10, 1 }, { 131071, 1 }, { 131072, 2 }, { 131073, 2 }, { 300000, 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        std::string name = "f" + std::to_string(r.size) + ".wav";
        // The seed depends on the size, so the rows do not share content, and blocks joined in the
        // wrong order would show up in the comparison.
        std::string content = pseudo_random(static_cast<size_t>(r.size), static_cast<uint64_t>(r.size) + 1);
        write_whole(name, content);
        read_open(s(name), false);
        EXPECT_EQ(drive(), r.jobs);
        const wav_cache_entry* e = entry(name);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(to_std(e->image) == content);
        EXPECT_EQ(e->usage, 1);
        EXPECT_EQ(e->lifetime, 60);
        EXPECT_EQ(e->expiry, fake_now + seconds_to_ns(60));
    }
    EXPECT_TRUE(audio_request_queue.empty());
    // The descriptor stays open between the blocks of one read; -1 here shows that the last read
    // has given it back.
    EXPECT_EQ(audio_job.descriptor, -1);

    // A missing file is cached as an empty image.
    read_open(s("missing.wav"), true);
    // The name itself is acceptable, so it takes a job to find out that the file cannot be opened.
    // A refused name costs no job.
    EXPECT_EQ(drive(), 1);
    ASSERT_NE(entry("missing.wav"), nullptr);
    EXPECT_TRUE(string_is_empty(entry("missing.wav")->image));
    EXPECT_EQ(entry("missing.wav")->lifetime, 3600);
}

TEST_F(AudioWorker, AHitAddsAUserAndRefreshesExpiryByItsOwnLifetime)
{
    write_whole("moh.wav", "RIFF");
    read_open(s("moh.wav"), true);
    drive();
    // The second open asks for the short lifetime, but the entry keeps the 3600 s it was created
    // with. The hit comes at 1100 s, so the expiry moves from 4600 s to 4700 s.
    fake_now += seconds_to_ns(100);
    read_open(s("moh.wav"), false);
    fd_audio_prepare(); // no job: completed in the same call
    EXPECT_TRUE(audio_request_queue.empty());
    EXPECT_FALSE(audio_job.busy.load());
    EXPECT_EQ(entry("moh.wav")->usage, 2);
    EXPECT_EQ(entry("moh.wav")->lifetime, 3600);
    EXPECT_EQ(entry("moh.wav")->expiry, fake_now + seconds_to_ns(3600));
}

// Dropping an entry takes three things together: no users, an expiry in the past, and a close
// request that triggers the sweep. The steps below supply them one at a time.
TEST_F(AudioWorker, EntriesAgeOutOnlyAtACloseAfterTheirLifetime)
{
    write_whole("a.wav", "a");
    read_open(s("a.wav"), false);
    drive();
    read_close(s("a.wav"));
    drive();
    ASSERT_NE(entry("a.wav"), nullptr); // unused but not expired
    EXPECT_EQ(entry("a.wav")->usage, 0);

    // a.wav was opened at 1000 s with 60 s to live, so at 1061 s it is one second past its expiry.
    fake_now += seconds_to_ns(61);
    EXPECT_NE(entry("a.wav"), nullptr); // time alone drops nothing
    read_open(s("b.wav"), false);
    drive();
    EXPECT_NE(entry("a.wav"), nullptr); // nor does a read
    // The name is not in the cache, and the close still sweeps the other entries, which is what
    // removes a.wav.
    read_close(s("nothing.wav"));
    drive();
    EXPECT_EQ(entry("a.wav"), nullptr);
    EXPECT_TRUE(was_logged("Media: File nothing.wav not found in the cache for closing"));
    EXPECT_TRUE(was_logged("Media: Dropping a.wav from cache"));
    EXPECT_NE(entry("b.wav"), nullptr); // still in use

    // A second close drives usage below 0: such an entry is never swept.
    read_close(s("b.wav"));
    // One open and two closes leave usage at 1 - 1 - 1 = -1. The count is kept as it is, and the
    // sweep passes over it however old the entry gets.
    read_close(s("b.wav"));
    drive();
    fake_now += seconds_to_ns(3600);
    read_close(s("other.wav"));
    drive();
    ASSERT_NE(entry("b.wav"), nullptr);
    EXPECT_EQ(entry("b.wav")->usage, -1);
    // A flush removes the entry whatever its usage, so it also gets rid of one that the sweep
    // leaves alone.
    audio_flush(s("b.wav"));
    drive();
    EXPECT_EQ(entry("b.wav"), nullptr);
}

TEST_F(AudioWorker, LaterRequestsWaitForTheReadInProgress)
{
    // 300000 bytes take three blocks, which leaves room to look at the queue in the middle of the
    // read.
    write_whole("big.wav", std::string(300000, 'x'));
    write_whole("small.wav", "small");
    read_open(s("big.wav"), false);
    read_open(s("small.wav"), false);
    fd_audio_prepare();
    ASSERT_TRUE(audio_job.busy.load());
    fd_audio_prepare(); // the job has not run: nothing moves
    EXPECT_EQ(audio_request_queue.size(), 2u);
    run_file_job();
    // This call takes over block 1 and hands out block 2 at once. big.wav stays at the front until
    // its last block, so both requests are still queued.
    fd_audio_prepare(); // block 2 started
    EXPECT_EQ(audio_request_queue.size(), 2u);
    EXPECT_EQ(entry("small.wav"), nullptr);
    drive();
    EXPECT_EQ(string_length(entry("big.wav")->image), 300000);
    EXPECT_EQ(to_std(entry("small.wav")->image), "small");
}

// Files the worker writes, read by sox and python3's wave: rate, channels,
// encoding, length and the audio itself.
TEST_F(AudioWorker, WrittenFilesReadInSoxAndPython)
{
    if (!have_sox())
        GTEST_SKIP() << "sox missing";
    // 16160 samples are deliberately not a whole number of WAV49 blocks: at 320 samples in 65
    // bytes that is 50.5 blocks. The encoder emits the 50 whole ones, hence the 16000 samples
    // expected of the GSM file.
    std::string signal = test_signal(8000 * 2 + 160);
    write_whole("in.raw", signal);
    ASSERT_TRUE(run_ok("sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw -e u-law ref_ulaw.wav"));
    ASSERT_TRUE(run_ok("sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw -e gsm-full-rate ref_gsm.wav"));
    int format = 0, channels = 0;
    str ulaw_data, gsm_data;
    wav_parse(s(read_whole("ref_ulaw.wav")), format, channels, ulaw_data);
    wav_parse(s(read_whole("ref_gsm.wav")), format, channels, gsm_data);
    gsm_state* encoder = nullptr;
    std::string ours_gsm = to_std(wav49_encode(encoder, s(signal)));
    wav49_reset(encoder);
    // The data from sox is longer because it pads the last half block, so the comparison covers
    // our length only.
    ASSERT_TRUE(ours_gsm == to_std(str_left(gsm_data, static_cast<int>(ours_gsm.size())))) << "WAV49 encoding differs from sox";
    std::string stereo;
    // The second channel is the signal read backwards, sample by sample. The channels differ, so
    // swapped or duplicated channels would not pass.
    for (size_t i = 0; i + 1 < signal.size(); i += 2)
        stereo += signal.substr(i, 2) + signal.substr(signal.size() - 2 - i, 2);

    // format is the code given to the append, not always the tag in the WAV header: 2 means
    // two-channel PCM here. samples counts per channel, so stereo has the same 16160 as mono.
    static const struct {
        int format;
        const char* name;
        int channels;
        const char* encoding;
        int samples;
    } rows[] = {
        { 1, "rec/pcm.wav", 1, "Signed Integer PCM", 16160 },
        { 2, "rec/stereo.wav", 2, "Signed Integer PCM", 16160 },
        { 7, "rec/ulaw.wav", 1, "u-law", 16160 },
        { 49, "rec/gsm.wav", 1, "GSM", 16000 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string data = r.format == 1   ? signal
                           : r.format == 2 ? stereo
                           : r.format == 7 ? to_std(ulaw_data)
                                           : ours_gsm;
        // The GSM piece size is a multiple of the 65-byte block, so an append never splits a
        // block. The other formats go out in 4000-byte pieces to exercise a header that is
        // completed by a later append.
        write_recording(r.name, data, r.format, r.format == 49 ? 65 * 100 : 4000);
        std::string file = r.name;
        EXPECT_EQ(run("soxi -r " + file), "8000\n");
        EXPECT_EQ(run("soxi -c " + file), std::to_string(r.channels) + "\n");
        EXPECT_EQ(run("soxi -e " + file), std::string(r.encoding) + "\n");
        EXPECT_EQ(run("soxi -s " + file), std::to_string(r.samples) + "\n");
        std::string decoded = sox_raw(file);
        // PCM must come back byte for byte. The compressed formats are compared through the
        // decoder of sox, against the file sox made from the same signal.
        if (r.format == 1 || r.format == 2) {
            EXPECT_TRUE(decoded == data);
            std::string py = run("python3 -c \"import wave\nw=wave.open('" + file +
                                 "')\nprint(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\"");
            EXPECT_EQ(py, std::to_string(r.channels) + " 8000 2 16160\n");
        } else if (r.format == 7) {
            EXPECT_TRUE(decoded == sox_raw("ref_ulaw.wav"));
        } else {
            // sox pads its last block; ours ends at the last whole one.
            EXPECT_TRUE(decoded == sox_raw("ref_gsm.wav").substr(0, decoded.size()));
            EXPECT_EQ(decoded.size(), 16000u * 2);
        }
    }
    struct stat st;
    ASSERT_EQ(stat("rec", &st), 0);
    // umask can only be read by setting it: the call returns the mask in force until now, under
    // which rec was made, and leaves 022 behind for the process.
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~static_cast<unsigned>(umask(022)));
    ASSERT_EQ(stat("rec/pcm.wav", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~022u);
}

TEST_F(AudioWorker, FinalHeaderSizesAndThePadByte)
{
    // The RIFF size is the file size less 8 and includes the pad byte; the data size leaves the
    // pad out. For 6565 bytes of GSM that gives 60 + 6566 - 8 = 6618 and 6565. The fact value
    // counts samples: 6565 / 65 = 101 blocks, times 320 is 32320.
    static const struct {
        const char* name;
        int format, total;
        size_t file_size;
        uint32_t riff, data, fact;
    } rows[] = {
        { "g6565.wav", 49, 6565, 60 + 6566, 6618, 6565, 32320 },
        { "g6500.wav", 49, 6500, 60 + 6500, 6552, 6500, 32000 },
        { "header_only.wav", 1, 0, 44, 36, 0, 0 },
        { "gsm_header_only.wav", 49, 0, 60, 52, 0, 0 },
        { "u7.wav", 7, 7, 44 + 8, 44, 7, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        append(r.name, std::string(static_cast<size_t>(r.total), 'd'), r.format, true, true, r.total, "rec");
        drive();
        std::string file = read_whole(r.name);
        ASSERT_EQ(file.size(), r.file_size);
        str f = s(file);
        EXPECT_EQ(wav_le32(f, 4), r.riff);
        // The data size is the last field of the header, so it sits four bytes before the audio:
        // at 56 in the 60-byte GSM header and at 40 in the 44-byte one.
        EXPECT_EQ(wav_le32(f, r.format == 49 ? 56 : 40), r.data);
        if (r.format == 49) {
            EXPECT_EQ(wav_le32(f, 48), r.fact);
        }
        // An odd data length is followed by one zero byte, as RIFF chunks start on even offsets.
        if (r.total & 1) {
            EXPECT_EQ(file.back(), '\0');
        }
        EXPECT_EQ(srv_test::take_posted().size(), 1u);
    }
    if (have_sox()) {
        EXPECT_EQ(run("soxi -s header_only.wav"), "0\n");
    }

    // Without a header: the data only, and still the message.
    append("capture.pcap", "abc", 0, true, false, 3);
    // The total covers both pieces, 3 + 2 = 5. The first append is not final and posts nothing, so
    // a single message is expected.
    append("capture.pcap", "de", 0, false, true, 5, "7");
    drive();
    EXPECT_EQ(read_whole("capture.pcap"), "abcde");
    auto posted = srv_test::take_posted();
    ASSERT_EQ(posted.size(), 1u);
}

// A recording continued in a finished file: the header covers all of the
// data chunk, and the earlier pad byte does not end up inside the data.
TEST_F(AudioWorker, ContinuedRecordingHeaderCoversTheWholeData)
{
    // Three data bytes and one pad byte make the file 48 bytes long, ending in a pad that the
    // continuation has to overwrite.
    append("cont.wav", "abc", 7, true, true, 3);
    drive();
    ASSERT_EQ(read_whole("cont.wav").size(), 44u + 4u);
    // The file is continued without create, and total starts again at the new bytes: 4, then 6.
    // The finished header must say 9, so it cannot be filled from total alone.
    append("cont.wav", "defg", 7, false, false, 4);
    append("cont.wav", "hi", 7, false, true, 6);
    drive();
    std::string file = read_whole("cont.wav");
    // The first new byte lands at offset 47, where the old pad byte was, and the nine data bytes
    // get a new pad at the end.
    EXPECT_EQ(file.substr(44), std::string("abcdefghi") + '\0');
    str f = s(file);
    EXPECT_EQ(wav_le32(f, 40), 9u);
    EXPECT_EQ(wav_le32(f, 4), 9u + 36u + 1u);
}

TEST_F(AudioWorker, OversizedAppendIsDroppedAndAFailedFinalStillReports)
{
    // The limit is the job buffer, FILE_JOB_BUFFER_SIZE: 131072 bytes just fit, and one more gets
    // the whole append dropped before a file is created.
    append("exact.raw", std::string(131072, 'e'), 0, true, false, 131072);
    append("over.raw", std::string(131073, 'o'), 0, true, true, 131073);
    drive();
    EXPECT_EQ(read_whole("exact.raw").size(), 131072u);
    EXPECT_FALSE(file_exists(s("over.raw")));
    EXPECT_TRUE(was_logged("Media: Append request for file over.raw failed because it cannot send 131073 bytes"));
    // No message from either append: the first is not final, and the dropped one does not report
    // although it is final. A write that fails on disk, tested next, does report.
    EXPECT_TRUE(srv_test::take_posted().empty());

    // A plain file takes the place of the directory, so blocker/x.wav cannot be created and the
    // job fails in the worker rather than at the name check.
    write_whole("blocker", "a file where a directory should be");
    append("blocker/x.wav", "data", 1, true, true, 4, "t");
    drive();
    EXPECT_FALSE(file_exists(s("blocker/x.wav")));
    auto posted = srv_test::take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("blocker/x.wav"), std::string::npos);
}

TEST_F(AudioWorker, NamesOutsideTheWorkingDirectoryAreRefused)
{
    write_whole("inside.wav", "inside");
    // The last name shows that a backslash counts as a separator too, so ".." in front of one is
    // refused like the others.
    static const char* names[] = { "../x.wav", "/x.wav", "a/../../b", "..\\up.wav" };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        read_open(s(name), false);
        // Zero jobs means the name was turned down before anything reached the worker. Unlike an
        // over-long name, a refused one still leaves an empty image in the cache, so its reader
        // has something to find.
        EXPECT_EQ(drive(), 0);
        ASSERT_NE(entry(name), nullptr);
        EXPECT_TRUE(string_is_empty(entry(name)->image));
        append(name, "x", 1, true, true, 1);
        EXPECT_EQ(drive(), 0);
        EXPECT_EQ(srv_test::take_posted().size(), 1u); // the writer is not left waiting
        delete_something(s(name), false);
        EXPECT_EQ(drive(), 0);
        // The source name is fine and the target is the refused one. No append is queued for
        // inside.wav, and the count of one message in the next pass relies on this rename posting
        // none.
        rename_something(s("inside.wav"), s(name), "close");
        EXPECT_EQ(drive(), 0);
    }
    EXPECT_EQ(read_whole("inside.wav"), "inside");
    EXPECT_FALSE(file_exists(s("../x.wav")));
    EXPECT_TRUE(was_logged("Media: Refusing file name ../x.wav for reading"));
    EXPECT_TRUE(was_logged("Media: Refusing file name /x.wav for writing"));
    EXPECT_TRUE(was_logged("Media: Refusing file name a/../../b for deleting"));
    EXPECT_TRUE(was_logged("Media: Refusing file name ../x.wav for renaming"));
}

TEST_F(AudioWorker, DeleteRenameAndFlushDropTheCacheEntry)
{
    write_whole("d.wav", "d");
    write_whole("r.wav", "r");
    write_whole("c.wav", "c");
    for (const char* n : { "d.wav", "r.wav", "c.wav" })
        read_open(s(n), false);
    drive();
    ASSERT_EQ(wav_cache.size(), 3u);
    delete_something(s("c.wav"), true);
    delete_something(s("d.wav"), false);
    rename_something(s("r.wav"), s("moved/r2.wav"), "close");
    // The two jobs are the deletion of d.wav and the attempted rename of r.wav; the cache-only
    // delete needs none.
    EXPECT_EQ(drive(), 2);
    EXPECT_TRUE(wav_cache.empty());
    EXPECT_EQ(read_whole("c.wav"), "c");
    EXPECT_FALSE(file_exists(s("d.wav")));
    // The rename creates no directory: the file stays where it was.
    EXPECT_EQ(read_whole("r.wav"), "r");
    rename_something(s("r.wav"), s("r2.wav"), "close");
    drive();
    EXPECT_EQ(read_whole("r2.wav"), "r");

    // 4096 characters leave no room for the terminating zero in the path buffer of
    // FILE_JOB_PATH_SIZE. The request completes without a job and without a cache entry.
    std::string long_name(4096, 'n');
    read_open(s(long_name), false);
    EXPECT_EQ(drive(), 0);
    EXPECT_EQ(entry(long_name), nullptr);
}

TEST_F(AudioWorker, StatisticsListTheCacheInKeyOrder)
{
    EXPECT_EQ(to_std(get_cache_filenames()), "[]");
    EXPECT_EQ(to_std(get_audio_stat()), "WAV cache: 0");
    write_whole("b.wav", "bbbb");
    read_open(s("b.wav"), true);
    // Opened last but listed first, since the map orders by name. The quote in the name checks the
    // JSON escaping.
    read_open(s("a\"q.wav"), false);
    drive();
    // After 10.4 s the entries have 49.6 s and 3589.6 s left, and the expected 50 and 3590 show
    // that the seconds are not cut off.
    fake_now += seconds_to_ns(10) + 400000000;
    EXPECT_EQ(to_std(get_audio_stat()), "WAV cache: 2");
    EXPECT_EQ(to_std(get_cache_filenames()),
              "[{\"name\":\"a\\\"q.wav\",\"usage\":1,\"duration\":50,\"size\":0},"
              "{\"name\":\"b.wav\",\"usage\":1,\"duration\":3590,\"size\":4}]");
    // Both entries are now past their expiry but still cached, since no close has swept them. The
    // time left is shown as 0, not as a negative number.
    fake_now += seconds_to_ns(4000);
    EXPECT_NE(to_std(get_cache_filenames()).find("\"duration\":0"), std::string::npos);
}

// The real worker thread, stuck opening a FIFO that has no writer: the
// media rounds go on and fire their timers; the requests behind it wait.
TEST_F(AudioWorker, AStuckWorkerNeverStopsTheMediaThread)
{
    unlink("stuck.fifo"); // left by an earlier run in this folder
    ASSERT_EQ(mkfifo("stuck.fifo", 0600), 0);
    write_whole("after.wav", "after");
    mutex_threads_started();
    std::atomic<bool> stop{ false };
    // This loop stands in for audio_file_thread, which never returns and so could not be joined.
    // The wait is bounded so that stop is looked at even without a signal.
    std::thread worker([&] {
        while (!stop.load()) {
            event_wait_timeout(audio_job.wakeup, 20);
            run_file_job();
        }
    });
    server_loop_hooks.fd_audio_prepare = fd_audio_prepare;
    mutex_lock(srv_run_mutex, "test", 1);
    read_open(s("stuck.fifo"), false);
    read_open(s("after.wav"), false);

    // Static, so the lambda can use it without a capture; it therefore needs setting to 0 for a
    // repeated run.
    static int fired;
    fired = 0;
    media_loop_state state;
    for (int round = 0; round < 50; round++) {
        // The timer has no delay and is due in the round that follows, so 50 rounds must fire it
        // 50 times. A round that waited for the worker would hang here, as the FIFO has no writer
        // yet.
        timeout t;
        callback(t, media_timer_queue, 0, callback_argument_void([] { fired++; }));
        run_pbxsrv_rtp_round(state);
        clear(t);
    }
    EXPECT_EQ(fired, 50);
    // Both requests are still queued: the read of the FIFO holds the front, and after.wav may not
    // overtake it.
    EXPECT_EQ(audio_request_queue.size(), 2u);
    EXPECT_EQ(entry("after.wav"), nullptr);

    // A writer frees the worker; the rounds then finish both requests.
    int fd = open("stuck.fifo", O_WRONLY);
    // Opening the FIFO for writing returns once the worker has its reading end open, so the two
    // sides meet here without a sleep.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "fifo", 4), 4);
    // Closing the only writer gives the reader its end of file, so the read can finish after four
    // bytes.
    close(fd);
    // The mutex is released between passes as a server thread would do. The limit on the rounds
    // turns a stuck queue into a failed check instead of a hang.
    for (int round = 0; round < 100000 && !audio_request_queue.empty(); round++) {
        mutex_unlock(srv_run_mutex, "test", 2);
        std::this_thread::yield();
        mutex_lock(srv_run_mutex, "test", 3);
        fd_audio_prepare();
    }
    EXPECT_TRUE(audio_request_queue.empty());
    mutex_unlock(srv_run_mutex, "test", 4);
    // stop is set before the signal, so the woken worker sees it and leaves the loop.
    stop = true;
    event_signal(audio_job.wakeup);
    worker.join();
    server_loop_hooks.fd_audio_prepare = nullptr;
    ASSERT_NE(entry("stuck.fifo"), nullptr);
    EXPECT_EQ(to_std(entry("stuck.fifo")->image), "fifo");
    EXPECT_EQ(to_std(entry("after.wav")->image), "after");
}

// Under strace: while 100 sources play (and open and close files through
// the queue), the thread that plays them makes no file call; the worker
// thread makes them all. The test runs itself again under strace.
TEST_F(AudioWorker, ThePlayingThreadMakesNoFileCalls)
{
    const char* child = getenv("TELSRVD_STRACE_CHILD");
    // Without the variable this is the outer run: it starts the child under strace, reads the
    // trace and returns. The child skips this block and does the playing below.
    if (child == nullptr) {
        if (!run_ok("strace -V"))
            GTEST_SKIP() << "strace missing";
        unsetenv("TELSRVD_STRACE_CHILD");
        // The path carries this process's own number because /proc/self would mean whichever
        // process in the command resolves it.
        std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
        // LeakSanitizer cannot run under ptrace.
        std::string command = "TELSRVD_STRACE_CHILD=1 ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=%file,prctl -o trace.txt " + self +
                              " --gtest_filter=AudioWorker.ThePlayingThreadMakesNoFileCalls";
        ASSERT_TRUE(run_ok(command));
        // pid of the playing thread: the one naming itself "playing".
        std::string trace = read_whole("trace.txt");
        std::vector<std::string> lines = lines_of(trace);
        std::string tid;
        bool in_phase = false;
        int file_calls_playing = 0, file_calls_other = 0, markers = 0;
        for (const std::string& line : lines) {
            // With -f and -o, strace starts each line with the id of the calling thread, which is
            // how the calls are told apart.
            std::string who = line.substr(0, line.find(' '));
            if (line.find("prctl(PR_SET_NAME, \"playing\"") != std::string::npos) {
                tid = who;
                in_phase = true;
                markers++;
                continue;
            }
            if (line.find("prctl(PR_SET_NAME, \"played\"") != std::string::npos) {
                in_phase = false;
                markers++;
                continue;
            }
            // prctl is traced only for the two markers. Calls outside the marked phase, such as
            // writing the test files, do not count.
            if (!in_phase || line.find("prctl(") != std::string::npos)
                continue;
            if (who == tid) {
                file_calls_playing++;
                ADD_FAILURE() << line;
            } else {
                file_calls_other++;
            }
        }
        // Both markers must be found, or the zero below would merely mean that nothing was looked
        // at.
        EXPECT_EQ(markers, 2);
        EXPECT_EQ(file_calls_playing, 0);
        EXPECT_GT(file_calls_other, 0); // the worker did open the files
        return;
    }
    for (int i = 0; i < 10; i++)
        write_whole("play" + std::to_string(i) + ".wav", wav(7, 1, 8000, std::string(8000, static_cast<char>(i)), 8));
    mutex_threads_started();
    std::atomic<bool> stop{ false };
    std::thread worker([&] {
        while (!stop.load()) {
            event_wait_timeout(audio_job.wakeup, 5);
            run_file_job();
        }
    });
    // The kernel sets the name of the calling thread, so this call both starts the phase in the
    // trace and tells which thread is playing.
    prctl(PR_SET_NAME, "playing", 0, 0, 0);
    std::vector<audio_source> sources(100);
    int chunks = 0;
    for (int round = 0; round < 400; round++) {
        mutex_lock(srv_run_mutex, "test", 1);
        fd_audio_prepare();
        for (size_t i = 0; i < sources.size(); i++) {
            audio_source& src = sources[i];
            // In round 0 each source is opened, and later each is reopened once per 100 rounds, at
            // staggered times. Source 7 starts with play7.wav and in round 7 takes (7 + 7) % 10,
            // play4.wav.
            if (round % 100 == static_cast<int>(i % 100) || !source_has_name(src))
                open_audio_source_file(src, s("play" + std::to_string((i + static_cast<size_t>(round)) % 10) + ".wav"), false);
            // A full chunk is expected even in round 0, where the files are queued after
            // fd_audio_prepare and cannot have been read yet. Hence 400 rounds of 100 sources make
            // exactly 40000 chunks.
            if (string_length(read_audio_samples(src, 160)) == 160)
                chunks++;
        }
        mutex_unlock(srv_run_mutex, "test", 2);
        std::this_thread::yield();
    }
    // The phase ends before the join and the checks, so whatever they do is not held against the
    // playing thread.
    prctl(PR_SET_NAME, "played", 0, 0, 0);
    // No signal is needed: the timed wait returns by itself and the loop then sees stop.
    stop = true;
    worker.join();
    EXPECT_EQ(chunks, 40000);
    for (audio_source& src : sources)
        src.name = str();
}
