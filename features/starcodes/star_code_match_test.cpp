// The matcher on a domain with the default codes: which feature each code
// reaches (the features not built yet say so in the log), the order
// between overlapping codes, the toggles and the codes that decline.
#include "features/starcodes/star_code_match.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "config/domain_admin.h"
#include "features/starcodes/starcode_leg.h"

namespace {

using namespace control_test;

class StarCodeMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_star_code_defaults(h.domain);
        caller = h.add_extension("100");
        other = h.add_extension("101");
        call = h.add_call("sc@host");
        set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
    }
    // The keyword, and the feature named by the log line "Star code %s: %s
    // is not available" ("" when none was reached).
    std::pair<std::string, std::string> match(const char* dialled, bool trusted = false)
    {
        clear_log();
        starcode_leg v;
        starcode_leg_create(v, call);
        std::string keyword = to_std(match_star_code(v, S(dialled), trusted));
        last_i1 = to_std(v.i1);
        last_i2 = to_std(v.i2);
        last_i3 = to_std(v.i3);
        v.call = 0;
        starcode_leg_destroy(v);
        std::string feature;
        for (const std::string& line : logged_lines()) {
            auto colon = line.find(": ");
            auto tail = line.rfind(" is not available");
            if (line.rfind("Star code ", 0) == 0 && colon != std::string::npos &&
                tail != std::string::npos)
                feature = line.substr(colon + 2, tail - colon - 2);
        }
        return { keyword, feature };
    }
    void code(const table_column& column, const char* value)
    {
        set(domains, h.domain, column, S(value), false, false);
    }

    harness h;
    int caller = 0, other = 0, call = 0;
    std::string last_i1, last_i2, last_i3;
};

using reached = std::pair<std::string, std::string>;

