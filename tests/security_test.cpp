// What a tenant's user, another tenant and another web site must not
// reach, tried against the running daemon: the session cookie's flags, the
// cross-site rule on WebSocket upgrades, the user's own settings, password
// guessing on new connections, a password change and account creation's
// refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

class Security : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("openssl"))
            return;
        web = new web_daemon("security");
        const std::string& dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        put_rest_admins(dir);
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Rest-100-Pass</web_pass>"));
        ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<web_pass>Rest-101-Pass</web_pass>"));
        // The built-in files, the common passwords among them.
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        ASSERT_NE(dictionary, nullptr);
        ASSERT_TRUE(run_ok("cp '" + std::string(dictionary) + "' '" + dir + "/telsrvd.dat'"));
        https_port = free_loopback_port(SOCK_STREAM);
        bool up = web->start({ { "ip_https_port", "127.0.0.1:" + std::to_string(https_port) },
                               // Guessing is counted as in a real system.
                               { "blacklist_attempts", "10" },
                               { "blacklist_conthres", "100" },
                               { "pw_user", "admin" },
                               { "pw_pass", md5_of("Rest-Admin-Pass") } });
        ASSERT_TRUE(up) << web->log_text();
        ASSERT_GE(connect_when_listening(https_port, DAEMON_START_MS), 0) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or openssl missing";
    }
    static std::string login_body(const std::string& user, const std::string& password)
    {
        return "{\"name\":\"auth\",\"value\":\"" + user + " " + md5_of(password) + "\"}";
    }
    // A REST login's session id ("" when refused) and its Set-Cookie line.
    static std::string rest_login(const std::string& user, const std::string& password, std::string* cookie = nullptr,
                                  bool tls = false)
    {
        write_text(web->dir + "/login.json", login_body(user, password));
        std::string url = tls ? "'https://localhost:" + std::to_string(https_port) + "/rest/system/session'"
                              : "'http://localhost:" + std::to_string(web->http_port) + "/rest/system/session'";
        std::string out = run("timeout 60 curl -s -D - --resolve localhost:" + std::to_string(https_port) +
                              ":127.0.0.1 --resolve localhost:" + std::to_string(web->http_port) + ":127.0.0.1 " +
                              "--cacert '" + web->dir + "/tls/root-ca.pem' -H 'Content-Type: application/json' "
                              "--data-binary @'" + web->dir + "/login.json' " + url);
        http_answer a = curl_answer(out);
        if (cookie != nullptr) {
            size_t at = a.head.find("Set-Cookie: ");
            *cookie = at == std::string::npos ? "" : a.head.substr(at + 12, a.head.find("\r\n", at) - at - 12);
        }
        if (a.body.size() != 22 || a.body[0] != '"')
            return "";
        return a.body.substr(1, 20);
    }
    static std::string attack(const std::string& args)
    {
        return run("timeout 240 python3 '" + source_path("tests/tools/web_attacks.py") + "' " + args + " 2>&1");
    }
    static std::string upgrade(const std::string& origin, const std::string& session)
    {
        return attack("upgrade " + std::to_string(web->http_port) + " /websocket '" + origin + "' '" + session + "'");
    }
    static http_answer as_session(const std::string& session, const std::string& method, const std::string& path,
                                  const std::string& body = "")
    {
        return web->json_request("-X " + method + " -b 'session=" + session + "' ", path, body);
    }
    static http_answer as_basic(const std::string& login, const std::string& method, const std::string& path,
                                const std::string& body = "")
    {
        return web->json_request("-X " + method + " -u '" + login + "' ", path, body);
    }
    static std::string setting_item(const std::string& name, const std::string& value, const std::string& old = "")
    {
        return "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name + "\",\"value\":\"" + value + "\"" +
               (old.empty() ? "" : ",\"old\":\"" + old + "\"") + "}]}";
    }

    static web_daemon* web;
    static int https_port;
};

web_daemon* Security::web = nullptr;
int Security::https_port = 0;

// A browser keeps a Secure cookie only from HTTPS: over plain HTTP the
// pages' login must work too. No page script reads the cookie, and another
// site's page must not send it along.
TEST_F(Security, SessionCookieFlagsByTransport)
{
    for (bool tls : { false, true }) {
        SCOPED_TRACE(tls ? "https" : "http");
        std::string cookie;
        std::string id = rest_login("sysop", "Sysop-Pass-1", &cookie, tls);
        ASSERT_EQ(id.size(), 20u) << cookie;
        EXPECT_EQ(cookie, "session=" + id + "; Path=/; HttpOnly; SameSite=Lax" + (tls ? "; Secure" : ""));
    }
    // The administrators' login by parameters sets the same cookie.
    http_answer a = web->json_request("", "/?page=reg_index.htm&username=sysop&password=Sysop-Pass-1");
    EXPECT_NE(a.head.find("; Path=/; HttpOnly; SameSite=Lax\r\n"), std::string::npos) << a.head;
}

