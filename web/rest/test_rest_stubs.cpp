// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_REST_STUBS=1 makes the REST stand-ins
// give their stub answers, so end-to-end tests read the URL space, and
// stands in for the services not built yet that the dispatcher asks:
// - the report mail logs "Test: report mail <group> <address> <count>
//   <kind>" (WEBSERVER 1);
// - the guest login answers at once, 200 with the JSON string
//   "stub:js_guest_login:<connection id>|<body>", as the script would later.
// Apart from the stubs, TELSRVD_TEST_CHECK_SYNC=<event> stands in for the
// scripts of the phone resynchronisation: the check-sync event of every
// user agent is that text (";reboot=true" added for a reboot), and the
// redirect service's device changes are logged "Test: rps <domain> <macs>
// add|sub" (WEBSERVER 1).
#include "web/rest/rest_handlers.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "calls/presence/registrar.h"
#include "calls/web_services.h"
#include "core/format.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/domain_archive_hooks.h"
#include "web/rest/rest_json.h"
#include "web/server/http_reply.h"

namespace {

void test_report_mail(int group, const str& address, int count, const str& kind)
{
    str line;
    str_format4(line, "Test: report mail %d %s %d %s", format_arg_int(group), format_arg_string(address),
                format_arg_int(count), format_arg_string(kind));
    log_add_message_global(LOG_WEBSERVER, 1, 0, line, empty_str);
}

void test_guest_login(int32_t connection_id, const str& body)
{
    connection* c = find_connection(connection_id);
    if (c == nullptr)
        return;
    str text;
    str_format2(text, "stub:js_guest_login:%d|%s", format_arg_int(connection_id), format_arg_string(body));
    str answer;
    str_format1(answer, "%j", format_arg_string(text));
    send_rest_response(*c, 200, str_from_cstr("Ok"), rest_json_type, answer);
}

str& test_check_sync_event()
{
    static str event;
    return event;
}

str test_check_sync(const str&, bool reboot)
{
    str event = test_check_sync_event();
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

void install_test_check_sync()
{
    const char* event = getenv("TELSRVD_TEST_CHECK_SYNC");
    if (event == nullptr || *event == 0)
        return;
    // In place of the script host's entries, which start-up set before.
    test_check_sync_event() = str_from_cstr(event);
    registrar_hooks.js_check_sync = test_check_sync;
    domain_archive_hooks.rps_update_macs = test_rps_update_macs;
}

} // namespace

void install_test_rest_stubs()
{
    install_test_check_sync();
    const char* on = getenv("TELSRVD_TEST_REST_STUBS");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    rest_stub_answers = true;
    if (web_service_hooks.email_queue_report == nullptr)
        web_service_hooks.email_queue_report = test_report_mail;
    if (web_service_hooks.js_guest_login == nullptr)
        web_service_hooks.js_guest_login = test_guest_login;
}
#else
void install_test_rest_stubs() {}
#endif
