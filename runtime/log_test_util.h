// What tests read of the in-memory log.
#pragma once
#include <string>
#include <vector>
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

// Every category at level 9, no cap, no echo, an empty log.
inline void log_capture_all()
{
    logging_active = 1;
    for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
        set_log_level(c, str_from_cstr("9"));
    set_log_length(-1);
    set_log_echo(false);
    clear_log();
}

// The texts of the global log, oldest first.
inline std::vector<std::string> logged_lines()
{
    std::vector<std::string> out;
    mutex_lock(log_mutex, "logged_lines", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out.push_back(to_std(n->entry.text));
    mutex_unlock(log_mutex, "logged_lines", 2);
    return out;
}

inline int count_logged(const std::string& text)
{
    int n = 0;
    for (const std::string& line : logged_lines())
        if (line == text)
            n++;
    return n;
}

inline bool was_logged(const std::string& text)
{
    return count_logged(text) > 0;
}
