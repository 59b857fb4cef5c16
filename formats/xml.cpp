// XML: the node record and the builder that serialises each child into its
// parent's text as it is added (the escape is core/encoding's xml_escape).
#include "formats/xml.h"

#include <cstdint>

// --- the node record ---------------------------------------------------------

void xml_node_copy(xml_node& dst, const xml_node& src)
{
    dst.name = src.name;
    dst.attributes = src.attributes;
    dst.text = src.text;
    dst.indent = src.indent;
    dst.ends_with_child = src.ends_with_child;
}

xml_node& xml_node_assign(xml_node& dst, const xml_node& src)
{
    if (&dst != &src)
        xml_node_copy(dst, src);
    return dst;
}

void xml_node_destroy(xml_node& node)
{
    node.ends_with_child = false;
    node.indent = false;
    cleanup(node.text);
    std::vector<str>().swap(node.attributes);
    cleanup(node.name);
}

// --- the builder -------------------------------------------------------------

static const char xml_head[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
// Each line of an indented child starts on a line of its own, two blanks in.
static const char xml_child_break[] = "\r\n  ";

void xml_node_init(xml_node& node, const str& name, const str& text)
{
    str escaped = xml_escape(text); // text may be one of node's own fields
    node.name = name;
    node.attributes.clear();
    node.text = escaped;
    node.indent = false;
    node.ends_with_child = false;
}

void xml_node_init_indent(xml_node& node, bool indent)
{
    str_clear(node.name);
    node.attributes.clear();
    str_clear(node.text);
    node.indent = indent;
    node.ends_with_child = false;
}

// Only a double quote could end the value early, so only then is the value
// escaped; anything else is written as the caller gave it.
void xml_set_attribute(xml_node& node, const str& name, const str& value)
{
    str entry;
    reserve(entry, string_length(name) + string_length(value) + 3);
    append(entry, name);
    append_cstr(entry, "=\"");
    // Always escaped: XML forbids a raw "<" (and a lone "&") in an attribute
    // value, and our reader decodes the entities again.
    append(entry, xml_escape(value));
    append_char(entry, '"');
    node.attributes.push_back(entry);
}

void xml_add_child(xml_node& parent, const xml_node& child)
{
    str markup = xml_write_document(child, false);
    if (!parent.indent) {
        append(parent.text, markup);
        parent.ends_with_child = true;
        return;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(markup));
    int n = string_length(markup);
    int start = 0;
    while (start < n) {
        int end = start;
        while (end < n && p[end] != '\r' && p[end] != '\n')
            end++;
        append_cstr(parent.text, xml_child_break);
        append_bytes(parent.text, p + start, end - start);
        if (end < n && p[end] == '\r' && end + 1 < n && p[end + 1] == '\n')
            end++;
        start = end + 1;
    }
    parent.ends_with_child = true;
}

void xml_add_text(xml_node& node, const str& text)
{
    append(node.text, xml_escape(text));
    node.ends_with_child = false;
}

str xml_write_document(const xml_node& node, bool with_head)
{
    if (string_is_empty(node.name))
        return empty_str;
    int64_t size = static_cast<int64_t>(sizeof(xml_head)) + 2 * string_length(node.name) +
                   string_length(node.text) + 8;
    for (const str& a : node.attributes)
        size += string_length(a) + 1;
    str out;
    if (size < INT32_MAX)
        reserve(out, static_cast<int>(size));
    if (with_head)
        append_cstr(out, xml_head);
    append_char(out, '<');
    append(out, node.name);
    for (const str& a : node.attributes) {
        append_char(out, ' ');
        append(out, a);
    }
    if (string_is_empty(node.text)) {
        append_cstr(out, "/>");
        return out;
    }
    append_char(out, '>');
    append(out, node.text);
    if (node.indent && node.ends_with_child)
        append_cstr(out, "\r\n");
    append_cstr(out, "</");
    append(out, node.name);
    append_char(out, '>');
    return out;
}
