// Registration history and check-sync over REST: which extensions a domain
// summary covers, the query's numbers, and which bindings get which NOTIFY
// (read from the inbox recorder), with the script's choice stood in for.
#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_history.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

uint64_t wall_now = 1800000000000ULL;
int64_t mono_now = 7000LL * 1000000000;
uint64_t fake_wall() { return wall_now; }
int64_t fake_mono() { return mono_now; }

str recorded_check_sync(const str& ua, bool reboot)
{
    std::string text = "ev-" + to_std(ua) + (reboot ? ";reboot" : "");
    return from_std(text);
}

class RegistrationSync : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        registration_history.clear();
        saved_check_sync = registrar_hooks.js_check_sync;
        registrar_hooks.js_check_sync = recorded_check_sync;
        e200 = account("200");
        e201 = account("201");
        attendant = account("700", "attendants");
        recorder = new messaging_test::inbox_recorder(false, false);
        recorder->drain();
        recorder->take_commands();
    }
    void TearDown() override
    {
        delete recorder;
        registrar_hooks.js_check_sync = saved_check_sync;
        registration_history.clear();
        set_call_clocks(nullptr, nullptr);
        RestTest::TearDown();
    }
    int binding(int account, const char* call_id, const char* ua, const char* event = "")
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(account_domain(account)), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, str_from_cstr("<sip:p@192.0.2.9:5062>"), false, false);
        set(registrations, r, registrations_callid, str_from_cstr(call_id), false, false);
        set(registrations, r, registrations_user_agent, str_from_cstr(ua), false, false);
        set(registrations, r, registrations_event, str_from_cstr(event), false, false);
        return r;
    }
    // The NOTIFYs commanded since the last call: "<Call-ID> <Event>".
    std::vector<std::string> notifies()
    {
        recorder->drain();
        std::vector<std::string> out;
        for (const auto& p : recorder->take_commands()) {
            if (p.code != 53)
                continue;
            std::string call_id, event;
            for (const auto& [field, value] : p.values) {
                if (field == 19)
                    call_id = value;
                if (field == 49)
                    event = value;
            }
            out.push_back(call_id + " " + event);
        }
        return out;
    }
    connection& as_user(int account)
    {
        connection& c = client();
        session(c, SESSION_USER, domain, account);
        return c;
    }
    connection& as_admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    void history(int account, int64_t ago_s, int registrations)
    {
        add_registration_history(account, wall_now - static_cast<uint64_t>(ago_s) * 1000, registrations > 0,
                                 S("ua"), S("udp:192.0.2.9:5060"), S("<sip:x@192.0.2.9>"), registrations);
    }
    static std::string s(int n) { return std::to_string(n); }

    int e200 = 0, e201 = 0, attendant = 0;
    messaging_test::inbox_recorder* recorder = nullptr;
    str (*saved_check_sync)(const str&, bool) = nullptr;
};

TEST_F(RegistrationSync, UserCheckSyncReachesTheRightBindings)
{
    int a = binding(e200, "c-a", "A");
    binding(e200, "c-b", "B");
    binding(e200, "c-sub", "S", "dialog");
    int foreign = binding(e201, "c-f", "F");
    struct row {
        std::string query;
        std::vector<std::string> want;
    };
    const row rows[] = {
        { "", { "c-a ev-A", "c-b ev-B" } },
        { "reboot=true", { "c-a check-sync;reboot=true", "c-b check-sync;reboot=true" } },
        { "reboot=True", { "c-a ev-A", "c-b ev-B" } },
        { "id=abc", { "c-a ev-A", "c-b ev-B" } },
        { "id=" + s(a), { "c-a ev-A" } },
        { "id=" + s(a) + "&reboot=true", { "c-a ev-A;reboot" } },
        { "id=" + s(foreign), {} },
        { "id=99999", {} },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        rest_reply reply = request(as_user(e200), "GET", "/rest/user/200@pbx.example/check-sync", "", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "true");
        EXPECT_EQ(notifies(), r.want);
    }
    // A binding registered by another account for this one counts as its own.
    int for_me = binding(e201, "c-m", "M");
    set(registrations, for_me, registrations_tuser, str_from_int(e200), false, false);
    request(as_user(e200), "GET", "/rest/user/200@pbx.example/check-sync", "", "id=" + s(for_me));
    EXPECT_EQ(notifies(), std::vector<std::string>{ "c-m ev-M" });
    // Without the script nothing picks the event: nothing is sent.
    registrar_hooks.js_check_sync = nullptr;
    EXPECT_EQ(request(as_user(e200), "GET", "/rest/user/200@pbx.example/check-sync", "", "id=" + s(a)).body, "true");
    EXPECT_TRUE(notifies().empty());
}

