// The PNG canvas natives of system: canvases behind integer handles (the
// script object carries its handle in `id`), bitmap fonts by name, and the
// conversion of script values to the drawing operations of formats/.
#include <map>
#include <set>

#include "core/format.h"
#include "core/lists.h"
#include "runtime/log.h"
#include "formats/canvas.h"
#include "formats/chart.h"
#include "script/natives.h"
#include "script/values.h"

// The canvases of all script contexts, keyed by handle: pngCreate adds one and pngDestruct erases
// it. A map keeps its elements in place as others come and go, so a pointer from this_canvas()
// holds until that very handle is erased.
std::map<int, png_canvas>& png_canvases()
{
    static std::map<int, png_canvas> canvases;
    return canvases;
}

// Fonts by name, shared in the same way. Each face holds its image strip plus an offset and a
// width per glyph byte, filled by pngFont and used by pngWrite.
std::map<str, font_face>& png_fonts()
{
    static std::map<str, font_face> fonts;
    return fonts;
}

// Scripts draw badges and charts; a canvas past this size on a side would
// only take memory from the rest of the exchange.
constexpr int32_t PNG_SCRIPT_MAX_SIDE = 4096;

// The canvas whose handle is this.id; null when there is none.
static png_canvas* this_canvas(duk_context* ctx)
{
    duk_push_this(ctx);
    png_canvas* found = nullptr;
    if (duk_is_object(ctx, -1) && duk_get_prop_string(ctx, -1, "id")) {
        // Uses find rather than the index operator, so an unknown or destroyed handle does not
        // create an empty canvas.
        auto it = png_canvases().find(duk_get_int(ctx, -1));
        if (it != png_canvases().end())
            found = &it->second;
    }
    duk_pop_2(ctx);
    return found;
}

// A 4-byte buffer [red, green, blue, alpha]; shorter means 0.
static uint32_t colour_argument(duk_context* ctx, int index)
{
    // Throws a TypeError for a value that is no buffer, such as the string 'red', so callers read
    // their colours before they look up the canvas.
    str bytes = js_get_buffer(ctx, index);
    if (string_length(bytes) < 4)
        return 0;
    return pack_rgba(static_cast<uint8_t>(string_char_at(bytes, 0)), static_cast<uint8_t>(string_char_at(bytes, 1)),
                     static_cast<uint8_t>(string_char_at(bytes, 2)), static_cast<uint8_t>(string_char_at(bytes, 3)));
}

// Returns the handle as a number, which the script keeps as id on its own object.
duk_ret_t js_natives::pngCreate(duk_context* ctx)
{
    int handle = static_cast<int>(random_between(0, 1u << 30));
    // A handle already in use is stepped past until a free one turns up, so a live canvas is not
    // replaced.
    while (png_canvases().count(handle) != 0)
        handle++;
    // The index operator makes the entry, and png_create then sets it up in place.
    png_create(png_canvases()[handle]);
    duk_push_int(ctx, handle);
    return 1;
}

duk_ret_t js_natives::pngDestruct(duk_context* ctx)
{
    // Erasing an unknown handle does nothing, so destroying a canvas twice does no harm.
    png_canvases().erase(duk_get_int(ctx, 0));
    return 0;
}

duk_ret_t js_natives::pngSize(duk_context* ctx)
{
    int32_t width = duk_get_int(ctx, 0), height = duk_get_int(ctx, 1);
    png_canvas* canvas = this_canvas(ctx);
    if (canvas == nullptr)
        return 0;
    // A side of 0 and one of exactly 4096 pass. A refusal is logged but does not throw, so the
    // script carries on with the old canvas.
    if (width < 0 || height < 0 || width > PNG_SCRIPT_MAX_SIDE || height > PNG_SCRIPT_MAX_SIDE) {
        if (log_enabled(LOG_SCRIPT, 1)) {
            str line;
            str_format2(line, "Canvas size %dx%d refused, the canvas stays as it was", format_arg_int(width),
                        format_arg_int(height));
            log_add_message_global(LOG_SCRIPT, 1, 0, line, empty_str);
        }
        return 0;
    }
    png_size(*canvas, width, height);
    return 0;
}

