// SIP URIs and name-addresses as texts, for the folders above calls/ that
// keep them in table columns and may not reach the SIP message layer
// themselves. Every function takes and gives printed forms; bad input
// parses as far as it goes and never fails. No lock.
#pragma once
#include "core/str.h"

struct sip_uri;

// The URI as printed (parts escaped as the message layer writes them).
str uri_text(const sip_uri& uri);
// Equality by the message layer's URI comparison of the two texts.
bool uri_texts_equal(const str& a, const str& b);
// The URI of a name-address text ("<sip:a@x>;index=1" gives "sip:a@x");
// empty for an empty text.
str name_addr_uri_text(const str& name_address);
// The first name-address parameter of that name; empty when absent.
str name_addr_parameter_text(const str& name_address, const str& name);
// "<uri>;param=value": no display name; the URI carries the header
// header_name=header_value (escaped) when header_value is not empty.
str uri_name_addr_with(const str& uri, const str& header_name, const str& header_value,
                       const str& param, const str& value);
// A parameter of the URI inside a name-address (or bare URI) text.
str name_addr_uri_parameter(const str& name_address, const str& name);
// `"display" <sip:user@host>`: the display name always quoted (quotes and
// backslashes escaped), left out when empty. full: the header form the message layer
// writes (name_addr_text) instead of the printed one.
str sip_name_addr_text(const str& display, const str& user, const str& host, bool full);
