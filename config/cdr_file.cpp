// The CDR file's header and appends.
#include "config/cdr_file.h"

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"

const char* const CDR_FILE_FIELDS[19] = {
    "domain", "primary_cid", "call_id", "from",   "to",    "dir",     "type",
    "start",  "connect",     "end",     "trunk",  "local", "remote",  "recloc",
    "cmc",    "ipadr",       "cqdr",    "ivr_ext", "ivr_user",
};

uint8_t cdr_field_separator()
{
    str setting = ctrl_read_registry(SETTING_CDR_FIELD_SEPERATOR);
    return string_is_empty(setting) ? ',' : static_cast<uint8_t>(string_char_at(setting, 0));
}

str cdr_file_header()
{
    uint8_t separator = cdr_field_separator();
    str out;
    for (int i = 0; i < 19; i++) {
        if (i > 0)
            append_char(out, separator);
        append_cstr(out, CDR_FILE_FIELDS[i]);
    }
    append_cstr(out, "\r\n");
    return out;
}

bool format_cdr_fields(const str& path, const str& line)
{
    str name = trim(path, str_from_cstr(" \t\r\n"));
    if (string_is_empty(name))
        return false;
    if (!file_exists(name) || file_size(name) <= 0) {
        str both = cdr_file_header();
        append(both, line);
        return append_file(both, name);
    }
    return append_file(line, name);
}
