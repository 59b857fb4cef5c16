// Donut and area-graph charts.
//
// Donut: each quarter of the ring is one R x R mask (the quarter disc of R
// minus the quarter disc of r) whose pixel (0, 0) touches the centre; a
// segment that covers only part of a quarter multiplies that mask by one
// or two wedge masks, and the mask is drawn mirrored into its corner of
// the 2R x 2R canvas.
//
// Graph: a 16 x 16 cell of graph space is outside (above the values or
// below the baseline), inside (between them) or split into four, down to
// single pixels, whose covered area is summed from quarters down to cells
// of 1/16 pixel. The line is a list of discs and quadrilaterals run
// through the same quadtree, with only the primitives whose boxes touch a
// cell kept for its children.
#include "formats/chart.h"

#include <algorithm>
#include <cmath>

// --- 16.16 fixed point ---------------------------------------------------------

fixed16 fixed16_from_int(int32_t n)
{
    return static_cast<fixed16>(static_cast<uint32_t>(n) << 16);
}

fixed16 fixed16_integer(fixed16 v)
{
    return static_cast<fixed16>(static_cast<uint32_t>(v) & 0xFFFF0000u);
}

int32_t fixed16_fraction(fixed16 v)
{
    return v & 0xFFFF;
}

int32_t fixed16_round(fixed16 v)
{
    return static_cast<int32_t>((int64_t(v) + 32768) / 65536);
}

int32_t fixed16_mul_int(fixed16 v, int32_t n)
{
    return static_cast<int32_t>((int64_t(v) * n + 32768) / 65536);
}

fixed16 fixed16_half(fixed16 v)
{
    return static_cast<fixed16>((int64_t(v) + 1) / 2);
}

fixed16 fixed16_mul(fixed16 a, fixed16 b)
{
    return static_cast<fixed16>((int64_t(a) * b + 32768) >> 16);
}

fixed16 fixed16_div(fixed16 a, fixed16 b)
{
    if (b == 0)
        return 0;
    return static_cast<fixed16>((int64_t(a) * 65535 + b / 2) / b);
}

