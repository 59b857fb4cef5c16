// The calls, directory and caller-ID resources of a user, the message
// templates, call-record marks and the dial requests, through the
// dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/setting_names.h"
#include "core/str_literal.h"
#include "config/settings.h"
#include "calls/trunks/number_forms.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/clients/websocket.h"
#include "web/rest/rest_test_util.h"
#include "web/rest/user_directory.h"

using namespace rest_test;

namespace {

// One list shared by the hooks and the tests, held in a function so that hooks that capture
// nothing can reach it. It outlives a single test, which is why SetUp empties it.
std::vector<std::string>& dialled()
{
    static std::vector<std::string> all;
    return all;
}

// The helpers put rows straight into the tables; the tests then go through request() and look at
// the reply, the tables and the list the hooks write to.
class UserResources : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The tables, the directory memory and the hook list are global, so rows left by one test
        // would change the listings and counts of the next.
        paged_delete_all_rows(cdr);
        paged_delete_all_rows(cdre);
        listed_accounts.clear();
        dialled().clear();
        // Nothing is dialled: the hook notes group and number, as in "hunt 5 104", and returns
        // true, which the dial test expects back as the body "true".
        web_service_hooks.click_to_hunt = [](int group, const str& number) {
            dialled().push_back("hunt " + std::to_string(group) + " " + to_std(number));
            return true;
        };
        web_service_hooks.click_to_ivr_node = [](const str& tag, int node, const str& number, const str& caller,
                                                 int) {
            // The tag is noted only as present or not, so its value is not compared. An empty
            // caller leaves two blanks in a row, as the last dial entry of the dial test shows.
            dialled().push_back("ivr " + std::to_string(node) + " " + to_std(number) + " " + to_std(caller) +
                                (string_is_empty(tag) ? " no-tag" : " tag"));
            return true;
        };
        web_service_hooks.ani_list_contains = [](int, const str& list, const str& number) {
            // A text search decides membership: 2125550101 is in "home:2125550100 2125550101",
            // 2125550199 is not.
            return find(list, number) >= 0;
        };
        web_service_hooks.ani_move_to_front = [](int, int account, const str& number) {
            dialled().push_back("front " + std::to_string(account) + " " + to_std(number));
        };
        user = account("100");
    }
    connection& as_user(int who)
    {
        connection& c = client();
        session(c, SESSION_USER, domain, who);
        return c;
    }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    // The row number returned has two uses: leg() links to it, and a request may send it as the
    // integer "id" of the call. The client matter code is not set, so it reads as empty.
    int call(const char* id, int in_domain)
    {
        int row = create_row(cobjs, false);
        set(cobjs, row, cobjs_id, S(id), false, false);
        set(cobjs, row, cobjs_domain, str_from_int(in_domain), false, false);
        set(cobjs, row, cobjs_from, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, row, cobjs_to, S("<sip:101@pbx.example>"), false, false);
        set(cobjs, row, cobjs_t0, S("1704067200"), false, false);
        set(cobjs, row, cobjs_t1, S("1704067201"), false, false);
        set(cobjs, row, cobjs_state, S("connected"), false, false);
        return row;
    }
    // The link is the row number of the call, not its text id such as "c1".
    void leg(int call_row, int ext)
    {
        int row = create_row(legs, false);
        set(legs, row, legs_ext, str_from_int(ext), false, false);
        set(legs, row, legs_ref, str_from_int(call_row), false, false);
    }
    // Stores a record under a call's text id. ClientMatterCodes passes "true" as the last argument
    // for a record that must stay untouched, and an empty text for one that must take the code.
    int record(const char* paged_column_cid, int u, const char* dl)
    {
        int row = paged_create_row(cdre, false);
        paged_set(cdre, row, S("cid"), S(paged_column_cid), false);
        paged_set(cdre, row, S("u"), str_from_int(u), false);
        paged_set(cdre, row, S("dl"), S(dl), false);
        paged_write_row(cdre, row);
        return row;
    }
    int user = 0;
};

} // namespace

