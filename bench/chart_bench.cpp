// Charts against libpng: the 241 x 102 call-quality day chart (a grey
// image with alpha, png_encode), a 241 x 102 graph on the canvas
// (png_graph, png_serialize) and a donut at R = 511 (png_donut,
// png_serialize), each drawn and written by us, beside libpng writing the
// same pixels with its simplified writer at its default compression.
// ChartRatios prints microseconds per image and the ratios. libpng is
// linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/str.h"
#include "formats/canvas.h"
#include "formats/chart.h"
#include "formats/image.h"
#include "bench/steady_state_main.h"

namespace {

// A day of call quality: a grid, a band of MOS values, marks.
void draw_quality(grey_alpha_image& image)
{
    grey_alpha_image_size(image, 241, 102);
    for (int y = 0; y < 102; y++)
        for (int x = 0; x < 241; x++) {
            const bool grid = x % 10 == 0 || y % 20 == 0;
            grey_alpha_set_pixels(image, x, y, grid ? 200 : 255, grid ? 255 : 0);
        }
    for (int x = 0; x < 241; x++) {
        const int top = 30 + static_cast<int>(20 * std::sin(x / 17.0)) + (x * 7919 % 5);
        for (int y = top; y < 101; y++)
            grey_alpha_set_pixels(image, x, y, 40 + (y - top), 255);
    }
}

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

enum { QUALITY, GRAPH, DONUT, CHARTS };
const char* const chart_names[CHARTS] = { "quality 241x102", "graph 241x102", "donut R=511" };

// Our whole image: drawing and PNG writing.
str ours_image(int which)
{
    if (which == QUALITY) {
        grey_alpha_image image;
        draw_quality(image);
        return png_encode(image);
    }
    png_canvas c;
    (which == GRAPH ? draw_graph : draw_donut)(c);
    return png_serialize(c);
}

// The pixels once drawn, as our writer and as libpng take them.
struct drawn {
    grey_alpha_image grey;
    png_canvas canvas;
    std::vector<uint8_t> bytes; // GA or RGBA, row-major
    int width = 0, height = 0;
    bool grey_alpha = false;
};

void draw(int which, drawn& d)
{
    if (which == QUALITY) {
        draw_quality(d.grey);
        d.width = d.grey.width;
        d.height = d.grey.height;
        d.grey_alpha = true;
        for (int i = 0; i < d.width * d.height; i++) {
            d.bytes.push_back(str_data(d.grey.grey)[i]);
            d.bytes.push_back(str_data(d.grey.alpha)[i]);
        }
        return;
    }
    (which == GRAPH ? draw_graph : draw_donut)(d.canvas);
    d.width = d.canvas.width;
    d.height = d.canvas.height;
    for (int i = 0; i < d.width * d.height; i++) {
        const uint32_t p = d.canvas.pixels[i];
        d.bytes.push_back(uint8_t(p >> 24));
        d.bytes.push_back(uint8_t(p >> 16));
        d.bytes.push_back(uint8_t(p >> 8));
        d.bytes.push_back(uint8_t(p));
    }
}

str ours_write(const drawn& d)
{
    return d.grey_alpha ? png_encode(d.grey) : png_serialize(d.canvas);
}

size_t libpng_write(const drawn& d, std::vector<uint8_t>& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = d.width;
    image.height = d.height;
    image.format = d.grey_alpha ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, d.bytes.data(), 0, nullptr))
        return 0;
    return size;
}

void ChartOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        str png = ours_image(which);
        bytes = string_length(png);
        benchmark::DoNotOptimize(png);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartOurs)->DenseRange(QUALITY, DONUT)->Unit(benchmark::kMicrosecond);

void ChartWriteOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    drawn d;
    draw(which, d);
    for (auto _ : state) {
        str png = ours_write(d);
        benchmark::DoNotOptimize(png);
    }
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartWriteOurs)->DenseRange(QUALITY, DONUT)->Unit(benchmark::kMicrosecond);

void ChartWriteLibpng(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    drawn d;
    draw(which, d);
    std::vector<uint8_t> out(d.bytes.size() * 2 + 4096);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = libpng_write(d, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(chart_names[which]);
}
BENCHMARK(ChartWriteLibpng)->DenseRange(QUALITY, DONUT)->Unit(benchmark::kMicrosecond);

// Mean microseconds of f over about 0.5 s of runs.
template <typename F>
double mean_us(F f)
{
    using clock = std::chrono::steady_clock;
    int runs = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(500)) {
        f();
        runs++;
        now = clock::now();
    }
    return std::chrono::duration<double, std::micro>(now - start).count() / runs;
}

// One line per chart, measured side by side in the same run.
void ChartRatios(benchmark::State& state)
{
    double ours[CHARTS], write[CHARTS], peer[CHARTS];
    for (auto _ : state) {
        for (int which = 0; which < CHARTS; which++) {
            drawn d;
            draw(which, d);
            std::vector<uint8_t> out(d.bytes.size() * 2 + 4096);
            ours[which] = mean_us([&] { benchmark::DoNotOptimize(ours_image(which)); });
            write[which] = mean_us([&] { benchmark::DoNotOptimize(ours_write(d)); });
            peer[which] = mean_us([&] { benchmark::DoNotOptimize(libpng_write(d, out)); });
        }
    }
    for (int which = 0; which < CHARTS; which++)
        printf("%-16s ours %7.0f us per image (PNG writing %6.0f us), libpng writing %6.0f us: "
               "image/libpng %.2f, writing/libpng %.2f\n",
               chart_names[which], ours[which], write[which], peer[which], ours[which] / peer[which],
               write[which] / peer[which]);
}
BENCHMARK(ChartRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_in_steady_state(argc, argv);
}
