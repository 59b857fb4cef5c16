// Conference bookings over SOAP on the running daemon, on a copy of the
// one-domain fixture with the scheduled room 800 (account 101): curl posts
// the envelopes, a python3-aiosmtpd sink takes the invitation and
// python3-icalendar reads its start against zoneinfo; and the cross-site
// rule on the REST list that removes expired bookings.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "core/shell_test_util.h"
#include "net/tunnel_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

// Drives a live daemon by HTTP and judges it by what it leaves behind: row files in its folder,
// log lines and the mail it hands to a local SMTP sink. One daemon and one sink serve the whole
// suite, so bookings made by one test stay in the shared folder until that test deletes them. The
// envelope helper posts a request and the index helper reduces the answer to a number, which then
// names the row file under schedules. The last test expects an empty list, so it relies on the
// others having removed their bookings.
const char* const ZONE = "America/New_York";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class SoapConference : public ::testing::Test {
protected:
    // Runs once for the suite. The rows must be in place before the daemon starts, and the sink
    // must be listening before the daemon is given its address.
    static void SetUpTestSuite()
    {
        // The import check uses the same interpreter path that later runs the sink and the
        // calendar reader, so a module found here is found there too. Returning early leaves web
        // null, which makes each test skip.
        if (!have("curl") || system("/usr/bin/python3 -c 'import aiosmtpd, icalendar, zoneinfo' >/dev/null 2>&1") != 0)
            return;
        web = new web_daemon("soap_conference");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        // The rows form a chain: alias 800 points at user 101, and that user's type and id point
        // at row 1 of conferences. Bookings carry the account, 101, as their id and not the room's
        // dialled name.
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>conferences</type>");
        // Each index file holds one more than the highest row written beside it, here 102 after
        // row 101.
        write_text(dir + "/users/index.txt", "102");
        put_row(dir + "/user_alias/101.xml",
                "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>101</user>");
        write_text(dir + "/user_alias/index.txt", "102");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/conferences' '" + dir + "/schedules' '" + dir + "/email'"));
        // The zone table from the working folder (the daemon has no copy).
        ASSERT_TRUE(run_ok("cp '" + source_path("core/testdata/timezones.xml") + "' '" + dir + "/email/'"));
        put_row(dir + "/conferences/1.xml", "<name>Board room</name><type>scheduled</type><length>4</length>");
        write_text(dir + "/conferences/index.txt", "2");
        // A booking of 100 that ended in 2001 without a recording.
        put_row(dir + "/schedules/1.xml", "<id>101</id><name>Old</name><start>978300000</start><end>978303600</end>"
                                          "<moderator>1</moderator><mpin>4711</mpin><upin>0815</upin>");
        write_text(dir + "/schedules/index.txt", "2");
        // Row 1 of the extensions is the moderator of the bookings. Its zone is the one the
        // requested clock times are read in, and the invitation test checks against the same
        // constant.
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml",
                                std::string("<tz>") + ZONE + "</tz><email_address>mo@example.test</email_address>"));

        smtp_port = free_loopback_port(SOCK_STREAM);
        sink = new tunnel_test::peer_process();
        sink->interpreter = "/usr/bin/python3";
        sink->script = "features/email/testdata/smtp_peer.py";
        ASSERT_TRUE(sink->start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
        // Waiting for this line keeps the daemon from mailing before the sink accepts connections.
        ASSERT_NE(sink->wait_line("ready"), "");
        ASSERT_TRUE(web->start({ { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                                 { "email_from", "PBX &lt;pbx@example.test&gt;" },
                                 // Files from the working folder's directories (no built-in zones).
                                 { "http_content", "plain" } }))
            << web->log_text();
    }
    // The daemon stops first, so its mail server is there for as long as it runs. The null checks
    // cover a suite that was skipped or only partly set up.
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
        // The pid must be positive: kill with 0 or -1 would signal a whole process group or every
        // process it may reach.
        if (sink != nullptr && sink->pid > 0) {
            kill(sink->pid, SIGTERM);
            int status = 0;
            waitpid(sink->pid, &status, 0);
        }
        delete sink;
        sink = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3-aiosmtpd or python3-icalendar missing";
    }
    // Parameters go into the envelope unescaped, so callers pass finished XML elements. The body
    // travels through one file that each call overwrites, which keeps its quotes away from the
    // shell.
    static std::string soap(const std::string& operation, const std::string& parameters)
    {
        std::string body = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "xmlns:p=\"http://telsrvd.net/pbx\"><soap:Body><p:" +
                           operation + ">" + parameters + "</p:" + operation + "></soap:Body></soap:Envelope>";
        write_text(dir + "/request.xml", body);
        return run("timeout 60 curl -s -H 'Expect:' -H 'Content-Type: text/xml' --data-binary @'" + dir +
                   "/request.xml' " + web->url("/soap") + " 2>&1");
    }
    // Gives the first Index in the answer, or -1 when there is none, as after a failed request. A
    // refused booking answers 0, so callers test for a number above 0 before using it as a row.
    static int index_of(const std::string& answer)
    {
        std::smatch m;
        return std::regex_search(answer, m, std::regex("<Index>(-?[0-9]+)</Index>")) ? std::stoi(m[1]) : -1;
    }
    // The body of the answer is the session id itself, ready to be sent as the session cookie.
    static std::string session(const std::string& query)
    {
        return run("timeout 60 curl -s " + web->url("/test/session?origin=&" + query));
    }

    static web_daemon* web;
    static tunnel_test::peer_process* sink;
    static std::string dir;
    static int smtp_port;
};

