// The audio-fax modems in samples per second: the V.21 demodulator on a
// transmission of T.30 frames, the V.29 receiver on a training sequence and
// page data at 9600 bit/s, both against real time (8000 samples/s), and the
// V.29 receiver of spandsp (the peer) on the very same samples. The signals
// come from the fax tests' numpy modems (media/fax/testdata).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include "bench/scratch_folder.h"
#include "bench/steady_state_main.h"
#include "media/fax/v21_modem.h"
#include "media/fax/v29_demod.h"

namespace {

// Measures how fast the fax demodulators work through signals that Python scripts write as raw
// files at startup. main enters the scratch folder, make_signals fills the two global sample
// vectors, and only then do the benchmarks run. An empty vector means its signal couldn't be made,
// and the benchmarks that need it skip themselves. Each benchmark also counts the frames or bits
// it decoded, so a fast but lossy run is reported as an error.
std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    // An empty variable counts as unset; otherwise the script path would begin at the file system
    // root.
    return s != nullptr && *s != 0 ? s : TELSRVD_SOURCE_DIR;
}

std::vector<int16_t> read_samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string raw = ss.str();
    // Samples are 16 bits in host byte order. An odd last byte is dropped, and a file that can't
    // be opened gives an empty vector.
    std::vector<int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

std::vector<int16_t> v21_signal, v29_signal;

void make_signals()
{
    std::string py = "/usr/bin/python3 " + source_dir() + "/media/fax/testdata/";
    // The four hex arguments are four frames, the number BM_V21DemodSample expects from each pass.
    if (system((py + "v21_modem.py mod v21.raw ff0343313233202020202020202020202020202020 ff1383000600 "
                     "ff134f ff132f --snr 30 --level -15")
                   .c_str()) == 0)
        v21_signal = read_samples("v21.raw");
    // The 48000 bits here are the minimum per pass that both V.29 benchmarks check for.
    if (system((py + "v29_modem.py v29.raw v29.txt --rate 9600 --bits 48000 --snr 30 --carrier 1701").c_str()) == 0)
        v29_signal = read_samples("v29.raw");
}

void rates(benchmark::State& state, size_t samples)
{
    double n = static_cast<double>(samples) * static_cast<double>(state.iterations());
    state.counters["samples_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    // Dividing by 8000 gives seconds of audio per second of run time: 8,000,000 samples/s is 1000
    // times real time.
    state.counters["x_realtime"] = benchmark::Counter(n / 8000, benchmark::Counter::kIsRate);
}

void BM_V21DemodSample(benchmark::State& state)
{
    if (v21_signal.empty()) {
        state.SkipWithError("python3-numpy or python3-crcmod missing");
        return;
    }
    v21_modem m;
    v21_modem_construct(m);
    int frames = 0;
    for (auto _ : state) {
        // Starts each pass from the same state, so nothing left from the end of the signal affects
        // the next one.
        v21_modem_reset(m);
        for (int16_t s : v21_signal) {
            v21_demod_sample(m, s);
            if (v21_frame_waiting(m)) {
                v21_take_frame(m);
                frames++;
            }
        }
    }
    // Exact match: surplus frames fail the run as lost ones do.
    if (frames != 4 * static_cast<int>(state.iterations()))
        state.SkipWithError("frames lost");
    rates(state, v21_signal.size());
}
BENCHMARK(BM_V21DemodSample)->Unit(benchmark::kMillisecond);

void BM_V29DemodFeed(benchmark::State& state)
{
    if (v29_signal.empty()) {
        state.SkipWithError("python3-numpy missing");
        return;
    }
    v29_demodulator d;
    v29_demod_construct(d);
    long bits = 0;
    for (auto _ : state) {
        v29_demod_start(d, 9600);
        // Blocks of 160 samples are 20 ms of audio; the last may be shorter.
        for (size_t at = 0; at < v29_signal.size(); at += 160) {
            int n = static_cast<int>(std::min<size_t>(160, v29_signal.size() - at));
            v29_demod_feed(d, &v29_signal[at], n);
            bits += d.bit_count;
            // The caller empties the count after each block, so no bit is added twice.
            d.bit_count = 0;
        }
    }
    if (bits < 48000L * static_cast<long>(state.iterations()))
        state.SkipWithError("bits lost");
    rates(state, v29_signal.size());
}
BENCHMARK(BM_V29DemodFeed)->Unit(benchmark::kMillisecond);

void count_bit(void* user_data, int bit)
{
    // spandsp reports status changes, such as carrier or training events, through the same
    // callback as negative values; only real bits count.
    if (bit >= 0)
        ++*static_cast<long*>(user_data);
}

void BM_SpandspV29Rx(benchmark::State& state)
{
    if (v29_signal.empty()) {
        state.SkipWithError("python3-numpy missing");
        return;
    }
    long bits = 0;
    v29_rx_state_t* s = v29_rx_init(nullptr, 9600, count_bit, &bits);
    for (auto _ : state) {
        // The final 0 asks for full training instead of reusing the previous pass's, so each pass
        // does the same work.
        v29_rx_restart(s, 9600, 0);
        for (size_t at = 0; at < v29_signal.size(); at += 160) {
            int n = static_cast<int>(std::min<size_t>(160, v29_signal.size() - at));
            v29_rx(s, &v29_signal[at], n);
        }
    }
    v29_rx_free(s);
    if (bits < 48000L * static_cast<long>(state.iterations()))
        state.SkipWithError("the peer lost bits");
    rates(state, v29_signal.size());
}
BENCHMARK(BM_SpandspV29Rx)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come first, as the signals are written to and read from the working directory.
    if (!enter_scratch_folder("fax_modem_bench"))
        return 1;
    make_signals();
    return run_benchmarks_in_steady_state(argc, argv);
}
