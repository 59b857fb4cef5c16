// The restart record "reboot.txt": what a planned exit leaves for the next
// start, and how the next start reads it.
#pragma once
#include "core/str.h"

// Reads and removes "reboot.txt" (startup/server_start.cpp, with start-up). reason is "unknown" and location empty
// when the file is missing or empty; otherwise the JSON object's "reason"
// (empty when absent or not JSON) and "location" members.
void restart_reason_read(str& reason, str& location);

// Replaces "reboot.txt" with {"reason":<reason>} (written atomically, so a
// crash during the write leaves the old record whole). false when the file
// could not be written (logged by the file layer).
bool restart_reason_write(const str& reason);

// A planned end of the process: writes the reason, gives the logging
// thread about 1 s to write what is pending, then leaves with _exit(code),
// so static destructors never run under live threads. Never returns.
[[noreturn]] void planned_exit(const str& reason, int code);

// How planned_exit waits between looks at the log queue (ms); tests pass
// one that does not sleep. nullptr restores the real sleep.
void restart_set_drain_wait(void (*wait_ms)(int ms));
