// The text helpers behind the SIP parsing natives of scripts (parseSipUri,
// parseSipContact, parseSipRoute). Quoted strings: a '"' opens and closes
// one, and inside it a backslash escapes the next byte, whatever it is.
#pragma once
#include <vector>
#include "core/str.h"

// "%" and two hex digits (either case) become that byte; a "%" followed by
// anything else is dropped with the next two bytes (or what is left).
str sip_unescape(const str& text);
// Copies the bytes outside quoted strings and the contents of them with the
// quotation marks and escaping backslashes dropped.
str sip_unquote(const str& text);
// Pieces between separators outside quoted strings, trimmed of blank, tab,
// CR and LF when asked; an empty piece before a separator is kept, and a
// last piece only when text follows the last separator.
std::vector<str> split_unquoted(const str& text, uint8_t separator, bool trim_pieces);
