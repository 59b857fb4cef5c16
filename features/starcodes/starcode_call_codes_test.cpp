// The codes that act on calls and the call menu, on the star-code fixture
// with the real star-code, orbit and conference types and fakes for the
// others: the caller (100) holds further calls, each with a remote party.
#include <gtest/gtest.h>

#include "calls/control/dialling.h"
#include "calls/control/service_test_util.h"
#include "features/conference/conference_leg.h"
#include "features/park/park.h"
#include "features/schedules/scheduled_calls.h"
#include "features/starcodes/call_menu.h"
#include "features/starcodes/starcode_test_util.h"
#include "runtime/clock.h"

namespace {

using namespace starcode_test;

// Tests share one counter and the process-wide tables, so a test reads back table cells after
// dialling instead of holding on to objects. Helpers return row numbers, which stay usable as
// arguments for cell and set.
class CallCodes : public fixture {
protected:
    // The base set-up runs first because h and the caller's call come from it. Orbits, conferences
    // and the scheduled calls are emptied here, since a row left by an earlier test would change
    // which orbit or room is found.
    void SetUp() override
    {
        fixture::SetUp();
        for (table* t : { &orbits, &conferences })
            clear_table(*t);
        scheduled_call_map.clear();
        service_test::install_fake_services();
        starcode_install();
        park_install();
        conference_install();
        h.commands();
    }
    // The hooks are global function tables. They go back to their defaults before the base tears
    // down, so that the fakes installed by one test do not reach the next one.
    void TearDown() override
    {
        scheduled_call_map.clear();
        clear_call_services();
        dial_service_hooks = dial_service_defaults();
        fixture::TearDown();
    }
    // With account 0 the leg gets no extension, which is how the tests mark a remote party. The
    // counter in the leg id keeps two legs of the same call apart.
    int leg_of(int c, int account, bool inbound, const char* state = "connected")
    {
        int l = create_leg(inbound, from_std("p" + std::to_string(++made)), from_std("c" + std::to_string(c)),
                           S("\"Bob\" <sip:200@pbx.example>"), S("<sip:100@pbx.example>"), c, false);
        if (account != 0)
            set(legs, l, legs_ext, str_from_int(account), false, false);
        set(legs, l, legs_state, S(state), false, false);
        return l;
    }
    // A call of the caller with a remote party; held when hold is set.
    struct held_call {
        int call, remote, mine;
    };
    // An empty hs leaves the call merely connected, while tests that need a held call pass a text
    // such as "1772366400.000". With account 0 the near leg belongs to the caller, otherwise to
    // the given account.
    held_call hold(const char* hs = "", int account = 0)
    {
        int c = h.add_call(("h" + std::to_string(++made) + "@host").c_str());
        set(cobjs, c, cobjs_type, S("attendant"), false, false);
        set(cobjs, c, cobjs_hs, S(hs), false, false);
        // The remote leg becomes the call's primary leg further down. Tests rely on this when they
        // check that the primary leg is still the remote one after the caller's own leg has ended.
        int remote = leg_of(c, 0, true);
        int mine = leg_of(c, account == 0 ? caller : account, false);
        set(cobjs, c, cobjs_leg, str_from_int(remote), false, false);
        return { c, remote, mine };
    }
    int room(const char* name, const char* type)
    {
        // The account must exist first, because the conferences row is addressed through the id
        // stored in its users row.
        int r = h.add_account(name, "conferences");
        set(conferences, to_int(get(users, r, users_id)), conferences_type, S(type), false, false);
        return r;
    }
    // A call the caller parked.
    int parked(int orbit_account)
    {
        // The menu finds this call through two columns: the type "orbit" and "ia" naming the
        // caller. The "attendant" in i8 is the type that connecting to the parked call copies onto
        // the caller's call.
        int c = h.add_call(("parked" + std::to_string(++made) + "@host").c_str());
        set(cobjs, c, cobjs_type, S("orbit"), false, false);
        set(cobjs, c, cobjs_iu, str_from_int(orbit_account), false, false);
        set(cobjs, c, cobjs_ia, str_from_int(caller), false, false);
        set(cobjs, c, cobjs_i8, S("attendant"), false, false);
        // A parked call has just this one leg. Code that bridges it or moves it to a conference
        // works on it through the primary leg column.
        int l = leg_of(c, 0, true);
        set(cobjs, c, cobjs_leg, str_from_int(l), false, false);
        return c;
    }
    // The state is written straight into the table and the view is built afterwards inside the
    // event, so a prompt can be checked without pressing the keys that lead to it.
    std::string prompt_of(const char* state)
    {
        set(cobjs, call, cobjs_is, S(state), false, false);
        std::string out;
        event([&](starcode_leg& v) { out = to_std(starcode_state_prompt(v)); });
        return out;
    }
    // Any line since the last clear_log counts and a part of it is enough, so a test clears the
    // log first when an earlier step could have written the same text.
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Call and leg ids draw on the same counter. The first hold takes 1 for the call and 2 and 3
    // for its legs, giving "h1@host", "p2" and "p3".
    int made = 0;
};

TEST_F(CallCodes, ParkIntoTheFirstFreeOrbitOfTheList)
{
    int o701 = h.add_account("701", "orbits");
    int o702 = h.add_account("702", "orbits");
    set(domains, h.domain, domains_orbits, S("*"), false, false);
    // No orbit list is set for the caller yet, and this ends in a different state from a list
    // without a free orbit, which gives "park_failed" below.
    EXPECT_EQ(match("*85"), "pe");
    set_account_setting(caller, extensions_orbits.name, S("701 702"));
    // 701 is taken, so a result of 702 shows that the list is walked past an occupied orbit.
    int occupant = parked(o701);
    held_call t = hold("1772366400.000");
    clear_log();
    EXPECT_EQ(match("*85"), "park");
    EXPECT_EQ(i1, "702");
    EXPECT_TRUE(logged("Using park orbits 701 702"));
    EXPECT_EQ(cell(cobjs, t.call, cobjs_iu), std::to_string(o702));
    EXPECT_EQ(cell(cobjs, occupant, cobjs_iu), std::to_string(o701));
    // Both listed orbits now hold a call and nothing further was put on hold, so the same code
    // fails.
    EXPECT_EQ(match("*85"), "park_failed");
    // A named orbit is logged before it is tried.
    clear_log();
    EXPECT_EQ(match("*85703"), "park_failed");
    EXPECT_TRUE(logged("Attempting to park call on 703"));
}

TEST_F(CallCodes, TransferTheHeldCall)
{
    clear_log();
    EXPECT_EQ(match("*77"), "unavail");
    EXPECT_TRUE(logged("Transfer: No destination behind the code"));
    // A destination alone is not enough: there is no held call yet to send there.
    EXPECT_EQ(match("*77300"), "unavail");
    held_call t = hold("1772366400.000");
    // Takes out what earlier steps produced, so that the search for "dial" below sees the lines of
    // the transfer alone.
    service_test::take_lines();
    EXPECT_EQ(match("*77300"), "trans");
    // The caller's side ends while the remote party stays as the primary leg, which is what makes
    // this a transfer and not a hang-up.
    EXPECT_EQ(cell(legs, t.mine, legs_state), "terminated");
    EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.remote));
    bool dialled = false;
    for (const std::string& l : service_test::take_lines())
        dialled = dialled || l.find("dial") != std::string::npos;
    EXPECT_TRUE(dialled);
    // The confirmation, then the call ends.
    process("*77300");
    said p = heard();
    EXPECT_NE(std::find(p.begin(), p.end(), "$a/code_transfered.wav"), p.end())
        << testing::PrintToString(p);
}

