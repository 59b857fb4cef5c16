// SIP URIs, kept as the text they came from and split into parts on first
// use, so a URI that passes through unchanged keeps its exact bytes.
// Reading also parses, which is why the parts are mutable. No lock: a record
// belongs to whoever holds it; copies share text only through str.
//
// States: unparsed (needs_parse 1: only text is valid), clean (both flags 0:
// parts and text agree), changed (modified 1: the parts are valid, text is
// stale). Any part access moves unparsed to clean, a setter moves clean or
// unparsed to changed, print_uri moves changed to clean, sip_uri_set_text
// moves any state to unparsed.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/str.h"

struct charset;

struct sip_uri {
    mutable str text;                      // what it was made from or last printed
    mutable uint8_t needs_parse = 0;       // 1: text not yet split into the parts
    mutable uint8_t modified = 1;          // 1: the parts are newer than text
    mutable str scheme;                    // "sip", "sips", "tel", ... case kept
    mutable str user;                      // unescaped
    mutable str password;                  // unescaped
    mutable str host;                      // as written; IPv6 keeps its brackets
    mutable str port;                      // digits as written; empty when absent
    mutable std::vector<str_pair> params;  // ;name=value in order, unescaped, duplicates kept
    mutable std::vector<str_pair> headers; // ?name=value&... in order, unescaped
};

// Empty text, parse-pending 0, changed 1, every part and both lists empty.
void sip_uri_init(sip_uri& uri);
// Holds the text, marked for parsing on first use (changed 0).
void sip_uri_from_text(sip_uri& uri, const str& text);
// The same on an existing URI; the old parts stay until the next parse.
void sip_uri_set_text(sip_uri& uri, const str& text);
// Stores the four parts through the setters: changed 1, text empty.
void sip_uri_from_parts(sip_uri& uri, const str& scheme, const str& user, const str& host,
                        const str& port);
// Empties text, parts and lists and clears both flags.
void sip_uri_clear(sip_uri& uri);
// Splits text into the parts when parse-pending is set.
void sip_uri_parse_if_needed(const sip_uri& uri);
// Splits the trimmed text into the parts (emptied first) and keeps the
// trimmed text. Never fails: every text gives some split.
void sip_uri_parse(const sip_uri& uri);

// Copies of a part, parsed first.
str sip_uri_scheme(const sip_uri& uri);
str sip_uri_password(const sip_uri& uri);
str sip_uri_port(const sip_uri& uri);
// The host part for a "tel" URI (exactly "tel": its number is kept there),
// else the user.
str sip_uri_user(const sip_uri& uri);
// The host with A-Z lowered.
str sip_uri_host_lower(const sip_uri& uri);
// "host:port" with the host lowered; the host alone without a port.
str sip_uri_host_port(const sip_uri& uri);
int sip_uri_parameter_count(const sip_uri& uri);
// True when print_uri gives an empty text.
bool sip_uri_empty(const sip_uri& uri);
// The same for callers that hold a mutable URI.
str sip_uri_user(sip_uri& uri);
str sip_uri_host_lower(sip_uri& uri);

// Parse first, store the unescaped value unchanged, mark changed, so no
// other part is lost.
void sip_uri_set_scheme(sip_uri& uri, const str& value);
void sip_uri_set_user(sip_uri& uri, const str& value);
void sip_uri_set_host(sip_uri& uri, const str& value);
void sip_uri_set_port(sip_uri& uri, const str& value);
// Empties the header list (after the "?") and marks changed.
void sip_uri_clear_headers(sip_uri& uri);

// Names compare ignoring ASCII case. Get gives the first match's value (empty
// when none); set replaces the first match's value (its stored name stays)
// or appends, and marks changed. Nothing removes a single entry.
str sip_uri_get_parameter(const sip_uri& uri, const str& name);
bool sip_uri_has_parameter(const sip_uri& uri, const str& name);
void sip_uri_set_parameter(sip_uri& uri, const str& name, const str& value);
str sip_uri_get_header(const sip_uri& uri, const str& name);
void sip_uri_set_header(sip_uri& uri, const str& name, const str& value);

// The kept text when nothing changed (no parse needed); otherwise the text
// rebuilt from the parts with user, password, parameters and headers
// escaped, which becomes the kept text.
str print_uri(const sip_uri& uri);
// Equality by scheme (exact), user, password, host (A-Z lowered), port (as
// text), header count, parameters present on both sides, the user, ttl,
// method and maddr parameters present on one side only, then header values.
// Not RFC 3261 19.1.4: other one-sided parameters are ignored and an absent
// port differs from 5060.
bool sip_uri_compare(const sip_uri& a, const sip_uri& b);

// Every byte outside the class becomes "%XX" (upper-case hex); an address
// placeholder "{x-pre-...}" is copied as it is.
str uri_escape(const str& text, const charset& allowed);
// "%" and two hex digits become that byte ("%00" a NUL); any other "%" stays
// as it is.
void uri_unescape(str& part);

// Every field in order, both flags included: an unparsed copy parses on its
// own first use.
void sip_uri_copy(sip_uri& dst, const sip_uri& src);
sip_uri& sip_uri_assign(sip_uri& dst, const sip_uri& src);
void sip_uri_destroy(sip_uri& uri);
