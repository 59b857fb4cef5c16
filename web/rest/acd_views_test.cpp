// The agent-group views over REST: who may log whom in or out, the login
// history a non-manager sees, the wallboards with their local day, the
// script's queue information (and the answer when no script answers), the
// queued calls and the stored queue records by page.
#include <gtest/gtest.h>

#include <string>

#include "config/accounts.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// The tests send requests to the agent-group REST views against one shared scene: an agent who
// belongs to group 500, a manager of that group and an outsider who is neither. SetUp replaces the
// group hooks with functions that answer from the scene or append a line of text to
// services().calls, so a test can check the reply and also what the view asked for. Requests carry
// a user session set by as_user. Login history and queue records are written as paged rows, queued
// calls as cobjs rows. The call list keeps growing within a test, so an expected list covers the
// earlier requests too.
class AcdViews : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        agent = account("101");
        manager = account("102");
        outsider = account("103");
        // A group is itself an account, of type "acds". Its settings sit in the acds table under
        // the row id held in users_id, so the writes below use that id and not the account id.
        group = account("500", "acds");
        set(acds, to_int(get(users, group, users_id)), acds_display, S("Support"), false, false);
        set(acds, to_int(get(users, group, users_id)), acds_all_agents, from_std("group:" + std::to_string(group)),
            false, false);
        // The pair ties the right to this one group. The manager is not put in the agent list, so
        // what he may do in these tests comes from this entry and not from membership.
        services().managers.insert({ manager, group });
        // Membership is read from services().agents at the time of the call, so an account counts
        // as an agent of exactly the groups whose list names it. Group 501 in the history test
        // gets no such list.
        web_service_hooks.acd_is_agent_member = [](int a, int g) {
            for (int x : services().agents[g])
                if (x == a)
                    return true;
            return false;
        };
        services().agents[group] = { agent };
        // The two login queries give opposite answers, so "loggedin" in a reply tells which one
        // was asked: true comes from the query for one group, false from the query over any group.
        web_service_hooks.acd_agent_logged_in = [](int, int) { return true; };
        web_service_hooks.acd_agent_logged_in_any = [](int) { return false; };
        // The recording hooks write their arguments in call order, separated by blanks. The flag
        // comes last, so "login 5 9 0" would be account 5, group 9, flag 0.
        web_service_hooks.acd_login_agent = [](int a, int g, int flag) {
            services().calls.push_back("login " + std::to_string(a) + " " + std::to_string(g) + " " +
                                       std::to_string(flag));
        };
        web_service_hooks.acd_logout_agent = [](int a, int g, int flag) {
            services().calls.push_back("logout " + std::to_string(a) + " " + std::to_string(g) + " " +
                                       std::to_string(flag));
        };
        web_service_hooks.acd_login_agent_all = [](int a) {
            services().calls.push_back("login_all " + std::to_string(a));
        };
        web_service_hooks.acd_logout_agent_all = [](int a, int flag) {
            services().calls.push_back("logout_all " + std::to_string(a) + " " + std::to_string(flag));
        };
        // The line holds domain, date, now, begin and end, then one " g<id>" for each group
        // passed. A group handed over twice would therefore show up twice. The fixed body lets a
        // test see that the hook's text reaches the client unchanged.
        web_service_hooks.acd_status_json = [](int d, const resultset& groups, const str& date, uint64_t now,
                                               uint64_t begin, uint64_t end) {
            std::string line = "status " + std::to_string(d) + " " + to_std(date) + " " + std::to_string(now) + " " +
                               std::to_string(begin) + " " + std::to_string(end);
            for (int g : groups)
                line += " g" + std::to_string(g);
            services().calls.push_back(line);
            return S("{\"status\":1}");
        };
    }
    connection& as_user(int account)
    {
        connection& c = client();
        session(c, SESSION_USER, domain, account);
        return c;
    }
    // The path account and the calling account are separate arguments, because the view's answer
    // depends on both. An empty query leaves out the group, which leads to the "_all" hooks.
    rest_reply acd_login(int caller, const std::string& path_account, const std::string& method,
                         const std::string& body = "", const std::string& query = "group=500")
    {
        return request(as_user(caller), method, "/rest/domain/self/account/" + path_account + "/acd_login", body,
                       query);
    }
    // Stores one history row for the account in group g. The time and the reason are the same in
    // all rows, so only the group and the active text tell them apart.
    void login_event(int account, int g, const char* active)
    {
        int row = paged_create_row(login, false);
        paged_set(login, row, login_e.name, str_from_int(account), false);
        paged_set(login, row, login_g.name, str_from_int(g), false);
        paged_set(login, row, login_t.name, S("1700000000.000"), false);
        paged_set(login, row, login_a.name, S(active), false);
        paged_set(login, row, login_r.name, S("break"), false);
        paged_write_row(login, row);
    }
    int agent = 0, manager = 0, outsider = 0, group = 0;
};

