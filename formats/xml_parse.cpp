// XML reader: elements keep their content as raw text and children are
// split off and parsed again on demand. Nothing recurses: the token split
// counts depth in an integer, so hostile nesting costs no stack, and every
// walk is a single pass over its input.
#include "formats/xml.h"

#include <cstdint>
#include <cstring>

static inline bool is_xml_space(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static inline bool is_name_char(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

static inline const uint8_t* bytes(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

static void node_clear(xml_node& node)
{
    str_clear(node.name);
    node.attributes.clear();
    str_clear(node.text);
    node.indent = false;
    node.ends_with_child = false;
}

static void add_attribute_piece(xml_node& node, const str& s, int from, int to)
{
    str piece = trim(substr(s, from, to - from), blank_chars);
    if (!string_is_empty(piece))
        node.attributes.push_back(piece);
}

// One element from s into a node that the caller has emptied. Stops without
// touching the node at anything that is no start tag (text, a prolog, a
// comment, a DOCTYPE or CDATA section). The content is everything up to the
// last "<" of s; the closing tag's name is never compared.
static void parse_element(xml_node& node, const str& s)
{
    const uint8_t* p = bytes(s);
    int n = string_length(s);
    int i = 0;
    while (i < n && is_xml_space(p[i]))
        i++;
    if (i >= n || p[i] != '<')
        return;
    i++;
    while (i < n && is_xml_space(p[i]))
        i++;
    if (i >= n || p[i] == '?' || p[i] == '!')
        return;
    int name_begin = i;
    while (i < n && is_name_char(p[i]))
        i++;
    node.name = substr(s, name_begin, i - name_begin);
    while (i < n && is_xml_space(p[i]))
        i++;

    // Only double quotes protect blanks, "/" and ">" in a value: a blank
    // inside a single-quoted value splits it into two entries.
    int piece = i;
    bool quoted = false;
    bool closed = false;
    for (; i < n; i++) {
        uint8_t c = p[i];
        if (!quoted && (c == '/' || c == '>')) {
            add_attribute_piece(node, s, piece, i);
            i += c == '/' ? 2 : 1; // "/>" ends an empty element
            closed = true;
            break;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && is_xml_space(c)) {
            add_attribute_piece(node, s, piece, i);
            piece = i + 1;
        }
    }
    if (!closed)
        return; // the unfinished last piece is dropped
    if (i > n)
        i = n; // "/" as the last byte
    for (int j = n - 1; j > i; j--) {
        if (p[j] == '<') {
            node.text = substr(s, i, j - i);
            return;
        }
    }
}

void xml_parse(xml_node& node, const str& text, int mode)
{
    node_clear(node);
    if (mode != XML_DOCUMENT) {
        parse_element(node, trim(text, blank_chars));
        return;
    }
    // Trailing blanks are cut once here rather than at every pass, so that a
    // long run of comments in front of the root stays linear.
    str buffer = trim(text, blank_chars);
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        parse_element(node, token);
        if (!string_is_empty(node.name))
            return;
        // A nameless element such as "<>x</>" may have left content behind;
        // it must not turn up as the content of the root.
        node_clear(node);
        buffer = trim_left_set(buffer, blank_chars);
    }
}

// Length of the first complete top-level item of the buffer, 0 when none
// completes. The depth rises at each "<" that opens something and falls at
// "</", "/>", "?>" and "->", so a prolog, a comment and an empty element
// each make an item of their own.
static int token_length(const str& buffer)
{
    const uint8_t* p = bytes(buffer);
    int n = string_length(buffer);
    int depth = 0;
    int previous = -1;
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (previous == '<')
            depth += c == '/' ? -1 : 1;
        if (c == '>') {
            if (previous == '/' || previous == '?' || previous == '-')
                depth--;
            if (depth == 0)
                return i + 1;
        }
        previous = c;
    }
    return 0;
}

str xml_next_token(str& buffer)
{
    int length = token_length(buffer);
    if (length == 0) {
        str all = buffer;
        str_clear(buffer);
        return all;
    }
    str token = substr(buffer, 0, length);
    buffer = substr_from(buffer, length);
    return token;
}

str xml_next_token_complete(str& buffer)
{
    int length = token_length(buffer);
    if (length == 0)
        return empty_str;
    str token = substr(buffer, 0, length);
    buffer = substr_from(buffer, length);
    return token;
}

// The opening tag is bytes 0 .. first ">" of the buffer; a closing tag is
// collected as "<" plus its bytes without "/", and the element ends when the
// two are equal. Only lengths and offsets are kept: the closing tag text is
// compared against the opening tag as it grows, once it is exactly as long.
str xml_next_element(str& buffer)
{
    const uint8_t* p = bytes(buffer);
    int n = string_length(buffer);
    int open_length = 0;     // bytes of the opening tag collected so far
    bool open_done = false;  // its ">" has been seen
    bool in_close = false;   // inside a closing tag
    int close_length = 0;    // bytes of the closing tag string
    bool close_matches = false; // its bytes so far equal the opening tag's
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (!open_done && (open_length > 0 || c == '<')) {
            open_length++;
            if (c == '>')
                open_done = true;
        }
        if (in_close) {
            if (c != '/') {
                // The opening tag string is fixed by now: a closing tag can
                // start only behind its "<".
                close_matches = close_matches && close_length < open_length &&
                                p[close_length] == c;
                close_length++;
            }
            if (c == '>')
                in_close = false;
        } else if (c == '/' && i > 0 && p[i - 1] == '<') {
            in_close = true;
            close_length = 1; // the "<"
            close_matches = p[0] == '<';
        } else {
            close_length = 0;
            close_matches = true; // the empty string matches an empty opening tag
        }
        bool equal = close_length == open_length &&
                     (close_length == 0 || close_matches);
        if (equal) {
            str element = substr(buffer, 0, i + 1);
            buffer = substr_from(buffer, i + 1);
            return element;
        }
    }
    str_clear(buffer);
    return empty_str;
}

