// The drawing canvas, coverage masks and bitmap fonts. PNG input comes
// from scripts, so every chunk walk checks its lengths in 64 bits before it
// reads, sizes are capped before anything is allocated, and decompression
// stops as soon as it has produced more than the image can use.
#include "formats/canvas.h"

#include <cstring>
#include <set>

#include "formats/deflate.h"
#include "formats/image.h"

// Holds two owning pixel buffers, a 32-bit colour canvas and an 8-bit coverage mask, and draws the
// second onto the first. Filling, block copying, PNG import and masked drawing clip to the canvas
// and then combine colours through blend, except that an opaque fill stores directly. Text takes
// the longest path: png_font turns a palette PNG into a coverage strip, font_set_glyph_offsets
// cuts it into glyphs, and font_write_text sends each glyph through png_write to draw_coverage.
// The strip must be in the font before the offsets are set, because the last glyph's width is
// measured against the image width. For both buffers the functions here keep a null pointer
// together with 0 x 0, and the bounds checks lean on that.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PNG writer swaps colours to big-endian");

// Each argument is cut to its low 8 bits, so a value of 256 becomes 0 and cannot spill into the
// neighbouring channel. For example (255, 0, 0, 128) gives 0xFF000080.
uint32_t pack_rgba(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    return (red & 255) << 24 | (green & 255) << 16 | (blue & 255) << 8 | (alpha & 255);
}

static uint32_t channel(uint32_t colour, int shift)
{
    return (colour >> shift) & 255;
}

// --- canvas record -----------------------------------------------------------

png_canvas::png_canvas(const png_canvas& other)
{
    png_canvas_copy(*this, other);
}

png_canvas& png_canvas::operator=(const png_canvas& other)
{
    return png_canvas_assign(*this, other);
}

png_canvas::~png_canvas()
{
    png_canvas_destroy(*this);
}

void png_canvas_init(png_canvas& canvas)
{
    canvas.width = 0;
    canvas.height = 0;
    canvas.pixels = nullptr;
}

// Overwrites dst's pointer without freeing it, so dst must not own pixels yet; for a canvas
// already in use call png_canvas_assign instead.
void png_canvas_copy(png_canvas& dst, const png_canvas& src)
{
    png_canvas_init(dst);
    png_canvas_assign(dst, src);
}

png_canvas& png_canvas_assign(png_canvas& dst, const png_canvas& src)
{
    // Without this test a self-assignment would free the very pixels it is about to copy.
    if (&dst == &src)
        return dst;
    png_canvas_destroy(dst);
    if (src.pixels == nullptr)
        return dst;
    const int64_t n = int64_t(src.width) * src.height;
    // The size is set only after the allocation and the copy, so if new throws, dst is still a
    // consistent empty canvas.
    dst.pixels = new uint32_t[n];
    memcpy(dst.pixels, src.pixels, n * sizeof(uint32_t));
    dst.width = src.width;
    dst.height = src.height;
    return dst;
}

// Resetting the pointer after the delete makes a second call harmless, which matters because the
// destructor runs this again on canvases already emptied.
void png_canvas_destroy(png_canvas& canvas)
{
    delete[] canvas.pixels;
    png_canvas_init(canvas);
}

// --- canvas ----------------------------------------------------------------

void png_create(png_canvas& canvas)
{
    png_canvas_destroy(canvas);
}

void png_size(png_canvas& canvas, int32_t width, int32_t height)
{
    png_canvas_destroy(canvas);
    // The product of two int32 values fits in 64 bits, so it can be formed before the sides are
    // checked. Two negative sides give a positive product, which is why the signs are tested
    // separately below.
    const int64_t n = int64_t(width) * height;
    // The pool gives no block for 0 bytes, and a script may ask for any
    // size: both ends stay empty.
    if (width <= 0 || height <= 0 || n > CANVAS_MAX_PIXELS)
        return;
    // The empty parentheses zero the array. Transparent black is the value blend treats as an
    // untouched pixel.
    canvas.pixels = new uint32_t[n]();
    canvas.width = width;
    canvas.height = height;
}

