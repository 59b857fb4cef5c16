#include "media/srv/srv_fields.h"
#include "media/srv/srv_command.h"

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log.h"
#include "runtime/record.h"

void (*srv_field_read_seam)(int code) = nullptr;

command_fields::command_fields(const str& value)
{
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field))
        fields_.emplace_back(code, field);
}

bool command_fields::has(int code) const
{
    note_field_read(code);
    for (const auto& f : fields_)
        if (f.first == code)
            return true;
    return false;
}

str command_fields::get(int code) const
{
    note_field_read(code);
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if (it->first == code)
            return it->second;
    return str();
}

std::vector<str> command_fields::all(int code) const
{
    note_field_read(code);
    std::vector<str> out;
    for (const auto& f : fields_)
        if (f.first == code)
            out.push_back(f.second);
    return out;
}

std::set<str> command_fields::text_set(int code) const
{
    note_field_read(code);
    std::set<str> out;
    for (const auto& f : fields_)
        if (f.first == code)
            out.insert(f.second);
    return out;
}

bool command_fields::exact_true(int code) const { return equals_cstr(get(code), "true"); }

bool command_fields::any_case_true(int code) const { return equals_nocase_cstr(get(code), "true"); }

int command_fields::number(int code, int fallback) const
{
    return has(code) ? to_int(get(code)) : fallback;
}

int plain_port_number(const str& text)
{
    int n = string_length(text);
    if (n == 0 || n > 4)
        return -1;
    for (int i = 0; i < n; i++)
        if (string_char_at(text, i) < '0' || string_char_at(text, i) > '9')
            return -1;
    int v = to_int(text);
    return v < CALL_PORT_COUNT ? v : -1;
}

bool srv_port_log_enabled(int category, int level, int port)
{
    if (log_enabled(category, level))
        return true;
    if (port < 0 || port >= CALL_PORT_COUNT)
        return false;
    int domain = call_port_at(port).log_domain;
    return domain > 0 && log_enabled_domain(category, level, domain);
}

void srv_port_log(int category, int level, int port, const str& text)
{
    int domain = port >= 0 && port < CALL_PORT_COUNT ? call_port_at(port).log_domain : 0;
    if (log_enabled(category, level))
        log_add_message_global(category, level, 0, text, empty_str);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, text, empty_str);
}
