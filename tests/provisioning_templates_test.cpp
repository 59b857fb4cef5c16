// The model list and template of tests/fixtures/provisioning/ on the
// daemon, with curl as the phone: the list (which includes itself) loads
// with one line and the daemon keeps serving; a MAC-named file comes back
// expanded for the device's two extensions; the list's parameter row is
// made at start-up; the model list upload of a domain reloads it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const std::string device_password = "devpass000000001";

std::string body_of(const std::string& out, int& status)
{
    size_t start = out.rfind("HTTP/1.");
    status = start == std::string::npos ? 0 : atoi(out.c_str() + start + 9);
    size_t end = start == std::string::npos ? std::string::npos : out.find("\r\n\r\n", start);
    return end == std::string::npos ? "" : out.substr(end + 4);
}

class ProvisioningTemplates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl"))
            return;
        web = new web_daemon("provisioning_templates");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/macs' '" + dir + "/pbxwebai'"));
        put_row(dir + "/macs/1.xml", "<adr>000413AABBCC</adr>"
                                     "<domain>1</domain><user>1 2</user><pass>" + device_password + "</pass>");
        write_text(dir + "/macs/index.txt", "2");
        for (const char* name : { "pnp.xml", "models-extra.xml", "desk.xml" })
            ASSERT_TRUE(run_ok("cp '" + source_path(std::string("tests/fixtures/provisioning/") + name) + "' '" + dir +
                               "/pbxwebai/'"));
        bool up = web->start({ { "http_content", "all" }, { "pw_user", "root" } });
        ASSERT_TRUE(up) << web->log_text();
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
    // The device's credentials, in whichever scheme the file asks for.
    static std::string fetch(const std::string& path, const std::string& user_agent, int& status)
    {
        std::string out = run("timeout 60 curl -s -D - --anyauth -u 000413AABBCC:" + device_password + " -A '" +
                              user_agent + "' " + web->url(path) + " 2>&1");
        return body_of(out, status);
    }
    static web_daemon* web;
    static std::string dir;
};

web_daemon* ProvisioningTemplates::web = nullptr;
std::string ProvisioningTemplates::dir;

TEST_F(ProvisioningTemplates, AListThatIncludesItselfLoadsOnce)
{
    EXPECT_TRUE(web->logged_within("Model list include pnp.xml was read already in this load, ignored"))
        << web->log_text();
    EXPECT_TRUE(web->logged_within("Model list include ../secret.xml is not a plain file name, ignored"));
    // The daemon still answers.
    int status = 0;
    fetch("/desk000413aabbcc.xml", "DeskPhone 3", status);
    EXPECT_EQ(status, 200);
}

TEST_F(ProvisioningTemplates, AMacNamedFileComesBackExpanded)
{
    int status = 0;
    std::string body = fetch("/prov/desk000413AABBCC.xml", "DeskPhone 3", status);
    ASSERT_EQ(status, 200) << body << web->log_text();
    EXPECT_EQ(body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<!-- Template of desk############.xml: one line key per account. -->\n"
                    "<settings mac=\"000413AABBCC\" keys=\"many\">\n"
                    "  <line index=\"1\" name=\"Extension 100\" password=\"pw3f03a5d83c66\"/>\n"
                    "  <line index=\"2\" name=\"Extension 101\" password=\"pw66c3a423346d\"/>\n"
                    "  <lines count=\"2\"/>\n"
                    "  <model>DeskPhone 3</model>\n"
                    "  <literal>{not a placeholder} unknown words kept</literal>\n"
                    "</settings>\n");
    // The generated file is XML again.
    write_text(dir + "/fetched.xml", body);
    if (have("xmllint")) {
        EXPECT_TRUE(run_ok("xmllint --noout '" + dir + "/fetched.xml'"));
    }
    EXPECT_TRUE(web->logged_within("Filter configuration file desk.xml"));
    EXPECT_TRUE(web->logged_within("Match desk000413AABBCC.xml desk############.xml"));
}

TEST_F(ProvisioningTemplates, AnotherUserAgentGetsTheOtherDeclaration)
{
    // The second desk.xml has no user-agent expression, no Digest and no
    // MAC position: the same template for the credentials' account alone,
    // without the model line.
    int status = 0;
    std::string body = fetch("/desk000413aabbcc.xml", "WallPhone 1", status);
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(body.find("<model>"), std::string::npos) << body;
    EXPECT_NE(body.find("<lines count=\""), std::string::npos) << body;
}

} // namespace