// Both the cell phone number and the domain's code are required. The two incomplete rows come
// first because the complete one uses up the single held call.
TEST_F(CallCodes, CellMoveNeedsACellPhoneAndACode)
{
    held_call t = hold("1772366400.000");
    static const struct {
        const char* cell_dis;
        const char* callcell;
        const char* want;
    } rows[] = {
        { "", "*9", "unavail" },
        { "4917012345", "", "unavail" },
        { "4917012345", "*9", "trans" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cell_dis) + "|" + r.callcell);
        set_account_setting(caller, S("cell_dis"), S(r.cell_dis));
        set(domains, h.domain, domains_code_callcell, S(r.callcell), false, false);
        // The first two rows must leave the held call as it was, otherwise the third row would
        // have nothing to move.
        EXPECT_EQ(match("*52"), r.want);
    }
    EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.remote));
    EXPECT_EQ(cell(legs, t.mine, legs_state), "terminated");
}

TEST_F(CallCodes, ConferenceOfTwoHeldCallsAndTheCaller)
{
    // The closed room is created before the open one, so the test would notice a choice that took
    // the first conference account without looking at its type.
    room("800", "closed");
    int open = room("801", "open");
    held_call a = hold("1772366400.000");
    held_call b = hold("1772366401.000");
    process("*53");
    // The caller's own call is in the list too: it has to enter the same room as the two held
    // calls.
    for (int c : { a.call, b.call, call }) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cell(cobjs, c, cobjs_type), "conference");
        EXPECT_EQ(cell(cobjs, c, cobjs_iu), std::to_string(open));
    }
    EXPECT_EQ(cell(cobjs, a.call, cobjs_leg), std::to_string(a.remote));
    // The caller takes part through the call that dialled the code, so the near legs of both held
    // calls end while the remote legs stay connected.
    EXPECT_EQ(cell(legs, a.mine, legs_state), "terminated");
    EXPECT_EQ(cell(legs, b.mine, legs_state), "terminated");
    EXPECT_EQ(cell(legs, a.remote, legs_state), "connected");
}

