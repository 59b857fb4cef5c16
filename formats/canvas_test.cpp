// The canvas rules (blending, fills, copies, masks), PNG output read back
// by the reference readers, PNG input including hostile files, and fonts.
#include "formats/canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

#include "core/test_util.h"
#include "formats/deflate.h"
#include "formats/image.h"
#include "formats/image_test_util.h"

namespace {

// Tests the canvas by comparing packed pixels with results worked out by hand, and the font strip
// reader with known coverage bytes. Small builders assemble PNG files byte by byte, so a header
// can promise something the data does not hold, and canvas_bytes flattens a canvas for comparison
// with other decoders. Canvases go out through png_serialize and come back through outside readers
// and png_insert; strips go through png_font into a mask that a font_face then draws from. Several
// tests reuse one canvas or mask across steps, so each step starts from what the one before left
// behind.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return pack_rgba(r, g, b, a);
}

// Nothing is checked here: the header fields go out as given even when raw does not match them,
// which is how the refusal and short-data cases are made. raw must already hold a filter byte
// before each row. An empty raw leaves out the IDAT chunk altogether.
str png_file(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace,
             const std::string& raw, const std::string& extra_chunks = "")
{
    str ihdr = be32_bytes(width);
    append(ihdr, be32_bytes(height));
    // The IHDR data ends with depth, colour type, compression method, filter method and interlace.
    // The two methods are 0, the only values PNG defines, which brings the data to 13 bytes.
    const uint8_t rest[] = { depth, colour, 0, 0, interlace };
    append_bytes(ihdr, rest, sizeof rest);
    str out = png_signature();
    append(out, png_chunk("IHDR", ihdr));
    // Extra chunks go between IHDR and IDAT because PNG wants the palette before the image data.
    append(out, from_std(extra_chunks));
    if (!raw.empty())
        append(out, png_chunk("IDAT", png_idat_data(from_std(raw))));
    append(out, png_chunk("IEND", str()));
    return out;
}

// An indexed-colour strip: palette entries as (R, G, B), one index a pixel.
str font_file(int width, int height, const std::vector<std::array<int, 3>>& palette,
              const std::vector<uint8_t>& indices)
{
    std::string plte;
    for (const auto& e : palette)
        for (int c : e)
            plte += static_cast<char>(c);
    std::string raw;
    for (int y = 0; y < height; y++) {
        // Each row starts with filter type 0, so the indices after it are stored as they are. A
        // strip 3 wide and 2 high therefore gives 2 * (1 + 3) = 8 raw bytes.
        raw += '\0';
        for (int x = 0; x < width; x++)
            raw += static_cast<char>(indices[y * width + x]);
    }
    // Depth 8 with colour type 3 is one palette index a byte. indices must hold at least width *
    // height entries, as the loop above reads them without a check.
    return png_file(width, height, 8, 3, 0, raw, to_std(png_chunk("PLTE", from_std(plte))));
}

// Gives rows from the top down with four bytes a pixel in R, G, B, A order, the layout of
// unfiltered 8-bit RGBA, so the string can be compared directly with what another decoder returns.
std::string canvas_bytes(const png_canvas& c)
{
    std::string out;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            // Red sits in the top byte and alpha in the lowest. Shifting the bytes out one by one
            // keeps the order the same whatever the machine's byte order.
            uint32_t p = canvas_pixel(c, x, y);
            out += static_cast<char>(p >> 24);
            out += static_cast<char>(p >> 16);
            out += static_cast<char>(p >> 8);
            out += static_cast<char>(p);
        }
    return out;
}

} // namespace