// An empty canvas has width and height 0, so every position fails here and the null pixel pointer
// is never followed.
static bool inside(const png_canvas& canvas, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < canvas.width && y < canvas.height;
}

uint32_t canvas_pixel(const png_canvas& canvas, int32_t x, int32_t y)
{
    if (!inside(canvas, x, y))
        return 0;
    return canvas.pixels[int64_t(y) * canvas.width + x];
}

// Composites s over d with colours that are not premultiplied by alpha. Red 200 at alpha 128 over
// red 100 at alpha 255 gives ra = 128 + 127 = 255 and red = (200 * 128 + 127 * 100) / 255 = 150.
static uint32_t blend(uint32_t s, uint32_t d)
{
    const uint32_t sa = s & 255;
    if (sa == 255)
        return s;
    if (sa == 0)
        return d;
    // A shortcut with the same result as the formula: with da 0, ra equals sa and each channel
    // comes out as s * sa / sa.
    if (d == 0)
        return s;
    const uint32_t da = d & 255;
    // sa is at least 1 here, so ra is never 0 and the division below is defined. It cannot pass
    // 255 either, since da / 255 is at most 1.
    const uint32_t ra = sa + da * (255 - sa) / 255;
    uint32_t out[3];
    for (int i = 0; i < 3; i++) {
        const int shift = 24 - 8 * i;
        uint32_t c = (channel(s, shift) * sa + (255 - sa) * (channel(d, shift) * da / 255)) / ra;
        // A faint pixel under a faint colour can add up past 255 (alpha 1
        // over alpha 1 reaches 509); it saturates instead of wrapping.
        out[i] = c > 255 ? 255 : c;
    }
    return pack_rgba(out[0], out[1], out[2], ra);
}

void canvas_put_pixel(png_canvas& canvas, int32_t x, int32_t y, uint32_t colour)
{
    if (!inside(canvas, x, y))
        return;
    uint32_t& d = canvas.pixels[int64_t(y) * canvas.width + x];
    d = blend(colour, d);
}

// The part [from, from + count) of [0, limit), as a half-open range.
static void clip(int64_t from, int64_t count, int64_t limit, int64_t& lo, int64_t& hi)
{
    // The result is empty when hi <= lo, and the two may then lie in either order: from 12, count
    // 5, limit 10 gives lo 12 and hi 10. Callers must compare them before using hi - lo as a
    // length. From -3 with count 5 gives [0, 2).
    lo = from < 0 ? 0 : from;
    hi = from + count > limit ? limit : from + count;
}

void png_fill(png_canvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    if ((colour & 255) == 0 || width <= 0 || height <= 0)
        return;
    int64_t x0, x1, y0, y1;
    // On an empty canvas both limits are 0, so no row passes the loop test and the null pixel
    // pointer is not used.
    clip(x, width, canvas.width, x0, x1);
    clip(y, height, canvas.height, y0, y1);
    for (int64_t row = y0; row < y1; row++) {
        uint32_t* p = canvas.pixels + row * canvas.width;
        // blend would return an opaque colour unchanged, so it is stored directly without reading
        // the old pixel.
        if ((colour & 255) == 255) {
            for (int64_t col = x0; col < x1; col++)
                p[col] = colour;
        } else {
            for (int64_t col = x0; col < x1; col++)
                p[col] = blend(colour, p[col]);
        }
    }
}

