// The logging thread. It holds the log mutex only to take an entry off the
// pending queue and to copy the file name; the file write and the syslog
// send run unlocked. Local dates come from libc's localtime_r, so the
// thread never needs the time-zone tables or their lock.
#include "runtime/log_thread.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "runtime/syslog.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

constexpr int LOG_KEEP_DEFAULT = 3;
constexpr uint32_t LOG_WAIT_MS = 60000;
constexpr int SECONDS_PER_DAY = 86400;

str (*log_setting_reader)(int index) = nullptr;

void log_thread_state_init(log_thread_state& s)
{
    str_clear(s.open_name);
    s.fd = -1;
}

void log_thread_state_destroy(log_thread_state& s)
{
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    str_clear(s.open_name);
}

static struct tm local_tm(time_t seconds)
{
    struct tm local = {};
    if (localtime_r(&seconds, &local) == nullptr) {
        // Far outside the calendar: a fixed, harmless date.
        local = {};
        local.tm_year = 70;
        local.tm_mday = 1;
    }
    return local;
}

str log_dated_file_name(const str& name, time_t seconds)
{
    int dollar = find_char(name, '$');
    if (dollar < 0)
        return name;
    struct tm local = local_tm(seconds);
    str out = str_left(name, dollar);
    append(out, str_from_int(local.tm_year + 1900, 4));
    append_char(out, '-');
    append(out, str_from_int(local.tm_mon + 1, 2));
    append_char(out, '-');
    append(out, str_from_int(local.tm_mday, 2));
    append(out, substr_from(name, dollar + 1));
    return out;
}

static int log_keep_days()
{
    if (log_setting_reader == nullptr)
        return LOG_KEEP_DEFAULT;
    return to_int(log_setting_reader(SETTING_LOG_KEEP));
}

// Logs are not for everyone on the machine: created 0640.
static int open_log_file(const str& name)
{
    str path = name;
    append(path, nul_byte_str);
    return open(c_str(path), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

static void write_all(int fd, const str& text)
{
    const char* p = str_peek(text);
    int left = string_length(text);
    while (left > 0) {
        ssize_t n = write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk loses the line; there is nowhere to say so
        p += n;
        left -= static_cast<int>(n);
    }
}

void log_thread_write_entry(log_thread_state& state, const log_entry& e, const str& file_name)
{
    time_t seconds = static_cast<time_t>(e.time / 1000);
    str name = log_dated_file_name(file_name, seconds);

    if (!string_is_empty(state.open_name) && !equals(state.open_name, name)) {
        if (state.fd >= 0)
            close(state.fd);
        state.fd = -1;
        str_clear(state.open_name);
        int keep = contains_char(file_name, '$') ? log_keep_days() : 0;
        if (keep > 0) {
            // One old file per switch; the hour of slack keeps a daylight
            // saving day from naming the wrong date.
            time_t old = seconds - static_cast<time_t>(keep) * SECONDS_PER_DAY + 3600;
            remove_file(log_dated_file_name(file_name, old), true);
        }
    }
    if (!string_is_empty(name) && state.fd < 0) {
        state.fd = open_log_file(name);
        // Remembered even when the open failed, so the next entry tries again.
        state.open_name = name;
    }

    struct tm local = local_tm(seconds);
    if (state.fd >= 0) {
        str line = format_log_line(e.level, e.text, e.attachment, local);
        append_char(line, '\n');
        write_all(state.fd, line);
    }
    syslog_send(global_syslog, e.level, e.text, e.attachment, local);
}

void log_thread_drain(log_thread_state& state)
{
    mutex_must_own(log_mutex, "log_thread_drain", 1);
    log_entry e;
    log_entry_init(e);
    while (log_pending_take(e)) {
        str name = log_file_name();
        mutex_unlock(log_mutex, "log_thread_drain", 2);
        log_thread_write_entry(state, e, name);
        mutex_lock(log_mutex, "log_thread_drain", 3);
    }
}

void log_thread_step(log_thread_state& state, uint32_t wait_ms)
{
    mutex_unlock(log_mutex, "run_logging_loop", 2);
    event_wait_timeout(log_wakeup_event, wait_ms);
    mutex_lock(log_mutex, "run_logging_loop", 3);
    log_thread_drain(state);
}

void run_logging_loop()
{
    log_thread_state state;
    log_thread_state_init(state);
    mutex_lock(log_mutex, "run_logging_loop", 1);
    for (;;)
        log_thread_step(state, LOG_WAIT_MS);
}

void logging_thread_main() { run_logging_loop(); }
