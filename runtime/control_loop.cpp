// The main thread's poll loop and the start message.
#include "runtime/control_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/format.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "runtime/trace_mutex.h"

// Builds the text piece by piece. The stamp is cut at its first blank into date and time; without
// a blank the whole stamp stands as the date and nothing follows "at". A location, when given,
// goes on a second line.
str start_message(const std::vector<str>& addresses, const str& reason, const str& location)
{
    str message = str_from_cstr("PBX system has been started with version ");
    append_cstr(message, telsrvd_version);
    append_cstr(message, " built on ");
    // The build stamp is "date time".
    str stamp = str_from_cstr(telsrvd_build_date);
    int blank = find_char(stamp, ' ');
    append(message, blank < 0 ? stamp : substr(stamp, 0, blank));
    append_cstr(message, " at ");
    if (blank >= 0)
        append(message, substr(stamp, blank + 1, string_length(stamp) - blank - 1));
    append_cstr(message, " on ");
    for (size_t i = 0; i < addresses.size(); i++) {
        if (i > 0)
            append_char(message, ' ');
        append(message, addresses[i]);
    }
    append_cstr(message, " and reason ");
    append(message, reason);
    append_char(message, '.');
    if (!string_is_empty(location)) {
        append_cstr(message, "\nLocation: ");
        append(message, location);
    }
    return message;
}

// Called for each pass that timed out. The first line comes when the count goes from 60 to 61 and
// states 61 / 2 = 30 s, the next at 121 with 60 s. A pass with activity sets the count back to 0.
void control_loop_count_idle(control_loop_state& state)
{
    int before = state.idle_count;
    state.idle_count++;
    if (before != 0 && before % 60 == 0 && log_enabled(LOG_GENERAL, 8)) {
        str line;
        str_format1(line, "HTTP/NTP/SNMP client waited for %d s", format_arg_int(state.idle_count / 2));
        log_add_message_global(LOG_GENERAL, 8, 0, line, empty_str);
    }
}

// Slots nobody has filled keep null hooks, which both loops below skip.
static control_source sources[CONTROL_SOURCE_COUNT];

// A slot out of range is ignored without a message; setting a slot again replaces its source.
void control_loop_set_source(int slot, const control_source& source)
{
    if (slot >= 0 && slot < CONTROL_SOURCE_COUNT)
        sources[slot] = source;
}

// Written by control_loop_wake, read by the pass it ends.
static int wake_fd()
{
    // Created on first use, by whichever thread comes first; initialisation of a local static is
    // thread-safe. A negative value means there is no wake descriptor, and the users of it check
    // for that.
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The eventfd keeps its count until it is read, so a wake sent before the loop starts waiting
// still ends that wait. Several wakes before a read end just one pass.
void control_loop_wake()
{
    uint64_t one = 1;
    if (wake_fd() >= 0 && write(wake_fd(), &one, sizeof one) < 0) {
        // Full counter: a wake is pending already.
    }
}

static void control_build_pollset(control_loop_state& state)
{
    for (const control_source& source : sources)
        if (source.add != nullptr)
            source.add(state.set);
    if (wake_fd() >= 0)
        pollset_add(state.set, wake_fd(), true, false);
}

// Serves the slots in index order and hands them all the same pass_time.
static void control_serve(control_loop_state& state)
{
    for (int slot = 0; slot < CONTROL_SOURCE_COUNT; slot++) {
        if (slot == CONTROL_LISTENERS)
            mutex_must_own(ctrl_run_mutex, "run_server", 4);
        if (sources[slot].serve != nullptr)
            sources[slot].serve(state.set, state.pass_time);
    }
}

// One round of the loop. The caller must hold ctrl_run_mutex; it is released only for the wait, so
// that other threads can work meanwhile, and is held again on every return.
void run_server_pass(control_loop_state& state, int wait_ms)
{
    pbxsrv_flush();
    pollset_clear(state.set);
    control_build_pollset(state);

    mutex_unlock(ctrl_run_mutex, "run_server", 2);
    int result = pollset_wait(state.set, wait_ms);
    // Saved at once, because taking the mutex and reading the clock may change errno.
    int error = errno;
    mutex_lock(ctrl_run_mutex, "run_server", 3);
    state.pass_time = clock_now_ns();

    if (result < 0) {
        if (error != EINTR && error != EBADF && error != ETIMEDOUT && log_enabled(LOG_GENERAL, 4)) {
            str line;
            str_format1(line, "select returns error %d", format_arg_int(error));
            log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
        }
        // After an error the set's results are not used; the next pass builds the set afresh. The
        // idle count stays as it was.
        return;
    }
    if (result == 0) {
        control_loop_count_idle(state);
        return;
    }
    // Reading sets the counter back to 0; left unread, the descriptor would end every later wait
    // at once. It comes before serving, so a wake that arrives while the sources are served is
    // kept for the next pass.
    if (wake_fd() >= 0 && pollset_readable(state.set, wake_fd())) {
        uint64_t count = 0;
        if (read(wake_fd(), &count, sizeof count) < 0) {
            // Another pass drained it.
        }
    }
    state.idle_count = 0;
    control_serve(state);
}
