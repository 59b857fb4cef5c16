/*
 * Drives the external-call handlers one event at a time and checks what they leave behind. A test
 * builds a fixture with one call and its caller's leg, writes the starting state into table
 * columns, raises key, prompt, timer or trunk events, then reads the columns, the posted commands,
 * the log and the scheduled callbacks. Nothing but the tables carries the call from one event to
 * the next, so columns have to be set before an event and read after it. Reading posted commands
 * uses them up, so the order of those looks matters. Most keypad and prompt behaviour is held in
 * tables of rows, each run on a fixture of its own.
 */
#include "calls/trunks/extcall_events.h"

#include <gtest/gtest.h>
#include <climits>
#include "calls/control/call_callbacks.h"
#include "calls/control/incoming_routing.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/dial_plan_fixture.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_hooks.h"
#include "config/accounts.h"
#include "core/ip_address.h"
#include "net/access_list.h"
#include "store/table_search.h"

using namespace control_test;

namespace {

// Returns the first value posted under the code. A missing value and an empty one both give "",
// which plays() relies on to report an empty list as "stop".
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// Callbacks asked for through the schedule hook, one text per request. The list is static and
// outlives a fixture, so the fixture's constructor empties it; without that a later test would
// count an earlier test's callbacks.
std::vector<std::string>& scheduled()
{
    static std::vector<std::string> list;
    return list;
}

// The dial-plan fixture (tests/fixtures/dial-plans/README.md) with an
// Extcall of extension 100 (account 1) on its leg "300", plan 1, and a
// calling card 555 (PIN 4711) for the tests that need one.
struct fixture {
    fixture()
    {
        // The shared tables are loaded before the call and leg rows are added to them. The
        // callback list and the access list are process-wide, so both start empty; otherwise wrong
        // PINs counted in one test would raise the address's weight in the next.
        load_dial_plan_fixture();
        clear_table(callingcards);
        scheduled().clear();
        acl_clear();
        trunk_status_hooks.send_notification = [](int, int, const str&, const str&) {};
        trunk_hooks.find_account_seven_digits = [](int domain, const str& number) {
            return find_account(domain, number);
        };
        // Flattens a request to "time account kind number extra", separated by single spaces, so
        // that a test can compare the whole request as one string.
        routing_hooks.schedule_call = [](uint64_t at, int account, const str& kind, const str& number,
                                         const str& extra) {
            scheduled().push_back(std::to_string(at) + " " + std::to_string(account) + " " + to_std(kind) +
                                  " " + to_std(number) + " " + to_std(extra));
        };
        call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set(cobjs, call, cobjs_dialplan, S("1"), false, false);
        set(cobjs, call, cobjs_type, S("extcall"), false, false);
        set(cobjs, call, cobjs_iu, S("1"), false, false);
        set(cobjs, call, cobjs_from, S("\"Ann\" <sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:0891234@pbx.example>"), false, false);
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("300"), false, false);
        set(legs, leg, legs_cid, S("caller@phone"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_ext, S("1"), false, false);
        set(legs, leg, legs_inbound, S("true"), false, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5070"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Discards whatever the setup posted, so the first look at the commands in a test sees
        // just the effects of its own events.
        h.commands();
    }
    // The hooks are global and would otherwise stay installed after the fixture. In a scope with
    // two fixtures the second is destroyed first and clears the hooks for both, so no event may be
    // raised on the first one after that.
    ~fixture()
    {
        trunk_status_hooks.send_notification = nullptr;
        routing_hooks.schedule_call = nullptr;
        trunk_hooks.find_account_seven_digits = nullptr;
        acl_clear();
    }
    // Makes the call's account the calling card 555 (PIN 4711), its leg an
    // outside caller's.
    int card(const char* columns_callback = "", const char* autodial = "")
    {
        // The new account's users_id is pointed at the calling-card row, which is where the
        // callback and auto-dial settings are put. The leg's extension is emptied because an
        // extension on the leg would make the caller an inside one. Returns the account's row, not
        // the card number 555.
        int account = to_int(create_user(1, 0, { S("555") }, S("callingcards"), 1, 1));
        int row = create_row(callingcards, false);
        set(users, account, users_id, str_from_int(row), false, false);
        set(callingcards, row, callingcards_callback, S(columns_callback), false, false);
        set(callingcards, row, callingcards_autodial, S(autodial), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(account), false, false);
        set(legs, leg, legs_ext, S(""), false, false);
        return account;
    }
    // One event on a fresh record, written back after.
    template <class F> void event(F&& f)
    {
        // The record is built from the call's row and lives for this one event. Changes the
        // handler makes in it can be read from the tables only after extcall_leg_destroy, so a
        // check placed inside the callback could still see old columns.
        extcall r;
        extcall_leg_create(r, call, 0);
        f(r);
        extcall_leg_destroy(r);
    }
    // Sends one event per character, as a phone does, so a string passes through each state in
    // between. "47#" is three events, and the state after "4" decides how "7" is taken.
    void keys(const char* typed)
    {
        for (const char* k = typed; *k != 0; k++) {
            char text[2] = { *k, 0 };
            event([&](extcall& r) { extcall_on_dtmf(r, S(text)); });
        }
    }
    // The lists of the play commands (65) since the last look; "stop" for
    // an empty one.
    std::vector<std::string> plays()
    {
        // Takes the whole queue of commands, not just the play ones. A test that needs both
        // prompts and started legs cannot call plays() and then starts(), as the second call would
        // find nothing.
        std::vector<std::string> out;
        for (const auto& p : h.commands())
            if (p.code == 65)
                out.push_back(field(p, 99).empty() ? "stop" : field(p, 99));
        return out;
    }
    // Empties the queue like plays(), so calling it twice in a row gives the legs started between
    // the two calls. Tests of failover use this to separate the first attempt from the next.
    std::vector<messaging_test::posted> starts()
    {
        std::vector<messaging_test::posted> out;
        for (const auto& p : h.commands())
            if (p.code == 78)
                out.push_back(p);
        return out;
    }
    // The number a started leg dials ("number" of the leg by its Call-ID).
    std::string number_of(const messaging_test::posted& start)
    {
        // The command itself is not asked for the number; its Call-ID leads to the leg's row, so
        // that row must still exist when this is called.
        return cell(legs, find_row(legs, legs_cid.name, S(field(start, 19).c_str())), legs_number);
    }
    std::string state() { return cell(cobjs, call, cobjs_is); }
    // Looks at the caller's leg alone. A terminated trunk leg leaves this false, which is how
    // tests tell a dropped far end from an ended call.
    bool ended() { return cell(legs, leg, legs_state) == "terminated"; }
    // Declared with the members, so it is ready before the constructor's body runs and is still
    // there during the destructor's body.
    harness h;
    int call = 0;
    int leg = 0;
};

} // namespace

TEST(ExtcallKeys, NumbersCompleteByStyle)
{
    // The pairs sit on the edges of each style. For "nanpa" ten digits, or eleven with a leading
    // 1, are complete; 911 and 411 are complete at three digits while 111 and 912 are not; "011"
    // stays at 'T' since an international number has no fixed length. For "aus" eight digits do,
    // or ten with a leading 0. "row" gives 'T' after a single digit, and an empty or unknown style
    // never completes here, even for 911.
    static const struct {
        const char* style;
        const char* digits;
        char result;
    } rows[] = {
        { "nanpa", "2125551234", '#' }, { "nanpa", "212555123", ' ' },  { "nanpa", "01149301", 'T' },
        { "nanpa", "011", 'T' },        { "nanpa", "12125551234", '#' }, { "nanpa", "1212555123", ' ' },
        { "nanpa", "911", '#' },        { "nanpa", "411", '#' },         { "nanpa", "111", ' ' },
        { "nanpa", "912", ' ' },        { "aus", "000", '#' },           { "aus", "0011441", 'T' },
        { "aus", "0298765432", '#' },   { "aus", "029876543", ' ' },     { "aus", "98765432", '#' },
        { "aus", "9876543", ' ' },      { "row", "0", 'T' },             { "", "2125551234", ' ' },
        { "other", "911", ' ' },
    };
    for (const auto& r : rows)
        EXPECT_EQ(number_complete(S(r.digits), S(r.style)), r.result) << r.style << " " << r.digits;
}

TEST(ExtcallKeys, ClientCodesByTheDomainsMode)
{
    fixture f;
    // One entry belongs to account 1 and has no domain set, the other belongs to domain 1 and has
    // no user. Both codes must be found for account 1, each by its own route.
    int book = create_row(adrbook, false);
    set(adrbook, book, adrbook_user, S("1"), false, false);
    set(adrbook, book, adrbook_cmc, S("77"), false, false);
    int shared = create_row(adrbook, false);
    set(adrbook, shared, adrbook_domain, S("1"), false, false);
    set(adrbook, shared, adrbook_cmc, S("88"), false, false);
    // With mode "4" just the length counts, so "1234" passes without being in the address book and
    // "123" fails. Mode "#" accepts even an empty code. With no mode the address book decides: 77
    // and 88 are there, 99 is not, and an empty code is refused.
    static const struct {
        const char* mode;
        const char* code;
        bool valid;
    } rows[] = {
        { "4", "1234", true }, { "4", "123", false }, { "#", "", true },  { "#", "x", true },
        { "", "77", true },    { "", "88", true },    { "", "99", false }, { "", "", false },
    };
    for (const auto& r : rows) {
        set(domains, 1, domains_cmcmode, S(r.mode), false, false);
        EXPECT_EQ(client_code_valid(1, S(r.code)), r.valid) << r.mode << " " << r.code;
    }
}

// The keypad by state and key: what the state becomes, what the buffer
// keeps, and the first prompt played ("stop" for a stopped prompt).
TEST(ExtcallKeys, StateByKey)
{
    // A PIN is judged once as many digits are typed as it has, or at '#': with 4711 expected,
    // "4712" fails on the fourth key and "47#" on the third. '*' empties the buffer and starts
    // over, and a letter such as 'A' is dropped, leaving "47". The right PIN leads to "numw" from
    // "enter_pin", where a number is still to be typed, but to "wait" from "ap", where one is
    // already waiting to be dialled.
    static const struct {
        const char* state;
        const char* digits; // the buffer before
        const char* code;   // "i2"
        const char* keys;
        const char* after;
        const char* buffer;
        const char* first_play; // "" when nothing plays
    } rows[] = {
        { "notallowed", "", "", "5", "enter_extension", "5", "stop" },
        { "notallowed", "", "", "#", "notallowed", "", "audio_en/ex_permission.wav" },
        { "dncu", "", "", "2", "dncu", "", "" },
        { "dncu", "", "", "1", "dnc2", "", "audio_en/ex_do_not_call3.wav" },
        // The first digit stops the prompt; a shorter extension wins.
        { "enter_extension", "", "", "1", "enter_extension", "1", "stop" },
        { "enter_extension", "", "", "101", "enter_pin", "", "stop" },
        { "enter_extension", "1", "", "#", "enter_extension", "", "audio_en/ex_enter_extension_number.wav" },
        { "enter_pin", "", "4711", "47", "enter_pin", "47", "stop" },
        { "enter_pin", "", "4711", "4712", "wrong_pin", "", "stop" },
        { "enter_pin", "", "4711", "47#", "wrong_pin", "", "stop" },
        { "enter_pin", "", "4711", "47*", "enter_pin", "", "stop" },
        { "enter_pin", "", "4711", "47A", "enter_pin", "47", "stop" },
        { "wrong_pin", "", "4711", "4", "wrong_pin", "4", "stop" },
        { "enter_pin", "", "", "1", "enter_pin", "1", "stop" }, // no PIN never passes
        { "enter_pin", "", "4711", "4711", "numw", "", "stop" },
        { "ap", "", "4711", "4711", "wait", "", "stop" },
        { "wap", "", "4711", "1", "ap", "1", "stop" },
        { "ap", "", "4711", "4712", "wap", "", "stop" },
        { "ap", "", "4711", "4#", "wap", "", "stop" },
        { "ap", "", "4711", "4*", "ap", "", "stop" },
        { "ap", "", "4711", "4A", "ap", "4", "stop" },
        { "ac", "", "", "12#", "wac", "", "stop" },
        { "wac", "", "", "1*", "ac", "", "stop" },
        { "ac", "", "", "12A", "ac", "12", "stop" },
        { "num", "", "", "0", "num", "0", "stop" },
        { "numw", "", "", "*", "numw", "*", "stop" },
        { "num", "", "", "*#", "error", "", "stop" }, // "*" with no entry
        { "num", "", "", "#", "num", "", "stop" },
        { "num", "5", "", "A", "num", "", "audio_en/ex_enter_number.wav" },
        { "busy", "", "", "5", "busy", "", "" }, // the leg has no trunk
        { "cb1", "", "", "3", "cb1", "", "" },
        { "cb1", "", "", "2", "cb2", "", "audio_en/mb_enter_callback_number.wav" },
        { "cb2", "", "", "#", "cb2", "", "stop" },
        { "cb2", "", "", "12*", "cb2", "", "stop" },
        { "connected", "", "", "12", "connected", "12", "" },
        { "ringing1", "", "", "9", "ringing1", "9", "" },
        { "connected", "", "", "9", "connected", "9", "" }, // no code: never matches
        { "wait", "", "", "5", "wait", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.digits + " / " + r.keys);
        // A new fixture per row keeps buffers, counts and prompts of one row out of the next. The
        // number in "i3" is the one waiting behind the "ap" and "ac" states.
        fixture f;
        set(cobjs, f.call, cobjs_is, S(r.state), false, false);
        set(cobjs, f.call, cobjs_i6, S(r.digits), false, false);
        set(cobjs, f.call, cobjs_i2, S(r.code), false, false);
        set(cobjs, f.call, cobjs_i3, S("0891234"), false, false);
        set(cobjs, f.call, cobjs_state, S("connected"), false, false);
        f.keys(r.keys);
        EXPECT_EQ(f.state(), r.after);
        EXPECT_EQ(cell(cobjs, f.call, cobjs_i6), r.buffer);
        // Just the first play command is compared. A row whose first digit stops the running
        // prompt therefore shows "stop", even where a later key of the same row starts another
        // prompt.
        std::vector<std::string> played = f.plays();
        EXPECT_EQ(played.empty() ? "" : played[0], r.first_play);
    }
}

// What the keys set going: the PIN's extension, a typed number dialled,
// speed codes, auto-dial, callbacks and the in-call code.
TEST(ExtcallKeys, WhatTheKeysStart)
{
    {
        // The PIN of extension 100: the leg's extension, then number entry.
        fixture f;
        set(cobjs, f.call, cobjs_is, S("enter_pin"), false, false);
        set(cobjs, f.call, cobjs_i2, S("4711"), false, false);
        set(legs, f.leg, legs_ext, S(""), false, false);
        // The leg's extension was emptied before, so finding "1" afterwards proves that the PIN
        // set it. The value is the account's row, and the call is also counted in that extension's
        // statistics.
        f.keys("4711");
        EXPECT_EQ(cell(legs, f.leg, legs_ext), "1");
        EXPECT_NE(std::find(upcalls().begin(), upcalls().end(), "stats_record_extension_calls 1"),
                  upcalls().end());
        EXPECT_EQ(f.state(), "numw");
    }
    {
        // A number and '#' go to the trunk; "*12" dials the speed entry of
        // the caller before the domain's.
        fixture f;
        // Both entries carry the same speed code and differ in owner and number, so the number
        // dialled shows which one was chosen: 0301234 is the caller's, 0409999 the domain's.
        int mine = create_row(adrbook, false);
        set(adrbook, mine, adrbook_domain, S("1"), false, false);
        set(adrbook, mine, adrbook_user, S("1"), false, false);
        set(adrbook, mine, adrbook_speed, S("*12"), false, false);
        set(adrbook, mine, adrbook_number, S("0301234"), false, false);
        int domain_wide = create_row(adrbook, false);
        set(adrbook, domain_wide, adrbook_domain, S("1"), false, false);
        set(adrbook, domain_wide, adrbook_speed, S("*12"), false, false);
        set(adrbook, domain_wide, adrbook_number, S("0409999"), false, false);
        set(cobjs, f.call, cobjs_is, S("num"), false, false);
        // '#' ends the entry, then "*12" is replaced by the entry's number. "i3" holds 0301234 and
        // not the keys typed, so later steps such as failover work with the real number.
        f.keys("*12#");
        std::vector<messaging_test::posted> sent = f.starts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(f.number_of(sent[0]), "0301234");
        EXPECT_EQ(f.state(), "noise");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_i3), "0301234");
    }
    {
        // Without the caller's own entry, the domain's.
        fixture g;
        int shared = create_row(adrbook, false);
        set(adrbook, shared, adrbook_domain, S("1"), false, false);
        set(adrbook, shared, adrbook_speed, S("*13"), false, false);
        set(adrbook, shared, adrbook_number, S("0409999"), false, false);
        set(cobjs, g.call, cobjs_is, S("num"), false, false);
        g.keys("*13#");
        ASSERT_EQ(g.starts().size(), 1u);
        EXPECT_EQ(cell(cobjs, g.call, cobjs_i3), "0409999");
    }
    {
        // A calling card's "nanpa" dials ten digits at once, and "011..."
        // five seconds after the last digit.
        fixture f;
        f.card("", "nanpa");
        set(cobjs, f.call, cobjs_is, S("num"), false, false);
        // "011", "0114" and "01149" are all 'T' for "nanpa", so the timer is armed on three keys.
        // Exactly one callback may be left, which means arming it again replaces the earlier one.
        f.keys("01149");
        EXPECT_EQ(armed_callbacks(f.call), std::vector<std::string>{ "send-input 5" });
        // The test raises the timer itself rather than waiting five seconds. Its argument "#" is
        // handled like the key and ends the entry, so 01149 goes out as typed.
        f.event([](extcall& r) { extcall_on_timeout(r, S("send-input"), S("#"), 0); });
        EXPECT_EQ(cell(cobjs, f.call, cobjs_i3), "01149");
    }
    {
        // "cb1" 1: a callback to the From user ten seconds on, then 486.
        fixture f;
        int card = f.card("true");
        set(cobjs, f.call, cobjs_is, S("cb1"), false, false);
        set(cobjs, f.call, cobjs_i1, S("100"), false, false);
        // Read before the key so that the due time can be compared exactly: now plus 10000
        // milliseconds. The card's account travels in the last field, while the account field is
        // 1.
        uint64_t now = call_time_now();
        f.keys("1");
        ASSERT_EQ(scheduled().size(), 1u);
        EXPECT_EQ(scheduled()[0], std::to_string(now + 10000) + " 1 callback 100 " + std::to_string(card));
        EXPECT_TRUE(f.ended());
        // "cb2": the typed number.
        fixture g;
        // Building the second fixture empties the callback list and loads the tables again, so one
        // request is expected once more, and the first fixture must not be used from here on.
        g.card("true");
        set(cobjs, g.call, cobjs_is, S("cb2"), false, false);
        g.keys("0301234#");
        ASSERT_EQ(scheduled().size(), 1u);
        EXPECT_NE(scheduled()[0].find(" callback 0301234 "), std::string::npos) << scheduled()[0];
    }
    {
        // The in-call code drops the trunk leg and returns to number entry.
        fixture f;
        set(cobjs, f.call, cobjs_is, S("connected"), false, false);
        set(cobjs, f.call, cobjs_i2, S("4711"), false, false);
        set(cobjs, f.call, cobjs_dt, S("123"), false, false);
        set(legs, f.leg, legs_cc, S("0.02"), false, false);
        // Stands in for the trunk leg: it is tied to the call by legs_ref but is not the leg in
        // cobjs_leg. The handler has to tell the two apart, ending this one and keeping the
        // caller's. What the first call left in the call's and the leg's columns is emptied too,
        // so it cannot leak into the next number dialled.
        int far = create_row(legs, false);
        set(legs, far, legs_id, S("301"), false, false);
        set(legs, far, legs_ref, str_from_int(f.call), false, false);
        f.keys("4711");
        EXPECT_EQ(f.state(), "numw");
        EXPECT_EQ(cell(legs, far, legs_state), "terminated");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_dt), "");
        EXPECT_EQ(cell(legs, f.leg, legs_cc), "");
        EXPECT_FALSE(f.ended());
    }
}