TEST_F(UserResources, CallsOfTheUserAndOfTheDomain)
{
    connection& c = as_user(user);
    int mine = call("c1", domain);
    call("c2", domain);
    leg(mine, user);
    // A second leg of the same account on the same call must not list the call twice.
    leg(mine, user);
    EXPECT_EQ(request(c, "GET", "/rest/user/self/calls").body,
              "[{\"id\":\"c1\",\"from\":\"<sip:100@pbx.example>\",\"to\":\"<sip:101@pbx.example>\","
              "\"start\":\"1704067200\",\"connect\":\"1704067201\",\"cmc\":\"\",\"state\":\"connected\"}]");
    // "allcalls" at the system level lists nothing of the domain.
    EXPECT_EQ(request(c, "GET", "/rest/user/self/calls", "", "type=domain").body, "[]");
    // With the system-wide setting emptied, the same request lists both calls, c2 included
    // although the user has no leg in it. The value goes back to "allcalls" before the next user
    // is tried.
    ctrl_write_setting(SETTING_APPCALLS, str());
    std::string all = request(c, "GET", "/rest/user/self/calls", "", "type=domain").body;
    EXPECT_NE(all.find("\"c1\""), std::string::npos);
    EXPECT_NE(all.find("\"c2\""), std::string::npos);
    ctrl_write_setting(SETTING_APPCALLS, S("allcalls"));
    connection& other = as_user(account("101"));
    EXPECT_EQ(request(other, "GET", "/rest/user/100@pbx.example/calls").status, 403);
}

