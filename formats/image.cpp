// Life of the image records; copies share their planes through str.
#include "formats/image.h"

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
