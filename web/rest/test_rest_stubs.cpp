// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_REST_STUBS=1 stands in for the
// services not built yet that the dispatcher asks:
// - the report mail logs "Test: report mail <group> <address> <count>
//   <kind>" (WEBSERVER 1);
// - the guest login answers at once, 200 with the JSON string
//   "stub:js_guest_login:<connection id>|<body>", as the script would later;
// - a changed caller number logs "Test: js_eani_change <domain> <account>
//   <number> <flag>".
// TELSRVD_TEST_BUTTONS=1 stands in for the provisioning engine where the
// button and history resources ask it, each logging "Test: <entry> ..."
// (WEBSERVER 1): the defaults line shows the template's parsed button
// numbers at that moment ("after 1,2"; "none"); a preview answers those
// numbers as buttons; generated buttons are {"buttons":[{"number":
// "upgraded <vendor> <model>"}]}; the history holds one record 4 whose
// text holds the password "Generated-Secret-<account>".
// TELSRVD_TEST_BILLING=1 stands in for "billing.js": each hand-over logs
// "Test: js_bill_account <domain> <action> <json or ->" and answers later
// from a control timer through the script's callback, by action: "fail"
// code 500 after 0.2 s, "silent" never, "late" code 200 one second past
// the request's deadline ("Test: billing late answer sent" after it), any
// other 200 with {"action":..,"json":..} after 0.2 s.
// TELSRVD_TEST_PNP_CATALOGUE=1 gives the parameter resources, until the
// model list is read, a catalogue of three entries: "a_plain" (default
// "plain default", one line, vendor "yealink"), "b_text" ("text default",
// several lines, "snom") and "c_other" (no default, no vendor).
#include "web/rest/test_rest_stubs.h"

#include "web/rest/rest_handlers.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "calls/presence/pickup_state.h"
#include "calls/script_services.h"
#include "calls/web_services.h"
#include "core/format.h"
#include "runtime/timer.h"
#include "web/rest/domain_billing.h"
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

void test_line(const str& line)
{
    log_add_message_global(LOG_WEBSERVER, 1, 0, line, empty_str);
}

str template_numbers(int row)
{
    auto it = template_buttons.find(row);
    if (it == template_buttons.end())
        return str_from_cstr("none");
    str out;
    for (const button& b : it->second) {
        if (!string_is_empty(out))
            append_char(out, ',');
        append(out, b.number);
    }
    return out;
}

void test_model_defaults(int domain, int row, const str& defaults)
{
    str line;
    str_format4(line, "Test: set_model_button_defaults %d %d %s after %s", format_arg_int(domain), format_arg_int(row),
                format_arg_string(defaults), format_arg_string(template_numbers(row)));
    test_line(line);
}

str test_preview(int domain, int account, int row, const str& mac)
{
    str line;
    str_format4(line, "Test: buttons_to_json %d %d %d %s", format_arg_int(domain), format_arg_int(account),
                format_arg_int(row), format_arg_string(mac));
    test_line(line);
    str out = str_from_cstr("[");
    auto it = template_buttons.find(row);
    if (it != template_buttons.end())
        for (const button& b : it->second) {
            if (string_length(out) > 1)
                append_char(out, ',');
            str item;
            str_format1(item, "{\"number\":%j}", format_arg_string(b.number));
            append(out, item);
        }
    append_char(out, ']');
    return out;
}

str test_upgrade(int, int, const str& vendor, const str& model)
{
    str text;
    str_format2(text, "upgraded %s %s", format_arg_string(vendor), format_arg_string(model));
    str out;
    str_format1(out, "{\"buttons\":[{\"number\":%j}]}", format_arg_string(text));
    return out;
}

str test_history(int account)
{
    str out;
    str_format1(out, "{\"count\":1,\"history\":[{\"id\":4,\"filename\":\"phone%d.cfg\"}]}", format_arg_int(account));
    return out;
}
str test_history_entry(int account, int record)
{
    str out;
    str_format2(out, "record=%d\nsip_password=Generated-Secret-%d\n", format_arg_int(record), format_arg_int(account));
    return out;
}
str test_history_type(int, int) { return str_from_cstr("text/plain"); }
void test_history_reset(int account)
{
    str line;
    str_format1(line, "Test: pnp_history_reset %d", format_arg_int(account));
    test_line(line);
}

