// The declassification hook of constant-time code.
#include "crypto/constant_time.h"

void (*ct_declassify_hook)(const void* data, size_t length) = nullptr;

bool ct_equal_bytes(const void* received, size_t received_length, const void* stored,
                    size_t stored_length)
{
    const unsigned char* a = static_cast<const unsigned char*>(received);
    const unsigned char* b = static_cast<const unsigned char*>(stored);
    unsigned diff = received_length == stored_length ? 0u : 1u;
    for (size_t i = 0; i < received_length; i++) {
        // Past the stored text, compare against a value no byte has, reading
        // nothing out of bounds.
        size_t in_range = static_cast<size_t>(0) - static_cast<size_t>(i < stored_length);
        size_t j = i & in_range;
        unsigned other = stored_length == 0
                             ? 0x100u
                             : static_cast<unsigned>((b[j] & in_range) | (0x100u & ~in_range));
        diff |= a[i] ^ other;
    }
    return diff == 0;
}