TEST_F(CallCodes, DeclinesLogAndFallThroughToUnavail)
{
    // Barge and teach are granted for 101 alone and listening for nobody. So 102 and *83101 fail
    // on permission, whereas *81101 passes that check and fails for want of a call.
    set_account_setting(caller, S("barge"), S("101"));
    set_account_setting(caller, S("teach"), S("101"));
    static const struct {
        const char* dialled;
        const char* line;
    } rows[] = {
        { "*81999", "Call barge in to 999 failed, user not found" },
        { "*81102", "Call barge in to 102 failed, permission denied" },
        { "*81101", "Call barge in: No call found" },
        { "*82101", "Teach: No call found" },
        { "*83101", "Listen to 101 failed, permission denied" },
        { "*53", "Conference: No suitable conference room found" },
    };
    // 102 has to exist, or its row would report an unknown user like 999 instead of a denied
    // permission.
    h.add_extension("102");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        clear_log();
        EXPECT_EQ(match(r.dialled), "unavail");
        EXPECT_TRUE(logged(r.line)) << testing::PrintToString(logged_lines());
    }
    clear_log();
    // With a suitable room in place but no legs left, the same code gets one step further and
    // gives a different reason.
    room("801", "open");
    clear_table(legs);
    EXPECT_EQ(match("*53"), "unavail");
    EXPECT_TRUE(logged("Conference: No calls found"));
}

TEST_F(CallCodes, BargeFindsHeldLegsAndGroupCalls)
{
    // A single "*" grants the right for any extension, in contrast to the list of one number used
    // in the test above.
    set_account_setting(caller, S("barge"), S("*"));
    set_account_setting(caller, S("teach"), S("*"));
    // The call belongs to extension 101, and its near leg is then set to "onhold". Teaching
    // refuses such a leg while barging accepts it, as the next two checks show.
    held_call t = hold("", other);
    set(legs, t.mine, legs_state, S("onhold"), false, false);
    EXPECT_EQ(match("*82101"), "unavail");
    EXPECT_EQ(match("*81101"), "tap");
    EXPECT_EQ(cell(legs, leg, legs_tap), "barge");
    // The listener column must name the leg of 101 and not that of its remote party.
    EXPECT_EQ(cell(legs, leg, legs_listener), std::to_string(t.mine));

    // An agent group with exactly one call: its first connected leg.
    int group = h.add_account("600", "acds");
    int c1 = h.add_call("q1@host");
    set(cobjs, c1, cobjs_iu, str_from_int(group), false, false);
    // The ringing leg is created first, so attaching to the other one proves that the state is
    // looked at and not just the order.
    int waiting = leg_of(c1, 0, true, "ringback");
    int talking = leg_of(c1, 0, false);
    EXPECT_EQ(match("*81600"), "tap");
    EXPECT_EQ(cell(legs, leg, legs_listener), std::to_string(talking));
    (void)waiting;
    // A second call makes it unclear which one is meant, so the group number no longer leads to a
    // tap.
    int c2 = h.add_call("q2@host");
    set(cobjs, c2, cobjs_iu, str_from_int(group), false, false);
    clear_log();
    EXPECT_EQ(match("*81600"), "unavail");
    EXPECT_TRUE(logged("Call barge in: No call found"));
}

