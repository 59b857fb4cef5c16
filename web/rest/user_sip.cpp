// /rest/user/<u>/sip hands a SIP request to the SIP stack as if the
// extension's own client had sent it over this HTTP connection, and
// /rest/user/<u>/fax places a fax call from page bitmaps.
//
// A synchronous SIP request:
//   POST --post_received_sip_packet--> WAITING --final response--> 200 (the
//   response as one JSON string)
//                                         \--REST_SIP_DEADLINE_S--> 504
// Provisional responses and requests from the stack are swallowed. An
// asynchronous one ("async" given) is answered at once and its connection
// marked, so nothing the stack sends for it reaches the client; the mark
// goes with the connection. Connection ids only grow within a process, so
// a late response never reaches another client's request.
#include "web/rest/user_sip.h"

#include <map>
#include <vector>

#include "calls/control/call_phases.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "net/sip_output.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/web_log.h"

namespace {

// Connection id -> its "async" value: answered at once, responses dropped.
std::map<int32_t, str>& async_marks()
{
    static std::map<int32_t, str> marks;
    return marks;
}

// Connection id -> the deadline of its waiting request.
std::map<int32_t, timeout>& waiting()
{
    static std::map<int32_t, timeout> requests;
    return requests;
}

void sip_deadline(int connection_id)
{
    waiting().erase(connection_id);
    connection* c = find_connection(connection_id);
    if (c == nullptr)
        return;
    if (web_log_wanted(LOG_WEBSERVER, 4, c->domain_id)) {
        str line;
        str_format2(line, "REST: No final SIP response for connection %d within %d s, answering 504",
                    format_arg_int(connection_id), format_arg_int(REST_SIP_DEADLINE_S));
        web_log(LOG_WEBSERVER, 4, c->domain_id, line, empty_str);
    }
    send_rest_response(*c, 504, S("Gateway Timeout"), empty_str, empty_str);
}

// The requests an application may send in an extension's name. REGISTER
// is not among them: a registration made so would take the extension's
// calls without its credentials.
bool method_allowed(const str& method)
{
    static const char* const allowed[] = { "INVITE",  "ACK",    "CANCEL", "BYE",   "OPTIONS", "MESSAGE", "INFO",
                                           "REFER",   "NOTIFY", "UPDATE", "PRACK", "SUBSCRIBE", "PUBLISH" };
    for (const char* m : allowed)
        if (equals_cstr(method, m))
            return true;
    return false;
}

// Whether the text's From names the account itself (user and domain).
bool from_is_account(const str& text, int account)
{
    str from = header_block_value_ex(text, S("From"), S("f"), ':', S(" \t"));
    if (string_is_empty(from))
        return false;
    return equals(name_addr_user_part(from), account_name(account)) &&
           equals_nocase(name_addr_host_part(from), domain_name(account_domain(account)));
}

void unsupported_sip(connection& c, int account)
{
    rest_unsupported(c, S("REST: Unsupported call for user chat"), account_domain(account));
}

void post_sip(connection& c, int account, const str& body, const str& query)
{
    str async;
    query_args1(query, S("async"), async);
    json_value value;
    json_parse(value, body);
    str text = value.kind == JSON_STRING ? json_string(value) : str();
    if (string_is_empty(text)) {
        unsupported_sip(c, account);
        return;
    }
    str method = word_by_set(text, 0, S(" \t\r\n"));
    if (equals_cstr(method, "REGISTER") || !from_is_account(text, account)) {
        rest_deny(c);
        return;
    }
    if (!method_allowed(method)) {
        unsupported_sip(c, account);
        return;
    }
    c.account_id = account;
    str tag;
    str_format1(tag, "rest:%d", format_arg_int(c.id));
    static const str tls_text = S("tls");
    static const str tcp_text = S("tcp");
    int32_t id = c.id;
    if (string_is_empty(async)) {
        // Armed before the packet goes: the answer comes back through the
        // control side's inbox, never inside this call, but a stale mark of
        // an earlier request on this connection must not swallow it.
        async_marks().erase(id);
        callback(waiting()[id], ctrl_timer_queue, static_cast<int64_t>(REST_SIP_DEADLINE_S) * 1000000000,
                 callback_argument_int(sip_deadline, id));
    } else {
        async_marks()[id] = async;
    }
    post_received_sip_packet(tag, text, tcp_peer_address(c.tcp), tcp_local_address(c.tcp),
                             c.tls ? tls_text : tcp_text);
    if (!string_is_empty(async))
        send_rest_response(c, 200, S("Ok"), empty_str, empty_str);
}

// A fax destination goes into a SIP URI's user part as it stands.
bool fax_number_safe(const str& to)
{
    int n = string_length(to);
    if (n == 0 || n > 64)
        return false;
    for (int i = 0; i < n; i++) {
        uint8_t ch = string_char_at(to, i);
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '*' ||
                  ch == '#' || ch == '+' || ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The pages of the body: false for more than REST_FAX_MAX_PAGES or a
// page larger than a whole bitmap. A member that is no string is an
// empty (all white) page.
bool fax_pages(const json_value& list, std::vector<str>& pages)
{
    uint32_t n = json_array_size(list);
    if (n == 0 || n > REST_FAX_MAX_PAGES)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        const json_value& item = json_array_at(list, i);
        str page = item.kind == JSON_STRING ? base64_decode(json_string(item)) : str();
        if (string_length(page) > REST_FAX_PAGE_BYTES)
            return false;
        pages.push_back(page);
    }
    return true;
}

} // namespace

void rest_user_sip(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "POST"))
        post_sip(c, user, body, query);
    else
        unsupported_sip(c, user);
}