void image_copy_pixels(png_canvas& canvas, const png_canvas& source, int32_t x, int32_t y,
                       int32_t horizontal, int32_t vertical)
{
    if (horizontal <= 0 || vertical <= 0 || source.pixels == nullptr || canvas.pixels == nullptr)
        return;
    // Each source pixel becomes one clipped block, and neighbouring blocks touch without
    // overlapping. With x 10 and a horizontal factor of 3, source column 2 covers target columns
    // 16 to 18.
    for (int32_t j = 0; j < source.height; j++) {
        int64_t y0, y1;
        // The block position is computed in 64 bits, because index times factor can pass the int32
        // range long before clipping brings it back. The row range is the same for the whole
        // source row, so a row that misses the canvas is skipped at once.
        clip(y + int64_t(j) * vertical, vertical, canvas.height, y0, y1);
        if (y0 >= y1)
            continue;
        for (int32_t i = 0; i < source.width; i++) {
            int64_t x0, x1;
            clip(x + int64_t(i) * horizontal, horizontal, canvas.width, x0, x1);
            const uint32_t colour = source.pixels[int64_t(j) * source.width + i];
            for (int64_t row = y0; row < y1; row++)
                for (int64_t col = x0; col < x1; col++) {
                    uint32_t& d = canvas.pixels[row * canvas.width + col];
                    d = blend(colour, d);
                }
        }
    }
}

// --- PNG reading -------------------------------------------------------------

