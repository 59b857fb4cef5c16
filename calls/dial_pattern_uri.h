// Dial patterns applied to a SIP request's URI ("t:<pattern>" entries).
#pragma once
#include "core/str.h"

struct sip_uri;

// True when text is "t:" followed by a pattern, the URI's host names the
// given domain and its user part matches the pattern. Reads the domain
// tables; the URI is parsed on first use.
bool match_dial_pattern_uri(sip_uri& uri, const str& text, int domain_id);
