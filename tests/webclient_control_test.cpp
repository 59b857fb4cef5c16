// Call control and push replies of web clients against the running daemon:
// SIPp phones of the one-domain fixture, python3-websockets clients logged
// in on the login page (tests/webclient_test_util.h), and a python3
// http.server as the push service.
#include "tests/webclient_test_util.h"

namespace {

// Whether the script's output holds the frame {"action":"fcm-confirm",...}
// for the id with the answer.
bool confirmed(const std::string& out, const std::string& id, const char* answer)
{
    return out.find("frame {\"action\":\"fcm-confirm\",\"id\":\"" + id + "\",\"confirm\":\"" + answer + "\"}") !=
           std::string::npos;
}

} // namespace

// 100 calls 101, whose only device is an app that a push wakes ("fcmregs"
// row): the INVITE waits for the app. "fcm-reply" with its call number is
// answered "false" to a client of 102 and to an anonymous call-button
// socket, and leaves the entry; 101's app ("OrvikPhone/13") gets the
// INVITE and "true", and the entry stays; 101's browser gets it once
// more, "true" (and "false" for a number that waits for nobody), and the
// entry goes, so the next reply of the app gets "false".
TEST_F(WebclientCalls, PushReplyHandsTheWaitingCallOnlyToItsAccount)
{
    set_web_password(*web, 3, "webpw102");
    ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/fcmregs'"));
    std::ofstream(web->dir + "/fcmregs/1.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><token>tok-101</token><user>2</user></row>";
    std::ofstream(web->dir + "/fcmregs/index.txt") << "2";
    int push_port = free_loopback_port(SOCK_STREAM);
    pid_t sink = start_shell("exec python3 '" + source_path("tests/tools/http_post_sink.py") + "' " +
                                 std::to_string(push_port) + " 300 >'" + web->dir + "/sink.out' 2>&1",
                             web->guard);
    ASSERT_TRUE(wait_until_true([&] { return read_file(web->dir + "/sink.out").find("ready\n") != std::string::npos; }, 30000))
        << read_file(web->dir + "/sink.out");
    // Call-button sockets need no login.
    ASSERT_NO_FATAL_FAILURE(start({ { "push_url", "http://127.0.0.1:" + std::to_string(push_port) + "/fcm" },
                                    { "allow_wrtc_trunk", "true" } }));
    std::string s102 = login(*web, "102", "webpw102");
    ASSERT_FALSE(s102.empty()) << web->log_text();

    pid_t caller = start_shell(sipp(caller_ending_on(600), "100", free_loopback_port(SOCK_DGRAM), "caller", "-s 101"),
                               web->guard);
    std::string id;
    ASSERT_TRUE(wait_until_true([&] {
        std::string log = web->log_text();
        size_t at = log.find("Wakeup for ID ");
        if (at != std::string::npos) {
            size_t end = log.find(' ', at + 14);
            id = end == std::string::npos ? "" : log.substr(at + 14, end - at - 14);
        }
        return !id.empty();
    }, 90000)) << report("caller") << web->log_text();
    ASSERT_TRUE(wait_until_true([&] { return read_file(web->dir + "/sink.out").find("tok-101") != std::string::npos; }, 60000))
        << read_file(web->dir + "/sink.out");

    auto reply = [&](const std::string& ids) {
        return "send {\"action\":\"fcm-reply\",\"confirm\":\"true\",\"data\":\"" + ids + "\"}\n";
    };
    const std::string one = "[{\\\"id\\\":\\\"" + id + "\\\"}]";
    const std::string keepalive = "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n";
    // The browser also names a number that waits for nobody: two answers.
    const std::string two = "[{\\\"id\\\":\\\"" + id + "\\\"},{\\\"id\\\":\\\"99999\\\"}]";
    struct step {
        const char* who;
        std::string session;
        std::string data;
        const char* agent;
        const char* path;
        const char* answer;
        bool invite;
    };
    const step steps[] = {
        { "another account", s102, one, "OrvikPhone/13", "/ws", "false", false },
        { "a call-button visitor", "-", one, "OrvikPhone/13", "/usr_callbutton.htm", "false", false },
        { "the app", session, one, "OrvikPhone/13", "/ws", "true", true },
        { "the browser", session, two, "WebPeer/1.0", "/ws", "true", true },
        { "the app again", session, one, "OrvikPhone/13", "/ws", "false", false },
    };
    int n = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(s.who);
        std::string name = "reply" + std::to_string(++n);
        bool both = s.data == two;
        std::string text = reply(s.data) + (both ? "count 2 fcm-confirm\n" : "expect fcm-confirm\n") +
                           (s.invite ? "expect invitesdp\n" : keepalive);
        std::string out = finish(script(s.session, name, text, s.agent, s.path), name);
        EXPECT_NE(out.find("\ndone"), std::string::npos) << out << web->log_text();
        EXPECT_TRUE(confirmed(out, id, s.answer)) << out;
        EXPECT_EQ(out.find("invitesdp") != std::string::npos, s.invite) << out;
        if (both) {
            EXPECT_TRUE(confirmed(out, "99999", "false")) << out;
        }
    }
    // One entry kept (the app), one erased (the browser), nothing for the
    // connections of others.
    ASSERT_TRUE(web->logged_within("Erasing call " + id + " for UA WebPeer/1.0")) << web->log_text();
    std::string log = web->log_text();
    EXPECT_EQ(count_of(log, "Keeping call " + id + "\n"), 1) << log;
    EXPECT_EQ(count_of(log, "Erasing call " + id + " "), 1) << log;
    EXPECT_TRUE(in_order(log, { "Keeping call " + id, "Erasing call " + id })) << log;

    // The call still waits; an administrator ends it.
    std::string out = finish(script(admin, "clear",
                                    "send {\"action\":\"get-calls\"}\ncapture \"id\":([0-9]+),\"from\":[^,]*100@\n"
                                    "send {\"action\":\"clear-call\",\"id\":\"$1\"}\n" + keepalive),
                             "clear");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(caller), 0) << report("caller") << web->log_text();
    kill(sink, SIGTERM);
    EXPECT_NE(exit_status(sink), -1);
}

