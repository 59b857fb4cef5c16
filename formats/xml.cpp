// XML: the escaping of text for every XML writer.
#include "formats/xml.h"

#include <cstdint>

static const char* xml_entity(uint8_t c, int& length)
{
    switch (c) {
    case '\'': length = 6; return "&apos;";
    case '"': length = 6; return "&quot;";
    case '&': length = 5; return "&amp;";
    case '<': length = 4; return "&lt;";
    case '>': length = 4; return "&gt;";
    default: length = 0; return nullptr;
    }
}

// Every other byte stays, control characters and UTF-8 sequences included;
// an already escaped text is escaped again ("&amp;" gives "&amp;amp;").
str xml_escape(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int length = string_length(text);
    str out;
    bool escaped = false;
    int copied = 0;
    for (int i = 0; i < length; i++) {
        int n;
        const char* entity = xml_entity(p[i], n);
        if (entity == nullptr)
            continue;
        append_bytes(out, p + copied, i - copied);
        append_bytes(out, entity, n);
        escaped = true;
        copied = i + 1;
    }
    if (!escaped)
        return text;
    append_bytes(out, p + copied, length - copied);
    return out;
}
