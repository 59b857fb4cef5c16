// The forwarding, redirection and hot-desking dialogues on a star-code
// call: the keys, what is stored and logged, and what the caller hears.
#include "features/starcodes/starcode_test_util.h"

#include "features/starcodes/redirection.h"
#include "net/access_list.h"

namespace {

using namespace starcode_test;

class Forwarding : public fixture {};

TEST_F(Forwarding, KeyedNumberIsStoredAndSpokenBack)
{
    process("*71");
    EXPECT_EQ(heard(), said{ "$a/code_cfae.wav" });
    // Keying while the question plays stops it; "#" stores as keyed.
    key("2");
    EXPECT_EQ(column(cobjs_is), "cfae1");
    EXPECT_EQ(heard(), said{ "stop" });
    key("01#");
    EXPECT_EQ(setting(caller, "cfa"), "201");
    EXPECT_EQ(last_change(caller), "Call forward to 201");
    EXPECT_EQ(column(cobjs_is), "cfae2");
    said spoken = heard();
    for (int i = 0; i < 3; i++) {
        played_out();
        said more = heard();
        spoken.insert(spoken.end(), more.begin(), more.end());
    }
    EXPECT_EQ(spoken, (said{ "$a/code_cf2.wav", "$a/bi_2.wav", "$a/bi_0.wav", "$a/bi_1.wav" }));
    played_out();
    EXPECT_EQ(heard(), said{ "486" });
}

TEST_F(Forwarding, StarErasesThenSwitchesOff)
{
    set_account_setting(caller, S("cfb"), S("300"));
    process("*73");
    played_out();
    for (int i = 0; i < 4; i++)
        played_out();
    EXPECT_EQ(column(cobjs_is), "cfbe1");
    EXPECT_EQ(heard().back(), "$m/noise.wav");
    key("3*");
    EXPECT_EQ(column(cobjs_i1), "");
    EXPECT_EQ(setting(caller, "cfb"), "300");
    key("*");
    EXPECT_EQ(setting(caller, "cfb"), "");
    EXPECT_EQ(last_change(caller), "Clear call forward on busy (*)");
    EXPECT_EQ(column(cobjs_is), "cfbd");
    // "#" with nothing keyed stores an empty target.
    set_account_setting(caller, S("cfa"), S("300"));
    process("*71");
    key("1*#");
    EXPECT_EQ(setting(caller, "cfa"), "");
    EXPECT_EQ(column(cobjs_is), "cfae2");
    EXPECT_EQ(heard().back(), "$a/code_cf2.wav");
}

TEST_F(Forwarding, RedirectionHeadsTheNightLists)
{
    int group = h.add_account("700", "hunts");
    int row = to_int(get(users, group, users_id));
    set(hunts, row, hunts_flag, S("night1"), true, false);
    set(hunts, row, hunts_night, S("300"), true, false);
    EXPECT_EQ(set_redirection(h.domain, caller, group, S("hunts"), S("flag"), S("night"), S("500")), 0);
    set_account_setting(caller, S("predir"), S("*"));
    static const struct {
        const char* destination;
        const char* flag;
        const char* night;
        const char* logged;
    } rows[] = {
        { "500", "#t night1", "500 300", "Setting redirection for 700 in domain pbx.example to 500" },
        { "600", "#t night1", "600 300", "Changing redirection for 700 in domain pbx.example to 600" },
        { "", "night1", "300", "Clearing redirection for 700 in domain pbx.example" },
        // Nothing to remove: unchanged, still counted.
        { "", "night1", "300", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.destination);
        clear_log();
        EXPECT_EQ(set_redirection(h.domain, caller, group, S("hunts"), S("flag"), S("night"),
                                  S(r.destination)),
                  1);
        EXPECT_EQ(cell(hunts, row, hunts_flag), r.flag);
        EXPECT_EQ(cell(hunts, row, hunts_night), r.night);
        if (*r.logged != 0) {
            EXPECT_TRUE(was_logged(r.logged));
        }
    }
    // The dialogue: "*80700", keys, "#"; then "*" removes it again.
    process("*80700");
    key("55#");
    EXPECT_EQ(cell(hunts, row, hunts_night), "55 300");
    EXPECT_EQ(column(cobjs_is), "cfae2");
    process("*80700");
    key("*");
    EXPECT_EQ(cell(hunts, row, hunts_night), "300");
    EXPECT_EQ(column(cobjs_is), "cfad");
    // All groups at once, and an agent group's queue is closed.
    int acd = h.add_account("800", "acds");
    process("*80");
    key("9#");
    EXPECT_EQ(cell(acds, to_int(get(users, acd, users_id)), acds_night), "9");
    EXPECT_EQ(cell(hunts, row, hunts_night), "9 300");
    EXPECT_TRUE(was_logged("Closing ACD 800 and redirect calls to 9"));
}

class HotDesking : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        acl_clear();
        guest = h.add_extension("200");
        set_account_setting(guest, S("mb_pin"), S("4321"));
        ctrl_write_registry(SETTING_MULTIPLE_HOT_DESTKING, S("false"), false);
    }
    void TearDown() override
    {
        acl_clear();
        fixture::TearDown();
    }
    int guest = 0;
};

