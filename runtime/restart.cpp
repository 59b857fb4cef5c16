// The restart record and the planned end of the process.
#include "runtime/restart.h"
#include <time.h>
#include <unistd.h>
#include "core/files.h"
#include "core/format.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"

static void sleep_ms(int ms)
{
    timespec t = { ms / 1000, static_cast<long>(ms % 1000) * 1000000 };
    nanosleep(&t, nullptr);
}

static void (*drain_wait)(int ms) = sleep_ms;

void restart_set_drain_wait(void (*wait_ms)(int ms))
{
    drain_wait = wait_ms != nullptr ? wait_ms : sleep_ms;
}

bool restart_reason_write(const str& reason)
{
    str text;
    str_format1(text, "{\"reason\":%j}", format_arg_string(reason));
    return write_file(text, str_from_cstr(reboot_file_name));
}

void planned_exit(const str& reason, int code)
{
    restart_reason_write(reason);
    // The line saying why the process ends must reach the log file; a
    // stuck logging thread must not keep the process alive either.
    for (int waited = 0; waited < 1000 && log_pending_size() > 0; waited += 10)
        drain_wait(10);
    _exit(code);
}
