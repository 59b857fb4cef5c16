// Music-on-hold sources: rows of "mohs" (type, file, seek, volume, owning
// domain; an empty domain serves every domain) and the source text the
// media side plays. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The source text of a music row: the file for "wavein", "rtp:" + file for
// "rtp", else type ":" file.
str moh_source_id(const str& type, const str& file);
// True when the "mohs" row exists and its domain is empty or the domain.
bool moh_row_usable(int row, int domain);
// Fills source, seek, volume (only when the row has one) and row from a
// usable "mohs" row; false, with nothing changed, otherwise.
bool moh_row_source(int row, int domain, str& source, str& seek, int& volume, int& source_row);
// The domain's music on hold: the row named by the domain's "moh" when
// usable, else the first row of no domain; without either the source is
// "moh.wav" and the other outputs keep what the caller preset.
void music_on_hold_source(int domain, str& source, str& seek, int& volume, int& source_row);
