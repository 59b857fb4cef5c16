// The conference mixer per 10 ms frame for 3, 10 and 50 members: every
// member offers a frame (through the gate) and the mix hands every member
// the sum without its own voice. The peer is sox mixing the same number of
// 16-bit 8 kHz streams ("sox -m", run on files in a scratch folder). Both
// report member-samples/s: input samples consumed per second of one core;
// the ratio ours / sox is the figure to watch (goal at least 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/str.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/conference.h"
#include "media/srv/srv_command.h"
#include "runtime/inbox.h"
#include "runtime/trace_mutex.h"
#include "scratch_folder.h"
#include "steady_state_main.h"

namespace {

constexpr int FRAMES = 500; // 5 s of audio per member in the test signal

void drop_message(const str&) {}

// Each member speaks its own tone at a moderate level.
std::vector<int16_t> member_signal(int member, int samples)
{
    std::vector<int16_t> s(static_cast<size_t>(samples));
    double hz = 200 + 37 * member;
    for (int i = 0; i < samples; i++)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * i / 8000));
    return s;
}

struct conference_setup {
    std::vector<int> ports;
    std::vector<std::vector<str>> frames; // per member, FRAMES frames
};

conference_setup& setup_for(int members)
{
    static std::map<int, conference_setup> built;
    auto it = built.find(members);
    if (it != built.end())
        return it->second;
    static bool table = false;
    if (!table) {
        table = true;
        init_codec_names();
        init_call_ports();
        inbox_set_dispatchers(dispatch_srv_command, drop_message);
    }
    conference_setup& s = built[members];
    for (int m = 0; m < members; m++) {
        str id = str_from_cstr("conf-");
        append(id, str_from_int(members));
        append_char(id, '-');
        append(id, str_from_int(m));
        int n = allocate_call_port(id, empty_str);
        prepare_call_port(n, id);
        s.ports.push_back(n);
        set_port_conference(n, static_cast<uint32_t>(members));
        std::vector<int16_t> pcm = member_signal(m, FRAMES * 80);
        std::vector<str> f;
        for (int i = 0; i < FRAMES; i++)
            f.push_back(str_from_bytes(reinterpret_cast<const char*>(pcm.data() + 80 * i), 160));
        s.frames.push_back(f);
    }
    telsrvd_soap();
    return s;
}

void BM_ConferenceMix(benchmark::State& state)
{
    int members = static_cast<int>(state.range(0));
    mutex_lock(srv_run_mutex, "bench", 1);
    conference_setup& s = setup_for(members);
    media_conference& c = conference_map.at(static_cast<uint32_t>(members));
    int frame = 0;
    for (auto _ : state) {
        for (int m = 0; m < members; m++)
            conference_member_input(c.number, s.ports[static_cast<size_t>(m)],
                                    s.frames[static_cast<size_t>(m)][static_cast<size_t>(frame)]);
        conference_mix(c);
        // The members' media clocks take what was mixed.
        for (int n : s.ports)
            for (stream_slot& slot : call_port_at(n).links.stream_slots)
                stream_slot_rewind(slot);
        frame = (frame + 1) % FRAMES;
    }
    mutex_unlock(srv_run_mutex, "bench", 2);
    double samples = static_cast<double>(state.iterations()) * members * 80;
    state.counters["member_samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["member_frames_per_s"] = benchmark::Counter(samples / 80, benchmark::Counter::kIsRate);
}
// Wall-clock time, as for sox (on a loaded machine CPU time would flatter us).
BENCHMARK(BM_ConferenceMix)->Arg(3)->Arg(10)->Arg(50)->UseRealTime();

// sox -m of the same streams, 60 s each so that start-up is a small part.
void BM_SoxMix(benchmark::State& state)
{
    int members = static_cast<int>(state.range(0));
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox missing");
        return;
    }
    static bool entered = enter_scratch_folder("conference_mix");
    if (!entered) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const int samples = 60 * 8000;
    std::string inputs;
    for (int m = 0; m < members; m++) {
        std::vector<int16_t> pcm = member_signal(m, samples);
        // Appended a bit at a time: GCC 12 at -O3 warns (-Wrestrict, a false
        // report) about "text" + std::string.
        std::string name = "m";
        name += std::to_string(m);
        name += ".raw";
        FILE* f = std::fopen(name.c_str(), "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot write the streams");
            return;
        }
        std::fwrite(pcm.data(), 2, pcm.size(), f);
        std::fclose(f);
        inputs += " -t raw -r 8000 -e signed -b 16 -c 1 " + name;
    }
    std::string command = "sox -m" + inputs + " -t raw out.raw";
    double total_s = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total_s += s;
        state.SetIterationTime(s);
    }
    double consumed = static_cast<double>(state.iterations()) * members * samples;
    state.counters["member_samples_per_s"] = consumed / total_s;
    state.counters["member_frames_per_s"] = consumed / 80 / total_s;
}
BENCHMARK(BM_SoxMix)->Arg(3)->Arg(10)->Arg(50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_benchmarks_in_steady_state(argc, argv); }
