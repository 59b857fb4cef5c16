// Helpers of the media tests: commands in, messages out, a clean table.
#pragma once
#include <string>
#include <vector>
#include "core/test_util.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "runtime/inbox.h"
#include "runtime/record.h"

namespace srv_test {

inline std::vector<std::string>& posted()
{
    static std::vector<std::string> messages;
    return messages;
}

inline void capture(const str& message) { posted().push_back(to_std(message)); }

// Messages posted since the last call, in order (the control inbox drained).
inline std::vector<std::string> take_posted()
{
    inbox_set_dispatchers(dispatch_srv_command, capture);
    telsrvd_soap();
    std::vector<std::string> out;
    out.swap(posted());
    return out;
}

inline str field_record(int code, const char* value)
{
    return tlv_append(code, str_from_cstr(value));
}

// One command record from (code, value) field pairs.
inline str command(int code, std::vector<std::pair<int, std::string>> fields)
{
    str value;
    for (const auto& [c, v] : fields)
        append(value, tlv_append(c, from_std(v)));
    return tlv_append(code, value);
}

inline void set_setting(const char* name, const char* value)
{
    dispatch_srv_command(command(60, {{85, name}, {159, value}}));
}

// Every port free, the map empty, the cursor at 0, nothing posted.
inline void reset_ports()
{
    init_call_ports();
    std::vector<int> used;
    for (const auto& entry : call_port_map())
        used.push_back(entry.second);
    for (int n : used)
        erase_call_port(n);
    call_port_map_clear();
    for (int i = 0; i < CALL_PORT_COUNT; i++)
        call_port_init(call_port_at(i));
    next_port_slot = 0;
    take_posted();
}

} // namespace srv_test
