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
    csta_params_read(out, csta_param_raw(p, key));
}

str csta_request_name(const xml_node& root)
{
    return to_lower(xml_local_name(root.name));
}
