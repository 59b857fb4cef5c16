/*
 * Turns a request document into its root node, and the content of an element into a flat list of
 * parameters that is then searched by name. The list keeps the text encoded as it arrived, and
 * decoding waits for the lookup, so a parameter that holds further elements can still be split
 * into a list of its own.
 */
#include "web/csta/csta_params.h"

#include <cstring>

#include "calls/messaging/soap_envelope.h"
#include "formats/xml.h"

void csta_params_read(csta_params& out, const str& content)
{
    out.items.clear();
    str rest = content;
    xml_node node;
    while (!string_is_empty(rest)) {
        // The loop ends only because xml_next_token takes the token it returns off the front of
        // rest.
        str item = xml_next_token(rest);
        // Text between elements and comments give no name.
        xml_parse(node, item, XML_DOCUMENT);
        if (string_is_empty(node.name))
            continue;
        csta_param p;
        p.name = xml_local_name(node.name);
        p.key = to_lower(p.name);
        p.raw = node.text;
        out.items.push_back(p);
    }
}

// Searches from the back, so the first hit is the latest occurrence. Only the stored keys were
// folded, so key must come in lower case: "deviceID" would miss "deviceid". The pointer leads into
// p.items and holds only until that vector changes.
static const csta_param* last_by_key(const csta_params& p, const char* key)
{
    int n = static_cast<int>(strlen(key));
    for (auto it = p.items.rbegin(); it != p.items.rend(); ++it)
        if (equals_bytes(it->key, key, n))
            return &*it;
    return nullptr;
}

str csta_param_text(const csta_params& p, const char* key)
{
    const csta_param* q = last_by_key(p, key);
    return q == nullptr ? str() : xml_unescape(q->raw);
}

str csta_param_raw(const csta_params& p, const char* key)
{
    const csta_param* q = last_by_key(p, key);
    return q == nullptr ? str() : q->raw;
}

bool csta_param_present(const csta_params& p, const char* key)
{
    return last_by_key(p, key) != nullptr;
}

str csta_param_text_exact(const csta_params& p, const str& name)
{
    for (auto it = p.items.rbegin(); it != p.items.rend(); ++it)
        if (equals(it->name, name))
            return xml_unescape(it->raw);
    return str();
}

void csta_params_nested(csta_params& out, const csta_params& p, const char* key)
{
    // The raw text is fetched before csta_params_read clears out, so out and p may be the same
    // object.
    csta_params_read(out, csta_param_raw(p, key));
}

// The end (one past ">") of a DOCTYPE starting at begin: "[" ... "]" holds
// the internal subset, quotes hold literals; -1 when it never ends.
static int doctype_end(const uint8_t* p, int n, int begin)
{
    int depth = 0;
    uint8_t quote = 0;
    // Starts past the nine bytes of "<!DOCTYPE". In <!DOCTYPE r [<!ENTITY e "a>b">]> the first ">"
    // is inside quotes and the second at depth 1, so the third ends the declaration.
    for (int i = begin + 9; i < n; i++) {
        uint8_t ch = p[i];
        if (quote != 0) {
            if (ch == quote)
                quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '[') {
            depth++;
        } else if (ch == ']') {
            depth--;
        } else if (ch == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return -1;
}

static bool is_name_start(uint8_t ch)
{
    // "?" and "!" are not accepted, so an XML declaration or a comment does not pass for the root
    // element.
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == ':' || ch >= 0x80;
}

void csta_parse_request(xml_node& root, const str& document)
{
    static const str doctype = str_from_cstr("<!DOCTYPE");
    int at = find(document, doctype);
    if (at >= 0) {
        const uint8_t* p = str_data(document);
        int n = string_length(document);
        // Only a declaration in front of the root element counts.
        bool before_root = true;
        for (int i = 0; i + 1 < at && before_root; i++)
            before_root = !(p[i] == '<' && is_name_start(p[i + 1]));
        // With -1, for a DOCTYPE after the root's start or one that never ends, the document is
        // parsed unchanged below.
        int end = before_root ? doctype_end(p, n, at) : -1;
        if (end > 0) {
            str rest = substr(document, 0, at);
            append(rest, substr_from(document, end));
            xml_parse(root, rest, XML_DOCUMENT);
            return;
        }
    }
    xml_parse(root, document, XML_DOCUMENT);
}

str csta_request_name(const xml_node& root)
{
    return to_lower(xml_local_name(root.name));
}
