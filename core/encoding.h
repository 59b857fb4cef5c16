// Text encodings and escapes: HTML, script strings, URL and form coding,
// hex, base64, big-endian bytes, UTF-8 and 16-bit code units. No function
// fails: what each decoder makes of bad input is stated at it, and empty
// input always gives an empty result.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/str.h"

// Length of the well-formed UTF-8 sequence at p, whose first byte is 0x80
// or above (Unicode's table of well-formed sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when it is ill-formed or cut off
// by the end (left bytes remain).
int utf8_sequence_length(const uint8_t* p, size_t left);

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
// a value becomes a blank, so a value cannot add a field. A "%" followed by
// a non-hex byte still takes the two bytes after it (each bad digit counts
// as 32, the low byte is kept); a "%" among the last two bytes stays as it is.
str url_decode_form(const str& text, bool plus_is_literal);

str hex_encode(const str& bytes, bool upper);
// The value of a hex digit of either case; -1 for any other byte.
int hex_value(uint8_t b);
// Empty when any digit is not hex; an odd last digit is ignored.
str hex_decode(const str& text);
// 0 when any byte is not a hex digit; more than 8 digits keep the low 32 bits.
uint32_t hex_to_int(const str& text);
str hex_text(uint32_t value, int width);

str base64_encode(const str& bytes, int groups_per_line);
// Bytes outside the alphabet (line breaks, blanks, anything else) are
// skipped; "=" ends the standard form's text; bits short of a whole last
// byte are dropped. Never fails: bad input gives fewer or other bytes.
str base64_decode(const str& text);
// The URL-safe alphabet ("-", "_"); "=" is skipped like any other byte.
str base64url_decode(const str& text);

str str_from_be_int(uint32_t value, int n);
str str_from_be_int2(uint32_t value, int n);
// More than 4 bytes keep the low 32 bits.
uint32_t be_bytes_to_int(const str& bytes);
str bytes_from_number(uint64_t value, int digits);

// UTF-8 sequences as "&#N;"; a two-byte lead without its continuation byte
// is dropped with the byte after it, longer sequences are taken without
// checking theirs, and bytes missing at the end count as 0.
str html_numeric_entities(const str& text);
// Characters beyond U+FFFF become surrogate pairs. A sequence with a missing
// or bad continuation byte, an overlong four-byte form, a value past
// U+10FFFF and the five- and six-byte forms are dropped whole (with the bytes
// their lead claims); a stray continuation byte passes as one unit.
str utf8_to_ucs2le(const str& text);
// Only the low 16 bits of unit count; a lone surrogate is encoded as it is.
str utf8_from_ucs2(uint32_t unit);
// An odd last byte pairs with a low byte of 0.
str utf8_from_ucs2be(const str& bytes);
bool is_valid_utf8(const str& text);
// At least 16 bytes, each CR, LF or 0x20 to 0x7F: a payload worth logging
// as text (mail server replies, WebSocket frames).
bool looks_like_plain_text(const str& text);

// The inside of a JSON string literal (no surrounding quotes). Well-formed
// UTF-8 passes through; text that is not well-formed UTF-8 is escaped as
// Latin-1, one character per byte.
str json_escape(const str& text);
str json_escape_latin1(const str& text);
// Replaces ' " & < > by their entities; every other byte stays.
str xml_escape(const str& text);
