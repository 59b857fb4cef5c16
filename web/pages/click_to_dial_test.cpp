/*
 * Replaces the four web_service_hooks that click-to-dial uses with fakes that append a text line
 * per call, and compares the list with the expected order of start, starter and destroy. The fakes
 * are lambdas without captures, so the list and the starters' result live in function statics that
 * SetUp resets. The cases cover a completed start, one that the starter fails, numbers that are
 * not the account's, and a missing hook.
 */
#include "web/pages/click_to_dial.h"

#include <gtest/gtest.h>

#include "calls/web_services.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "web/server/web_test_util.h"

// The service call's starters are the features'; here they are recorders,
// so what the entry points hand them is read back. The call itself rings
// real phones in tests/click_to_dial_test.cpp.
namespace {

using web_test::WebTest;

std::vector<std::string>& steps()
{
    static std::vector<std::string> list;
    return list;
}
// What the fake starters return; false plays a starter that could not start the call.
bool& starts()
{
    static bool ok = true;
    return ok;
}
// The fakes only compare it and never dereference it, so any non-null value will do; null would
// read as a start that made no call.
caller_leg* const fake_view = reinterpret_cast<caller_leg*>(0x10);

class ClickToDial : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Copied before the fakes go in, since web_service_hooks is shared beyond this fixture and
        // TearDown has to put the old hooks back.
        saved = web_service_hooks;
        steps().clear();
        starts() = true;
        user = account("40");
        // A second name of the same account.
        create_user(domain, user, { S("4711") }, S("extensions"), 1, 1);
        // Gives 41 an owner, so that its refusal below is for belonging to somebody else and not
        // for being unknown.
        other = account("41");
        web_service_hooks.caller_start_call = [](caller_leg*& view, int account, const str& from, const str& to,
                                                 const str& tag) {
            steps().push_back("start " + std::to_string(account) + " " + to_std(from) + " " + to_std(to) + " " +
                              to_std(tag));
            view = fake_view;
        };
        web_service_hooks.click_to_dial = [](caller_leg* view, const str& destination, const str& number,
                                             const str& caller_id, int seconds) {
            steps().push_back(std::string(view == fake_view ? "c2d " : "c2d(bad view) ") + to_std(destination) +
                              " " + to_std(number) + " [" + to_std(caller_id) + "] " + std::to_string(seconds));
            return starts();
        };
        web_service_hooks.click_to_dial_for_user = [](caller_leg*, const str& destination, const str& number,
                                                      const str& caller_id, int seconds) {
            steps().push_back("c2d2 " + to_std(destination) + " " + to_std(number) + " [" + to_std(caller_id) +
                              "] " + std::to_string(seconds));
            return starts();
        };
        web_service_hooks.caller_leg_destroy = [](caller_leg* view) {
            steps().push_back(view == fake_view ? "destroy" : "destroy(bad view)");
        };
    }
    void TearDown() override
    {
        web_service_hooks = saved;
        WebTest::TearDown();
    }
    web_services saved;
    int user = 0;
    int other = 0;
};

TEST_F(ClickToDial, StartsTheServiceCallOfTheKind)
{
    // ACC stands for the account's row id, known only at run time. For number 40 the steps are the
    // start with both URIs and the tag, the starter with destination, number, caller id in
    // brackets and 20 seconds, then destroy.
    static const struct {
        const char* what;
        bool prompt;
        const char* number;
        bool starts;
        std::vector<std::string> steps;
    } rows[] = {
        { "prompt", true, "40", true,
          { "start ACC <sip:40@pbx.example> <sip:0301234@pbx.example> abcdef01@pbx", "c2d 0301234 40 [99] 20",
            "destroy" } },
        { "no prompt, another alias", false, "4711", true,
          { "start ACC <sip:4711@pbx.example> <sip:0301234@pbx.example> abcdef01@pbx", "c2d2 0301234 4711 [99] 20",
            "destroy" } },
        // The starter logged and hung up; the view still goes back.
        { "start fails", false, "40", false,
          { "start ACC <sip:40@pbx.example> <sip:0301234@pbx.example> abcdef01@pbx", "c2d2 0301234 40 [99] 20",
            "destroy" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        steps().clear();
        starts() = row.starts;
        bool (*entry)(const str&, int, const str&, const str&, const str&) =
            row.prompt ? click_to_dial_call : click_to_dial_call_no_prompt;
        // This ties the entry point's result to the starter's. The list is then compared whole, so
        // a missing destroy after a failed start shows too.
        EXPECT_EQ(entry(S("abcdef01@pbx"), user, str_from_cstr(row.number), S("0301234"), S("99")), row.starts);
        std::vector<std::string> want;
        for (std::string line : row.steps) {
            size_t at = line.find("ACC");
            if (at != std::string::npos)
                line.replace(at, 3, std::to_string(user));
            want.push_back(line);
        }
        EXPECT_EQ(steps(), want);
    }
}

TEST_F(ClickToDial, RingsOnlyTheAccountsOwnNumbers)
{
    static const struct {
        const char* what;
        int account;        // 1: user, 2: none
        const char* number;
    } rows[] = {
        { "another account's number", 1, "41" },
        { "an outside number", 1, "+4930123456" },
        { "no number", 1, "" },
        { "no account", 2, "40" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        steps().clear();
        clear_log();
        // Account 0 has no name, so its refusal line has nothing between "account " and the comma.
        int who = row.account == 1 ? user : 0;
        EXPECT_FALSE(click_to_dial_call(S("abcdef01@pbx"), who, str_from_cstr(row.number), S("0301234"), S("")));
        EXPECT_FALSE(
            click_to_dial_call_no_prompt(S("abcdef01@pbx"), who, str_from_cstr(row.number), S("0301234"), S("")));
        EXPECT_TRUE(steps().empty());
        std::string name = who == 0 ? "" : "40";
        // Both entry points log the same text one after the other; the log folds a repeat of the
        // last line, so the count is 1.
        EXPECT_EQ(count_logged("Click to dial: " + std::string(row.number) + " is not a number of account " + name +
                               ", call refused"),
                  1);
    }
}

TEST_F(ClickToDial, WithoutServiceCallsTheStartFailsWithTheLine)
{
    static const struct {
        bool prompt;
        const char* line;
    } rows[] = {
        { true, "Click to dial: Initiate new call from 0301234 to 40 failed" },
        { false, "Click to dial: Creating new call for user 40 from 0301234 to 40 failed" },
    };
    // The starters and the destroy hook stay in place: the empty step list shows that they are not
    // reached without a view.
    web_service_hooks.caller_start_call = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        clear_log();
        bool (*entry)(const str&, int, const str&, const str&, const str&) =
            row.prompt ? click_to_dial_call : click_to_dial_call_no_prompt;
        EXPECT_FALSE(entry(S("abcdef01@pbx"), user, S("40"), S("0301234"), S("")));
        EXPECT_TRUE(was_logged(row.line));
        EXPECT_TRUE(steps().empty());
    }
}

} // namespace
