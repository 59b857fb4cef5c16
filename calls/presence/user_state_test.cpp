// User-state and call-state events: their JSON as python3 reads it, who
// receives them over WebSocket and by notification URL, the viewer filter
// and the external-call marker.
#include "calls/presence/user_state.h"

#include <fstream>

#include "calls/presence/presence_test_util.h"
#include "core/http_session.h"
#include "core/shell_test_util.h"
#include "runtime/clock.h"

using namespace presence_test;

namespace {

class UserState : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
        h = account("600", "hunts");
        o = account("800", "orbits");
    }
    // python3's json reading the text back, as a compact canonical dump.
    std::string python_json(const std::string& text, const std::string& expression)
    {
        std::ofstream("event.json", std::ios::binary) << text;
        return run("python3 -c 'import json,sys; d=json.load(open(\"event.json\")); print(" +
                   expression + ")'");
    }
    int e101 = 0, e102 = 0, h = 0, o = 0;
};

TEST_F(UserState, UserStateEvents)
{
    std::string text = to_std(user_state_json(e101));
    EXPECT_EQ(text, "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"101\","
                    "\"domain\":\"pbx.example\",\"chatstatus\":\"offline\",\"registered\":false,"
                    "\"dnd\":false,\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"}");
    websocket(e101, domain);
    EXPECT_NE(to_std(user_state_json(e101)).find("\"chatstatus\":\"online\""), std::string::npos);
    EXPECT_EQ(to_std(user_state_json(h)),
              "{\"action\":\"user-state\",\"type\":\"hunts\",\"account\":\"600\",\"domain\":\"pbx.example\"}");
    if (!run_ok("python3 -c 'import json'"))
        GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(python_json(to_std(user_state_json(e101)), "d[\"chatstatus\"], d[\"registered\"]"),
              "online False\n");
}

