// The image records with their BMP and PNG writers, and the PNG chunk and
// checksum helpers; copies of a record share their planes through str.
#include "formats/image.h"

#include <cstring>

#include "formats/deflate.h"

// Keeps two kinds of image in memory and turns them into file bytes. A record needs its size
// before pixels are set, because sizing allocates the zeroed data that the setters write into and
// that the encoders measure again before reading. The BMP side puts a header in front of the
// pixels, either packed as stored or expanded to four bytes each. The PNG side builds raw
// scanlines, compresses them and wraps the parts with png_chunk, whose checksum comes from lookup
// tables built once at start-up.
void bmp_image_init(bmp_image& image)
{
    image.width = 0;
    image.height = 0;
    image.bits = 0;
    image.stride = 0;
    str_clear(image.pixels);
    str_clear(image.palette);
}

bmp_image& bmp_image_assign(bmp_image& dst, const bmp_image& src)
{
    dst.width = src.width;
    dst.height = src.height;
    dst.bits = src.bits;
    dst.stride = src.stride;
    dst.pixels = src.pixels;
    dst.palette = src.palette;
    return dst;
}

void bmp_image_copy(bmp_image& dst, const bmp_image& src)
{
    bmp_image_assign(dst, src);
}

// Releases the two texts only; width, height, bits and stride keep their values, so the record has
// to be initialised or sized again before further use.
void bmp_image_destroy(bmp_image& image)
{
    cleanup(image.palette);
    cleanup(image.pixels);
}

void grey_alpha_image_init(grey_alpha_image& image)
{
    image.width = 0;
    image.height = 0;
    str_clear(image.grey);
    str_clear(image.alpha);
}

void rgb_image_init(grey_alpha_image& image)
{
    grey_alpha_image_init(image);
}

grey_alpha_image& grey_alpha_image_assign(grey_alpha_image& dst, const grey_alpha_image& src)
{
    dst.width = src.width;
    dst.height = src.height;
    dst.grey = src.grey;
    dst.alpha = src.alpha;
    return dst;
}

void grey_alpha_image_copy(grey_alpha_image& dst, const grey_alpha_image& src)
{
    grey_alpha_image_assign(dst, src);
}

void grey_alpha_image_destroy(grey_alpha_image& image)
{
    cleanup(image.alpha);
    cleanup(image.grey);
}

// --- palette image -----------------------------------------------------------

// Pixel data past this stays empty: the writers and scripts never need it.
static const int64_t BMP_MAX_BYTES = int64_t(1) << 30;

void bmp_image_size(bmp_image& image, int32_t width, int32_t height, int32_t bits)
{
    image.width = width;
    image.height = height;
    image.bits = bits;
    // Other depths leave the palette as it was, so entries from an earlier size survive. At 4 bits
    // the palette is 4 << 4 = 64 bytes, at 8 bits 1024.
    if (bits > 1 && bits <= 23)
        image.palette = str_fill_byte(0, 4 << bits);
    // Bits are rounded up to whole 32-bit words, then counted as bytes: width 5 at 4 bits is 20
    // bits, (20 + 31) / 32 = 1 word, so 4 bytes.
    int64_t stride = (int64_t(width) * bits + 31) / 32 * 4;
    int64_t bytes = stride * height;
    if (width < 0 || height < 0 || bits < 0 || stride > BMP_MAX_BYTES || bytes > BMP_MAX_BYTES) {
        // The refused width and height stay stored. The empty pixel data is what stops
        // bmp_set_pixels, which finds its offset at or past the length 0.
        image.stride = 0;
        str_clear(image.pixels);
        return;
    }
    image.stride = static_cast<int32_t>(stride);
    image.pixels = str_fill_byte(0, static_cast<int>(bytes));
}

