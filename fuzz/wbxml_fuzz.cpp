// libFuzzer target for the WBXML decoder of ActiveSync answers: any bytes
// go through wbxml_to_xml; a result is either empty or markup whose every
// "<" opens or closes a tag of the code pages (inline strings are escaped),
// and the XML reader then walks it as the client does. `make fuzz` builds
// it; run it as
//   build/fuzz/wbxml_fuzz -max_total_time=600 -max_len=4096 build/fuzz/wbxml fuzz/corpus/wbxml
// (new inputs go to the first folder; the seeds are a FolderSync answer
// and a contacts Sync answer with MoreAvailable).
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "formats/xml.h"
#include "integrations/activesync/wbxml.h"

namespace {

bool known_name(const str& name)
{
    for (const auto& page : wbxml_code_pages)
        for (const auto& tag : page.second)
            if (equals(tag.second, name))
                return true;
    return false;
}

// Every "<" starts "<Name>" or "</Name>" with a name of the table.
void check_markup(const str& xml)
{
    const uint8_t* p = str_data(xml);
    const int n = string_length(xml);
    for (int i = 0; i < n; ++i) {
        if (p[i] == '>')
            abort(); // only tags close with ">"; text has it escaped
        if (p[i] != '<')
            continue;
        int start = i + 1 < n && p[i + 1] == '/' ? i + 2 : i + 1;
        int end = start;
        while (end < n && p[end] != '>')
            ++end;
        if (end >= n || !known_name(str_from_bytes(p + start, end - start)))
            abort();
        i = end;
    }
}

void walk(const str& text, int depth)
{
    if (depth > 8)
        return;
    str rest = text;
    for (int i = 0; i < 64 && !string_is_empty(rest); ++i) {
        xml_node node;
        xml_parse(node, xml_next_element(rest), XML_ELEMENT);
        walk(xml_text(node), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    str xml = wbxml_to_xml(str_from_bytes(data, static_cast<int64_t>(size)));
    if (string_is_empty(xml))
        return 0;
    check_markup(xml);
    walk(xml, 0);
    return 0;
}