// The domain's "mb_fail_count" wrong PINs pass (3 when empty); the next
// plays "wrong_pin" and ends the call, with one line naming the account
// and the address, and each wrong PIN counts towards its blacklisting.
// Neither the PIN nor the digits reach the log.
TEST(ExtcallKeys, WrongPinsAreCountedAndEndTheCall)
{
    // The limit is run as an explicit 3 and as empty, and both must behave alike, which pins the
    // default.
    for (const char* limit : { "3", "" }) {
        SCOPED_TRACE(limit);
        fixture f;
        set(domains, 1, domains_mb_fail_count, S(limit), false, false);
        f.card();
        set(cobjs, f.call, cobjs_is, S("enter_pin"), false, false);
        set(cobjs, f.call, cobjs_i1, S("555"), false, false);
        set(cobjs, f.call, cobjs_i2, S("4711"), false, false);
        clear_log();
        // Each round types a wrong PIN and lets two prompts end, the message and the pause after
        // it; only then is the state back at "enter_pin". Three rounds use up the tolerated count
        // without ending the call.
        for (int i = 0; i < 3; i++) {
            f.keys("1234");
            f.event([](extcall& r) { extcall_on_play_end(r); }); // "space20" next
            f.event([](extcall& r) { extcall_on_play_end(r); });
            EXPECT_EQ(f.state(), "enter_pin");
        }
        // Each wrong PIN adds 32 to the weight of the caller's address, so three give 96. The
        // check comes before the fourth, which would raise it further.
        EXPECT_EQ(acl_failure_weight(parse_ip_address(S("127.0.0.1"))), 3 * 32);
        // The fourth wrong PIN is over the limit, but the leg stays up until the message has been
        // played. The right PIN typed meanwhile must not let the caller back in, nor cause a
        // second log line.
        f.keys("1234");
        EXPECT_EQ(f.state(), "wrong_pin");
        EXPECT_FALSE(f.ended());
        f.keys("4711"); // too late
        EXPECT_EQ(f.state(), "wrong_pin");
        f.event([](extcall& r) { extcall_on_play_end(r); });
        f.event([](extcall& r) { extcall_on_play_end(r); });
        EXPECT_TRUE(f.ended());
        EXPECT_EQ(count_logged("Extcall: Too many wrong PINs for account 555 from 127.0.0.1, call ended"), 1);
        // The search is for any occurrence, so a line with the called number 0891234 would fail as
        // well, as it contains 1234.
        for (const std::string& line : logged_lines()) {
            EXPECT_EQ(line.find("4711"), std::string::npos) << line;
            EXPECT_EQ(line.find("1234"), std::string::npos) << line;
        }
    }
    // The right PIN in time clears the count.
    fixture f;
    f.card();
    set(cobjs, f.call, cobjs_is, S("enter_pin"), false, false);
    set(cobjs, f.call, cobjs_i2, S("4711"), false, false);
    // Eight keys without a prompt ending in between: "1234" fails, then "4711" is typed over the
    // message and accepted. The empty "i4" shows that success resets the count, so old mistakes do
    // not add to later ones.
    f.keys("12344711");
    EXPECT_EQ(f.state(), "numw");
    EXPECT_EQ(cell(cobjs, f.call, cobjs_i4), "");
}