web_daemon* SoapConference::web = nullptr;
tunnel_test::peer_process* SoapConference::sink = nullptr;
std::string SoapConference::dir;
int SoapConference::smtp_port = 0;

TEST_F(SoapConference, BookingMailsAnInvitationAtTheModeratorsLocalTime)
{
    // Without participants nothing is booked.
    EXPECT_EQ(index_of(soap("ScheduleConference", "<Domain>localhost</Domain><Extension>100</Extension><Room>800</Room>"
                                                  "<Date>3/15/2027</Date><StartTime>2:30:00 PM</StartTime>"
                                                  "<EndTime>3:30:00 PM</EndTime>")),
              0);
    EXPECT_TRUE(web->logged_within("Invalid SOAP message"));

    std::string answer = soap("ScheduleConference", "<Domain>localhost</Domain><Extension>100</Extension>"
                                                   "<Room>800</Room><Date>3/15/2027</Date>"
                                                   "<StartTime>2:30:00 PM</StartTime><EndTime>3:30:00 PM</EndTime>"
                                                   "<Participants>x@example.test</Participants><Name>Board</Name>");
    int booking = index_of(answer);
    ASSERT_GT(booking, 0) << answer << web->log_text();
    std::string stored = read_file(dir + "/schedules/" + std::to_string(booking) + ".xml");
    for (const char* column : { "<status>pending</status>", "<mod_enter>no_mod</mod_enter>",
                                "<mod_exit>no_change</mod_exit>", "<moderator>1</moderator>", "<id>101</id>" })
        EXPECT_NE(stored.find(column), std::string::npos) << column << "\n" << stored;

    // The other tests' bookings mail other participants.
    std::string rcpt = sink->wait_line("rcpt x@example.test", 1500);
    EXPECT_EQ(rcpt, "rcpt x@example.test") << web->log_text();
    std::string data = sink->wait_line("data ", 1500);
    ASSERT_NE(data, "") << web->log_text();
    std::string mail = dir + "/invitation.eml";
    // The sink prints the message as hex after "data ", five characters that are cut off before
    // decoding.
    write_text(mail, tunnel_test::unhex(data.substr(5)));
    // The script gets the expected start as 24-hour local time, so 2:30 PM becomes 14 30. New York
    // enters daylight time on 14 March 2027, so the right instant is 18:30 UTC; the winter offset
    // would give 19:30.
    std::string read = run("/usr/bin/python3 '" + source_path("tests/tools/ical_start.py") + "' '" + mail + "' " +
                           ZONE + " 2027 3 15 14 30 2>&1");
    EXPECT_NE(read.find("parts 1\n"), std::string::npos) << read;
    EXPECT_NE(read.find("method REQUEST\n"), std::string::npos) << read;
    EXPECT_NE(read.find("start_matches yes "), std::string::npos) << read;

    // The moderator deletes it; another account's request changes nothing.
    EXPECT_EQ(index_of(soap("DeleteConference", "<Id>" + std::to_string(booking) +
                                                    "</Id><Domain>localhost</Domain><Extension>101</Extension>")),
              booking);
    // Both accounts get the booking's number back, so the answer does not show who removed the
    // row; the file does.
    EXPECT_EQ(index_of(soap("DeleteConference", "<Id>" + std::to_string(booking) +
                                                    "</Id><Domain>localhost</Domain><Extension>100</Extension>")),
              booking);
    EXPECT_FALSE(exists(dir + "/schedules/" + std::to_string(booking) + ".xml"));
}

