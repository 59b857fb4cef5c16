// The statistics resources: which "type" reaches which series of which
// object (a recorder stands in for the series), the charts, the trunk rule,
// the push registrations and the allocation accounting switch.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/setting_names.h"
#include "runtime/resource_usage.h"
#include "runtime/startup_options.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Echoes its arguments as a JSON array, so the reply body itself shows which scope, id and series
// name the handler chose, for example [0,0,"cpu_max"].
str recorded_series(int scope, int id, const str& name)
{
    return from_std("[" + std::to_string(scope) + "," + std::to_string(id) + ",\"" + to_std(name) + "\"]");
}
// Begins with a byte outside ASCII, so a chart body that was converted as text on its way out
// would no longer match.
str recorded_chart(int scope, int id)
{
    return from_std("\x89PNG chart " + std::to_string(scope) + " " + std::to_string(id));
}

// Replaces the series and chart services with recorders and prepares one extension and a trunk in
// each of two domains.
class Statistics : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        web_service_hooks.stats_series_json = recorded_series;
        web_service_hooks.quality_chart = recorded_chart;
        // Both values are process-wide, and a script-memory request changes them for good. They
        // are saved here so that TearDown can undo that for the tests that follow.
        saved_threshold = log_memory_threshold;
        saved_enabled = resource_stats_enabled;
        other = add_domain("b.example");
        ext = account("200");
        own_trunk = trunk_of(domain);
        foreign_trunk = trunk_of(other);
        // Emptied before and after each test, because WhoMayAsk sets it to "false"; with the empty
        // value a domain's administrator may read trunk statistics.
        ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str(), false);
    }
    void TearDown() override
    {
        ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str(), false);
        log_memory_threshold = saved_threshold;
        resource_stats_enabled = saved_enabled;
        RestTest::TearDown();
    }
    // Creates a trunk with nothing but its domain filled in, the one column the handler compares.
    // The domain id is stored as text.
    static int trunk_of(int in_domain)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(in_domain), false, false);
        return t;
    }
    // Returns the connection with its session bound, so that it can be passed straight to ask.
    connection& as(int level, int in_domain = 0, int account = 0)
    {
        connection& c = client();
        session(c, level, in_domain, account);
        return c;
    }
    rest_reply ask(connection& c, const std::string& path, const std::string& query, const char* method = "GET")
    {
        return request(c, method, path, "", query);
    }
    static std::string s(int n) { return std::to_string(n); }

    int other = 0, ext = 0, own_trunk = 0, foreign_trunk = 0;
    int64_t saved_threshold = 0;
    bool saved_enabled = false;
};

