// The zone file "timezones.xml": its zones and their daylight-saving rules
// into the core's zone table.
#include "formats/timezone_file.h"

#include <algorithm>
#include <cstdint>
#include "core/file_layer.h"
#include "core/format.h"
#include "core/timezone.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

// Set by load_timezones after its one load, even when the file gave no zones, so a failed load is
// not tried again. load_timezones_text neither reads nor sets it.
bool zones_loaded = false;

// Keeps the 64-bit result of a rule time inside its field: 99999999 hours are 359999996400 seconds
// and become INT32_MAX instead of wrapping.
int32_t clamp_int32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// "h:mm" as seconds: the number before the first ':' counts hours, the one
// after it minutes; without a colon the whole text counts hours.
int32_t read_rule_time(const str& text)
{
    int colon = find_char(text, ':');
    if (colon < 0)
        return clamp_int32(int64_t(to_int(text)) * 3600);
    int64_t hours = to_int(substr(text, 0, colon));
    // Conversion stops at a second colon, so "3:05:59" is 3 * 3600 + 5 * 60 = 11100.
    int64_t minutes = to_int(substr_from(text, colon + 1));
    return clamp_int32(hours * 3600 + minutes * 60);
}

// 9 is the mark for the last such week of the month, written as "last" in upper or lower case;
// other texts pass as plain numbers with no range check here.
int32_t read_rule_week(const str& text)
{
    if (equals_nocase_cstr(trim(text, blank_chars), "last"))
        return 9;
    return to_int(text);
}

enum rule_kind { RULE_NUMBER, RULE_WEEK, RULE_TIME };

// Maps an element name to a field of the record through a pointer to member, with the kind
// choosing how the text is converted. A new rule of these kinds needs one row here; a name without
// a row ends in the zone's extras.
const struct {
    const char* name;
    int32_t time_zone::*field;
    rule_kind kind;
} rule_elements[] = {
    { "gmt_offset", &time_zone::gmt_offset, RULE_NUMBER },
    { "dst_offset", &time_zone::dst_offset, RULE_NUMBER },
    { "dst_start_month", &time_zone::dst_start_month, RULE_NUMBER },
    { "dst_start_day", &time_zone::dst_start_day, RULE_NUMBER },
    { "dst_start_day_of_week", &time_zone::dst_start_day_of_week, RULE_NUMBER },
    { "dst_start_week_of_month", &time_zone::dst_start_week_of_month, RULE_WEEK },
    { "dst_start_time", &time_zone::dst_start_time, RULE_TIME },
    { "dst_stop_month", &time_zone::dst_stop_month, RULE_NUMBER },
    { "dst_stop_day", &time_zone::dst_stop_day, RULE_NUMBER },
    { "dst_stop_day_of_week", &time_zone::dst_stop_day_of_week, RULE_NUMBER },
    { "dst_stop_week_of_month", &time_zone::dst_stop_week_of_month, RULE_WEEK },
    { "dst_stop_time", &time_zone::dst_stop_time, RULE_TIME },
};

// Reads the children of one zone element into the record; elements that
// are missing leave their fields as they were.
void read_zone(time_zone& zone, const xml_node& element)
{
    // The rules may change under a second reading: the old calendars go.
    zone.year_days.clear();
    str buffer = xml_text(element);
    while (!string_is_empty(buffer)) {
        xml_node child;
        // xml_next_token takes the token off the buffer, so the loop moves on even when the
        // element is skipped below.
        xml_parse(child, xml_next_token(buffer), XML_ELEMENT);
        if (string_is_empty(child.name))
            continue;
        str value = xml_text_unescaped(child);
        bool rule = false;
        for (const auto& r : rule_elements) {
            if (!equals_cstr(child.name, r.name))
                continue;
            switch (r.kind) {
            case RULE_NUMBER:
                zone.*r.field = to_int(value);
                break;
            case RULE_WEEK:
                zone.*r.field = read_rule_week(value);
                break;
            case RULE_TIME:
                zone.*r.field = read_rule_time(value);
                break;
            }
            rule = true;
            break;
        }
        if (!rule)
            zone.extras[child.name] = value;
    }
}

} // namespace

void load_timezones()
{
    if (zones_loaded)
        return;
    static const str file_name = str_from_cstr("timezones.xml");
    load_timezones_text(find_system_file(file_name));
    zones_loaded = true;
}

void load_timezones_text(const str& xml)
{
    static const str name_attribute = str_from_cstr("name");
    static const str dict_attribute = str_from_cstr("dict");
    // Declared outside the locked block because the names are gathered under time_mutex but logged
    // after it has been released.
    str found;
    {
        trace_lock hold(time_mutex, "load_timezones", 1);
        // Indexing creates the entry, and it comes before the root check so that GMT exists even
        // after a wrong document.
        zone_table[str_from_cstr("GMT")];
        xml_node root;
        xml_parse(root, xml, XML_DOCUMENT);
        if (!equals_cstr(root.name, "timezones"))
            return;
        str dict = xml_attribute(root, dict_attribute);
        // A document without a dictionary name keeps the one from an earlier load.
        if (!string_is_empty(dict))
            zone_dictionary = dict;
        str buffer = xml_text(root);
        while (!string_is_empty(buffer)) {
            xml_node element;
            xml_parse(element, xml_next_token(buffer), XML_ELEMENT);
            if (!equals_cstr(element.name, "zone"))
                continue;
            str name = xml_attribute(element, name_attribute);
            append(found, space_str);
            append(found, name);
            // Indexing finds the zone's record or creates it, so a repeated name refills the same
            // record and keeps the fields that the later element leaves out.
            read_zone(zone_table[name], element);
        }
    }
    if (!string_is_empty(found) && log_enabled(LOG_GENERAL, 7)) {
        str line;
        str_format1(line, "Found time zones%s", format_arg_string(found));
        log_add_message_global(LOG_GENERAL, 7, 0, line, empty_str);
    }
}