// A booking whose start is already past dials out at once: one call per
// number of "101 102", and a new start dials both again. The scheduler
// logs each call it places. The day is a fixed one in the past, so that no
// wall-clock date (a request just before the moderator's midnight, its
// change just after) moves a start into the future.
TEST_F(SoapConference, DialOutCallsEachNumberAndAgainAtANewStart)
{
    std::string answer = soap("ScheduleConference", "<Domain>localhost</Domain><Extension>100</Extension>"
                                                   "<Room>800</Room><Date>1/4/2021</Date><StartTime>0:00:01</StartTime>"
                                                   "<EndTime>23:59:59</EndTime><Participants>dial@example.test"
                                                   "</Participants><Name>Dial</Name><Numbers>101 102</Numbers>"
                                                   "<Initiate>true</Initiate>");
    int booking = index_of(answer);
    ASSERT_GT(booking, 0) << answer << web->log_text();
    for (const char* number : { "101", "102" })
        EXPECT_TRUE(web->logged_within(std::string("Conference: Dial (100@localhost) calling ") + number + "\n"))
            << number << "\n" << web->log_text();
    // The two numbers are separated by a space, and losing it would show up as one call to 101102.
    EXPECT_EQ(web->log_text().find("calling 101102"), std::string::npos);
    // The start moves by one second, from 0:00:01 to 0:00:02, and stays in the past. Both first
    // calls are already in the log by now, so later lines belong to the change.
    EXPECT_EQ(index_of(soap("ModifyConference", "<Id>" + std::to_string(booking) +
                                                    "</Id><Domain>localhost</Domain><Extension>100</Extension>"
                                                    "<Date>1/4/2021</Date><StartTime>0:00:02</StartTime>")),
              booking);
    for (const char* number : { "101", "102" }) {
        std::string line = std::string("Conference: Dial (100@localhost) calling ") + number + "\n";
        // The wait ends at two or more lines, and the exact comparison after it fails on a third:
        // one call from the booking and one from the change.
        wait_until_true([&] { return count_of(web->log_text(), line) >= 2; }, 20000);
        EXPECT_EQ(count_of(web->log_text(), line), 2) << number << "\n" << web->log_text();
    }
    // Removes the booking from the shared folder, where it would otherwise outlast this test.
    soap("DeleteConference", "<Id>" + std::to_string(booking) + "</Id><Domain>localhost</Domain><Extension>100</Extension>");
}

// Reading this list has a side effect, deleting expired rows, so the order matters: the request
// with a foreign Origin goes first, while the 2001 row still exists to be spared.
TEST_F(SoapConference, ACrossSiteListOfBookingsRemovesNothing)
{
    std::string id = session("level=3&domain=1&id=1");
    ASSERT_FALSE(id.empty());
    std::string path = web->url("/rest/domain/localhost/account/100/list/list_confs");
    // The body is thrown away and curl prints just the status code, so the string compares
    // directly with 403.
    std::string refused = run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -b 'session=" + id +
                              "' -H 'Origin: https://evil.example' " + path);
    EXPECT_EQ(refused, "403");
    EXPECT_TRUE(exists(dir + "/schedules/1.xml"));
    // Same session and address without the Origin header: this time the list is served, and the
    // expired row is deleted instead of listed.
    std::string listed = run("timeout 60 curl -s -b 'session=" + id + "' " + path);
    EXPECT_EQ(listed, "{\"list\":[]}");
    EXPECT_TRUE(web->logged_within("Deleting expired conference Old"));
    EXPECT_FALSE(exists(dir + "/schedules/1.xml"));
}

} // namespace
