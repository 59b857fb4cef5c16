// Loading the zone file into the core's zone table (core/timezone.h).
#pragma once
#include "core/str.h"

// Reads "timezones.xml" through the file layer at system level and fills
// zone_table; logs "Found time zones%s" (GENERAL, 7). Start-up only, before
// the threads; a second call returns at once. A missing file or one whose
// root is not "timezones" leaves only "GMT".
void load_timezones();
// What load_timezones does with the file's text; may be called again
// (zones of the same name are filled again, field by field).
void load_timezones_text(const str& xml);
