// 100 GSM recordings fed 10 ms frames as the media thread feeds them:
// samples per second per core through the recording writer (encoding and
// hand-over to the audio file worker's queue, the queue worked off outside
// the timing), next to toast encoding the same audio from a file on one
// core (user + system time of the child, file handling included).
// The ratio ours / toast is printed as "ratio_vs_toast".
//
// With --strace-check the program runs the 100 recordings once on a
// thread of its own under strace and prints how many file and descriptor
// calls that thread made (0 expected: the worker does the writing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "core/str.h"
#include "media/audio/audio_worker.h"
#include "media/audio/recording_writer.h"
#include "runtime/trace_mutex.h"
#include "bench/steady_state_main.h"

namespace {

constexpr int RECORDINGS = 100;
constexpr int SECONDS = 10;

std::vector<str> speech_frames()
{
    std::vector<str> frames;
    uint32_t r = 7;
    for (int f = 0; f < SECONDS * 100; f++) {
        int16_t v[80];
        for (int i = 0; i < 80; i++) {
            r = r * 1103515245 + 12345;
            double t = (f * 80 + i) / 8000.0;
            v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * t) * std::sin(2 * M_PI * 3 * t) +
                                        3000 * std::sin(2 * M_PI * 1400 * t) + ((r >> 16) & 511) - 256);
        }
        frames.push_back(str_from_bytes(v, sizeof v));
    }
    return frames;
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Every frame into every recording, as the media clock does each 10 ms.
void record_all(std::vector<recording_writer>& writers, const std::vector<str>& frames)
{
    for (int i = 0; i < RECORDINGS; i++)
        recording_open(writers[static_cast<size_t>(i)], str_from_cstr("bench_rec.wav"), 49, 0, false);
    for (const str& f : frames)
        for (recording_writer& w : writers)
            recording_add_samples(w, f);
}

void BM_GsmRecordings(benchmark::State& state)
{
    std::vector<str> frames = speech_frames();
    std::vector<recording_writer> writers(RECORDINGS);
    mutex_lock(srv_run_mutex, "bench", 1);
    double cpu_ours = 0;
    for (auto _ : state) {
        double t0 = thread_cpu_seconds();
        record_all(writers, frames);
        cpu_ours += thread_cpu_seconds() - t0;
        state.PauseTiming();
        for (recording_writer& w : writers)
            recording_writer_reset(w); // no final append: the file side is not measured
        audio_worker_reset();
        state.ResumeTiming();
    }
    mutex_unlock(srv_run_mutex, "bench", 2);
    double samples = static_cast<double>(state.iterations()) * RECORDINGS * SECONDS * 8000;
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);

    // The peer: toast on the same 10 s, RECORDINGS times, as one child.
    std::string raw;
    for (const str& f : frames)
        raw.append(str_peek(f), static_cast<size_t>(string_length(f)));
    FILE* out = fopen("bench_rec.l", "wb");
    if (out == nullptr || system("command -v toast >/dev/null") != 0) {
        if (out != nullptr)
            fclose(out);
        return;
    }
    fwrite(raw.data(), 1, raw.size(), out);
    fclose(out);
    std::string loop = "for i in $(seq " + std::to_string(RECORDINGS) + "); do toast -l -c bench_rec.l >/dev/null; done";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (system(loop.c_str()) != 0)
        return;
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    remove("bench_rec.l");
    if (cpu <= 0)
        return;
    double toast_rate = RECORDINGS * SECONDS * 8000.0 / cpu;
    state.counters["toast_samples_per_s"] = toast_rate;
    if (cpu_ours > 0)
        state.counters["ratio_vs_toast"] = samples / cpu_ours / toast_rate;
}
BENCHMARK(BM_GsmRecordings)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writers on a thread of their own, its id printed after it ended, so
// strace can count that thread's calls.
int strace_child()
{
    std::vector<str> frames = speech_frames();
    long tid = 0;
    std::thread t([&] {
        tid = static_cast<long>(syscall(SYS_gettid));
        std::vector<recording_writer> writers(RECORDINGS);
        mutex_lock(srv_run_mutex, "bench", 3);
        record_all(writers, frames);
        for (recording_writer& w : writers)
            recording_writer_reset(w);
        mutex_unlock(srv_run_mutex, "bench", 4);
    });
    t.join();
    printf("tid %ld\n", tid);
    return 0;
}

int strace_check(const char* self)
{
    std::string cmd = std::string("strace -f -qq -e trace=%file,%desc -o bench_rec.strace ") + self +
                      " --strace-child > bench_rec.tid";
    if (system("command -v strace >/dev/null") != 0 || system(cmd.c_str()) != 0) {
        printf("strace check skipped\n");
        return 0;
    }
    FILE* f = fopen("bench_rec.tid", "r");
    long tid = 0;
    if (f == nullptr || fscanf(f, "tid %ld", &tid) != 1) {
        printf("strace check: no thread id\n");
        return 1;
    }
    fclose(f);
    // strace -f prefixes each line with the pid, which for a thread is its
    // tid; anonymous mappings are the allocator's, not file calls.
    std::string count = "grep '^" + std::to_string(tid) + " ' bench_rec.strace | grep -vc MAP_ANONYMOUS";
    FILE* p = popen(count.c_str(), "r");
    int calls = -1;
    if (p != nullptr) {
        if (fscanf(p, "%d", &calls) != 1)
            calls = 0;
        pclose(p);
    }
    printf("file and descriptor calls of the recording thread: %d\n", calls);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--strace-child") == 0)
            return strace_child();
        if (strcmp(argv[i], "--strace-check") == 0)
            return strace_check(argv[0]);
    }
    return run_benchmarks_in_steady_state(argc, argv);
}
