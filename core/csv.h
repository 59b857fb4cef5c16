// Reading and writing the separated-value files that administrators upload
// and download (account lists, dial-plan, rate and translation tables).
// A record ends at an LF outside double quotes; a field that begins with a
// double quote is quoted, with "" standing for one quote inside it.
#pragma once
#include <cstdint>
#include "core/str.h"

// Separator of a file when nothing better is known.
constexpr uint8_t CSV_DEFAULT_SEPARATOR = ';';

// Takes the next record off the front of text, together with its LF, and
// returns it without CR/LF at either end. An unterminated quote takes the
// rest of the text. Read until text is empty.
str csv_next_line(str& text);

// Takes the next field off the front of record, together with its
// separator, and returns it unquoted. Bytes between a closing quote and the
// separator are dropped. Read until record is empty; an empty field at the
// end of a record ("a;") therefore yields no field of its own.
str csv_next_field(str& record, uint8_t separator);

// ',', TAB or ';' as the first line of text shows it; ';' when it shows none.
uint8_t csv_detect_separator(const str& text);

// The field as it must be written: unchanged unless it holds the separator,
// a double quote, CR or LF, else enclosed in quotes with quotes doubled.
str csv_quote_field(const str& field, uint8_t separator);
