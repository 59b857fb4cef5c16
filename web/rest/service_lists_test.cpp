// The lists of a domain's service objects and a user's star codes, each
// through the dispatcher against its expected text.
#include <gtest/gtest.h>

#include <sstream>

#include "calls/presence/presence_hooks.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}
std::set<int>& logged_in()
{
    static std::set<int> agents;
    return agents;
}
bool recorded_logged_in(int agent, int) { return logged_in().count(agent) != 0; }
int flag_account = 0;
str clock_flag_state(int account) { return str_from_cstr(account == flag_account ? "true" : "false"); }

class ServiceLists : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        saved_presence = presence_hooks;
        presence_hooks.service_flag_state = clock_flag_state;
        web_service_hooks.acd_agent_logged_in = recorded_logged_in;
        logged_in().clear();
    }
    void TearDown() override
    {
        presence_hooks = saved_presence;
        RestTest::TearDown();
    }
    int row_of(int account) { return to_int(get(users, account, users_id)); }
    int call(int owner, const char* from, const char* to = "", const char* start = "", int parker = 0)
    {
        int c = create_row(cobjs, false);
        set(cobjs, c, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, c, cobjs_from, str_from_cstr(from), false, false);
        set(cobjs, c, cobjs_to, str_from_cstr(to), false, false);
        set(cobjs, c, cobjs_ss, str_from_cstr(start), false, false);
        set(cobjs, c, cobjs_ia, str_from_int(parker), false, false);
        return c;
    }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    presence_services saved_presence;
};

TEST_F(ServiceLists, EachListAgainstItsText)
{
    int e100 = account("100"), e101 = account("101");
    logged_in().insert(e100);
    // A clock-active flag whose stored state is "false".
    flag_account = account("700", "srvflags");
    set(srvflags, row_of(flag_account), srvflags_mode, str_from_cstr("clock"), false, false);
    set(srvflags, row_of(flag_account), srvflags_state, str_from_cstr("false"), false, false);
    int paging = account("710", "hoots");
    set(hoots, row_of(paging), hoots_mode, str_from_cstr("one\"way"), false, false);
    account("720", "callingcards");
    int orbit = account("730", "orbits");
    call(orbit, "sip:9@x", "sip:730@x", "12.250", e101);
    int group = account("740", "acds");
    set(acds, row_of(group), acds_all_agents, str_from_cstr("100 101 100 nobody 720"), false, false);
    call(group, "a");
    call(group, "b");
    int hunt = account("750", "hunts");
    set(hunts, row_of(hunt), hunts_st1_ext, str_from_cstr("101 100"), false, false);
    set(hunts, row_of(hunt), hunts_st2_ext, str_from_cstr("100"), false, false);
    int room = account("760", "conferences");
    set(conferences, row_of(room), conferences_type, str_from_cstr("open"), false, false);
    int attendant = account("770", "attendants");
    call(attendant, "c");
    account("780", "ivrnodes");
    int line = account("790", "colines");
    set(colines, row_of(line), colines_trunk, str_from_cstr("5"), false, false);
    set(colines, row_of(line), colines_user, str_from_int(e100), false, false);
    set(colines, row_of(line), colines_leg, str_from_cstr("7"), false, false);
    int idle = account("791", "colines");
    set(colines, row_of(idle), colines_user, str_from_cstr("0"), false, false);

    static const struct {
        const char* path;
        const char* body;
        const char* words;
    } rows[] = {
        { "srvflags", "[{\"name\":\"700\",\"display\":\"700\",\"mode\":\"clock\",\"state\":true}]", "service flags" },
        { "paging", "[{\"id\":PAGING,\"name\":\"710\",\"display\":\"710\",\"mode\":\"one\\\"way\"}]", "paging" },
        { "callingcards", "[{\"name\":\"720\",\"display\":\"720\"}]", "calling cards" },
        { "orbits", "[{\"name\":\"730\",\"display\":\"730\",\"calls\":[\"sip:9@x\"]}]", "park orbits" },
        { "acds",
          "[{\"name\":\"740\",\"display\":\"740\",\"agents\":[\"100\",\"100\"],\"all_agents\":[\"100\",\"101\",\"100\"],"
          "\"calls\":2}]",
          "agent groups" },
        { "hunts", "[{\"name\":\"750\",\"display\":\"750\",\"agents\":[\"100\",\"101\"],\"calls\":0}]", "hunt groups" },
        { "conferences", "[{\"name\":\"760\",\"display\":\"760\",\"type\":\"open\",\"calls\":0}]", "conferences" },
        { "attendants", "[{\"name\":\"770\",\"display\":\"770\",\"calls\":1}]", "attendants" },
        { "ivrnodes", "[{\"name\":\"780\",\"display\":\"780\"}]", "IVR nodes" },
        { "colines",
          "[{\"name\":\"790\",\"trunk\":\"5\",\"type\":\"\",\"user\":\"100\",\"display\":\"790\",\"calls\":1},"
          "{\"name\":\"791\",\"trunk\":\"\",\"type\":\"\",\"user\":\"\",\"display\":\"791\",\"calls\":0}]",
          "colines" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        std::string path = std::string("/rest/domain/pbx.example/") + r.path;
        std::string want = r.body;
        size_t at = want.find("PAGING");
        if (at != std::string::npos)
            want.replace(at, 6, std::to_string(paging));
        rest_reply got = request(admin(), "GET", path);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, want);
        EXPECT_EQ(request(client(), "POST", path).status, 403);
        EXPECT_EQ(request(admin(), "POST", path).status, 404);
        EXPECT_EQ(logged(std::string("REST: Unsupported call for ") + r.words).size(), 1u);
        clear_log();
    }
    // Another domain has none of them.
    add_domain("empty.example");
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/empty.example/hunts").status, 403);
    connection& system = client();
    session(system, SESSION_ADMIN);
    EXPECT_EQ(request(system, "GET", "/rest/domain/empty.example/hunts").body, "[]");
}