// Every session can be used on the WebSocket, whichever login made it, so
// another site's page must never open one with the visitor's cookie.
TEST_F(Security, CrossSiteUpgradeRefusedForEveryLoginKind)
{
    std::string own = "http://127.0.0.1:" + std::to_string(web->http_port);
    struct login {
        const char* kind;
        std::string session;
    };
    std::vector<login> logins = {
        { "REST login", rest_login("100@localhost", "Rest-100-Pass") },
        { "REST login of an administrator", rest_login("sysop", "Sysop-Pass-1") },
        { "a session bound to no origin (page, app, delegated logins)",
          run("timeout 60 curl -s " + web->url("/test/session?origin=&level=3&domain=1&id=1&user=1&ipadr=127.0.0.1"
                                               "&login_name=100@localhost")) },
    };
    for (const login& l : logins) {
        SCOPED_TRACE(l.kind);
        ASSERT_FALSE(l.session.empty());
        EXPECT_EQ(upgrade("http://evil.example", l.session), "HTTP/1.1 403 Forbidden\n");
        EXPECT_EQ(upgrade("http://127.0.0.1:1", l.session), "HTTP/1.1 403 Forbidden\n") << "another port";
        EXPECT_EQ(upgrade("https://127.0.0.1:" + std::to_string(web->http_port), l.session), "HTTP/1.1 403 Forbidden\n")
            << "another scheme";
        EXPECT_EQ(upgrade(own, l.session), "HTTP/1.1 101 WebSocket Protocol Handshake\n");
    }
    EXPECT_TRUE(web->logged_within("Request from domain http://evil.example is not the same like"));
}

// A user writes the user portal's settings on his own account; the
// privileges and the account's plumbing stay with the domain's
// administrator.
TEST_F(Security, UserCannotRaiseItsOwnRights)
{
    const std::string path = "/rest/domain/localhost/account/100/user_settings";
    const std::string user = "100@localhost:Rest-100-Pass";
    const std::string admin = rest_admin_login("aadmin");
    for (const char* name : { "access_level", "checked_in", "from_header", "auth_adr", "pcap", "mb_size", "codecs",
                              "extcall", "eani", "barge", "all_cdr", "use_web" }) {
        SCOPED_TRACE(name);
        http_answer refused = as_basic(user, "POST", path, setting_item(name, "7"));
        EXPECT_EQ(refused.status, 403) << refused.body;
        EXPECT_NE(refused.body.find("\"field\":\"" + std::string(name) + "\""), std::string::npos) << refused.body;
        EXPECT_EQ(row_file_text(web->dir + "/extensions/1.xml").find("<" + std::string(name) + ">7<"),
                  std::string::npos);
        http_answer taken = as_basic(admin, "POST", path, setting_item(name, "7"));
        EXPECT_EQ(taken.status, 200) << taken.body;
        EXPECT_TRUE(wait_until_true(
            [&] { return row_file_text(web->dir + "/extensions/1.xml").find("<" + std::string(name) + ">7<") !=
                         std::string::npos; },
            20000));
    }
    // What the portal offers, the user sets.
    EXPECT_EQ(as_basic(user, "POST", path, setting_item("cfb", "102")).status, 200);
    EXPECT_TRUE(wait_until_true(
        [&] { return row_file_text(web->dir + "/extensions/1.xml").find("<cfb>102<") != std::string::npos; }, 20000));
}

