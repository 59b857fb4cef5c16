// The true-colour drawing canvas behind the scripts' "png" functions, the
// 8-bit coverage masks that glyphs and charts are drawn through, and the
// bitmap fonts read from indexed-colour PNG strips. Control side, one
// caller at a time; nothing here logs. Bad PNG bytes give an empty canvas
// or mask, never a read past their end.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// A colour: red in the top byte, then green, blue, and alpha in the low
// byte (255 opaque, 0 transparent). 0 is transparent black.
uint32_t pack_rgba(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);

// Largest canvas, in pixels (64 MiB of colours); a larger png_size leaves
// the canvas empty.
constexpr int64_t CANVAS_MAX_PIXELS = int64_t(1) << 24;
// Largest image png_insert reads, in pixels.
constexpr int64_t PNG_INSERT_MAX_PIXELS = (int64_t(1) << 20) - 1;
// Largest font strip png_font reads: 32768 x 4096, and at most this many
// pixels in all (16 MiB of coverage); a larger strip gives an empty mask.
constexpr int64_t FONT_MAX_PIXELS = int64_t(1) << 24;

// Largest coverage mask, in bytes.
constexpr int64_t MASK_MAX_BYTES = int64_t(1) << 27;

struct png_canvas {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t* pixels = nullptr; // width x height colours, row 0 on top; null when empty

    png_canvas() = default;
    png_canvas(const png_canvas& other);
    png_canvas& operator=(const png_canvas& other);
    ~png_canvas();
};

struct alpha_mask {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr; // width x height coverage bytes; null when a side is 0 or less

    alpha_mask() = default;
    alpha_mask(const alpha_mask& other);
    alpha_mask& operator=(const alpha_mask& other);
    ~alpha_mask();
};

struct font_face {
    alpha_mask image;                   // all glyphs side by side; glyph height = image height
    std::map<uint8_t, int32_t> offsets; // character -> x of its glyph in the strip
    std::map<uint8_t, int32_t> widths;  // character -> glyph width in pixels
};

// --- canvas ----------------------------------------------------------------

void png_canvas_init(png_canvas& canvas);
void png_canvas_copy(png_canvas& dst, const png_canvas& src);
png_canvas& png_canvas_assign(png_canvas& dst, const png_canvas& src);
void png_canvas_destroy(png_canvas& canvas);

