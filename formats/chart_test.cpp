// Donut and graph charts measured from their pixels, the fixed-point rules
// and tables, and the committed golden charts (testdata/*.png; rewrite
// them with TELSRVD_UPDATE_GOLDEN=1 and look at them before committing).
#include "formats/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/test_util.h"
#include "formats/image_test_util.h"

namespace {

const double PI = 3.14159265358979323846;

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return pack_rgba(r, g, b, a);
}

uint32_t alpha_of(const png_canvas& c, int x, int y)
{
    return canvas_pixel(c, x, y) & 255;
}

// Angle of a pixel's centre in 1/1024 of a turn, clockwise from twelve
// o'clock about the canvas centre, and its distance from the centre.
void polar(int radius, int x, int y, double& angle, double& distance)
{
    const double dx = x + 0.5 - radius, dy = y + 0.5 - radius;
    distance = std::sqrt(dx * dx + dy * dy);
    angle = std::atan2(dx, -dy) / (2 * PI) * 1024;
    if (angle < 0)
        angle += 1024;
}

std::string golden_path(const std::string& name)
{
    const char* source = getenv("TELSRVD_SOURCE");
    std::string root = source != nullptr && *source != 0 ? source : ".";
    return root + "/formats/testdata/" + name;
}

// Pixels, not bytes, are compared, so a better compressor keeps the files.
void check_golden(const std::string& name, const str& png)
{
    const std::string path = golden_path(name);
    if (getenv("TELSRVD_UPDATE_GOLDEN") != nullptr)
        image_test::write_file(path, to_std(png));
    png_canvas want, got;
    png_insert(want, from_std(image_test::read_file(path)));
    png_insert(got, png);
    ASSERT_GT(got.width, 0);
    ASSERT_EQ(want.width, got.width) << path;
    ASSERT_EQ(want.height, got.height) << path;
    EXPECT_EQ(memcmp(want.pixels, got.pixels, size_t(got.width) * got.height * 4), 0)
        << name << " differs from " << path;
}

} // namespace

TEST(Fixed16, RoundingRules)
{
    EXPECT_EQ(fixed16_from_int(3), 196608);
    EXPECT_EQ(fixed16_integer(0x00038001), 0x00030000);
    EXPECT_EQ(fixed16_fraction(0x00038001), 0x8001);
    EXPECT_EQ(fixed16_round(0x00018000), 2);
    EXPECT_EQ(fixed16_round(0x00017FFF), 1);
    EXPECT_EQ(fixed16_mul_int(0x00008000, 3), 2); // 1.5 rounds up
    EXPECT_EQ(fixed16_half(3), 2);
    EXPECT_EQ(fixed16_half(-3), -1);
    EXPECT_EQ(fixed16_mul(0x00018000, 0x00020000), 0x00030000);
    // The quotient scales by 65535: one over one is just below one, and the
    // 64-bit product keeps large operands whole.
    EXPECT_EQ(fixed16_div(65536, 65536), 65535);
    EXPECT_EQ(fixed16_div(32768, 65536), 32768); // (32768 * 65535 + 32768) / 65536
    EXPECT_EQ(fixed16_div(0x40000000, 0x00020000), static_cast<int32_t>((int64_t(0x40000000) * 65535 + 0x10000) / 0x20000));
    EXPECT_EQ(fixed16_div(5, 0), 0);
    EXPECT_EQ(fixed16_coverage(0), 0);
    EXPECT_EQ(fixed16_coverage(65535), 255);
    EXPECT_EQ(fixed16_coverage(32768), 128);
    EXPECT_EQ(fixed16_coverage(128), 0);
    EXPECT_EQ(fixed16_coverage(129), 1);
}

TEST(ChartTables, QuarterCircleTangentQuadrantsDither)
{
    EXPECT_EQ(quarter_circle_entry(0), 134217728);
    for (int c : { 1, 100, 1024, 1448, 2047 }) {
        SCOPED_TRACE(c);
        const long double exact = 134217728.0L * std::sqrt(1.0L - (c / 2048.0L) * (c / 2048.0L));
        EXPECT_EQ(quarter_circle_entry(c), static_cast<int32_t>(std::floor(exact)));
    }
    EXPECT_EQ(tangent_entry(0), 0);
    EXPECT_EQ(tangent_entry(128), 65536);
    EXPECT_EQ(tangent_entry(64), 27145); // tan(22.5 degrees) = 0.41421
    for (int a = 1; a <= 128; a++)
        EXPECT_GT(tangent_entry(a), tangent_entry(a - 1));
    EXPECT_EQ(donut_quadrants[1].start, 256);
    EXPECT_EQ(donut_quadrants[3].end, 1024);
    EXPECT_NEAR(dither_table[0], -0.275920, 1e-9);
    EXPECT_NEAR(dither_table[1], 0.226243, 1e-9);
    EXPECT_NEAR(dither_table[2], -0.362065, 1e-9);
    for (double d : dither_table) {
        EXPECT_GE(d, -0.48);
        EXPECT_LE(d, 0.49);
    }
    dither_set_cursor(0);
    EXPECT_EQ(dither_next(), dither_table[1]);
    dither_set_cursor(61);
    EXPECT_EQ(dither_next(), dither_table[0]);
    EXPECT_EQ(dither_cursor(), 0);
}

