#include "script/test_check_sync.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>

#include "calls/presence/registrar.h"
#include "core/format.h"
#include "core/str.h"
#include "runtime/log.h"
#include "store/domain_archive_hooks.h"

namespace {

str& test_event()
{
    static str event;
    return event;
}

str test_check_sync(const str&, bool reboot)
{
    str event = test_event();
    if (reboot)
        append(event, str_from_cstr(";reboot=true"));
    return event;
}

void test_rps_update_macs(int domain, const str& macs, int add)
{
    str line;
    str_format3(line, "Test: rps %d %s %s", format_arg_int(domain), format_arg_string(macs),
                format_arg_cstr(add ? "add" : "sub"));
    log_add_message_global(LOG_WEBSERVER, 1, domain, line, empty_str);
}

} // namespace

void install_test_check_sync()
{
    const char* event = getenv("TELSRVD_TEST_CHECK_SYNC");
    // An unset or empty variable leaves both hooks as they were, so a test build behaves normally
    // unless asked.
    if (event == nullptr || *event == 0)
        return;
    test_event() = str_from_cstr(event);
    registrar_hooks.js_check_sync = test_check_sync;
    domain_archive_hooks.rps_update_macs = test_rps_update_macs;
}
#else
void install_test_check_sync() {}
#endif