static uint32_t be32_at(const uint8_t* p)
{
    // The bytes are widened to uint32_t before shifting; as a plain int, a top byte of 128 or more
    // would be shifted into the sign bit. The caller must have 4 readable bytes at p.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static bool has_png_signature(const str& png)
{
    // The length test comes first so that memcmp never reads beyond a short string.
    return string_length(png) >= 8 && memcmp(str_data(png), str_data(png_signature()), 8) == 0;
}

// inflate_all's 300-byte pieces, but stopping once the output passes limit
// bytes: a few kilobytes of hostile IDAT can inflate to gigabytes. Returns
// false when it stopped early (the output then holds more than limit).
static bool inflate_limited(const str& zlib, int64_t limit, str& out)
{
    // png_font passes the same string for each IDAT chunk, so output left from an earlier chunk
    // has to go first.
    str_clear(out);
    inflate_stream* stream = new inflate_stream;
    inflate_stream_init(*stream);
    bool whole = true;
    for (int at = 0; at < string_length(zlib); at += 300) {
        append(out, inflate_buffer(*stream, substr(zlib, at, 300)));
        // The test runs after each piece, so the output can overshoot limit by what one piece of
        // at most 300 input bytes expands to, and no more.
        if (string_length(out) > limit) {
            whole = false;
            break;
        }
    }
    // Reached after an early stop as well, so the stream is released on both paths.
    inflate_stream_destroy(*stream);
    delete stream;
    return whole;
}

// The data of an IDAT chunk without its Adler-32 trailer.
static str idat_stream(const str& png, int64_t data_at, int64_t length)
{
    // A chunk of 4 bytes or fewer has nothing before the trailer, and length - 4 would be zero or
    // negative.
    if (length <= 4)
        return str();
    return substr(png, static_cast<int>(data_at), static_cast<int>(length - 4));
}

void png_insert(png_canvas& canvas, const str& png)
{
    png_canvas_destroy(canvas);
    if (!has_png_signature(png))
        return;
    const uint8_t* p = str_data(png);
    const int64_t n = string_length(png);
    int bytes_per_pixel = 0;
    for (int64_t at = 8; n - at >= 9; ) {
        const int64_t length = be32_at(p + at);
        // length can be as large as 2^32 - 1; in 64 bits the sum cannot wrap, so a huge value
        // fails the test. The 4 CRC bytes are not counted here, and the checksum is not compared.
        if (length + 8 > n - at)
            break;
        const uint8_t* type = p + at + 4;
        const uint8_t* data = p + at + 8;
        if (memcmp(type, "IHDR", 4) == 0) {
            // A further IHDR starts over. If it is refused, the canvas stays empty and the IDAT
            // chunks after it are ignored.
            png_canvas_destroy(canvas);
            bytes_per_pixel = 0;
            // A header of the wrong length gives w = 0, and the condition below then stops at w >=
            // 1 before it touches data[8] to data[12].
            const int64_t w = length == 13 ? be32_at(data) : 0;
            const int64_t h = length == 13 ? be32_at(data + 4) : 0;
            const int colour_type = length == 13 ? data[9] : -1;
            // Each side is capped before the product is formed: two raw 32-bit sides could
            // overflow int64_t, while two capped ones stay below 2^40.
            if (w >= 1 && h >= 1 && w <= PNG_INSERT_MAX_PIXELS && h <= PNG_INSERT_MAX_PIXELS &&
                w * h <= PNG_INSERT_MAX_PIXELS && data[8] == 8 &&
                data[10] == 0 && data[11] == 0 && data[12] == 0 &&
                (colour_type == 6 || colour_type == 4)) {
                png_size(canvas, static_cast<int32_t>(w), static_cast<int32_t>(h));
                bytes_per_pixel = colour_type == 6 ? 4 : 2;
            }
        } else if (memcmp(type, "IDAT", 4) == 0 && canvas.pixels != nullptr) {
            // Each row starts with one filter byte. A canvas 3 pixels wide takes 13 bytes a row as
            // RGBA and 7 as grey with alpha.
            const int64_t row_bytes = 1 + int64_t(canvas.width) * bytes_per_pixel;
            const int64_t need = row_bytes * canvas.height;
            str raw;
            // The result can be ignored: after an early stop the output already holds all the
            // bytes the image needs, and the loops below read none beyond need.
            inflate_limited(idat_stream(png, at + 8, length), need, raw);
            const uint8_t* r = str_data(raw);
            const int64_t have = string_length(raw);
            // Bytes missing at the end read as 0, which draws nothing.
            for (int32_t y = 0; y < canvas.height; y++) {
                const int64_t row = y * row_bytes + 1;
                if (row >= have)
                    break;
                for (int32_t x = 0; x < canvas.width; x++) {
                    const int64_t q = row + int64_t(x) * bytes_per_pixel;
                    uint8_t b[4] = { 0, 0, 0, 0 };
                    for (int k = 0; k < bytes_per_pixel && q + k < have; k++)
                        b[k] = r[q + k];
                    // Grey is copied to red, green and blue, and the second byte is the alpha.
                    const uint32_t colour = bytes_per_pixel == 4
                        ? pack_rgba(b[0], b[1], b[2], b[3])
                        : pack_rgba(b[0], b[0], b[0], b[1]);
                    // On a fresh canvas this stores the colour as it is, or leaves 0 for alpha 0.
                    // A second IDAT chunk is composited over what the first one drew.
                    canvas_put_pixel(canvas, x, y, colour);
                }
            }
        }
        // 12 is the length field, the type and the CRC. When the CRC is cut off, at moves past n,
        // n - at turns negative and the signed comparison ends the loop.
        at += length + 12;
    }
}

str png_serialize(const png_canvas& canvas)
{
    const int32_t w = canvas.width;
    const int32_t h = canvas.height;
    str ihdr = be32_bytes(static_cast<uint32_t>(w));
    append(ihdr, be32_bytes(static_cast<uint32_t>(h)));
    // Bit depth 8 and colour type 6, then compression, filter and interlace method, all 0.
    const uint8_t rest[] = { 8, 6, 0, 0, 0 };
    append_bytes(ihdr, rest, sizeof rest);
    str out = png_signature();
    append(out, png_chunk("IHDR", ihdr));
    if (w > 0 && h > 0 && canvas.pixels != nullptr) {
        str raw;
        // For a canvas within CANVAS_MAX_PIXELS this is at most 2^26 + 2^24 bytes, which fits an
        // int. The loops write exactly this many: one filter byte and 4 * w colour bytes per row.
        char* q = writable(raw, static_cast<int>(int64_t(h) * (1 + 4 * int64_t(w))));
        for (int32_t y = 0; y < h; y++) {
            *q++ = 0;
            const uint32_t* row = canvas.pixels + int64_t(y) * w;
            for (int32_t x = 0; x < w; x++, q += 4) {
                // Red sits in the top byte, which a little-endian machine stores last; the swap
                // puts the bytes in memory in the order red, green, blue, alpha.
                const uint32_t big_endian = __builtin_bswap32(row[x]);
                // The filter bytes push q off 4-byte alignment, so the colour is copied rather
                // than stored through a uint32_t pointer.
                memcpy(q, &big_endian, 4);
            }
        }
        append(out, png_chunk("IDAT", png_idat_data(raw)));
    }
    append(out, png_chunk("IEND", str()));
    return out;
}

// --- drawing through coverage ------------------------------------------------

static uint32_t mix(uint32_t colour, uint32_t pixel, uint32_t m)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((channel(colour, shift) * m + (255 - m) * channel(pixel, shift)) / 255) << shift;
    return out;
}