TEST(Canvas, PutPixelBlendRule)
{
    const uint32_t white = rgba(255, 255, 255, 255);
    // The expected values use integer division that drops the remainder, step by step. For
    // translucent over translucent the alpha is 100 + 100 * 155 / 255 = 160, the red 155 * 78 /
    // 160 = 75 and the blue 20000 / 160 = 125. Rounding, or dividing in another order, could move
    // a channel by one.
    static const struct {
        const char* name;
        uint32_t under, over, want;
    } rows[] = {
        { "alpha 128 over 0 stays as it is", 0, rgba(10, 200, 30, 128), rgba(10, 200, 30, 128) },
        { "alpha 128 over white", white, rgba(10, 200, 30, 128),
          rgba((10 * 128 + 127 * 255) / 255, (200 * 128 + 127 * 255) / 255,
               (30 * 128 + 127 * 255) / 255, 255) },
        { "opaque replaces", rgba(1, 2, 3, 4), rgba(9, 8, 7, 255), rgba(9, 8, 7, 255) },
        { "alpha 0 changes nothing", rgba(1, 2, 3, 4), rgba(9, 8, 7, 0), rgba(1, 2, 3, 4) },
        { "translucent over translucent", rgba(200, 0, 0, 100), rgba(0, 0, 200, 100),
          rgba((0 * 100 + 155 * (200 * 100 / 255)) / 160, 0, (200 * 100) / 160, 100 + 100 * 155 / 255) },
        // 255 * 1 + 254 * 1 would wrap to 253 in a byte.
        { "faint over faint saturates", rgba(255, 255, 255, 1), rgba(255, 0, 0, 1), rgba(255, 254, 254, 1) },
        { "black with alpha over 0 is 0 no longer", 0, rgba(0, 0, 0, 1), rgba(0, 0, 0, 1) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        png_canvas c;
        png_size(c, 1, 1);
        // The lower pixel is stored directly, since drawing it would send it through the very
        // blend under test.
        c.pixels[0] = r.under;
        canvas_put_pixel(c, 0, 0, r.over);
        EXPECT_EQ(canvas_pixel(c, 0, 0), r.want);
        // One write past the right edge and one above the top must both be dropped. The check
        // after them shows that neither lands on the only pixel, and reading outside gives 0.
        canvas_put_pixel(c, 1, 0, r.over);
        canvas_put_pixel(c, 0, -1, r.over);
        EXPECT_EQ(canvas_pixel(c, 0, 0), r.want);
        EXPECT_EQ(canvas_pixel(c, 1, 0), 0u);
    }
}

TEST(Canvas, SizeFillAndCopy)
{
    png_canvas c;
    png_create(c);
    EXPECT_EQ(c.pixels, nullptr);
    // Sizes that must leave an empty canvas: zero or negative sides, and products too large for 32
    // bits. 65536 * 65536 is 2^32, which would wrap to 0 and pass for a tiny allocation.
    for (auto [w, h] : std::vector<std::pair<int, int>>{ { 0, 5 }, { -3, 4 }, { 5, 0 },
                                                         { 65536, 65536 }, { INT32_MAX, 2 } }) {
        png_size(c, w, h);
        EXPECT_EQ(c.width, 0);
        EXPECT_EQ(c.height, 0);
        EXPECT_EQ(c.pixels, nullptr);
        png_fill(c, 0, 0, 10, 10, rgba(1, 1, 1, 255)); // nothing to draw on
    }
    png_size(c, 4, 3);
    EXPECT_EQ(canvas_pixel(c, 3, 2), 0u);

    // A fill with alpha 0 must leave the bytes alone, not store the colour with alpha 0. The 48
    // zero bytes are 4 * 3 pixels of four bytes.
    png_fill(c, 1, 1, 2, 1, rgba(9, 9, 9, 0));
    EXPECT_EQ(canvas_bytes(c), std::string(48, '\0'));
    // Clipped on every side; a translucent fill blends with what is there.
    png_fill(c, -5, -5, 7, 6, rgba(255, 0, 0, 255));
    // 3 + INT32_MAX does not fit in an int32_t, so clipping has to avoid a plain 32-bit sum. Only
    // pixel (3, 2) is left to paint. The fill before it covers columns 0 and 1 of row 0, because
    // -5 + 7 = 2 and -5 + 6 = 1.
    png_fill(c, 3, 2, INT32_MAX, INT32_MAX, rgba(0, 0, 255, 255));
    png_fill(c, 1, 0, 1, 1, rgba(0, 255, 0, 128));
    EXPECT_EQ(canvas_pixel(c, 0, 0), rgba(255, 0, 0, 255));
    // Green at alpha 128 over opaque red gives red 127, green 128 and alpha 255: the fill blends
    // each pixel by the same rule as canvas_put_pixel.
    EXPECT_EQ(canvas_pixel(c, 1, 0), rgba((255 * 127) / 255, (255 * 128) / 255, 0, 255));
    EXPECT_EQ(canvas_pixel(c, 2, 0), 0u);
    EXPECT_EQ(canvas_pixel(c, 3, 2), rgba(0, 0, 255, 255));
    EXPECT_EQ(canvas_pixel(c, 2, 2), 0u);

    // Factors 2 and 3: every source pixel becomes a block 2 wide, 3 high.
    png_canvas source;
    png_size(source, 2, 2);
    source.pixels[0] = rgba(1, 0, 0, 255);
    source.pixels[1] = rgba(2, 0, 0, 255);
    source.pixels[2] = rgba(3, 0, 0, 255);
    // The last source pixel is fully transparent, so its block must leave the target as it was.
    source.pixels[3] = 0;
    png_canvas big;
    png_size(big, 6, 7);
    // With the copy placed at x = 1, source column 0 lands on columns 1 and 2 and source column 1
    // on columns 3 and 4. Source row 0 fills rows 0 to 2 and source row 1 rows 3 to 5, so column
    // 0, column 5 and row 6 stay blank.
    image_copy_pixels(big, source, 1, 0, 2, 3);
    std::string got;
    for (int y = 0; y < 7; y++) {
        // The red bytes are 0 to 3, so each pixel prints as one digit naming the source pixel it
        // came from, with 0 for blank.
        for (int x = 0; x < 6; x++)
            got += static_cast<char>('0' + (canvas_pixel(big, x, y) >> 24));
        got += '|';
    }
    EXPECT_EQ(got, "011220|011220|011220|033000|033000|033000|000000|");
    // Factors below 1 and far-off positions draw nothing and stay cheap.
    png_canvas before = big;
    image_copy_pixels(big, source, 0, 0, 0, 3);
    image_copy_pixels(big, source, 0, 0, 2, -1);
    // Position and factor are both at the limit, so position + index * factor overflows 32 bits
    // unless it is computed wider or clipped first.
    image_copy_pixels(big, source, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    image_copy_pixels(big, source, INT32_MIN, INT32_MIN, 1, 1);
    EXPECT_EQ(canvas_bytes(big), canvas_bytes(before));
}

TEST(Canvas, SerializeIsReadBackByEveryReader)
{
    static const int sizes[][2] = { { 1, 1 }, { 3, 1 }, { 1, 4 }, { 17, 9 }, { 300, 200 } };
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 rng(3106);
    std::vector<std::string> paths;
    std::vector<std::string> want;
    for (const auto& size : sizes) {
        png_canvas c;
        png_size(c, size[0], size[1]);
        // Every seventh pixel is one opaque colour and the rest are random in all four bytes,
        // alpha included. This mixes repeated values with noise and brings in translucent and some
        // fully transparent pixels.
        for (int i = 0; i < size[0] * size[1]; i++)
            c.pixels[i] = (i % 7 == 0) ? rgba(20, 40, 60, 255) : static_cast<uint32_t>(rng());
        std::string path = "rgba_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".png";
        std::string file = to_std(png_serialize(c));
        image_test::write_file(path, file);
        paths.push_back(path);
        want.push_back(canvas_bytes(c));
        SCOPED_TRACE(path);
        // An empty string means that no tool refused the file; otherwise the text appears in the
        // failure message.
        EXPECT_EQ(image_test::png_tools_refuse(path), "");
        // The libpng comparison runs only where the library is available. The other readers are
        // checked either way.
        if (image_test::libpng_available()) {
            image_test::decoded d;
            std::string error;
            ASSERT_TRUE(image_test::libpng_decode(file, d, error)) << error;
            EXPECT_EQ(d.colour_type, 6);
            EXPECT_EQ(d.width, size[0]);
            EXPECT_TRUE(d.pixels == want.back());
        }
        // Read back by our own reader: alpha-0 pixels come back as 0.
        png_canvas back;
        png_insert(back, from_std(file));
        ASSERT_EQ(back.width, size[0]);
        ASSERT_EQ(back.height, size[1]);
        for (int i = 0; i < size[0] * size[1]; i++) {
            // The file keeps the colour of a transparent pixel, as the outside readers are
            // expected to return it. png_insert draws onto a blank canvas, where alpha 0 changes
            // nothing, so that colour is lost on the way back.
            uint32_t expect = (c.pixels[i] & 255) == 0 ? 0 : c.pixels[i];
            ASSERT_EQ(back.pixels[i], expect) << i;
        }
    }
    // All files are decoded in one call after the loop, and the results are matched to want by
    // index. paths and want must therefore grow together.
    auto got = image_test::python_decode(paths);
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(got[i].colour_type, 6);
        EXPECT_TRUE(got[i].pixels == want[i]);
    }
    png_canvas empty;
    std::string none = to_std(png_serialize(empty));
    // 45 bytes are the 8-byte signature, an IHDR chunk of 12 + 13 bytes and an empty IEND of 12.
    // An empty canvas thus gives a file with no image data.
    EXPECT_EQ(none.size(), 45u);
    EXPECT_EQ(none.find("IDAT"), std::string::npos);
}

TEST(Canvas, InsertReadsGreyAlphaAndRefusesWhatItCannotRead)
{
    // Grey with alpha from the grey image writer.
    grey_alpha_image g;
    grey_alpha_image_size(g, 2, 2);
    grey_alpha_set_pixels(g, 0, 0, 10, 255);
    grey_alpha_set_pixels(g, 1, 0, 20, 0);
    grey_alpha_set_pixels(g, 0, 1, 30, 1);
    png_canvas c;
    // Grey is spread to red, green and blue while alpha is kept. Pixel (1, 0) has grey 20 but
    // alpha 0, so it comes back as 0.
    png_insert(c, png_encode(g));
    ASSERT_EQ(c.width, 2);
    EXPECT_EQ(canvas_pixel(c, 0, 0), rgba(10, 10, 10, 255));
    EXPECT_EQ(canvas_pixel(c, 1, 0), 0u);
    EXPECT_EQ(canvas_pixel(c, 0, 1), rgba(30, 30, 30, 1));

    // The length is passed explicitly because the data starts with a zero byte, the filter type,
    // which would otherwise end the string at once. The four bytes after it are one RGBA pixel.
    const std::string one_pixel("\0\1\2\3\4", 5);
    // The two large rows stand on either side of the limit: 1024 * 1024 = 1048576 pixels is
    // refused and 1048575 is accepted. The accepted one carries the data of a single pixel, so
    // size is judged from the header alone.
    static const struct {
        const char* name;
        uint32_t width, height;
        uint8_t depth, colour, interlace;
        int want_width;
    } rows[] = {
        { "plain RGBA", 1, 1, 8, 6, 0, 1 },
        { "interlaced", 1, 1, 8, 6, 1, 0 },
        { "16 bits", 1, 1, 16, 6, 0, 0 },
        { "palette", 1, 1, 8, 3, 0, 0 },
        { "RGB", 1, 1, 8, 2, 0, 0 },
        { "1024 x 1024", 1024, 1024, 8, 6, 0, 0 },
        { "1048575 pixels", 1048575, 1, 8, 6, 0, 1048575 },
        { "width 0", 0, 1, 8, 6, 0, 0 },
        { "huge", 0xFFFFFFFF, 0xFFFFFFFF, 8, 6, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The same canvas goes through all rows, so a refusal must also clear the image the
        // previous row left. The interlaced row, for one, follows a file that was read.
        png_insert(c, png_file(r.width, r.height, r.depth, r.colour, r.interlace, one_pixel));
        EXPECT_EQ(c.width, r.want_width);
        EXPECT_EQ(c.pixels == nullptr, r.want_width == 0);
    }
    // Files whose zlib stream ends like a sync flush, with no final block
    // (as our writers made them before they closed the stream), still read.
    {
        const std::string raw("\0\1\2\3\4", 5);
        str ihdr = be32_bytes(1);
        append(ihdr, be32_bytes(1));
        const uint8_t rest[] = { 8, 6, 0, 0, 0 };
        append_bytes(ihdr, rest, sizeof rest);
        str idat = deflate_buffer(from_std(raw));
        // A zlib stream ends with the Adler-32 of the uncompressed bytes, high byte first, so it
        // is taken over raw and not over the deflated data.
        append(idat, be32_bytes(adler32(from_std(raw))));
        str file = png_signature();
        append(file, png_chunk("IHDR", ihdr));
        append(file, png_chunk("IDAT", idat));
        append(file, png_chunk("IEND", str()));
        png_insert(c, file);
        EXPECT_EQ(canvas_pixel(c, 0, 0), rgba(1, 2, 3, 4));
    }
    // Short data: the missing bytes read as 0 and draw nothing.
    png_insert(c, png_file(3, 1, 8, 6, 0, one_pixel));
    EXPECT_EQ(canvas_pixel(c, 0, 0), rgba(1, 2, 3, 4));
    EXPECT_EQ(canvas_pixel(c, 1, 0), 0u);

    // Damaged files: every cut, and lengths that point far away.
    str good = png_file(2, 2, 8, 6, 0, std::string(18, '\x41'));
    // Nothing is asserted about the result of a cut. The loop is there to show that every shorter
    // length is handled, and that a canvas can be destroyed and used again each time.
    for (int cut = 0; cut < string_length(good); cut++) {
        png_insert(c, str_left(good, cut));
        png_canvas_destroy(c);
    }
    std::string bad = to_std(good);
    // Byte 8 follows the signature and is the high byte of the IHDR length, which now reaches far
    // past the end. Without a header there is no size, so the canvas must be empty.
    bad[8] = '\x7f'; // IHDR length
    png_insert(c, from_std(bad));
    EXPECT_EQ(c.width, 0);
    bad = to_std(good);
    // Byte 33 is where the second chunk starts: 8 for the signature, then 4 + 4 + 13 + 4 for IHDR.
    // The header is intact here, so the size stays and the pixels remain 0.
    bad[33] = '\xff'; // IDAT length
    bad[34] = '\xff';
    png_insert(c, from_std(bad));
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(canvas_pixel(c, 0, 0), 0u);
    png_insert(c, from_std("not a png at all"));
    EXPECT_EQ(c.pixels, nullptr);

    // A small IDAT that inflates far past the image is cut off early.
    std::string bomb(20 * 1000 * 1000, '\x41');
    // The image needs only 4 * (1 + 16) = 68 of the 20 million bytes. Each row's filter byte is
    // 0x41 too, which is no PNG filter type, and the expected pixel shows that such a row is read
    // as unfiltered.
    png_insert(c, png_file(4, 4, 8, 6, 0, bomb));
    EXPECT_EQ(c.width, 4);
    EXPECT_EQ(canvas_pixel(c, 3, 3), rgba(0x41, 0x41, 0x41, 0x41));
}

TEST(Canvas, MasksAndMirroredDrawing)
{
    alpha_mask m;
    // A zero width leaves the mask without data. Reads then give 0 and writes do nothing, so
    // callers need no check of their own.
    mask_init(m, 0, 4, 7);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(mask_get(m, 0, 0), 0);
    mask_set(m, 0, 0, 1);
    mask_row_run(m, 0, 0, 5, 1);
    mask_init(m, 3, 2, 0);
    mask_row_run(m, -1, 0, 3, 9);    // clipped on the left: columns 0, 1
    mask_column_run(m, 2, -5, 99, 5); // whole column 2
    mask_set(m, 0, 1, 255);
    // Column 3 is one past the right edge. As a flat index, 1 * 3 + 3 = 6 would be just past the
    // six bytes, so x has to be checked by itself.
    mask_set(m, 3, 1, 1);
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(m.data), 6)), "090905ff0005");
    alpha_mask copy = mask_copy(m);
    // Writing to the copy must leave the original at 9, which shows that the two do not share
    // their bytes.
    mask_set(copy, 0, 0, 1);
    EXPECT_EQ(mask_get(m, 0, 0), 9);
    alpha_mask other;
    mask_assign(other, copy);
    EXPECT_EQ(mask_get(other, 0, 0), 1);
    mask_free(other);
    EXPECT_EQ(other.width, 0);

    // Coverage 255 draws the colour, 0 skips, anything else mixes all four
    // channels with the pixel before blending.
    const uint32_t colour = rgba(200, 100, 0, 255);
    // Unmirrored, the mask is ff ff 00 over ff 00 80 and the canvas starts red. A drawn pixel
    // reads c8, a skipped one ff and the half-covered one e3. That layout differs under each of
    // the four flips, so a swapped axis shows up.
    static const struct {
        bool across, down;
        const char* want; // red bytes of the 3 x 2 canvas
    } rows[] = {
        { false, false, "c8c8ff" "c8ffe3" },
        { true, false, "ffc8c8" "e3ffc8" },
        { false, true, "c8ffe3" "c8c8ff" },
        { true, true, "e3ffc8" "ffc8c8" },
    };
    alpha_mask d;
    mask_init(d, 3, 2, 255);
    mask_set(d, 2, 0, 0);
    mask_set(d, 1, 1, 0);
    mask_set(d, 2, 1, 128);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        png_canvas c;
        png_size(c, 3, 2);
        png_fill(c, 0, 0, 3, 2, rgba(255, 0, 0, 255));
        canvas_draw_mask(c, d, 0, 0, r.across, r.down, colour);
        std::string reds;
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                reds += static_cast<char>(canvas_pixel(c, x, y) >> 24);
        // Coverage 128 over red: (200 * 128 + 127 * 255) / 255 = 227, e3.
        EXPECT_EQ(to_hex(reds), r.want);
    }
    // Partly off the canvas and far away: clipped, no reads outside.
    png_canvas c;
    png_size(c, 2, 2);
    // Mask column 1 lands on canvas column 0, and mask row 0 on canvas row 1. The rest of the mask
    // falls outside.
    canvas_draw_mask(c, d, -1, 1, false, false, colour);
    EXPECT_EQ(canvas_pixel(c, 0, 1), colour); // mask (1, 0)
    EXPECT_EQ(canvas_pixel(c, 1, 1), 0u);     // mask (2, 0) is 0
    EXPECT_EQ(canvas_pixel(c, 0, 0), 0u);
    canvas_draw_mask(c, d, INT32_MAX, INT32_MIN, true, true, colour);
    // The window starts one column left of and one row above the mask, so canvas (1, 1) takes mask
    // (0, 0), which is 255. Window pixels without a mask pixel behind them draw nothing.
    png_write(c, d, 0, 0, false, false, colour, -1, -1, 4, 4);
    EXPECT_EQ(canvas_pixel(c, 0, 0), 0u); // source (-1, -1) is outside
    EXPECT_EQ(canvas_pixel(c, 1, 1), colour);
    // INT32_MAX - 1 plus a width of INT32_MAX overflows 32 bits, here together with mirroring, so
    // the window's far edge cannot be a plain 32-bit sum.
    png_write(c, d, 0, 0, true, false, colour, INT32_MAX - 1, 0, INT32_MAX, 2);
}