TEST(ChartMasks, MultiplySubtractAndWedges)
{
    alpha_mask a, b;
    mask_init(a, 3, 1, 200);
    mask_init(b, 2, 2, 128);
    mask_multiply(a, b);
    EXPECT_EQ(mask_get(a, 0, 0), (128 * 200 + 127) / 255);
    EXPECT_EQ(mask_get(a, 2, 0), 200); // outside b
    mask_init(a, 3, 1, 200);
    mask_subtract(a, b);
    EXPECT_EQ(mask_get(a, 1, 0), (200 * 127 + 127) / 255);
    EXPECT_EQ(mask_get(a, 2, 0), 200);
    alpha_mask empty;
    mask_multiply(a, empty);
    mask_subtract(empty, a);

    // A wedge splits the mask along its angle: far from the line each pixel
    // is one value or the other, and the area below matches the angle.
    const int n = 200;
    for (int angle : { 1, 40, 100, 128, 129, 200, 255 }) {
        SCOPED_TRACE(angle);
        // Every pixel is set: what the mask held before does not show.
        alpha_mask w, other;
        mask_init(w, n, n, 0);
        mask_wedge(w, angle, 255, 0);
        mask_init(other, n, n, 255);
        mask_wedge(other, angle, 255, 0);
        ASSERT_EQ(memcmp(w.data, other.data, n * n), 0);
        const double theta = angle / 256.0 * PI / 2;
        double covered = 0;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const uint8_t v = mask_get(w, x, y);
                covered += v / 255.0;
                // Distance of the pixel's centre above the line.
                const double above = (y + 0.5) * std::cos(theta) - (x + 0.5) * std::sin(theta);
                if (above > 0.75) {
                    ASSERT_EQ(v, 255) << x << "," << y;
                }
                if (above < -0.75) {
                    ASSERT_EQ(v, 0) << x << "," << y;
                }
            }
        // Area above the line y = x tan(theta) within the n x n square.
        const double t = std::tan(theta);
        const double below = t <= 1 ? n * n * t / 2 : n * n - n * n / t / 2;
        EXPECT_NEAR(covered, n * n - below, n * 1.5);
    }
}