// Source pixel (sx + i, sy + j) of the image, or its mirror inside the
// width x height part, lands on (x + i, y + j). The loops are clipped to
// where both the target and the source exist.
static void draw_coverage(png_canvas& canvas, const alpha_mask& image, int32_t x, int32_t y,
                          bool across, bool down, uint32_t colour, int32_t sx, int32_t sy,
                          int32_t width, int32_t height)
{
    if (canvas.pixels == nullptr || image.data == nullptr || width <= 0 || height <= 0)
        return;
    // Target column x + i for i in [0, width); its source column is
    // sx + i, or sx + width - 1 - i mirrored.
    int64_t i0 = 0, i1 = width;
    // Intersects [lo, hi) with [a, b). All limits are worked out before the loops, so the inner
    // loop needs no bounds test; an empty intersection just leaves lo >= hi.
    auto narrow = [](int64_t& lo, int64_t& hi, int64_t a, int64_t b) {
        if (a > lo) lo = a;
        if (b < hi) hi = b;
    };
    // x + i must lie in [0, canvas.width), solved for i. At x = -4 the first four columns are
    // dropped.
    narrow(i0, i1, -int64_t(x), int64_t(canvas.width) - x);
    // Mirrored, sx + width - 1 - i must lie inside the image. With sx 0, width 8 and an image 5
    // wide, i runs from 3 to 7 and reads source columns 4 down to 0.
    if (across)
        narrow(i0, i1, int64_t(sx) + width - image.width, int64_t(sx) + width);
    else
        narrow(i0, i1, -int64_t(sx), int64_t(image.width) - sx);
    int64_t j0 = 0, j1 = height;
    narrow(j0, j1, -int64_t(y), int64_t(canvas.height) - y);
    if (down)
        narrow(j0, j1, int64_t(sy) + height - image.height, int64_t(sy) + height);
    else
        narrow(j0, j1, -int64_t(sy), int64_t(image.height) - sy);
    for (int64_t j = j0; j < j1; j++) {
        const int64_t src_row = down ? int64_t(sy) + height - 1 - j : sy + j;
        const uint8_t* m = image.data + src_row * image.width;
        uint32_t* row = canvas.pixels + (y + j) * canvas.width;
        for (int64_t i = i0; i < i1; i++) {
            const int64_t src_col = across ? int64_t(sx) + width - 1 - i : sx + i;
            const uint32_t cover = m[src_col];
            if (cover == 0)
                continue;
            uint32_t& d = row[x + i];
            // For partial coverage the mixed colour still goes through blend. When colour and
            // pixel are both opaque the mix is opaque too, so blend stores it unchanged.
            d = blend(cover == 255 ? colour : mix(colour, d, cover), d);
        }
    }
}

