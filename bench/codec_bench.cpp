// The transcoder per codec: ns per 10 ms of audio each way, and channels
// per core for a PCMU leg bridged to a G.722 or an Opus leg (a channel is
// both directions of the bridge: decode and encode on each side). The peer
// is ffmpeg's G.722 and G.726 on one 60 s signal, timed by its own
// -benchmark (user time, file handling included), next to ours on the same
// 60 s in one piece. Prints nothing for the peer when ffmpeg is missing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/codec/opus_adapter.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "steady_state_main.h"

namespace {

str speechlike(int samples)
{
    std::vector<int16_t> v(static_cast<size_t>(samples));
    uint32_t r = 7;
    for (int i = 0; i < samples; i++) {
        r = r * 1103515245 + 12345;
        double t = i / 8000.0;
        v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * t) * std::sin(2 * M_PI * 3 * t) +
                                    3000 * std::sin(2 * M_PI * 1400 * t) + ((r >> 16) & 511) - 256);
    }
    return str_from_bytes(v.data(), 2 * static_cast<int64_t>(samples));
}

int codec_of(int index)
{
    const int codecs[] = {codec_pcmu, codec_pcma, codec_gsm, codec_g722, codec_g726_32, codec_opus};
    return codecs[index];
}

const char* const names[] = {"PCMU", "PCMA", "GSM", "G722", "G726-32", "opus"};