TEST_F(UserResources, ClientMatterCodes)
{
    connection& c = as_user(user);
    int mine = call("c1", domain);
    // c2 gets no leg of the user, so a code sent for it can reach only the user's stored records,
    // while the live call keeps an empty code.
    int foreign = call("c2", domain);
    leg(mine, user);
    int kept = record("c2", user, "");
    int deleted = record("c2", user, "true");
    static const struct {
        const char* body;
        int status;
    } rows[] = {
        { "{\"id\":\"c1\",\"cmc\":\"11\"}", 200 },
        { "{\"id\":\"c2\",\"cmc\":\"22\"}", 200 },        // no leg: the user's records of it
        { "{\"id\":\"gone\",\"cmc\":\"33\"}", 200 },      // nothing matches, still true
        { "{\"id\":12}", 404 },                          // no "cmc"
        { "{\"id\":0,\"cmc\":\"44\"}", 404 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        rest_reply got = request(c, "POST", "/rest/user/self/calls", r.body);
        EXPECT_EQ(got.status, r.status);
        if (r.status == 200) {
            EXPECT_EQ(got.body, "true");
        }
    }
    EXPECT_EQ(to_std(get(cobjs, mine, cobjs_cmc)), "11");
    EXPECT_EQ(to_std(get(cobjs, foreign, cobjs_cmc)), "");
    EXPECT_EQ(to_std(paged_get(cdre, kept, S("cmc"))), "22");
    EXPECT_EQ(to_std(paged_get(cdre, deleted, S("cmc"))), "");
    // By integer id: the user's call, then one without a leg of the user.
    EXPECT_EQ(request(c, "POST", "/rest/user/self/calls", "{\"id\":" + std::to_string(mine) + ",\"cmc\":\"55\"}").body,
              "true");
    EXPECT_EQ(to_std(get(cobjs, mine, cobjs_cmc)), "55");
    EXPECT_EQ(request(c, "POST", "/rest/user/self/calls", "{\"id\":" + std::to_string(foreign) + ",\"cmc\":\"66\"}")
                  .status,
              404);
    // The three lines are the body without "cmc", the integer id 0, and the integer id of a call
    // in which the user has no leg. The unknown text id "gone" logs none.
    EXPECT_EQ(logged("REST: Unsupported call for user").size(), 3u);
}

TEST_F(UserResources, CallerIdPolicies)
{
    connection& c = as_user(user);
    EXPECT_EQ(request(c, "GET", "/rest/user/self/ani").body, "{\"policy\":\"\"}");
    set(users, user, users_ani, S("home:2125550100 2125550101"), false, false);
    set(domains, domain, domains_anipolicy, S("own"), false, false);
    EXPECT_EQ(request(c, "GET", "/rest/user/self/ani").body,
              "{\"policy\":\"own\",\"list\":[\"2125550100\",\"2125550101\"]}");
    static const struct {
        const char* policy;
        const char* body;
        const char* answer;
    } rows[] = {
        { "nanpa", "\"+12125551234\"", "true" },
        { "nanpa", "\"+4930123456\"", "false" },
        { "nanpa", "12125551234", "false" },        // a JSON number
        { "nanpa", "\"\"", "false" },
        { "ani", "\"555\"", "true" },
        { "own", "\"2125550101\"", "true" },
        { "own", "\"2125550199\"", "false" },
        { "", "\"555\"", "false" },
    };
    // Both columns are set again for each row, because an accepted "nanpa" or "ani" number
    // overwrites the list. Without that, the "ani" row would leave "own" with no 2125550101 to
    // find.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.body);
        set(domains, domain, domains_anipolicy, S(r.policy), false, false);
        set(users, user, users_ani, S("home:2125550100 2125550101"), false, false);
        EXPECT_EQ(request(c, "POST", "/rest/user/self/ani", r.body).body, r.answer);
    }
    // One entry only: an accepted "own" number is moved to the front, while the refused 2125550199
    // and the other policies do not reach that hook.
    EXPECT_EQ(dialled(), std::vector<std::string>{ "front " + std::to_string(user) + " 2125550101" });
    // "nanpa" and "ani" replace the whole list by the display form.
    set(domains, domain, domains_anipolicy, S("nanpa"), false, false);
    EXPECT_EQ(request(c, "POST", "/rest/user/self/ani", "\"+12125551234\"").body, "true");
    EXPECT_EQ(get(users, user, users_ani), national_number_display(domain, S("+12125551234")));
    EXPECT_EQ(request(c, "DELETE", "/rest/user/self/ani").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

TEST_F(UserResources, DirectoryPagesByNameAndWritesInIdOrder)
{
    std::vector<int> numbers;
    for (int i = 1; i <= 250; i++)
        numbers.push_back(i);
    // Creating the accounts in shuffled order makes id order differ from name order, so the test
    // can tell the two apart. The fixed seed keeps the shuffle repeatable.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    std::map<int, int> account_of;
    for (int n : numbers) {
        char name[8];
        // Zero padding makes text order equal number order, as n009 sorts before n010. Four
        // characters and the end mark fit the buffer.
        snprintf(name, sizeof name, "n%03d", n);
        account_of[n] = account(name);
    }
    // The viewer hides itself: 250 candidates.
    set(users, user, users_visible, S("false"), false, false);
    connection& c = as_user(user);
    // Pages count from 1, so page 3 of 100 holds names 201 to 250 of the 250 candidates, a short
    // page of 50.
    std::string page3 = request(c, "GET", "/rest/user/self/accounts", "", "size=100&page=3").body;
    std::vector<int> ids;
    for (int n = 201; n <= 250; n++)
        ids.push_back(account_of[n]);
    std::sort(ids.begin(), ids.end());
    size_t objects = std::count(page3.begin(), page3.end(), '{');
    EXPECT_EQ(objects, ids.size());
    size_t at = 0;
    for (int id : ids) {
        std::string name = to_std(account_name(id));
        // Each search starts at the previous hit, so a name written out of id order is not found
        // and the test stops there.
        size_t next = page3.find("\"name\":\"" + name + "\"", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
    EXPECT_TRUE(account_list_includes(user, account_of[201]));
    // n200 is the last name of page 2, which was not fetched, so it marks the exact edge of what
    // the viewer has seen.
    EXPECT_FALSE(account_list_includes(user, account_of[200]));
    // A page adds to what the viewer saw.
    request(c, "GET", "/rest/user/self/accounts", "", "size=100&page=1");
    EXPECT_TRUE(account_list_includes(user, account_of[1]));
    EXPECT_TRUE(account_list_includes(user, account_of[201]));
}

TEST_F(UserResources, DirectoryOfTheWholeDomainKeepsOnlyAFlag)
{
    int acds = account("700", "acds");
    int hidden = account("701");
    set(users, hidden, users_visible, S("false"), false, false);
    int viewer2 = account("102");
    EXPECT_TRUE(account_list_includes(user, acds));   // never fetched: every state goes out
    connection& c = as_user(user);
    std::string all = request(c, "GET", "/rest/user/self/accounts").body;
    EXPECT_NE(all.find("{\"type\":\"acds\",\"name\":\"700\",\"alias\":[\"700\"],\"ani\":[],\"displayname\":"),
              std::string::npos);
    std::string acds_object = all.substr(all.find("{\"type\":\"acds\""));
    acds_object = acds_object.substr(0, acds_object.find('}') + 1);
    EXPECT_EQ(std::count(acds_object.begin(), acds_object.end(), ':'), 8);
    EXPECT_EQ(all.find("\"name\":\"701\""), std::string::npos);
    ASSERT_EQ(listed_accounts.count(user), 1u);
    EXPECT_TRUE(listed_accounts[user].sees_all);
    // A full listing is remembered by the flag alone, with no ids kept, yet account 701, which is
    // not visible, stays excluded in the checks below.
    EXPECT_TRUE(listed_accounts[user].accounts.empty());
    EXPECT_TRUE(account_list_includes(user, acds));
    EXPECT_FALSE(account_list_includes(user, hidden));
    // A typed listing is a set again.
    request(c, "GET", "/rest/user/self/accounts", "", "type=acds");
    EXPECT_FALSE(listed_accounts[user].sees_all);
    EXPECT_TRUE(account_list_includes(user, acds));
    // Account 102 was covered by the full listing but is not of type "acds", so replacing the flag
    // by the typed set drops it.
    EXPECT_FALSE(account_list_includes(user, viewer2));

    // The entry goes with the viewer's last WebSocket.
    connection& ws1 = client();
    connection& ws2 = client();
    // Both connections belong to the same viewer, so the entry has to survive the first close and
    // go only with the second.
    for (connection* w : { &ws1, &ws2 }) {
        w->protocol = CONNECTION_WEBSOCKET;
        w->account_id = user;
    }
    websocket_closed(ws1);
    EXPECT_EQ(listed_accounts.count(user), 1u);
    // Turned back to plain HTTP, ws1 no longer counts as an open WebSocket, so ws2 is the last one
    // when it closes.
    ws1.protocol = CONNECTION_HTTP;
    websocket_closed(ws2);
    EXPECT_EQ(listed_accounts.count(user), 0u);
}

TEST_F(UserResources, MessageTemplatesAndCallRecordMarks)
{
    connection& c = as_user(user);
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/account/100/msgtempl").body,
              "{\"groups\":[],\"messages\":[]}");
    set(domains, domain, domains_msggrp, S("[\"g\"]"), false, false);
    set(domains, domain, domains_msgpre, S("[{\"t\":\"hi\"}]"), false, false);
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/account/100/msgtempl").body,
              "{\"groups\":[\"g\"],\"messages\":[{\"t\":\"hi\"}]}");
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/account/100/msgtempl").status, 404);

    int other = add_domain("other.example");
    auto cdr_row = [](const char* id, int d, const char* f, const char* t) {
        int row = paged_create_row(cdr, false);
        paged_set(cdr, row, S("i"), S(id), false);
        paged_set(cdr, row, S("d"), str_from_int(d), false);
        paged_set(cdr, row, S("f"), S(f), false);
        paged_set(cdr, row, S("t"), S(t), false);
        paged_write_row(cdr, row);
        return row;
    };
    int a = cdr_row("a", domain, "200", "100");
    int b = cdr_row("b", domain, "200", "100");
    // The rows after a and b each test one exclusion or the marking by id: r has the two numbers
    // swapped, f lies in another domain, v and 12 come from other numbers and can be reached by id
    // alone.
    int reverse = cdr_row("r", domain, "100", "200");
    int foreign = cdr_row("f", other, "200", "100");
    int viewed = cdr_row("v", domain, "300", "100");
    int number = cdr_row("12", domain, "301", "100");
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/account/100/update_cdrs").body, "{}");
    // "calledback" goes to the domain's records from 200 to 100, here a and b. "viewedcdrs" goes
    // by id and writes "true": v is marked, f is in the other domain, and the JSON number 12 does
    // not match the text id "12".
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/account/100/update_cdrs",
                      "{\"from\":\"200\",\"to\":\"100\",\"calledback\":\"yes\",\"viewedcdrs\":[\"v\",12,\"f\"]}")
                  .body,
              "true");
    static const struct {
        int* row;
        const char* want;
    } rows[] = { { &a, "yes" }, { &b, "yes" }, { &reverse, "" }, { &foreign, "" }, { &viewed, "true" },
                 { &number, "" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(*r.row);
        EXPECT_EQ(to_std(paged_get(cdr, *r.row, S("calledback"))), r.want);
    }
    connection& stranger = as_user(account("101"));
    EXPECT_EQ(request(stranger, "POST", "/rest/domain/pbx.example/account/100/update_cdrs", "{}").status, 403);
}

TEST_F(UserResources, DialRequestsForDomainAdministrators)
{
    int hunt = account("500", "hunts");
    int node = account("600", "ivrnodes");
    connection& user_c = as_user(user);
    EXPECT_EQ(request(user_c, "GET", "/rest/hunt/500@pbx.example/dial/104").status, 403);
    connection& c = admin();
    EXPECT_EQ(request(c, "GET", "/rest/hunt/500@pbx.example/dial/104").body, "true");
    // %2B is the URL form of a plus sign, so the hook gets the caller as "+4930".
    EXPECT_EQ(request(c, "GET", "/rest/ivrnode/600@pbx.example/dial/0891234", "", "ani=%2B4930").body, "true");
    EXPECT_EQ(request(c, "GET", "/rest/ivrnode/600@pbx.example/dial/0891235").body, "true");
    EXPECT_EQ(request(c, "POST", "/rest/hunt/500@pbx.example/dial/104").status, 404);
    EXPECT_EQ(dialled(), (std::vector<std::string>{ "hunt " + std::to_string(hunt) + " 104",
                                                    "ivr " + std::to_string(node) + " 0891234 +4930 tag",
                                                    "ivr " + std::to_string(node) + " 0891235  tag" }));
}

TEST(RestGetChangesState, NamesTheActingGets)
{
    static const struct {
        const char* path;
        bool acts;
    } rows[] = {
        { "/rest/hunt/500@pbx.example/dial/104", true },
        { "/rest/ivrnode/600@pbx.example/dial/0891234", true },
        { "/rest/domain/pbx.example/account/100/list/list_confs", true },
        { "/rest/domain/pbx.example/account/100/list/list_moh,moh", false },
        { "/rest/domain/pbx.example/account/100/msgtempl", false },
        { "/rest/hunt/500@pbx.example/wave/x", false },
        { "/rest/user/100@pbx.example/calls", false },
        { "/rest/hunt", false },
    };
    // The action named in the path decides: list_confs acts, another list under the same account
    // does not, and "/rest/hunt", which ends before any dial part, must give false.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(rest_get_changes_state(str_from_cstr(r.path)), r.acts);
    }
}
