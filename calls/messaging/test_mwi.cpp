// With TELSRVD_TEST_MWI=1 a test build sends two message-waiting NOTIFYs
// (command 53) after each registration the registrar answers, so a daemon
// test can watch what a binding receives before mailboxes exist.
#include "calls/messaging/test_mwi.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "calls/messaging/ctrl_dispatch.h"
#include "core/str.h"
#include "runtime/inbox.h"
#include "runtime/record.h"

namespace {

void (*registrar_on_register)(const str&) = nullptr;

void on_register_then_notify(const str& value)
{
    registrar_on_register(value);
    str cursor = value, field, call_id, expires;
    int code = 0;
    while (tlv_next(cursor, code, field)) {
        if (code == 19)
            call_id = field;
        else if (code == 50)
            expires = field;
    }
    if (string_is_empty(call_id) || to_int(expires) <= 0)
        return;
    for (int i = 0; i < 2; i++) {
        str notify;
        append(notify, tlv_append(19, call_id));
        append(notify, tlv_append(49, str_from_cstr("message-summary")));
        append(notify, tlv_append(149, str_from_cstr("application/simple-message-summary")));
        append(notify, tlv_append(15, str_from_cstr("Messages-Waiting: yes\r\n")));
        pbxsrv_post(tlv_append(53, notify));
    }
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
