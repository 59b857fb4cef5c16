// Life of a jitter-buffer entry.
#include "media/jitter_entry.h"

void jitter_entry_init(jitter_entry& e)
{
    e.sequence = 0;
    e.codec = 0;
    str_clear(e.payload);
}

jitter_entry& jitter_entry_assign(jitter_entry& dst, const jitter_entry& src)
{
    dst.sequence = src.sequence;
    dst.codec = src.codec;
    dst.payload = src.payload;
    return dst;
}

void jitter_entry_copy(jitter_entry& dst, const jitter_entry& src)
{
    jitter_entry_assign(dst, src);
}

// Only the payload is let go; sequence and codec keep their values, so a blank entry needs
// jitter_entry_init.
void jitter_entry_destroy(jitter_entry& e)
{
    cleanup(e.payload);
}
