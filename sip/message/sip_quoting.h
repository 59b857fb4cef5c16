// Character classes of URI parts, quoted strings, and the lookup of one item
// in a list of name=value items. Pure functions without state; the four
// classes are filled before main and only read afterwards.
#pragma once
#include <cstdint>
#include "core/parameter_value.h"
#include "core/str.h"

// 256 bits, one per byte value: byte c is bit c % 32 of words[c / 32],
// counted from the most significant bit of the word.
struct charset {
    uint32_t words[8];
};

// Clears the class, then sets the bit of every byte of the NUL-terminated
// alphabet.
void charset_init(charset& set, const char* alphabet);
bool charset_test(const charset& set, uint8_t byte);

// RFC 3261 unreserved plus the user-, param- and hnv-unreserved marks, and
// the token alphabet. Bytes of 128 and above are in none of them.
extern const charset uri_user_class;
extern const charset uri_param_class;
extern const charset uri_header_class;
extern const charset token_class;

// Equality ignoring ASCII case over the whole length, NUL bytes included
// (the core's form stops at a NUL, as strncasecmp does).
bool same_nocase(const str& a, const uint8_t* p, int n);
bool same_nocase(const str& a, const str& b);
bool same_nocase(const str& a, const char* text);

// True when every byte is in the token class; true for an empty text.
bool is_token(const str& text);
bool is_token_char(uint8_t byte);

// The text in double quotes; bytes other than 32, 33, 35-91 and 93-126 get a
// backslash in front.
str quote_string(const str& text);
// Item n (from 0) of a list divided by separator outside quotes, trimmed of
// blanks, tabs, CR and LF; empty when there are fewer items. The end of the
// text counts as one more separator, so an unclosed quote swallows the rest.
str quoted_list_item(const str& text, int n, uint8_t separator);

// The same walk in one pass: calls take(item, context) for each trimmed item
// in order until it returns false.
void for_each_quoted_item(const str& text, uint8_t separator,
                          bool (*take)(const str& item, void* context), void* context);
