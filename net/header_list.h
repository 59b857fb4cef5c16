// HTTP header fields in their order of arrival, duplicates kept. Lookups by
// name ignore case (A to Z); values come back as stored.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct http_header {
    str name;
    str value;
    int32_t secret = 0; // non-zero: the value never appears in logs
};

using header_list = std::vector<http_header>;

void header_list_init(header_list& list);
// The list holds just this header, which may be logged.
void header_list_init_one(header_list& list, const str& name, const str& value);
// Appends one header.
void header_list_add(header_list& list, const str& name, const str& value, int secret);
// Appends one header that may be logged.
void header_list_append(header_list& list, const str& name, const str& value);
// Appends the headers of a header block: lines split at LF with CRs trimmed,
// a line that starts with a blank or TAB continues the previous header (one
// blank joins them), a line without ':' (a status line) adds nothing.
// Names and values are trimmed of blanks, TABs, CRs and LFs.
void header_list_parse(header_list& list, const str& text);
// The list emptied, then header_list_parse of text.
void split_headers(header_list& list, const str& text);
// Value of the first header of that name in any case; empty when none.
str header_list_get(const header_list& list, const str& name);
// "name: value\n" per header, in order.
str header_list_print(const header_list& list);
void destroy_header_list(header_list& list);