bool rest_sip_async_reply(int domain, int32_t connection_id, const str& message, const str& media_port)
{
    if (async_marks().count(connection_id) != 0)
        return false;
    connection* c = find_connection(connection_id);
    if (c == nullptr)
        return false;
    socket_address local = tcp_local_address(c->tcp);
    str method;
    str text = render_outgoing_sip(message, local, media_port, S("tcp"), method);
    bool final_response = string_length(text) >= 11 && equals(str_left(text, 8), S("SIP/2.0 ")) &&
                          is_decimal_number(substr(text, 8, 3)) && to_int(substr(text, 8, 3)) >= 200;
    auto it = waiting().find(connection_id);
    // One answer per request: a second final response (or one after the
    // deadline answered) would land in the middle of the next exchange.
    if (!final_response || it == waiting().end())
        return true;
    waiting().erase(it);
    str answer;
    str_format1(answer, "%j", format_arg_string(text));
    send_rest_response(*c, 200, S("Ok"), rest_json_type, answer);
    log_sip_message(domain, connection_id, text, method, "Tx", local, tcp_peer_address(c->tcp));
    return true;
}

void rest_sip_connection_closed(int32_t connection_id)
{
    async_marks().erase(connection_id);
    waiting().erase(connection_id);
}

bool rest_sip_waiting(int32_t connection_id)
{
    return waiting().count(connection_id) != 0;
}

void rest_user_fax(connection& c, int user, const str& method, const str& body, const str& query)
{
    (void)query;
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    int domain = account_domain(user);
    static const str unsupported = S("REST: Unsupported call for user fax");
    json_value value;
    json_parse(value, body);
    str to = json_get_string(value, S("to"));
    std::vector<str> pages;
    const auto& h = web_service_hooks;
    if (!equals_cstr(method, "POST") || !json_has_array(value, S("pages")) || !fax_number_safe(to) ||
        !fax_pages(json_get_array(value, S("pages")), pages) || h.caller_start_call == nullptr) {
        rest_unsupported(c, unsupported, domain);
        return;
    }
    str display = account_display_name(user);
    str host = domain_name(domain);
    str from = print_sip_name_addr(display, S("sip"), account_name(user), host);
    str destination = print_sip_name_addr(display, S("sip"), to, host);
    str callid = new_call_tag();
    caller_leg* view = nullptr;
    h.caller_start_call(view, user, from, destination, callid);
    if (view != nullptr) {
        // A call that cannot be placed ends itself with 486; the reply only
        // says that it was started.
        if (h.send_fax_call != nullptr)
            h.send_fax_call(view, to, pages, 60);
        if (h.caller_leg_destroy != nullptr)
            h.caller_leg_destroy(view);
    }
    str out;
    str_format1(out, "{\"callid\":%j}", format_arg_string(callid));
    send_rest_json(c, out);
}
