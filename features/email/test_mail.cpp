// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_MAIL="a@x.org|b@y.org" queues one
// mail per address through send_email_to_address on the first pass of the
// control timer queue, so the end-to-end tests can watch a mail leave the
// daemon before anything else sends one. Subject "Test mail <n>", a plain
// body with a line "." in it.
#include "features/email/test_mail.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>

#include "core/lists.h"
#include "features/email/mail_senders.h"
#include "runtime/timer.h"

namespace {

void queue_test_mails()
{
    const char* list = getenv("TELSRVD_TEST_MAIL");
    if (list == nullptr)
        return;
    int n = 0;
    for (const str& address : split(str_from_cstr(list), '|')) {
        n++;
        mail_header_list headers;
        str subject = str_from_cstr("Test mail ");
        append(subject, str_from_int(n));
        set_mail_header(str_from_cstr("Subject"), subject, headers, 1);
        set_mail_header(str_from_cstr("Content-Type"), str_from_cstr("text/plain; charset=utf-8"),
                        headers, 1);
        str body = str_from_cstr("Test mail ");
        append(body, str_from_int(n));
        append_cstr(body, "\r\n.\r\nlast line\r\n");
        send_email_to_address(0, address, body, headers);
    }
}

} // namespace

void install_test_mail()
{
    if (getenv("TELSRVD_TEST_MAIL") == nullptr)
        return;
    static timeout first_pass;
    callback(first_pass, ctrl_timer_queue, 0, callback_argument_void(queue_test_mails));
}
#else
void install_test_mail() {}
#endif