TEST(Donut, QuarterRingsGapsDiscsAndWedges)
{
    const uint32_t blue = rgba(0, 0, 255, 255);
    const uint32_t green = rgba(0, 160, 0, 255);
    png_canvas c;
    EXPECT_FALSE(png_donut(c, 0, 0, { { 1024, blue } }, 0));
    png_size(c, 3, 3);
    static const struct {
        int r, big, segments, space;
    } refused[] = { { -1, 10, 1, 0 }, { 10, 10, 1, 0 }, { 0, 512, 1, 0 }, { 0, 10, 0, 0 },
                    { 0, 10, 1, -1 } };
    for (const auto& r : refused) {
        std::vector<donut_segment> s(r.segments, { 1024, blue });
        EXPECT_FALSE(png_donut(c, r.r, r.big, s, r.space));
        EXPECT_EQ(c.width, 3); // untouched
    }

    const int R = 100, r = 60;
    // One whole segment, any space: four whole quarter rings, so the
    // picture is symmetric both ways and has no gap. (Not across the
    // diagonal: the quarter disc's column pass writes there last.)
    ASSERT_TRUE(png_donut(c, r, R, { { 1024, blue } }, 40));
    ASSERT_EQ(c.width, 2 * R);
    double coverage = 0;
    for (int y = 0; y < 2 * R; y++)
        for (int x = 0; x < 2 * R; x++) {
            const uint32_t p = canvas_pixel(c, x, y);
            ASSERT_EQ(p, canvas_pixel(c, 2 * R - 1 - x, y)) << x << "," << y;
            ASSERT_EQ(p, canvas_pixel(c, x, 2 * R - 1 - y)) << x << "," << y;
            double angle, d;
            polar(R, x, y, angle, d);
            if (d > r + 1.5 && d < R - 1.5) {
                ASSERT_EQ(p, blue) << x << "," << y;
            }
            if (d < r - 1.5 || d > R + 0.5) {
                ASSERT_EQ(p, 0u) << x << "," << y;
            }
            coverage += (p & 255) / 255.0;
        }
    EXPECT_NEAR(coverage, PI * (R * R - r * r), 0.01 * PI * (R * R - r * r));

    // Two halves with space 16: gaps of 8 units each side of twelve and
    // six o'clock.
    ASSERT_TRUE(png_donut(c, r, R, { { 512, blue }, { 512, green } }, 16));
    int gap_pixels = 0;
    for (int y = 0; y < 2 * R; y++)
        for (int x = 0; x < 2 * R; x++) {
            double angle, d;
            polar(R, x, y, angle, d);
            if (d < r + 2 || d > R - 2)
                continue;
            const uint32_t p = canvas_pixel(c, x, y);
            const double from_twelve = std::min(angle, 1024 - angle);
            const double from_six = std::fabs(angle - 512);
            // A pixel spans about 1024 / (2 pi d) units.
            const double slack = 1024 / (2 * PI * d) * 0.75;
            if (from_twelve < 8 - slack || from_six < 8 - slack) {
                ASSERT_EQ(p, 0u) << x << "," << y;
                gap_pixels++;
            } else if (from_twelve > 8 + slack && from_six > 8 + slack) {
                ASSERT_EQ(p, angle < 512 ? blue : green) << x << "," << y;
            }
        }
    EXPECT_GT(gap_pixels, 2 * 2 * (R - r - 4));

    // Inner radius 0: a full disc.
    ASSERT_TRUE(png_donut(c, 0, R, { { 1024, green } }, 0));
    coverage = 0;
    for (int y = 0; y < 2 * R; y++)
        for (int x = 0; x < 2 * R; x++) {
            double angle, d;
            polar(R, x, y, angle, d);
            if (d < R - 1.5) {
                ASSERT_EQ(canvas_pixel(c, x, y), green) << x << "," << y;
            }
            coverage += alpha_of(c, x, y) / 255.0;
        }
    EXPECT_NEAR(coverage, PI * R * R, 0.01 * PI * R * R);

    // 0 to 300: the first quadrant whole, and 44 units of the second.
    ASSERT_TRUE(png_donut(c, r, R, { { 300, blue } }, 0));
    for (int y = 0; y < 2 * R; y++)
        for (int x = 0; x < 2 * R; x++) {
            double angle, d;
            polar(R, x, y, angle, d);
            if (d < r + 2 || d > R - 2)
                continue;
            const double slack = 1024 / (2 * PI * d);
            const uint32_t p = canvas_pixel(c, x, y);
            if (angle < 300 - slack) {
                ASSERT_EQ(p, blue) << x << "," << y;
            } else if (angle > 300 + slack) {
                ASSERT_EQ(p, 0u) << x << "," << y;
            }
        }
    // What passes a full turn is not drawn, and a negative value nothing.
    ASSERT_TRUE(png_donut(c, r, R, { { 1024, blue }, { 500, green }, { -20, green } }, 0));
    for (int i = 0; i < 4 * R * R; i++)
        ASSERT_NE(c.pixels[i], green);
}

TEST(Donut, CoverageWithinOnePercentOfTheRingArea)
{
    static const int radii[][2] = { { 0, 10 }, { 3, 10 }, { 0, 30 }, { 20, 30 }, { 60, 100 },
                                    { 100, 300 }, { 0, 511 }, { 400, 511 }, { 500, 511 } };
    for (const auto& rr : radii) {
        SCOPED_TRACE(std::to_string(rr[0]) + "/" + std::to_string(rr[1]));
        png_canvas c;
        ASSERT_TRUE(png_donut(c, rr[0], rr[1], { { 1024, rgba(9, 9, 9, 255) } }, 0));
        double coverage = 0;
        for (int i = 0; i < c.width * c.height; i++)
            coverage += (c.pixels[i] & 255) / 255.0;
        const double area = PI * (double(rr[1]) * rr[1] - double(rr[0]) * rr[0]);
        // Edges are a larger part of small rings: within 1 % from R = 60.
        EXPECT_NEAR(coverage, area, (rr[1] >= 60 ? 0.01 : 0.1) * area);
    }
}