// The billing script's answer, as its callback would give it.
void test_billing_answer(const str& code_text, int id)
{
    int code = to_int(code_text);
    if (script_service_hooks.billing_reply != nullptr)
        script_service_hooks.billing_reply(id, code, str_from_cstr(code == 200 ? "{\"late\":true}" : ""));
}
void test_billing_late(const str& code_text, int id)
{
    test_billing_answer(code_text, id);
    test_line(str_from_cstr("Test: billing late answer sent"));
}
void test_billing_text(const str& text, int id)
{
    if (script_service_hooks.billing_reply != nullptr)
        script_service_hooks.billing_reply(id, 200, text);
}

// Timers of the answers to come; a timer is never moved while armed.
std::vector<timeout*>& billing_timers()
{
    static std::vector<timeout*> timers;
    return timers;
}

void test_bill_account(int32_t id, int domain, const str& action, const str& json)
{
    str line;
    str_format3(line, "Test: js_bill_account %d %s %s", format_arg_int(domain), format_arg_string(action),
                format_arg_string(string_is_empty(json) ? str_from_cstr("-") : json));
    test_line(line);
    if (equals_cstr(action, "silent"))
        return;
    timeout* t = new timeout();
    billing_timers().push_back(t);
    if (equals_cstr(action, "late")) {
        callback(*t, ctrl_timer_queue, static_cast<int64_t>(REST_BILLING_DEADLINE_S + 1) * 1000000000,
                 callback_argument_str_int(test_billing_late, str_from_cstr("200"), id));
    } else if (equals_cstr(action, "fail")) {
        callback(*t, ctrl_timer_queue, 200000000, callback_argument_str_int(test_billing_answer, str_from_cstr("500"), id));
    } else {
        str text;
        str_format2(text, "{\"action\":%j,\"json\":%j}", format_arg_string(action), format_arg_string(json));
        callback(*t, ctrl_timer_queue, 200000000, callback_argument_str_int(test_billing_text, text, id));
    }
}

bool env_on(const char* name)
{
    const char* on = getenv(name);
    return on != nullptr && strcmp(on, "1") == 0;
}

} // namespace

void install_test_rest_recorders()
{
    if (env_on("TELSRVD_TEST_BUTTONS")) {
        web_service_hooks.set_model_button_defaults = test_model_defaults;
        web_service_hooks.buttons_to_json = test_preview;
        web_service_hooks.load_buttons_with_upgrade = test_upgrade;
        web_service_hooks.pnp_history_json = test_history;
        web_service_hooks.pnp_history_entry = test_history_entry;
        web_service_hooks.pnp_history_content_type = test_history_type;
        web_service_hooks.pnp_history_reset = test_history_reset;
    }
    if (env_on("TELSRVD_TEST_BILLING"))
        web_service_hooks.js_bill_account = test_bill_account;
}

void install_test_rest_stubs()
{
    const char* catalogue = getenv("TELSRVD_TEST_PNP_CATALOGUE");
    if (catalogue != nullptr && strcmp(catalogue, "1") == 0 && web_service_hooks.pnp_parameter_catalogue == nullptr)
        web_service_hooks.pnp_parameter_catalogue = test_catalogue;
    const char* on = getenv("TELSRVD_TEST_REST_STUBS");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    if (web_service_hooks.email_queue_report == nullptr)
        web_service_hooks.email_queue_report = test_report_mail;
    if (web_service_hooks.js_guest_login == nullptr)
        web_service_hooks.js_guest_login = test_guest_login;
    if (web_service_hooks.js_eani_change == nullptr)
        web_service_hooks.js_eani_change = test_eani_change;
}
#else
void install_test_rest_stubs() {}
void install_test_rest_recorders() {}
#endif