TEST(Font, StripCoverageGlyphsAndLayout)
{
    // Palette coverage: white none, black full, mid grey 127.
    str strip = font_file(12, 2, { { 255, 255, 255 }, { 0, 0, 0 }, { 128, 128, 128 } },
                          { 0, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2 });
    alpha_mask image = png_font(strip);
    ASSERT_EQ(image.width, 12);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(mask_get(image, 0, 0), 0);
    EXPECT_EQ(mask_get(image, 1, 0), 255);
    EXPECT_EQ(mask_get(image, 2, 0), 127);
    EXPECT_EQ(mask_get(image, 3, 0), 0); // index past the palette
    EXPECT_EQ(mask_get(image, 11, 1), 127);

    font_face font;
    font.image = image;
    const font_glyph_offset offsets[] = { { str_from_cstr("a"), 0 }, { str_from_cstr("bee"), 5 },
                                          { str_from_cstr("c"), 9 }, { str(), 3 } };
    // A glyph is keyed by the first byte of its name, so "bee" serves 'b'. Its width runs to the
    // next glyph's offset, and for the last one to the strip's edge: 5 - 0, 9 - 5 and 12 - 9. The
    // entry with an empty name adds no glyph and does not cut c short.
    font_set_glyph_offsets(font, offsets, 4);
    EXPECT_EQ(font.widths['a'], 5);
    EXPECT_EQ(font.widths['b'], 4);
    EXPECT_EQ(font.widths['c'], 3);
    EXPECT_EQ(font.widths.size(), 3u);
    EXPECT_EQ(font_text_width(font, str_from_cstr("abc")), 12);
    // The byte without a glyph adds nothing: 5 + 3 = 8.
    EXPECT_EQ(font_text_width(font, str_from_cstr("a?c")), 8);

    // "abc" aligned right at 100 starts at 88; the canvas shows where.
    static const struct {
        const char* h;
        const char* v;
        int want_left, want_top;
    } rows[] = {
        { "right", "top", 88, 10 },
        { "center", "middle", 94, 9 },
        { "left", "bottom", 100, 8 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.h);
        png_canvas c;
        png_size(c, 120, 20);
        font_write_text(c, font, str_from_cstr("abc"), 100, 10, rgba(0, 0, 0, 255),
                        str_from_cstr(r.h), str_from_cstr(r.v));
        int left = -1, top = -1;
        // Finds the first inked pixel in reading order. The inner break leaves the row and left >=
        // 0 stops the outer loop. Black text still counts as ink because its alpha makes the
        // packed value non-zero.
        for (int y = 0; y < 20 && left < 0; y++)
            for (int x = 0; x < 120; x++)
                if (canvas_pixel(c, x, y) != 0) {
                    left = x - 1; // glyph a's column 0 is blank
                    top = y;
                    break;
                }
        EXPECT_EQ(left, r.want_left);
        EXPECT_EQ(top, r.want_top);
    }
    // A byte without a glyph takes no room: "a?b" draws b right after a.
    png_canvas c1, c2;
    png_size(c1, 30, 4);
    png_size(c2, 30, 4);
    font_write_text(c1, font, str_from_cstr("a?b"), 0, 0, rgba(0, 0, 0, 255), str(), str());
    font_write_text(c2, font, str_from_cstr("ab"), 0, 0, rgba(0, 0, 0, 255), str(), str());
    EXPECT_EQ(canvas_bytes(c1), canvas_bytes(c2));

    // The registry's pick: by name, else the first in name order.
    std::map<str, font_face> fonts;
    EXPECT_EQ(font_find(fonts, str_from_cstr("x")), nullptr);
    fonts[str_from_cstr("b")] = font;
    // Added second but first in name order, so the fallback below shows that the order of
    // insertion does not matter.
    fonts[str_from_cstr("a")] = font_face();
    EXPECT_EQ(font_find(fonts, str_from_cstr("b")), &fonts[str_from_cstr("b")]);
    // The result must point at the map's own entry and not at a copy. Both keys exist by now, so
    // the [] lookups insert nothing.
    EXPECT_EQ(font_find(fonts, str_from_cstr("zz")), &fonts[str_from_cstr("a")]);
}

