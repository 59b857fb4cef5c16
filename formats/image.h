// The two in-memory image records of the chart and bitmap writers: the
// palette image written as BMP and the true-colour (grey with alpha) image
// written as PNG. Each owns exactly two texts.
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
