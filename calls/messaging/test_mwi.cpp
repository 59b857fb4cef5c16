// With TELSRVD_TEST_MWI=1 a test build sends two message-waiting NOTIFYs
// (command 53) after each registration the registrar answers, so a daemon
// test can watch what a binding receives before mailboxes exist.
#include "calls/messaging/test_mwi.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "calls/messaging/ctrl_dispatch.h"
#include "core/str.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

void (*registrar_on_register)(const str&) = nullptr;

void on_register_then_notify(const str& value)
{
    registrar_on_register(value);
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

} // namespace

void install_test_mwi()
{
    const char* on = getenv("TELSRVD_TEST_MWI");
    if (on == nullptr || strcmp(on, "1") != 0 || ctrl_message_hooks.on_register_message == nullptr)
        return;
    registrar_on_register = ctrl_message_hooks.on_register_message;
    ctrl_message_hooks.on_register_message = on_register_then_notify;
}
#else
void install_test_mwi() {}
#endif