TEST_F(StarCodeMatch, EveryDefaultCodeReachesItsFeature)
{
    set_account_setting(caller, S("barge"), S("*"));
    set_account_setting(caller, S("listen"), S("*"));
    set_account_setting(caller, S("teach"), S("*"));
    static const struct {
        const char* dialled;
        const char* keyword;
        const char* feature;
    } rows[] = {
        { "*63", "unavail", "trace" },           { "*91123", "unavail", "white" },
        { "*92123", "unavail", "black" },        { "*50123", "unavail", "dnc" },
        { "*67", "unavail", "bcide" },           { "*68", "unavail", "bcidd" },
        { "*70", "unavail", "cfr" },             { "*59123", "unavail", "sa" },
        { "*607", "unavail", "cfae" },           { "*72", "unavail", "cfad" },
        { "*74", "unavail", "cfbd" },            { "*76", "unavail", "cfnd" },
        { "*79", "unavail", "dndd" },            { "*78", "unavail", "dnde" },
        { "*606", "unavail", "dnde" },           { "*57", "unavail", "roomcleaned" },
        { "*64", "unavail", "agent_login_all" }, { "*65", "unavail", "agent_logout_all" },
        { "*605", "unavail", "agent_login_all" }, { "*64700", "unavail", "agent_group_login" },
        { "*65700", "unavail", "agent_group_logout" },
        { "*605700", "unavail", "agent_group_toggle" },
        { "*58", "unavail", "play_own_recs" },   { "*58101", "unavail", "play_recs_of" },
        { "*90", "unavail", "intercom" },        { "*90101", "unavail", "intercom_to" },
        { "*99", "unavail", "clrvm" },           { "*97", "unavail", "govm" },
        { "*6045", "unavail", "readvm" },        { "*98", "unavail", "rec" },
        { "*88", "unavail", "banoe" },           { "*89", "unavail", "banod" },
        { "*95", "unavail", "vme" },             { "*96", "unavail", "vmd" },
        { "*80700", "unavail", "cfaa" },         { "*71201", "unavail", "cfae" },
        { "*73201", "unavail", "cfbe" },         { "*75201", "unavail", "cfne" },
        { "*85", "unavail", "park" },            { "*86", "unavail", "retrieve" },
        { "*53", "unavail", "conf" },            { "*77201", "unavail", "transfer" },
        { "*52", "unavail", "cell" },            { "*608", "unavail", "cell" },
        { "*81101", "unavail", "barge" },        { "*82101", "unavail", "teach" },
        { "*83101", "unavail", "listen" },       { "*62", "unavail", "wakeup" },
        { "*61", "unavail", "credit" },          { "*84", "cleanup", "" },
        { "*54", "unavail", "cm" },              { "*55101", "unavail", "ob" },
        // Nothing takes these.
        { "", "unavail", "" },                   { "*", "unavail", "" },
        { "*633", "unavail", "" },               { "123", "unavail", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        EXPECT_EQ(match(r.dialled), reached(r.keyword, r.feature));
    }
}

TEST_F(StarCodeMatch, OrderAndTogglesDecideBetweenCodes)
{
    // An earlier code takes the text first.
    code(domains_code_white, "*9");
    EXPECT_EQ(match("*99"), reached("unavail", "white"));
    code(domains_code_white, "*91");
    // A blanked code takes nothing.
    code(domains_code_park, "");
    EXPECT_EQ(match("*85"), reached("unavail", ""));
    // One code for on and off toggles by the account's state.
    code(domains_code_dndd, "*78");
    set_account_setting(caller, S("dnd"), S("true"));
    EXPECT_EQ(match("*78"), reached("unavail", "dndd"));
    set_account_setting(caller, S("dnd"), S("false"));
    EXPECT_EQ(match("*78"), reached("unavail", "dnde"));
    // The forwarding toggle is "*71" with its number, or "*72" once set.
    set_account_setting(caller, S("cfa"), S(""));
    clear_log();
    EXPECT_EQ(match("*607201"), reached("unavail", "cfae"));
    set_account_setting(caller, S("cfa"), S("300"));
    EXPECT_EQ(match("*607201"), reached("unavail", "cfad"));
    // A code set to a short prefix takes everything behind it.
    code(domains_code_cfae, "*7");
    EXPECT_EQ(match("*7999"), reached("unavail", "cfae"));
}

TEST_F(StarCodeMatch, DeclinedCodeLeavesTheTextToTheNextCode)
{
    code(domains_code_cleanup, "*81");
    // Barge finds no account 999, logs, writes nothing and declines; the
    // clean-up code takes the same text for the caller's own extension.
    EXPECT_EQ(match("*81999"), reached("cleanup", ""));
    EXPECT_TRUE(was_logged("Call barge in to 999 failed, user not found"));
    EXPECT_EQ(last_i1, std::to_string(caller));
    EXPECT_EQ(last_i2, "");
    EXPECT_EQ(last_i3, "");
    // Without permission barge declines as well; the clean-up code then
    // refuses 101 for the same lack of permission.
    EXPECT_EQ(match("*81101"), reached("not_allowed", ""));
    EXPECT_TRUE(was_logged("Call barge in to 101 failed, permission denied"));
    // Nothing after barge: "unavail".
    code(domains_code_cleanup, "*84");
    EXPECT_EQ(match("*81999"), reached("unavail", ""));
}

TEST_F(StarCodeMatch, RecordingCodeAsksForThePinUnlessTrusted)
{
    static const struct {
        const char* enter_pin;
        const char* pin;
        bool trusted;
        const char* keyword;
    } rows[] = {
        { "always", "", false, "pin" },        { "always", "1234", true, "unavail" },
        { "", "1234", false, "pin" },          { "", "", false, "unavail" },
        { "false", "1234", false, "unavail" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.enter_pin) + "/" + r.pin + (r.trusted ? " trusted" : ""));
        code(domains_mb_enter_pin, r.enter_pin);
        set_account_setting(caller, S("mb_pin"), S(r.pin));
        EXPECT_EQ(match("*98*3", r.trusted).first, r.keyword);
        if (std::string(r.keyword) == "pin") {
            EXPECT_EQ(last_i2, "*98*3");
            EXPECT_EQ(last_i1, "");
        }
    }
}

TEST_F(StarCodeMatch, CleanupNamesTheExtensionToReset)
{
    EXPECT_EQ(match("*84101"), reached("not_allowed", ""));
    EXPECT_TRUE(was_logged("Cleaning up of extension 101 failed, permission denied"));
    set_account_setting(caller, S("cleanup"), S("101"));
    EXPECT_EQ(match("*84101"), reached("cleanup", ""));
    EXPECT_EQ(last_i1, std::to_string(other));
    // A name that is no extension: the caller's own.
    EXPECT_EQ(match("*84555"), reached("cleanup", ""));
    EXPECT_EQ(last_i1, std::to_string(caller));
}

} // namespace
