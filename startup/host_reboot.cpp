// The one place the daemon reboots its host. The tests run as root on a
// shared machine: tests/daemon_util.h sets TELSRVD_NO_REBOOT in every test
// process, so every daemon a test starts inherits it and only logs.
#include "startup/host_reboot.h"

#include <cstdlib>
#include <sys/reboot.h>
#include <unistd.h>

#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/paged_writer.h"
#include "web/pages/maintenance.h"

namespace {

bool reboot_host()
{
    if (getenv("TELSRVD_NO_REBOOT") != nullptr) {
        if (log_enabled(LOG_GENERAL, 1))
            log_add_message_global(LOG_GENERAL, 1, 0, S("Reboot not done: TELSRVD_NO_REBOOT is set"),
                                   empty_str);
        return false;
    }
    // The call records still queued reach their files before the sync.
    paged_writer_drain(5000);
    sync();
    sleep(10);
    reboot(RB_AUTOBOOT);
    return false;
}

} // namespace

void install_host_reboot() { maintenance_hooks.reboot_host = reboot_host; }