TEST_F(HotDesking, SeatsClearsAndReplaces)
{
    process("*70");
    EXPECT_EQ(column(cobjs_is), "cfr1");
    key("200");
    EXPECT_EQ(column(cobjs_is), "cfr2");
    key("4321");
    EXPECT_EQ(column(cobjs_is), "cfr3");
    EXPECT_EQ(setting(guest, "cfr"), "100");
    EXPECT_EQ(last_change(guest), "Set host desking to 100");
    EXPECT_EQ(column(cobjs_i2), "");
    // Again: the seat is cleared.
    process("*70");
    key("2004321");
    EXPECT_EQ(column(cobjs_is), "cfr4");
    EXPECT_EQ(setting(guest, "cfr"), "");
    EXPECT_EQ(last_change(guest), "Clear host desking (1)");
    // 300 sits at 100; seating 200 clears 300 first (one seat a phone).
    int third = h.add_extension("300");
    set_account_setting(third, S("cfr"), S("100"));
    process("*70");
    key("2004321");
    EXPECT_EQ(setting(guest, "cfr"), "100");
    EXPECT_EQ(setting(third, "cfr"), "");
    EXPECT_TRUE(was_logged("Hot desking for extension 200 is being replaced"));
    // With several seats allowed 300 keeps its seat.
    ctrl_write_registry(SETTING_MULTIPLE_HOT_DESTKING, S("true"), false);
    set_account_setting(guest, S("cfr"), S(""));
    set_account_setting(third, S("cfr"), S("100"));
    process("*70");
    key("2004321");
    EXPECT_EQ(setting(third, "cfr"), "100");
    EXPECT_TRUE(was_logged("Extension 200 sets hot desking to 100"));
    // The phone's own extension is cleared without a PIN.
    set_account_setting(caller, S("cfr"), S("101"));
    process("*70");
    key("100");
    EXPECT_EQ(column(cobjs_is), "cfr4");
    EXPECT_EQ(setting(caller, "cfr"), "");
    // An extension without a PIN cannot be seated.
    process("*70");
    key("101");
    EXPECT_EQ(column(cobjs_is), "cfr5");
    EXPECT_TRUE(was_logged("Extension 101 has no PIN, hot desking not possible for that account"));
}

// Seating takes another extension's calls, so PIN guesses are limited as
// the mailbox PIN's: the domain's tolerated count, then the wrong-PIN
// prompt once more and the call ends.
TEST_F(HotDesking, WrongPinsPastTheLimitEndTheCall)
{
    set(domains, h.domain, domains_mb_fail_count, S("2"), true, false);
    process("*70");
    key("200");
    key("1111");
    EXPECT_EQ(column(cobjs_is), "cfr6");
    played_out();
    played_out();
    EXPECT_EQ(column(cobjs_is), "cfr2");
    key("2222");
    EXPECT_EQ(column(cobjs_is), "cfr6");
    played_out();
    played_out();
    heard();
    key("3333");
    EXPECT_EQ(column(cobjs_is), "cfr6");
    EXPECT_TRUE(was_logged(
        "Hot desking: Too many wrong PINs for extension 200 from 127.0.0.1, call ended"));
    // Keys no longer count, even the right PIN.
    key("4321");
    EXPECT_EQ(setting(guest, "cfr"), "");
    played_out();
    played_out();
    EXPECT_EQ(heard().back(), "486");
}

} // namespace
