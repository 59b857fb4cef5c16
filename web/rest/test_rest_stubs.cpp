// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_REST_STUBS=1 makes the REST stand-ins
// give their stub answers, so end-to-end tests read the URL space, and
// stands in for the services not built yet that the dispatcher asks:
// - the report mail logs "Test: report mail <group> <address> <count>
//   <kind>" (WEBSERVER 1);
// - the guest login answers at once, 200 with the JSON string
//   "stub:js_guest_login:<connection id>|<body>", as the script would later;
// - a changed caller number logs "Test: js_eani_change <domain> <account>
//   <number> <flag>".
// TELSRVD_TEST_PNP_CATALOGUE=1 gives the parameter resources, until the
// model list is read, a catalogue of three entries: "a_plain" (default
// "plain default", one line, vendor "yealink"), "b_text" ("text default",
// several lines, "snom") and "c_other" (no default, no vendor).
#include "web/rest/rest_handlers.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>
#include <map>

#include "calls/web_services.h"
#include "core/format.h"
#include "net/connection.h"
#include "runtime/log.h"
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

void test_eani_change(int domain, int account, const str& text, bool flag)
{
    str line;
    str_format4(line, "Test: js_eani_change %d %d %s %d", format_arg_int(domain), format_arg_int(account),
                format_arg_string(text), format_arg_int(flag ? 1 : 0));
    log_add_message_global(LOG_WEBSERVER, 1, 0, line, empty_str);
}

const std::map<str, pnp_parameter>* test_catalogue()
{
    static std::map<str, pnp_parameter> entries;
    if (entries.empty()) {
        entries[str_from_cstr("a_plain")] = pnp_parameter { str_from_cstr("plain default"), false,
                                                            str_from_cstr("Plain"), str_from_cstr("yealink") };
        entries[str_from_cstr("b_text")] = pnp_parameter { str_from_cstr("text default"), true,
                                                           str_from_cstr("Text"), str_from_cstr("snom") };
        entries[str_from_cstr("c_other")] = pnp_parameter { str(), false, str_from_cstr("Other"), str() };
    }
    return &entries;
}

} // namespace

void install_test_rest_stubs()
{
    const char* catalogue = getenv("TELSRVD_TEST_PNP_CATALOGUE");
    if (catalogue != nullptr && strcmp(catalogue, "1") == 0 && web_service_hooks.pnp_parameter_catalogue == nullptr)
        web_service_hooks.pnp_parameter_catalogue = test_catalogue;
    const char* on = getenv("TELSRVD_TEST_REST_STUBS");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    rest_stub_answers = true;
    if (web_service_hooks.email_queue_report == nullptr)
        web_service_hooks.email_queue_report = test_report_mail;
    if (web_service_hooks.js_guest_login == nullptr)
        web_service_hooks.js_guest_login = test_guest_login;
    if (web_service_hooks.js_eani_change == nullptr)
        web_service_hooks.js_eani_change = test_eani_change;
}
#else
void install_test_rest_stubs() {}
#endif
