#include "media/srv/srv_fields.h"

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log.h"
#include "runtime/wire.h"

std::set<str> wire_text_set(const wire_fields& f, int code)
{
    std::vector<str> all = wire_list(f, code);
    return std::set<str>(all.begin(), all.end());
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
