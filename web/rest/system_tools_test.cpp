// The trunk list, the ringtone lists, the software update and the script
// resource: who may ask, what each answers, and that an update starts only
// from an https list.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

std::vector<std::string>& asked()
{
    static std::vector<std::string> calls;
    return calls;
}
str ringtones_of(int domain, const str& language)
{
    asked().push_back("ringtones " + std::to_string(domain) + " " + to_std(language));
    return S("[{\"index\":\"1\"}]");
}
software_update_progress engine;
software_update_progress* engine_status() { return &engine; }
void start_update(const str& url) { asked().push_back("update " + to_std(url)); }
void syslog_line(const str& text) { asked().push_back("syslog " + to_std(text)); }
bool run_script(const str& text)
{
    asked().push_back("script " + to_std(text));
    return to_std(text).find("throw") == std::string::npos;
}

class SystemTools : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        asked().clear();
        engine = software_update_progress();
        web_service_hooks.ringtones_json = ringtones_of;
        web_service_hooks.software_update_status = engine_status;
        web_service_hooks.start_software_update = start_update;
        web_service_hooks.syslog_message = syslog_line;
        web_service_hooks.js_run_script = run_script;
    }
    connection& as(int level, int in_domain = 0)
    {
        connection& c = client();
        session(c, level, in_domain);
        return c;
    }
    int trunk(const char* name, const char* type, const char* in_domain, const char* dis, const char* global)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_name, S(name), false, false);
        set(trunks, t, trunks_type, S(type), false, false);
        set(trunks, t, trunks_domain, S(in_domain), false, false);
        set(trunks, t, trunks_dis, S(dis), false, false);
        set(trunks, t, trunks_global, S(global), false, false);
        return t;
    }
    std::string status() { return request(as(SESSION_ADMIN), "GET", "/rest/system/swupdate").body; }
};

} // namespace

TEST_F(SystemTools, TrunkListForSystemAdministrators)
{
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/trunks").body, "{}");
    int a = trunk("carrier \"A\"", "register", "1", "TRUE", "false");
    int b = trunk("gw", "gateway", "", "", "True");
    rest_reply r = request(as(SESSION_ADMIN), "GET", "/rest/system/trunks");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"" + std::to_string(a) +
                          "\":{\"name\":\"carrier \\\"A\\\"\",\"type\":\"register\",\"domain\":1,\"disabled\":true,"
                          "\"global\":false},\"" +
                          std::to_string(b) +
                          "\":{\"name\":\"gw\",\"type\":\"gateway\",\"domain\":0,\"disabled\":false,\"global\":true}}");
    EXPECT_EQ(request(as(SESSION_DOMAIN, domain), "GET", "/rest/system/trunks").status, 403);
    r = request(as(SESSION_ADMIN), "POST", "/rest/system/trunks", "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
}

TEST_F(SystemTools, RingtoneListsAndWhoMayReadThem)
{
    static const struct {
        int level; // SESSION_LOGIN: no session at all
        const char* method;
        const char* path;
        int status;
        const char* call;
    } rows[] = {
        { SESSION_LOGIN, "GET", "/rest/system/ringtones", 200, "ringtones 0 " },
        { SESSION_LOGIN, "GET", "/rest/system/ringtones/de", 200, "ringtones 0 de" },
        { SESSION_LOGIN, "POST", "/rest/system/ringtones", 404, "" },
        { SESSION_DOMAIN, "GET", "/rest/domain/pbx.example/ringtones/fr", 200, "" },
        { SESSION_USER, "GET", "/rest/domain/pbx.example/ringtones/fr", 403, "" },
        { SESSION_LOGIN, "GET", "/rest/domain/pbx.example/ringtones", 403, "" },
        { SESSION_ADMIN, "DELETE", "/rest/domain/pbx.example/ringtones", 404, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + std::to_string(r.level));
        asked().clear();
        connection& c = client();
        if (r.level != SESSION_LOGIN)
            session(c, r.level, domain);
        rest_reply reply = request(c, r.method, r.path);
        EXPECT_EQ(reply.status, r.status);
        if (reply.status == 200) {
            EXPECT_EQ(reply.body, "[{\"index\":\"1\"}]");
            std::string want = *r.call != 0 ? r.call : "ringtones " + std::to_string(domain) + " fr";
            EXPECT_EQ(asked(), std::vector<std::string>{ want });
        } else {
            EXPECT_EQ(reply.body, "");
            EXPECT_TRUE(asked().empty());
        }
    }
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 2u);
    web_service_hooks.ringtones_json = nullptr;
    EXPECT_EQ(request(client(), "GET", "/rest/system/ringtones").body, "[]");
}

