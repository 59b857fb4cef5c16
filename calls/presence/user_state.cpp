// User-state and call-state events, and the external-call marker.
#include "calls/presence/user_state.h"

#include <set>

#include "calls/control/call_objects.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/extension_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/outbound_address.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void ignore_http_reply(const str&, const str&, const str&, int, const str&, const header_list&) {}

static void post_through_http_client(int domain, const str& url, const str& body)
{
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    // The domain's administrator sets the URLs; they must not reach the
    // services inside this network unless the allow-list says so.
    if (!string_is_empty(host) && !notification_host_allowed(host)) {
        presence_log(5, domain, "Notification to %s not posted: internal address", url);
        return;
    }
    header_list headers;
    header_list_init(headers);
    header_list_add(headers, str_from_cstr("Content-Type"), str_from_cstr("application/json"), 0);
    http_client_request_checked(domain, str(), scheme, host, path, str_from_cstr("POST"), body,
                                headers, ignore_http_reply, 1, notification_address_allowed);
    destroy_header_list(headers);
}

void (*notification_post)(int domain, const str& url, const str& body) = post_through_http_client;

static std::vector<str> notification_urls(int domain)
{
    std::vector<str> out;
    if (domain <= 0)
        return out;
    for (const str& url : split(get(domains, domain, domains_notification_url), ' '))
        if (!string_is_empty(url))
            out.push_back(url);
    return out;
}

static bool has_websocket_session(int account)
{
    for (const auto& [id, c] : connection_map) {
        (void)id;
        if (c.protocol == CONNECTION_WEBSOCKET && c.account_id == account)
            return true;
    }
    return false;
}

str user_state_json(int account)
{
    str type = account_type(account);
    str out;
    if (equals_cstr(type, "extensions"))
        str_format5(out, "{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j,"
                         "\"chatstatus\":%j%s}",
                    format_arg_string(type), format_arg_string(account_name(account)),
                    format_arg_string(domain_name(account_domain(account))),
                    format_arg_string(str_from_cstr(has_websocket_session(account) ? "online" : "offline")),
                    format_arg_string(render_extension_state(account, true)));
    else
        str_format4(out, "{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j%s}",
                    format_arg_string(type), format_arg_string(account_name(account)),
                    format_arg_string(domain_name(account_domain(account))),
                    format_arg_string(render_extension_state(account, true)));
    return out;
}

void publish_user_state(int account, int domain)
{
    bool extension = is_extension(account);
    if (!extension && !equals_cstr(account_type(account), "orbits"))
        return;
    str event;
    bool built = false;
    // Sending may close a connection; walk the ids, look each one up.
    std::vector<int32_t> ids;
    for (const auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && c.domain_id == domain && is_extension(c.account_id))
            ids.push_back(id);
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c == nullptr)
            continue;
        if (extension && presence_hooks.account_listed_for_user != nullptr &&
            !presence_hooks.account_listed_for_user(c->account_id, account))
            continue;
        if (!built) {
            event = user_state_json(account);
            built = true;
        }
        send_websocket(*c, 1, event);
    }
    for (const str& url : notification_urls(domain)) {
        if (!built) {
            event = user_state_json(account);
            built = true;
        }
        notification_post(domain, url, event);
    }
}

namespace {

str json_string_of(const str& text)
{
    str out;
    str_format1(out, "%j", format_arg_string(text));
    return out;
}

str join_json(const std::set<str>& items)
{
    str out;
    bool first = true;
    for (const str& item : items) {
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, item);
    }
    return out;
}

bool call_visible(const resultset& call_legs, int viewer)
{
    for (int leg : call_legs) {
        int ext = to_int(get(legs, leg, legs_ext));
        // The viewer watches the extension: the extension's list decides.
        if (ext == viewer || (ext != 0 && dialog_subscribe_allowed(ext, viewer)))
            return true;
    }
    return false;
}

str recording_word(const resultset& call_legs, int viewer)
{
    for (int leg : call_legs) {
        if (to_int(get(legs, leg, legs_ext)) != viewer)
            continue;
        std::set<str> words;
        for (const str& w : split(get(legs, leg, legs_rm), ' '))
            if (!string_is_empty(w))
                words.insert(w);
        return words.empty() ? str_from_cstr("none") : *words.rbegin();
    }
    return str_from_cstr("none");
}