TEST_F(CallCodes, WakeUpForAnotherRoomNeedsCleanup)
{
    // Without the right the call must stay with the caller. Once "cleanup" lists 101, the call is
    // moved to that room's account, so the wake-up applies there.
    EXPECT_EQ(match("*62101"), "unavail");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(caller));
    set_account_setting(caller, S("cleanup"), S("101"));
    EXPECT_EQ(match("*62101"), "wkw");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(other));
}

// --- the call menu ----------------------------------------------------------

TEST_F(CallCodes, MenuOffersByParkedCallsAndAccount)
{
    int o = h.add_account("701", "orbits");
    const std::string head = "$m/bi_gong1.wav space10 ";
    const std::string outbound = "$a/aa_outbound.wav $a/bi_press_1.wav ";
    // With the mailbox switched off and no other accounts or credit, key 1 is the one offer left.
    set_account_setting(caller, S("mb_enable"), S("false"));
    EXPECT_EQ(prompt_of("cm"), head + outbound + "space50");
    // Every offer of a user without parked calls.
    h.add_account("900", "callingcards");
    h.add_account("910", "attendants");
    set_account_setting(caller, S("callback"), S("555 666"));
    set(users, caller, users_credit, S("12.5"), false, false);
    // An empty setting counts as enabled, so the mailbox offer appears here although nothing
    // turned it on explicitly.
    set_account_setting(caller, S("mb_enable"), S(""));
    EXPECT_EQ(prompt_of("cm"), head + outbound +
                                   "$a/aa_recv_cb.wav $a/bi_press_2.wav "
                                   "$a/aa_goto_mailbox.wav $a/bi_press_3.wav "
                                   "$a/aa_goto_attendant.wav $a/bi_press_4.wav "
                                   "$a/aa_start_callback_list.wav $a/bi_5.wav "
                                   "$a/aa_check_credit.wav $a/bi_press_6.wav space50");
    static const struct {
        int n;
        const char* want;
    } rows[] = {
        { 1, "$a/aa_resume_call.wav $a/aa_outbound.wav $a/bi_press_1.wav $a/aa_call_transfer.wav space50" },
        { 2, "$a/aa_pickup_parked_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
             "$a/aa_call_conference.wav $a/aa_call_bridge.wav space50" },
        { 3, "$a/aa_pickup_parked_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
             "$a/aa_call_conference.wav space50" },
    };
    // Each pass parks one more call on top of the earlier ones, so the row number equals the
    // count. Credit and callback list are still set, which shows that those offers vanish as soon
    // as a call is parked.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        parked(o);
        EXPECT_EQ(prompt_of("cm"), head + r.want);
    }
}

TEST_F(CallCodes, CreditIsSpokenWithItsFraction)
{
    set(users, caller, users_credit, S("12.5"), false, false);
    // "12.5" is split at the point: 12 as one number, the point, then 5. The extension 100 is
    // spelled digit by digit instead, giving 1, 0, 0.
    EXPECT_EQ(prompt_of("credit"), "$a/ex_your_credit.wav $a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav "
                                   "$a/aa_for.wav $a/aa_extension.wav $a/bi_1.wav $a/bi_0.wav "
                                   "$a/bi_0.wav");
    set(users, caller, users_credit, S("7"), false, false);
    EXPECT_EQ(prompt_of("credit"), "$a/ex_your_credit.wav $a/bi_7.wav $a/aa_for.wav "
                                   "$a/aa_extension.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav");
    EXPECT_EQ(prompt_of("ob"), "$a/aa_start_callback_list.wav $a/bi_1.wav space50");
}

