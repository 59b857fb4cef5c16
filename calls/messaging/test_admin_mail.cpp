// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): with TELSRVD_TEST_ADMIN_MAIL=1 every WIRE_ADMIN_EMAIL is
// logged as "Test admin mail: <setting name> | <subject> | <text>" before
// its own handler takes it, since no mail leaves a test daemon.
#include "calls/messaging/test_admin_mail.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

bool on = false;

} // namespace

void test_admin_mail_before(int type, const str& value)
{
    if (!on || type != WIRE_ADMIN_EMAIL)
        return;
    wire_fields f;
    wire_decode(wire_admin_email, value, f);
    if (log_enabled(LOG_APP, 5)) {
        str line;
        str_format3(line, "Test admin mail: %s | %s | %s", format_arg_string(wire_text(f, ADMIN_EMAIL_SETTING)),
                    format_arg_string(wire_text(f, ADMIN_EMAIL_SUBJECT)),
                    format_arg_string(wire_text(f, ADMIN_EMAIL_BODY)));
        log_add_message_global(LOG_APP, 5, 0, line, empty_str);
    }
}

bool install_test_admin_mail()
{
    const char* value = getenv("TELSRVD_TEST_ADMIN_MAIL");
    on = value != nullptr && strcmp(value, "1") == 0;
    return on;
}
#else
bool install_test_admin_mail() { return false; }
void test_admin_mail_before(int, const str&) {}
#endif
