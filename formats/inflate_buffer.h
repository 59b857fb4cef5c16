// An inflate stream together with the output it produced so far (the
// record is not named inflate_buffer: that is the decoding call). The
// stream owns tables, so the record is built in place and never copied.
#pragma once
#include "core/str.h"
#include "formats/deflate.h"

struct inflate_session {
    inflate_stream stream;
    str output;

    inflate_session() = default;
    inflate_session(const inflate_session&) = delete;
    inflate_session& operator=(const inflate_session&) = delete;
};

// A fresh stream and an empty output.
void inflate_buffer_init(inflate_session& b);
// Frees the stream's tables, then the output.
void inflate_buffer_destroy(inflate_session& b);