// Runs through the tables of all four resources, including names that must stay refused. The
// system administrator asks throughout, so a 404 comes from the type, the trunk or the method and
// not from missing rights.
TEST_F(Statistics, TypesReachTheirSeries)
{
    const std::string sys = "/rest/system/stats", dom = "/rest/domain/pbx.example/stats",
                      usr = "/rest/user/200@pbx.example/stats", trk = "/rest/domain/pbx.example/trunk-stats";
    // Row ids are known only at run time, so the expected texts are put together from them.
    const std::string D = s(domain), E = s(ext), T = s(own_trunk);
    struct row {
        std::string path, query, want; // want: the series, or "404"
    };
    // The first number expected is the scope: 0 system, 1 domain, 2 extension, 3 trunk. The
    // refused rows include "reg_add", a series-style spelling where the client must write
    // "reg-add", and "fcmtoken" on a domain, which only the system resource knows. A trunk of the
    // other domain is refused even to the system administrator.
    const row rows[] = {
        { sys, "type=cpu-max", "[0,0,\"cpu_max\"]" },
        { sys, "type=cpu-avg", "[0,0,\"cpu_avg\"]" },
        { sys, "type=memory-all", "[0,0,\"memory_all\"]" },
        { sys, "type=memory-script", "[0,0,\"memory_javascript\"]" },
        { sys, "type=calls", "[0,0,\"calls_global\"]" },
        { sys, "type=legs", "[0,0,\"legs_global\"]" },
        { sys, "type=registrations", "[0,0,\"registrations_global\"]" },
        { sys, "type=subscriptions", "[0,0,\"subscriptions_global\"]" },
        { sys, "type=reg-add", "[0,0,\"reg_add_global\"]" },
        { sys, "type=reg-sub", "[0,0,\"reg_sub_global\"]" },
        { sys, "type=sip-udp", "[0,0,\"sip_udp\"]" },
        { sys, "type=sip-tcp", "[0,0,\"sip_tcp\"]" },
        { sys, "type=sip-tls", "[0,0,\"sip_tls\"]" },
        { sys, "type=http", "[0,0,\"http_tcp\"]" },
        { sys, "type=https", "[0,0,\"http_tls\"]" },
        { sys, "type=tcpsyn", "[0,0,\"tcp_syn\"]" },
        { sys, "type=tftp", "[0,0,\"tftp\"]" },
        { sys, "type=ftp", "[0,0,\"ftp\"]" },
        { sys, "type=csta", "[0,0,\"csta\"]" },
        { sys, "type=ldap", "[0,0,\"ldap\"]" },
        { sys, "type=ldaps", "[0,0,\"ldaps\"]" },
        { sys, "type=reg_add", "404" },
        { sys, "type=snmp", "404" },
        { sys, "type=ntp", "404" },
        { sys, "type=sip_all", "404" },
        { sys, "type=http_all", "404" },
        { sys, "type=sip-all", "404" },
        { sys, "", "404" },
        { dom, "type=calls", "[1," + D + ",\"calls\"]" },
        { dom, "type=legs", "[1," + D + ",\"legs\"]" },
        { dom, "type=registrations", "[1," + D + ",\"registrations\"]" },
        { dom, "type=subscriptions", "[1," + D + ",\"subscriptions\"]" },
        { dom, "type=reg-add", "[1," + D + ",\"reg_add\"]" },
        { dom, "type=reg-sub", "[1," + D + ",\"reg_sub\"]" },
        { dom, "type=cpu-max", "404" },
        { dom, "type=fcmtoken", "404" },
        { usr, "type=calls", "[2," + E + ",\"calls\"]" },
        { usr, "type=registrations", "[2," + E + ",\"registrations\"]" },
        { usr, "type=subscriptions", "[2," + E + ",\"subscriptions\"]" },
        { usr, "type=reg-add", "[2," + E + ",\"reg_add\"]" },
        { usr, "type=reg-sub", "[2," + E + ",\"reg_sub\"]" },
        { usr, "type=legs", "404" },
        { trk, "type=calls&trunk=" + T, "[3," + T + ",\"calls\"]" },
        { trk, "type=legs&trunk=" + T, "404" },
        { trk, "type=calls&trunk=" + s(foreign_trunk), "404" },
        { trk, "type=calls&trunk=99999", "404" },
        { trk, "type=calls", "404" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + "?" + r.query);
        rest_reply reply = ask(as(SESSION_ADMIN), r.path, r.query);
        if (r.want == "404") {
            EXPECT_EQ(reply.status, 404);
            EXPECT_EQ(reply.body, "");
            // The newest matching log entry belongs to the request just made, so each refusal is
            // shown to have logged its own line.
            EXPECT_EQ(logged("REST: Unsupported call").back().first, "REST: Unsupported call for stats");
            continue;
        }
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.reason, "Ok");
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, r.want);
    }
    // The type is a valid one, so only the method can be the reason for the 404.
    EXPECT_EQ(ask(as(SESSION_ADMIN), sys, "type=calls", "POST").status, 404);
}

// First the chart for each of the four scopes, then what happens once the services are gone: the
// chart is refused, while a series turns into zeros.
TEST_F(Statistics, ChartsAndSeriesWithoutTheirServices)
{
    struct row {
        std::string path, query, want;
    };
    const row rows[] = {
        { "/rest/system/stats", "type=mos", "\x89PNG chart 0 0" },
        { "/rest/domain/pbx.example/stats", "type=mos", "\x89PNG chart 1 " + s(domain) },
        { "/rest/user/200@pbx.example/stats", "type=mos", "\x89PNG chart 2 " + s(ext) },
        { "/rest/domain/pbx.example/trunk-stats", "type=mos&trunk=" + s(own_trunk), "\x89PNG chart 3 " + s(own_trunk) },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        rest_reply reply = ask(as(SESSION_ADMIN), r.path, r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "image/png");
        EXPECT_EQ(reply.body, r.want);
    }
    // Taking the hooks away lasts only for the rest of this test, as SetUp installs the recorders
    // again for the next one.
    web_service_hooks.quality_chart = nullptr;
    web_service_hooks.stats_series_json = nullptr;
    EXPECT_EQ(ask(as(SESSION_ADMIN), "/rest/system/stats", "type=mos").status, 404);
    // Builds 240 values, one zero and then 239 more, without using the handler's own code, so a
    // changed length is noticed.
    std::string zeros = "[0";
    for (int i = 1; i < 240; i++)
        zeros += ",0";
    zeros += "]";
    EXPECT_EQ(ask(as(SESSION_ADMIN), "/rest/domain/pbx.example/stats", "type=calls").body, zeros);
}