// The start of an Extcall: with a number, the plan's PIN or client code
// first (no INVITE before it), else the number; without one, number entry
// for an extension, and for others the caller ID decides, trusted only
// from a trusted trunk.
TEST(ExtcallDial, WhatTheDialStarts)
{
    {
        fixture f;
        set(dial_plan_entry, 7, dial_plan_entry_cmc, S("p"), false, false);
        set(trunks, 9, trunks_status, S("401"), false, false); // row 7 takes the number
        set(extensions, to_int(get(users, 1, users_id)), extensions_mb_pin, S("4711"), false, false);
        // The plan asks for a PIN, so dialling stops at "ap" with no leg started. The right PIN
        // gives "wait", and the leg starts only when the prompt playing there ends. The empty list
        // of starts here guards against ringing the far end before the PIN is checked.
        f.event([](extcall& r) { extcall_on_dial(r, S("0891234")); });
        EXPECT_EQ(f.state(), "ap");
        EXPECT_TRUE(f.starts().empty());
        f.keys("4711");
        EXPECT_EQ(f.state(), "wait");
        f.event([](extcall& r) { extcall_on_play_end(r); });
        EXPECT_EQ(f.starts().size(), 1u);
        EXPECT_EQ(f.state(), "noise");
    }
    {
        fixture f;
        f.event([](extcall& r) { extcall_on_dial(r, S("")); });
        EXPECT_EQ(f.state(), "numw");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_state), "connected");
    }
    // Both settings have to be "true" for the PIN to be skipped. A trusting domain is not enough
    // when the trunk is untrusted or the caller is not on a trunk, and a trusted trunk is not
    // enough when the domain does not trust caller IDs.
    static const struct {
        const char* trust;
        const char* trunk_trusted; // "" for a caller not on a trunk
        const char* state;
    } rows[] = {
        { "true", "true", "numw" },
        { "true", "false", "enter_pin" },
        { "true", "", "enter_pin" },
        { "", "true", "enter_pin" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.trust) + " " + r.trunk_trusted);
        fixture f;
        f.card();
        set(domains, 1, domains_trust_callerid, S(r.trust), false, false);
        if (*r.trunk_trusted != 0) {
            set(trunks, 7, trunks_trusted, S(r.trunk_trusted), false, false);
            set(legs, f.leg, legs_trunk, S("7"), false, false);
        }
        set(cobjs, f.call, cobjs_from, S("<sip:+4930101@carrier>"), false, false);
        // The alias maps the caller's number to user 2, extension 101. "i1" is 101 in each row, so
        // the caller ID picks the extension either way and trust decides only whether its PIN is
        // asked.
        int alias = create_row(user_alias, false);
        set(user_alias, alias, user_alias_domain, S("1"), false, false);
        set(user_alias, alias, user_alias_name, S("+4930101"), false, false);
        set(user_alias, alias, user_alias_user, S("2"), false, false);
        f.event([](extcall& r) { extcall_on_dial(r, S("")); });
        EXPECT_EQ(f.state(), r.state);
        EXPECT_EQ(cell(cobjs, f.call, cobjs_i1), "101");
    }
    fixture g;
    g.card();
    set(cobjs, g.call, cobjs_from, S("<sip:unknown@carrier>"), false, false);
    // A caller ID that matches no account or alias cannot pick an extension, so the caller is
    // asked for one first.
    g.event([](extcall& r) { extcall_on_dial(r, S("")); });
    EXPECT_EQ(g.state(), "enter_extension");
}