void canvas_draw_mask(png_canvas& canvas, const alpha_mask& mask, int32_t x, int32_t y,
                      bool mirror_across, bool mirror_down, uint32_t colour)
{
    draw_coverage(canvas, mask, x, y, mirror_across, mirror_down, colour, 0, 0, mask.width,
                  mask.height);
}

void png_write(png_canvas& canvas, const alpha_mask& font_image, int32_t x, int32_t y,
               bool mirror_across, bool mirror_down, uint32_t colour, int32_t source_x,
               int32_t source_y, int32_t width, int32_t height)
{
    draw_coverage(canvas, font_image, x, y, mirror_across, mirror_down, colour, source_x,
                  source_y, width, height);
}

// --- coverage masks ----------------------------------------------------------

alpha_mask::alpha_mask(const alpha_mask& other)
{
    alpha_mask_copy(*this, other);
}

alpha_mask& alpha_mask::operator=(const alpha_mask& other)
{
    return alpha_mask_assign(*this, other);
}

alpha_mask::~alpha_mask()
{
    alpha_mask_destroy(*this);
}

void alpha_mask_init(alpha_mask& mask)
{
    mask.width = 0;
    mask.height = 0;
    mask.data = nullptr;
}

// As with canvases, dst's old pointer is dropped without being freed, so dst must not own data
// yet.
void alpha_mask_copy(alpha_mask& dst, const alpha_mask& src)
{
    alpha_mask_init(dst);
    alpha_mask_assign(dst, src);
}

alpha_mask& alpha_mask_assign(alpha_mask& dst, const alpha_mask& src)
{
    if (&dst == &src)
        return dst;
    // Emptying dst first means an empty source needs no further work, and the new size is set only
    // once the data is in place.
    alpha_mask_destroy(dst);
    if (src.data == nullptr)
        return dst;
    const int64_t n = int64_t(src.width) * src.height;
    dst.data = new uint8_t[n];
    memcpy(dst.data, src.data, n);
    dst.width = src.width;
    dst.height = src.height;
    return dst;
}

void alpha_mask_destroy(alpha_mask& mask)
{
    delete[] mask.data;
    alpha_mask_init(mask);
}

void mask_init(alpha_mask& mask, int32_t width, int32_t height, uint8_t fill)
{
    // The old data goes before the size is checked, so a refused size leaves an empty mask and not
    // the previous one.
    alpha_mask_destroy(mask);
    const int64_t n = int64_t(width) * height;
    if (width <= 0 || height <= 0 || n > MASK_MAX_BYTES)
        return;
    mask.data = new uint8_t[n];
    memset(mask.data, fill, n);
    mask.width = width;
    mask.height = height;
}

alpha_mask mask_copy(const alpha_mask& source)
{
    return source;
}

// Assigning a mask to itself changes nothing, because alpha_mask_assign returns before it frees.
void mask_assign(alpha_mask& mask, const alpha_mask& source)
{
    alpha_mask_assign(mask, source);
}

void mask_free(alpha_mask& mask)
{
    alpha_mask_destroy(mask);
}

static bool inside(const alpha_mask& mask, int32_t x, int32_t y)
{
    return mask.data != nullptr && x >= 0 && y >= 0 && x < mask.width && y < mask.height;
}

uint8_t mask_get(const alpha_mask& mask, int32_t x, int32_t y)
{
    return inside(mask, x, y) ? mask.data[int64_t(y) * mask.width + x] : 0;
}

void mask_set(alpha_mask& mask, int32_t x, int32_t y, uint8_t value)
{
    if (inside(mask, x, y))
        mask.data[int64_t(y) * mask.width + x] = value;
}

void mask_row_run(alpha_mask& mask, int32_t x, int32_t y, int32_t count, uint8_t value)
{
    if (mask.data == nullptr || y < 0 || y >= mask.height || count <= 0)
        return;
    int64_t lo, hi;
    clip(x, count, mask.width, lo, hi);
    // The test is required: for a run wholly outside the mask hi - lo can be negative, and memset
    // would take it as an enormous size.
    if (lo < hi)
        memset(mask.data + int64_t(y) * mask.width + lo, value, hi - lo);
}