TEST_F(UserState, PublishedToExtensionSessionsOfTheDomainAndEachUrl)
{
    connection& mine = websocket(e102, domain);
    websocket(h, domain);               // not an extension's session
    websocket(e102, domain + 1);        // another domain
    set(domains, domain, domains_notification_url,
        S("https://hooks.example/a  http://hooks.example/b "), false, false);
    publish_user_state(e101, domain);
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_EQ(frames()[0].substr(0, frames()[0].find(' ')), std::to_string(mine.id));
    ASSERT_EQ(hook_calls().size(), 2u);
    EXPECT_EQ(hook_calls()[0].substr(0, hook_calls()[0].find(" {")),
              "post " + std::to_string(domain) + " https://hooks.example/a");
    EXPECT_EQ(hook_calls()[1].substr(0, hook_calls()[1].find(" {")),
              "post " + std::to_string(domain) + " http://hooks.example/b");
    // A hunt group is not published at all.
    frames().clear();
    hook_calls().clear();
    publish_user_state(h, domain);
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(hook_calls().empty());
    // A user whose last listing left the extension out hears nothing of it,
    // but still of park orbits.
    presence_hooks.account_listed_for_user = [](int, int) { return false; };
    publish_user_state(e101, domain);
    EXPECT_TRUE(frames().empty());
    publish_user_state(o, domain);
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(UserState, CallStateEvent)
{
    int t = create_row(trunks, false);
    set(trunks, t, trunks_name, S("carrier"), false, false);
    int c = call(h, "hunt", "", "\"O'Neil \\\"Q\\\"\" <sip:+15550100@trunk.example>;tag=x",
                 "<sip:600@pbx.example>");
    set(cobjs, c, cobjs_ss, S("1700000000.250"), false, false);
    int main_leg = leg(c, e101, "connected", false, "a");
    int trunk_leg = leg(c, 0, "connected", true, "b");
    set(legs, trunk_leg, legs_trunk, str_from_int(t), false, false);
    int gone = leg(c, e102, "terminated", false, "c");
    set(legs, main_leg, legs_rm, S("rec mute"), false, false);
    (void)gone;
    std::string text = to_std(call_state_json(domain, e101));
    EXPECT_EQ(text,
              "{\"action\":\"call-state\",\"calls\":[{\"id\":" + std::to_string(c) +
                  ",\"from\":\"\\\"O'Neil \\\\\\\"Q\\\\\\\"\\\" <sip:+15550100@trunk.example>;tag=x\","
                  "\"from-name\":\"O'Neil \\\"Q\\\"\",\"from-number\":\"+15550100\","
                  "\"to\":\"<sip:600@pbx.example>\",\"to-name\":\"\",\"to-number\":\"600\","
                  "\"account\":\"600\",\"start\":\"1700000000.250\",\"domain\":\"pbx.example\","
                  "\"rec\":\"rec\",\"cmc\":\"\",\"priority\":\"\",\"trunk\":[\"carrier\"],"
                  "\"extension\":[\"101*\"],\"callstate\":\"\",\"state\":\"connected\"}]}");
    if (!run_ok("python3 -c 'import json'"))
        GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(python_json(text, "type(d[\"calls\"][0][\"id\"]).__name__, repr(d[\"calls\"][0][\"callstate\"]), "
                                "d[\"calls\"][0][\"from-name\"], d[\"calls\"][0][\"rec\"]"),
              "int '' O'Neil \"Q\" rec\n");
    EXPECT_EQ(python_json(to_std(call_state_json(domain, e102)), "d[\"calls\"][0][\"rec\"]"), "none\n");
}

TEST_F(UserState, ViewerFilter)
{
    int e103 = account("103", "extensions");
    int own = call(0, "", "", "<sip:1@x>", "<sip:2@x>");
    leg(own, e101, "connected", false, "a");
    int watched = call(0, "", "", "<sip:1@x>", "<sip:2@x>");
    leg(watched, e102, "connected", false, "b");
    int other = call(0, "", "", "<sip:1@x>", "<sip:2@x>");
    leg(other, e103, "connected", false, "c");
    set(users, e102, users_dialog_subscribe, S("101"), false, false);
    set(users, e103, users_dialog_subscribe, S("199"), false, false);
    auto ids = [&](int viewer) {
        std::string text = to_std(call_state_json(domain, viewer));
        std::string out;
        for (int c : { own, watched, other })
            if (text.find("\"id\":" + std::to_string(c) + ",") != std::string::npos)
                out += std::to_string(c == own ? 1 : c == watched ? 2 : 3);
        return out;
    };
    EXPECT_EQ(ids(e101), "123");  // all_cdr empty: everything
    setting(e101, "all_cdr", "false");
    EXPECT_EQ(ids(e101), "12");
    // The other extension's own list must admit the viewer.
    set(users, e102, users_dialog_subscribe, S("199"), false, false);
    EXPECT_EQ(ids(e101), "1");
    EXPECT_EQ(ids(0), "123");
}

TEST_F(UserState, CallStateToWebSocketsAndUrls)
{
    static http_session session;
    session.variables[S("id")] = str_from_int(e101);
    presence_hooks.find_http_session = [](const str&) { return &session; };
    connection& calls_view = websocket(e101, domain, "calls");
    calls_view.session_id = S("s1");
    connection& system = websocket(0, 0, "calls");
    websocket(e102, domain, "");             // no topic
    connection& elsewhere = websocket(e102, domain + 1, "accounts");
    (void)elsewhere;
    set(domains, domain, domains_notification_url, S("https://a.example/x https://b.example/y"), false, false);
    call(0, "", "", "<sip:1@x>", "<sip:2@x>");
    publish_call_state(domain);
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[0].substr(0, frames()[0].find(" {")), std::to_string(calls_view.id) + " 1");
    EXPECT_EQ(frames()[1], std::to_string(calls_view.id) + " 1 {\"action\":\"user-state\",\"type\":\"acds\"}");
    EXPECT_EQ(frames()[2].substr(0, frames()[2].find(" {")), std::to_string(system.id) + " 1");
    EXPECT_EQ(hook_calls().size(), 2u);
}

TEST_F(UserState, ExternalCallMarker)
{
    EXPECT_EQ(to_std(active_external_call(e101)), "");
    setting(e101, "extcall", "+15550100");
    setting(e101, "extts", to_std(u64_to_hex(static_cast<uint64_t>(clock_now_ns() + 3600000000000LL))).c_str());
    EXPECT_EQ(to_std(active_external_call(e101)), "+15550100");
    setting(e101, "extts", to_std(u64_to_hex(static_cast<uint64_t>(clock_now_ns() - 1))).c_str());
    EXPECT_EQ(to_std(active_external_call(e101)), "");
    EXPECT_EQ(to_std(get_account_setting(e101, S("extts"))), "");
    setting(e101, "extts", "not hex");
    EXPECT_EQ(to_std(active_external_call(e101)), "");
    EXPECT_EQ(to_std(get_account_setting(e101, S("extts"))), "");
}

} // namespace