// One second of audio, coded 10 ms at a time.
void BM_Encode10ms(benchmark::State& state)
{
    int codec = codec_of(static_cast<int>(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    str second = speechlike(8000);
    codec_state c;
    for (auto _ : state)
        for (int off = 0; off < 16000; off += 160)
            benchmark::DoNotOptimize(encode_audio(c, codec, substr(second, off, 160)));
    state.counters["per_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}
BENCHMARK(BM_Encode10ms)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_Decode10ms(benchmark::State& state)
{
    int codec = codec_of(static_cast<int>(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    codec_state enc, dec;
    std::vector<str> packets;
    str second = speechlike(8000);
    for (int off = 0; off < 16000; off += 160) {
        str p = encode_audio(enc, codec, substr(second, off, 160));
        if (string_length(p) > 0)
            packets.push_back(p);
    }
    for (auto _ : state)
        for (const str& p : packets)
            benchmark::DoNotOptimize(decode_audio(dec, codec, p, true));
    state.counters["per_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}
BENCHMARK(BM_Decode10ms)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// One channel for one second: PCMU in from leg A to the other codec out
// to leg B, and the other codec in from B to PCMU out to A.
void BM_Channel(benchmark::State& state)
{
    int other = state.range(0) == 0 ? codec_g722 : codec_opus;
    state.SetLabel(state.range(0) == 0 ? "PCMU<->G722" : "PCMU<->opus");
    str second = speechlike(8000);
    codec_state source;
    std::vector<str> ulaw, far;
    codec_state far_enc;
    for (int off = 0; off < 16000; off += 160) {
        ulaw.push_back(encode_audio(source, codec_pcmu, substr(second, off, 160)));
        far.push_back(encode_audio(far_enc, other, substr(second, off, 160)));
    }
    codec_state a_rx, a_tx, b_rx, b_tx;
    for (auto _ : state) {
        for (size_t i = 0; i < ulaw.size(); i++) {
            str pcm = decode_audio(a_rx, codec_pcmu, ulaw[i], true);
            benchmark::DoNotOptimize(encode_audio(b_tx, other, pcm));
            str back = decode_audio(b_rx, other, far[i], true);
            if (string_length(back) == 0)
                back = pcm;
            benchmark::DoNotOptimize(encode_audio(a_tx, codec_pcmu, str_left(back, 160)));
        }
    }
    // One iteration is one second of one channel: channels per core.
    state.counters["channels_per_core"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Channel)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Opus encoding at the library's default complexity against complexity 1.
void BM_OpusEncodeComplexity(benchmark::State& state)
{
    opus_keep_low_complexity = state.range(0) != 0;
    state.SetLabel(opus_keep_low_complexity ? "complexity 1" : "library default");
    str second = speechlike(8000);
    codec_state c;
    encode_audio(c, codec_opus, substr(second, 0, 320));
    codec_state_reset(c);
    for (auto _ : state)
        for (int off = 0; off < 16000; off += 160)
            benchmark::DoNotOptimize(encode_audio(c, codec_opus, substr(second, off, 160)));
    opus_keep_low_complexity = true;
    state.counters["per_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}
BENCHMARK(BM_OpusEncodeComplexity)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// --- 60 s in one piece, ours and ffmpeg's ---

const str& sixty_seconds()
{
    static const str audio = speechlike(480000);
    return audio;
}

void BM_Ours60s(benchmark::State& state)
{
    int codec = state.range(0) == 0 ? codec_g722 : codec_g726_32;
    bool encode = state.range(1) == 0;
    state.SetLabel(std::string(state.range(0) == 0 ? "G722 " : "G726-32 ") + (encode ? "encode" : "decode"));
    codec_state c;
    str coded = encode_audio(c, codec, sixty_seconds());
    for (auto _ : state) {
        codec_state fresh;
        if (encode)
            benchmark::DoNotOptimize(encode_audio(fresh, codec, sixty_seconds()));
        else
            benchmark::DoNotOptimize(decode_audio(fresh, codec, coded, true));
    }
    state.counters["per_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 6000,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}
BENCHMARK(BM_Ours60s)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// ffmpeg -benchmark's user time for the same job, as ns per 10 ms.
double ffmpeg_user_seconds(const std::string& arguments)
{
    std::string command = "ffmpeg -hide_banner -nostdin -y -benchmark " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char line[1024];
    double utime = -1;
    while (fgets(line, sizeof line, p) != nullptr) {
        const char* at = strstr(line, "utime=");
        if (at != nullptr)
            utime = atof(at + 6);
    }
    pclose(p);
    return utime;
}

void BM_Ffmpeg60s(benchmark::State& state)
{
    static bool written = false;
    if (!written) {
        FILE* f = fopen("codec_bench_60s.raw", "wb");
        FILE* g = fopen("codec_bench_g722.raw", "wb");
        if (f != nullptr && g != nullptr) {
            size_t n = static_cast<size_t>(string_length(sixty_seconds()));
            fwrite(str_peek(sixty_seconds()), 1, n, f);
            fwrite(str_peek(sixty_seconds()), 1, n, g);
            fwrite(str_peek(sixty_seconds()), 1, n, g);
        }
        if (f != nullptr)
            fclose(f);
        if (g != nullptr)
            fclose(g);
        written = true;
        system("ffmpeg -v error -y -f s16le -ar 16000 -ac 1 -i codec_bench_g722.raw -c:a g722 "
               "-f g722 codec_bench_60s.g722 >/dev/null 2>&1");
        system("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i codec_bench_60s.raw -c:a g726le -b:a 32k "
               "-f g726le codec_bench_60s.g726 >/dev/null 2>&1");
    }
    bool g722 = state.range(0) == 0;
    bool encode = state.range(1) == 0;
    state.SetLabel(std::string(g722 ? "G722 " : "G726-32 ") + (encode ? "encode" : "decode"));
    // ffmpeg's G.722 codes one byte per two 16 kHz samples, ours one per
    // 8 kHz sample: 60 s at 16 kHz are as many coder steps as our 60 s.
    std::string job;
    if (g722)
        job = encode ? "-f s16le -ar 16000 -ac 1 -i codec_bench_g722.raw -c:a g722 -f null -"
                     : "-f g722 -i codec_bench_60s.g722 -f null -";
    else
        job = encode ? "-f s16le -ar 8000 -ac 1 -i codec_bench_60s.raw -c:a g726le -b:a 32k -f null -"
                     : "-f g726le -code_size 4 -sample_rate 8000 -i codec_bench_60s.g726 -f null -";
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        double seconds = ffmpeg_user_seconds(job);
        if (seconds < 0) {
            state.SkipWithError("ffmpeg missing");
            return;
        }
        total += seconds;
        runs++;
        state.SetIterationTime(seconds);
    }
    state.counters["per_10ms"] = total / runs / 6000;
}
BENCHMARK(BM_Ffmpeg60s)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    init_codec_names();
    return run_benchmarks_in_steady_state(argc, argv);
}
