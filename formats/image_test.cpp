// The image records: copies share their texts until one side writes.
#include "formats/image.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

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
    dst.pixels = str_from_cstr("old");
    bmp_image_copy(dst, src);
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 2);
    EXPECT_EQ(dst.bits, 4);
    EXPECT_EQ(dst.stride, 4);
    EXPECT_EQ(dst.pixels.block, src.pixels.block);
    EXPECT_EQ(dst.palette.block, src.palette.block);
    set_char_at(dst.pixels, 0, 0);
    set_char_at(dst.palette, 3, 0);
    EXPECT_EQ(string_char_at(src.pixels, 0), 0x11);
    EXPECT_EQ(string_char_at(src.palette, 3), 0xff);
    bmp_image other;
    EXPECT_EQ(&bmp_image_assign(other, src), &other);
    EXPECT_EQ(&bmp_image_assign(other, other), &other);
    EXPECT_EQ(string_length(other.palette), 64);
    bmp_image_destroy(dst);
    bmp_image_destroy(other);
    EXPECT_TRUE(string_is_empty(dst.pixels));
    EXPECT_TRUE(string_is_empty(dst.palette));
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
    EXPECT_EQ(&grey_alpha_image_assign(other, dst), &other);
    EXPECT_EQ(string_char_at(other.alpha, 5), 0);
    grey_alpha_image_destroy(dst);
    grey_alpha_image_destroy(other);
    grey_alpha_image_destroy(src);
    EXPECT_TRUE(string_is_empty(src.grey));
    EXPECT_TRUE(string_is_empty(src.alpha));
}
