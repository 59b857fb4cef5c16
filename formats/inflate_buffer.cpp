// Life of an inflate buffer.
#include "formats/inflate_buffer.h"

void inflate_buffer_init(inflate_session& b)
{
    // This overwrites the table pointers without freeing them, so destroy a live session first.
    inflate_stream_init(b.stream);
    str_clear(b.output);
}

void inflate_buffer_destroy(inflate_session& b)
{
    inflate_stream_destroy(b.stream);
    cleanup(b.output);
}