// A connection from a loopback address other than 127.0.0.1 (which the
// administrators' logins of the other tests trust); -1 on failure.
int connect_from(const char* source, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Guesses on a new connection each are counted for the address: the
// eleventh finds the address blocked, each refused one was held 5 s. An
// address that only makes many short, successful requests is not blocked.
TEST_F(Security, PasswordGuessingIsCountedPerAddress)
{
    const std::string body = login_body("100@localhost", "wrong");
    const std::string request = "POST /rest/system/session HTTP/1.1\r\nHost: localhost:" +
                                std::to_string(web->http_port) + "\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    auto marks = [] {
        std::string log = web->log_text();
        return count_of(log, "Login failed for 100@localhost") +
               count_of(log, "Accept connection from blacklisted address 127.0.0.3") +
               count_of(log, "Connection from 127.0.0.3 closed: ");
    };
    std::vector<int> sockets;
    std::string held;
    for (int i = 0; i < 30; i++) {
        int before = marks();
        int fd = connect_from("127.0.0.3", web->http_port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        sockets.push_back(fd);
        // The daemon's own record of this guess before the next one; the
        // refusal is not out yet then: it is held.
        ASSERT_TRUE(wait_until_true([&] { return marks() > before; }, 30000))
            << i << web->log_text().substr(web->log_text().size() > 3000 ? web->log_text().size() - 3000 : 0);
        pollfd p = { fd, POLLIN, 0 };
        held += poll(&p, 1, 0) == 0 ? 'h' : '-';
    }
    EXPECT_EQ(held.substr(0, 10), std::string(10, 'h'));
    std::string answered;
    for (int fd : sockets) {
        std::string got;
        pollfd p = { fd, POLLIN, 0 };
        char buffer[4096];
        while (poll(&p, 1, 30000) > 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        answered += got.rfind("HTTP/1.1 200", 0) == 0 ? 'a' : '-';
    }
    EXPECT_EQ(answered, std::string(10, 'a') + std::string(20, '-'))
        << run("timeout 60 curl -s " + web->url("/test/state?session=x&from=127.0.0.3"));
    EXPECT_EQ(count_of(web->log_text(), "Login failed for 100@localhost"), 10);
    EXPECT_TRUE(web->logged_within("The IP address 127.0.0.3:"));
    EXPECT_TRUE(web->logged_within("because there were 10 unsuccessful authentication attempts."));

    // Another address: 200 requests, one connection each, all served.
    EXPECT_EQ(attack("serve " + std::to_string(web->http_port) + " 127.0.0.2 200 100@localhost Rest-100-Pass"),
              "served 200 of 200\n");
    EXPECT_EQ(web->log_text().find("The IP address 127.0.0.2"), std::string::npos);
}

// Whoever knew the old password is logged out when it changes; the
// session that changed it goes on.
TEST_F(Security, PasswordChangeEndsTheOtherSessions)
{
    std::string mine = rest_login("101@localhost", "Rest-101-Pass");
    std::string other = rest_login("101@localhost", "Rest-101-Pass");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(other.empty());
    const std::string path = "/rest/domain/localhost/account/101/user_settings";
    EXPECT_EQ(as_session(other, "GET", path).status, 200);
    // Weak ones and one without the old password change nothing.
    EXPECT_EQ(as_session(mine, "POST", path, setting_item("web_pass", "short", "Rest-101-Pass")).status, 400);
    EXPECT_EQ(as_session(mine, "POST", path, setting_item("web_pass", "101", "Rest-101-Pass")).status, 400);
    EXPECT_EQ(as_session(mine, "POST", path, setting_item("web_pass", "Green-Field-12")).status, 403);
    EXPECT_EQ(as_session(other, "GET", path).status, 200);
    http_answer changed = as_session(mine, "POST", path, setting_item("web_pass", "Green-Field-12", "Rest-101-Pass"));
    EXPECT_EQ(changed.status, 200) << changed.body;
    EXPECT_NE(as_session(other, "GET", path).status, 200);
    EXPECT_EQ(as_session(mine, "GET", path).status, 200);
    EXPECT_TRUE(web->logged_within("Session of 101@localhost ended by a password change"));
    EXPECT_EQ(rest_login("101@localhost", "Rest-101-Pass"), "");
    EXPECT_NE(rest_login("101@localhost", "Green-Field-12"), "");
}

// Nothing made must not read as success.
TEST_F(Security, AddaccRefusalsSaySo)
{
    const std::string path = "/rest/domain/localhost/addacc";
    const std::string admin = rest_admin_login("aadmin");
    static const struct {
        const char* body;
        int status;
        const char* field;
    } rows[] = {
        { "{\"type\":\"extensions\",\"account_ext\":700}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":[\"700\"]}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":{\"a\":1}}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":null}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"\"}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"100\"}", 409, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"700\",\"first_name\":\"J\xe9r\xf4me\"}", 400, "body" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        http_answer a = as_basic(admin, "POST", path, r.body);
        EXPECT_EQ(a.status, r.status) << a.body;
        EXPECT_NE(a.body.find("\"field\":\"" + std::string(r.field) + "\""), std::string::npos) << a.body;
    }
    EXPECT_FALSE(run_ok("grep -l '<name>700</name>' '" + web->dir + "'/user_alias/*.xml >/dev/null 2>&1"));
}

// Another tenant's administrator and user, by every REST route of this
// domain with every writing method, change no file of the working folder
// (its logs and the files the daemon keeps about logins and itself aside).
TEST_F(Security, AnotherTenantChangesNothing)
{
    const std::string hash = "cd '" + web->dir + "' && find . -type f ! -name '*.log' ! -path './log*' "
                             "! -path './weblogin/*' ! -path './login/*' ! -name 'index.txt' ! -name 'pbx.xml' "
                             "! -name 'body.json' ! -name 'answer.bin' ! -name 'head.txt' ! -name 'login.json' "
                             "! -path './generated/*' -print0 | sort -z | xargs -0 sha256sum";
    std::string before = run(hash);
    std::string admin = run("timeout 60 curl -gs " + web->url("/test/session?origin=&level=2&domain=2&ipadr=127.0.0.1"
                                                             "&login_name=[badmin@b.test]"));
    std::string user = run("timeout 60 curl -s " + web->url("/test/session?origin=&level=3&domain=2&id=0&user=0"
                                                            "&ipadr=127.0.0.1&login_name=200@b.test"));
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(user.empty());
    std::string out = run("timeout 900 python3 '" + source_path("tests/tools/cross_tenant.py") + "' run " +
                          std::to_string(web->http_port) + " '" + admin + "' '" + user + "' 2>&1");
    ASSERT_EQ(out.rfind("requests ", 0), 0u) << out;
    std::cout << "cross-tenant: " << out;
    std::string after = run(hash);
    EXPECT_EQ(after, before) << run("diff <(echo '" + before + "') <(echo '" + after + "') | head -20");
}

} // namespace
