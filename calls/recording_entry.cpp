// Life of a recording list entry, and the JSON form of a leg's list.
#include "calls/recording_entry.h"

#include "core/format.h"
#include "formats/json_value.h"

void recording_entry_init(recording_entry& e)
{
    str_clear(e.id);
    str_clear(e.filename);
    str_clear(e.codec);
    str_clear(e.start);
    str_clear(e.duration);
}

void recording_entry_copy(recording_entry& dst, const recording_entry& src)
{
    dst.id = src.id;
    dst.filename = src.filename;
    dst.codec = src.codec;
    dst.automatic = src.automatic;
    dst.extension = src.extension;
    dst.group = src.group;
    dst.start = src.start;
    dst.duration = src.duration;
}

void recording_entry_destroy(recording_entry& e)
{
    cleanup(e.duration);
    cleanup(e.start);
    cleanup(e.codec);
    cleanup(e.filename);
    cleanup(e.id);
}

static str text_member(const json_value& v, const char* name)
{
    return json_has_string(v, str_from_cstr(name)) ? json_get_string(v, str_from_cstr(name)) : str();
}

void recording_list_json(const str& text, std::vector<recording_entry>& out)
{
    if (string_is_empty(text))
        return;
    json_value list;
    json_init(list);
    json_parse(list, text);
    if (list.kind == JSON_ARRAY) {
        uint32_t n = json_array_size(list);
        for (uint32_t i = 0; i < n; i++) {
            const json_value& item = json_array_at(list, i);
            recording_entry e;
            recording_entry_init(e);
            if (item.kind == JSON_OBJECT) {
                e.id = text_member(item, "id");
                e.filename = text_member(item, "filename");
                e.codec = text_member(item, "codec");
                e.automatic = json_has_bool(item, str_from_cstr("automatic")) &&
                              json_get_bool(item, str_from_cstr("automatic"));
                e.extension = json_has_int(item, str_from_cstr("extension"))
                                  ? json_get_int(item, str_from_cstr("extension")) : 0;
                e.group = json_has_int(item, str_from_cstr("group"))
                              ? json_get_int(item, str_from_cstr("group")) : 0;
                e.start = text_member(item, "start");
                e.duration = text_member(item, "duration");
            }
            out.push_back(e);
        }
    }
    json_destroy(list);
}

str recording_entry_json(const std::vector<recording_entry>& list)
{
    str out = str_from_cstr("[");
    for (size_t i = 0; i < list.size(); i++) {
        const recording_entry& e = list[i];
        if (i > 0)
            append_cstr(out, ",");
        str one;
        str_format8(one,
                    "{\"id\":%j,\"filename\":%j,\"codec\":%j,\"automatic\":%s,\"extension\":%d,"
                    "\"group\":%d,\"start\":%j,\"duration\":%j}",
                    format_arg_string(e.id), format_arg_string(e.filename),
                    format_arg_string(e.codec), format_arg_cstr(e.automatic ? "true" : "false"),
                    format_arg_int(e.extension), format_arg_int(e.group),
                    format_arg_string(e.start), format_arg_string(e.duration));
        append(out, one);
    }
    append_cstr(out, "]");
    return out;
}
