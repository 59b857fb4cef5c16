// The dispatcher on the REST bench: which handler each path reaches (the
// count conditions), with which arguments (the domain's names resolved,
// the segments decoded, as the domain list shows them), the one answer of
// every request, the report mail and the guest login, the preflight's
// bytes, and the request's log line.
#include "web/rest/rest_dispatch.h"

#include <gtest/gtest.h>

#include "config/accounts.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

class RestDispatch : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        other = add_domain("other.example");
        ext = account("40");
        attendant = account("41", "attendants");
        ivrnode = account("42", "ivrnodes");
        hoot = account("43", "hoots");
        conference = account("44", "conferences");
        acd = account("45", "acds");
        hunt = account("46", "hunts");
        other_ext = account("40", "extensions", other);
    }
    // "404", or the status and body.
    std::string outcome(connection& c, const std::string& method, const std::string& path,
                        const std::string& body = "", const std::string& query = "", const std::string& type = "")
    {
        rest_reply r = request(c, method, path, body, query, type);
        EXPECT_EQ(last_count, 1u) << path << ": every request gets one answer";
        if (r.status == 404) {
            EXPECT_EQ(r.header("Content-Type"), "") << path;
            EXPECT_EQ(r.body, "") << path;
            return "404";
        }
        return std::to_string(r.status) + " " + r.body;
    }
    // What the domain list answers for the domain and type.
    static std::string listed(int in_domain, const char* type)
    {
        return "200 " + to_std(domain_list_json(in_domain, str_from_cstr(type)));
    }
    std::string d(int id) const { return std::to_string(id); }

    int other = 0, ext = 0, attendant = 0, ivrnode = 0, hoot = 0, conference = 0, acd = 0, hunt = 0, other_ext = 0;
};

