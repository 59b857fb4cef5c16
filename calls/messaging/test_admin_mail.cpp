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
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

void (*previous)(const str&) = nullptr;

void admin_mail(const str& value)
{
    wire_fields f;
    wire_decode(wire_admin_email, value, f);
    if (log_enabled(LOG_APP, 5)) {
        str line;
        str_format3(line, "Test admin mail: %s | %s | %s", format_arg_string(wire_text(f, ADMIN_EMAIL_SETTING)),
                    format_arg_string(wire_text(f, ADMIN_EMAIL_SUBJECT)),
                    format_arg_string(wire_text(f, ADMIN_EMAIL_BODY)));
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
