// G.729A encoding per 10 ms frame: our pre-processing + frame loop +
// packing against Debian's libbcg729 encoder (the benchmark peer, loaded
// with dlopen, never linked into the daemon) on the same test signals (sox
// and espeak-ng), frames/s of each. Then one G.729 <-> G.711 transcoded
// stream through the codec layer, both directions each 10 ms (PCMU in,
// G.729 out; G.729 in, PCMU out): streams per core. Skips the peer's run
// when libbcg729 is missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_peer_test_util.h"
#include "steady_state_main.h"

namespace {

const std::vector<int16_t>& test_signals()
{
    static std::vector<int16_t> pcm;
    if (pcm.empty()) {
        for (const char* name : {"sweep", "noise", "clipped", "speech-en", "speech-de", "speech-fr"}) {
            std::vector<int16_t> s = g729a_peer::make_signal(name);
            s.resize(s.size() / 80 * 80);
            pcm.insert(pcm.end(), s.begin(), s.end());
        }
    }
    return pcm;
}

void per_frame_counters(benchmark::State& state, size_t frames)
{
    double n = static_cast<double>(state.iterations()) * static_cast<double>(frames);
    state.counters["frames_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void BM_OursEncode(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = test_signals();
    if (pcm.empty()) {
        state.SkipWithError("sox missing");
        return;
    }
    static g729a_state block;
    for (auto _ : state) {
        g729a_state_reset(block);
        for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
            uint8_t frame[10];
            g729a_peer::encode_one(block, pcm.data() + f, frame);
            benchmark::DoNotOptimize(frame[0]);
        }
    }
    per_frame_counters(state, pcm.size() / 80);
}
BENCHMARK(BM_OursEncode)->Unit(benchmark::kMillisecond);

void BM_Libbcg729Encode(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = test_signals();
    const g729a_peer::library* lib = g729a_peer::bcg729();
    if (pcm.empty() || lib == nullptr) {
        state.SkipWithError("libbcg729 or sox missing");
        return;
    }
    for (auto _ : state) {
        void* enc = lib->init_encoder(0);
        for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
            uint8_t frame[10], length = 0;
            lib->encode(enc, pcm.data() + f, frame, &length);
            benchmark::DoNotOptimize(frame[0]);
        }
        lib->close_encoder(enc);
    }
    per_frame_counters(state, pcm.size() / 80);
}
BENCHMARK(BM_Libbcg729Encode)->Unit(benchmark::kMillisecond);

// One stream for the length of the signals: each 10 ms a PCMU payload is
// decoded and coded to G.729 for one leg, and a G.729 frame decoded and
// coded to PCMU for the other. Streams per core = 10 ms rounds per second
// / 100.
void BM_TranscodedStream(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = test_signals();
    if (pcm.empty()) {
        state.SkipWithError("sox missing");
        return;
    }
    std::vector<str> ulaw, g729;
    codec_state source;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        str audio = str_from_bytes(pcm.data() + f, 160);
        ulaw.push_back(encode_audio(source, codec_pcmu, audio));
        g729.push_back(encode_audio(source, codec_g729, audio));
    }
    codec_state a_rx, a_tx, b_rx, b_tx;
    for (auto _ : state) {
        for (size_t i = 0; i < ulaw.size(); i++) {
            benchmark::DoNotOptimize(encode_audio(b_tx, codec_g729, decode_audio(a_rx, codec_pcmu, ulaw[i], true)));
            benchmark::DoNotOptimize(encode_audio(a_tx, codec_pcmu, decode_audio(b_rx, codec_g729, g729[i], true)));
        }
    }
    double rounds = static_cast<double>(state.iterations()) * static_cast<double>(ulaw.size());
    state.counters["streams_per_core"] = benchmark::Counter(rounds / 100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscodedStream)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_benchmarks_in_steady_state(argc, argv); }
