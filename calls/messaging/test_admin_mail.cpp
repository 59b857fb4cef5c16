// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): with TELSRVD_TEST_ADMIN_MAIL=1 every message 1 is
// logged as "Test admin mail: <setting name> | <subject> | <text>" before
// its own handler takes it, since no mail leaves a test daemon.
#include "calls/messaging/test_admin_mail.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "calls/messaging/ctrl_dispatch.h"
#include "core/format.h"
#include "runtime/log.h"
#include "runtime/record.h"

namespace {

void (*previous)(const str&) = nullptr;

void admin_mail(const str& value)
{
    str fields[256];
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field))
        fields[code & 0xff] = field;
    if (log_enabled(LOG_APP, 5)) {
        str line;
        str_format3(line, "Test admin mail: %s | %s | %s", format_arg_string(fields[149]),
                    format_arg_string(fields[140]), format_arg_string(fields[15]));
        log_add_message_global(LOG_APP, 5, 0, line, empty_str);
    }
    if (previous != nullptr)
        previous(value);
}

} // namespace

void install_test_admin_mail()
{
    const char* on = getenv("TELSRVD_TEST_ADMIN_MAIL");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    previous = ctrl_message_hooks.soap_admin_email;
    ctrl_message_hooks.soap_admin_email = admin_mail;
}
#else
void install_test_admin_mail() {}
#endif
