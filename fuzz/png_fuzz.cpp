// libFuzzer target for the two PNG readers of the canvas: any bytes (with
// the PNG signature put in front when the first byte is odd, so the chunk
// walks are reached at once) go through png_insert and png_font, and the
// results are drawn, so a size that does not match its data shows up
// under AddressSanitizer. `make fuzz` builds it; run it as
//   build/fuzz/png_fuzz -max_total_time=600 -max_len=100000
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "formats/canvas.h"
#include "formats/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    str input;
    if (data[0] & 1)
        input = png_signature();
    append_bytes(input, data + 1, static_cast<int>(size - 1));

    png_canvas image;
    png_insert(image, input);
    if ((image.pixels == nullptr) != (image.width == 0) || image.width * int64_t(image.height) > PNG_INSERT_MAX_PIXELS)
        abort();
    png_canvas target;
    png_size(target, 16, 16);
    image_copy_pixels(target, image, -3, -3, 2, 1);

    alpha_mask font = png_font(input);
    if ((font.data == nullptr) != (font.width == 0) || font.width > 32768 || font.height > 4096)
        abort();
    canvas_draw_mask(target, font, -1, 2, true, false, 0x80402010u);
    png_write(target, font, 3, -2, false, true, 0xFFFFFF80u, font.width / 2, 1, font.width, 5);
    return 0;
}
