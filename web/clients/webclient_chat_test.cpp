// Chat and video between web clients on loopback WebSocket connections,
// the app pushes of a video invitation (recorded in app_push_hooks), and
// the push replies of woken apps against the held calls (app_wakeups).
#include "web/clients/webclient_chat.h"

#include <gtest/gtest.h>

#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/sip_client_send.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/clients/webclient_test_util.h"

namespace {

using messaging_test::inbox_recorder;
using namespace webclient_test;

// Sets up 201 and 202 in the test's own domain and a second 201 in another one. The two accounts
// named 201 differ only by domain, so a lookup by name that ignored the domain would show up as a
// frame on the wrong connection.
class WebclientChat : public WebclientTest {
protected:
    void SetUp() override
    {
        WebclientTest::SetUp();
        a201 = account("201");
        a202 = account("202");
        other_domain = create_row(domains, false);
        set(domains, other_domain, domains_name, S("other.example"), false, false);
        foreign201 = account("201", "extensions", other_domain);
    }
    int a201 = 0, a202 = 0, other_domain = 0, foreign201 = 0;
};

// Sends each command from 202 and checks five connections: both tabs of 201 must get the same
// frames, while the foreign 201, the connection without a session and the sender itself stay
// silent.
TEST_F(WebclientChat, ChatReachesTheAccountsTabsOnly)
{
    int tab1 = -1, tab2 = -1, sender_fd = -1, foreign_fd = -1, anonymous_fd = -1;
    client(USER, &tab1, a201);
    client(USER, &tab2, a201);
    connection& sender = client(USER, &sender_fd, a202);
    client(USER, &foreign_fd, foreign201, other_domain);
    client(NO_SESSION, &anonymous_fd);
    // The video row expects the name " " because 202 has neither a first nor a display name here,
    // and the caller is built as "%s %s". The two rows for 999 expect no frames, as no such
    // account exists.
    struct row {
        const char* message;
        std::vector<std::string> to_201; // frames each tab of 201 gets
    } rows[] = {
        // "src" is not believed: the receiver sees the sender's own name.
        { "{\"action\":\"chat\",\"src\":\"203\",\"dest\":\"201\",\"message\":\"hi \\\"you\\\"\"}",
          { "{\"action\":\"chat\",\"dest\":\"202\",\"message\":\"hi \\\"you\\\"\"}" } },
        { "{\"action\":\"chat\",\"dest\":\"999\",\"message\":\"nobody\"}", {} },
        { "{\"action\":\"video\",\"src\":\"203\",\"dest\":\"201\",\"room\":\"r1\"}",
          { "{\"action\":\"video\",\"name\":\" \",\"source\":\"202\",\"room\":\"r1\"}" } },
        { "{\"action\":\"video\",\"dest\":\"999\",\"room\":\"r1\"}", {} },
    };
    // Draining both tabs in each round also empties them for the next one; otherwise the 999 rows
    // would see the frames of the row before.
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        command(sender, r.message);
        EXPECT_EQ(frames_of(drain_client(tab1)), r.to_201);
        EXPECT_EQ(frames_of(drain_client(tab2)), r.to_201);
        EXPECT_TRUE(frames_of(drain_client(foreign_fd)).empty()) << "another domain's 201";
        EXPECT_TRUE(frames_of(drain_client(anonymous_fd)).empty());
        EXPECT_TRUE(frames_of(drain_client(sender_fd)).empty());
    }
    // Unidentified connections may not send.
    int fd = -1;
    // The action table admits "chat" for identified connections only, so this is refused before
    // webclient_chat runs.
    connection& anonymous = client(NO_SESSION, &fd);
    command(anonymous, "{\"action\":\"chat\",\"dest\":\"201\",\"message\":\"x\"}");
    EXPECT_TRUE(frames_of(drain_client(tab1)).empty());
}

