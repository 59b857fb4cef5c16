/*
 * Turns a domain's music-on-hold choice into a source text and its playing values.
 * music_on_hold_source tries the domain's own row, then a shared one, each through moh_row_source,
 * which checks the row before it touches an output.
 */
#include "config/music_sources.h"

#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

str moh_source_id(const str& type, const str& file)
{
    if (equals_cstr(type, "wavein"))
        return file;
    str out = equals_cstr(type, "rtp") ? str_from_cstr("rtp") : type;
    append_char(out, ':');
    append(out, file);
    return out;
}

bool moh_row_usable(int row, int domain)
{
    // Zero or a negative number means no row, so callers may pass a lookup's result on unchecked.
    if (row <= 0 || !row_exists(mohs, row))
        return false;
    str owner = get(mohs, row, mohs_domain);
    return string_is_empty(owner) || to_int(owner) == domain;
}

bool moh_row_source(int row, int domain, str& source, str& seek, int& volume, int& source_row)
{
    if (!moh_row_usable(row, domain))
        return false;
    source = moh_source_id(get(mohs, row, mohs_type), get(mohs, row, mohs_file));
    seek = get(mohs, row, mohs_seek);
    str level = get(mohs, row, mohs_volume);
    // An empty column must not overwrite the caller's preset, so volume needs a value before the
    // call.
    if (!string_is_empty(level))
        volume = to_int(level);
    source_row = row;
    return true;
}

void music_on_hold_source(int domain, str& source, str& seek, int& volume, int& source_row)
{
    int own = to_int(get(domains, domain, domains_moh));
    if (moh_row_source(own, domain, source, seek, volume, source_row))
        return;
    int shared = find_row(mohs, mohs_domain.name, str());
    if (moh_row_source(shared, domain, source, seek, volume, source_row))
        return;
    source = str_from_cstr("moh.wav");
}