TEST_F(CallCodes, CallbackListKeys)
{
    set_account_setting(caller, S("callback"), S("100 200 300"));
    // Entries count from zero, so 1 is the second number and 3 lies just past the end of a list of
    // three.
    EXPECT_EQ(to_std(callback_list_entry(caller, 1)), "200");
    EXPECT_EQ(to_std(callback_list_entry(caller, 3)), "");
    // An account that is not an extension gives an empty entry.
    EXPECT_EQ(to_std(callback_list_entry(h.add_account("600", "hunts"), 0)), "");
    set(cobjs, call, cobjs_is, S("cblist"), false, false);
    // Moving the first number to the end turns "100 200 300" into "200 300 100", and the dialogue
    // stays in the same state for the next key.
    key("2");
    EXPECT_EQ(setting(caller, "callback"), "200 300 100");
    EXPECT_EQ(column(cobjs_is), "cblist");
    set_account_setting(caller, S("callback"), S("100 200 300"));
    key("3");
    EXPECT_EQ(setting(caller, "callback"), "200 300");
    // The prompt reads the list again after the deletion, so it spells 200, now the first number.
    EXPECT_EQ(prompt_of("cblist"), "$a/aa_call_next.wav $a/bi_2.wav $a/bi_0.wav $a/bi_0.wav space10 "
                                   "$a/aa_move_number.wav $a/aa_delete_number.wav "
                                   "$a/aa_call_number.wav space20 space10");
    set_account_setting(caller, S("callback"), S(""));
    EXPECT_EQ(prompt_of("cblist"), "$a/aa_call_number.wav space20 space10");
    // Without parked calls "0" leads to the list even when it is empty.
    set(cobjs, call, cobjs_is, S("cm"), false, false);
    key("0");
    EXPECT_EQ(column(cobjs_is), "cblist");
}

TEST_F(CallCodes, NumberEntryAndBridging)
{
    int o = h.add_account("701", "orbits");
    set(cobjs, call, cobjs_is, S("cmd"), false, false);
    // On an empty entry the star is kept as a digit, so that star codes can be typed here.
    key("*");
    EXPECT_EQ(column(cobjs_i1), "*");
    // The entry grows to "*12", and the second star then discards it and returns to the menu.
    key("12*");
    EXPECT_EQ(column(cobjs_is), "cm");
    EXPECT_EQ(column(cobjs_i1), "");

    int first = parked(o);
    int second = parked(h.add_account("702", "orbits"));
    // Bridging works on the primary legs, so the first call's leg is noted before the key is
    // pressed.
    int l1 = to_int(get(cobjs, first, cobjs_leg));
    key("4");
    EXPECT_EQ(column(cobjs_is), "cmbs");
    // The leg of the first call now refers to the second call, which is where both parties end up.
    EXPECT_EQ(cell(legs, l1, legs_ref), std::to_string(second));
    said p = heard();
    EXPECT_NE(std::find(p.begin(), p.end(), "$a/aa_bridge_success.wav"), p.end())
        << testing::PrintToString(p);
    // Three new parked calls put the count above two on their own, whatever the bridge did to the
    // first pair.
    parked(o);
    parked(o);
    parked(o);
    set(cobjs, call, cobjs_is, S("cm"), false, false);
    key("4");
    EXPECT_EQ(column(cobjs_is), "cmbf");
    // The failure prompt needs no key: its end moves the dialogue on to number entry.
    played_out();
    EXPECT_EQ(column(cobjs_is), "cmd");
}