TEST_F(SystemTools, SoftwareUpdateStartsOnlyFromAnHttpsList)
{
    EXPECT_EQ(status(), "{\"total\":0,\"done\":0,\"initiated\":false,\"finished\":false,\"success\":false}");
    engine.total = 4;
    engine.done = 4;
    engine.finished = true;
    engine.success = true;
    static const struct {
        const char* method;
        const char* body;
        const char* answer;
        bool started;
    } rows[] = {
        { "POST", "{\"url\":\"http://127.0.0.1:8080/list.xml\"}", "false", false },
        { "PUT", "{\"url\":\"ftp://127.0.0.1/list.xml\"}", "false", false },
        { "POST", "{\"url\":\"https:///list.xml\"}", "false", false },
        { "POST", "{\"url\":7}", "true", false },   // no URL: taken, nothing started
        { "POST", "not json", "true", false },
        { "PUT", "{\"url\":\"HTTPS://updates.example/list.xml\"}", "true", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        asked().clear();
        rest_reply reply = request(as(SESSION_ADMIN), r.method, "/rest/system/swupdate", r.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, r.answer);
        std::vector<std::string> want = { "syslog Request software update" };
        if (r.started)
            want.push_back("update HTTPS://updates.example/list.xml");
        EXPECT_EQ(asked(), want);
        EXPECT_EQ(engine.initiated, r.started);
    }
    EXPECT_EQ(logged("REST: Software update refused, ").size(), 3u);
    EXPECT_EQ(logged("REST: Software update without a URL, nothing started").size(), 2u);
    // The engine restarts the counts; success stays until it finishes.
    EXPECT_EQ(status(), "{\"total\":4,\"done\":4,\"initiated\":true,\"finished\":false,\"success\":true}");

    EXPECT_EQ(request(as(SESSION_DOMAIN, domain), "POST", "/rest/system/swupdate",
                      "{\"url\":\"https://updates.example/list.xml\"}").status, 403);
    EXPECT_EQ(request(as(SESSION_ADMIN), "DELETE", "/rest/system/swupdate").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for software update").size(), 1u);

    // Without an engine the resource still shows what was asked.
    web_service_hooks.software_update_status = nullptr;
    web_service_hooks.start_software_update = nullptr;
    EXPECT_EQ(request(as(SESSION_ADMIN), "POST", "/rest/system/swupdate",
                      "{\"url\":\"https://updates.example/list.xml\"}").body, "true");
    EXPECT_EQ(status(), "{\"total\":0,\"done\":0,\"initiated\":true,\"finished\":false,\"success\":false}");
}

TEST_F(SystemTools, ScriptsRunOnlyForThePasswordProtectedSuperAdministrator)
{
    rest_reply r = request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/script", "x = 1;");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.reason, "Permission denied");
    EXPECT_TRUE(asked().empty());
    ctrl_write_setting(SETTING_PW_PASS, S("0123456789abcdef0123456789abcdef"));
    static const struct {
        int level;
        const char* method;
        const char* body;
        int status;
        const char* answer;
    } rows[] = {
        { SESSION_ADMINISTRATOR, "POST", "x = 1;", 200, "true" },
        { SESSION_ADMINISTRATOR, "POST", "throw new Error('x');", 200, "false" },
        { SESSION_ADMIN, "POST", "x = 1;", 403, "" },
        { SESSION_DOMAIN, "POST", "x = 1;", 403, "" },
        { SESSION_ADMINISTRATOR, "GET", "", 404, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.body + " " + std::to_string(row.level));
        asked().clear();
        r = request(as(row.level, domain), row.method, "/rest/system/script", row.body);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.answer);
        if (row.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain");
            EXPECT_EQ(asked(), std::vector<std::string>{ std::string("script ") + row.body });
        } else {
            EXPECT_TRUE(asked().empty());
        }
        if (row.status == 403) {
            EXPECT_EQ(r.reason, "Permission denied");
        }
    }
    EXPECT_EQ(logged("REST: Unsupported call for script").size(), 1u);
    web_service_hooks.js_run_script = nullptr;
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/script", "x = 1;").body, "false");
}
