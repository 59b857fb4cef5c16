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

// A disc around p[0], or the rectangle of the segment from p[0] along the
// unit direction (ux, uy) for length, radius to either side.
struct primitive {
    bool disc;
    point p[1];
    double radius;
    double ux, uy, length;
    double x0, y0, x1, y1; // bounding box
};

struct graph_context {
    png_canvas* canvas;
    int32_t x, y;          // graph origin on the canvas
    int32_t h;             // graph height, for the gradient
    double w;              // graph width
    int32_t canvas_height;
    std::vector<point> data; // the values; the baseline is y = 0 over [0, w]
    uint32_t top, bottom, line_colour;
    std::vector<primitive> shape;
    std::vector<int> near[12];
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
    // The baseline runs at y = 0 from x = 0 to the width.
    if (y1 <= 0)
        return CELL_OUTSIDE;
    if (x0 >= 0 && x1 <= g.w && y1 <= lo && y0 >= 0)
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
        return y0 < polyline_at(g.data, xc) && y0 + size > 0 ? size * size : 0;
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

bool box_overlaps(const primitive& p, double x0, double y0, double x1, double y1)
{
    return p.x0 <= x1 && p.x1 >= x0 && p.y0 <= y1 && p.y1 >= y0;
}

// How a primitive lies against a closed cell: apart, meeting it, or
// containing it whole (every corner strictly inside a disc, inside or on
// a quadrilateral). The quadrilateral of a segment moved by b to either
// side is a rectangle, so both questions are answered by projecting the
// cell on the rectangle's two axes (its box covers x and y): the cell's
// extreme corners on an axis lie at its centre's projection plus or minus
// its reach.
enum { PRIMITIVE_APART, PRIMITIVE_MEETS, PRIMITIVE_CONTAINS };

int primitive_test(const primitive& p, double x0, double y0, double x1, double y1)
{
    const double hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
    const double cx = x0 + hx - p.p[0].x, cy = y0 + hy - p.p[0].y;
    if (p.disc) {
        // The nearest point of the cell to the centre: this also finds a
        // disc that only pokes into a cell through one of its sides.
        const double nx = std::max(std::fabs(cx) - hx, 0.0), ny = std::max(std::fabs(cy) - hy, 0.0);
        const double r2 = p.radius * p.radius;
        if (!(nx * nx + ny * ny < r2))
            return PRIMITIVE_APART;
        const double fx = std::fabs(cx) + hx, fy = std::fabs(cy) + hy;
        return fx * fx + fy * fy < r2 ? PRIMITIVE_CONTAINS : PRIMITIVE_MEETS;
    }
    const double along = cx * p.ux + cy * p.uy;
    const double along_reach = hx * std::fabs(p.ux) + hy * std::fabs(p.uy);
    if (along + along_reach < 0 || along - along_reach > p.length)
        return PRIMITIVE_APART;
    const double across = cx * -p.uy + cy * p.ux;
    const double across_reach = hx * std::fabs(p.uy) + hy * std::fabs(p.ux);
    if (across + across_reach < -p.radius || across - across_reach > p.radius)
        return PRIMITIVE_APART;
    const bool whole = along - along_reach >= 0 && along + along_reach <= p.length &&
        across - across_reach >= -p.radius && across + across_reach <= p.radius;
    return whole ? PRIMITIVE_CONTAINS : PRIMITIVE_MEETS;
}

void build_shape(graph_context& g, double b)
{
    for (const point& c : g.data) {
        primitive d{};
        d.disc = true;
        d.p[0] = c;
        d.radius = b;
        d.x0 = c.x - b;
        d.y0 = c.y - b;
        d.x1 = c.x + b;
        d.y1 = c.y + b;
        g.shape.push_back(d);
    }
    for (size_t i = 0; i + 1 < g.data.size(); i++) {
        const point& a = g.data[i];
        const point& e = g.data[i + 1];
        const double dx = e.x - a.x, dy = e.y - a.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length == 0)
            continue;
        primitive q{};
        q.disc = false;
        q.radius = b;
        q.length = length;
        q.ux = dx / length;
        q.uy = dy / length;
        const double nx = -q.uy * b, ny = q.ux * b;
        q.p[0] = a;
        const point corners[4] = { { a.x + nx, a.y + ny }, { e.x + nx, e.y + ny },
                                   { e.x - nx, e.y - ny }, { a.x - nx, a.y - ny } };
        q.x0 = q.x1 = corners[0].x;
        q.y0 = q.y1 = corners[0].y;
        for (const point& c : corners) {
            q.x0 = std::min(q.x0, c.x);
            q.x1 = std::max(q.x1, c.x);
            q.y0 = std::min(q.y0, c.y);
            q.y1 = std::max(q.y1, c.y);
        }
        g.shape.push_back(q);
    }
    // One list of primitive numbers per depth of the quadtree: cells of 16
    // down to 1 pixel, then the quarters of a pixel down to 1/32.
    for (auto& level : g.near)
        level.resize(g.shape.size());
}