TEST(Font, BadStripsKeepTheirSizeOrGiveNothing)
{
    const std::vector<uint8_t> ink(6, 1);
    // Both palette entries are black, so any valid index gives full coverage and missing ink can
    // only come from the data.
    str good = font_file(3, 2, { { 0, 0, 0 }, { 0, 0, 0 } }, ink);
    ASSERT_EQ(mask_get(png_font(good), 2, 1), 255);
    // Every cut: never a read past the end; once the IHDR is whole the
    // size stays, with coverage 0 everywhere unless the data came whole.
    for (int cut = 0; cut < string_length(good); cut++) {
        alpha_mask m = png_font(str_left(good, cut));
        ASSERT_TRUE(m.width == 0 || (m.width == 3 && m.height == 2)) << cut;
        // The size is known once the signature's 8 bytes and the chunk's length, type and 13 data
        // bytes are there, 4 + 4 + 13 = 21. The checksum after them is not needed for it.
        EXPECT_EQ(m.width == 3, cut >= 8 + 21) << cut; // IHDR data whole
        for (int i = 1; i < 6 && m.width == 3; i++) {
            EXPECT_EQ(m.data[i], m.data[0]) << cut;
        }
    }
    // Wrong data size: size kept, no ink.
    std::string raw(3 * 4, '\1');
    str wrong = png_file(3, 2, 8, 3, 0, raw, to_std(png_chunk("PLTE", from_std(std::string(6, '\0')))));
    alpha_mask m = png_font(wrong);
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(mask_get(m, 0, 0), 0);
    // Unlike the wrong data size above, a header that is refused gives no mask at all. 32768 *
    // 4096 comes to 134217728 pixels and is turned down for its area.
    static const struct {
        const char* name;
        uint32_t w, h;
        uint8_t depth, colour;
    } refused[] = {
        { "RGBA", 3, 2, 8, 6 },
        { "16 bits", 3, 2, 16, 3 },
        { "too wide", 32769, 1, 8, 3 },
        { "too high", 1, 4097, 8, 3 },
        { "too many pixels", 32768, 4096, 8, 3 },
        { "width 0", 0, 2, 8, 3 },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        alpha_mask f = png_font(png_file(r.w, r.h, r.depth, r.colour, 0, "\0\1"));
        EXPECT_EQ(f.width, 0);
        EXPECT_EQ(f.data, nullptr);
    }
    // Only the first four of the signature's eight bytes, so the check must not read beyond a
    // short input.
    EXPECT_EQ(png_font(from_std("\x89PNG")).width, 0);
}
