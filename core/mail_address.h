// Mail address texts: the reader of the forms people write ("Name"
// <a@b>, Name <a@b>, <a@b>, [a@b], a@b) and the one form the system
// stores and sends, the display name directly followed by "<" address
// ">" (no blank, never quoted). Pure text; any thread.
#pragma once
#include "core/str.h"

// True when the text holds a valid address; display and address are the
// parts found (both emptied first). Blanks, tabs, CR and LF around the
// text are dropped. A quoted display name loses its quotes and the
// backslashes that escape its characters. Only the first address of a
// list is taken: "a@x, b@y" is read as one text, which is refused.
// An address needs a non-empty part before and after an "@" and may hold
// no byte below 0x21 or above 0x7E and no "<", ">" or ",", since it
// goes into the SMTP command stream as it is; a CR or LF anywhere inside
// the text (the display name too) makes it invalid.
bool parse_email_address(const str& text, str& display, str& address);
// display "<" address ">"; with an empty display just "<" address ">".
str format_mail_address(const str& display, const str& address);
// The canonical text of what parse_email_address reads; empty when the
// text holds no valid address.
str normalize_email_address(const str& text);
// "@" occurs at a position above 0 (a quick test, not a parse).
bool is_email_address(const str& text);
