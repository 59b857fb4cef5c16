// T.4 coding and receiving of one fax page. The coder's peer is libtiff's
// G3 one-dimensional coder: `tiffcp -c g3:1d` over a TIFF of 100 copies of
// the same uncompressed page, timed by its CPU time per page (so its start
// costs little; its reading and writing of the files stays in). The
// receiver is measured against real time at 9600 bit/s. The page is the
// fax tests' rendered page (media/fax/testdata/fax_peer.py), or a pattern
// of text-like strokes when python3-pil is missing.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/scratch_folder.h"
#include "bench/steady_state_main.h"
#include "core/str.h"
#include "media/fax/fax_receiver.h"
#include "media/fax/t4_encode.h"

namespace {

constexpr int WIDTH = 1728;
constexpr int HEIGHT = 1145;
constexpr int PEER_PAGES = 100;

std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr && *s != 0 ? s : TELSRVD_SOURCE_DIR;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string peer_script() { return "/usr/bin/python3 " + source_dir() + "/media/fax/testdata/fax_peer.py"; }

// Strokes of text height on a white page: runs like a typed letter's.
std::string pattern_page()
{
    std::string page(static_cast<size_t>(WIDTH / 8 * HEIGHT), '\0');
    for (int y = 80; y < HEIGHT - 80; y++) {
        if (y % 40 >= 24)
            continue;
        for (int x = 100; x < WIDTH - 100; x++)
            if ((x * 7 + y * 3) % 23 < 4 || (x % 97) < 2)
                page[static_cast<size_t>(y * (WIDTH / 8) + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    return page;
}

const std::string& page()
{
    static std::string p;
    if (p.empty()) {
        if (system((peer_script() + " page bench_page.raw >/dev/null 2>&1").c_str()) == 0)
            p = read_file("bench_page.raw");
        if (p.size() != static_cast<size_t>(WIDTH / 8 * HEIGHT)) {
            p = pattern_page();
            std::ofstream("bench_page.raw", std::ios::binary).write(p.data(), static_cast<std::streamsize>(p.size()));
        }
    }
    return p;
}

str coded_page()
{
    t4_encoder e;
    t4_encoder_init(e, str_from_bytes(page().data(), static_cast<int64_t>(page().size())), WIDTH, HEIGHT);
    return t4_encode_page(e);
}

double ours_ns_per_page = 0;
double peer_ns_per_page = 0;

void BM_T4EncodePage(benchmark::State& state)
{
    str bitmap = str_from_bytes(page().data(), static_cast<int64_t>(page().size()));
    for (auto _ : state) {
        t4_encoder e;
        t4_encoder_init(e, bitmap, WIDTH, HEIGHT);
        benchmark::DoNotOptimize(t4_encode_page(e));
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_T4EncodePage)->Unit(benchmark::kMillisecond);

// CPU seconds (user + system) of one shell command and its children.
double child_cpu_seconds(const std::string& command)
{
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    if (system(command.c_str()) != 0)
        return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
           seconds(before.ru_stime);
}

void BM_TiffcpG3OneDimensional(benchmark::State& state)
{
    static bool ready = false;
    if (!ready) {
        page();
        ready = system((peer_script() + " tiff bench_page.raw 1728 bench_pages.tif " +
                        std::to_string(PEER_PAGES) + " >/dev/null 2>&1 && command -v tiffcp >/dev/null")
                           .c_str()) == 0;
    }
    if (!ready) {
        state.SkipWithError("tiffcp or python3-pil missing");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double seconds = child_cpu_seconds("tiffcp -c g3:1d bench_pages.tif bench_pages_g3.tif");
        if (seconds < 0) {
            state.SkipWithError("tiffcp failed");
            return;
        }
        state.SetIterationTime(seconds / PEER_PAGES);
        total += seconds / PEER_PAGES;
    }
    peer_ns_per_page = total / static_cast<double>(state.iterations()) * 1e9;
    state.counters["pages_per_s"] = static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_TiffcpG3OneDimensional)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The coded page through the receiver, bit by bit: lines cut, decoded, kept.
void BM_T4ReceivePage(benchmark::State& state)
{
    str coded = coded_page();
    const uint8_t* bytes = str_data(coded);
    int n = string_length(coded);
    for (auto _ : state) {
        fax_receiver r;
        fax_receiver_init(r);
        fax_page_setup(r, 1, 0, 0, WIDTH);
        for (int i = 0; i < n; i++)
            for (int b = 7; b >= 0; b--)
                t4_receive_bit(r, bytes[i] >> b & 1);
        if (r.page_lines != HEIGHT)
            state.SkipWithError("lines lost");
        fax_buffers_free(r);
    }
    double bits = static_cast<double>(n) * 8 * static_cast<double>(state.iterations());
    state.counters["bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
    state.counters["x_9600"] = benchmark::Counter(bits / 9600, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_T4ReceivePage)->Unit(benchmark::kMillisecond);

// The ratio on the same terms (CPU time per page), ours and the peer's in
// turn five times, as the machine's load changes: the median and the range.
void ratio_line()
{
    if (peer_ns_per_page <= 0)
        return; // no peer in this run
    str bitmap = str_from_bytes(page().data(), static_cast<int64_t>(page().size()));
    std::vector<double> ratios;
    for (int round = 0; round < 5; round++) {
        timespec a, b;
        int pages = 100;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        for (int i = 0; i < pages; i++) {
            t4_encoder e;
            t4_encoder_init(e, bitmap, WIDTH, HEIGHT);
            benchmark::DoNotOptimize(t4_encode_page(e));
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        ours_ns_per_page = ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / pages;
        double peer = child_cpu_seconds("tiffcp -c g3:1d bench_pages.tif bench_pages_g3.tif") / PEER_PAGES * 1e9;
        if (peer <= 0)
            return;
        ratios.push_back(peer / ours_ns_per_page);
    }
    std::sort(ratios.begin(), ratios.end());
    printf("t4_encode_page against tiffcp -c g3:1d, pages per second: %.2fx (median of 5, %.2f to %.2f)\n",
           ratios[2], ratios[0], ratios[4]);
}

} // namespace

int main(int argc, char** argv)
{
    if (!enter_scratch_folder("fax_t4_bench"))
        return 1;
    int rc = run_benchmarks_in_steady_state(argc, argv);
    ratio_line();
    return rc;
}
