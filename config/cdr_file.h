// The CDR file: a header line of field names, then one line per leg,
// fields joined with setting 217 cdr_field_seperator. Control side.
#pragma once
#include "core/str.h"

// The 19 field names in line order.
extern const char* const CDR_FILE_FIELDS[19];
// The separator of setting 217: its first byte, ',' when it is empty.
uint8_t cdr_field_separator();
// The field names joined with the separator, then CR LF.
str cdr_file_header();
// Appends line to the file at path (trimmed; nothing for an empty path),
// the header first when the file does not exist or is empty. Missing
// directories are made. The result of the append.
bool format_cdr_fields(const str& path, const str& line);
