// The REST tests' bench, on top of the web server's fixture
// (web/server/web_test_util.h: a scratch store with the domain
// "pbx.example", aliases pbx.example and localhost, account and device
// helpers, the virtual clock, log capture at level 9):
//
// - client(peer): a fake connection in the connection table whose peer is
//   any address ("10.1.2.3", "::ffff:10.1.2.3", "::1"); it has no socket,
//   its bytes go to the reply recorder (the tunnel-client sender of
//   runtime/tcp.h), so what a handler writes is read back exactly;
// - add_domain(name) adds a domain with that one alias;
// - headers(c, lines) sets the request's header block (Authorization,
//   Origin, ...), basic(user, password) makes an Authorization line;
// - session(c, level, domain, account, origin) binds a new session;
// - request(c, method, path, body, query, type) runs one request through
//   rest_dispatch; replies(c) parses every answer the connection got since
//   the last call (status, reason, headers, body), raw(c) gives the bytes;
// - logged(prefix) gives (line, detail) of the global log lines that
//   begin with prefix;
// - the web_services recorders: every entry this folder's REST code asks
//   of features/, script/ and services/ answers from services() (managers,
//   agents, e-mail addresses, whether senders deliver, failover) and writes
//   one line per call into services().calls ("email_queue_report 7 a@b 3
//   html", "js_guest_login 4 body", "email_two_factor 40 012345 email");
// - the logins' wall clock (set_rest_wall_clock) is wall_ms(), which tests
//   move;
#pragma once
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calls/web_services.h"
#include "core/encoding.h"
#include "core/resultset.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/server/router.h"
#include "web/server/web_test_util.h"

namespace rest_test {

struct rest_reply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name; "(none)" without one.
    std::string header(const std::string& name) const
    {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return "(none)";
    }
};

// What the web_services recorders answer and what they were asked.
struct service_state {
    std::set<std::pair<int, int>> managers;      // (account, group)
    std::map<int, std::vector<int>> agents;      // group -> its agents
    std::map<std::string, int> emails;           // e-mail address -> account
    bool deliver = true;                         // the senders hand it over
    bool failover = false;
    std::vector<std::string> calls;
};
inline service_state& services()
{
    static service_state s;
    return s;
}

// Bytes sent on each fake connection, by its recorder name.
inline std::map<std::string, std::string>& recorded()
{
    static std::map<std::string, std::string> out;
    return out;
}
inline void record_output(const str& client, const socket_address&, const str& bytes)
{
    recorded()[to_std(client)] += to_std(bytes);
}

inline bool recorded_manager(int account, int group)
{
    return services().managers.count({ account, group }) > 0;
}
inline resultset recorded_agents(int, const str& list)
{
    // The group is named by its "all_agents" text: "group:<id>".
    resultset out = resultset_create();
    std::string text = to_std(list);
    if (text.rfind("group:", 0) == 0)
        for (int a : services().agents[std::stoi(text.substr(6))])
            resultset_insert(out, a);
    return out;
}
inline void recorded_report(int group, const str& address, int count, const str& kind)
{
    services().calls.push_back("email_queue_report " + std::to_string(group) + " " + to_std(address) + " " +
                               std::to_string(count) + " " + to_std(kind));
}
inline void recorded_guest_login(int32_t id, const str& body)
{
    services().calls.push_back("js_guest_login " + std::to_string(id) + " " + to_std(body));
}
inline int recorded_email_lookup(const str& address)
{
    services().calls.push_back("find_account_by_email " + to_std(address));
    auto it = services().emails.find(to_std(address));
    return it == services().emails.end() ? 0 : it->second;
}
inline bool recorded_index_in_use() { return !services().emails.empty(); }
inline bool recorded_two_factor(int account, const str& code, const str& method)
{
    services().calls.push_back("email_two_factor " + std::to_string(account) + " " + to_std(code) + " " +
                               to_std(method));
    return services().deliver;
}
inline bool recorded_password_reset(int account, const str& password)
{
    services().calls.push_back("email_password_reset " + std::to_string(account) + " " + to_std(password));
    return services().deliver;
}
inline bool recorded_failover() { return services().failover; }

// The wall clock of the REST logins: starts at 2020-09-13 12:26:40 UTC.
inline uint64_t& wall_ms()
{
    static uint64_t now = 1600000000000ULL;
    return now;
}
inline uint64_t wall_clock() { return wall_ms(); }

