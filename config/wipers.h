// Temporary files of a domain that belong to a passing context (the name
// recordings of one conference, "c:" and its key): each file is a
// "wipers" row, so the files of a context go together and a restart still
// knows them. Control side.
#pragma once
#include "core/str.h"

// The row whose "name" is the file (made with "domain" and "name" when
// missing) gets the context; written at once.
void register_wiper(int domain, const str& context, const str& file);
// Removes every file of the context with its row; a file that cannot be
// removed logs "Cannot remove file %s" (APP 5) and its row goes anyway.
void remove_wipers(const str& context);