// "make-call" from 101's web client to 102: the daemon rings 101's own
// phone first and dials 102 only once it has answered, then joins the two.
TEST_F(WebclientCalls, MakeCallRingsTheUserFirst)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int port101 = free_loopback_port(SOCK_DGRAM), port102 = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", port101));
    ASSERT_NO_FATAL_FAILURE(register_phone("102", port102));
    // The user's phone waits for the joining re-INVITE however long it takes.
    std::string phone = read_file(source_path("tests/fixtures/sip/c2d_user_phone.xml"));
    replace_all(phone, " timeout=\"6000\" ontimeout=\"hangup\"", "");
    std::ofstream(web->dir + "/user_phone.xml") << phone;
    pid_t user = start_shell(sipp(web->dir + "/user_phone.xml", "101", port101, "user"), web->guard);
    pid_t callee = start_shell(sipp("call_uas.xml", "102", port102, "callee"), web->guard);
    std::string out = finish(script(session, "make",
                                    "send {\"action\":\"make-call\",\"to\":\"102\"}\n"
                                    "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n"),
                             "make");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(user), 0) << report("user") << web->log_text();
    EXPECT_EQ(exit_status(callee), 0) << report("callee") << web->log_text();
    // In the daemon's own order: the INVITE to 101's phone, its 200, and
    // only then the INVITE to 102.
    std::string log = web->log_text();
    EXPECT_TRUE(in_order(log, { "INVITE sip:101@127.0.0.1:" + std::to_string(port101), "SIP/2.0 200 OK",
                                "INVITE sip:102@127.0.0.1:" + std::to_string(port102) }))
        << log;
    EXPECT_EQ(count_of(trace("callee"), "INVITE sip:"), 1) << trace("callee");
}

