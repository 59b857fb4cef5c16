/*
 * Writes sixteen random bytes as hyphenated lower-case hex, overwriting six bits on the way to
 * mark version and variant.
 */
#include "core/uuid.h"

#include "core/lists.h"

str uuid4_text(const str& random)
{
    str out;
    if (string_length(random) < 16)
        return out;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        int b = string_char_at(random, i) & 0xff;
        if (i == 6)
            b = (b & 0x0f) | 0x40;
        if (i == 8)
            b = (b & 0x3f) | 0x80;
        // A hyphen goes before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            append_char(out, '-');
        append_char(out, static_cast<uint8_t>(hex[b >> 4]));
        append_char(out, static_cast<uint8_t>(hex[b & 15]));
    }
    return out;
}

str random_uuid4() { return uuid4_text(random_bytes(16)); }
