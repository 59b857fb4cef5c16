// The control side's main loop: the rest of start-up that needs the
// threads, then one poll over every control-side socket, for ever.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"
#include "runtime/pollset.h"

// "PBX system has been started with version ...", with the location on a
// line of its own when there is one.
str start_message(const std::vector<str>& addresses, const str& reason, const str& location);

struct control_loop_state {
    pollset set;
    int idle_count = 0; // consecutive passes without anything ready
    int64_t pass_time = 0;
};

// One pass: ctrl_run_mutex held on entry and on return, released while it
// waits at most wait_ms.
void run_server_pass(control_loop_state& state, int wait_ms);
// Counts an empty pass; "HTTP/NTP/SNMP client waited for %d s" after 61,
// 121, ... of them.
void control_loop_count_idle(control_loop_state& state);

// The last step of start-up; never returns.
[[noreturn]] void run_server();