TEST_F(RegistrationSync, DomainCheckSyncSkipsDisabledAndOtherTypes)
{
    binding(e200, "c-200", "A");
    binding(e201, "c-201", "B");
    binding(attendant, "c-700", "C");
    set(users, e201, users_disabled, str_from_cstr("true"), false, false);
    int elsewhere = add_domain("b.example");
    binding(account("300", "extensions", elsewhere), "c-300", "D");
    EXPECT_EQ(request(as_admin(), "GET", "/rest/domain/pbx.example/check-sync").body, "true");
    EXPECT_EQ(notifies(), std::vector<std::string>{ "c-200 ev-A" });
    EXPECT_EQ(request(as_admin(), "GET", "/rest/domain/pbx.example/check-sync", "", "reboot=true").body, "true");
    EXPECT_EQ(notifies(), std::vector<std::string>{ "c-200 check-sync;reboot=true" });
}

TEST_F(RegistrationSync, UserHistoryPassesTheQuery)
{
    history(e200, 7200, 1); // registered two hours ago, still
    history(e201, 100, 0);
    struct row {
        std::string query;
        std::string want;
    };
    const row rows[] = {
        { "format=summary&duration=3600", "{\"registered\":true,\"total\":3600,\"percent\":100}" },
        { "format=summary", "{\"registered\":true,\"total\":7200,\"percent\":100}" },
        { "format=summary&duration=abc", "{\"registered\":true,\"total\":7200,\"percent\":100}" },
        { "format=summary&duration=-5", "{\"registered\":true,\"total\":7200,\"percent\":100}" },
        { "duration=3600", "[]" },
        { "", "[{\"time\":" + std::to_string(wall_now / 1000 - 7200) +
                  ",\"registered\":true,\"ua\":\"ua\",\"adr\":\"udp:192.0.2.9:5060\","
                  "\"contact\":\"<sip:x@192.0.2.9>\",\"registrations\":1}]" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        rest_reply reply = request(as_user(e200), "GET", "/rest/user/200@pbx.example/reghist", "", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, r.want);
    }
    // No history at all: the span stays 0, nothing is divided.
    int fresh = account("202");
    EXPECT_EQ(request(as_user(fresh), "GET", "/rest/user/202@pbx.example/reghist", "", "format=summary").body,
              "{\"registered\":false,\"total\":0,\"percent\":0}");
}

TEST_F(RegistrationSync, DomainHistoryChoosesItsExtensions)
{
    history(e200, 7200, 1);
    history(e201, 5400, 1);
    history(e201, 1800, 0);
    set(users, e201, users_disabled, str_from_cstr("true"), false, false);
    set(users, e200, users_department, str_from_cstr("sales"), false, false);
    int elsewhere = add_domain("b.example");
    account("200", "extensions", elsewhere);
    const std::string on = "{\"registered\":true,\"total\":3600,\"percent\":100}";
    const std::string half = "{\"registered\":false,\"total\":1800,\"percent\":50}";
    struct row {
        std::string query;
        std::string want;
    };
    const row rows[] = {
        { "duration=3600&ext=700,9999,,200", "{\"registered\":true,\"extensions\":{\"200\":" + on + "}}" },
        { "duration=3600&ext=200&parm=department&val=none", "{\"registered\":true,\"extensions\":{\"200\":" + on + "}}" },
        { "duration=3600&parm=department&val=sales", "{\"registered\":true,\"extensions\":{\"200\":" + on + "}}" },
        // Disabled extensions count; an empty value picks the empty setting.
        { "duration=3600&parm=department&val=",
          "{\"registered\":false,\"extensions\":{\"201\":" + half + "}}" },
        { "duration=3600&parm=nosuch",
          "{\"registered\":false,\"extensions\":{\"200\":" + on + ",\"201\":" + half + "}}" },
        { "duration=3600", "{\"registered\":true,\"extensions\":{}}" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(request(as_admin(), "GET", "/rest/domain/pbx.example/reghist", "", r.query).body, r.want);
    }
    auto lines = logged("Need either ext or parm parameter to filter extensions");
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(RegistrationSync, RefusalsAndUnsupportedMethods)
{
    binding(e200, "c-a", "A");
    struct row {
        const char* path;
        const char* cache; // Cache-Control of the 403
    };
    const row rows[] = {
        { "/rest/user/200@pbx.example/check-sync", "(none)" },
        { "/rest/user/200@pbx.example/reghist", "no-cache" },
        { "/rest/domain/pbx.example/check-sync", "(none)" },
        { "/rest/domain/pbx.example/reghist", "no-cache" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        rest_reply reply = request(as_user(e201), "GET", r.path);
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.header("Cache-Control"), r.cache);
        connection& allowed = std::string(r.path).find("/domain/") != std::string::npos ? as_admin() : as_user(e200);
        reply = request(allowed, "POST", r.path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(logged("REST: Unsupported call").back().first, "REST: Unsupported call");
    }
    EXPECT_TRUE(notifies().empty());
}

} // namespace
