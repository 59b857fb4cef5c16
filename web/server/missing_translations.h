// Reports of the texts a language still lacks, for translators (tab-
// separated text) and for the maker's translation database (SQL INSERTs
// into the table `element`): one over every English text, one over the
// texts a page template and the templates it includes use. Written into
// the working directory, each file replaced whole. Control side, under
// ctrl_run_mutex.
#pragma once
#include <map>
#include <set>
#include "core/str.h"

// Deepest "#file " inclusion scanned: a template that includes itself
// stops here.
constexpr int TEMPLATE_INCLUDE_DEPTH = 16;

// "missing-all-<language>.sql" and ".csv", then the template report of
// "coded-texts.htm".
void write_missing_translations(const str& language);
// "missing-user-<language>.sql" and ".csv" for the template's texts: a
// text the language has is listed as a commented statement and a line
// starting '*'.
void write_missing_user_translations(const str& language, const str& template_name);
// Adds the (file key, entry) pairs of the template's "[[...]]" items and
// "{lng ...}" keys that the English texts hold, following "#file "
// inclusions; an unknown one logs "Item %s not found" (GENERAL 0).
void extract_template_texts(std::map<str, std::set<str>>& collector, const str& template_name, int depth = 0);
// The text for a single-quoted SQL literal: quotes and backslashes
// doubled (MariaDB reads a backslash as an escape, so a text ending in
// one would end the literal early); every other byte as it is.
str sql_quote(const str& text);
