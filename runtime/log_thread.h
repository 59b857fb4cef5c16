// The logging thread: takes the global log's pending entries, writes each as
// one line to the log file (one file per day when the name holds "$") and
// hands it to the syslog client, so no caller waits for a disk or a network.
#pragma once
#include <cstdint>
#include <ctime>
#include "core/str.h"

struct log_entry;

// What only the logging thread keeps between entries.
struct log_thread_state {
    str open_name; // the file name last opened (kept even when the open failed); empty: none
    int fd;        // the open file, -1 when none
};

void log_thread_state_init(log_thread_state& s);
// Closes the file.
void log_thread_state_destroy(log_thread_state& s);

// Reads a system setting without any lock; the logging thread reads setting
// 2 `log_keep` through it at every file switch. Start-up points it at the
// settings' lock-free reader; while it is null, `log_keep` has its default 3.
extern str (*log_setting_reader)(int index);

// The name with its first "$" replaced by the local date of seconds as
// YYYY-MM-DD; a name without "$" unchanged.
str log_dated_file_name(const str& name, time_t seconds);

// One entry, without the log mutex: switches (and prunes) the dated file as
// the entry's date asks, appends the line and a line feed, then sends it to
// global_syslog. file_name is the log file name at the time it was taken.
void log_thread_write_entry(log_thread_state& state, const log_entry& e, const str& file_name);

// Writes every pending entry, releasing the log mutex around each write.
// The caller holds the log mutex.
void log_thread_drain(log_thread_state& state);

// One pass of the loop: release the log mutex, wait at most wait_ms for the
// wake-up event, take it again and drain. The caller holds the log mutex.
void log_thread_step(log_thread_state& state, uint32_t wait_ms);

// The loop; never returns. A lost signal delays entries by at most 60 s.
[[noreturn]] void run_logging_loop();
// Thread body for start-up.
[[noreturn]] void logging_thread_main();
