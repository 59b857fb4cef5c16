/*
 * Reads area code groups from XML text into two process-wide maps, one of codes and one of
 * descriptions, and answers lookups from them. load_area_codes works in two stages: it first
 * parses every "area" element into a local list, then merges that list, so a text found broken
 * halfway changes nothing. A counter beside the maps tells readers when new group names have
 * appeared.
 */
#include "calls/trunks/area_codes.h"

#include <vector>
#include "core/encoding.h"
#include "core/format.h"
#include "formats/xml.h"
#include "runtime/log.h"

namespace {

std::map<str, std::set<str>> area_code_groups;
std::map<str, str> area_code_descriptions;
// Rises by one for each new group, so one load can add several; it stays put when a load only adds
// codes to known groups.
unsigned groups_made = 0;

struct area_entry {
    str name;
    str description;
    std::vector<str> codes;
};

void log_app_1(const char* pattern, const str& argument)
{
    if (!log_enabled(LOG_APP, 1))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(argument));
    log_add_message_global(LOG_APP, 1, 0, line, empty_str);
}

// The codes of one element: pieces between spaces, each trimmed; a code
// broken over lines without a space stays one piece with the line break
// inside, which never matches a dialled number.
void split_codes(const str& text, std::vector<str>& codes)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    int n = string_length(text);
    int begin = 0;
    // The loop runs one step past the end so that the last code is closed like the others. Two
    // spaces in a row give an empty piece, which is dropped.
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(text, i) != ' ')
            continue;
        str piece = trim(substr(text, begin, i - begin), blanks);
        if (!string_is_empty(piece))
            codes.push_back(piece);
        begin = i + 1;
    }
}

// The first element of the text, when it is complete: the reader takes
// what it has, so a cut file would otherwise load half a group.
bool first_complete_element(const str& text, xml_node& root)
{
    // Tokens that yield no element name are passed over; running out of complete tokens before a
    // named one counts as failure.
    str rest = text;
    for (;;) {
        str token = xml_next_token_complete(rest);
        if (string_is_empty(token))
            return false;
        xml_parse(root, token, XML_DOCUMENT);
        if (!string_is_empty(root.name))
            return true;
    }
}

void log_not_loaded()
{
    log_app_1("Area codes: %s is not UTF-8 XML, nothing loaded", str_from_cstr("areacodes.xml"));
}

} // namespace

void load_area_codes(const str& text)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    static const str name_attribute = str_from_cstr("name");
    static const str description_attribute = str_from_cstr("description");
    // A blank text is no error: it returns without a log line and keeps the groups.
    if (string_is_empty(trim(text, blanks)))
        return;
    xml_node root;
    if (!is_valid_utf8(text) || !first_complete_element(text, root)) {
        log_not_loaded();
        return;
    }
    if (!equals_cstr(root.name, "codes"))
        return;
    // The whole file is read before anything is merged.
    std::vector<area_entry> entries;
    str rest = xml_text(root);
    for (;;) {
        str token = xml_next_token_complete(rest);
        if (string_is_empty(token)) {
            // Text left over after the last complete token means an element was cut off. Returning
            // here drops the entries collected so far, before the merge has begun.
            if (!string_is_empty(trim(rest, blanks))) {
                log_not_loaded();
                return;
            }
            break;
        }
        xml_node child;
        xml_parse(child, token, XML_DOCUMENT);
        if (!equals_cstr(child.name, "area"))
            continue;
        area_entry e;
        e.name = to_lower(xml_attribute(child, name_attribute));
        e.description = xml_attribute(child, description_attribute);
        // A missing attribute skips just this element; the rest of the file still loads.
        if (string_is_empty(e.name) || string_is_empty(e.description)) {
            log_app_1("Unrecognized area code %s", e.name);
            continue;
        }
        split_codes(xml_text_unescaped(child), e.codes);
        entries.push_back(e);
    }
    for (const area_entry& e : entries) {
        if (!e.codes.empty()) {
            // try_emplace keeps the codes of a known group, so 151 in one file and 160 in the next
            // end up together. An element without codes must not get here, or it would create an
            // empty group that area_code_group_exists reports.
            auto [group, made] = area_code_groups.try_emplace(e.name);
            if (made)
                groups_made++;
            group->second.insert(e.codes.begin(), e.codes.end());
        }
        area_code_descriptions[e.name] = e.description;
    }
}

unsigned area_code_generation() { return groups_made; }

const std::map<str, std::set<str>>& area_code_groups_table() { return area_code_groups; }

const std::map<str, str>& area_code_descriptions_table() { return area_code_descriptions; }

bool area_code_group_exists(const str& name)
{
    return area_code_groups.find(name) != area_code_groups.end();
}

bool area_code_in_group(const str& name, const str& code)
{
    // find is used because operator[] would create the group that is being asked about.
    auto it = area_code_groups.find(name);
    return it != area_code_groups.end() && it->second.count(code) != 0;
}