uint8_t fixed16_coverage(fixed16 fraction)
{
    int64_t c = (int64_t(fraction) * 255 + 32768) / 65536;
    return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

// --- tables ----------------------------------------------------------------

namespace {
struct chart_tables {
    int32_t quarter_circle[2048];
    int32_t tangent[129];
    chart_tables()
    {
        // 2^27 * sqrt(1 - c^2 / 2^22) = sqrt(2^32 * (2^22 - c^2)): an
        // integer square root, so every entry is exact.
        for (int64_t c = 0; c < 2048; c++) {
            const uint64_t v = uint64_t(4194304 - c * c) << 32;
            uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
            while (s * s > v)
                s--;
            while ((s + 1) * (s + 1) <= v)
                s++;
            quarter_circle[c] = static_cast<int32_t>(s);
        }
        for (int a = 0; a < 128; a++)
            tangent[a] = static_cast<int32_t>(
                std::floor(65536.0L * std::tan(static_cast<long double>(a) * 3.14159265358979323846264338327950288L / 512)));
        // tan(pi / 4) is 1; the floating-point form may land just below.
        tangent[128] = 65536;
    }
};
const chart_tables tables;
}

int32_t quarter_circle_entry(int c)
{
    return tables.quarter_circle[std::clamp(c, 0, 2047)];
}

int32_t tangent_entry(int a)
{
    return tables.tangent[std::clamp(a, 0, 128)];
}

const donut_quadrant donut_quadrants[4] = {
    { 0, 256, true, 1, 0, false, true },
    { 256, 512, false, 1, 1, false, false },
    { 512, 768, true, 0, 1, true, false },
    { 768, 1024, false, 0, 0, true, true },
};

// Any fixed sequence in -0.48 .. 0.49 keeps the same look; the first three
// are the classic ones.
const double dither_table[DITHER_TABLE_SIZE] = {
    -0.275920, 0.226243, -0.362065, -0.335764, -0.227691, 0.134426,
    -0.388713, -0.085326, 0.124345, 0.196208, -0.263796, 0.337248,
    -0.394662, 0.069916, 0.129705, -0.220876, -0.439890, -0.025201,
    0.118325, 0.112064, -0.480000, -0.473866, -0.038605, 0.250634,
    0.102367, 0.096050, 0.321349, 0.027559, 0.374308, 0.265987,
    -0.386942, 0.386843, 0.244986, 0.224810, 0.263072, 0.059832,
    -0.063252, -0.372357, 0.279299, 0.145745, -0.361339, 0.490000,
    0.370845, 0.301196, -0.384379, 0.478098, -0.135058, 0.210112,
    -0.169453, 0.102502, 0.112646, -0.154233, 0.197378, 0.001374,
    0.012136, 0.001062, -0.341655, 0.208665, 0.009624, -0.031925,
    -0.098566, -0.208394,
};

static int dither_position = 0;

double dither_next()
{
    dither_position = (dither_position + 1) % DITHER_TABLE_SIZE;
    return dither_table[dither_position];
}

int dither_cursor()
{
    return dither_position;
}

void dither_set_cursor(int cursor)
{
    dither_position = ((cursor % DITHER_TABLE_SIZE) + DITHER_TABLE_SIZE) % DITHER_TABLE_SIZE;
}

// --- masks -----------------------------------------------------------------

// About n * sqrt(1 - ((y + 0.5) / n)^2), in 16.16.
static fixed16 disc_extent(int32_t y, int32_t n)
{
    int32_t c = static_cast<int32_t>((int64_t(2 * y + 1) * 1024) / n);
    c = std::clamp(c, 0, 2047);
    return static_cast<fixed16>(((int64_t(quarter_circle_entry(c)) + 128) / 256 * n + 4) / 8);
}

// One pass of the quarter disc: along rows, or (transposed) along columns.
static void quarter_disc_pass(alpha_mask& mask, int32_t n, bool transposed)
{
    auto run = [&](int32_t line, int32_t count) {
        if (transposed)
            mask_column_run(mask, line, 0, count, 255);
        else
            mask_row_run(mask, 0, line, count, 255);
    };
    auto put = [&](int32_t along, int32_t line, uint8_t v) {
        if (transposed)
            mask_set(mask, line, along, v);
        else
            mask_set(mask, along, line, v);
    };
    fixed16 prev = fixed16_from_int(n);
    for (int32_t i = 0; i < n; i++) {
        const fixed16 cur = disc_extent(i + 1, n);
        const int32_t kp = prev >> 16;
        const int32_t kc = cur >> 16;
        if (kc == kp) {
            run(i, kc);
            put(kc, i, fixed16_coverage(fixed16_fraction(fixed16_half(cur + prev))));
        } else {
            run(i, kp);
            put(kp, i, fixed16_coverage(fixed16_half(fixed16_fraction(prev))));
            // The edge leaves only a small triangle of this pixel uncovered;
            // half of (1 - fraction) is that triangle, not the covered part.
            put(kc, i, 255 - fixed16_coverage(fixed16_half(65536 - fixed16_fraction(cur))));
        }
        if (i >= kc)
            break;
        prev = cur;
    }
}

void mask_quarter_disc(alpha_mask& mask, int32_t n)
{
    mask_init(mask, n, n, 0);
    if (mask.data == nullptr)
        return;
    quarter_disc_pass(mask, n, false);
    // Near the diagonal the column pass writes last.
    quarter_disc_pass(mask, n, true);
}

static uint8_t weigh(uint32_t first, uint32_t second, uint32_t share_of_first)
{
    return static_cast<uint8_t>((first * share_of_first + second * (255 - share_of_first)) / 255);
}

void mask_wedge(alpha_mask& mask, int32_t a, uint8_t above, uint8_t below)
{
    if (mask.data == nullptr)
        return;
    a = std::clamp(a, 1, 255);
    // Past half a right angle the line is steeper than 1: the same pass
    // runs along rows instead, seen from the y axis.
    const bool transposed = a > 128;
    const fixed16 slope = tangent_entry(transposed ? 256 - a : a);
    const uint32_t v3 = transposed ? below : above;
    const uint32_t v4 = transposed ? above : below;
    const int32_t columns = transposed ? mask.height : mask.width;
    const int32_t rows = transposed ? mask.width : mask.height;
    auto put = [&](int32_t i, int32_t j, uint8_t v) {
        if (transposed)
            mask_set(mask, j, i, v);
        else
            mask_set(mask, i, j, v);
    };
    auto run = [&](int32_t i, int32_t j, int32_t count, uint8_t v) {
        if (transposed)
            mask_column_run(mask, j, i, count, v);
        else
            mask_row_run(mask, i, j, count, v);
    };
    int64_t height = 0;
    int32_t last_row = 0;
    for (int32_t i = 0; i < columns; i++) {
        const fixed16 prev = static_cast<fixed16>(height);
        const fixed16 cur = prev + slope;
        const int32_t j = prev >> 16;
        if (j >= rows)
            break;
        if ((cur >> 16) == j) {
            const uint8_t d = fixed16_coverage(fixed16_fraction(prev) + fixed16_half(slope));
            put(i, j, weigh(v4, v3, d));
        } else {
            const fixed16 t = fixed16_integer(cur) - prev;
            const fixed16 u = fixed16_div(t, slope);
            const fixed16 q = slope - t;
            const uint8_t f = fixed16_coverage(fixed16_half(fixed16_mul(t, u)));
            put(i, j, weigh(v3, v4, f));
            run(i + 1, j, columns, static_cast<uint8_t>(v4));
            run(0, j + 1, i, static_cast<uint8_t>(v3));
            const uint8_t e = fixed16_coverage(fixed16_half(fixed16_mul(q, 65536 - u)));
            put(i, j + 1, weigh(v4, v3, e));
        }
        last_row = cur >> 16;
        height = cur;
    }
    for (int32_t r = last_row + 1; r < rows; r++)
        run(0, r, columns, static_cast<uint8_t>(v3));
}

void mask_multiply(alpha_mask& a, const alpha_mask& b)
{
    const int32_t w = std::min(a.width, b.width);
    const int32_t h = std::min(a.height, b.height);
    if (a.data == nullptr || b.data == nullptr)
        return;
    for (int32_t y = 0; y < h; y++) {
        uint8_t* p = a.data + int64_t(y) * a.width;
        const uint8_t* q = b.data + int64_t(y) * b.width;
        for (int32_t x = 0; x < w; x++)
            p[x] = static_cast<uint8_t>((q[x] * p[x] + 127) / 255);
    }
}

void mask_subtract(alpha_mask& a, const alpha_mask& b)
{
    const int32_t w = std::min(a.width, b.width);
    const int32_t h = std::min(a.height, b.height);
    if (a.data == nullptr || b.data == nullptr)
        return;
    for (int32_t y = 0; y < h; y++) {
        uint8_t* p = a.data + int64_t(y) * a.width;
        const uint8_t* q = b.data + int64_t(y) * b.width;
        for (int32_t x = 0; x < w; x++)
            p[x] = static_cast<uint8_t>((p[x] * (255 - q[x]) + 127) / 255);
    }
}

// --- donut -----------------------------------------------------------------

bool donut_arguments_valid(int32_t inner_radius, int32_t outer_radius, int segments,
                           int32_t space)
{
    return inner_radius >= 0 && inner_radius < outer_radius && outer_radius <= 511 &&
        space >= 0 && segments > 0;
}

bool png_donut(png_canvas& canvas, int32_t inner_radius, int32_t outer_radius,
               const std::vector<donut_segment>& segments, int32_t space)
{
    const int32_t r = inner_radius;
    const int32_t big = outer_radius;
    if (!donut_arguments_valid(r, big, static_cast<int>(segments.size()), space))
        return false;
    png_size(canvas, 2 * big, 2 * big);
    alpha_mask ring;
    mask_quarter_disc(ring, big);
    if (r > 0) {
        alpha_mask hole;
        mask_quarter_disc(hole, r);
        mask_subtract(ring, hole);
    }
    const int64_t gap = segments.size() >= 2 ? space / 2 : 0;
    int64_t p = 0;
    alpha_mask m, second;
    for (const donut_segment& segment : segments) {
        const int64_t start = p + gap;
        const int64_t end = p + segment.value - gap;
        p += segment.value;
        for (const donut_quadrant& quadrant : donut_quadrants) {
            int64_t s = std::max<int64_t>(start, quadrant.start) - quadrant.start;
            int64_t e = std::min<int64_t>(end, quadrant.end) - quadrant.start;
            if (s >= e)
                continue;
            if (quadrant.angle_mirrored) {
                const int64_t was = s;
                s = 256 - e;
                e = 256 - was;
            }
            const alpha_mask* draw = &ring;
            if (s > 0 || e < 256) {
                mask_init(m, big, big, 0);
                if (s > 0) {
                    mask_wedge(m, static_cast<int32_t>(s), 255, 0);
                    if (e < 256) {
                        mask_init(second, big, big, 0);
                        mask_wedge(second, static_cast<int32_t>(e), 0, 255);
                        mask_multiply(m, second);
                    }
                } else {
                    mask_wedge(m, static_cast<int32_t>(e), 0, 255);
                }
                mask_multiply(m, ring);
                draw = &m;
            }
            canvas_draw_mask(canvas, *draw, quadrant.x_radii * big, quadrant.y_radii * big,
                             quadrant.mirror_across, quadrant.mirror_down, segment.colour);
        }
    }
    return true;
}

// --- graph -----------------------------------------------------------------

namespace {

enum cell_class { CELL_OUTSIDE, CELL_INSIDE, CELL_PARTIAL };

struct point {
    double x;
    double y;
};

// Points with x ascending; a flat run keeps only its two ends.
void polyline_add(std::vector<point>& line, double x, double y)
{
    const size_t n = line.size();
    if (n >= 2 && line[n - 1].y == y && line[n - 2].y == y) {
        line[n - 1].x = x;
        return;
    }
    line.push_back({ x, y });
}

// The lowest and highest y of the segments over [x0, x1], each segment
// clipped to that range; false when no segment reaches into it.
bool polyline_range(const std::vector<point>& line, double x0, double x1, double& lo, double& hi)
{
    auto first = std::lower_bound(line.begin(), line.end(), x0,
                                  [](const point& p, double x) { return p.x < x; });
    size_t s = first == line.begin() ? 0 : static_cast<size_t>(first - line.begin()) - 1;
    bool any = false;
    for (; s + 1 < line.size() && line[s].x <= x1; s++) {
        const point& a = line[s];
        const point& b = line[s + 1];
        if (b.x < x0)
            continue;
        double ya = a.y, yb = b.y;
        const double dx = b.x - a.x;
        if (dx > 0) {
            const double slope = (b.y - a.y) / dx;
            if (a.x < x0)
                ya = a.y + slope * (x0 - a.x);
            if (b.x > x1)
                yb = a.y + slope * (x1 - a.x);
        }
        const double l = std::min(ya, yb), h = std::max(ya, yb);
        lo = any ? std::min(lo, l) : l;
        hi = any ? std::max(hi, h) : h;
        any = true;
    }
    return any;
}

double polyline_at(const std::vector<point>& line, double x)
{
    double lo = 0, hi = 0;
    polyline_range(line, x, x, lo, hi);
    return hi;
}

struct primitive {
    bool disc;
    point p[4];    // a disc uses p[0] as its centre
    double radius;
    double x0, y0, x1, y1; // bounding box
};

struct graph_context {
    png_canvas* canvas;
    int32_t x, y;          // graph origin on the canvas
    int32_t h;             // graph height, for the gradient
    double w;              // graph width
    int32_t canvas_height;
    std::vector<point> data;
    std::vector<point> base;
    uint32_t top, bottom, line_colour;
    std::vector<primitive> shape;
};

// Whether the cell with lower left corner (X, Y) and side size can show on
// the canvas at all.
bool cell_visible(const graph_context& g, int64_t cx, int64_t cy, int64_t size)
{
    const int64_t left = g.x + cx;
    const int64_t top = int64_t(g.y) + g.canvas_height - cy - size;
    return left + size > 0 && left < g.canvas->width && top + size > 0 && top < g.canvas_height;
}

cell_class classify_fill(const graph_context& g, double x0, double y0, double size)
{
    const double x1 = x0 + size, y1 = y0 + size;
    if (x0 >= g.w || x1 <= 0)
        return CELL_OUTSIDE;
    double lo, hi;
    if (!polyline_range(g.data, x0, x1, lo, hi) || y0 >= hi)
        return CELL_OUTSIDE;
    double base_lo, base_hi;
    if (!polyline_range(g.base, x0, x1, base_lo, base_hi) || y1 <= base_lo)
        return CELL_OUTSIDE;
    if (x0 >= 0 && x1 <= g.w && y1 <= lo && y0 >= base_hi)
        return CELL_INSIDE;
    return CELL_PARTIAL;
}

// Covered area of a cell of side 2^-level, summed from quarters; a cell of
// side 1/16 counts whole when its bottom is below the values and its top
// above the baseline (at its middle), else not at all.
double fill_area(const graph_context& g, double x0, double y0, int level)
{
    const double size = std::ldexp(1.0, -level);
    if (level == 4) {
        const double xc = x0 + size / 2;
        if (xc < 0 || xc > g.w)
            return 0;
        return y0 < polyline_at(g.data, xc) && y0 + size > polyline_at(g.base, xc) ? size * size : 0;
    }
    switch (classify_fill(g, x0, y0, size)) {
    case CELL_OUTSIDE:
        return 0;
    case CELL_INSIDE:
        return size * size;
    default:
        break;
    }
    const double half = size / 2;
    return fill_area(g, x0, y0, level + 1) + fill_area(g, x0 + half, y0, level + 1) +
        fill_area(g, x0, y0 + half, level + 1) + fill_area(g, x0 + half, y0 + half, level + 1);
}

uint32_t with_coverage(uint32_t colour, double area)
{
    if (area >= 1)
        return colour;
    const uint32_t a = static_cast<uint32_t>(std::lround((colour & 255) * area));
    return (colour & 0xFFFFFF00u) | (a > 255 ? 255 : a);
}

uint32_t gradient_colour(const graph_context& g, int64_t y)
{
    if (g.top == g.bottom)
        return g.top;
    const double t = static_cast<double>(y) / g.h;
    const double d = dither_next();
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double top = (g.top >> shift) & 255;
        const double bottom = (g.bottom >> shift) & 255;
        double v = bottom * (1 - t) + top * t + d;
        int64_t c = static_cast<int64_t>(v);
        c = c < 0 ? 0 : c > 255 ? 255 : c;
        out |= static_cast<uint32_t>(c) << shift;
    }
    return out;
}

void put_graph_pixel(graph_context& g, int64_t px, int64_t py, uint32_t colour)
{
    const int64_t cx = g.x + px;
    const int64_t cy = int64_t(g.y) + g.canvas_height - 1 - py;
    if (cx < 0 || cy < 0 || cx >= g.canvas->width || cy >= g.canvas_height)
        return;
    canvas_put_pixel(*g.canvas, static_cast<int32_t>(cx), static_cast<int32_t>(cy), colour);
}

void fill_whole_cell(graph_context& g, int64_t cx, int64_t cy, int64_t size, uint32_t colour)
{
    const int64_t left = g.x + cx;
    const int64_t top = int64_t(g.y) + g.canvas_height - cy - size;
    png_fill(*g.canvas, static_cast<int32_t>(left), static_cast<int32_t>(top),
             static_cast<int32_t>(size), static_cast<int32_t>(size), colour);
}

void fill_cell(graph_context& g, int64_t cx, int64_t cy, int64_t size)
{
    if (!cell_visible(g, cx, cy, size))
        return;
    const cell_class c = classify_fill(g, double(cx), double(cy), double(size));
    if (c == CELL_OUTSIDE)
        return;
    if (c == CELL_INSIDE) {
        if (g.top == g.bottom) {
            fill_whole_cell(g, cx, cy, size, g.top);
            return;
        }
        for (int64_t py = cy + size - 1; py >= cy; py--)
            for (int64_t px = cx; px < cx + size; px++)
                put_graph_pixel(g, px, py, gradient_colour(g, py));
        return;
    }
    if (size == 1) {
        const double area = fill_area(g, double(cx), double(cy), 1) +
            fill_area(g, cx + 0.5, double(cy), 1) + fill_area(g, double(cx), cy + 0.5, 1) +
            fill_area(g, cx + 0.5, cy + 0.5, 1);
        if (area > 0)
            put_graph_pixel(g, cx, cy, with_coverage(gradient_colour(g, cy), area));
        return;
    }
    const int64_t half = size / 2;
    fill_cell(g, cx, cy + half, half);
    fill_cell(g, cx + half, cy + half, half);
    fill_cell(g, cx, cy, half);
    fill_cell(g, cx + half, cy, half);
}

// --- the line's shape ----------------------------------------------------------

double cross(const point& o, const point& a, const point& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Inside or on the triangle.
bool in_triangle(const point& p, const point& a, const point& b, const point& c)
{
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

bool segments_cross(const point& a, const point& b, const point& c, const point& d)
{
    const double d1 = cross(c, d, a), d2 = cross(c, d, b);
    const double d3 = cross(a, b, c), d4 = cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    auto on = [](const point& p, const point& q, const point& r, double o) {
        return o == 0 && std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
            std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
    };
    return on(c, d, a, d1) || on(c, d, b, d2) || on(a, b, c, d3) || on(a, b, d, d4);
}

bool box_overlaps(const primitive& p, double x0, double y0, double x1, double y1)
{
    return p.x0 <= x1 && p.x1 >= x0 && p.y0 <= y1 && p.y1 >= y0;
}

bool in_quad(const primitive& q, const point& c)
{
    return in_triangle(c, q.p[0], q.p[1], q.p[2]) || in_triangle(c, q.p[0], q.p[2], q.p[3]);
}

bool primitive_meets(const primitive& p, double x0, double y0, double x1, double y1)
{
    if (p.disc) {
        // The nearest point of the cell to the centre: this also finds a
        // disc that only pokes into a cell through one of its sides.
        const double dx = std::clamp(p.p[0].x, x0, x1) - p.p[0].x;
        const double dy = std::clamp(p.p[0].y, y0, y1) - p.p[0].y;
        return dx * dx + dy * dy < p.radius * p.radius;
    }
    const point corners[4] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
    for (const point& c : corners)
        if (in_quad(p, c))
            return true;
    // A quadrilateral wholly inside the cell crosses none of its edges.
    for (const point& c : p.p)
        if (c.x >= x0 && c.x <= x1 && c.y >= y0 && c.y <= y1)
            return true;
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            if (segments_cross(corners[i], corners[(i + 1) % 4], p.p[k], p.p[(k + 1) % 4]))
                return true;
    return false;
}

bool primitive_contains(const primitive& p, double x0, double y0, double x1, double y1)
{
    const point corners[4] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
    for (const point& c : corners) {
        if (p.disc) {
            const double dx = c.x - p.p[0].x, dy = c.y - p.p[0].y;
            if (!(dx * dx + dy * dy < p.radius * p.radius))
                return false;
        } else if (!in_quad(p, c)) {
            return false;
        }
    }
    return true;
}

void build_shape(graph_context& g, double b)
{
    for (const point& c : g.data)
        g.shape.push_back({ true, { c, c, c, c }, b, c.x - b, c.y - b, c.x + b, c.y + b });
    for (size_t i = 0; i + 1 < g.data.size(); i++) {
        const point& a = g.data[i];
        const point& e = g.data[i + 1];
        const double dx = e.x - a.x, dy = e.y - a.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length == 0)
            continue;
        const double nx = -dy / length * b, ny = dx / length * b;
        primitive q{ false,
                     { { a.x + nx, a.y + ny }, { e.x + nx, e.y + ny }, { e.x - nx, e.y - ny },
                       { a.x - nx, a.y - ny } },
                     0, 0, 0, 0, 0 };
        q.x0 = q.x1 = q.p[0].x;
        q.y0 = q.y1 = q.p[0].y;
        for (const point& c : q.p) {
            q.x0 = std::min(q.x0, c.x);
            q.x1 = std::max(q.x1, c.x);
            q.y0 = std::min(q.y0, c.y);
            q.y1 = std::max(q.y1, c.y);
        }
        g.shape.push_back(q);
    }
}

// Covered area of a cell of side 2^-level: quarters while the side is at
// least 1/16, a partial cell below that counting half.
double line_area(const graph_context& g, double x0, double y0, int level,
                 const std::vector<int>& active)
{
    const double size = std::ldexp(1.0, -level);
    const double x1 = x0 + size, y1 = y0 + size;
    std::vector<int> near;
    for (int i : active) {
        const primitive& p = g.shape[i];
        if (!box_overlaps(p, x0, y0, x1, y1))
            continue;
        if (primitive_contains(p, x0, y0, x1, y1))
            return size * size;
        if (primitive_meets(p, x0, y0, x1, y1))
            near.push_back(i);
    }
    if (near.empty())
        return 0;
    if (level > 4)
        return size * size / 2;
    const double half = size / 2;
    return line_area(g, x0, y0, level + 1, near) + line_area(g, x0 + half, y0, level + 1, near) +
        line_area(g, x0, y0 + half, level + 1, near) +
        line_area(g, x0 + half, y0 + half, level + 1, near);
}

void line_cell(graph_context& g, int64_t cx, int64_t cy, int64_t size, const std::vector<int>& active)
{
    if (!cell_visible(g, cx, cy, size))
        return;
    const double x0 = double(cx), y0 = double(cy), x1 = x0 + size, y1 = y0 + size;
    std::vector<int> near;
    for (int i : active) {
        const primitive& p = g.shape[i];
        if (!box_overlaps(p, x0, y0, x1, y1))
            continue;
        if (primitive_contains(p, x0, y0, x1, y1)) {
            fill_whole_cell(g, cx, cy, size, g.line_colour);
            return;
        }
        if (primitive_meets(p, x0, y0, x1, y1))
            near.push_back(i);
    }
    if (near.empty())
        return;
    if (size == 1) {
        const double area = line_area(g, x0, y0, 0, near);
        if (area > 0)
            put_graph_pixel(g, cx, cy, with_coverage(g.line_colour, area));
        return;
    }
    const int64_t half = size / 2;
    line_cell(g, cx, cy + half, half, near);
    line_cell(g, cx + half, cy + half, half, near);
    line_cell(g, cx, cy, half, near);
    line_cell(g, cx + half, cy, half, near);
}

} // namespace

void png_graph(png_canvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height,
               const std::vector<int32_t>& values, uint32_t line_colour,
               double line_half_width, uint32_t top_colour, uint32_t bottom_colour)
{
    const size_t n = values.size();
    if (n < 2 || width <= 0 || height <= 0 || canvas.pixels == nullptr)
        return;
    graph_context g;
    g.canvas = &canvas;
    g.x = x;
    g.y = y;
    g.h = height;
    g.w = width;
    g.canvas_height = canvas.height;
    g.top = top_colour;
    g.bottom = bottom_colour;
    g.line_colour = line_colour;
    polyline_add(g.base, 0, 0);
    polyline_add(g.base, width, 0);
    for (size_t i = 0; i < n; i++)
        polyline_add(g.data, static_cast<double>(i) * width / static_cast<double>(n - 1), values[i]);

    // Only the cells that can show on the canvas.
    const int64_t cx0 = std::max<int64_t>(0, (-int64_t(x) - 15) / 16 * 16);
    const int64_t cy0 = std::max<int64_t>(0, (int64_t(y) - 15) / 16 * 16);
    const int64_t cx_end = std::min<int64_t>(width, int64_t(canvas.width) - x);
    const int64_t cy_end = std::min<int64_t>(height, int64_t(y) + canvas.height);
    for (int64_t cy = cy0; cy < cy_end; cy += 16)
        for (int64_t cx = cx0; cx < cx_end; cx += 16)
            fill_cell(g, cx, cy, 16);

    if (!(line_half_width > 0))
        return;
    build_shape(g, line_half_width);
    std::vector<int> all(g.shape.size());
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<int>(i);
    for (int64_t cy = cy0; cy < cy_end; cy += 16)
        for (int64_t cx = cx0; cx < cx_end; cx += 16)
            line_cell(g, cx, cy, 16, all);
}
