// T.4 modified Huffman coding of the pages we send.
#include "media/fax/t4_encode.h"

#include "core/format.h"
#include "media/fax/t4_codes.h"
#include "runtime/log.h"

namespace {

constexpr int LINE_DATA_BITS = 180;

void put_eol(bit_writer& w)
{
    for (int i = 0; i < 11; i++)
        bit_writer_put_bit(w, 0);
    bit_writer_put_bit(w, 1);
}

// Pixels of colour (1 black) from column x on, to the row's end.
int run_length(const t4_encoder& e, int row, int x, int colour)
{
    int n = 0;
    while (x + n < e.width && bitmap_pixel(e, x + n, row) == colour)
        n++;
    return n;
}

} // namespace

int bitmap_pixel(const t4_encoder& image, int x, int y)
{
    int64_t index = static_cast<int64_t>(y) * (image.width / 8) + x / 8;
    if (x < 0 || index < 0 || index >= string_length(image.bitmap))
        return 0;
    return (str_peek_nonempty(image.bitmap)[index] & (0x80 >> (x % 8))) != 0;
}

void t4_encoder_init(t4_encoder& e, const str& bitmap, int width, int height)
{
    e.bitmap = bitmap;
    int64_t want = static_cast<int64_t>((width + 7) / 8) * (height > 0 ? height : 0);
    int have = string_length(e.bitmap);
    if (want > have) {
        str white = str_fill_byte(0, static_cast<int>(want - have));
        append(e.bitmap, white);
    }
    e.width = width;
    e.height = height;
    bit_writer_init(e.writer);
}

void t4_encode_line(t4_encoder& e, int row)
{
    bit_writer& w = e.writer;
    put_eol(w);
    int colour = 0; // white first
    int x = 0;
    int data_bits = 0;
    bool logging = log_enabled(LOG_MEDIA, 1);
    while (x < e.width) {
        int run = run_length(e, row, x, colour);
        if (logging) {
            str line;
            str_format2(line, "Run length %s for %s", format_arg_string(str_from_int(run)),
                        format_arg_cstr(colour == 0 ? "white" : "black"));
            log_add_message_global(LOG_MEDIA, 1, 0, line, empty_str);
        }
        const str* terminating = colour == 0 ? t4_white_terminating_codes : t4_black_terminating_codes;
        const str* makeup = colour == 0 ? t4_white_makeup_codes : t4_black_makeup_codes;
        x += run;
        // T.4 4.1.2: a run beyond the last make-up code repeats the 2560 code.
        for (; run > 2623; run -= 2560) {
            bit_writer_put_code(w, makeup, T4_MAKEUP_CODES, T4_MAKEUP_CODES - 1);
            data_bits += string_length(makeup[T4_MAKEUP_CODES - 1]);
        }
        if (run > 63) {
            int index = (run - 64) / 64;
            bit_writer_put_code(w, makeup, T4_MAKEUP_CODES, index);
            data_bits += string_length(makeup[index]);
        }
        bit_writer_put_code(w, terminating, T4_TERMINATING_CODES, run % 64);
        data_bits += string_length(terminating[run % 64]);
        colour ^= 1;
    }
    for (; data_bits < LINE_DATA_BITS; data_bits++)
        bit_writer_put_bit(w, 0);
}

str t4_encode_page(t4_encoder& e)
{
    for (int row = 0; row < e.height; row++)
        t4_encode_line(e, row);
    for (int i = 0; i < 6; i++)
        put_eol(e.writer);
    bit_writer_flush(e.writer);
    return e.writer.output;
}