// 0 x 0, no pixels.
void png_create(png_canvas& canvas);
// Frees the old pixels and makes width x height new ones, all 0. A size
// of 0 or less on a side, or past CANVAS_MAX_PIXELS, leaves it 0 x 0.
void png_size(png_canvas& canvas, int32_t width, int32_t height);
// The colour at (x, y); 0 outside.
uint32_t canvas_pixel(const png_canvas& canvas, int32_t x, int32_t y);
// Draws one pixel: an opaque colour replaces, alpha 0 changes nothing, a
// pixel that is 0 takes the colour as it is, and anything else is the
// colour composited over the pixel (channels clamped to 255). Nothing
// outside the canvas.
void canvas_put_pixel(png_canvas& canvas, int32_t x, int32_t y, uint32_t colour);
// canvas_put_pixel over the rectangle, clipped; nothing for alpha 0.
void png_fill(png_canvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// Source pixel (i, j) drawn (canvas_put_pixel) onto the block of
// horizontal x vertical pixels at (x + i * horizontal, y + j * vertical);
// factors below 1 draw nothing.
void image_copy_pixels(png_canvas& canvas, const png_canvas& source, int32_t x, int32_t y,
                       int32_t horizontal, int32_t vertical);
// Makes the canvas the image of a PNG file of 8-bit RGBA (colour type 6)
// or grey with alpha (4), not interlaced, at most PNG_INSERT_MAX_PIXELS.
// Filter bytes are not applied, so only filter 0 reads right, and each
// IDAT chunk is read as a whole image, so the zlib stream must sit in one.
// Pixels of alpha 0 stay 0. An unusable file leaves the canvas 0 x 0.
void png_insert(png_canvas& canvas, const str& png);
// The canvas as a PNG file, colour type 6. A 0 x 0 canvas gives the
// signature, IHDR with width and height 0, and IEND.
str png_serialize(const png_canvas& canvas);
// Draws the whole mask with its top left corner at (x, y), optionally
// mirrored left-right (across) and top-bottom (down): coverage 0 skips,
// 255 draws the colour, anything between draws the mix of colour and pixel
// in all four channels, all through canvas_put_pixel.
void canvas_draw_mask(png_canvas& canvas, const alpha_mask& mask, int32_t x, int32_t y,
                      bool mirror_across, bool mirror_down, uint32_t colour);
// The same for the width x height part of a font image starting at
// (source_x, source_y); source pixels outside the image are skipped.
void png_write(png_canvas& canvas, const alpha_mask& font_image, int32_t x, int32_t y,
               bool mirror_across, bool mirror_down, uint32_t colour, int32_t source_x,
               int32_t source_y, int32_t width, int32_t height);

// --- coverage masks ----------------------------------------------------------

void alpha_mask_init(alpha_mask& mask);
void alpha_mask_copy(alpha_mask& dst, const alpha_mask& src);
alpha_mask& alpha_mask_assign(alpha_mask& dst, const alpha_mask& src);
void alpha_mask_destroy(alpha_mask& mask);

// width x height bytes of fill; 0 x 0 with no data when a side is 0 or
// less or the mask would pass MASK_MAX_BYTES.
void mask_init(alpha_mask& mask, int32_t width, int32_t height, uint8_t fill);
// A new mask with the source's size and a copy of its data.
alpha_mask mask_copy(const alpha_mask& source);
// Frees the data, then takes a copy of the source's size and data.
void mask_assign(alpha_mask& mask, const alpha_mask& source);
// Frees the data; 0 x 0.
void mask_free(alpha_mask& mask);
// The coverage at (x, y); 0 outside.
uint8_t mask_get(const alpha_mask& mask, int32_t x, int32_t y);
// One byte; nothing outside.
void mask_set(alpha_mask& mask, int32_t x, int32_t y, uint8_t value);
// count bytes of row y from x rightwards, clipped to the mask.
void mask_row_run(alpha_mask& mask, int32_t x, int32_t y, int32_t count, uint8_t value);
// count bytes of column x from y downwards, clipped to the mask.
void mask_column_run(alpha_mask& mask, int32_t x, int32_t y, int32_t count, uint8_t value);

// --- fonts -----------------------------------------------------------------

// The coverage strip of an indexed-colour PNG (bit depth 8, colour type 3):
// palette entry (R, G, B) gives coverage 255 - (R + G + B + 1) / 3, so
// black is full ink. A strip whose size is refused gives 0 x 0; one whose
// pixels cannot be built (no IDAT, wrong data size, truncated) keeps the
// size from its IHDR with coverage 0 everywhere.
alpha_mask png_font(const str& png);
// "pngFont" with glyph offsets: each (name, offset) with a non-empty name
// stores offset for the name's first byte, then every character's width
// becomes the distance to the next larger offset of the font, or the image
// width minus the offset for the largest.
struct font_glyph_offset {
    str name;
    int32_t offset;
};
void font_set_glyph_offsets(font_face& font, const font_glyph_offset* entries, int count);
// The width of a text: the sum of the widths of its bytes that have one.
int32_t font_text_width(const font_face& font, const str& text);
// "pngWrite": the font of that name, else the first font in name order;
// nothing without fonts. The text starts at x ("center": x - width / 2,
// "right": x - width) and its top is y ("middle": y - height / 2,
// "bottom": y - height). Bytes without both an offset and a width are
// skipped and take no room.
const font_face* font_find(const std::map<str, font_face>& fonts, const str& name);
void font_write_text(png_canvas& canvas, const font_face& font, const str& text, int32_t x,
                     int32_t y, uint32_t colour, const str& horizontal_align,
                     const str& vertical_align);