// Builds the 4-byte colour the drawing calls expect: one argument is an opaque grey, three are
// opaque red, green and blue, and other counts fill the bytes in order with 0 for the rest.
duk_ret_t js_natives::pngColor(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    uint8_t rgba[4] = { 0, 0, 0, 0 };
    if (n == 1) {
        // The cast keeps the low eight bits, here and below, so 300 becomes 44 instead of being
        // clamped to 255.
        uint8_t g = static_cast<uint8_t>(duk_get_int(ctx, 0));
        rgba[0] = rgba[1] = rgba[2] = g;
        rgba[3] = 255;
    } else if (n == 3) {
        for (int i = 0; i < 3; i++)
            rgba[i] = static_cast<uint8_t>(duk_get_int(ctx, i));
        rgba[3] = 255;
    } else {
        // Two arguments land here as well: (1, 2) gives 1,2,0,0, which is fully transparent.
        for (int i = 0; i < 4 && i < n; i++)
            rgba[i] = static_cast<uint8_t>(duk_get_int(ctx, i));
    }
    js_push_bytes(ctx, rgba, 4);
    return 1;
}

duk_ret_t js_natives::pngFill(duk_context* ctx)
{
    uint32_t colour = colour_argument(ctx, 4);
    if (png_canvas* canvas = this_canvas(ctx))
        png_fill(*canvas, duk_get_int(ctx, 0), duk_get_int(ctx, 1), duk_get_int(ctx, 2), duk_get_int(ctx, 3), colour);
    return 0;
}

duk_ret_t js_natives::pngInsert(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    if (n == 0)
        return 0;
    str image = js_get_string_or_buffer(ctx, 0);
    // Without further arguments the image goes to the top left corner at its own size.
    int32_t x = n > 1 ? duk_get_int(ctx, 1) : 0;
    int32_t y = n > 2 ? duk_get_int(ctx, 2) : 0;
    int32_t scale_x = n > 3 ? duk_get_int(ctx, 3) : 1;
    int32_t scale_y = n > 4 ? duk_get_int(ctx, 4) : 1;
    png_canvas* canvas = this_canvas(ctx);
    if (canvas == nullptr)
        return 0;
    // The image is decoded onto a canvas of its own and copied from there, which is where the
    // position and the scale come in.
    png_canvas decoded;
    png_insert(decoded, image);
    image_copy_pixels(*canvas, decoded, x, y, scale_x, scale_y);
    return 0;
}

duk_ret_t js_natives::pngSerialize(duk_context* ctx)
{
    png_canvas* canvas = this_canvas(ctx);
    // Without a canvas the script gets an empty buffer, so it can read a length of 0 rather than
    // trip over undefined.
    js_push_buffer(ctx, canvas != nullptr ? png_serialize(*canvas) : str());
    return 1;
}

