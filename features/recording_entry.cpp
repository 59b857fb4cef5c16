// Life of a recording list entry.
#include "features/recording_entry.h"

void recording_entry_init(recording_entry& e)
{
    str_clear(e.id);
    str_clear(e.filename);
    str_clear(e.codec);
    str_clear(e.start);
    str_clear(e.duration);
}

void recording_entry_copy(recording_entry& dst, const recording_entry& src)
{
    dst.id = src.id;
    dst.filename = src.filename;
    dst.codec = src.codec;
    dst.automatic = src.automatic;
    dst.extension = src.extension;
    dst.group = src.group;
    dst.start = src.start;
    dst.duration = src.duration;
}

void recording_entry_destroy(recording_entry& e)
{
    cleanup(e.duration);
    cleanup(e.start);
    cleanup(e.codec);
    cleanup(e.filename);
    cleanup(e.id);
}
