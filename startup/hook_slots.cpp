#include "startup/hook_slots.h"

#include "core/format.h"
#include "core/str.h"
#include "runtime/log.h"

int report_empty_hook_slots()
{
    std::vector<hook_slot> slots;
    list_hook_slots(slots);
    int empty = 0;
    for (const hook_slot& slot : slots) {
        if (slot.filled)
            continue;
        empty++;
        str line;
        str_format1(line, "Hook slot %s is empty", format_arg_cstr(slot.name));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
    const int level = empty == 0 ? 3 : 0;
    if (!log_enabled(LOG_GENERAL, level))
        return empty;
    str line;
    str_format2(line, "Hook slots: %d filled, %d empty", format_arg_int(static_cast<int>(slots.size()) - empty),
                format_arg_int(empty));
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
    return empty;
}