void bmp_set_palette(bmp_image& image, int32_t index, int32_t b0, int32_t b1, int32_t b2)
{
    if (index < 0 || index >= (1 << 24))
        return;
    int at = index * 4;
    // Growing comes before the pointer is taken, since append may replace the block. Index 300
    // needs 301 * 4 = 1204 bytes, so a 1024-byte palette gains 180 zero bytes.
    if (string_length(image.palette) < at + 4)
        append(image.palette, str_fill_byte(0, at + 4 - string_length(image.palette)));
    char* p = str_writable_data(image.palette) + at;
    p[0] = static_cast<char>(b0);
    p[1] = static_cast<char>(b1);
    p[2] = static_cast<char>(b2);
    p[3] = static_cast<char>(255);
}

void bmp_set_pixels(bmp_image& image, int32_t x, int32_t y, int32_t colour, int32_t count)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || image.bits != 4)
        return;
    int64_t length = string_length(image.pixels);
    // Two pixels share a byte, so column 3 of row 2 with stride 4 is at 2 * 4 + 1 = 9. The 64-bit
    // offset cannot wrap while the loop below adds strides.
    int64_t at = int64_t(y) * image.stride + x / 2;
    if (count <= 0 || at >= length)
        return;
    char* p = str_writable_data(image.pixels);
    uint8_t nibble = colour & 15;
    for (int32_t k = 0; k < count && at < length; k++, at += image.stride) {
        uint8_t b = static_cast<uint8_t>(p[at]);
        // An odd column is the low nibble and an even one the high nibble; the mask keeps the
        // neighbouring pixel. Colour 2 at column 0 turns 0x01 into 0x21.
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | nibble)
                    : static_cast<uint8_t>((b & 0x0F) | (nibble << 4));
        p[at] = static_cast<char>(b);
        // Without a positive stride the offset would not advance, and the loop would rewrite one
        // byte count times.
        if (image.stride <= 0)
            break;
    }
}

static void put_le16(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}

// Shifts fix the byte order whatever the machine uses: 0x01020304 is stored as 04 03 02 01.
static void put_le32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<char>(v >> (8 * i));
}

// Header fields shared by both forms: the file header and the start of the
// information header.
static void bmp_header_start(char* h, uint32_t file_size, uint32_t data_offset, uint32_t info_size,
                             const bmp_image& image, uint32_t bits)
{
    // The caller passes a zeroed buffer of at least 54 bytes; fields not written here or by the
    // caller, such as the reserved ones at offset 6, rely on that zero fill.
    h[0] = 'B';
    h[1] = 'M';
    put_le32(h + 2, file_size);
    put_le32(h + 10, data_offset);
    put_le32(h + 14, info_size);
    put_le32(h + 18, static_cast<uint32_t>(image.width));
    // A positive height means that rows run from the bottom up, which is why row 0 of the pixel
    // data is the bottom line of the picture.
    put_le32(h + 22, static_cast<uint32_t>(image.height));
    put_le16(h + 26, 1);
    put_le16(h + 28, bits);
}

static str bmp_encode_4bit(const bmp_image& image)
{
    const int palette_bytes = string_length(image.palette);
    const int pixel_bytes = string_length(image.pixels);
    str out = str_fill_byte(0, 54);
    char* h = str_writable_data(out);
    // The pixel data starts after 14 + 40 header bytes and the palette. A 1 x 1 image has a
    // 64-byte palette and one 4-byte row: offset 118, file size 122.
    bmp_header_start(h, 54u + palette_bytes + pixel_bytes, 54u + palette_bytes, 40, image, 4);
    put_le32(h + 38, 3780);
    put_le32(h + 42, 3780);
    put_le32(h + 46, 16);
    put_le32(h + 50, 16);
    // The header must be complete by now, because h may no longer point into out once append has
    // grown it.
    append(out, image.palette);
    append(out, image.pixels);
    return out;
}

