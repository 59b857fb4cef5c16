// Charts against libpng: a 241 x 102 call-quality graph and a donut at
// R = 511, each drawn and written as PNG by us, beside libpng writing the
// same pixels (its simplified writer, default compression). The last
// benchmark prints the ratios. libpng is linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/str.h"
#include "formats/canvas.h"
#include "formats/chart.h"

namespace {

void draw_graph(png_canvas& c)
{
    png_size(c, 241, 102);
    std::vector<int32_t> values;
    for (int i = 0; i < 241; i++)
        values.push_back(static_cast<int32_t>(50 + 30 * std::sin(i / 9.0) + (i * 7919 % 13)));
    png_graph(c, 0, 0, 241, 102, values, pack_rgba(20, 60, 160, 255), 1.0,
              pack_rgba(90, 150, 240, 255), pack_rgba(220, 235, 255, 128));
}

void draw_donut(png_canvas& c)
{
    png_donut(c, 300, 511,
              { { 300, pack_rgba(230, 80, 40, 255) }, { 200, pack_rgba(40, 160, 90, 255) },
                { 350, pack_rgba(50, 90, 200, 255) }, { 174, pack_rgba(240, 200, 40, 255) } },
              12);
}

// The canvas as libpng's simplified writer wants it: RGBA bytes.
std::vector<uint8_t> rgba_bytes(const png_canvas& c)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(c.width) * c.height * 4);
    for (int i = 0; i < c.width * c.height; i++) {
        const uint32_t p = c.pixels[i];
        out.push_back(uint8_t(p >> 24));
        out.push_back(uint8_t(p >> 16));
        out.push_back(uint8_t(p >> 8));
        out.push_back(uint8_t(p));
    }
    return out;
}

size_t libpng_write(const png_canvas& c, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = c.width;
    image.height = c.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return 0;
    return size;
}

using draw_fn = void (*)(png_canvas&);
const draw_fn charts[] = { draw_graph, draw_donut };
const char* const chart_names[] = { "graph 241x102", "donut R=511" };
double ours_us[2], serialize_us[2], libpng_us[2];
size_t ours_bytes[2], libpng_bytes[2];

void ChartOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    png_canvas c;
    size_t bytes = 0;
    for (auto _ : state) {
        charts[which](c);
        str png = png_serialize(c);
        bytes = string_length(png);
        benchmark::DoNotOptimize(png);
    }
    ours_bytes[which] = bytes;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void ChartSerializeOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    png_canvas c;
    charts[which](c);
    for (auto _ : state) {
        str png = png_serialize(c);
        benchmark::DoNotOptimize(png);
    }
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartSerializeOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void ChartLibpng(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    png_canvas c;
    charts[which](c);
    const std::vector<uint8_t> rgba = rgba_bytes(c);
    std::vector<uint8_t> out(rgba.size() * 2 + 4096);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = libpng_write(c, rgba, out);
        benchmark::DoNotOptimize(out.data());
    }
    libpng_bytes[which] = bytes;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Mean microseconds of f over enough runs to fill about 0.3 s.
template <typename F>
double mean_us(F f)
{
    using clock = std::chrono::steady_clock;
    int runs = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(300)) {
        f();
        runs++;
        now = clock::now();
    }
    return std::chrono::duration<double, std::micro>(now - start).count() / runs;
}

// One line per chart: our whole image, our PNG writing alone, libpng
// writing the same pixels, and the ratios.
void ChartRatios(benchmark::State& state)
{
    for (auto _ : state) {
        for (int which = 0; which < 2; which++) {
            png_canvas c;
            charts[which](c);
            const std::vector<uint8_t> rgba = rgba_bytes(c);
            std::vector<uint8_t> out(rgba.size() * 2 + 4096);
            ours_us[which] = mean_us([&] {
                png_canvas d;
                charts[which](d);
                str png = png_serialize(d);
                benchmark::DoNotOptimize(png);
            });
            serialize_us[which] = mean_us([&] {
                str png = png_serialize(c);
                benchmark::DoNotOptimize(png);
            });
            libpng_us[which] = mean_us([&] { benchmark::DoNotOptimize(libpng_write(c, rgba, out)); });
        }
    }
    for (int which = 0; which < 2; which++)
        printf("%-14s ours %.0f us per image (PNG writing %.0f us), libpng %.0f us: "
               "image/libpng %.2f, writing/libpng %.2f\n",
               chart_names[which], ours_us[which], serialize_us[which], libpng_us[which],
               ours_us[which] / libpng_us[which], serialize_us[which] / libpng_us[which]);
}
BENCHMARK(ChartRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// glibc in its long-running steady state, as in the other benchmarks, so
// libpng's buffers do not pay page faults on every image.
int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