// Five of the first six requests reach a hook, and the list at the end checks them in order. The
// flag is 0 when the manager acts on someone else and 1 when the agent acts on himself.
TEST_F(AcdViews, ManagerLogsAnotherExtensionIn)
{
    // The path names the manager's own account 102, while the body's "extension" picks 101 as the
    // one to log in.
    EXPECT_EQ(acd_login(manager, "102", "POST", "{\"login\":true,\"extension\":\"101\"}").body, "true");
    EXPECT_EQ(acd_login(agent, "101", "POST", "{\"login\":false}").body, "true");
    // A "login" value that is the string "true" and not a boolean is answered with "false" and
    // leaves no entry in the call list.
    EXPECT_EQ(acd_login(agent, "101", "POST", "{\"login\":\"true\"}").body, "false");
    // A non-manager naming another extension acts on himself.
    EXPECT_EQ(acd_login(agent, "101", "POST", "{\"login\":true,\"extension\":\"103\"}").body, "true");
    // With no group in the query the change covers all groups at once, so the expected hook is
    // logout_agent_all, which takes the flag but no group.
    EXPECT_EQ(acd_login(agent, "101", "PUT", "{\"login\":false}", "").body, "true");
    EXPECT_EQ(acd_login(agent, "101", "PUT", "{\"login\":true}", "").body, "true");
    std::string g = std::to_string(group);
    EXPECT_EQ(services().calls,
              (std::vector<std::string>{ "login " + std::to_string(agent) + " " + g + " 0",
                                         "logout " + std::to_string(agent) + " " + g + " 1",
                                         "login " + std::to_string(agent) + " " + g + " 1",
                                         "logout_all " + std::to_string(agent) + " 1",
                                         "login_all " + std::to_string(agent) }));
    // Neither the path account nor a manager of the group.
    rest_reply r = acd_login(outsider, "101", "POST", "{\"login\":true}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Cache-Control"), "(none)");
    // The manager has the right to this path, so the 404 is about the method. It also writes the
    // log line counted next; a count of 1 shows that the 403 above did not write it as well.
    EXPECT_EQ(acd_login(manager, "101", "DELETE").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for login/logout").size(), 1u);
}

// Two rows are stored for the agent, but his membership list exists for group 500 alone, so the
// row of group 501 has to be left out of the reply.
TEST_F(AcdViews, LoginHistoryOfAnAgent)
{
    int old_group = account("501", "acds");
    login_event(agent, group, "true");
    login_event(agent, old_group, "false");
    std::string mine = acd_login(agent, "101", "GET", "", "").body;
    // rfind with position 0 can match only at the start, so this is a prefix test. The "loggedin"
    // value is false because a request without a group asks the any-group hook.
    EXPECT_EQ(mine.rfind("{\"loggedin\":false,\"account\":\"101\",\"name\":", 0), 0u) << mine;
    EXPECT_NE(mine.find("\"times\":[{\"time\":\"1700000000.000\",\"active\":\"true\",\"acd\":\"500\","
                        "\"reason\":\"break\"}]}"),
              std::string::npos)
        << mine << ": a group no longer his is not shown";
    // The same account now reads as logged in, since the default query names group 500 and the
    // single-group hook answers true.
    std::string managed = acd_login(manager, "101", "GET").body;
    EXPECT_NE(managed.find("\"loggedin\":true"), std::string::npos) << managed;
}

