// A copy of a few bytes between buffers that do not overlap: the texts put
// together piece by piece are mostly a few bytes long, and a call to memcpy
// costs more than copying them.
#pragma once
#include <cstdint>
#include <cstring>

inline void copy_bytes(char* dst, const char* src, int n)
{
    if (n > 16) {
        memcpy(dst, src, static_cast<size_t>(n));
        return;
    }
    // Two overlapping loads and stores cover every length of a range.
    if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + n - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + n - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + n - 4, &tail, 4);
    } else {
        for (int i = 0; i < n; i++)
            dst[i] = src[i];
    }
}
