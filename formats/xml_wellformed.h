// A strict well-formedness check for whole XML documents (settings and row
// files), which the lenient reader of formats/xml.h does not make: it
// reads past a missing ">" or closing tag and silently drops what follows.
#pragma once
#include "core/str.h"

// Where and why a document failed; line and column count from 1 (column
// in bytes).
struct xml_check_error {
    int line = 0;
    int column = 0;
    const char* reason = ""; // static text, e.g. "closing tag does not match"
};

// True when text is one well-formed document: an optional prolog,
// comments and processing instructions, exactly one root element with
// matching tags, quoted attributes, only known or numeric entity
// references, and nothing but blanks, comments and processing
// instructions after the root. Otherwise false with the first error in
// err. Linear in the length; no recursion.
bool xml_check_document(const str& text, xml_check_error& err);
// The root element's name of a text that passed the check ("" otherwise).
str xml_root_name(const str& text);
