// The image records, the BMP and PNG writers and their checksums, read
// back byte for byte and by python3 (zlib, struct, Pillow), pngcheck,
// pngfix and libpng.
#include "formats/deflate.h"
#include "formats/image.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/test_util.h"
#include "formats/image_test_util.h"

namespace {

// Builds small images through the record functions, encodes them and compares the results with
// bytes written out here and with what outside readers report. The helpers turn a file into
// comparable text: spaced hex, the data of one chunk, or the fields printed by the Python script.
// A file has to be written before its name is handed to a reader. Random inputs come from fixed
// seeds, so a failing case comes back on the next run.
std::string hex_spaced(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, because a negative char would index before the start of digits: 0x89 has
    // to give 8 and then 9.
    for (unsigned char c : s) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Four bytes must exist from at on. The uint8_t casts keep a byte such as 0xAE from being
// sign-extended over the others.
uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
        uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// The data of the first chunk of that type, or "<none>".
std::string chunk_data(const std::string& png, const char* type)
{
    // The walk starts behind the 8-byte signature. A chunk has 12 bytes besides its data, so in
    // the 45-byte empty image IHDR is at 8, IEND at 33, and the walk ends at 45.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(png, at);
        if (png.compare(at + 4, 4, type) == 0)
            return png.substr(at + 8, length);
        at += 12 + length;
    }
    return "<none>";
}

// NAME=VALUE lines of image_test.py bmp.
std::map<std::string, std::string> python_bmp(const std::string& path)
{
    bool ok = false;
    std::string out = image_test::run("python3 '" + image_test::script_path() + "' bmp '" + path + "'", ok);
    // An ASSERT would not compile in a function that returns a value, so a failed run is recorded
    // and parsing goes on.
    EXPECT_TRUE(ok);
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // A field the script did not print reads as an empty string through operator[], so its
        // comparison fails instead of throwing.
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

} // namespace

TEST(BmpImage, CopyAssignDestroy)
{
    bmp_image src;
    bmp_image_init(src);
    src.width = 3;
    src.height = 2;
    src.bits = 4;
    src.stride = 4;
    src.pixels = str_fill_byte(0x11, 8);
    src.palette = str_fill_byte(0xff, 64);
    bmp_image dst;
    // Gives the target contents of its own, so that the copy has something to replace.
    dst.pixels = str_from_cstr("old");
    bmp_image_copy(dst, src);
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 2);
    EXPECT_EQ(dst.bits, 4);
    EXPECT_EQ(dst.stride, 4);
    // Equal block pointers show that the copy shares the text instead of duplicating its bytes.
    EXPECT_EQ(dst.pixels.block, src.pixels.block);
    EXPECT_EQ(dst.palette.block, src.palette.block);
    // Writing to the copy must detach it first; the source is read afterwards to prove that it
    // kept its bytes.
    set_char_at(dst.pixels, 0, 0);
    set_char_at(dst.palette, 3, 0);
    EXPECT_EQ(string_char_at(src.pixels, 0), 0x11);
    EXPECT_EQ(string_char_at(src.palette, 3), 0xff);
    bmp_image other;
    EXPECT_EQ(&bmp_image_assign(other, src), &other);
    // Self-assignment must not release the text before taking it over, so the palette has to keep
    // its 64 bytes.
    EXPECT_EQ(&bmp_image_assign(other, other), &other);
    EXPECT_EQ(string_length(other.palette), 64);
    bmp_image_destroy(dst);
    bmp_image_destroy(other);
    EXPECT_TRUE(string_is_empty(dst.pixels));
    EXPECT_TRUE(string_is_empty(dst.palette));
    // Two sharers are gone by now, and the source must still hold its 2 rows of 4 bytes.
    EXPECT_EQ(string_length(src.pixels), 8);
    bmp_image_init(src);
    EXPECT_EQ(src.bits, 0);
    EXPECT_TRUE(string_is_empty(src.palette));
}

TEST(GreyAlphaImage, CopyAssignDestroy)
{
    grey_alpha_image src;
    rgb_image_init(src);
    EXPECT_EQ(src.width, 0);
    EXPECT_TRUE(string_is_empty(src.grey));
    src.width = 241;
    src.height = 102;
    src.grey = str_fill_byte(0x80, 241 * 102);
    src.alpha = str_fill_byte(0xff, 241 * 102);
    grey_alpha_image dst;
    grey_alpha_image_copy(dst, src);
    EXPECT_EQ(dst.width, 241);
    EXPECT_EQ(dst.height, 102);
    EXPECT_EQ(dst.grey.block, src.grey.block);
    EXPECT_EQ(dst.alpha.block, src.alpha.block);
    set_char_at(dst.alpha, 5, 0);
    EXPECT_EQ(string_char_at(src.alpha, 5), 0xff);
    EXPECT_EQ(string_char_at(dst.alpha, 5), 0);
    grey_alpha_image other;
    other.grey = str_from_cstr("stale");
    // Copies from the changed copy, not from the source, so byte 5 has to be 0 here while the
    // source still has 0xff.
    EXPECT_EQ(&grey_alpha_image_assign(other, dst), &other);
    EXPECT_EQ(string_char_at(other.alpha, 5), 0);
    grey_alpha_image_destroy(dst);
    grey_alpha_image_destroy(other);
    grey_alpha_image_destroy(src);
    EXPECT_TRUE(string_is_empty(src.grey));
    EXPECT_TRUE(string_is_empty(src.alpha));
}