// Covers the choice between an open client and pushes. The same invitation from 202 is repeated
// while the "use_app" setting of 201 and the presence of an open tab vary.
TEST_F(WebclientChat, VideoPushesWhenNoClientIsOpen)
{
    // Static, so the lambda below can use it without a capture; it therefore also keeps its
    // content between rows and is cleared in each round.
    static std::vector<std::string> pushes;
    app_push_services saved = app_push_hooks;
    app_push_hooks.http_post = [](int, const str&, const str&, const str&, const str& body, const header_list&) {
        pushes.push_back(to_std(body));
    };
    ctrl_write_setting(SETTING_PUSH_URL, S("https://push.example/wake"));
    // Two tokens for one account: a single invitation has to produce two pushes, in the order the
    // rows were created.
    for (const char* token : { "tok-a", "tok-b" }) {
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_token, str_from_cstr(token), false, false);
        set(fcmregs, row, fcmregs_user, str_from_int(a201), false, false);
    }
    // These two settings of the sender become the caller name "Bo Berg" in both the push and the
    // frame.
    set_account_setting(a202, S("first_name"), S("Bo"));
    set_account_setting(a202, S("display_name"), S("Berg"));
    // An empty "use_app" counts as allowed, like "true", and only "false" gives 0 pushes with no
    // tab open. In the last row the open tab alone brings the count to 0.
    struct row {
        const char* use_app;
        bool tab_open;
        size_t pushes;
    } rows[] = { { "", false, 2 }, { "true", false, 2 }, { "false", false, 0 }, { "", true, 0 } };
    int sender_fd = -1;
    connection& sender = client(USER, &sender_fd, a202);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.use_app) + (r.tab_open ? " open" : " closed"));
        pushes.clear();
        set_account_setting(a201, S("use_app"), str_from_cstr(r.use_app));
        int tab = -1;
        // The pointer stays null in the closed rows; it later decides whether there is a frame to
        // check and a connection to delete.
        connection* c = r.tab_open ? &client(USER, &tab, a201) : nullptr;
        command(sender, "{\"action\":\"video\",\"dest\":\"201\",\"room\":\"r7\"}");
        // Stops the test on a wrong count, because the loop below ties the tokens to positions:
        // index 0 is tok-a, the other tok-b.
        ASSERT_EQ(pushes.size(), r.pushes);
        for (size_t i = 0; i < pushes.size(); i++) {
            EXPECT_NE(pushes[i].find(i == 0 ? "tok-a" : "tok-b"), std::string::npos) << pushes[i];
            EXPECT_NE(pushes[i].find("\"name\":\"Bo Berg\""), std::string::npos) << pushes[i];
            // The room travels as "callid" in the push body, though the WebSocket frame calls it
            // "room".
            EXPECT_NE(pushes[i].find("\"callid\":\"r7\""), std::string::npos) << pushes[i];
        }
        if (c != nullptr) {
            EXPECT_EQ(frames_of(drain_client(tab)),
                      std::vector<std::string>{ "{\"action\":\"video\",\"name\":\"Bo Berg\",\"source\":\"202\",\"room\":\"r7\"}" });
            delete_connection(c->id);
        }
    }
    app_push_hooks = saved;
}

