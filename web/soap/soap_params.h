// The parameter reader of the SOAP operations and the one log line they
// share. An operation gets the raw content of its element (child markup,
// entities encoded) and reads it here in one pass: each top-level element
// is split off by offsets into the shared text (no copies), its local name
// (after the prefix and colon) compared with the operation's names, its
// text decoded (the five named entities only, so nothing a DOCTYPE
// declares can make a value grow). Text, comments and processing
// instructions between elements are skipped. Control side; no state.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

// One named parameter: value is the decoded text of the last element of
// that name; seen tells an empty element from a missing one.
struct soap_param {
    const char* name = nullptr;
    str value;
    bool seen = false;
};

enum soap_read_flag {
    // Names compared with their case (the referral operation's rule);
    // otherwise without it (ASCII letters).
    SOAP_READ_EXACT = 1,
    // The walk ends right after the element that made every named
    // parameter seen; later elements are not looked at.
    SOAP_READ_STOP_WHEN_SEEN = 2,
    // Named parameters go into others too (the trunk operation's map).
    SOAP_READ_NAMED_IN_OTHERS = 4,
};

struct soap_reader {
    soap_param* params = nullptr; // count entries, filled in place
    int count = 0;
    // Elements of this local name (compared as the names are) are
    // containers: their raw content, in document order, goes to
    // containers. Null: none.
    const char* container = nullptr;
    std::vector<str>* containers = nullptr;
    // Every other element, by its lower-cased local name (A-Z only), the
    // decoded text; a later element of a name replaces the earlier. Null:
    // they are ignored. Elements whose local name is empty are skipped.
    std::map<str, str>* others = nullptr;
    int flags = 0;
};

// Reads content as r says; the parameters keep what they held before for
// names that do not occur (callers start them empty).
void soap_read(const soap_reader& r, const str& content);

// A "Column" container: the decoded "Name" and "Value" children (local
// names, any case; last one wins; a missing Value is ""). False, with
// both outputs as read, when the name is empty or missing.
bool soap_read_column(const str& content, str& name, str& value);
// An "Entry" container: every child element is one cell, lower-cased
// local name to decoded text, merged into cells (later ones replace).
void soap_read_cells(const str& content, std::map<str, str>& cells);

// The content with the values of password-like elements replaced by
// "********": an element whose local name holds "pass", "pin" or
// "secret" (any case) or names an encrypted column of any table, and the
// "Value" of a "Column" whose "Name" is such a name; the cells of an
// "Entry" container are judged by their own names. Everything else,
// markup included, stays byte for byte.
str soap_masked_text(const str& content);
// Whether values of the name are secrets: it holds "pass", "pin" or
// "secret" (any case) or names an encrypted column of any table.
bool soap_is_secret_name(const str& name);
// "Invalid SOAP message" (SOAP, level 5, no domain) with the masked
// content attached: a required parameter is missing or empty.
void soap_log_invalid_message(const str& content);