str call_json(int call, int viewer)
{
    resultset call_legs = find_rows(legs, legs_ref.name, str_from_int(call));
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    std::set<str> trunk_names, extension_names;
    for (int leg : call_legs) {
        if (equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            continue;
        str mark = leg == main_leg ? str_from_cstr("*") : str();
        str trunk = get(legs, leg, legs_trunk);
        if (!string_is_empty(trunk))
            trunk_names.insert(json_string_of(get(trunks, to_int(trunk), trunks_name) + mark));
        str ext = get(legs, leg, legs_ext);
        if (!string_is_empty(ext))
            extension_names.insert(json_string_of(account_name(to_int(ext)) + mark));
    }
    name_addr from, to;
    name_addr_from_text(from, get(cobjs, call, cobjs_from));
    name_addr_from_text(to, get(cobjs, call, cobjs_to));
    str out;
    str_format17(out,
                 "{\"id\":%d,\"from\":%j,\"from-name\":%j,\"from-number\":%j,\"to\":%j,"
                 "\"to-name\":%j,\"to-number\":%j,\"account\":%j,\"start\":%j,\"domain\":%j,"
                 "\"rec\":%j,\"cmc\":%j,\"priority\":%j,\"trunk\":[%s],\"extension\":[%s],"
                 "\"callstate\":%j,\"state\":%j}",
                 format_arg_int(call), format_arg_string(get(cobjs, call, cobjs_from)),
                 format_arg_string(name_addr_display(from)),
                 format_arg_string(sip_uri_user(name_addr_uri_const(from))),
                 format_arg_string(get(cobjs, call, cobjs_to)),
                 format_arg_string(name_addr_display(to)),
                 format_arg_string(sip_uri_user(name_addr_uri_const(to))),
                 format_arg_string(account_name(to_int(get(cobjs, call, cobjs_iu)))),
                 format_arg_string(get(cobjs, call, cobjs_ss)),
                 format_arg_string(domain_name(to_int(get(cobjs, call, cobjs_domain)))),
                 format_arg_string(recording_word(call_legs, viewer)),
                 format_arg_string(get(cobjs, call, cobjs_cmc)),
                 format_arg_string(get(cobjs, call, cobjs_priority)),
                 format_arg_string(join_json(trunk_names)),
                 format_arg_string(join_json(extension_names)), format_arg_string(str()),
                 format_arg_string(get(cobjs, call, cobjs_state)));
    return out;
}

} // namespace

str call_state_json(int domain, int viewer)
{
    resultset calls = domain == 0 ? all_rows(cobjs)
                                  : find_rows(cobjs, cobjs_domain.name, str_from_int(domain));
    bool filter = viewer != 0 && equals_cstr(get_account_setting(viewer, str_from_cstr("all_cdr")),
                                             "false");
    str out = str_from_cstr("{\"action\":\"call-state\",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        if (filter && !call_visible(find_rows(legs, legs_ref.name, str_from_int(call)), viewer))
            continue;
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, call_json(call, viewer));
    }
    append_cstr(out, "]}");
    return out;
}

static int session_viewer(const connection& c)
{
    if (presence_hooks.find_http_session == nullptr || string_is_empty(c.session_id))
        return 0;
    http_session* s = presence_hooks.find_http_session(c.session_id);
    if (s == nullptr)
        return 0;
    auto it = s->variables.find(str_from_cstr("id"));
    return it == s->variables.end() ? 0 : to_int(it->second);
}

void publish_call_state(int domain)
{
    static const str acds_event = str_from_cstr("{\"action\":\"user-state\",\"type\":\"acds\"}");
    std::vector<int32_t> ids;
    for (const auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET &&
            (equals_cstr(c.websocket_view, "calls") || equals_cstr(c.websocket_view, "accounts")))
            ids.push_back(id);
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c == nullptr)
            continue;
        int viewer = session_viewer(*c);
        if (c->domain_id == domain) {
            send_websocket(*c, 1, call_state_json(domain, viewer));
            c = find_connection(id);
            if (c != nullptr)
                send_websocket(*c, 1, acds_event);
        } else if (c->domain_id == 0) {
            send_websocket(*c, 1, call_state_json(0, viewer));
        }
    }
    for (const str& url : notification_urls(domain))
        notification_post(domain, url, call_state_json(domain, 0));
}

str active_external_call(int account)
{
    static const str extts = str_from_cstr("extts");
    str deadline = get_account_setting(account, extts);
    if (string_is_empty(deadline))
        return str();
    int64_t due = static_cast<int64_t>(hex_to_u64(deadline));
    if (clock_now_ns() < due)
        return get_account_setting(account, str_from_cstr("extcall"));
    set_account_setting(account, extts, str());
    return str();
}