void mask_column_run(alpha_mask& mask, int32_t x, int32_t y, int32_t count, uint8_t value)
{
    if (mask.data == nullptr || x < 0 || x >= mask.width || count <= 0)
        return;
    int64_t lo, hi;
    clip(y, count, mask.height, lo, hi);
    // An empty range simply runs no iterations, so unlike the row version this needs no test of
    // its own.
    for (int64_t row = lo; row < hi; row++)
        mask.data[row * mask.width + x] = value;
}

// --- fonts -----------------------------------------------------------------

alpha_mask png_font(const str& png)
{
    alpha_mask mask;
    if (!has_png_signature(png))
        return mask;
    const uint8_t* p = str_data(png);
    const int64_t n = string_length(png);
    int64_t width = 0, height = 0;
    uint8_t coverage[256];
    int palette_entries = 0;
    str raw;
    // The most any strip can use, plus one byte to tell "too much".
    const int64_t raw_limit = FONT_MAX_PIXELS + 4096;
    for (int64_t at = 8;; ) {
        // The normal way out: once the other chunks are consumed, the 12-byte IEND is what
        // remains. The mask is built only here, so the order of PLTE and IDAT does not matter.
        if (n - at <= 16) {
            if (width == 0)
                return mask;
            // The IHDR check held the strip to FONT_MAX_PIXELS, which is below MASK_MAX_BYTES, so
            // mask_init accepts the size and data is not null in the loops below.
            mask_init(mask, static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
            // The data must be exactly one filter byte plus width indices per row. Output cut off
            // by raw_limit cannot match: (width + 1) * height is at most FONT_MAX_PIXELS + 4096,
            // and the cut output is longer than that.
            if (string_length(raw) != (width + 1) * height)
                return mask;
            const uint8_t* r = str_data(raw);
            for (int64_t y = 0; y < height; y++)
                for (int64_t x = 0; x < width; x++) {
                    // The + 1 steps over the row's filter byte. In a strip 4 wide, row 2 reads
                    // bytes 11 to 14.
                    const uint8_t index = r[(width + 1) * y + x + 1];
                    // Only the first palette_entries elements of coverage have been set, so a
                    // higher index must not be looked up; it counts as no ink.
                    mask.data[y * width + x] = index < palette_entries ? coverage[index] : 0;
                }
            return mask;
        }
        const int64_t length = be32_at(p + at);
        // Leads to the truncated case after the loop, which still returns a blank mask of the
        // right size if an IHDR was accepted.
        if (n - at < length + 8)
            break;
        const uint8_t* type = p + at + 4;
        const uint8_t* data = p + at + 8;
        if (memcmp(type, "IHDR", 4) == 0) {
            // The length is tested first so that data[8] to data[10] are known to be readable. A
            // break before any accepted IHDR leaves width 0 and so returns the empty mask.
            if (length < 13 || data[8] != 8 || data[9] != 3 || data[10] != 0)
                break;
            const int64_t w = be32_at(data);
            const int64_t h = be32_at(data + 4);
            if (w < 1 || w > 32768 || h < 1 || h > 4096 || w * h > FONT_MAX_PIXELS)
                break;
            width = w;
            height = h;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            // The cap matches the size of coverage, and dividing by 3 drops an incomplete last
            // entry, so the loop stays within the chunk.
            palette_entries = static_cast<int>(length / 3 > 256 ? 256 : length / 3);
            for (int i = 0; i < palette_entries; i++) {
                const uint8_t* e = data + 3 * i;
                // White sums to 765, and 766 / 3 is 255, giving coverage 0, so the result never
                // goes negative. Black gives 255, and grey 128 gives 255 - 385 / 3 = 127.
                coverage[i] = static_cast<uint8_t>(255 - (e[0] + e[1] + e[2] + 1) / 3);
            }
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // inflate_limited replaces raw, so with several IDAT chunks only the last one's output
            // counts.
            inflate_limited(idat_stream(png, at + 8, length), raw_limit, raw);
        }
        at += length + 12;
    }
    // Truncated: the size is known, the pixels are not.
    if (width != 0)
        mask_init(mask, static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
    return mask;
}

// Offsets from earlier calls are kept, and all widths are recomputed, since a new offset can fall
// inside what used to be one glyph.
void font_set_glyph_offsets(font_face& font, const font_glyph_offset* entries, int count)
{
    for (int i = 0; i < count; i++)
        if (!string_is_empty(entries[i].name))
            font.offsets[static_cast<uint8_t>(string_char_at(entries[i].name, 0))] = entries[i].offset;
    std::set<int32_t> all;
    for (const auto& [c, offset] : font.offsets)
        all.insert(offset);
    for (const auto& [c, offset] : font.offsets) {
        // upper_bound finds the next strictly larger offset, so characters sharing a glyph get the
        // same width and not 0. Offsets 0, 10, 10 and 25 in an image 40 wide give widths 10, 15,
        // 15 and 15.
        auto next = all.upper_bound(offset);
        const int64_t end = next == all.end() ? font.image.width : *next;
        font.widths[c] = static_cast<int32_t>(end - offset);
    }
}

int32_t font_text_width(const font_face& font, const str& text)
{
    int64_t width = 0;
    const uint8_t* p = str_data(text);
    for (int i = 0; i < string_length(text); i++) {
        // Each byte is looked up on its own, so a multi-byte character counts as several entries.
        auto w = font.widths.find(p[i]);
        if (w != font.widths.end())
            width += w->second;
    }
    return static_cast<int32_t>(width);
}

// The pointer refers into the map itself, so it must not be used after that entry is erased or the
// map is destroyed.
const font_face* font_find(const std::map<str, font_face>& fonts, const str& name)
{
    auto it = fonts.find(name);
    if (it != fonts.end())
        return &it->second;
    return fonts.empty() ? nullptr : &fonts.begin()->second;
}

void font_write_text(png_canvas& canvas, const font_face& font, const str& text, int32_t x,
                     int32_t y, uint32_t colour, const str& horizontal_align,
                     const str& vertical_align)
{
    const int32_t width = font_text_width(font, text);
    const int32_t height = font.image.height;
    // Kept in 64 bits because alignment and the advance per glyph can carry it beyond int32. An
    // alignment string that is not recognised leaves the given coordinate unchanged: with x 100
    // and a text 31 wide, "center" starts at 85.
    int64_t left = x;
    if (equals_cstr(horizontal_align, "center"))
        left = int64_t(x) - width / 2;
    else if (equals_cstr(horizontal_align, "right"))
        left = int64_t(x) - width;
    int64_t top = y;
    if (equals_cstr(vertical_align, "middle"))
        top = int64_t(y) - height / 2;
    else if (equals_cstr(vertical_align, "bottom"))
        top = int64_t(y) - height;
    const uint8_t* p = str_data(text);
    for (int i = 0; i < string_length(text); i++) {
        auto offset = font.offsets.find(p[i]);
        auto w = font.widths.find(p[i]);
        if (offset == font.offsets.end() || w == font.widths.end())
            continue;
        // Positions past the int32 range cannot show on any canvas.
        if (left > INT32_MAX || left < INT32_MIN || top > INT32_MAX || top < INT32_MIN)
            break;
        // Glyphs occupy the full height of the strip, so only the column changes. One that is
        // partly or wholly off the canvas is clipped in draw_coverage and still advances left.
        png_write(canvas, font.image, static_cast<int32_t>(left), static_cast<int32_t>(top), false,
                  false, colour, offset->second, 0, w->second, height);
        left += w->second;
    }
}
