// Name-addresses: the values of From, To, each Contact, Route and
// Record-Route entry and the identity headers. Kept as the header value they
// came from and split on first use, like sip_uri; name_addr_text gives the
// kept value until a marking setter changed a part. No lock: a record
// belongs to whoever holds it.
//
// States as sip_uri's (unparsed, clean, changed), except that the parameter
// setters change the parts without entering the changed state: only
// print_name_addr shows their effect until a marking setter (display, URI,
// tag) runs.
#pragma once
#include <cstdint>
#include <vector>
#include "sip/message/sip_uri.h"

struct name_addr {
    mutable str text;                     // header value as received or last rebuilt
    mutable str display;                  // unquoted and unescaped; empty when absent
    mutable sip_uri uri;
    mutable str tag;                      // the "tag" parameter; empty when absent
    mutable std::vector<str_pair> params; // the other parameters in order, duplicates kept
    mutable uint8_t angle_brackets = 1;   // written with "<" ">" around the URI
    mutable uint8_t display_quoted = 1;   // display written in double quotes
    mutable uint8_t needs_parse = 0;      // 1: text not yet split
    mutable uint8_t modified = 0;         // 1: the parts are newer than text
};

// Empty text, display and tag, an initial URI, no parameters, both format
// flags 1, parse-pending 0, changed 0.
void name_addr_default_init(name_addr& na);
// Holds the header value, marked for parsing on first use; angle brackets 0.
void name_addr_from_text(name_addr& na, const str& text);
// The same on an existing record: the next access replaces every part.
void name_addr_assign_text(name_addr& na, const str& text);
// A copy of the URI, changed 1, no brackets, display quoting on.
void name_addr_from_uri(name_addr& na, const sip_uri& uri);
// Text, display, tag and parameters emptied, the URI cleared, brackets 0,
// quoting 1, both state flags 0.
void name_addr_clear(name_addr& na);
// Splits text into display, URI text, tag and parameters when parse-pending
// is set. The URI itself is split only when it is used. Never fails: an
// unclosed quote or "<" takes the rest of the value.
void name_addr_parse(const name_addr& na);

// Splits a header value (trimmed first) into the display name (unquoted,
// backslash pairs resolved), the URI text and the parameter text. Returns
// whether the value is written with angle brackets; quoted tells whether the
// display name was in double quotes.
bool split_name_addr(const str& value, str& display, str& uri_text, str& parameters,
                     bool& quoted);

str name_addr_display(const name_addr& na);
str name_addr_tag(const name_addr& na);
// The contained URI itself. A change through the mutable reference marks
// the URI changed but not the name-address.
sip_uri& name_addr_uri(name_addr& na);
const sip_uri& name_addr_uri_const(const name_addr& na);
// The first parameter of that name (ASCII case ignored); the tag is not a
// parameter here, so "tag" gives an empty text.
str name_addr_get_parameter(const name_addr& na, const str& name);

// Parse first, replace the part, mark changed.
void name_addr_set_display(name_addr& na, const str& value);
void name_addr_set_uri(name_addr& na, const sip_uri& uri);
void name_addr_set_tag(name_addr& na, const str& value);
// Parse first; "tag" (any case) sets the tag. Set appends even when the name
// exists; replace changes the first entry of that name or appends. Neither
// marks changed.
void name_addr_set_parameter(name_addr& na, const str& name, const str& value);
void name_addr_replace_parameter(name_addr& na, const str& name, const str& value);
// Empties the parameters; neither parses nor marks changed.
void name_addr_clear_params(name_addr& na);

// The display name in double quotes, with " and \ escaped by a backslash,
// when force is set or it holds either of them; otherwise as it is.
str quote_display_name(const str& display, bool force);
// Always rebuilt from the parts: [display " "] "<" uri ">" [";tag=" tag]
// and ";name=value" per parameter (a value that is not all token characters
// in quotes, an empty one as the name alone). Leaves text and the state as
// they are.
str print_name_addr(const name_addr& na);
// The kept value while nothing changed (no parse). Otherwise rebuilds it:
// the bracketed form when brackets, a display name or URI parameters call
// for it, else the bare URI with ";tag=" and the parameters as stored.
str name_addr_text(const name_addr& na);

// Text, display, URI, tag, parameters, then the four flags.
void name_addr_copy(name_addr& dst, const name_addr& src);
name_addr& name_addr_assign(name_addr& dst, const name_addr& src);
// Parameters, tag, URI, display, text.
void name_addr_destroy(name_addr& na);