// Which of the active primitives meet the cell, into the list of the
// next depth; 1 when one of them contains the cell whole, 0 when none
// meets it, else -1 with count set.
int sort_cell(graph_context& g, double x0, double y0, double size, const int* active,
              int active_count, int depth, int& count)
{
    const double x1 = x0 + size, y1 = y0 + size;
    int* near = g.near[depth].data();
    count = 0;
    for (int k = 0; k < active_count; k++) {
        const primitive& p = g.shape[active[k]];
        if (!box_overlaps(p, x0, y0, x1, y1))
            continue;
        const int t = primitive_test(p, x0, y0, x1, y1);
        if (t == PRIMITIVE_CONTAINS)
            return 1;
        if (t == PRIMITIVE_MEETS)
            near[count++] = active[k];
    }
    return count == 0 ? 0 : -1;
}

// Covered area of a cell of side 2^-level: quarters while the side is at
// least 1/16, a partial cell below that counting half.
double line_area(graph_context& g, double x0, double y0, int level, const int* active,
                 int active_count, int depth)
{
    const double size = std::ldexp(1.0, -level);
    int count = 0;
    const int c = sort_cell(g, x0, y0, size, active, active_count, depth, count);
    if (c >= 0)
        return c * size * size;
    if (level > 4)
        return size * size / 2;
    const double half = size / 2;
    const int* near = g.near[depth].data();
    return line_area(g, x0, y0, level + 1, near, count, depth + 1) +
        line_area(g, x0 + half, y0, level + 1, near, count, depth + 1) +
        line_area(g, x0, y0 + half, level + 1, near, count, depth + 1) +
        line_area(g, x0 + half, y0 + half, level + 1, near, count, depth + 1);
}

void line_cell(graph_context& g, int64_t cx, int64_t cy, int64_t size, const int* active,
               int active_count, int depth)
{
    if (!cell_visible(g, cx, cy, size))
        return;
    int count = 0;
    const int c = sort_cell(g, double(cx), double(cy), double(size), active, active_count, depth, count);
    if (c == 0)
        return;
    if (c == 1) {
        fill_whole_cell(g, cx, cy, size, g.line_colour);
        return;
    }
    const int* near = g.near[depth].data();
    if (size == 1) {
        const double half = 0.5;
        const double area = line_area(g, double(cx), double(cy), 1, near, count, depth + 1) +
            line_area(g, cx + half, double(cy), 1, near, count, depth + 1) +
            line_area(g, double(cx), cy + half, 1, near, count, depth + 1) +
            line_area(g, cx + half, cy + half, 1, near, count, depth + 1);
        if (area > 0)
            put_graph_pixel(g, cx, cy, with_coverage(g.line_colour, area));
        return;
    }
    const int64_t half = size / 2;
    line_cell(g, cx, cy + half, half, near, count, depth + 1);
    line_cell(g, cx + half, cy + half, half, near, count, depth + 1);
    line_cell(g, cx, cy, half, near, count, depth + 1);
    line_cell(g, cx + half, cy, half, near, count, depth + 1);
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
    // The primitives near one row of cells, so each cell sorts only those.
    std::vector<int> band;
    for (int64_t cy = cy0; cy < cy_end; cy += 16) {
        band.clear();
        for (int i : all)
            if (g.shape[i].y0 <= cy + 16 && g.shape[i].y1 >= cy)
                band.push_back(i);
        for (int64_t cx = cx0; cx < cx_end; cx += 16)
            line_cell(g, cx, cy, 16, band.data(), static_cast<int>(band.size()), 0);
    }
}
