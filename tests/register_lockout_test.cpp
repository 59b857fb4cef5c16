// When a phone's address is blacklisted, against the built daemon: a
// REGISTER repeated before its 401 arrives (one transaction, twenty
// datagrams) is a request for the challenge, not a wrong password; ten
// registrations with a wrong password (SIPp) block the address, the block
// shows in /rest/system/access and is lifted there (curl), after which the
// address is answered again.
#include <gtest/gtest.h>

#include "tests/sip_call_fixture.h"
#include "tests/web_daemon_util.h"

TEST(RegisterLockout, RetransmissionsAreNoFailuresWrongPasswordsBlockUntilLifted)
{
    if (!have("sipp") || !have("curl"))
        GTEST_SKIP() << "sipp or curl missing";
    web_daemon web("register_lockout");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/admins'"));
    put_rest_admins(web.dir);
    int sip_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "blacklist_attempts", "10" } }))
        << web.log_text();
    std::string sysop = "-u '" + rest_admin_login("sysop") + "' ";

    // One REGISTER transaction, sent twenty times as a phone that never
    // hears the 401 would: each copy is answered, none is held against it.
    int phone_port = 0;
    int phone = udp_on("127.0.0.2", phone_port);
    ASSERT_GE(phone, 0);
    web.guard.fds.push_back(phone);
    // One transaction's REGISTER: branch and Call-ID from id.
    auto reg = [&](const std::string& id) {
        return "REGISTER sip:localhost SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(phone_port) +
               ";branch=z9hG4bK" + id + ";rport\r\nFrom: <sip:101@localhost>;tag=r1\r\n"
               "To: <sip:101@localhost>\r\nCall-ID: " + id + "@127.0.0.2\r\nCSeq: 1 REGISTER\r\n"
               "Contact: <sip:101@127.0.0.2:" + std::to_string(phone_port) +
               ">\r\nExpires: 60\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    send_udp(phone, sip_port, reg("once"));
    std::vector<std::string> first = udp_answers(phone, 20000);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].rfind("SIP/2.0 401 ", 0), 0u) << first[0];
    for (int i = 1; i < 20; i++)
        send_udp(phone, sip_port, reg("once"));
    // A new transaction after them is still answered: nothing blocks the
    // address.
    send_udp(phone, sip_port, reg("again"));
    bool answered = false;
    for (int i = 0; i < 40 && !answered; i++)
        for (const std::string& a : udp_answers(phone, 1000))
            answered = answered || (a.rfind("SIP/2.0 401 ", 0) == 0 && a.find("z9hG4bKagain") != std::string::npos);
    EXPECT_TRUE(answered) << web.log_text();
    EXPECT_EQ(web.log_text().find("The IP address 127.0.0.2"), std::string::npos);
    EXPECT_EQ(web.json_request(sysop, "/rest/system/access").body.find("127.0.0.2"), std::string::npos);

    // Ten registrations with a wrong password from 127.0.0.3 block it.
    credentials c = fixture_user("101");
    ASSERT_FALSE(c.user.empty());
    write_text(web.dir + "/wrong.csv", "SEQUENTIAL\n" + c.user + ";" + c.domain + ";x\n");
    int guesser_port = free_loopback_port(SOCK_DGRAM);
    std::string command = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/call_register.xml' -inf '" + web.dir +
                          "/wrong.csv' -au " + c.user + " -ap 'not-the-password' -i 127.0.0.3 -p " +
                          std::to_string(guesser_port) + " -m 10 -timeout 60s -recv_timeout 3000 -nostdin 127.0.0.1:" +
                          std::to_string(sip_port) + " >'" + web.dir + "/wrong.out' 2>&1";
    EXPECT_NE(system(command.c_str()), 0);
    std::string blocked = "The IP address 127.0.0.3:" + std::to_string(guesser_port) + " has been blacklisted";
    ASSERT_TRUE(web.logged_within(blocked)) << read_file(web.dir + "/wrong.out") << web.log_text();

    http_answer shown = web.json_request(sysop, "/rest/system/access");
    ASSERT_EQ(shown.status, 200);
    size_t entry = shown.body.find("\"adr\":\"127.0.0.3\"");
    ASSERT_NE(entry, std::string::npos) << shown.body;
    size_t mask_at = shown.body.find("\"mask\":", entry);
    ASSERT_NE(mask_at, std::string::npos);
    int mask = atoi(shown.body.c_str() + mask_at + 7);
    size_t port_at = shown.body.find("\"port\":", entry);
    int port = atoi(shown.body.c_str() + port_at + 7);
    http_answer lifted = web.json_request(sysop + "-X DELETE ", "/rest/system/access?adr=127.0.0.3&port=" +
                                                                    std::to_string(port) + "&mask=" +
                                                                    std::to_string(mask) + "&type=udp");
    EXPECT_EQ(lifted.status, 200) << lifted.body;
    EXPECT_EQ(web.json_request(sysop, "/rest/system/access").body.find("\"adr\":\"127.0.0.3\""), std::string::npos);

    // Lifted: the address is answered again.
    int again_port = 0;
    int again = udp_on("127.0.0.3", again_port);
    ASSERT_GE(again, 0);
    web.guard.fds.push_back(again);
    send_udp(again, sip_port,
             "REGISTER sip:localhost SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + std::to_string(again_port) +
                 ";branch=z9hG4bKlifted;rport\r\nFrom: <sip:101@localhost>;tag=l\r\nTo: <sip:101@localhost>\r\n"
                 "Call-ID: lifted@127.0.0.3\r\nCSeq: 1 REGISTER\r\nContact: <sip:101@127.0.0.3:" +
                 std::to_string(again_port) + ">\r\nContent-Length: 0\r\n\r\n");
    std::vector<std::string> after = udp_answers(again, 20000);
    ASSERT_FALSE(after.empty()) << web.log_text();
    EXPECT_EQ(after[0].rfind("SIP/2.0 ", 0), 0u) << after[0];
    EXPECT_EQ(web.stop(), "");
}