static str bmp_encode_8bit(const bmp_image& image)
{
    // Each stored byte becomes four, so an image that bmp_image_size accepted can still be too
    // large here: 20000 x 20000 holds 400 MB of indices but would need 1.6 GB, and gives an empty
    // text.
    const int64_t pixel_bytes = int64_t(image.width) * image.height * 4;
    if (pixel_bytes + 122 > BMP_MAX_BYTES)
        return str();
    str out = str_fill_byte(0, static_cast<int>(122 + pixel_bytes));
    char* h = str_writable_data(out);
    bmp_header_start(h, static_cast<uint32_t>(122 + pixel_bytes), 122, 108, image, 32);
    put_le32(h + 30, 3);
    put_le32(h + 34, static_cast<uint32_t>(pixel_bytes));
    put_le32(h + 38, 2835);
    put_le32(h + 42, 2835);
    static const uint8_t masks[] = {
        0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0xFF, 0x20, 0x6E, 0x69, 0x57,
    };
    // The 20 bytes fill offsets 54 to 73; the remaining 48 bytes of the header stay zero from the
    // fill.
    memcpy(h + 54, masks, sizeof masks);
    const uint8_t* index = str_data(image.pixels);
    const uint8_t* palette = str_data(image.palette);
    const int palette_bytes = string_length(image.palette);
    char* p = h + 122;
    for (int32_t row = 0; row < image.height; row++) {
        // Rows are found through the stride, so padding bytes are skipped: at width 3 and stride 4
        // the fourth byte of a row is not read. The output needs no padding, as four bytes a pixel
        // already end on a multiple of 4.
        const uint8_t* line = index + int64_t(row) * image.stride;
        for (int32_t x = 0; x < image.width; x++, p += 4) {
            int at = line[x] * 4;
            // An index beyond the palette leaves its pixel at four zero bytes. Index 7 reads bytes
            // 28 to 31, so it needs a palette of at least 32 bytes.
            if (at + 4 <= palette_bytes)
                memcpy(p, palette + at, 4);
        }
    }
    return out;
}

str bmp_encode(const bmp_image& image)
{
    if (image.bits != 4 && image.bits != 8)
        return str();
    // The stored data must be what the size says, else rows would be read
    // past its end.
    int64_t stride = (int64_t(image.width) * image.bits + 31) / 32 * 4;
    // The encoders index by width, height and stride without further checks and depend on this
    // test. It also catches fields changed by hand after sizing.
    if (image.width < 0 || image.height < 0 || image.stride != stride ||
        string_length(image.pixels) != stride * image.height)
        return str();
    return image.bits == 4 ? bmp_encode_4bit(image) : bmp_encode_8bit(image);
}

// --- grey image with alpha -------------------------------------------------

static const int64_t GREY_ALPHA_MAX_PIXELS = int64_t(1) << 28;

void grey_alpha_image_size(grey_alpha_image& image, int32_t width, int32_t height)
{
    int64_t n = int64_t(width) * height;
    // Unlike the palette image, a refused size is replaced before anything is stored, so the
    // numbers and both planes still agree. With n at most 2^28, the h + 2 * n scanline bytes in
    // png_encode fit an int.
    if (width < 0 || height < 0 || n > GREY_ALPHA_MAX_PIXELS) {
        width = 0;
        height = 0;
        n = 0;
    }
    image.width = width;
    image.height = height;
    image.grey = str_fill_byte(0, static_cast<int>(n));
    image.alpha = str_fill_byte(0, static_cast<int>(n));
}

// Both sets of names work on the same record type, so an image sized through one can be filled
// through the other.
void rgb_image_size(grey_alpha_image& image, int32_t width, int32_t height)
{
    grey_alpha_image_size(image, width, height);
}

void grey_alpha_set_pixels(grey_alpha_image& image, int32_t x, int32_t y, int32_t grey, int32_t alpha)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return;
    int at = y * image.width + x;
    // Both planes are tested before either is written, so a pixel changes in both or in neither.
    if (at >= string_length(image.grey) || at >= string_length(image.alpha))
        return;
    str_writable_data(image.grey)[at] = static_cast<char>(grey);
    str_writable_data(image.alpha)[at] = static_cast<char>(alpha);
}

void rgb_set_pixels(grey_alpha_image& image, int32_t x, int32_t y, int32_t grey, int32_t alpha)
{
    grey_alpha_set_pixels(image, x, y, grey, alpha);
}

