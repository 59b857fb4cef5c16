// The parameters of one CSTA or SOAP request: the top-level child elements
// of the request's root, read once into a list that the operations ask by
// name. Names are compared by their local part (after the prefix and its
// colon), lower-cased A-Z only; a parameter that occurs twice takes the
// later value; a missing one is empty; unknown elements are kept and never
// asked for. Nested parameters are read by walking a parameter's own raw
// text the same way. Items that are no element (text, comments, a prolog)
// are skipped. Nothing here expands entities other than the five named
// ones (xml_unescape), so a DOCTYPE cannot make a value grow.
#pragma once
#include <vector>
#include "core/str.h"

struct xml_node;

struct csta_param {
    str name; // local name as written ("deviceObject")
    str key;  // the same lower-cased ("deviceobject")
    str raw;  // content as written: child markup, entities encoded
};

struct csta_params {
    std::vector<csta_param> items; // in document order
};

// Fills out from the raw content of an element (what xml_text gives).
void csta_params_read(csta_params& out, const str& content);
// The decoded text of the last parameter whose key is key (lower case);
// empty when there is none.
str csta_param_text(const csta_params& p, const char* key);
// Its raw content, for a parameter that holds parameters or markup.
str csta_param_raw(const csta_params& p, const char* key);
// Whether a parameter of that key occurs at all (an empty one counts).
bool csta_param_present(const csta_params& p, const char* key);
// The decoded text of the last parameter whose local name is name exactly,
// for the readers that compare names with their case.
str csta_param_text_exact(const csta_params& p, const str& name);
// out = the parameters inside the last parameter of that key.
void csta_params_nested(csta_params& out, const csta_params& p, const char* key);

// Parses the root element of a request document into root, passing over
// the XML declaration, comments and a document type declaration with its
// internal subset: its entity declarations are dropped, never expanded.
void csta_parse_request(xml_node& root, const str& document);
// The request name of a document root: its local name lower-cased.
str csta_request_name(const xml_node& root);
