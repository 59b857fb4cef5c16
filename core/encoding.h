// Text encodings and escapes: HTML, script strings, URL and form coding,
// hex, base64, big-endian bytes, UTF-8 and 16-bit code units.
#pragma once
#include <cstdint>
#include "core/str.h"

str html_escape(const str& text);
str html_attribute_escape(const str& text);
str html_char_entity(uint8_t byte);
// Also escapes the backslash, so a text cannot end the literal early.
str js_octal_escape(const str& text);
str octal_escape_char(uint8_t byte);
str escape_double_quotes(const str& text);
str backslash_escape(const str& text);

str url_encode(const str& text);
// Form fields as LF-separated "name:value" lines. A decoded CR or LF inside
// a value becomes a blank, so a value cannot add a field.
str url_decode_form(const str& text, bool plus_is_literal);

str hex_encode(const str& bytes, bool upper);
str hex_decode(const str& text);
uint32_t hex_to_int(const str& text);
str hex_text(uint32_t value, int width);

str base64_encode(const str& bytes, int groups_per_line);
str base64_decode(const str& text);
str base64url_decode(const str& text);

str str_from_be_int(uint32_t value, int n);
str str_from_be_int2(uint32_t value, int n);
uint32_t be_bytes_to_int(const str& bytes);
str bytes_from_number(uint64_t value, int digits);

str html_numeric_entities(const str& text);
// Characters beyond U+FFFF become surrogate pairs.
str utf8_to_ucs2le(const str& text);
str utf8_from_ucs2(uint32_t unit);
str utf8_from_ucs2be(const str& bytes);
bool is_valid_utf8(const str& text);

// The inside of a JSON string literal (no surrounding quotes). Well-formed
// UTF-8 passes through; text that is not well-formed UTF-8 is escaped as
// Latin-1, one character per byte.
str json_escape(const str& text);
str json_escape_latin1(const str& text);
// Replaces ' " & < > by their entities; every other byte stays.
str xml_escape(const str& text);