static str png_header(int32_t width, int32_t height, uint8_t colour_type)
{
    str ihdr = be32_bytes(static_cast<uint32_t>(width));
    append(ihdr, be32_bytes(static_cast<uint32_t>(height)));
    // Bit depth 8 and the colour type, then compression, filter method and interlace, all 0. With
    // the two sizes this makes the 13 bytes of IHDR.
    const uint8_t rest[] = { 8, colour_type, 0, 0, 0 };
    append_bytes(ihdr, rest, sizeof rest);
    str out = png_signature();
    append(out, png_chunk("IHDR", ihdr));
    return out;
}

str png_encode(const grey_alpha_image& image)
{
    const int32_t w = image.width;
    const int32_t h = image.height;
    str out = png_header(w, h, 4);
    const int64_t n = int64_t(w) * h;
    // The loops read n bytes from each plane, so both lengths must match exactly. Otherwise no
    // IDAT chunk is added; png_idat_data must not be given an empty text.
    if (w > 0 && h > 0 && string_length(image.grey) == n && string_length(image.alpha) == n) {
        str raw;
        // Each scanline is a filter byte 0 (no filter) followed by grey and alpha pairs. A 1 x 1
        // image with grey 0 and alpha 255 gives 00 00 FF.
        char* p = writable(raw, static_cast<int>(int64_t(h) * (1 + 2 * int64_t(w))));
        const uint8_t* grey = str_data(image.grey);
        const uint8_t* alpha = str_data(image.alpha);
        for (int32_t y = 0; y < h; y++) {
            *p++ = 0;
            const int64_t row = int64_t(y) * w;
            for (int32_t x = 0; x < w; x++) {
                *p++ = static_cast<char>(grey[row + x]);
                *p++ = static_cast<char>(alpha[row + x]);
            }
        }
        append(out, png_chunk("IDAT", png_idat_data(raw)));
    }
    append(out, png_chunk("IEND", str()));
    return out;
}

// --- PNG pieces ------------------------------------------------------------

str png_signature()
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    return str_from_bytes(signature, sizeof signature);
}

str png_chunk(const char* type, const str& data)
{
    str out = be32_bytes(static_cast<uint32_t>(string_length(data)));
    append_bytes(out, type, 4);
    append(out, data);
    // The checksum runs on from the type into the data and leaves the length field out. Empty data
    // returns the running value unchanged, as in IEND.
    uint32_t crc = png_crc32_update(0, reinterpret_cast<const uint8_t*>(type), 4);
    crc = png_crc32_update(crc, str_data(data), string_length(data));
    append(out, be32_bytes(crc));
    return out;
}

str png_idat_data(const str& raw)
{
    return zlib_compress(raw);
}

namespace {
struct crc_table {
    uint32_t entry[8][256];
    crc_table()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][n] = c;
        }
        // Slicing by eight: table k advances a byte k positions further.
        for (int k = 1; k < 8; k++)
            for (uint32_t n = 0; n < 256; n++)
                entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 255];
    }
};
const crc_table crc_tables;
}

uint32_t png_crc32_update(uint32_t crc, const uint8_t* p, int64_t n)
{
    const auto& t = crc_tables.entry;
    // Undoing the final inversion of the previous call lets a checksum continue over split input;
    // a first call passes 0 and starts from all ones.
    uint32_t c = ~crc;
    while (n >= 8) {
        uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        // The old checksum is used up by the first four bytes. Byte 0 has seven bytes after it and
        // takes table 7, byte 7 has none and takes table 0.
        c = t[7][lo & 255] ^ t[6][(lo >> 8) & 255] ^ t[5][(lo >> 16) & 255] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    // Handles the last 0 to 7 bytes singly: 13 bytes are one round of eight and five steps here.
    while (n-- > 0)
        c = t[0][(c ^ *p++) & 255] ^ (c >> 8);
    return ~c;
}

uint32_t png_crc32(const str& bytes)
{
    return png_crc32_update(0, str_data(bytes), string_length(bytes));
}

str be32_bytes(uint32_t value)
{
    return str_from_4chars(static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value));
}

str le32_bytes(uint32_t value)
{
    return str_from_4chars(static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24));
}
