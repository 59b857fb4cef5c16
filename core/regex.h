// The system's own regular expressions: the leftmost lazy match of a pattern
// in a subject, sed-like substitution, and ENUM domain names. Dial plans and
// provisioning templates are written against exactly these rules (repetition
// is lazy, a group is matched on its own and never re-entered), so no
// library engine stands in for them. All of it is reentrant.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// Extra escapes of a replacement: the text that '\' followed by the key byte
// inserts (\1 to \9 always insert captures).
using regex_escape_table = std::map<uint8_t, str>;

// Subjects come from outside (User-Agent texts, SIP user parts, file names),
// so the work of one call is bounded. A longer subject never matches; a call
// that needs more steps, or deeper nesting of groups and repetitions, gives
// no match.
constexpr int REGEX_MAX_SUBJECT = 1024;   // bytes
constexpr int REGEX_MAX_STEPS = 100000;   // atom tries and look-aheads per call
constexpr int REGEX_MAX_DEPTH = 256;      // nested groups plus pending look-aheads

// The plain text of the leftmost match; empty when there is none (a match
// with empty text, such as '^' or 'x*', counts as none). A malformed pattern
// (unclosed class or group) never matches.
str regex_match(const str& subject, const str& pattern, bool case_insensitive);

// Applies a sed-like expression: delimiter, pattern, delimiter, replacement,
// delimiter, flags ('i' folds A-Z). The result is the replacement with \1 to
// \9 filled in (not the subject with the match replaced); with no
// replacement, the whole expression is the pattern and the match itself is
// the result. Empty when the pattern does not match.
str regex_substitute(const str& subject, const str& expression);
// The same with the caller's escapes for '\' followed by other bytes.
str regex_substitute_impl(const str& subject, const str& expression,
                          const regex_escape_table& escapes);

// The ENUM name of a telephone number: its digits in reverse order, each
// followed by '.', then the suffix ("+49 30 1234", "e164.arpa" gives
// "4.3.2.1.0.3.9.4.e164.arpa"). Empty when the number holds a letter.
str enum_domain_name(const str& number, const str& suffix);
