// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): with TELSRVD_TEST_ROUTES=1 two requests are answered
// here before the router sees them:
// - "POST /test/echo": 200 "length=<n> sha256=<hex>" of the body as the
//   router got it (chunked uploads arrive joined);
// - "GET /test/ws-send?n=<n>": a text frame of n bytes 'w' to every
//   WebSocket connection; 200 "sent=<connections>", then the connection
//   closes;
// - "GET /test/session?origin=<o>[&err_web=<text>][&level=<n>][&domain=<d>]
//   [&id=<account>][&user=<account>][&ip=<address>][&login_id=][&login_name=][&ipadr=]
//   [&location=][&queue=][&dialplan=]": a session (of no domain unless given;
//   level 3 unless given; 4 is the login page's) bound to the Origin o
//   (empty: bound to none), with the page error text and the variables
//   when given; 200 with its id as the body;
// - "GET /test/state?session=<id>&from=<address>": 200 "level=<n or none>
//   lifetime=<s> sessions=<how many> slowdown=<seconds of every hold so
//   far> failures=<failed attempts recorded> weight=<of the failures of
//   the address, its accepted connections left out> acl=<the access-list
//   entries as JSON>";
// - "GET /test/setting?<name>=<value>": the system setting changed (not
//   saved); 200 "set".
// - "GET /test/device?mac=<12 hex digits>[&resync=1]": 200 "known=<bool>
//   check-sync=<the "macs" row's column>" for a phone without account;
//   with resync, "sent=<bool>" of check_sync_unprovisioned_device.
// - "GET /test/discovered?mac=<12 hex digits>": 200 "vendor=<v> model=<m>
//   version=<n>" of the discovered-phone map, or "unknown".
#include "web/server/test_routes.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "calls/presence/unprovisioned_devices.h"
#include "calls/web_services.h"
#include "config/settings.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "runtime/process_counters.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "web/pages/click_to_dial.h"
#include "web/pages/instant_messages.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/static_files.h"

namespace {

void (*router)(connection& c, const str& request) = nullptr;

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_bytes(str_left(text, n), prefix, n);
}

