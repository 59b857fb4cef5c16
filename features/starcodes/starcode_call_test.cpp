// The star-code call on real call objects and legs: processing a code, the
// PIN question with its limit and time-out, the extension-number states,
// the clean-up confirmation and the hang-up. What the leg is told shows
// in the commands posted to the server side.
#include "features/starcodes/starcode_call.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/presence/registrar.h"
#include "config/domain_admin.h"
#include "features/starcodes/starcode_leg.h"
#include "core/ip_address.h"
#include "net/access_list.h"

namespace {

using namespace control_test;

std::vector<std::string>& notified()
{
    static std::vector<std::string> lines;
    return lines;
}

class StarcodeCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        acl_clear();
        notified().clear();
        dial_service_hooks = dial_service_defaults();
        write_star_code_defaults(h.domain);
        set(domains, h.domain, domains_mb_enter_pin, S("always"), false, false);
        caller = h.add_extension("100");
        other = h.add_extension("101");
        set_account_setting(caller, S("mb_pin"), S("1234"));
        call = h.add_call("sc@host");
        set(cobjs, call, cobjs_type, S("starcode"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
        leg = create_leg(true, S("31"), S("sc@host"), S("<sip:100@pbx.example>"),
                         S("<sip:*98@pbx.example>"), call, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5062"), false, false);
        set(legs, leg, legs_state, S("connected"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        h.commands();
        clear_log();
    }
    void TearDown() override
    {
        registrar_hooks.notify_new_voicemail = nullptr;
        dial_service_hooks = dial_service_defaults();
        acl_clear();
    }

    // One event on a fresh view, as call control runs it.
    template <class F> void event(F f)
    {
        starcode_leg v;
        starcode_leg_create(v, call);
        f(v);
        starcode_leg_destroy(v);
    }
    void process(const char* code, bool trusted = false)
    {
        event([&](starcode_leg& v) { process_star_code(v, S(code), trusted); });
    }
    void key(const char* keys)
    {
        for (const char* k = keys; *k != 0; k++) {
            std::string one(1, *k);
            event([&](starcode_leg& v) { starcode_on_dtmf(v, S(one.c_str())); });
        }
    }
    void played_out() { event([](starcode_leg& v) { starcode_on_play_end(v); }); }

    // What the caller's leg was told since the last look: each prompt item
    // started, "stop" for a stop, "486" for the hang-up.
    std::vector<std::string> heard()
    {
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            std::string d = messaging_test::describe(p);
            bool file = false;
            for (const auto& [c, value] : p.values)
                if (value.find(".wav") != std::string::npos || value.rfind("space", 0) == 0) {
                    // The prompt folder is resolved when posted.
                    out.push_back(value.rfind("audio_en/", 0) == 0 ? "$a/" + value.substr(9) : value);
                    file = true;
                }
            if (!file && d.find("Ok") != std::string::npos)
                out.push_back("stop");
            if (d.find("Busy Here") != std::string::npos)
                out.push_back("486");
        }
        return out;
    }
    std::string column(const table_column& c) { return cell(cobjs, call, c); }

    harness h;
    int caller = 0, other = 0, call = 0, leg = 0;
};

using said = std::vector<std::string>;

TEST_F(StarcodeCall, ProcessingLeavesTheCallerAloneWithTheQuestion)
{
    int second = create_leg(false, S("32"), S("sc@host"), S("<sip:100@pbx.example>"),
                            S("<sip:101@pbx.example>"), call, false);
    set(legs, second, legs_state, S("alerting"), false, false);
    h.advance_ms(1500);
    process("*98");
    EXPECT_TRUE(was_logged("Process star code *98"));
    EXPECT_EQ(cell(legs, second, legs_state), "terminated");
    EXPECT_EQ(column(cobjs_state), "connected");
    EXPECT_EQ(column(cobjs_is), "pin");
    EXPECT_EQ(column(cobjs_i2), "*98");
    EXPECT_EQ(column(cobjs_i4), to_std(format_sec_ms(call_time_now())));
    EXPECT_EQ(column(cobjs_if), "space20");
    said h1 = heard();
    EXPECT_NE(std::find(h1.begin(), h1.end(), "$a/ex_enter_access_code.wav"), h1.end());
}

TEST_F(StarcodeCall, WrongPinAsksAgainAndTheRightOneRunsTheCodeTrusted)
{
    process("*98");
    heard();
    // The first key stops the question; the fourth wrong digit is a wrong PIN.
    key("1");
    EXPECT_EQ(heard(), said{ "stop" });
    key("235");
    EXPECT_EQ(column(cobjs_is), "wrongpin");
    EXPECT_EQ(column(cobjs_i1), "");
    EXPECT_EQ(heard(), said{ "$a/mb_wrong_pin.wav" });
    played_out();
    EXPECT_EQ(heard(), said{ "space10" });
    played_out();
    EXPECT_EQ(column(cobjs_is), "pin");
    EXPECT_EQ(heard(), said{ "$a/ex_enter_access_code.wav" });
    // "#" gives up an entry, "*" starts it again.
    key("12#");
    EXPECT_EQ(column(cobjs_is), "wrongpin");
    key("*");
    EXPECT_EQ(column(cobjs_is), "pin");
    EXPECT_EQ(column(cobjs_i3), "2");
    heard();
    // The right PIN runs "*98" again without the question: the mailbox
    // takes the call to record the greeting. Neither the keys nor the
    // count are left in the call's columns for it.
    key("1234");
    EXPECT_EQ(column(cobjs_type), "mailbox");
    EXPECT_EQ(column(cobjs_is), "greet_prerec");
    EXPECT_EQ(column(cobjs_i1), "");
    EXPECT_EQ(column(cobjs_i2), "");
    EXPECT_EQ(column(cobjs_i3), "");
}

TEST_F(StarcodeCall, TooManyWrongPinsEndTheCallAndCountForTheAddress)
{
    set(domains, h.domain, domains_mb_fail_count, S("2"), false, false);
    process("*98");
    key("0000");
    key("1111");
    EXPECT_FALSE(was_logged("Star code: Too many wrong PINs for account 100 from "
                            "127.0.0.1, call ended"));
    heard();
    key("2222");
    EXPECT_TRUE(was_logged("Star code: Too many wrong PINs for account 100 from "
                           "127.0.0.1, call ended"));
    EXPECT_EQ(heard(), (said{ "stop", "$a/mb_wrong_pin.wav" }));
    // The last prompt plays out whatever is keyed, then the call ends.
    key("1234");
    EXPECT_EQ(heard(), said{});
    played_out();
    played_out();
    EXPECT_EQ(heard(), (said{ "space10", "486" }));
    // Three wrong PINs weigh as three refused INVITE digests.
    EXPECT_EQ(acl_failure_weight(parse_ip_address(S("127.0.0.1"))), 3 * 32);
}

TEST_F(StarcodeCall, AnEmptyPinOpensNothing)
{
    set_account_setting(caller, S("mb_pin"), S(""));
    process("*98");
    key("1234");
    EXPECT_EQ(column(cobjs_is), "pin");
    key("#");
    EXPECT_EQ(column(cobjs_is), "wrongpin");
}

TEST_F(StarcodeCall, QuestionRepeatsUntilItEndsMoreThanTwentySecondsOn)
{
    process("*98");
    std::string entered = column(cobjs_i4);
    for (int64_t at : { 5000, 20999 }) {
        h.advance_ms(at - (at == 5000 ? 0 : 5000));
        played_out();
        played_out();
        EXPECT_EQ(column(cobjs_is), "pin");
        EXPECT_EQ(column(cobjs_i4), entered);  // the same state keeps its start
        said again = heard();
        EXPECT_EQ(again.back(), "$a/ex_enter_access_code.wav");
    }
    h.advance_ms(1);
    played_out();  // "space20" ends
    heard();
    played_out();
    EXPECT_EQ(heard(), said{ "486" });
}

TEST_F(StarcodeCall, ExtensionNumberStates)
{
    static const struct {
        const char* state;
        const char* keys;
        const char* result;
    } rows[] = {
        { "ie", "10", "ie" },            // begins aliases 100 and 101: wait
        { "ie", "9", "not_exist" },
        { "ie", "101", "not_allowed" },  // no "picom" permission
        { "pe", "101", "park_failed" },  // nothing parked
        { "re", "101", "retrieve_failed" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.keys);
        set(cobjs, call, cobjs_is, S(r.state), false, false);
        set(cobjs, call, cobjs_i1, S(""), false, false);
        key(r.keys);
        EXPECT_EQ(column(cobjs_is), r.result);
    }
    // "#" and "*" start the number again.
    set(cobjs, call, cobjs_is, S("ie"), false, false);
    set(cobjs, call, cobjs_i1, S(""), false, false);
    key("10#");
    EXPECT_EQ(column(cobjs_i1), "");
    key("1*");
    EXPECT_EQ(column(cobjs_i1), "");
}

TEST_F(StarcodeCall, CleanupConfirmedResetsTheLampAndHangsUp)
{
    registrar_hooks.notify_new_voicemail = [](int account, int row) {
        notified().push_back(std::to_string(account) + " " + std::to_string(row));
    };
    set_account_setting(caller, S("vm_indicator"), S("2/0 (0/0)"));
    process("*84", true);
    EXPECT_EQ(column(cobjs_is), "cleanup");
    EXPECT_EQ(column(cobjs_i1), std::to_string(caller));
    heard();
    // Keys before "#" leave the extension to reset alone.
    key("1*");
    EXPECT_EQ(column(cobjs_i1), std::to_string(caller));
    key("#");
    // The lamp is told off, then the reset clears the row, the indicator
    // with it.
    EXPECT_EQ(to_std(get_account_setting(caller, S("vm_indicator"))), "");
    EXPECT_EQ(notified(), std::vector<std::string>{ std::to_string(caller) + " 0" });
    EXPECT_EQ(heard(), said{ "486" });
}

TEST_F(StarcodeCall, OnlyTheCallersHangUpEndsTheCall)
{
    int second = create_leg(false, S("32"), S("sc@host"), S("<sip:100@pbx.example>"),
                            S("<sip:101@pbx.example>"), call, false);
    set(cobjs, call, cobjs_is, S("pin"), false, false);
    event([&](starcode_leg& v) { starcode_on_hangup(v, second, leg); });
    EXPECT_EQ(heard(), said{});
    event([&](starcode_leg& v) { starcode_on_hangup(v, leg, leg); });
    EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
}

} // namespace

namespace {

// A caller on a trunk that hangs up takes the calls it parked (orbit calls
// whose "ia" is its extension) down with it.
TEST_F(StarcodeCall, TrunkCallersHangUpEndsTheCallsItParked)
{
    set(legs, leg, legs_ext, str_from_int(caller), false, false);
    set(legs, leg, legs_trunk, S("1"), false, false);
    int parked = h.add_call("parked@host");
    set(cobjs, parked, cobjs_type, S("orbit"), false, false);
    set(cobjs, parked, cobjs_ia, str_from_int(caller), false, false);
    int parked_leg = create_leg(true, S("33"), S("parked@host"), S("<sip:+4930@carrier>"),
                                S("<sip:100@pbx.example>"), parked, false);
    int elsewhere = h.add_call("other@host");
    set(cobjs, elsewhere, cobjs_type, S("orbit"), false, false);
    set(cobjs, elsewhere, cobjs_ia, str_from_int(other), false, false);
    int elsewhere_leg = create_leg(true, S("34"), S("other@host"), S("<sip:+4931@carrier>"),
                                   S("<sip:101@pbx.example>"), elsewhere, false);
    event([&](starcode_leg& v) { starcode_on_hangup(v, leg, leg); });
    EXPECT_TRUE(was_logged("starcode cobj " + std::to_string(call) + ": hangup cobj " +
                           std::to_string(parked) + " too"));
    EXPECT_EQ(cell(legs, parked_leg, legs_state), "terminated");
    EXPECT_NE(cell(legs, elsewhere_leg, legs_state), "terminated");
    EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
    bool held = false;
    event([&](starcode_leg& v) { held = starcode_on_hold(v); });
    EXPECT_TRUE(held);
}

} // namespace
