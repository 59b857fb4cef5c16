// With TELSRVD_TEST_MWI=1 a test build sends two message-waiting NOTIFYs
// (WIRE_SEND_NOTIFY) after each registration the registrar answers, so a daemon
// test can watch what a binding receives before mailboxes exist.
#include "calls/messaging/test_mwi.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "core/str.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

bool on = false;

} // namespace

void test_mwi_after(int type, const str& value)
{
    if (!on || type != WIRE_REGISTRATION_REQUEST)
        return;
    wire_fields f;
    wire_decode(wire_registration_request, value, f);
    str call_id = wire_text(f, REGISTRATION_CALL_ID);
    if (string_is_empty(call_id) || to_int(wire_text(f, REGISTRATION_EXPIRES)) <= 0)
        return;
    for (int i = 0; i < 2; i++)
        wire_post(wire_send_notify, { call_id, str_from_cstr("message-summary"),
                                      str_from_cstr("application/simple-message-summary"),
                                      str_from_cstr("Messages-Waiting: yes\r\n") });
}

bool install_test_mwi()
{
    const char* value = getenv("TELSRVD_TEST_MWI");
    on = value != nullptr && strcmp(value, "1") == 0;
    return on;
}
#else
bool install_test_mwi() { return false; }
void test_mwi_after(int, const str&) {}
#endif
