// T.4 modified Huffman coding of the pages we send.
#include "media/fax/t4_encode.h"

#include <algorithm>
#include <cstring>
#include "core/format.h"
#include "media/fax/t4_codes.h"
#include "runtime/log.h"

namespace {

constexpr int LINE_DATA_BITS = 180;

void put_eol(bit_writer& w)
{
    bit_writer_put_zeros(w, 11);
    bit_writer_put_bit(w, 1);
}

// Pixels of colour (1 black) from column x on, to the row's end. Reads the
// bytes that bitmap_pixel reads, eight pixels at a time: a page is about
// two million pixels, most of them in long white runs.
int run_length(const t4_encoder& e, const uint8_t* bits, int64_t row_start, int x, int colour)
{
    int64_t length = string_length(e.bitmap);
    uint8_t other = colour != 0 ? 0xFF : 0x00; // xor: pixels of the other colour become 1
    uint64_t other64 = colour != 0 ? ~0ULL : 0;
    int64_t row_end = std::min<int64_t>(row_start + e.width / 8, length);
    int pos = x;
    while (pos < e.width) {
        int64_t index = row_start + pos / 8;
        if (index < 0 || index >= length) {
            // outside the bitmap every pixel is white
            if (colour != 0)
                break;
            pos = e.width;
            break;
        }
        int shift = pos % 8;
        if (index + 8 <= row_end) {
            uint64_t word;
            memcpy(&word, bits + index, 8);
            // the pixel at pos in the top bit; the low shift bits are past the word
            word = (__builtin_bswap64(word) ^ other64) << shift;
            if (word == 0) {
                pos += 64 - shift;
                continue;
            }
            pos += __builtin_clzll(word);
            break;
        }
        uint8_t byte = static_cast<uint8_t>((bits[index] ^ other) << shift);
        if (byte == 0) {
            pos += 8 - shift;
            continue;
        }
        pos += __builtin_clz(byte) - 24;
        break;
    }
    return (pos < e.width ? pos : e.width) - x;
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
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(str_peek(e.bitmap));
    int64_t row_start = static_cast<int64_t>(row) * (e.width / 8);
    while (x < e.width) {
        int run = run_length(e, bits, row_start, x, colour);
        if (logging) {
            str line;
            str_format2(line, "Run length %s for %s", format_arg_string(str_from_int(run)),
                        format_arg_cstr(colour == 0 ? "white" : "black"));
            log_add_message_global(LOG_MEDIA, 1, 0, line, empty_str);
        }
        bool white = colour == 0;
        const str* terminating = white ? t4_white_terminating_codes : t4_black_terminating_codes;
        const code_word* terminating_words = white ? t4_white_terminating_words : t4_black_terminating_words;
        const str* makeup = white ? t4_white_makeup_codes : t4_black_makeup_codes;
        const code_word* makeup_words = white ? t4_white_makeup_words : t4_black_makeup_words;
        x += run;
        // T.4 4.1.2: a run beyond the last make-up code repeats the 2560 code.
        for (; run > 2623; run -= 2560) {
            bit_writer_put_code(w, makeup, makeup_words, T4_MAKEUP_CODES - 1);
            data_bits += makeup_words[T4_MAKEUP_CODES - 1].length;
        }
        if (run > 63) {
            int index = (run - 64) / 64;
            bit_writer_put_code(w, makeup, makeup_words, index);
            data_bits += makeup_words[index].length;
        }
        bit_writer_put_code(w, terminating, terminating_words, run % 64);
        data_bits += terminating_words[run % 64].length;
        colour ^= 1;
    }
    if (data_bits < LINE_DATA_BITS)
        bit_writer_put_zeros(w, LINE_DATA_BITS - data_bits);
}

str t4_encode_page(t4_encoder& e)
{
    // At least 24 bytes a line; text pages take about twice that.
    reserve(e.writer.output, string_length(e.writer.output) + 48 * (e.height > 0 ? e.height : 0) + 16);
    for (int row = 0; row < e.height; row++)
        t4_encode_line(e, row);
    for (int i = 0; i < 6; i++)
        put_eol(e.writer);
    bit_writer_flush(e.writer);
    return e.writer.output;
}