TEST_F(ServiceLists, UserOrbitsFollowTheWatchList)
{
    int user = account("100");
    int o1 = account("730", "orbits");
    account("731", "orbits");
    call(o1, "sip:9@x", "sip:730@x", "12.250", user);
    connection& own = client();
    session(own, SESSION_USER, domain, user);
    std::string all = request(own, "GET", "/rest/user/self/orbits").body;
    EXPECT_EQ(all, "[{\"name\":\"730\",\"display\":\"730\",\"calls\":[{\"from\":\"sip:9@x\",\"to\":\"sip:730@x\","
                   "\"start\":12250,\"owner\":\"100\"}]},{\"name\":\"731\",\"display\":\"731\",\"calls\":[]}]");
    set(users, user, users_dialog_subscribe, str_from_cstr("731"), false, false);
    EXPECT_EQ(request(own, "GET", "/rest/user/self/orbits").body, "[{\"name\":\"731\",\"display\":\"731\",\"calls\":[]}]");
    EXPECT_EQ(request(own, "PUT", "/rest/user/self/orbits").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for park orbits").size(), 1u);
    int stranger = account("102");
    connection& other = client();
    session(other, SESSION_USER, domain, stranger);
    EXPECT_EQ(request(other, "GET", "/rest/user/100@pbx.example/orbits").status, 403);
}

TEST_F(ServiceLists, StarCodesInTheirOrder)
{
    int user = account("100");
    set(domains, domain, domains_code_park, str_from_cstr("*8\"5"), false, false);
    set(domains, domain, domains_code_ob, str_from_cstr("*8\"5"), false, false);
    connection& own = client();
    session(own, SESSION_USER, domain, user);
    rest_reply r = request(own, "GET", "/rest/user/self/starcodes");
    ASSERT_EQ(r.status, 200);
    // The order clients rely on; unset codes are "" and values may repeat.
    static const char* const order =
        "code_park code_retrieve code_pickup code_connect code_return code_redial code_cfr code_cfaa "
        "code_cfae code_cfad code_cfat code_cfbe code_cfbd code_cfne code_cfnd code_bcide "
        "code_bcidd code_banoe code_banod code_dnde code_dndd code_dndt code_roomcleaned code_agent_login "
        "code_agent_logout code_agent_toggle code_play_recs code_clrvm code_intercom code_govm code_rec code_transfer "
        "code_conf code_trace code_vme code_vmd code_barge code_listen code_teach code_mixin "
        "code_white code_black code_dnc code_page code_seize code_unseize code_readvm code_callcell "
        "code_wakeup code_credit code_cleanup code_c1 code_c2 code_c3 code_cm code_sa "
        "record_start record_end park_call end_call code_ob";
    std::string want = "{";
    for (const std::string& name : words(order)) {
        std::string value = name == "code_park" || name == "code_ob" ? "*8\\\"5" : "";
        want += (want.size() > 1 ? "," : "") + ("\"" + name + "\":\"" + value + "\"");
    }
    EXPECT_EQ(r.body, want + "}");
    EXPECT_EQ(request(own, "POST", "/rest/user/self/starcodes").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for star codes").size(), 1u);
    connection& other = client();
    session(other, SESSION_USER, domain, account("101"));
    EXPECT_EQ(request(other, "POST", "/rest/user/100@pbx.example/starcodes").status, 403);
}

} // namespace