class RestTest : public web_test::WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        web_server_static_init();
        rest_static_init();
        saved_services = web_service_hooks;
        saved_tunnel = tcp_tunnel;
        tcp_tunnel.client = record_output;
        web_service_hooks.acd_is_manager = recorded_manager;
        web_service_hooks.expand_extension_list = recorded_agents;
        web_service_hooks.email_queue_report = recorded_report;
        web_service_hooks.js_guest_login = recorded_guest_login;
        web_service_hooks.find_account_by_email = recorded_email_lookup;
        web_service_hooks.email_index_in_use = recorded_index_in_use;
        web_service_hooks.email_two_factor = recorded_two_factor;
        web_service_hooks.email_password_reset = recorded_password_reset;
        web_service_hooks.failover_configured = recorded_failover;
        wall_ms() = 1600000000000ULL;
        set_rest_wall_clock(wall_clock);
        services() = service_state();
        recorded().clear();
    }
    void TearDown() override
    {
        set_rest_wall_clock(nullptr);
        web_service_hooks = saved_services;
        tcp_tunnel = saved_tunnel;
        WebTest::TearDown();
    }

    // A further domain with its name as its one alias.
    static int add_domain(const char* name)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, str_from_cstr(name), false, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(d), false, false);
        set(domain_alias, alias, domain_alias_name, str_from_cstr(name), false, false);
        return d;
    }
    // A connection from peer (any IPv4 or IPv6 text) and port.
    connection& client(const char* peer = "127.0.0.1", int port = 40000)
    {
        int id = next_id++;
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = CONNECTION_HTTP;
        c.http_version = str_from_cstr("HTTP/1.1");
        socket_address from;
        from.address = parse_ip_address(str_from_cstr(peer));
        from.port = port;
        socket_address local;
        local.address = parse_ip_address(str_from_cstr("127.0.0.1"));
        local.port = 80;
        tcp_connection_ref_virtual(c.tcp, str_from_cstr(("rest" + std::to_string(id)).c_str()), from, local);
        c.request_headers = str_from_cstr("GET / HTTP/1.1\r\nHost: pbx.example\r\n");
        c.request_host = str_from_cstr("pbx.example");
        return c;
    }
    // The request line and Host, then lines (each ending in CR LF).
    static void headers(connection& c, const std::string& lines)
    {
        c.request_headers = from_std("GET / HTTP/1.1\r\nHost: pbx.example\r\n" + lines);
    }
    static std::string basic(const std::string& user, const std::string& password, const char* scheme = "Basic")
    {
        return std::string("Authorization: ") + scheme + " " +
               to_std(base64_encode(from_std(user + ":" + password), 0)) + "\r\n";
    }
    // A new session bound to c, as the router binds one.
    std::string session(connection& c, int level, int in_domain = 0, int account = 0, const char* origin = "")
    {
        http_session s;
        s.level = level;
        if (in_domain != 0)
            s.variables[str_from_cstr("domain")] = str_from_int(in_domain);
        if (account != 0)
            s.variables[str_from_cstr("id")] = str_from_int(account);
        s.origin = str_from_cstr(origin);
        std::string id = "t" + std::to_string(++sessions) + "abcdefghijklmnopqr";
        http_session_map[from_std(id)] = s;
        bind_http_session(c, from_std(id));
        return id;
    }
    // One request through the dispatcher; its first answer (status 0 when
    // there was none).
    rest_reply request(connection& c, const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& query = "",
                       const std::string& type = "")
    {
        rest_dispatch(c, from_std(method), from_std(path), from_std(body), from_std(type),
                      str_from_cstr("pbx.example"), from_std(query));
        std::vector<rest_reply> all = replies(c);
        last_count = all.size();
        return all.empty() ? rest_reply() : all.front();
    }
    // Everything c got since the last call, as bytes.
    std::string raw(connection& c)
    {
        for (int i = 0; i < 1000 && tcp_has_pending_output(c.tcp); i++)
            tcp_send(c.tcp, empty_str);
        std::string name = "rest" + std::to_string(c.id);
        std::string out = recorded()[name];
        recorded()[name].clear();
        return out;
    }
    std::vector<rest_reply> replies(connection& c)
    {
        std::string bytes = raw(c);
        std::vector<rest_reply> out;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = bytes.find("\r\n\r\n", at);
            if (end == std::string::npos)
                break;
            rest_reply r;
            std::string head = bytes.substr(at, end - at);
            size_t line_end = head.find("\r\n");
            std::string status = head.substr(0, line_end);
            size_t sp = status.find(' ');
            r.status = std::atoi(status.c_str() + sp + 1);
            r.reason = status.substr(status.find(' ', sp + 1) + 1);
            size_t length = 0;
            for (size_t p = line_end; p != std::string::npos && p < head.size();) {
                size_t next = head.find("\r\n", p + 2);
                std::string line = head.substr(p + 2, next == std::string::npos ? std::string::npos : next - p - 2);
                size_t colon = line.find(": ");
                if (colon != std::string::npos) {
                    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
                    if (line.substr(0, colon) == "Content-Length")
                        length = std::stoul(line.substr(colon + 2));
                }
                p = next;
            }
            r.body = bytes.substr(end + 4, length);
            at = end + 4 + length;
            out.push_back(r);
        }
        return out;
    }
    // (line, detail) of the global log lines that begin with prefix.
    static std::vector<std::pair<std::string, std::string>> logged(const std::string& prefix)
    {
        std::vector<std::pair<std::string, std::string>> out;
        mutex_lock(log_mutex, "logged", 1);
        for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
            if (to_std(n->entry.text).rfind(prefix, 0) == 0)
                out.emplace_back(to_std(n->entry.text), to_std(n->entry.attachment));
        mutex_unlock(log_mutex, "logged", 2);
        return out;
    }

    size_t last_count = 0; // answers of the last request()
    int sessions = 0;
    web_services saved_services;
    tcp_tunnel_senders saved_tunnel;
};

} // namespace rest_test