TEST_F(CallCodes, TwoCallingCardsScheduleTwoCallbacks)
{
    int a = h.add_account("900", "callingcards");
    int b = h.add_account("901", "callingcards");
    set(cobjs, call, cobjs_from, S("<sip:4930123@pbx.example>"), false, false);
    set(cobjs, call, cobjs_is, S("cm"), false, false);
    uint64_t now = call_time_now();
    key("2");
    ASSERT_EQ(scheduled_call_map.size(), 2u);
    std::vector<std::string> cards;
    // Both entries have the same due time, so the map has to keep equal keys, and the cards are
    // expected in the order in which their accounts were made.
    for (const auto& [due, entry] : scheduled_call_map) {
        EXPECT_EQ(due, now + 10000);
        EXPECT_EQ(to_std(entry.kind), "callback");
        EXPECT_EQ(entry.account, caller);
        cards.push_back(to_std(entry.argument));
    }
    EXPECT_EQ(cards, (std::vector<std::string>{ std::to_string(a), std::to_string(b) }));
    // Once the callbacks are scheduled the caller is hung up.
    EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
}

TEST_F(CallCodes, OutboundLineCarriesTheAccountAndAsksForThePin)
{
    static const struct {
        const char* disa_cid;
        const char* trust;
        const char* disa;
        bool ext;
        bool pin;
    } rows[] = {
        { "", "", "true", true, true },
        { "false", "", "false", false, true },
        { "", "true", "true", true, false },
    };
    // Each pass turns the call into an outside call, so type, owner, state and the leg's extension
    // are put back before the next key.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.disa_cid) + "|" + r.trust);
        set(domains, h.domain, domains_disa_cid, S(r.disa_cid), false, false);
        set(domains, h.domain, domains_trust_callerid, S(r.trust), false, false);
        set(cobjs, call, cobjs_type, S("starcode"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
        set(cobjs, call, cobjs_is, S("cm"), false, false);
        set(legs, leg, legs_ext, str_from_int(caller), false, false);
        key("1");
        EXPECT_EQ(column(cobjs_disa), r.disa);
        EXPECT_EQ(column(cobjs_type), "extcall");
        EXPECT_EQ(cell(legs, leg, legs_ext), r.ext ? std::to_string(caller) : "");
        // Comparing two truth values checks both directions: the PIN is asked for where it is
        // wanted, and not asked for where it is waived.
        EXPECT_EQ(column(cobjs_is) == "enter_pin", r.pin) << column(cobjs_is);
    }
}

TEST_F(CallCodes, TransferOfTheParkedCallReturnsToTheMenu)
{
    int o = h.add_account("701", "orbits");
    parked(o);
    set(cobjs, call, cobjs_to, S("<sip:*54@pbx.example>"), false, false);
    set(cobjs, call, cobjs_is, S("cm"), false, false);
    key("2");
    EXPECT_EQ(column(cobjs_is), "cmt");
    // With nothing entered, "#" neither dials nor leaves the state.
    key("#");
    EXPECT_EQ(column(cobjs_is), "cmt");
    service_test::take_lines();
    key("101#");
    EXPECT_EQ(column(cobjs_is), "cm");
    // The menu is started again by its code with the call's "to" copied over "from", and that copy
    // is visible here.
    EXPECT_EQ(column(cobjs_from), "<sip:*54@pbx.example>");
    EXPECT_EQ(column(cobjs_i1), "");
}

TEST_F(CallCodes, ParkedCallWithoutLegIsLogged)
{
    int o = h.add_account("701", "orbits");
    int p = parked(o);
    set(cobjs, p, cobjs_leg, S(""), false, false);
    int r = room("801", "open");
    std::string got;
    // An empty leg column reads as leg 0, which is the case the function turns down.
    event([&](starcode_leg& v) { got = to_std(join_parked_call_to_conference(v, p, r)); });
    EXPECT_EQ(got, "unavail");
    EXPECT_TRUE(logged("Conference: cobj " + std::to_string(p) + " does not have any primary leg"));
    // The refusal comes before anything is changed, so the call is still parked and can be picked
    // up later.
    EXPECT_EQ(cell(cobjs, p, cobjs_type), "orbit");
}

} // namespace
