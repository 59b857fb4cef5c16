// The failover watchdog's states, its settings file and REST documents.
// Check requests go to URLs without a host (the HTTP client refuses them
// with a line and never completes); the test hands each completion in
// itself, with the request's generation.
#include "services/failover.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calls/control/call_hooks.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "core/store_hooks.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

void write_settings(const std::string& text) { std::ofstream("telsrvd-failover.xml", std::ios::trunc) << text; }

int loads = 0;
std::vector<std::string> actions;
void count_load() { loads++; }
void record_action(int domain, const str& url, const std::vector<str_pair>&)
{
    actions.push_back(std::to_string(domain) + " " + to_std(url));
}

class Failover : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("failover_scratch");
        fs::create_directories("failover_scratch");
        fs::current_path("failover_scratch");
        log_capture_all();
        failover_settings = failover_config();
        failover_failure_count = 0;
        loads = 0;
        actions.clear();
        saved_load = store_hooks.load_database;
        saved_action = call_hooks.send_action_url;
        store_hooks.load_database = count_load;
        call_hooks.send_action_url = record_action;
        failover_load_config(); // no file: starting, settings kept
    }
    void TearDown() override
    {
        failover_settings = failover_config();
        failover_schedule_check();
        store_hooks.load_database = saved_load;
        call_hooks.send_action_url = saved_action;
        std::filesystem::current_path("..");
    }
    // One check: the timer's request, then its answer.
    void check(int status)
    {
        failover_check_timer();
        failover_check_result(failover_request_generation(), status);
    }
    void configure(const char* failures)
    {
        failover_set_config(from_std(std::string("{\"interval\":\"30\",\"failures\":\"") + failures +
                                     "\",\"primary\":\"primary\",\"validate\":\"reference\"}"));
    }
    static std::string state() { return to_std(failover_state_json()); }
    void (*saved_load)() = nullptr;
    decltype(call_hooks.send_action_url) saved_action = nullptr;
};

TEST_F(Failover, InitialDocument)
{
    EXPECT_EQ(state(), "{\"interval\":0,\"failures\":5,\"primary\":\"\",\"validate\":\"\",\"actionurl\":{},"
                       "\"state\":\"starting\"}");
    EXPECT_FALSE(failover_configured());
    EXPECT_TRUE(failover_not_taken_over());
}

TEST_F(Failover, FiveFailuresThenTheReferenceDecides)
{
    configure("5");
    EXPECT_TRUE(failover_configured());
    check(200);
    EXPECT_TRUE(was_logged("Primary server is available, starting to monitor"));
    EXPECT_NE(state().find("\"state\":\"waiting\""), std::string::npos);
    for (int i = 1; i <= 4; i++)
        check(i % 2 ? 408 : 500);
    for (int i = 1; i <= 4; i++) {
        EXPECT_TRUE(was_logged("Primary host check failed " + std::to_string(i) + "/5"));
    }
    EXPECT_NE(state().find("\"state\":\"waiting\""), std::string::npos);
    // A reachable primary between failures starts the count again.
    check(404);
    EXPECT_EQ(failover_failure_count, 0);
    for (int i = 0; i < 5; i++)
        check(408);
    EXPECT_TRUE(was_logged("Primary host check failed, starting to verify with reference server"));
    EXPECT_NE(state().find("\"state\":\"verifying\""), std::string::npos);
    // The reference fails too: the fault is ours, back to watching.
    check(500);
    EXPECT_TRUE(was_logged("Reference host check failed, no failover action triggered"));
    EXPECT_NE(state().find("\"state\":\"waiting\""), std::string::npos);
    clear_log();
    check(408);
    EXPECT_TRUE(was_logged("Primary host check failed 1/5"));
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(actions.empty());
}