// Replies for ports 7 and 9 in one message, so each row sees a held call and an unheld one side by
// side. The leg is created once for all rows, since a reply only reads it; the held entry is made
// anew in each.
TEST_F(WebclientChat, PushRepliesTakeTheHeldCall)
{
    // The held INVITE of port 7 rings 201; port 9 is not held.
    int leg = create_row(legs, false);
    set(legs, leg, legs_cid, S("held-call"), false, false);
    set(legs, leg, legs_ext, str_from_int(a201), false, false);
    struct row {
        const char* name;
        client_kind kind;
        // An index, not an account id: 0 logs in as 201, whom the held call rings, and 1 as 202.
        int as_account;
        const char* user_agent;
        std::vector<std::string> frames;
        bool kept;     // the entry is still there
        bool updated;  // WIRE_UPDATE_SOCKET moved the call to this connection
    } rows[] = {
        { "the app keeps it", USER, 0, "OrvikPhone/13 (Android)",
          { "{\"action\":\"fcm-confirm\",\"id\":\"7\",\"confirm\":\"true\"}",
            "{\"action\":\"fcm-confirm\",\"id\":\"9\",\"confirm\":\"false\"}" },
          true, true },
        { "a browser takes it once", USER, 0, "WebPeer/1.0",
          { "{\"action\":\"fcm-confirm\",\"id\":\"7\",\"confirm\":\"true\"}",
            "{\"action\":\"fcm-confirm\",\"id\":\"9\",\"confirm\":\"false\"}" },
          false, true },
        { "another account is refused", USER, 1, "OrvikPhone/13",
          { "{\"action\":\"fcm-confirm\",\"id\":\"7\",\"confirm\":\"false\"}",
            "{\"action\":\"fcm-confirm\",\"id\":\"9\",\"confirm\":\"false\"}" },
          true, false },
        { "a call-button socket is refused", CALL_BUTTON, 0, "OrvikPhone/13",
          { "{\"action\":\"fcm-confirm\",\"id\":\"7\",\"confirm\":\"false\"}",
            "{\"action\":\"fcm-confirm\",\"id\":\"9\",\"confirm\":\"false\"}" },
          true, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The log is searched below for "Keeping call 7" or "Erasing call 7", so lines of an
        // earlier row must not be found.
        clear_log();
        app_wakeups.clear();
        // No message is set, so the handler skips sip_connection_send, and the row is about the
        // entry, the socket update and the confirm frames alone.
        app_wakeup& w = app_wakeups[7];
        w.domain = domain;
        w.port = 7;
        w.call_id = S("held-call");
        // Created before the command, so that what the handler posts is recorded.
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(r.kind, &fd, r.as_account == 1 ? a202 : a201);
        // The handler reads the agent from this raw header text and takes its first word, which is
        // why the first row still counts as the app despite the "(Android)" after it.
        c.request_headers = from_std(std::string("Host: pbx\r\nUser-Agent: ") + r.user_agent + "\r\n");
        // Escaped twice, once for C++ and once for JSON: "data" is a string whose text is the
        // array [{"id":"7"},{"id":"9"}].
        command(c, "{\"action\":\"fcm-reply\",\"confirm\":\"true\",\"data\":\"[{\\\"id\\\":\\\"7\\\"},{\\\"id\\\":\\\"9\\\"}]\"}");
        EXPECT_EQ(frames_of(drain_client(fd)), r.frames);
        EXPECT_EQ(app_wakeups.count(7), r.kept ? 1u : 0u);
        recorder.drain();
        std::vector<messaging_test::posted> updates;
        // Other posted commands are passed over; only socket updates are counted.
        for (const auto& p : recorder.take_commands())
            if (p.code == WIRE_UPDATE_SOCKET)
                updates.push_back(p);
        // Must hold before updates[0] is read.
        ASSERT_EQ(updates.size(), r.updated ? 1u : 0u);
        if (r.updated) {
            std::string values;
            // Joins the values into one text: for connection 12 the result is "7|tcp:12|", the
            // call's port and then the new socket name.
            for (const auto& [code, value] : updates[0].values)
                values += value + "|";
            EXPECT_EQ(values, "7|tcp:" + std::to_string(c.id) + "|");
            EXPECT_TRUE(logged(r.kept ? "Keeping call 7" : "Erasing call 7 for UA WebPeer/1.0"));
        }
        delete_connection(c.id);
    }
    // Without "confirm" nothing is answered; data that is no array does nothing.
    int fd = -1;
    // One check serves both commands. The first asks for no confirmation. The second does, but its
    // "data" is an object, whose array size is 0, so the loop never reaches the confirm frame.
    connection& c = client(USER, &fd, a201);
    command(c, "{\"action\":\"fcm-reply\",\"data\":\"[{\\\"id\\\":\\\"9\\\"}]\"}");
    command(c, "{\"action\":\"fcm-reply\",\"confirm\":\"true\",\"data\":\"{\\\"id\\\":\\\"9\\\"}\"}");
    EXPECT_TRUE(frames_of(drain_client(fd)).empty());
    // The last row leaves its entry for port 7 in this shared map.
    app_wakeups.clear();
}

} // namespace