TEST_F(RestDispatch, PathsReachTheirHandlers)
{
    connection& c = client();
    const std::string D = d(domain), E = d(ext);
    struct row {
        std::string path;
        std::string want;
    };
    const row rows[] = {
        { "/rest/system/sms", "403 " },
        { "/rest//system//sms/", "403 " },
        { "/rest/system/SMS", "404" },
        { "/rest/system", "404" },
        { "/rest", "404" },
        { "/other/system/dns", "404" },
        { "/rest/nothing/x/y", "404" },
        { "/rest/system/pagetemplate", "404" },
        { "/rest/system/translation/de", "404" },
        { "/rest/system/cdrs", "403 " },
        // Reached, and the domain list refuses a caller without a session.
        { "/rest/domain/pbx.example/userlist", "403 " },
        { "/rest/domain/pbx.example/userlist/a/b", "403 " },
        { "/rest/domain/none.example/config", "404" },
        { "/rest/domain/pbx.example", "404" },
        { "/rest/domain/self/config", "404" },
        { "/rest/domain/pbx.example/cdrs", "403 " },
        { "/rest/domain/pbx.example/pnp_dialplans", "403 " },
        { "/rest/domain/pbx.example/pnp_dialplans/x", "403 " },
        { "/rest/domain/pbx.example/wave/a", "404" },
        { "/rest/domain/pbx.example/wave/a/b", "403 " },
        { "/rest/domain/pbx.example/room/x", "404" },
        { "/rest/domain/pbx.example/room/x/y", "403 " },
        { "/rest/domain/pbx.example/room/x/y/z", "403 " },
        // A built handler: reached, and it refuses the caller without a session.
        { "/rest/domain/pbx.example/trunk-stats", "403 " },
        // The one path under an unknown domain reaches the images as the
        // system's, which only its administrator reads.
        { "/rest/domain/none.example/account/40/image", "403 " },
        { "/rest/domain/none.example/extensions", "404" },
        { "/rest/domain/pbx.example/account/40/image", "403 " },
        { "/rest/domain/pbx.example/account/40", "404" },
        { "/rest/domain/pbx.example/account", "404" },
        { "/rest/domain/pbx.example/account/99/image", "404" },
        { "/rest/domain/other.example/account/40/user_settings", "403 " },
        { "/rest/domain/other.example/account/40/list/adr", "403 " },
        { "/rest/domain/pbx.example/account/40/list", "404" },
        { "/rest/domain/pbx.example/account/40/list/adr", "403 " },
        // Users by address; only extensions, except for the recordings. The
        // record lists refuse a caller without a session (403), past the
        // dispatcher's 404.
        { "/rest/user/40@pbx.example/cdrs", "403 " },
        { "/rest/user/40@unknown.example/cdrs", "403 " },
        { "/rest/user/40@other.example/calls", "403 " },
        { "/rest/user/46@pbx.example/cdrs", "404" },
        { "/rest/user/nobody@pbx.example/recs", "403 " },
        { "/rest/user/46@pbx.example/recs", "403 " },
        { "/rest/user/40@pbx.example", "404" },
        { "/rest/user/self/calls", "404" },
        { "/rest/user/40@pbx.example/message/5", "403 " },
        { "/rest/user/40@pbx.example/message", "404" },
        { "/rest/user/40@pbx.example/ani", "403 " },
        { "/rest/user/40@pbx.example/registration", "403 " },
        // The object scopes check the type.
        { "/rest/attendant/41@pbx.example/settings", "403 " },
        { "/rest/attendant/40@pbx.example/settings", "404" },
        { "/rest/attendant/41@pbx.example/wave", "404" },
        { "/rest/attendant/41@pbx.example/wave/w", "403 " },
        { "/rest/ivrnode/42@pbx.example/dial/5", "403 " },
        { "/rest/ivrnode/42@pbx.example/wave", "403 " },
        { "/rest/ivrnode/41@pbx.example/settings", "404" },
        { "/rest/page/43@pbx.example/playback", "403 " },
        { "/rest/conference/44@pbx.example/list", "403 " },
        { "/rest/acd/45@pbx.example/recs", "403 " },
        { "/rest/acd/45@pbx.example/stat", "403 " },
        { "/rest/acd/40@pbx.example/stat", "404" },
        { "/rest/hunt/46@pbx.example/dial", "404" },
        { "/rest/hunt/46@pbx.example/dial/7", "403 " },
        { "/rest/account/44@pbx.example/alias", "403 " },
        { "/rest/account/nobody@pbx.example/alias", "404" },
        { "/rest/account/44@pbx.example/other", "404" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(outcome(c, "GET", r.path, "", "", " Text/Plain ; charset=utf-8"), r.want);
    }
}

TEST_F(RestDispatch, DomainNamesAndSegmentsAsTheHandlerGetsThem)
{
    connection& c = client();
    session(c, SESSION_DOMAIN, domain);
    struct row {
        std::string path;
        std::string want;
    };
    const row rows[] = {
        { "/rest/domain/pbx.example/userlist", listed(domain, "") },
        // Domains by exact alias, in any case.
        { "/rest/domain/PBX.Example/userlist", listed(domain, "") },
        { "/rest/domain/localhost/userlist", listed(domain, "") },
        // The fifth segment, decoded after the split; later ones are not his.
        { "/rest/domain/pbx.example/userlist/hunt%73", listed(domain, "hunts") },
        { "/rest/domain/pbx.example/userlist/acds/hunts", listed(domain, "acds") },
        { "/rest/domain/pbx.example/userlist/a%2Fb", listed(domain, "a/b") },
        { "/rest/domain/other.example/userlist", "403 " },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(outcome(c, "GET", r.path), r.want);
    }
    EXPECT_NE(listed(domain, "hunts"), listed(domain, "")) << "the type filter shows";
    EXPECT_NE(listed(domain, "hunts"), listed(domain, "acds"));
}

TEST_F(RestDispatch, SelfNamesTheSessionsDomainAndAccount)
{
    connection& c = client();
    session(c, SESSION_USER, domain, ext);
    EXPECT_EQ(outcome(c, "GET", "/rest/domain/self/userlist"), "403 ") << "a user is no administrator";
    connection& admin = client();
    session(admin, SESSION_DOMAIN, domain);
    EXPECT_EQ(outcome(admin, "GET", "/rest/domain/self/userlist"), listed(domain, ""));
    EXPECT_EQ(outcome(c, "GET", "/rest/user/self/calls"), "200 []") << "the own calls of the session's account";
    EXPECT_EQ(outcome(c, "GET", "/rest/attendant/self/settings"), "404") << "the session's account is no attendant";
    connection& a = client();
    session(a, SESSION_USER, domain, attendant);
    EXPECT_EQ(outcome(a, "GET", "/rest/attendant/self/settings"), "403 ") << "reached, and an attendant administers nothing";
    EXPECT_EQ(outcome(a, "GET", "/rest/ivrnode/self/settings"), "404") << "self means nothing to the objects";
}

TEST_F(RestDispatch, ReportMailAndGuestLogin)
{
    set(domains, domain, domains_cdr_as_att, str_from_cstr("html"), false, false);
    connection& user = client();
    session(user, SESSION_USER, domain, ext);
    connection& admin = client();
    session(admin, SESSION_DOMAIN, domain);
    const std::string A = d(acd);
    struct row {
        connection* c;
        std::string path;
        std::string mail; // the recorded call, "" none
    };
    const row rows[] = {
        { &admin, "/rest/acd/45@pbx.example/email", "" },
        { &admin, "/rest/acd/45@pbx.example/email/a@b.example", "email_queue_report " + A + " a@b.example 1 html" },
        { &admin, "/rest/acd/45@pbx.example/email/a@b.example/3", "email_queue_report " + A + " a@b.example 3 html" },
        { &admin, "/rest/acd/45@pbx.example/email/a@b.example/-2", "email_queue_report " + A + " a@b.example 1 html" },
        { &user, "/rest/acd/45@pbx.example/email/a@b.example", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        services().calls.clear();
        rest_reply reply = request(*r.c, "GET", r.path);
        EXPECT_EQ(last_count, 1u);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "true");
        EXPECT_EQ(services().calls, r.mail.empty() ? std::vector<std::string>() : std::vector<std::string>{ r.mail });
    }
    // A page of another site cannot make the administrator's browser mail.
    services().calls.clear();
    headers(admin, "Referer: https://evil.example/\r\n");
    EXPECT_EQ(request(admin, "GET", "/rest/acd/45@pbx.example/email/a@b.example").status, 403);
    EXPECT_TRUE(services().calls.empty());

    // The guest login is answered later by the script.
    connection& guest = client();
    services().calls.clear();
    request(guest, "POST", "/rest/system/guestlogin", "{\"x\":1}");
    EXPECT_EQ(last_count, 0u);
    EXPECT_EQ(services().calls, std::vector<std::string>{ "js_guest_login " + d(guest.id) + " {\"x\":1}" });
    web_service_hooks.js_guest_login = nullptr;
    EXPECT_EQ(request(guest, "POST", "/rest/system/guestlogin", "{}").status, 404);
}

TEST_F(RestDispatch, PreflightBytes)
{
    ctrl_write_setting(SETTING_SESSION_TIMEOUT, str_from_cstr("900"));
    connection& none = client();
    rest_dispatch(none, str_from_cstr("OPTIONS"), str_from_cstr("/rest/x"), empty_str, empty_str, empty_str, empty_str);
    EXPECT_EQ(raw(none), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    connection& unbound = client();
    session(unbound, SESSION_USER, domain, ext);
    rest_dispatch(unbound, str_from_cstr("OPTIONS"), str_from_cstr("/rest/x"), empty_str, empty_str, empty_str, empty_str);
    EXPECT_EQ(raw(unbound), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    connection& bound = client();
    bound.http_version = str_from_cstr("HTTP/1.0");
    session(bound, SESSION_USER, domain, ext, "https://app.example");
    rest_dispatch(bound, str_from_cstr("OPTIONS"), str_from_cstr("/rest/x"), empty_str, empty_str, empty_str, empty_str);
    EXPECT_EQ(raw(bound), "HTTP/1.0 200 Ok\r\nAccess-Control-Allow-Origin: https://app.example\r\n"
                          "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                          "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                          "Access-Control-Max-Age: 900\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(logged("REST: OPTIONS").empty()) << "the preflight is not logged";
}

TEST_F(RestDispatch, RequestLogLine)
{
    connection& c = client();
    std::string long_body = "[\"" + std::string(4998, 'x') + "\"]";
    struct row {
        std::string path, query, body;
        std::string line, detail;
    };
    const row rows[] = {
        { "/rest/system/dns", "", "{}", "REST: POST /rest/system/dns", "{}" },
        { "/rest/system/dns", "a=1&password=p&b", "", "REST: POST /rest/system/dns?a=1&password=***&b", "" },
        { "/rest/system/dns", "", long_body, "REST: POST /rest/system/dns...", long_body.substr(0, 4096) },
        { "/rest/system/config", "", "{\"pw_pass\":\"abc\",\"n\":{\"mb_pin\":1234},\"x\":\"pin\"}",
          "REST: POST /rest/system/config",
          "{\"pw_pass\":\"**********\",\"n\":{\"mb_pin\":\"**********\"},\"x\":\"pin\"}" },
        // The login's body is never logged, however its path is written.
        { "/rest/system/session", "", "{\"name\":\"auth\",\"value\":\"admin 5f4d\"}", "REST: POST /rest/system/session", "" },
        { "/rest//system/%73ession", "", "{\"value\":\"admin 5f4d\"}", "REST: POST /rest//system/%73ession", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        clear_log();
        request(c, "POST", r.path, r.body, r.query);
        auto lines = logged("REST: POST");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, r.line);
        EXPECT_EQ(lines[0].second, r.detail);
    }
    // The domain of the connection keeps the line in its own log too.
    clear_log();
    set_domain_log_level(domain, LOG_WEBSERVER, str_from_cstr("8"));
    set_domain_log_length(domain, -1);
    session(c, SESSION_DOMAIN, domain);
    request(c, "GET", "/rest/system/dns");
    EXPECT_EQ(logged("REST: GET").size(), 1u);
    bool in_domain = false;
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = domain_log(domain).entries.head; n != nullptr; n = n->next)
        in_domain = in_domain || to_std(n->entry.text) == "REST: GET /rest/system/dns";
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_TRUE(in_domain);
}

} // namespace