str xml_text(const xml_node& node)
{
    return node.text;
}

std::vector<xml_node> xml_children(const xml_node& parent)
{
    std::vector<xml_node> out;
    str rest = xml_text(parent);
    while (!string_is_empty(rest)) {
        xml_node child;
        xml_parse(child, xml_next_token(rest), XML_DOCUMENT);
        if (!string_is_empty(child.name))
            out.push_back(child);
    }
    return out;
}

str xml_text_unescaped(const xml_node& node)
{
    return xml_unescape(node.text);
}

static const struct {
    const char* entity;
    int length;
    char byte;
} xml_entities[] = {
    { "&apos;", 6, '\'' },
    { "&quot;", 6, '"' },
    { "&amp;", 5, '&' },
    { "&lt;", 4, '<' },
    { "&gt;", 4, '>' },
    { "&aquot;", 7, '"' }, // no XML entity, but read as a double quote too
};

str xml_unescape(const str& text)
{
    if (!contains_char(text, '&'))
        return text;
    const uint8_t* p = bytes(text);
    int n = string_length(text);
    str out;
    reserve(out, n);
    int copied = 0;
    int i = 0;
    while (i < n) {
        if (p[i] != '&') {
            i++;
            continue;
        }
        bool replaced = false;
        for (const auto& e : xml_entities) {
            if (e.length <= n - i && memcmp(p + i, e.entity, static_cast<size_t>(e.length)) == 0) {
                append_bytes(out, p + copied, i - copied);
                append_char(out, static_cast<uint8_t>(e.byte));
                i += e.length;
                copied = i;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            i++;
    }
    append_bytes(out, p + copied, n - copied);
    return out;
}

str xml_attribute(const xml_node& node, const str& name)
{
    for (const str& entry : node.attributes) {
        // The name runs from behind any leading "=" to the next "=" or line
        // end; the value is everything behind the run of "=" after it.
        if (!equals(field(entry, 0, '='), name))
            continue;
        str value = words_from(entry, 1, '=');
        int n = string_length(value);
        if (n == 0)
            return value;
        const uint8_t* p = bytes(value);
        bool quoted = (p[0] == '"' && p[n - 1] == '"') || (p[0] == '\'' && p[n - 1] == '\'');
        if (!quoted)
            return value; // unquoted values are taken as written
        if (n == 1)
            return empty_str;
        return xml_unescape(substr(value, 1, n - 2));
    }
    return empty_str;
}

// One pass over the direct children serves up to five names; the first
// equal name in the list takes the child, and a later child of the same
// name overwrites an earlier one.
static void child_lookup(const xml_node& node, int count, const str* const names[],
                         str* const outs[], bool unescaped)
{
    str rest = node.text;
    xml_node child;
    while (!string_is_empty(rest)) {
        str token = xml_next_token(rest);
        xml_parse(child, token, XML_ELEMENT);
        if (string_is_empty(child.name))
            continue;
        for (int k = 0; k < count; k++) {
            if (equals(child.name, *names[k])) {
                *outs[k] = unescaped ? xml_text_unescaped(child) : xml_text(child);
                break;
            }
        }
    }
}

void xml_child_text1(const xml_node& node, const str& name1, str& out1)
{
    const str* names[] = { &name1 };
    str* outs[] = { &out1 };
    child_lookup(node, 1, names, outs, false);
}

void xml_child_text2(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2)
{
    const str* names[] = { &name1, &name2 };
    str* outs[] = { &out1, &out2 };
    child_lookup(node, 2, names, outs, false);
}

void xml_child_text3(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3)
{
    const str* names[] = { &name1, &name2, &name3 };
    str* outs[] = { &out1, &out2, &out3 };
    child_lookup(node, 3, names, outs, false);
}

void xml_child_text4(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3,
                     const str& name4, str& out4)
{
    const str* names[] = { &name1, &name2, &name3, &name4 };
    str* outs[] = { &out1, &out2, &out3, &out4 };
    child_lookup(node, 4, names, outs, false);
}

void xml_child_text5(const xml_node& node, const str& name1, str& out1,
                     const str& name2, str& out2, const str& name3, str& out3,
                     const str& name4, str& out4, const str& name5, str& out5)
{
    const str* names[] = { &name1, &name2, &name3, &name4, &name5 };
    str* outs[] = { &out1, &out2, &out3, &out4, &out5 };
    child_lookup(node, 5, names, outs, false);
}

void xml_child_unescaped1(const xml_node& node, const str& name1, str& out1)
{
    const str* names[] = { &name1 };
    str* outs[] = { &out1 };
    child_lookup(node, 1, names, outs, true);
}

void xml_child_unescaped2(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2)
{
    const str* names[] = { &name1, &name2 };
    str* outs[] = { &out1, &out2 };
    child_lookup(node, 2, names, outs, true);
}

void xml_child_unescaped3(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3)
{
    const str* names[] = { &name1, &name2, &name3 };
    str* outs[] = { &out1, &out2, &out3 };
    child_lookup(node, 3, names, outs, true);
}

void xml_child_unescaped4(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3,
                          const str& name4, str& out4)
{
    const str* names[] = { &name1, &name2, &name3, &name4 };
    str* outs[] = { &out1, &out2, &out3, &out4 };
    child_lookup(node, 4, names, outs, true);
}

void xml_child_unescaped5(const xml_node& node, const str& name1, str& out1,
                          const str& name2, str& out2, const str& name3, str& out3,
                          const str& name4, str& out4, const str& name5, str& out5)
{
    const str* names[] = { &name1, &name2, &name3, &name4, &name5 };
    str* outs[] = { &out1, &out2, &out3, &out4, &out5 };
    child_lookup(node, 5, names, outs, true);
}
