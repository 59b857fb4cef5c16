// The two languages of dial-plan entries. A simple pattern is a list of
// alternatives separated by "|", each made of digits, "x" (any one
// character), a leading "+", a final "*" (the rest, at least one
// character) and bracket groups of digits, digit ranges and the letters of
// an area code group's name ("[2-4]x*", "[mobile]*"); letters are read in
// lower case. Any other pattern is a regular expression of core/regex.h.
// A replacement's short forms (digits, a leading "+", a final "*" for the
// matched rest) become SIP URIs; anything else is a regular-expression
// replacement with \1..\9 and the variables (\r registrar, \c CO line,
// \d domain, \x \y \z the caller's parameters).
//
// Entries are run through expressions of the form "!pattern!replacement!i",
// so an entry text holding "!" would split in the wrong place and send the
// call elsewhere: such texts are refused (no match), never built into an
// expression. Control side (the area code groups), no other state; log
// lines go to TRUNK 9 of the system log and the given domain's log.
#pragma once
#include <cstdint>
#include <vector>
#include "core/regex.h"
#include "core/str.h"

// One token of a simple pattern's alternative.
struct simple_token {
    uint8_t kind = 0; // what it takes: one given byte, any byte, the rest, a group
    uint8_t c = 0;    // the given byte (a digit or the leading "+")
    str ranges;       // a group's digits and ranges: pairs of bytes, low and high
    str name;         // a group's area code group; decides alone when not empty
};

// A pattern read once for many numbers: simple, with its alternatives, or a
// regular expression (simple false).
struct simple_pattern {
    bool simple = false;
    std::vector<std::vector<simple_token>> alternatives;
};

// Reads the pattern; false (and simple false) when it is a regular
// expression. Which bracket names are simple depends on the area code
// groups loaded (area_code_generation tells when they grew).
bool simple_pattern_parse(const str& pattern, simple_pattern& parsed);
// simple_match's matching of a parsed simple pattern; pattern is the text
// the log lines name.
void simple_pattern_match(int domain, const simple_pattern& parsed, const str& pattern,
                          const str& number, str& matched);

// Whether the pattern is simple and, if so, whether the number matches one
// of its alternatives. Every matching alternative is logged; matched is
// only written on a match: the text the last matching "*" took (the star
// text carries over to later alternatives, so "9*|911" gives "11" for
// 911), else the whole number. An empty pattern is simple and matches
// nothing. A bracket group naming an area code group takes as many
// characters as the name is long, and they must be one of its codes: a
// group only ever matches codes as long as its name.
void simple_match(int domain, const str& pattern, const str& number, bool& is_simple,
                  str& matched);

// The target of an extension entry with a simple pattern: digits with an
// optional leading "+" and final "*" (the matched text) are copied, any
// other replacement goes through replacement_to_regex applied to the
// matched text. Empty for an empty matched text or replacement.
str simple_pattern_to_regex(const str& matched, const str& replacement,
                            const regex_escape_table& variables);

// The replacement part of an entry's regular expression: empty or "*"
// give "sip:\1@\r;user=phone"; "+digits", "digits", each with an optional
// final "*" (\1), give the same URI with those digits; anything else is
// returned unchanged.
str replacement_to_regex(const str& replacement);

// The destination of a trunk or loopback entry with a simple pattern:
// "sip:<digits><matched>@<host>;user=phone" for the short forms (an empty
// replacement is the matched text alone), else the replacement applied to
// the matched text as "!(.*)!<replacement>!i". Empty for an empty matched
// text.
str simple_trunk_destination(const str& replacement, const str& matched, const str& host,
                             const regex_escape_table& variables);

// False, with a log line naming the text, when a pattern or replacement
// cannot be built into an expression (it holds "!").
bool dial_entry_text_usable(int domain, const str& text);