TEST(Bmp, FourBitFileIsReadByPython)
{
    bmp_image image;
    bmp_image_init(image);
    bmp_image_size(image, 1, 1, 4);
    EXPECT_EQ(image.stride, 4);
    EXPECT_EQ(string_length(image.palette), 64);
    std::string one = to_std(bmp_encode(image));
    ASSERT_EQ(one.size(), 122u);
    EXPECT_EQ(one.substr(0, 2), "BM");
    // The comma expression writes the file first and then passes its name on, so the script finds
    // it.
    auto f = python_bmp((image_test::write_file("one.bmp", one), "one.bmp"));
    EXPECT_EQ(f["size"], "122");
    EXPECT_EQ(f["offset"], "118");
    EXPECT_EQ(f["info"], "40");
    EXPECT_EQ(f["bits"], "4");
    EXPECT_EQ(f["xppm"], "3780");
    EXPECT_EQ(f["yppm"], "3780");
    EXPECT_EQ(f["used"], "16");
    EXPECT_EQ(f["important"], "16");
    EXPECT_EQ(f["compression"], "0");
    // The 4-bit writer leaves this field zero, unlike the 8-bit writer, which stores the pixel
    // byte count.
    EXPECT_EQ(f["image_size"], "0");
    EXPECT_EQ(f["planes"], "1");

    // 5 x 3: column 3 is a low nibble, column 0 a high one; rows go up.
    bmp_image_size(image, 5, 3, 4);
    EXPECT_EQ(image.stride, 4);
    bmp_set_palette(image, 1, 0x10, 0x20, 0x30);
    bmp_set_palette(image, 2, 0xff, 0x00, 0x80);
    // Column 3 is the low nibble of byte 1, so rows 0 and 1 each get 01 there.
    bmp_set_pixels(image, 3, 0, 1, 2);
    bmp_set_pixels(image, 0, 1, 2, 99); // stops at the end of the data
    bmp_set_pixels(image, 3, 2, 15, 1);
    // Row 0 is 00 01, row 1 is 20 01 and row 2 is 20 0f, each followed by two padding bytes. Row 1
    // shows that setting a high nibble keeps the low one.
    EXPECT_EQ(to_hex(to_std(image.pixels)), "0001000020010000200f0000");
    // Outside, or not 4-bit: nothing.
    bmp_set_pixels(image, -1, 0, 1, 1);
    bmp_set_pixels(image, 5, 0, 1, 1);
    // Row 3 is one past the last row of a height of 3.
    bmp_set_pixels(image, 0, 3, 1, 1);
    EXPECT_EQ(to_hex(to_std(image.pixels)), "0001000020010000200f0000");
    std::string file = to_std(bmp_encode(image));
    image_test::write_file("small.bmp", file);
    f = python_bmp("small.bmp");
    EXPECT_EQ(f["size"], std::to_string(54 + 64 + 12));
    EXPECT_EQ(f["length"], f["size"]);
    EXPECT_EQ(f["width"], "5");
    EXPECT_EQ(f["height"], "3");
    EXPECT_EQ(f["pixels"], "0001000020010000200f0000");
    // Pillow is optional for the script. The test uses count because operator[] would create the
    // missing key.
    if (f.count("pillow")) {
        // Top-down RGBA: the picture's top line is row 2.
        std::string rgba = from_hex(f["pillow"]);
        ASSERT_EQ(rgba.size(), 5u * 3 * 4);
        // Takes three of the four bytes, so alpha is left out of the comparison.
        auto px = [&](int x, int y) { return to_hex(rgba.substr((y * 5 + x) * 4, 3)); };
        EXPECT_EQ(px(0, 1), "8000ff"); // row 1, index 2: red 0x80, blue 0xff
        EXPECT_EQ(px(3, 2), "302010"); // row 0, index 1
        EXPECT_EQ(px(3, 1), "302010");
        EXPECT_EQ(px(3, 0), "000000"); // row 2, index 15 (unset entry)
    }
}

