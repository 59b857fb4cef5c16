// XML: a small non-validating reader that keeps each element's content as
// raw text (children are parsed on demand), the escaping that every XML
// writer applies to text, and a builder that serialises as it goes.
// Texts are bytes: nothing is validated or transcoded, names are compared
// byte for byte with any namespace prefix as part of the name. Nothing here
// recurses, so deep nesting costs no stack; every operation is linear in
// the length of its input.
#pragma once
#include <vector>
#include "core/encoding.h"
#include "core/str.h"

// Modes of xml_parse.
enum xml_parse_mode {
    XML_ELEMENT = 0,  // the text is exactly one element
    XML_DOCUMENT = 1, // skip a prolog, comments and the like; first element
};

// One element. A parsed node has an empty name when nothing was found, and
// both flags false.
struct xml_node {
    str name;                    // as written, prefix included ("soapenv:Body")
    std::vector<str> attributes; // as written: name, "=", value with its quotes
    str text;                    // raw content: entities encoded, children as markup
    bool indent = false;         // writer: children go on lines of their own
    bool ends_with_child = false; // writer: the last thing added was a child
};

void xml_node_copy(xml_node& dst, const xml_node& src);
xml_node& xml_node_assign(xml_node& dst, const xml_node& src);
// Releases the text, the attribute list and the name.
void xml_node_destroy(xml_node& node);

// --- reading ---------------------------------------------------------------

// Empties node, then fills it from text (mode XML_ELEMENT or XML_DOCUMENT;
// any other mode reads one element). Never fails: an empty name afterwards
// means nothing was parsed. Content after the last "<" is ignored and the
// closing tag's name is never compared.
void xml_parse(xml_node& node, const str& text, int mode);

// Removes the next complete top-level item (an element with its content, a
// prolog or processing instruction, or a comment, with any text in front of
// it) from the front of buffer and returns it. When none completes, returns
// the whole buffer and empties it.
str xml_next_token(str& buffer);
// The same for a buffer that fills in pieces: when no item completes it
// returns an empty string and leaves buffer unchanged.
str xml_next_token_complete(str& buffer);
// Removes the first element, ended by the first closing tag equal to its
// opening tag (so only an opening tag without attributes can match), and
// returns it. When none completes, empties buffer and returns "". A buffer
// whose first byte is not "<" yields that byte alone.
str xml_next_element(str& buffer);

// The raw content, entities still encoded.
str xml_text(const xml_node& node);
// The child elements of the content, in order; text, comments and
// processing instructions between them are skipped.
std::vector<xml_node> xml_children(const xml_node& parent);
// The content with the entities decoded (xml_unescape).
str xml_text_unescaped(const xml_node& node);
// The value of the first attribute of that name, quotes removed and
// entities decoded; "" when there is none. An unquoted value is returned
// as written.
str xml_attribute(const xml_node& node, const str& name);
// Decodes &apos; &quot; &amp; &lt; &gt; and &aquot; in one pass; every other
// "&" sequence (numeric references included) stays as written.
str xml_unescape(const str& text);

// Each output receives the text of a direct child of that name; with a name
// repeated among children the last one wins, and an output whose name does
// not occur keeps its value. The first family gives the text as written,
// the second decoded. One pass over the children serves all names.
void xml_child_text1(const xml_node& node, const str& name1, str& out1);
void xml_child_text2(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2);
void xml_child_text3(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3);
void xml_child_text4(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3,
                     const str& name4, str& out4);
void xml_child_text5(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3,
                     const str& name4, str& out4, const str& name5, str& out5);
void xml_child_unescaped1(const xml_node& node, const str& name1, str& out1);
void xml_child_unescaped2(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2);
void xml_child_unescaped3(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3);
void xml_child_unescaped4(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3,
                          const str& name4, str& out4);
void xml_child_unescaped5(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3,
                          const str& name4, str& out4, const str& name5, str& out5);

// --- writing ---------------------------------------------------------------

// xml_escape is core/encoding.h's.

// node = name with text xml_escape(text), no attributes, flags false.
void xml_node_init(xml_node& node, const str& name, const str& text);
// node = empty (name assigned by the caller later), the given indent flag.
void xml_node_init_indent(xml_node& node, bool indent);
// Appends name="value" with the value xml_escape'd;
// an existing attribute of that name stays and the new one follows it.
void xml_set_attribute(xml_node& node, const str& name, const str& value);
// Serialises child (no head) into parent's text, each line on a line of its
// own indented by two blanks when parent.indent is set.
void xml_add_child(xml_node& parent, const xml_node& child);
// Appends xml_escape(text) to the content.
void xml_add_text(xml_node& node, const str& text);
// The element, behind the line <?xml version="1.0" encoding="utf-8"?> and
// CRLF when with_head is set. An empty name writes as "" (no head either);
// an element without content writes as <name/>.
str xml_write_document(const xml_node& node, bool with_head);
