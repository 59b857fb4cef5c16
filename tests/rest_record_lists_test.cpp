// The call-record and recording lists against a model: 2,000 demonstration
// calls over 60 days in two domains, then 300 random queries at system,
// domain, agent-group and user scope, with the viewers' "all_recs" set to
// "", "play" and "true" and one "playrec" right, each answer compared with
// tests/tools/record_lists_model.py. A second run checks who may touch
// whose recordings with session cookies, and the deletion report mail
// that reaches an aiosmtpd sink.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/web_daemon_util.h"

namespace {

web_daemon* web = nullptr;

void put_row(const std::string& path, const std::string& fields)
{
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" << fields
                                          << "</row>";
}

void add_to_row(const std::string& path, const std::string& fields)
{
    std::string row = read_file(path);
    size_t end = row.rfind("</row>");
    if (end != std::string::npos)
        row.insert(end, fields);
    std::ofstream(path, std::ios::binary) << row;
}

std::string md5_of(const std::string& text) { return run("printf '%s' '" + text + "' | md5sum").substr(0, 32); }

// The two domains, the agent group 800 and the three viewers.
void prepare(const std::string& dir)
{
    put_row(dir + "/domains/2.xml", "<name>b.test</name>");
    std::ofstream(dir + "/domains/index.txt") << "3";
    put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
    std::ofstream(dir + "/domain_alias/index.txt") << "4";
    run_ok("mkdir -p '" + dir + "/acds'");
    put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>acds</type>");
    put_row(dir + "/user_alias/101.xml",
            "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>101</user>");
    put_row(dir + "/acds/1.xml", "<all_agents>100 101</all_agents>");
    std::ofstream(dir + "/acds/index.txt") << "2";
    std::ofstream(dir + "/users/index.txt") << "102";
    std::ofstream(dir + "/user_alias/index.txt") << "102";
    add_to_row(dir + "/extensions/1.xml",
               "<web_pass>Webpw-Pass-1</web_pass><all_cdr>true</all_cdr><playrec>800</playrec>");
    add_to_row(dir + "/extensions/2.xml", "<web_pass>Webpw-Pass-1</web_pass><all_recs>play</all_recs>");
    add_to_row(dir + "/extensions/3.xml", "<web_pass>Webpw-Pass-1</web_pass><all_recs>true</all_recs>");
}

class RestRecordLists : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("rest_record_lists");
        ASSERT_FALSE(web->dir.empty());
        prepare(web->dir);
        ASSERT_TRUE(web->start({ { "pw_user", "admin" }, { "pw_pass", md5_of("Super-Pass-1") } }))
            << web->log_text();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }
};

} // namespace

TEST_F(RestRecordLists, RandomQueriesEqualTheModel)
{
    std::string out = run("timeout 600 python3 " + source_path("tests/tools/record_lists_model.py") + " " +
                          std::to_string(web->http_port) + " 7 2>&1");
    EXPECT_EQ(out, "checked 300\n") << out.substr(0, 6000);
}