void test_route(connection& c, const str& request)
{
    static const str type = str_from_cstr("text/plain");
    static const str ok = str_from_cstr("Ok");
    if (starts_with(request, "POST /test/echo ")) {
        str body = message_body(request);
        str answer;
        str_format2(answer, "length=%d sha256=%s", format_arg_int(string_length(body)),
                    format_arg_string(hex_encode(sha256(body), false)));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/ws-send?n=")) {
        int n = to_int(field(substr_from(request, 20), 0, ' '));
        str payload;
        for (int i = 0; i < n; i++)
            append(payload, str_from_cstr("w"));
        int sent = 0;
        for (auto& [id, other] : connection_map) {
            (void)id;
            if (other.protocol == CONNECTION_WEBSOCKET) {
                send_websocket(other, 1, payload);
                sent++;
            }
        }
        str answer;
        str_format1(answer, "sent=%d", format_arg_int(sent));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        c.close_after_output = 1;
        return;
    }
    if (starts_with(request, "GET /test/session?origin=")) {
        std::map<str, str> query;
        url_decode(field(substr_from(request, 18), 0, ' '), query);
        http_session session;
        session.level = SESSION_USER;
        session.origin = query[str_from_cstr("origin")];
        static const str err_web = str_from_cstr("err_web");
        static const str level = str_from_cstr("level");
        if (query.count(err_web) != 0)
            session.variables[err_web] = query[err_web];
        if (query.count(level) != 0)
            session.level = to_int(query[level]);
        for (const char* name : { "domain", "id", "user", "ip", "login_id", "login_name", "ipadr", "location", "queue",
                                  "dialplan" }) {
            str key = str_from_cstr(name);
            if (query.count(key) != 0)
                session.variables[key] = query[key];
        }
        str id = random_alnum(20);
        add_http_session(c, session, id);
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, id);
        return;
    }
    if (starts_with(request, "GET /test/state?")) {
        std::map<str, str> query;
        url_decode(field(substr_from(request, 16), 0, ' '), query);
        const http_session* session = find_http_session_by_id(query[str_from_cstr("session")]);
        int64_t weight = acl_failure_weight(parse_ip_address(query[str_from_cstr("from")]));
        str answer;
        str_format7(answer, "level=%s lifetime=%d sessions=%d slowdown=%s failures=%d weight=%s acl=%s",
                    format_arg_string(session == nullptr ? str_from_cstr("none") : str_from_int(session->level)),
                    format_arg_int(session == nullptr ? 0 : static_cast<int>(session->lifetime)),
                    format_arg_int(http_session_count()),
                    format_arg_string(str_from_long(counter_value(slowdown_seconds))),
                    format_arg_int(acl_failure_count()), format_arg_string(str_from_long(weight)),
                    format_arg_string(acl_entries_json()));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/setting?")) {
        std::map<str, str> query;
        url_decode(field(substr_from(request, 18), 0, ' '), query);
        for (const auto& [name, value] : query) {
            int index = setting_index_by_name(name);
            if (index >= 0 && index < SETTING_COUNT)
                ctrl_write_registry(index, value, false);
        }
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, str_from_cstr("set"));
        return;
    }
    if (starts_with(request, "GET /test/device?")) {
        std::map<str, str> query;
        url_decode(field(substr_from(request, 17), 0, ' '), query);
        str mac = query[str_from_cstr("mac")];
        str answer;
        if (!string_is_empty(query[str_from_cstr("resync")])) {
            str_format1(answer, "sent=%s",
                        format_arg_bool(check_sync_unprovisioned_device(mac)));
        } else {
            int row = find_row(macs, macs_adr.name, mac);
            str_format2(answer, "known=%s check-sync=%s",
                        format_arg_bool(unprovisioned_device_known(mac)),
                        format_arg_string(row > 0 ? get(macs, row, macs_check_sync) : str()));
        }
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/discovered?")) {
        // The discovered-phone map as the provisioning request reads it.
        std::map<str, str> query;
        url_decode(field(substr_from(request, 21), 0, ' '), query);
        str vendor, model, version, answer = str_from_cstr("unknown");
        if (web_service_hooks.device_info != nullptr &&
            web_service_hooks.device_info(query[str_from_cstr("mac")], vendor, model, version))
            str_format3(answer, "vendor=%s model=%s version=%s", format_arg_string(vendor),
                        format_arg_string(model), format_arg_string(version));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/sendim?")) {
        // As the "sendim" form sends: text/plain, a subject of "IM" and 8
        // random characters, every registration, no replacement key.
        std::map<str, str> query;
        url_decode(field(substr_from(request, 17), 0, ' '), query);
        int from = find_account_by_address(query[str_from_cstr("from")]);
        str to_list = query[str_from_cstr("to")];
        int destinations = 0;
        for (int i = 0; !string_is_empty(field(to_list, i, ',')); i++) {
            str subject = str_from_cstr("IM");
            append(subject, random_alnum(8));
            destinations += send_instant_message(from, find_account_by_address(field(to_list, i, ',')), 0,
                                                 query[str_from_cstr("body")], str_from_cstr("text/plain"),
                                                 subject, 0);
        }
        str answer;
        str_format1(answer, "destinations=%d", format_arg_int(destinations));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (starts_with(request, "GET /test/c2d?")) {
        std::map<str, str> query;
        url_decode(field(substr_from(request, 13), 0, ' '), query);
        int account = find_account_by_address(query[str_from_cstr("account")]);
        str user = query[str_from_cstr("user")];
        str destination = query[str_from_cstr("dest")];
        bool prompt = equals_cstr(query[str_from_cstr("prompt")], "1");
        bool started = prompt ? click_to_dial_call(new_call_tag(), account, user, destination, str())
                              : click_to_dial_call_no_prompt(new_call_tag(), account, user, destination, str());
        str answer;
        str_format1(answer, "started=%s", format_arg_bool(started));
        c.http_version = str_from_cstr("HTTP/1.1");
        send_http_response(c, 200, ok, type, answer);
        return;
    }
    if (router != nullptr)
        router(c, request);
}

} // namespace

void install_test_routes()
{
    const char* on = getenv("TELSRVD_TEST_ROUTES");
    if (on == nullptr || strcmp(on, "1") != 0)
        return;
    router = stream_input_hooks.route_http_request;
    stream_input_hooks.route_http_request = test_route;
}
#else
void install_test_routes() {}
#endif
