// The matcher on a domain with the default codes: which feature each code
// reaches (in a domain without calls), the order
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
        { "*63", "unavail", "" },                { "*91123", "white", "" },
        { "*92123", "black", "" },             { "*50123", "dnc", "" },
        { "*67", "bcide", "" },                 { "*68", "bcidd", "" },
        { "*70", "cfr1", "" },                  { "*59123", "numnotfound", "" },
        { "*607", "cfae", "" },                  { "*72", "cfad", "" },
        { "*74", "cfbd", "" },                  { "*76", "cfnd", "" },
        { "*79", "dndd", "" },                  { "*78", "dnde", "" },
        { "*606", "dndd", "" },                  { "*57", "roomcleaned", "" },
        { "*64", "agent_login", "" },           { "*65", "agent_logout", "" },
        { "*605", "agent_login", "" },          { "*64700", "unavail", "" },
        { "*65700", "unavail", "" },
        { "*605700", "unavail", "" },
        { "*58", "not_allowed", "" },           { "*58101", "not_allowed", "" },
        { "*90", "ie", "" },                    { "*90101", "not_allowed", "" },
        { "*99", "clrvm", "" },                 { "*97", "mailbox", "" },
        { "*6045", "readvm", "" },              { "*98*7", "unavail", "" },
        { "*88", "banoe", "" },                 { "*89", "banod", "" },
        { "*95", "unavail", "" },               { "*96", "vmd", "" },
        { "*80700", "not_allowed", "" },        { "*71201", "cfae2", "" },
        { "*73201", "cfbe2", "" },              { "*75201", "cfne2", "" },
        { "*85", "park_failed", "" },           { "*86", "re", "" },
        { "*53", "unavail", "" },               { "*77201", "unavail", "" },
        { "*52", "unavail", "" },               { "*608", "unavail", "" },
        { "*81101", "unavail", "" },            { "*82101", "unavail", "" },
        { "*83101", "unavail", "" },            { "*62", "wkw", "" },
        { "*61", "credit", "" },                { "*84", "cleanup", "" },
        { "*54", "cm", "" },                    { "*55101", "ob", "" },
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
    EXPECT_EQ(match("*99"), reached("white", ""));
    EXPECT_EQ(last_i1, "9");
    code(domains_code_white, "*91");
    // A blanked code takes nothing.
    code(domains_code_park, "");
    EXPECT_EQ(match("*85"), reached("unavail", ""));
    // One code for on and off toggles by the account's state.
    code(domains_code_dndd, "*78");
    set_account_setting(caller, S("dnd"), S("true"));
    EXPECT_EQ(match("*78"), reached("dndd", ""));
    set_account_setting(caller, S("dnd"), S("false"));
    EXPECT_EQ(match("*78"), reached("dnde", ""));
    // The forwarding toggle is "*71" with its number, or "*72" once set.
    set_account_setting(caller, S("cfa"), S(""));
    clear_log();
    EXPECT_EQ(match("*607201"), reached("cfae2", ""));
    EXPECT_EQ(to_std(get_account_setting(caller, S("cfa"))), "201");
    EXPECT_EQ(match("*607201"), reached("cfad", ""));
    EXPECT_EQ(to_std(get_account_setting(caller, S("cfa"))), "");
    // A code set to a short prefix takes everything behind it.
    code(domains_code_cfae, "*7");
    EXPECT_EQ(match("*7999"), reached("cfae2", ""));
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
        { "always", "", false, "pin" },        { "always", "1234", true, "prerec" },
        { "", "1234", false, "pin" },          { "", "", false, "prerec" },
        { "false", "1234", false, "prerec" },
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
