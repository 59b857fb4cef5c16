/*
 * Formats a notice as one datagram and sends it to the logger's Unix socket. The socket is
 * connected on demand by the first message and then reused, so opening the log only drops the old
 * socket and reads the process id again. Socket, process id and connected path are shared state,
 * touched only with the mutex held; connect_log_socket relies on its caller for that.
 */
#include "services/system_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "core/str_literal.h"

const char* system_log_path = "/dev/log";

namespace {

std::mutex log_socket_mutex;
int log_socket = -1;
int log_pid = 0;
const char* opened_path = nullptr;

// LOG_DAEMON (3 << 3) | LOG_NOTICE (5).
constexpr int SYSTEM_LOG_PRIORITY = 29;

bool connect_log_socket()
{
    // A changed path is noticed by comparing the pointers, not the characters; the old socket is
    // then closed and a new one connected.
    if (log_socket >= 0 && opened_path == system_log_path)
        return true;
    if (log_socket >= 0)
        close(log_socket);
    log_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (log_socket < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, system_log_path, sizeof address.sun_path - 1);
    if (connect(log_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(log_socket);
        log_socket = -1;
        return false;
    }
    opened_path = system_log_path;
    return true;
}

} // namespace

void open_system_log()
{
    std::lock_guard<std::mutex> lock(log_socket_mutex);
    if (log_socket >= 0)
        close(log_socket);
    log_socket = -1;
    log_pid = static_cast<int>(getpid());
}

str system_log_record(const str& text, int64_t time, int pid)
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    time_t t = static_cast<time_t>(time);
    tm local = {};
    localtime_r(&t, &local);
    char stamp[32];
    // The width in %2d pads a one-digit day with a space, which keeps the stamp at 15 characters,
    // as in "Jan  2 03:04:05".
    snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    str out;
    str_format3(out, "<%d>%s PBX[%d]: PBX: ", format_arg_int(SYSTEM_LOG_PRIORITY),
                format_arg_string(str_from_cstr(stamp)), format_arg_int(pid));
    append(out, text);
    return out;
}

void syslog_message(const str& text)
{
    std::lock_guard<std::mutex> lock(log_socket_mutex);
    if (log_pid == 0)
        log_pid = static_cast<int>(getpid());
    const str record = system_log_record(text, static_cast<int64_t>(::time(nullptr)), log_pid);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!connect_log_socket())
            return;
        if (send(log_socket, str_data(record), static_cast<size_t>(string_length(record)), MSG_NOSIGNAL) >= 0)
            return;
        // The logger was restarted: its socket is new, so connect again once.
        close(log_socket);
        // The value -1 makes connect_log_socket open a new socket on the second attempt; if that
        // send fails too, the record is given up.
        log_socket = -1;
    }
}
