// A domain's action URLs, emergency locations, SMS numbers and credit over
// REST on the running daemon, asked with curl as a system administrator
// ("sysop") and as the administrator of domain 1 ("aadmin"), on a copy of
// the one-domain fixture with a second domain b.test that has a location
// of its own, SMS numbers on 100 and 101 and a conversation fixture in
// "chist" (an unread one on 101's number):
// - the twelve action-URL columns round-trip; another column in the list
//   changes nothing; a loopback or file URL is refused and nothing stored;
// - a location is created and listed, b.test's location cannot be given
//   to an extension, and an extension without one shows the default;
// - the SMS list in number order with its unread flags;
// - credit: 403 for aadmin; set, add with "add" the string "true", the
//   boolean replaces; a month without readouts is "false"; an unknown
//   account 404.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

using answer = http_answer;

const char* const action_columns[] = {
    "acturl_call",    "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
    "acturl_dnd",     "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
    "acturl_newcall", "acturl_connect",    "acturl_mailbox",     "notification_url",
};

class RestDomainServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl"))
            return;
        web = new web_daemon("rest_domain_services");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/locations' '" + dir + "/chist'"));
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>Sysop-Pass-1</password>");
        put_row(dir + "/admins/2.xml", "<name>aadmin</name><domain>1</domain><password>Aadmin-Pass-1</password>");
        std::ofstream(dir + "/admins/index.txt") << "3";
        put_row(dir + "/domains/2.xml", "<name>b.test</name>");
        std::ofstream(dir + "/domains/index.txt") << "3";
        put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
        std::ofstream(dir + "/domain_alias/index.txt") << "4";
        put_row(dir + "/locations/1.xml", "<domain>2</domain><name>B office</name><street>Elm 5</street>");
        std::ofstream(dir + "/locations/index.txt") << "2";
        ASSERT_TRUE(add_columns(dir + "/users/1.xml", "<sani>+15550199</sani>"));
        ASSERT_TRUE(add_columns(dir + "/users/2.xml", "<sani>+15550101</sani>"));
        put_row(dir + "/chist/1.xml", "<e>+15550101</e><r>false</r>");
        put_row(dir + "/chist/2.xml", "<e>+15550101</e><r>true</r>");
        put_row(dir + "/chist/3.xml", "<e>+15550199</e><r>false</r>");
        std::ofstream(dir + "/chist/index.txt") << "4";
        ASSERT_TRUE(web->start()) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl missing";
    }
    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " -u '" + who + ":" + (who == "sysop" ? "Sysop-Pass-1" : "Aadmin-Pass-1") +
                           "' ";
        return web->json_request(args, path, body);
    }
    static web_daemon* web;
    static std::string dir;
};

web_daemon* RestDomainServices::web = nullptr;
std::string RestDomainServices::dir;

TEST_F(RestDomainServices, ActionUrlsRoundTripAndInternalTargetsAreRefused)
{
    std::string settings;
    for (const char* name : action_columns)
        settings += std::string(settings.empty() ? "" : ",") + "{\"name\":\"" + name +
                    "\",\"value\":\"https://hooks.example.com/" + name + "\"}";
    std::string body = "{\"table\":\"domains\",\"settings\":[" + settings +
                       ",{\"name\":\"max_extensions\",\"value\":\"1\"}]}";
    answer a = as("aadmin", "POST", "/rest/domain/localhost/actionurl_settings", body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
    a = as("aadmin", "GET", "/rest/domain/localhost/actionurl_settings");
    EXPECT_EQ(a.body, "{\"table\":\"domains\",\"settings\":[" + settings + "]}");
    std::string domain_row = read_file(dir + "/domains/1.xml");
    EXPECT_EQ(domain_row.find("max_extensions"), std::string::npos) << domain_row;

    for (const char* target : { "http://127.0.0.1/x", "file:///etc/passwd" }) {
        SCOPED_TRACE(target);
        a = as("aadmin", "PUT", "/rest/domain/localhost/actionurl_settings",
               std::string("{\"table\":\"domains\",\"settings\":[{\"name\":\"acturl_call\",\"value\":\"") + target +
                   "\"}]}");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(read_file(dir + "/domains/1.xml"), domain_row);
    }
}

TEST_F(RestDomainServices, LocationsStayInTheirDomain)
{
    answer a = as("aadmin", "POST", "/rest/domain/localhost/locations",
                  R"({"name":"HQ","street":"Main 1","active":"true"})");
    EXPECT_EQ(a.body, "true");
    a = as("aadmin", "GET", "/rest/domain/localhost/locations");
    EXPECT_EQ(a.body.rfind("[{\"id\":\"2\",\"name\":\"HQ\",\"user\":\"\",", 0), 0u) << a.body;
    EXPECT_NE(a.body.find("\"active\":true}]"), std::string::npos) << a.body;
    // b.test's location is not for an extension here.
    a = as("aadmin", "POST", "/rest/domain/localhost/location", R"({"user":"100","loc":"1"})");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(as("aadmin", "DELETE", "/rest/domain/localhost/locations?id=1").status, 404);
    // 100 has none of its own: the default.
    a = as("aadmin", "GET", "/rest/domain/localhost/location");
    EXPECT_NE(a.body.find("{\"user\":\"100\",\"options\":[{\"id\":\"2\",\"name\":\"HQ\"}],\"locid\":\"2\","
                          "\"locname\":\"HQ\",\"comment\":\"\",\"street\":\"Main 1\""),
              std::string::npos)
        << a.body;
    EXPECT_EQ(a.body.find("Elm 5"), std::string::npos);
    EXPECT_EQ(as("aadmin", "GET", "/rest/system/location?sync=1").status, 403);
    a = as("sysop", "GET", "/rest/system/location?sync=1");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
}

TEST_F(RestDomainServices, SmsNumbersAndCredit)
{
    answer a = as("aadmin", "GET", "/rest/domain/localhost/sms");
    EXPECT_EQ(a.body, "[{\"number\":\"+15550101\",\"account\":\"101\",\"unread\":true},"
                      "{\"number\":\"+15550199\",\"account\":\"100\",\"unread\":false}]");
    EXPECT_EQ(as("aadmin", "GET", "/rest/system/sms").status, 403);

    EXPECT_EQ(as("aadmin", "GET", "/rest/domain/localhost/credit").status, 403);
    EXPECT_EQ(as("sysop", "POST", "/rest/domain/localhost/credit?account=100", R"({"value":"5.25"})").body, "true");
    EXPECT_EQ(as("sysop", "POST", "/rest/domain/localhost/credit?account=100", R"({"value":"10.5","add":"true"})")
                  .body,
              "true");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/credit?account=100").body, "\"15.75\"");
    EXPECT_EQ(as("sysop", "POST", "/rest/domain/localhost/credit?account=100", R"({"value":"2","add":true})").body,
              "true");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/credit?account=100").body, "\"2\"");
    EXPECT_EQ(as("sysop", "POST", "/rest/domain/localhost/credit", R"({"value":"ten"})").status, 400);
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/credit").body, "\"\"");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/credit?month=1&year=2020").body, "false");
    EXPECT_EQ(as("sysop", "GET", "/rest/domain/localhost/credit?account=999").status, 404);
}

} // namespace