TEST_F(Failover, TakeOverLoadsAndSendsTheAction)
{
    failover_set_config(S("{\"interval\":\"10\",\"failures\":\"1\",\"actionurl\":{\"url\":\"http://x/\",\"n\":5}}"));
    EXPECT_NE(state().find("\"actionurl\":{\"n\":\"\",\"url\":\"http://x/\"}"), std::string::npos) << state();
    // A primary that never answered goes straight to verifying; 503 from
    // the reference is an answer.
    check(408);
    EXPECT_NE(state().find("\"state\":\"verifying\""), std::string::npos);
    check(503);
    EXPECT_TRUE(was_logged("Reference host check succeeded, starting failover"));
    EXPECT_FALSE(failover_not_taken_over());
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], "0 {\"n\":\"\",\"url\":\"http://x/\"}");
    // After the take-over the timer only logs.
    int before = failover_request_generation();
    clear_log();
    failover_check_timer();
    EXPECT_TRUE(was_logged("Check failover"));
    EXPECT_EQ(failover_request_generation(), before);
    failover_check_result(before, 500);
    EXPECT_FALSE(failover_not_taken_over());
}

TEST_F(Failover, FailuresOfZeroOrLessVerifyAtOnce)
{
    for (const char* failures : { "0", "-3", "1" }) {
        SCOPED_TRACE(failures);
        failover_load_config();
        configure(failures);
        check(500);
        EXPECT_NE(state().find("\"state\":\"verifying\""), std::string::npos) << state();
    }
}

TEST_F(Failover, ALateAnswerIsIgnored)
{
    configure("1");
    failover_check_timer();
    int primary_request = failover_request_generation();
    failover_check_result(primary_request, 500); // -> verifying
    failover_check_timer();                      // asks the reference
    // The primary's check answering again, late: no take-over.
    failover_check_result(primary_request, 200);
    EXPECT_TRUE(failover_not_taken_over());
    EXPECT_NE(state().find("\"state\":\"verifying\""), std::string::npos);
    EXPECT_EQ(loads, 0);
}

TEST_F(Failover, TheFileKeepsTheSettingsForTheOwnerOnly)
{
    failover_set_config(S("{\"interval\":30,\"failures\":\"3\",\"primary\":\"http://a/?x=1&y=\\\"2\\\"\","
                          "\"validate\":\"http://ref/\",\"actionurl\":{\"url\":\"http://h/?a&b\",\"pass\":\"s\\\"<\"}}"));
    // A number for the interval is ignored.
    EXPECT_NE(state().find("\"interval\":0,\"failures\":3"), std::string::npos) << state();
    std::string file = read_whole("telsrvd-failover.xml");
    EXPECT_EQ(file, "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>0</Interval>\n  <Failures>3</Failures>\n"
                    "  <Primary>http://a/?x=1&amp;y=&quot;2&quot;</Primary>\n  <Validate>http://ref/</Validate>\n"
                    "  <ActionUrl>{&quot;pass&quot;:&quot;s\\&quot;&lt;&quot;,&quot;url&quot;:&quot;http://h/?a&amp;b"
                    "&quot;}</ActionUrl>\n</Failover>\n");
    struct stat st;
    ASSERT_EQ(stat("telsrvd-failover.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Read back unchanged.
    std::string before = state();
    failover_settings = failover_config();
    failover_load_config();
    EXPECT_EQ(state(), before);
    // A file that is not XML gives no elements: failover off, texts kept.
    write_settings("<Failover><Interval>9");
    failover_load_config();
    EXPECT_NE(state().find("\"interval\":0,\"failures\":0,\"primary\":\"http://a/"), std::string::npos) << state();
}

TEST_F(Failover, SwitchedOffBeforeTheTakeOverStaysPassiveTillTheNextStart)
{
    write_settings("<?xml version=\"1.0\"?>\n<Failover><Interval>20</Interval></Failover>\n");
    failover_load_config();
    EXPECT_TRUE(failover_configured());
    failover_set_config(S("{\"interval\":\"0\"}"));
    EXPECT_TRUE(was_logged("Clear failover checking"));
    // The tables were never loaded: still passive.
    EXPECT_TRUE(failover_configured());
    EXPECT_TRUE(failover_not_taken_over());
    // At the next start the file says off.
    failover_load_config();
    EXPECT_FALSE(failover_configured());
}

} // namespace