TEST(Bmp, EightBitExpandsToThirtyTwoBitsBehindVersionFourHeader)
{
    bmp_image image;
    bmp_image_size(image, 3, 2, 8);
    EXPECT_EQ(image.stride, 4);
    EXPECT_EQ(string_length(image.palette), 1024);
    bmp_set_palette(image, 7, 1, 2, 3);
    bmp_set_palette(image, 300, 9, 9, 9); // grows the palette
    // Entry 300 ends at (300 + 1) * 4 = 1204.
    EXPECT_EQ(string_length(image.palette), 1204);
    // Indices are stored directly because bmp_set_pixels works on 4-bit images only. Row 1 starts
    // at 4, the stride, although the width is 3.
    set_char_at(image.pixels, 1, 7);
    set_char_at(image.pixels, 4 + 2, 7);
    std::string file = to_std(bmp_encode(image));
    ASSERT_EQ(file.size(), 122u + 3 * 2 * 4);
    image_test::write_file("eight.bmp", file);
    auto f = python_bmp("eight.bmp");
    EXPECT_EQ(f["magic"], "BM");
    EXPECT_EQ(f["offset"], "122");
    EXPECT_EQ(f["info"], "108");
    EXPECT_EQ(f["bits"], "32");
    EXPECT_EQ(f["compression"], "3");
    EXPECT_EQ(f["image_size"], "24");
    EXPECT_EQ(f["xppm"], "2835");
    EXPECT_EQ(f["yppm"], "2835");
    EXPECT_EQ(f["used"], "0");
    EXPECT_EQ(f["important"], "0");
    EXPECT_EQ(f["red_mask"], "00ff0000");
    EXPECT_EQ(f["green_mask"], "0000ff00");
    EXPECT_EQ(f["blue_mask"], "000000ff");
    EXPECT_EQ(f["alpha_mask"], "ff000000");
    EXPECT_EQ(f["space"], "Win ");
    EXPECT_EQ(f["rest"], std::string(96, '0'));
    EXPECT_EQ(hex_spaced(file.substr(70, 4)), "20 6E 69 57");
    // Index 7 shows up as 01 02 03 ff at pixel 1 of row 0 and pixel 2 of row 1. The other pixels
    // use entry 0, which was never set, so even their fourth byte is 0.
    EXPECT_EQ(f["pixels"], "00000000010203ff000000000000000000000000010203ff");
}

TEST(Bmp, OtherBitsAndMismatchedDataGiveNothing)
{
    bmp_image image;
    bmp_image_size(image, 4, 4, 1);
    EXPECT_TRUE(string_is_empty(bmp_encode(image)));
    bmp_image_size(image, 4, 4, 24);
    EXPECT_TRUE(string_is_empty(bmp_encode(image)));
    bmp_image_size(image, -4, 4, 8);
    EXPECT_TRUE(string_is_empty(image.pixels));
    bmp_image_size(image, 4, 4, 8);
    // Five rows of stride 4 would need 20 bytes, but the data still has the 16 of four rows.
    image.height = 5; // data no longer matches
    EXPECT_TRUE(string_is_empty(bmp_encode(image)));
    bmp_image_size(image, 70000, 70000, 8); // would be 4.9 GB
    EXPECT_TRUE(string_is_empty(image.pixels));
    // The stored width and height still say 70000, so the point counts as inside; the depth of 8
    // and the empty data must make this do nothing.
    bmp_set_pixels(image, 0, 0, 1, 1);
    EXPECT_TRUE(string_is_empty(bmp_encode(image)));
}

TEST(Png, GreyAlphaExactBytes)
{
    grey_alpha_image image;
    grey_alpha_image_init(image);
    std::string empty = to_std(png_encode(image));
    // Signature 8, IHDR 12 + 13 and IEND 12 bytes.
    EXPECT_EQ(empty.size(), 45u);
    EXPECT_EQ(chunk_data(empty, "IDAT"), "<none>");
    EXPECT_EQ(hex_spaced(chunk_data(empty, "IHDR")), "00 00 00 00 00 00 00 00 08 04 00 00 00");

    grey_alpha_image_size(image, 1, 1);
    grey_alpha_set_pixels(image, 0, 0, 0, 255);
    grey_alpha_set_pixels(image, 1, 0, 9, 9); // outside: nothing
    grey_alpha_set_pixels(image, 0, -1, 9, 9);
    std::string one = to_std(png_encode(image));
    // The 45 bytes of an empty image plus an IDAT chunk of 12 + 17.
    EXPECT_EQ(one.size(), 74u);
    // The raw line is 00 00 FF. The last four bytes are its Adler-32: the byte sum is 1 + 255 =
    // 0x100 and the sum of sums 1 + 2 + 258 - 3 = 0x102 less the start, stored high half first.
    EXPECT_EQ(hex_spaced(chunk_data(one, "IDAT")),
              "78 9C 62 60 F8 0F 00 00 00 FF FF 03 00 01 02 01 00");
    EXPECT_EQ(hex_spaced(one.substr(0, 8)), "89 50 4E 47 0D 0A 1A 0A");
    EXPECT_EQ(hex_spaced(one.substr(one.size() - 12)), "00 00 00 00 49 45 4E 44 AE 42 60 82");
    image_test::write_file("one.png", one);
    EXPECT_EQ(image_test::png_tools_refuse("one.png"), "");
}