duk_ret_t js_natives::pngDonut(duk_context* ctx)
{
    int32_t inner = duk_get_int(ctx, 0), outer = duk_get_int(ctx, 1), space = duk_get_int(ctx, 3);
    std::vector<donut_segment> segments;
    if (duk_is_array(ctx, 2)) {
        duk_size_t count = duk_get_length(ctx, 2);
        for (duk_size_t i = 0; i < count; i++) {
            duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
            // Entries that are no pair are skipped rather than refused, and a longer array gives
            // its first two values.
            if (duk_is_array(ctx, -1) && duk_get_length(ctx, -1) >= 2) {
                // After the first push the pair sits one place deeper, hence -1 here and -2 on the
                // next line. Both values are popped again below, which leaves the pair for the
                // loop's own pop.
                duk_get_prop_index(ctx, -1, 0);
                duk_get_prop_index(ctx, -2, 1);
                // A colour number is 0xRRGGBBAA as the script's bit operations make it.
                segments.push_back({ duk_get_int(ctx, -2), static_cast<uint32_t>(duk_get_int(ctx, -1)) });
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        }
    }
    png_canvas* canvas = this_canvas(ctx);
    if (canvas == nullptr)
        return 0;
    // Computed in 64 bits, since twice a large outer radius would overflow an int32_t. An outer
    // radius of 512 is logged as 1024 by 1024.
    int64_t side = 2 * static_cast<int64_t>(outer);
    // Comes after the canvas lookup, so a call without a canvas returns without a log line.
    if (!donut_arguments_valid(inner, outer, static_cast<int>(segments.size()), space)) {
        if (log_enabled(LOG_SCRIPT, 1)) {
            str line;
            str_format6(line, "Cannot render donut with radius %d/%d, width=%d, height=%d, %d segments and space=%d",
                        format_arg_int(inner), format_arg_int(outer), format_arg_long_as_int(side),
                        format_arg_long_as_int(side), format_arg_int(static_cast<int32_t>(segments.size())),
                        format_arg_int(space));
            log_add_message_global(LOG_SCRIPT, 1, 0, line, empty_str);
        }
        return 0;
    }
    png_donut(*canvas, inner, outer, segments, space);
    return 0;
}

// The ninth argument is the line width (0 or missing: no line).
duk_ret_t js_natives::pngGraph(duk_context* ctx)
{
    std::vector<int32_t> values;
    if (duk_is_array(ctx, 4)) {
        duk_size_t count = duk_get_length(ctx, 4);
        for (duk_size_t i = 0; i < count; i++) {
            duk_get_prop_index(ctx, 4, static_cast<duk_uarridx_t>(i));
            values.push_back(duk_get_int(ctx, -1));
            duk_pop(ctx);
        }
    }
    uint32_t line = colour_argument(ctx, 5);
    uint32_t fill = colour_argument(ctx, 6);
    // The second fill colour is optional and falls back to the first.
    uint32_t second = duk_is_undefined(ctx, 7) ? fill : colour_argument(ctx, 7);
    int32_t line_width = duk_get_int(ctx, 8);
    png_canvas* canvas = this_canvas(ctx);
    if (canvas == nullptr)
        return 0;
    // The drawing code takes half the line width, so a width of 3 is passed on as 1.5.
    png_graph(*canvas, duk_get_int(ctx, 0), duk_get_int(ctx, 1), duk_get_int(ctx, 2), duk_get_int(ctx, 3), values,
              line, line_width > 0 ? line_width / 2.0 : 0.0, fill, second);
    return 0;
}

duk_ret_t js_natives::pngFont(duk_context* ctx)
{
    str name = js_get_string(ctx, 0);
    str image = js_get_string_or_buffer(ctx, 1);
    // Creates the font at its first use; a later call under the same name adds to it.
    font_face& font = png_fonts()[name];
    font.image = png_font(image);
    // Without a position table only the image is replaced, and the offsets and widths set earlier
    // stay.
    if (!duk_is_object(ctx, 2))
        return 0;
    // Widths come from this call's positions only: a font given in several
    // calls keeps the widths of its earlier glyphs.
    std::set<int32_t> positions;
    duk_enum(ctx, 2, DUK_ENUM_OWN_PROPERTIES_ONLY);
    // Each step pushes the key and then its value, so the glyph is at -2 and its position at -1.
    while (duk_next(ctx, -1, 1)) {
        str glyph = js_get_string(ctx, -2);
        if (!string_is_empty(glyph)) {
            int32_t position = duk_get_int(ctx, -1);
            // Only the key's first byte counts, so a font has at most 256 glyphs, and a repeated
            // byte takes the later position.
            font.offsets[static_cast<uint8_t>(string_char_at(glyph, 0))] = position;
            positions.insert(position);
        }
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    for (const auto& [c, position] : font.offsets) {
        if (positions.count(position) == 0)
            continue;
        // A glyph reaches to the next larger position, the last one to the edge of the image. With
        // A at 0 and B at 2 in a strip 3 wide, A is 2 wide and B is 1. Glyphs that share a
        // position get the same width.
        auto next = positions.upper_bound(position);
        int64_t end = next == positions.end() ? font.image.width : *next;
        font.widths[c] = static_cast<int32_t>(end - position);
    }
    return 0;
}

duk_ret_t js_natives::pngWrite(duk_context* ctx)
{
    str text = js_get_string(ctx, 0);
    int32_t x = duk_get_int(ctx, 1), y = duk_get_int(ctx, 2);
    uint32_t colour = colour_argument(ctx, 3);
    str horizontal = js_get_string(ctx, 4), vertical = js_get_string(ctx, 5);
    str font_name = js_get_string(ctx, 6);
    png_canvas* canvas = this_canvas(ctx);
    if (canvas == nullptr)
        return 0;
    // With no font to use, nothing is drawn and the script is not told.
    if (const font_face* font = font_find(png_fonts(), font_name))
        font_write_text(*canvas, *font, text, x, y, colour, horizontal, vertical);
    return 0;
}