// The far end's answers on the trunk leg.
TEST(ExtcallLegs, RingingAnswerFailureAndHangUp)
{
    // A body counts unless the trunk's setting rules it out: "true" ignores it, and "early"
    // accepts it for "sendrecv" but not for "recvonly". A call already in "ringing1" can still
    // move up to "ringing2" when a body arrives later.
    static const struct {
        const char* before;
        const char* ignore; // the trunk's "ignore_18x_sdp"
        bool body;
        const char* early;
        const char* after;
    } rows[] = {
        { "noise", "", true, "", "ringing2" },
        { "noise", "", false, "", "ringing1" },
        { "noise", "true", true, "", "ringing1" },
        { "noise", "early", true, "recvonly", "ringing1" },
        { "noise", "early", true, "sendrecv", "ringing2" },
        { "ringing1", "", false, "", "ringing1" },
        { "ringing1", "", true, "", "ringing2" },
        { "ringing2", "", true, "", "ringing2" }, // a second 1xx changes nothing
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " " + r.ignore + " " + r.early);
        fixture f;
        f.event([](extcall& e) { extcall_dial_number(e, S("0891234")); });
        set(trunks, 9, trunks_ignore_18x_sdp, S(r.ignore), false, false);
        set(cobjs, f.call, cobjs_is, S(r.before), false, false);
        // Drops the commands of the dialling, so a join seen below comes from the ringing event.
        // It may appear only on the step into "ringing2"; a repeated 1xx with a body must not join
        // the legs again.
        f.h.commands();
        f.event([&](extcall& e) { extcall_on_ringing(e, r.body, S(r.early)); });
        EXPECT_EQ(f.state(), r.after);
        EXPECT_EQ(cell(cobjs, f.call, cobjs_state), "alerting");
        bool joined = false;
        for (const auto& p : f.h.commands())
            joined = joined || p.code == 10;
        EXPECT_EQ(joined, std::string(r.before) != r.after && std::string(r.after) == "ringing2");
    }
    {
        fixture f;
        f.event([](extcall& e) { extcall_dial_number(e, S("0891234")); });
        f.event([](extcall& e) { extcall_on_answered(e); });
        EXPECT_EQ(f.state(), "connected");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_sc), "200");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_state), "connected");
    }
    {
        // The caller hangs up: 487 on the record.
        fixture f;
        f.event([](extcall& e) { extcall_dial_number(e, S("0891234")); });
        // The ended leg and the first leg are both the caller's, which marks this as the caller
        // hanging up and not the far end.
        f.event([&](extcall& e) { extcall_on_hangup(e, f.leg, f.leg); });
        EXPECT_EQ(cell(cobjs, f.call, cobjs_sc), "487");
        EXPECT_TRUE(f.ended());
    }
    {
        // "always" without a further entry: the next number.
        fixture f;
        set(trunks, 9, trunks_failover, S("always"), false, false);
        set(trunks, 7, trunks_failover, S("always"), false, false);
        set(dial_plan_entry, 7, dial_plan_entry_pattern, S("99*"), false, false);
        set(cobjs, f.call, cobjs_i3, S("0891234 0301234"), false, false);
        // "i3" holds two numbers parted by a space, and the first is tried first. Row 7's pattern
        // is changed to "99*" so that it cannot take 0891234, which leaves no further entry to
        // fail over to.
        f.event([](extcall& e) { extcall_call_out(e, e.number, INT_MIN, false); });
        std::vector<messaging_test::posted> first = f.starts();
        ASSERT_EQ(first.size(), 1u);
        // The handler finds the failed leg by its id, so the row that belongs to the started
        // command is looked up and given the id "77" used in the event.
        int failed = find_row(legs, legs_cid.name, S(field(first[0], 19).c_str()));
        set(legs, failed, legs_id, S("77"), false, false);
        set(colines, 3, colines_leg, S(""), false, false);
        f.event([](extcall& e) { extcall_on_failed(e, 503, S("Unavailable"), S("77")); });
        // After the failure the number tried is gone from "i3", leaving 0301234 alone. If it
        // stayed, the next failure would dial the first number again.
        std::vector<messaging_test::posted> next = f.starts();
        ASSERT_GE(next.size(), 1u);
        EXPECT_EQ(f.number_of(next.back()), "0301234");
        EXPECT_EQ(cell(cobjs, f.call, cobjs_i3), "0301234");
    }
}