// Each row gives the session's level, domain and account, the resource asked for and the status
// expected.
TEST_F(Statistics, WhoMayAsk)
{
    struct row {
        int level, in_domain, account;
        std::string path, query;
        int status;
    };
    const std::string trk = "/rest/domain/pbx.example/trunk-stats";
    const std::string q = "type=calls&trunk=" + s(own_trunk);
    // Rights end at the session's own object: an administrator reaches the own domain but not the
    // system or another domain, and a user reaches the own extension but not the domain around it.
    const row rows[] = {
        { SESSION_DOMAIN, domain, 0, "/rest/system/stats", "type=calls", 403 },
        { SESSION_DOMAIN, domain, 0, "/rest/domain/pbx.example/stats", "type=calls", 200 },
        { SESSION_DOMAIN, other, 0, "/rest/domain/pbx.example/stats", "type=calls", 403 },
        { SESSION_USER, domain, ext, "/rest/user/200@pbx.example/stats", "type=calls", 200 },
        { SESSION_USER, domain, ext, "/rest/domain/pbx.example/stats", "type=calls", 403 },
        { SESSION_DOMAIN, domain, 0, trk, q, 200 },
        { SESSION_DOMAIN, other, 0, trk, q, 403 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " level " + s(r.level));
        rest_reply reply = ask(as(r.level, r.in_domain, r.account), r.path, r.query);
        EXPECT_EQ(reply.status, r.status);
        // One request must lead to one reply; a handler that denied and then went on to refuse
        // would count two.
        EXPECT_EQ(last_count, 1u);
    }
    // Trunks only for the system administrator: one 403 for the domain's.
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str_from_cstr("false"), false);
    // The same session and query were answered with 200 in the table above, so the setting alone
    // causes this 403.
    rest_reply reply = ask(as(SESSION_DOMAIN, domain), trk, q);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(last_count, 1u);
    // The setting restricts the domain's administrator only; the system administrator still gets
    // the series.
    EXPECT_EQ(ask(as(SESSION_ADMIN), trk, q).status, 200);
}

// Covers the empty list, the escaping of a token, the cut timestamp and the user and domain taken
// from the account.
TEST_F(Statistics, PushTokens)
{
    EXPECT_EQ(ask(as(SESSION_ADMIN), "/rest/system/stats", "type=fcmtoken").body, "[]");
    int other_ext = account("300", "extensions", other);
    // The second row has the earlier timestamp but is created later, so the answer shows that the
    // list follows the rows and not the time. The quote in the first token must come back escaped,
    // and .999 must not round the second up.
    for (auto [user, token, ts] : { std::tuple{ ext, "tok\"1", "1700000000.250" },
                                    std::tuple{ other_ext, "tok2", "1600000000.999" } }) {
        int r = create_row(fcmregs, false);
        set(fcmregs, r, fcmregs_user, str_from_int(user), false, false);
        set(fcmregs, r, fcmregs_token, str_from_cstr(token), false, false);
        set(fcmregs, r, fcmregs_device, str_from_cstr("ios"), false, false);
        set(fcmregs, r, fcmregs_ts, str_from_cstr(ts), false, false);
    }
    EXPECT_EQ(ask(as(SESSION_ADMIN), "/rest/system/stats", "type=fcmtoken").body,
              "[{\"token\":\"tok\\\"1\",\"device\":\"ios\",\"timestamp\":1700000000,\"user\":\"200\","
              "\"domain\":\"pbx.example\"},{\"token\":\"tok2\",\"device\":\"ios\",\"timestamp\":1600000000,"
              "\"user\":\"300\",\"domain\":\"b.example\"}]");
}

// The rows run in order and share the threshold, so the third, without a report, still expects the
// 65536 that the second set as 64 * 1024.
TEST_F(Statistics, ScriptMemorySwitchesAccountingOn)
{
    // Starts from off and from 7, a threshold no report can produce, as reports give 0 or
    // multiples of 1024. The first row thereby proves that a request without a report leaves the
    // value alone.
    resource_stats_enabled = false;
    log_memory_threshold = 7;
    struct row {
        std::string query;
        int64_t threshold;
    };
    const row rows[] = {
        { "type=script-memory", 7 },
        { "type=script-memory&report=64", 65536 },
        { "type=script-memory", 65536 },
        { "type=script-memory&report=abc", 0 },
        { "type=script-memory&report=2", 2048 },
        { "type=script-memory&report=0", 0 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        rest_reply reply = ask(as(SESSION_ADMIN), "/rest/system/stats", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body.front(), '{');
        // Checked after each row: a report of 0 or junk ends the reporting but must not switch the
        // accounting off again.
        EXPECT_TRUE(resource_stats_enabled);
        EXPECT_EQ(log_memory_threshold, r.threshold);
    }
}

} // namespace
