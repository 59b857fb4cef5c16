// T.4 one-dimensional (modified Huffman) coding of a page bitmap, for
// sending faxes. Each row is an EOL, the alternating white and black runs
// starting with white, and fill up to 180 data bits (so every coded line
// takes at least 192 bits: 20 ms at 9600 bit/s); the page ends with RTC.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "media/fax/fax_bits.h"

// The page and its coder. The page is its own image for bitmap_pixel.
struct t4_encoder {
    str bitmap;         // rows of width / 8 bytes; MSB is the leftmost pixel; 1 black
    int32_t width = 0;  // pixels per row, a multiple of 8 (faxes: 1728)
    int32_t height = 0; // rows (faxes: 1145)
    bit_writer writer;  // the coded bytes
};

// Stores the page; a bitmap shorter than ((width + 7) / 8) * height bytes is
// extended with white rows (never cut). Empties the output.
void t4_encoder_init(t4_encoder& e, const str& bitmap, int width, int height);
// Codes every row, then RTC (six EOLs), fills the last byte with 0 bits and
// returns the coded bytes.
str t4_encode_page(t4_encoder& e);
// One row: EOL, runs, fill. A row starting with black begins with a white
// run of 0; a run above 2623 pixels repeats the 2560 make-up code. Logs "Run length %s for %s" (MEDIA 1, global) when that is on.
void t4_encode_line(t4_encoder& e, int row);

// Bit 0x80 >> (x mod 8) of byte y * (width / 8) + x / 8 of the bitmap: 1 for
// black; 0 for any position whose byte lies outside the bitmap.
int bitmap_pixel(const t4_encoder& image, int x, int y);