// The request timer: the trunk leg that never rang is ended (one CANCEL),
// and the next attempt goes on from its entry, not from the caller's leg.
TEST(ExtcallLegs, RequestTimeoutEndsTheSilentLegFirst)
{
    fixture f;
    set(trunks, 9, trunks_failover, S("always"), false, false);
    set(trunks, 9, trunks_request_timeout, S("30"), false, false);
    f.event([](extcall& e) { extcall_dial_number(e, S("0891234")); });
    std::vector<messaging_test::posted> first = f.starts();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(field(first[0], 146), "9");
    int silent = find_row(legs, legs_cid.name, S(field(first[0], 19).c_str()));
    set(legs, silent, legs_id, S("77"), false, false);
    set(colines, 3, colines_leg, S(""), false, false);
    // The timer is reported on the caller's leg, yet the trunk leg has to be the one ended. The
    // 408 is kept on the record while the next attempt is already under way, and the caller's leg
    // stays up.
    f.event([&](extcall& e) { extcall_on_timeout(e, S("request-timeout"), S(""), f.leg); });
    EXPECT_EQ(cell(legs, silent, legs_state), "terminated");
    EXPECT_EQ(cell(cobjs, f.call, cobjs_sc), "408");
    std::vector<messaging_test::posted> next = f.starts();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(field(next[0], 146), "7"); // row 7, after row 6
    EXPECT_FALSE(f.ended());
}