// Covers the list of wallboards, a selection by name, the time range given to the status hook and
// the domain-level path. The expected range is computed here from the account's time zone.
TEST_F(AcdViews, WallboardsUseTheLocalDay)
{
    rest_reply list = request(as_user(agent), "GET", "/rest/user/self/wallboard");
    EXPECT_EQ(list.body, "[{\"display\":\"Support\",\"name\":\"500\"}]");
    EXPECT_EQ(request(as_user(outsider), "GET", "/rest/user/self/wallboard").body, "[]");
    // The outsider may see neither name in the list, so nothing is left to show and the answer is
    // 404 with a log line.
    rest_reply none = request(as_user(outsider), "GET", "/rest/user/self/wallboard/500,nobody");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);

    // The repeated 500 and the unknown name are both dropped: the expected call below ends in a
    // single " g<id>".
    rest_reply board = request(as_user(agent), "GET", "/rest/user/self/wallboard/500,500,nobody");
    EXPECT_EQ(board.body, "{\"status\":1}");
    // The expected text contains this exact millisecond value, so the comparison holds only if the
    // view read the same time from the test clock.
    uint64_t now = rest_test::wall_ms();
    str zone = domain_account_timezone(domain, agent);
    // The zone functions count in seconds and the hook in milliseconds, hence the division here
    // and the factor 1000 on the way back. Midnight is found by passing the local date with a time
    // of 0:00:00.
    local_time t = get_localtime3(static_cast<int64_t>(now / 1000), zone);
    uint64_t begin = static_cast<uint64_t>(get_time(zone, t.year, t.month, t.day, 0, 0, 0)) * 1000;
    char date[16];
    // Zero padding keeps the date at eight digits, so 5 March 2024 becomes "20240305".
    snprintf(date, sizeof date, "%04d%02d%02d", t.year, t.month, t.day);
    std::string want = "status " + std::to_string(domain) + " " + date + " " + std::to_string(now) + " " +
                       std::to_string(begin) + " " + std::to_string(begin + 86400000) + " g" + std::to_string(group);
    // Exactly one entry also shows that the list requests and the 404 did not reach the status
    // hook. Stopping here on failure protects the access to element 0.
    ASSERT_EQ(services().calls.size(), 1u);
    EXPECT_EQ(services().calls[0], want);
    EXPECT_LE(begin, now);
    EXPECT_GT(begin + 86400000, now);

    // A domain session has no account of its own and may open the board by full group name. The
    // user session on the last line gets 403 for the same path, although the agent belongs to the
    // group.
    connection& admin = client();
    session(admin, SESSION_DOMAIN, domain);
    EXPECT_EQ(request(admin, "GET", "/rest/acd/500@pbx.example/wallboard").body, "{\"status\":1}");
    EXPECT_EQ(request(as_user(agent), "GET", "/rest/acd/500@pbx.example/wallboard").status, 403);
}

// With a null hook the view answers 404 at once. With a hook set it hands over the request and
// returns without a reply, leaving the answer to the script.
TEST_F(AcdViews, AcdInfoGoesToTheScriptOrIsNotFound)
{
    web_service_hooks.js_get_acd_info = nullptr;
    rest_reply r = request(as_user(agent), "GET", "/rest/user/self/acdinfo", "", "q=1");
    EXPECT_EQ(r.status, 404);
    web_service_hooks.js_get_acd_info = [](int32_t id, int account, int d, const str& data) {
        services().calls.push_back("acdinfo " + std::to_string(id) + " " + std::to_string(account) + " " +
                                   std::to_string(d) + " " + to_std(data));
    };
    // The connection is kept in a variable because its id is the first argument the hook receives,
    // and the expected line needs it.
    connection& c = as_user(agent);
    rest_reply later = request(c, "GET", "/rest/user/self/acdinfo", "", "q=1");
    EXPECT_EQ(later.status, 0) << "the script answers later";
    EXPECT_EQ(services().calls, (std::vector<std::string>{ "acdinfo " + std::to_string(c.id) + " " +
                                                           std::to_string(agent) + " " + std::to_string(domain) +
                                                           " q=1" }));
}

