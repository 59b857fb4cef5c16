// The web client tests' fixture: WebTest with loopback WebSocket
// connections of each kind of client (no session, login level, user,
// domain and system administrators, call-button visitor), the frames a
// client got, and the global log searched for a line.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/str_literal.h"
#include "runtime/log.h"
#include "web/clients/webclient_commands.h"
#include "web/clients/websocket.h"
#include "web/server/web_test_util.h"

namespace webclient_test {

enum client_kind { NO_SESSION, LOGIN_LEVEL, USER, DOMAIN_ADMIN, SYSTEM_ADMIN, CALL_BUTTON };
inline const char* const kind_names[] = { "no session", "level 4", "user", "domain admin", "system admin",
                                          "call-button socket" };

// The payloads of the unmasked server frames in bytes.
inline std::vector<std::string> frames_of(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        uint64_t n = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
        size_t header = 2;
        if (n == 126) {
            n = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
            header = 4;
        }
        out.push_back(bytes.substr(at + header, n));
        at += header + n;
    }
    return out;
}

// How many lines of the global log read exactly text.
inline int logged_count(const std::string& text)
{
    int found = 0;
    mutex_lock(log_mutex, "logged", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        found += to_std(n->entry.text) == text ? 1 : 0;
    mutex_unlock(log_mutex, "logged", 2);
    return found;
}
inline bool logged(const std::string& text) { return logged_count(text) > 0; }

class WebclientTest : public web_test::WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        user = account("101");
    }
    // A WebSocket connection of that kind; for USER bound to account (the
    // fixture's 101 when 0) with the session attributes "login_name" and
    // "ip" set.
    connection& client(client_kind kind, int* fd, int as_account = 0, int in_domain = 0)
    {
        connection& c = connect_pair(false, fd);
        c.protocol = CONNECTION_WEBSOCKET;
        arm_websocket_timers(c, 20, 60);
        http_session s;
        int d = in_domain != 0 ? in_domain : domain;
        switch (kind) {
        case NO_SESSION:
        case CALL_BUTTON:
            return c;
        case LOGIN_LEVEL:
            s.level = SESSION_LOGIN;
            break;
        case USER:
            s.level = SESSION_USER;
            c.account_id = as_account != 0 ? as_account : user;
            c.domain_id = d;
            break;
        case DOMAIN_ADMIN:
            s.level = SESSION_DOMAIN;
            c.domain_id = d;
            break;
        case SYSTEM_ADMIN:
            s.level = SESSION_ADMINISTRATOR;
            break;
        }
        if (c.account_id != 0)
            s.variables[S("id")] = str_from_int(c.account_id);
        if (c.domain_id != 0)
            s.variables[S("domain")] = str_from_int(c.domain_id);
        s.variables[S("login_name")] = from_std("login" + std::to_string(c.id));
        s.variables[S("ip")] = S("127.0.0.1");
        int32_t bound_account = c.account_id, bound_domain = c.domain_id;
        add_http_session(c, s, from_std("sess" + std::to_string(c.id)));
        c.account_id = bound_account;
        c.domain_id = bound_domain;
        return c;
    }
    void command(connection& c, const std::string& text) { process_websocket_command(c, from_std(text)); }

    int user = 0;
};

} // namespace webclient_test
