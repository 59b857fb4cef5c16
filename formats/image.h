// The two in-memory image records of the chart and bitmap writers: the
// palette image written as BMP and the grey image with alpha written as
// PNG, with the chunk and checksum helpers that both PNG writers share.
// Each record owns exactly two texts. Nothing here logs or fails loudly:
// an image that cannot be written gives an empty result.
#pragma once
#include <cstdint>
#include "core/str.h"

// Palette image (BMP writer).
struct bmp_image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;   // bits per pixel, 4 or 8
    int32_t stride = 0; // row stride in bytes
    str pixels;         // stride x height bytes, row 0 first
    str palette;        // 4 bytes per entry: blue, green, red, 255
};

// True-colour image (PNG writer): grey and alpha planes, row 0 on top.
struct grey_alpha_image {
    int32_t width = 0;
    int32_t height = 0;
    str grey;  // width x height bytes, row-major
    str alpha; // width x height bytes, same order
};

// Every number 0, both texts empty.
void bmp_image_init(bmp_image& image);
void bmp_image_copy(bmp_image& dst, const bmp_image& src);
bmp_image& bmp_image_assign(bmp_image& dst, const bmp_image& src);
// The palette, then the pixel data.
void bmp_image_destroy(bmp_image& image);

// Width and height 0, both planes empty.
void rgb_image_init(grey_alpha_image& image);
void grey_alpha_image_init(grey_alpha_image& image);
void grey_alpha_image_copy(grey_alpha_image& dst, const grey_alpha_image& src);
grey_alpha_image& grey_alpha_image_assign(grey_alpha_image& dst, const grey_alpha_image& src);
// The alpha plane, then the grey plane.
void grey_alpha_image_destroy(grey_alpha_image& image);

// --- palette image -----------------------------------------------------------

// Stores the size and bits per pixel. For 1 < bits <= 23 the palette
// becomes 2^bits zeroed 4-byte entries; the stride is the row length
// rounded up to 4 bytes and the pixel data becomes stride x height zero
// bytes. A negative size, or one whose data would pass 1 GiB, leaves the
// pixel data empty (so nothing can be set and nothing is written).
void bmp_image_size(bmp_image& image, int32_t width, int32_t height, int32_t bits);
// Entry index becomes blue b0, green b1, red b2 (low 8 bits) and 255; an
// index past the end grows the palette with zeroed entries, a negative one
// is ignored.
void bmp_set_palette(bmp_image& image, int32_t index, int32_t b0, int32_t b1, int32_t b2);
// 4-bit images only: count pixels of column x from row y towards higher
// rows (upwards in the picture) take the colour index (low 4 bits),
// stopping at the end of the pixel data. Nothing for a point outside.
void bmp_set_pixels(bmp_image& image, int32_t x, int32_t y, int32_t colour, int32_t count);
// The BMP file: 4 bits per pixel behind a 54-byte header with the palette,
// or 8-bit indices expanded to 32-bit pixels (the palette's four bytes,
// the fourth as alpha) behind a 122-byte header with bit-field masks.
// Empty for any other bits value and for an image whose pixel data does
// not match its size.
str bmp_encode(const bmp_image& image);

// --- grey image with alpha -------------------------------------------------

// Stores the size; both planes become width x height zero bytes
// (transparent black). A negative size or one past 2^28 pixels gives 0 x 0.
void grey_alpha_image_size(grey_alpha_image& image, int32_t width, int32_t height);
void rgb_image_size(grey_alpha_image& image, int32_t width, int32_t height);
// Sets grey and alpha (low 8 bits) of pixel (x, y); nothing outside.
void grey_alpha_set_pixels(grey_alpha_image& image, int32_t x, int32_t y, int32_t grey, int32_t alpha);
void rgb_set_pixels(grey_alpha_image& image, int32_t x, int32_t y, int32_t grey, int32_t alpha);
// The PNG file, colour type 4 (grey and alpha, 8 bits each). A 0 x 0
// image gives the signature, IHDR with width and height 0, and IEND (45
// bytes, which strict readers refuse).
str png_encode(const grey_alpha_image& image);

// --- PNG pieces ------------------------------------------------------------

// The 8-byte PNG signature.
str png_signature();
// One chunk: big-endian data length, the 4-character type, the data, and
// the CRC-32 over type and data.
str png_chunk(const char* type, const str& data);
// The IDAT data of raw scanlines: their zlib_compress (formats/deflate.h),
// whose final block readers want, since deflate_buffer ends like a sync
// flush. Raw must not be empty.
str png_idat_data(const str& raw);
// CRC-32 of ISO 3309 as PNG prescribes it (zlib's crc32).
uint32_t png_crc32(const str& bytes);
uint32_t png_crc32_update(uint32_t crc, const uint8_t* p, int64_t n);
str be32_bytes(uint32_t value);
str le32_bytes(uint32_t value);
