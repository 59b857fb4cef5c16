// SIP URIs and name-addresses, kept as the text they came from and split
// into parts on first use, so a value that passes through unchanged keeps
// its exact bytes. Reading also parses, which is why the parts are mutable.
// No lock: a record belongs to whoever holds it (SIP records on the server
// side, copies on the control side); copies share text only through str.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/str.h"

struct sip_uri {
    str text;                              // what it was made from or last printed
    mutable uint8_t needs_parse = 0;       // 1: text not yet split into the parts
    mutable uint8_t modified = 1;          // 1: the parts are newer than text
    mutable str scheme;                    // "sip", "sips", "tel", ... case kept
    mutable str user;
    mutable str password;
    mutable str host;                      // as written; IPv6 keeps its brackets
    mutable str port;                      // digits as written; empty when absent
    mutable std::vector<str_pair> params;  // ;name=value in order, duplicates kept
    mutable std::vector<str_pair> headers; // ?name=value&... in order
};

// Empty text, parse-pending 0, changed 1, every part and both lists empty.
void sip_uri_init(sip_uri& uri);
// Holds the text, marked for parsing on first use.
void sip_uri_from_text(sip_uri& uri, const str& text);
// Splits text into the parts when parse-pending is set, then clears it.
void sip_uri_parse_if_needed(const sip_uri& uri);
// Splits text into the parts (emptied first). Built by the message layer.
void sip_uri_parse(const sip_uri& uri);

// Copies of a part, parsed first.
str sip_uri_scheme(const sip_uri& uri);
str sip_uri_port(const sip_uri& uri);
// The host part for a "tel" URI (its number is kept there), else the user.
str sip_uri_user(const sip_uri& uri);
// The host with A-Z lowered.
str sip_uri_host_lower(const sip_uri& uri);
// The same for callers that hold a mutable URI.
str sip_uri_user(sip_uri& uri);
str sip_uri_host_lower(sip_uri& uri);

// Parse first, store the value unchanged, mark changed, so no other part is
// lost.
void sip_uri_set_scheme(sip_uri& uri, const str& value);
void sip_uri_set_user(sip_uri& uri, const str& value);
void sip_uri_set_host(sip_uri& uri, const str& value);
void sip_uri_set_port(sip_uri& uri, const str& value);
// Empties the header list (after the "?") and marks changed.
void sip_uri_clear_headers(sip_uri& uri);

// Every field in order, both bytes included: an unparsed copy parses on its
// own first use.
void sip_uri_copy(sip_uri& dst, const sip_uri& src);
sip_uri& sip_uri_assign(sip_uri& dst, const sip_uri& src);
void sip_uri_destroy(sip_uri& uri);

struct name_addr {
    str text;                             // header value as received or last rebuilt
    mutable str display;                  // unquoted; empty when absent
    mutable sip_uri uri;
    mutable str tag;                      // the "tag" parameter; empty when absent
    mutable std::vector<str_pair> params; // the other parameters in order
    mutable uint8_t angle_brackets = 1;   // written with "<" ">" around the URI
    mutable uint8_t display_quoted = 1;   // display written in double quotes
    mutable uint8_t needs_parse = 0;      // 1: text not yet split
    mutable uint8_t modified = 0;         // 1: the parts are newer than text
};

// Empty text, display and tag, an initial URI, no parameters, both format
// flags 1, parse-pending 0, changed 0.
void name_addr_default_init(name_addr& na);
// Holds the header value, marked for parsing on first use.
void name_addr_from_text(name_addr& na, const str& text);
// Splits text into display, URI, tag and parameters when parse-pending is
// set, then clears it. Built by the message layer.
void name_addr_parse(const name_addr& na);

str name_addr_display(const name_addr& na);
str name_addr_tag(const name_addr& na);
// The contained URI itself. A change through the mutable reference marks
// the URI changed but not the name-address.
sip_uri& name_addr_uri(name_addr& na);
const sip_uri& name_addr_uri_const(const name_addr& na);

// Parse first, replace the part, mark changed.
void name_addr_set_display(name_addr& na, const str& value);
void name_addr_set_uri(name_addr& na, const sip_uri& uri);
void name_addr_set_tag(name_addr& na, const str& value);
// Empties the parameters; neither parses nor marks changed.
void name_addr_clear_params(name_addr& na);

// Text, display, URI, tag, parameters, then the four bytes.
void name_addr_copy(name_addr& dst, const name_addr& src);
name_addr& name_addr_assign(name_addr& dst, const name_addr& src);
// Parameters, tag, URI, display, text.
void name_addr_destroy(name_addr& na);
