// Anti-aliased donut and area-graph charts drawn on a png_canvas behind
// the scripts' "pngDonut" and "pngGraph". The donut is built from quarter
// masks in 16.16 fixed point; the graph is rasterised by a quadtree of
// 16 x 16 cells that fills whole cells at once and estimates sub-pixel
// areas only on edges. Control side, one chart at a time (the dither
// cursor is process-wide and unlocked).
#pragma once
#include <cstdint>
#include <vector>
#include "formats/canvas.h"

// --- 16.16 fixed point ---------------------------------------------------------

using fixed16 = int32_t;

fixed16 fixed16_from_int(int32_t n);
// The value with its low 16 bits cleared.
fixed16 fixed16_integer(fixed16 v);
// The low 16 bits.
int32_t fixed16_fraction(fixed16 v);
// (v + 32768) / 65536.
int32_t fixed16_round(fixed16 v);
// (v * n + 32768) / 65536.
int32_t fixed16_mul_int(fixed16 v, int32_t n);
// (v + 1) / 2.
fixed16 fixed16_half(fixed16 v);
// (a * b + 32768) >> 16 in 64 bits.
fixed16 fixed16_mul(fixed16 a, fixed16 b);
// (a * 65535 + b / 2) / b in 64 bits (65535, so 1 / 1 is just below 1);
// 0 for b = 0.
fixed16 fixed16_div(fixed16 a, fixed16 b);
// The coverage byte of a fraction: (f * 255 + 32768) / 65536.
uint8_t fixed16_coverage(fixed16 fraction);

// --- tables ----------------------------------------------------------------

// floor(2^27 * sqrt(1 - (c / 2048)^2)) for c = 0..2047; entry 0 is 2^27.
int32_t quarter_circle_entry(int c);
// floor(65536 * tan(a * pi / 512)) for a = 0..128: slopes of a / 256 of a
// right angle; entry 128 is 65536.
int32_t tangent_entry(int a);

// Where each quarter of the donut goes on the 2R x 2R canvas: its angles
// in 1/1024 of a turn clockwise from twelve o'clock, whether its angles
// run against the mask's (so they are mirrored), its corner in radii and
// the mirroring of its mask.
struct donut_quadrant {
    int32_t start;
    int32_t end;
    bool angle_mirrored;
    int32_t x_radii;
    int32_t y_radii;
    bool mirror_across;
    bool mirror_down;
};
extern const donut_quadrant donut_quadrants[4];

constexpr int DITHER_TABLE_SIZE = 62;
extern const double dither_table[DITHER_TABLE_SIZE];
// The next dither value: the cursor moves on (modulo 62) before each
// read, so the first read takes entry 1.
double dither_next();
// The cursor, for tests that need a known start.
int dither_cursor();
void dither_set_cursor(int cursor);

// --- masks -----------------------------------------------------------------

// A quarter disc of radius n in an n x n mask: pixel (0, 0) touches the
// centre, coverage mixed by area on the edge. Empty for n <= 0.
void mask_quarter_disc(alpha_mask& mask, int32_t n);
// Every pixel of the mask gets above where it lies at an angle greater
// than a (1..255, in 1/256 of a right angle) from the x axis through
// pixel (0, 0)'s corner, below where smaller, edges mixed by area.
void mask_wedge(alpha_mask& mask, int32_t a, uint8_t above, uint8_t below);
// a = (b * a + 127) / 255 over the rows and columns both masks have.
void mask_multiply(alpha_mask& a, const alpha_mask& b);
// a = (a * (255 - b) + 127) / 255 over the common area.
void mask_subtract(alpha_mask& a, const alpha_mask& b);

// --- charts ----------------------------------------------------------------

struct donut_segment {
    int32_t value;   // angle in 1/1024 of a turn
    uint32_t colour; // as pack_rgba
};

// Whether png_donut draws with these arguments: 0 <= inner < outer,
// 2 * outer from 1 to 1023, space >= 0 and at least one segment.
bool donut_arguments_valid(int32_t inner_radius, int32_t outer_radius, int segments,
                           int32_t space);
// Resizes the canvas to 2R x 2R (cleared) and draws the segments clockwise
// from twelve o'clock, half the space left free on each side of every
// segment when there are two or more; what passes a full turn is not
// drawn. False, with the canvas untouched, when the arguments are not
// valid (the caller logs).
bool png_donut(png_canvas& canvas, int32_t inner_radius, int32_t outer_radius,
               const std::vector<donut_segment>& segments, int32_t space);
// The area between the values (spread evenly over width, y upwards from
// the baseline, in pixels) and the baseline, in a vertical gradient from
// bottom_colour to top_colour (dithered when they differ), then the line
// through the values with round joins when line_half_width > 0. Graph
// point (X, Y) is canvas pixel (x + X, y + H - 1 - Y), H the canvas
// height. Nothing for fewer than 2 values.
void png_graph(png_canvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height,
               const std::vector<int32_t>& values, uint32_t line_colour,
               double line_half_width, uint32_t top_colour, uint32_t bottom_colour);