// Prompt ends: repeats, the next state, and the end of "busy".
TEST(ExtcallLegs, PromptEnds)
{
    // Where a prompt can be answered the call goes on: "wrong_pin" returns to "enter_pin" and
    // "wac" to "ac". "dnc2" and "disconnected" end it. "busy" ends it too, unless the cell leg is
    // confirmed, when the caller gets back to number entry.
    static const struct {
        const char* state;
        const char* cell_leg;
        const char* after;
        bool ended;
    } rows[] = {
        { "num", "", "num", false },        { "numw", "", "num", false },
        { "wrong_pin", "", "enter_pin", false }, { "wac", "", "ac", false },
        { "dnc2", "", "dnc2", true },       { "busy", "", "busy", true },
        { "busy", "confirmed", "num", false }, { "disconnected", "", "disconnected", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        fixture f;
        set(cobjs, f.call, cobjs_is, S(r.state), false, false);
        set(legs, f.leg, legs_cell_leg, S(r.cell_leg), false, false);
        f.event([](extcall& e) { extcall_on_play_end(e); });
        EXPECT_EQ(f.state(), r.after);
        EXPECT_EQ(f.ended(), r.ended);
    }
    fixture f;
    // The duration limit needs no particular state: the call's state was never set here, and it
    // still ends with the reason logged.
    f.event([](extcall& e) { extcall_on_timeout(e, S("max_call_duration"), S(""), 0); });
    EXPECT_TRUE(f.ended());
    EXPECT_TRUE(was_logged("Hangup: Due to max duration"));
}