TEST(Graph, FillLineAndEdges)
{
    const uint32_t fill = rgba(0, 100, 200, 255);
    const uint32_t line = rgba(200, 0, 0, 255);
    png_canvas c;
    png_size(c, 40, 30);
    png_graph(c, 0, 0, 40, 30, { 5 }, line, 2, fill, fill);
    for (int i = 0; i < 40 * 30; i++)
        ASSERT_EQ(c.pixels[i], 0u); // one value draws nothing

    // Equal values: the line has two points, so the same picture as two
    // values; y = 0 puts the baseline on the bottom row.
    png_graph(c, 0, 0, 40, 30, { 10, 10, 10, 10, 10 }, line, 0, fill, fill);
    png_canvas two;
    png_size(two, 40, 30);
    png_graph(two, 0, 0, 40, 30, { 10, 10 }, line, 0, fill, fill);
    for (int i = 0; i < 40 * 30; i++)
        ASSERT_EQ(c.pixels[i], two.pixels[i]);
    for (int x = 0; x < 40; x++) {
        EXPECT_EQ(canvas_pixel(c, x, 29), fill);
        EXPECT_EQ(canvas_pixel(c, x, 20), fill); // Y = 9
        EXPECT_EQ(canvas_pixel(c, x, 19), 0u);   // Y = 10
    }

    // A slope: a pixel is drawn when part of it lies below the values, in
    // proportion to that part.
    png_size(c, 40, 30);
    png_graph(c, 0, 0, 32, 30, { 0, 16 }, line, 0, fill, fill);
    for (int X = 0; X < 40; X++)
        for (int Y = 0; Y < 30; Y++) {
            const uint32_t a = alpha_of(c, X, 29 - Y);
            // Covered part of the pixel under y = X / 2.
            auto under = [](double x) { return x / 2; };
            double area = 0;
            for (int k = 0; k < 64; k++) {
                const double x = X + (k + 0.5) / 64;
                area += x > 32 ? 0 : std::clamp(under(x) - Y, 0.0, 1.0) / 64;
            }
            ASSERT_NEAR(a, 255 * area, 12) << X << "," << Y;
        }

    // Different colours: a vertical gradient, neighbours one dither step
    // apart at most.
    png_size(c, 40, 100);
    png_graph(c, 0, 0, 40, 100, { 100, 100 }, line, 0, rgba(255, 255, 255, 255), rgba(0, 0, 0, 255));
    for (int y = 1; y < 99; y++) {
        const int v = canvas_pixel(c, 5, y) >> 24;
        const int expect = 255 * (99 - y) / 100;
        EXPECT_NEAR(v, expect, 2) << y;
        EXPECT_NEAR(v, static_cast<int>(canvas_pixel(c, 6, y) >> 24), 1) << y;
    }

    // A line of half-width 2 along y = 10 over the fill.
    png_size(c, 40, 30);
    png_graph(c, 0, 0, 40, 30, { 10, 10 }, line, 2, fill, fill);
    for (int x = 3; x < 37; x++) {
        EXPECT_EQ(canvas_pixel(c, x, 29 - 9), line) << x;
        EXPECT_EQ(canvas_pixel(c, x, 29 - 11), line) << x;
        EXPECT_EQ(canvas_pixel(c, x, 29 - 5), fill) << x;
        EXPECT_EQ(canvas_pixel(c, x, 29 - 13), 0u) << x;
    }
    // Round joins: the disc at the end reaches 2 pixels past x = 40 - 1.
    EXPECT_EQ(canvas_pixel(c, 0, 29 - 10), line);

    // Far off the canvas or huge: nothing, and cheap.
    png_graph(c, INT32_MAX - 5, 0, INT32_MAX, INT32_MAX, { 1, 2, 3 }, line, 2, fill, fill);
    png_graph(c, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, { INT32_MIN, INT32_MAX }, line, 3, fill, fill);
    png_graph(c, 0, 0, 40, 0, { 1, 2 }, line, 2, fill, fill);
}

TEST(Charts, GoldenImages)
{
    png_canvas donut;
    ASSERT_TRUE(png_donut(donut, 40, 100,
                          { { 300, rgba(230, 80, 40, 255) }, { 200, rgba(40, 160, 90, 255) },
                            { 350, rgba(50, 90, 200, 200) }, { 174, rgba(240, 200, 40, 255) } },
                          12));
    check_golden("donut.png", png_serialize(donut));

    png_canvas graph;
    png_size(graph, 241, 102);
    png_fill(graph, 0, 0, 241, 102, rgba(255, 255, 255, 255));
    std::vector<int32_t> values;
    for (int i = 0; i < 25; i++)
        values.push_back(static_cast<int32_t>(50 + 35 * std::sin(i / 3.0) + (i % 4) * 3));
    dither_set_cursor(0);
    png_graph(graph, 0, 0, 241, 102, values, rgba(20, 60, 160, 255), 1.5,
              rgba(90, 150, 240, 255), rgba(220, 235, 255, 128));
    check_golden("graph.png", png_serialize(graph));
}