// "conference" while an open room exists but 101's only call has no other
// party yet (its own phone rings for a "make-call"): refused with "No calls
// found", and the call objects and legs are as before; the owner's
// "clear-call" then ends the ringing.
TEST_F(WebclientCalls, ConferenceWithoutCallsChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(add_open_room());
    ASSERT_NO_FATAL_FAILURE(start());
    int port101 = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", port101));
    pid_t phone = start_shell(sipp("callee_ringing.xml", "101", port101, "phone"), web->guard);
    pid_t client = script(session, "conference",
                          "send {\"action\":\"make-call\",\"to\":\"102\"}\n"
                          "load " + web->dir + "/call-id\n"
                          "send {\"action\":\"conference\",\"id\":\"$1\"}\n"
                          "wait " + web->dir + "/refused\n"
                          "send {\"action\":\"get-calls\"}\ncapture \"calls\":\\[\\{\"id\":([0-9]+),\n"
                          "send {\"action\":\"clear-call\",\"id\":\"$2\",\"connected\":\"true\"}\n"
                          "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    ASSERT_TRUE(wait_until_true([&] { return trace("phone").find("180 Ringing") != std::string::npos; }, 90000))
        << trace("phone") << web->log_text();
    std::string before = call_counts(*web, admin);
    EXPECT_EQ(before, "calls=1 legs=1");
    std::string call_id = first_call_id(trace("phone"));
    ASSERT_FALSE(call_id.empty()) << trace("phone");
    std::ofstream(web->dir + "/call-id") << call_id;
    ASSERT_TRUE(web->logged_within("App conference: No calls found", 60000))
        << read_file(web->dir + "/conference.out") << web->log_text();
    EXPECT_EQ(call_counts(*web, admin), before);
    EXPECT_EQ(web->log_text().find("App conference: No suitable conference room found"), std::string::npos);
    touch("refused");
    std::string out = finish(client, "conference");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(phone), 0) << report("phone") << web->log_text();
}

// "rec-call" with "startstop" "pause" changes no recording; the same call's
// "on" and "off" do (the recording control's lines). A refused
// "clear-call" marks in the log where the pause ended.
TEST_F(WebclientCalls, RecordingPauseIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int port101 = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", port101));
    pid_t callee = start_shell(sipp("call_uas.xml", "101", port101, "callee"), web->guard);
    pid_t caller = start_shell(sipp("webrtc_caller.xml", "100", free_loopback_port(SOCK_DGRAM), "caller"), web->guard);
    ASSERT_TRUE(wait_until_true([&] { return trace("callee").find("ACK sip:") != std::string::npos; }, 90000))
        << trace("callee") << web->log_text();
    auto rec = [](const char* command) {
        return std::string("send {\"action\":\"rec-call\",\"id\":\"$1\",\"startstop\":\"") + command + "\"}\n";
    };
    pid_t client = script(session, "record",
                          "send {\"action\":\"get-calls\"}\ncapture \"id\":([0-9]+),\"from\":[^,]*100@\n" + rec("pause") +
                              "send {\"action\":\"clear-call\",\"id\":\"0\"}\n" + rec("on") + "wait " + web->dir +
                              "/recording\n" + rec("off") + "wait " + web->dir + "/stopped\n"
                              "send {\"action\":\"clear-call\",\"id\":\"$1\",\"connected\":\"true\"}\n"
                              "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    ASSERT_TRUE(web->logged_within("is being recorded at ", 60000)) << read_file(web->dir + "/record.out") << web->log_text();
    touch("recording");
    ASSERT_TRUE(web->logged_within("recording off", 60000)) << read_file(web->dir + "/record.out") << web->log_text();
    touch("stopped");
    std::string out = finish(client, "record");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(callee), 0) << report("callee") << web->log_text();
    EXPECT_EQ(exit_status(caller), 0) << report("caller");
    // Up to the refused clear-call after the pause, no line of the
    // recording control; after it, the start and the stop.
    std::string log = web->log_text();
    size_t mark = log.find("No permission to clear call from user");
    ASSERT_NE(mark, std::string::npos) << log;
    std::string before = log.substr(0, mark);
    for (const char* line : { "is being recorded", "recording off", " mute", "Record: " })
        EXPECT_EQ(before.find(line), std::string::npos) << line << "\n" << before;
    EXPECT_TRUE(in_order(log.substr(mark), { "is being recorded at ", "recording off" })) << log.substr(mark);
}
