// Hotel room commands over REST on the running daemon: the room is 101
// (account 2, euse "hotel", busy on busy), registered by the fixture's
// SIPp phone, with a stored voice message and 5.25 credit; the domain has
// the carrier fixture's dial plan "Office", and a second domain b.test
// has "Staff". curl posts as the system administrator.
// - check-in with a guest name, e-mail, the dial plan and 10.5 credit:
//   "ok", the settings read back over REST (Doe, John, plan 1, 15.75),
//   the change-log rows, and the check-sync NOTIFY at the phone;
// - set-dnd: 100's call to 101 ends busy (486);
// - two dial plans the domain lacks (one of them b.test's): two errors;
// - check-out: the guest's settings and the voice message (row and file)
//   are gone, and the phone still registers with its SIP password.
#include "tests/sip_call_fixture.h"

namespace {

std::string md5_hex(const std::string& text)
{
    return sip_call_fixture::run_output("printf '%s' '" + text + "' | md5sum").substr(0, 32);
}

class HotelRoomRest : public SipCallCarrier {
protected:
    void SetUp() override
    {
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
        http_port = free_loopback_port(SOCK_STREAM);
        row_additions.push_back({ "users/2.xml", "<credit>5.25</credit>" });
        row_additions.push_back({ "extensions/2.xml", "<euse>hotel</euse>" });
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "pw_user", "admin" },
                           { "pw_pass", md5_hex("Super-Pass-1") } };
        log_level = "9";
        SipCallCarrier::SetUp();
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        // A busy room refuses instead of sending the caller to voicemail.
        std::string room = read_file(dir + "/extensions/2.xml");
        size_t at = room.find("<bob>false</bob>");
        ASSERT_NE(at, std::string::npos);
        room.replace(at, 16, "<bob>true</bob>");
        std::ofstream(dir + "/extensions/2.xml") << room;
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/messages' '" + dir + "/recordings'"));
        row("messages/1.xml", "<user>2</user><dest>2</dest><from>100</from><new>true</new>"
                              "<filename>recordings/msg1.wav</filename>");
        std::ofstream(dir + "/messages/index.txt") << "2";
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/recordings/msg1.wav' synth 1 sine 440"));
        // The other tenant and its dial plan.
        row("domains/2.xml", "<name>b.test</name>");
        std::ofstream(dir + "/domains/index.txt") << "3";
        row("domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
        std::ofstream(dir + "/domain_alias/index.txt") << "4";
        row("dial_plan/2.xml", "<domain>2</domain><name>Staff</name>");
        std::ofstream(dir + "/dial_plan/index.txt") << "3";
    }
    // The reply body of a request as the system administrator.
    std::string rest(const std::string& method, const std::string& path, const std::string& body = "")
    {
        std::ofstream(dir + "/body.json", std::ios::binary) << body;
        return sip_call_fixture::run_output("timeout 60 curl -s -u 'admin:Super-Pass-1' -X " + method +
                                            " -H 'Content-Type: application/json' --data-binary @'" + dir +
                                            "/body.json' 'http://127.0.0.1:" + std::to_string(http_port) + path +
                                            "'");
    }
    // The bytes of the change log's row files.
    std::string change_log()
    {
        return sip_call_fixture::run_output("find '" + dir + "/extlog' -type f -exec cat {} + 2>/dev/null");
    }
    int http_port = 0;
};

TEST_F(HotelRoomRest, CheckInDndAndCheckOut)
{
    pid_t phone = sipp_background("pms_room_phone.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string reply = rest("POST", "/rest/domain/localhost/room/101/checkin",
                             R"({"parameters":[{"name":"name","value":"Doe,John"},)"
                             R"({"name":"email","value":"john@doe.example"},{"name":"dialplan","value":"Office"},)"
                             R"({"name":"credit","value":"10.5"}]})");
    EXPECT_EQ(reply, "{\"status\":\"ok\"}") << err;
    int status = 0;
    // The phone ends 3 s after the last NOTIFY (SIPp counts that wait's
    // end a failed call, so its status tells nothing).
    ASSERT_TRUE(wait_for_exit(phone, status, 100000));
    guard.reaped(phone);
    std::vector<std::string> notifies;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/pms_room_phone.xml.msg")))
        if (m.rfind("NOTIFY ", 0) == 0)
            notifies.push_back(m);
    ASSERT_FALSE(notifies.empty()) << err;
    EXPECT_NE(sip_header(notifies[0], "Event").find("check-sync"), std::string::npos) << notifies[0];

    std::string settings = rest("GET", "/rest/domain/localhost/user_settings/101");
    for (const char* want : { "\"display_name\":\"Doe\"", "\"first_name\":\"John\"",
                              "\"email_address\":\"john@doe.example\"", "\"dial_plan\":\"1\"", "\"credit\":\"15.75\"",
                              "\"euse\":\"hotel\"" })
        EXPECT_NE(settings.find(want), std::string::npos) << want << "\n" << settings;
    std::string log = change_log();
    for (const char* want : { "Setting name from ActionURL", "Setting email from ActionURL",
                              "Setting dialplan from ActionURL", "Add credit from ActionURL" })
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;

    // Do not disturb: 100's call ends busy.
    EXPECT_EQ(rest("POST", "/rest/domain/localhost/room/101/setdnd"), "{\"status\":\"ok\"}");
    EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 30s -s 101 -trace_msg -message_file '" + dir + "/dnd_call.msg'"),
              0)
        << report("attendant_caller_fails.xml");
    bool busy = false;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/dnd_call.msg")))
        busy = busy || m.rfind("SIP/2.0 486", 0) == 0;
    EXPECT_TRUE(busy) << read_file(dir + "/dnd_call.msg");

    // Plans the domain does not have, another tenant's among them.
    EXPECT_EQ(rest("PUT", "/rest/domain/localhost/room/101/checkin",
                   R"({"parameters":[{"name":"dialplan","value":"Staff"},{"name":"dialplan","value":"Nowhere"}]})"),
              "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Requested dial plan not found.\"},"
              "{\"reason\":\"Requested dial plan not found.\"}]}");
    EXPECT_NE(rest("GET", "/rest/domain/localhost/user_settings/101").find("\"dial_plan\":\"1\""), std::string::npos);

    // Check-out: the guest is gone, the phone's credentials stay.
    EXPECT_EQ(rest("POST", "/rest/domain/localhost/room/101/checkout"), "{\"status\":\"ok\"}");
    settings = rest("GET", "/rest/domain/localhost/user_settings/101");
    for (const char* gone : { "Doe", "John", "john@doe.example", "\"dnd\":\"true\"" })
        EXPECT_EQ(settings.find(gone), std::string::npos) << gone << "\n" << settings;
    EXPECT_NE(settings.find("\"euse\":\"hotel\""), std::string::npos) << settings;
    EXPECT_NE(access((dir + "/messages/1.xml").c_str(), F_OK), 0);
    // The server side removes the file after the row.
    for (int i = 0; i < 300 && access((dir + "/recordings/msg1.wav").c_str(), F_OK) == 0; i++)
        read_until(d.err_fd, err, "\x01never", 1, 100);
    EXPECT_NE(access((dir + "/recordings/msg1.wav").c_str(), F_OK), 0);
    EXPECT_NE(change_log().find("Reset extension"), std::string::npos);
    EXPECT_EQ(sipp("call_register.xml", "called.csv", called, uas_port, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
}

} // namespace