// One call still waits and one is with an agent. The reply shows which members appear only when
// their column has a value, and how the missed list turns account ids into names.
TEST_F(AcdViews, QueuedCallsAndMissedLists)
{
    // The missed text holds two real accounts, an id that belongs to no account and a double
    // blank. Only the two real ones come out, as [101,102].
    int waiting = create_row(cobjs, false);
    set(cobjs, waiting, cobjs_iu, str_from_int(group), false, false);
    set(cobjs, waiting, cobjs_id, S("7"), false, false);
    set(cobjs, waiting, cobjs_from, S("alice"), false, false);
    set(cobjs, waiting, cobjs_is, S("queue"), false, false);
    set(cobjs, waiting, cobjs_missed, from_std(std::to_string(agent) + " 99999  " + std::to_string(manager)), false,
        false);
    // This row has a start time and an agent, so its object gains "start" as a bare number and
    // "extension" as a name. The waiting row has neither member.
    int talking = create_row(cobjs, false);
    set(cobjs, talking, cobjs_iu, str_from_int(group), false, false);
    set(cobjs, talking, cobjs_ss, S("1700000000.5"), false, false);
    set(cobjs, talking, cobjs_ia, str_from_int(agent), false, false);
    // A name that is not a number is written as a quoted string in the missed list, whereas 101
    // and 102 appear as plain numbers.
    int bob = account("bob");
    set(cobjs, talking, cobjs_missed, str_from_int(bob), false, false);
    std::string body = request(as_user(agent), "GET", "/rest/user/self/acdcalls", "", "acd=500").body;
    EXPECT_EQ(body, "[{\"id\":\"7\",\"from\":\"alice\",\"to\":\"\",\"state\":\"\",\"language\":\"\",\"stage\":"
                    "\"queue\",\"missed\":[101,102]},{\"id\":\"\",\"from\":\"\",\"to\":\"\",\"state\":\"\","
                    "\"language\":\"\",\"start\":1700000000.5,\"extension\":\"101\",\"stage\":\"\",\"missed\":"
                    "[\"bob\"]}]");
    EXPECT_EQ(request(as_user(outsider), "GET", "/rest/user/self/acdcalls", "", "acd=500").status, 403);
    // Leaving out the group is refused like a foreign group, even for an agent who has one.
    EXPECT_EQ(request(as_user(agent), "GET", "/rest/user/self/acdcalls", "", "").status, 403);
}

// Stores q0 to q119 in rising order and reads them back newest first. Without a page the reply is
// only the count; with one it is a list.
TEST_F(AcdViews, QueueRecordsByPageNewestFirst)
{
    std::vector<int> rows;
    for (int n = 0; n < 120; n++) {
        int row = paged_create_row(cdri, false);
        paged_set(cdri, row, cdri_u.name, str_from_int(group), false);
        paged_set(cdri, row, cdri_cid.name, from_std("q" + std::to_string(n)), false);
        // The first ten records fall on the earlier day, which gives the day filter a count of 10.
        paged_set(cdri, row, cdri_ds.name, S(n < 10 ? "20231114" : "20231115"), false);
        paged_write_row(cdri, row);
        rows.push_back(row);
    }
    // The rating lives in a separate cdr row, which the view finds by the call id: cdr_i here
    // equals cdri_cid of the newest record.
    int rated = paged_create_row(cdr, false);
    paged_set(cdr, rated, cdr_i.name, S("q119"), false);
    paged_set(cdr, rated, cdr_r.name, S("0.25"), false);
    paged_write_row(cdr, rated);
    auto page = [&](const std::string& query) {
        return request(as_user(agent), "GET", "/rest/user/self/acdcdr", "", "acd=500&" + query).body;
    };
    EXPECT_EQ(page(""), "120");
    EXPECT_EQ(page("day=20231114"), "10");
    auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        // The search text is seven characters long, so the id starts at at + 7 and ends before the
        // next quote.
        for (size_t at = body.find("{\"id\":\""); at != std::string::npos; at = body.find("{\"id\":\"", at + 1))
            out.push_back(body.substr(at + 7, body.find('"', at + 7) - at - 7));
        return out;
    };
    // Size 0 falls back to 50 and pages count from 1. Page 2 therefore skips q119 to q70 and runs
    // from q69 down to q20; page 3 has the remaining 20 and page 4 is empty.
    std::vector<std::string> second = ids(page("page=2&size=0"));
    ASSERT_EQ(second.size(), 50u);
    EXPECT_EQ(second.front(), "q69");
    EXPECT_EQ(second.back(), "q20");
    EXPECT_EQ(ids(page("page=3&size=50")).size(), 20u);
    EXPECT_EQ(page("page=4"), "[]");
    std::string first = page("page=1&size=1");
    EXPECT_NE(first.find("\"rating\":\"0.25\",\"missed\":[]}"), std::string::npos) << first;
    // Page 0 is treated like page 1. The day filter applies before paging, so the newest match is
    // q9.
    EXPECT_EQ(ids(page("page=0&size=3&day=20231114")), (std::vector<std::string>{ "q9", "q8", "q7" }));
}

} // namespace