TEST(Png, ChecksumsEqualZlib)
{
    std::mt19937 rng(49);
    // Runs of 0xff make the sums in adler32 grow fastest, which puts its modulo reductions to the
    // test; the empty string checks the start values.
    std::vector<std::string> inputs = { "", "a", "abc", std::string(5552, '\xff'),
                                        std::string(5553, '\xff'), std::string(70000, '\xff') };
    for (int i = 0; i < 40; i++) {
        // The first 30 strings have fewer than 64 bytes, so they cover inputs shorter than one
        // eight-byte round of the CRC loop and many different remainders; the last ten can reach
        // 19999 bytes.
        std::string s(rng() % (i < 30 ? 64 : 20000), '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        inputs.push_back(s);
    }
    std::string lines;
    // The empty input still takes a line of its own, which keeps inputs and results in step.
    for (const std::string& s : inputs)
        lines += to_hex(s) + "\n";
    image_test::write_file("sums.txt", lines);
    bool ok = false;
    std::istringstream want(image_test::run("python3 '" + image_test::script_path() + "' sums sums.txt", ok));
    ASSERT_TRUE(ok);
    for (const std::string& s : inputs) {
        SCOPED_TRACE(s.size());
        uint32_t crc = 0, adler = 0;
        // Results carry no name and are matched by order alone, so this loop must follow the order
        // in which the lines were written.
        want >> crc >> adler;
        EXPECT_EQ(png_crc32(from_std(s)), crc);
        EXPECT_EQ(adler32(from_std(s)), adler);
    }
    EXPECT_EQ(to_hex(to_std(be32_bytes(0x01020304))), "01020304");
    EXPECT_EQ(to_hex(to_std(le32_bytes(0x01020304))), "04030201");
    EXPECT_EQ(to_hex(to_std(png_chunk("IEND", str()))), "0000000049454e44ae426082");
}

TEST(Png, GreyAlphaRandomImagesReadBackByEveryReader)
{
    static const int sizes[][2] = { { 1, 1 }, { 2, 1 }, { 1, 3 }, { 7, 5 }, { 64, 64 },
                                    { 241, 102 }, { 240, 41 }, { 300, 200 } };
    std::mt19937 rng(4949);
    std::vector<std::string> paths;
    std::vector<std::string> want;
    for (const auto& size : sizes) {
        grey_alpha_image image;
        grey_alpha_image_size(image, size[0], size[1]);
        // Collects grey and alpha pairs in row order without filter bytes, the form in which both
        // decoders are expected to return the pixels.
        std::string pixels;
        for (int y = 0; y < size[1]; y++)
            for (int x = 0; x < size[0]; x++) {
                // Runs as in a chart, noise elsewhere.
                int g = (y % 3 == 0) ? 40 : static_cast<int>(rng() & 255);
                int a = (x % 5 == 0) ? 255 : static_cast<int>(rng() & 255);
                grey_alpha_set_pixels(image, x, y, g, a);
                pixels += static_cast<char>(g);
                pixels += static_cast<char>(a);
            }
        // The sizes in the table differ, so each image gets its own file; all of them must remain
        // until python_decode reads them after the loop.
        std::string path = "ga_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".png";
        std::string file = to_std(png_encode(image));
        image_test::write_file(path, file);
        paths.push_back(path);
        want.push_back(pixels);
        SCOPED_TRACE(path);
        EXPECT_EQ(image_test::png_tools_refuse(path), "");
        if (image_test::libpng_available()) {
            image_test::decoded d;
            std::string error;
            // Stops the test on failure, since d would hold nothing worth comparing.
            ASSERT_TRUE(image_test::libpng_decode(file, d, error)) << error;
            EXPECT_EQ(d.width, size[0]);
            EXPECT_EQ(d.height, size[1]);
            EXPECT_EQ(d.colour_type, 4);
            // EXPECT_EQ would print both strings when they differ, up to 300 * 200 * 2 = 120000
            // bytes each.
            EXPECT_TRUE(d.pixels == pixels);
        }
    }
    auto got = image_test::python_decode(paths);
    // The loop below indexes got by path number, so a short result has to end the test here.
    ASSERT_EQ(got.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(got[i].width, sizes[i][0]);
        EXPECT_EQ(got[i].height, sizes[i][1]);
        EXPECT_EQ(got[i].colour_type, 4);
        EXPECT_TRUE(got[i].pixels == want[i]);
    }
}
