// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_MAIL="a@x.org|b@y.org" queues one
// mail per address through send_email_to_address on the first pass of the
// control timer queue, so the end-to-end tests can watch a mail leave the
// daemon before anything else sends one. Subject "Test mail <n>", a plain
// body with a line "." in it. TELSRVD_TEST_PLAIN_MAIL="a@x.org|FILE" sends
// the text of FILE as a plain mail ("Plain text") and as the attachment
// of another ("Attached text"). TELSRVD_TEST_REPORT runs report mails,
// one per line: "cdr|domain|recipients|days|format|shift",
// "status|domain|recipients", "notice|domain|subject|text",
// "welcome|account|web address".
#include "features/email/test_mail.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>

#include "core/files.h"
#include "core/lists.h"
#include "features/email/account_mails.h"
#include "features/email/cdr_reports.h"
#include "features/email/domain_mails.h"
#include "features/email/mail_senders.h"
#include "features/email/notifications.h"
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

void queue_plain_mails()
{
    const char* spec = getenv("TELSRVD_TEST_PLAIN_MAIL");
    std::vector<str> parts = split(str_from_cstr(spec), '|');
    if (parts.size() != 2)
        return;
    str text = read_file(parts[1], false);
    send_plain_email(parts[0], str_from_cstr("Plain text"), text, str());
    send_plain_email(parts[0], str_from_cstr("Attached text"), str_from_cstr("See the file."),
                     text);
}

void run_test_reports()
{
    const char* list = getenv("TELSRVD_TEST_REPORT");
    for (const str& line : split(str_from_cstr(list), '\n')) {
        std::vector<str> f = split(line, '|');
        f.resize(6);
        if (equals_cstr(f[0], "cdr"))
            email_cdr_report(to_int(f[1]), f[2], to_int(f[3]), f[4], to_long(f[5]));
        else if (equals_cstr(f[0], "status"))
            email_domain_status(to_int(f[1]), f[2]);
        else if (equals_cstr(f[0], "notice"))
            email_domain_notification(to_int(f[1]), f[2], f[3], str());
        else if (equals_cstr(f[0], "welcome"))
            email_welcome(to_int(f[1]), f[2]);
    }
}

} // namespace

void install_test_mail()
{
    if (getenv("TELSRVD_TEST_MAIL") != nullptr) {
        static timeout first_pass;
        callback(first_pass, ctrl_timer_queue, 0, callback_argument_void(queue_test_mails));
    }
    if (getenv("TELSRVD_TEST_REPORT") != nullptr) {
        static timeout report_pass;
        callback(report_pass, ctrl_timer_queue, 0, callback_argument_void(run_test_reports));
    }
    if (getenv("TELSRVD_TEST_PLAIN_MAIL") != nullptr) {
        static timeout plain_pass;
        callback(plain_pass, ctrl_timer_queue, 0, callback_argument_void(queue_plain_mails));
    }
}
#else
void install_test_mail() {}
#endif
