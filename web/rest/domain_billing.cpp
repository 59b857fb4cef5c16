// The domain billing resource: the billing script holds the data, this
// resource passes requests to it and its answers back to the client.
//   GET/POST --js_bill_account--> WAITING --rest_billing_reply--> answered
//                                    \--deadline------------------> 504
#include "web/rest/domain_billing.h"

#include <map>

#include "calls/web_services.h"
#include "core/format.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/web_log.h"

namespace {

// Connection id -> the deadline of its waiting request.
std::map<int32_t, timeout>& waiting()
{
    static std::map<int32_t, timeout> requests;
    return requests;
}

void billing_deadline(int connection_id)
{
    waiting().erase(connection_id);
    connection* c = find_connection(connection_id);
    if (c == nullptr)
        return;
    if (web_log_wanted(LOG_WEBSERVER, 4, c->domain_id)) {
        str line;
        str_format2(line, "REST: Billing script did not answer connection %d within %d s, answering 504",
                    format_arg_int(connection_id), format_arg_int(REST_BILLING_DEADLINE_S));
        web_log(LOG_WEBSERVER, 4, c->domain_id, line, empty_str);
    }
    static const str reason = str_from_cstr("Gateway Timeout");
    send_rest_response(*c, 504, reason, empty_str, empty_str);
}

} // namespace

void rest_billing_reply(int32_t connection_id, int code, const str& text)
{
    auto it = waiting().find(connection_id);
    if (it == waiting().end())
        return;
    waiting().erase(it);
    connection* c = find_connection(connection_id);
    if (c == nullptr)
        return;
    if (code == 200) {
        send_rest_json(*c, text);
        return;
    }
    static const str reason = str_from_cstr("Not Found");
    send_rest_response(*c, 404, reason, empty_str, empty_str);
}

bool rest_billing_waiting(int32_t connection_id)
{
    return waiting().count(connection_id) != 0;
}

void rest_domain_billing(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    str action;
    if (equals_cstr(method, "GET")) {
        action = str_from_cstr("retrieve");
    } else if (equals_cstr(method, "POST")) {
        static const str action_name = str_from_cstr("action");
        query_args1(query, action_name, action);
        if (string_is_empty(action))
            action = str_from_cstr("update");
    } else {
        static const str line = str_from_cstr("REST: Unsupported call for domain billinfo");
        rest_unsupported(c, line);
        return;
    }
    // Armed before the script runs: it may answer inside the call.
    int32_t id = c.id;
    callback(waiting()[id], ctrl_timer_queue, static_cast<int64_t>(REST_BILLING_DEADLINE_S) * 1000000000,
             callback_argument_int(billing_deadline, id));
    if (web_service_hooks.js_bill_account != nullptr)
        web_service_hooks.js_bill_account(id, domain, action, equals_cstr(method, "GET") ? str() : body);
}
