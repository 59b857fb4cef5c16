// The lists the system builds from customisable files (the plug-and-play
// model list and the templates it includes, the ringtone and dial-plan
// lists, the area codes, the scripts), loaded again when a file's copy in
// "webpages" is saved or removed. Control side, under ctrl_run_mutex (or
// during start-up before the threads run).
#pragma once
#include "core/str.h"

// Loads again what depends on the file, for one domain or, with 0, for the
// system. The first matching rule acts: the model list or one of its
// templates (also the copies of domains that have a non-empty own one);
// with domain 0 only: setting ring_description's file, dialplan_description's
// file, "areacodes.xml" (exact) and a name of at least 4 characters ending
// in ".js" (the system's copy into the global script context, never a
// domain's). Other names, and every rule but the first for a domain, do
// nothing. Each loader logs its own problems.
void reload_description_files(int domain, const str& name);
// reload_description_files with domain 0.
void reload_all_description_files(const str& name);
