// G.729A decoding per 10 ms frame: our decode + post-filter +
// post-processing against Debian's libbcg729 decoder (the benchmark peer,
// loaded with dlopen, never linked into the daemon) on the same frames:
// libbcg729's encoder frames of the test signals (sox and espeak-ng).
// Prints frames/s of each, the ratio, and streams decoded per core
// (100 frames/s each). Skips the peer's runs when libbcg729 is missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_peer_test_util.h"
#include "steady_state_main.h"

namespace {

const std::vector<uint8_t>& test_frames()
{
    static std::vector<uint8_t> frames;
    if (frames.empty() && g729a_peer::bcg729() != nullptr) {
        for (const char* name : {"sweep", "noise", "clipped", "speech-en", "speech-de", "speech-fr"}) {
            std::vector<int16_t> pcm = g729a_peer::make_signal(name);
            std::vector<uint8_t> f = g729a_peer::peer_encode(pcm);
            frames.insert(frames.end(), f.begin(), f.end());
        }
    }
    return frames;
}

void per_frame_counters(benchmark::State& state, size_t frames)
{
    double n = static_cast<double>(state.iterations()) * static_cast<double>(frames);
    state.counters["frames_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["streams_per_core"] = benchmark::Counter(n / 100, benchmark::Counter::kIsRate);
}

void BM_OursDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& frames = test_frames();
    if (frames.empty()) {
        state.SkipWithError("libbcg729 or sox missing");
        return;
    }
    static g729a_state block;
    for (auto _ : state) {
        g729a_state_reset(block);
        for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
            const int16_t* synthesis = g729a_peer::decode_one(block, frames.data() + f, false);
            benchmark::DoNotOptimize(synthesis[0]);
        }
    }
    per_frame_counters(state, frames.size() / 10);
}
BENCHMARK(BM_OursDecode)->Unit(benchmark::kMillisecond);

void BM_Libbcg729Decode(benchmark::State& state)
{
    const std::vector<uint8_t>& frames = test_frames();
    const g729a_peer::library* lib = g729a_peer::bcg729();
    if (frames.empty() || lib == nullptr) {
        state.SkipWithError("libbcg729 or sox missing");
        return;
    }
    for (auto _ : state) {
        void* dec = lib->init_decoder();
        int16_t pcm[80];
        for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
            lib->decode(dec, frames.data() + f, 10, 0, 0, 0, pcm);
            benchmark::DoNotOptimize(pcm[0]);
        }
        lib->close_decoder(dec);
    }
    per_frame_counters(state, frames.size() / 10);
}
BENCHMARK(BM_Libbcg729Decode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_benchmarks_in_steady_state(argc, argv); }
