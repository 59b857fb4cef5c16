// Calls and legs: the columns of a new leg, the call times, and the leg
// states with their script events as one table.
#include "calls/control/call_objects.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "runtime/clock.h"

using namespace control_test;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own harness,
// and with it its own domain and virtual clock setup.
class CallObjects : public ::testing::Test {
protected:
    harness h;
};

// Two legs of one call show how flags and missing values are stored, and a third is made after the
// call has lost its domain.
TEST_F(CallObjects, CreateLegFillsItsColumns)
{
    int call = h.add_call("abc@host");
    // The port, Call-ID and addresses are given by the test; "ref", "domain" and "start" are not
    // arguments in that form and must be filled in by create_leg from the call and the clock.
    int leg = create_leg(true, S("17"), S("abc@host"), S("<sip:200@pbx.example>"),
                         S("<sip:100@pbx.example>"), call, true);
    ASSERT_NE(leg, 0);
    EXPECT_EQ(cell(legs, leg, legs_id), "17");
    EXPECT_EQ(cell(legs, leg, legs_cid), "abc@host");
    EXPECT_EQ(cell(legs, leg, legs_ref), std::to_string(call));
    EXPECT_EQ(cell(legs, leg, legs_domain), std::to_string(h.domain));
    EXPECT_EQ(cell(legs, leg, legs_inbound), "true");
    EXPECT_EQ(cell(legs, leg, legs_sec), "true");
    EXPECT_EQ(cell(legs, leg, legs_from), "<sip:200@pbx.example>");
    EXPECT_EQ(cell(legs, leg, legs_state), "");
    // The test has not advanced the virtual clock since the leg was made, so the start time parsed
    // back from its text must match to the millisecond.
    EXPECT_EQ(parse_sec_ms(get(legs, leg, legs_start)), virtual_clock::wall());

    // The two flags differ in how they store false: "inbound" holds the word "false", while "sec"
    // stays empty. A reader that compares "sec" with "false" would never match.
    int placed = create_leg(false, S(""), S("x@pbx"), S(""), S(""), call, false);
    EXPECT_EQ(cell(legs, placed, legs_inbound), "false");
    EXPECT_EQ(cell(legs, placed, legs_sec), "");
    EXPECT_EQ(cell(legs, placed, legs_id), "");

    // A call without a domain gives its legs none.
    set(cobjs, call, cobjs_domain, S(""), false, false);
    // The domain is taken from the call when the leg is created, so clearing it on the call
    // beforehand leaves the new leg's column empty. call_domain gives 0 both for that empty column
    // and for the call id 9999, which has no row.
    int bare = create_leg(false, S(""), S("y@pbx"), S(""), S(""), call, false);
    EXPECT_EQ(cell(legs, bare, legs_domain), "");
    EXPECT_EQ(call_domain(call), 0);
    EXPECT_EQ(call_domain(9999), 0);
}

// The clock moves between the changes, so a time that was wrongly written again would show up as a
// different value.
TEST_F(CallObjects, CallTimesAndOneLogLinePerChange)
{
    int call = h.add_call("t@host");
    std::string line = "Call state for call object " + std::to_string(call) + ": ";
    set_call_state(call, S("idle"));
    std::string t0 = cell(cobjs, call, cobjs_t0);
    EXPECT_FALSE(t0.empty());
    EXPECT_EQ(cell(cobjs, call, cobjs_t1), "");
    h.advance_ms(1500);
    // The same state is set again 1500 ms later. The count of one line shows that a repeated state
    // is not logged as a change.
    set_call_state(call, S("idle"));
    EXPECT_EQ(count_logged(line + "idle"), 1);
    set_call_state(call, S("connected"));
    std::string t1 = cell(cobjs, call, cobjs_t1);
    // The clock advanced once between the two first changes, by 1500 ms, so "t1" minus "t0" is
    // exactly that.
    EXPECT_EQ(parse_sec_ms(from_std(t1)) - parse_sec_ms(from_std(t0)), 1500u);
    h.advance_ms(1000);
    // Going back to "alerting" and forward again gives two more real changes, each with its log
    // line, which makes "connected" appear twice. Both times must keep the values of their first
    // setting.
    set_call_state(call, S("alerting"));
    set_call_state(call, S("connected"));
    EXPECT_EQ(cell(cobjs, call, cobjs_t0), t0);
    EXPECT_EQ(cell(cobjs, call, cobjs_t1), t1);
    EXPECT_EQ(count_logged(line + "connected"), 2);
    EXPECT_EQ(count_logged(line + "alerting"), 1);
}

// Direction x old state x new state -> event, "tr" and the stored state.
TEST_F(CallObjects, LegStateTable)
{
    // The old "prevstate" is seeded with "x" before each change. A row that expects "x" therefore
    // proves the column was left alone, as for a repeated state or a terminated leg, while the
    // other rows expect the old state there.
    static const struct {
        bool inbound;
        const char* old_state;
        const char* state;
        bool other_alerting; // another leg of the same extension still rings
        const char* event;   // "" for none
        const char* tr;
        const char* stored;
        const char* prevstate;
    } rows[] = {
        { false, "", "alerting", false, "js_call_received", "", "alerting", "" },
        { false, "alerting", "connected", false, "js_call_answered", "", "connected", "alerting" },
        { false, "alerting", "terminated", false, "js_call_missed", "missed", "terminated", "alerting" },
        { false, "alerting", "terminated", true, "", "", "terminated", "alerting" },
        { false, "connected", "terminated", false, "", "", "terminated", "connected" },
        { false, "", "ringback", false, "", "", "ringback", "" },
        { true, "", "ringback", false, "js_call_dialed_ringing", "", "ringback", "" },
        { true, "ringback", "connected", false, "js_call_dialed_answered", "", "connected", "ringback" },
        { true, "ringback", "terminated", false, "js_call_dialed_missed", "", "terminated", "ringback" },
        { true, "alerting", "terminated", false, "js_call_error_rejected", "", "terminated", "alerting" },
        { true, "connected", "terminated", false, "", "", "terminated", "connected" },
        { true, "", "alerting", false, "", "", "alerting", "" },
        { false, "connected", "holding", false, "", "", "holding", "connected" },
        // A terminated leg keeps its state but still raises the new state's event.
        { false, "terminated", "connected", false, "js_call_answered", "", "terminated", "x" },
        { true, "terminated", "ringback", false, "js_call_dialed_ringing", "", "terminated", "x" },
        { false, "terminated", "terminated", false, "", "", "terminated", "x" },
        // Same state: nothing at all.
        { false, "alerting", "alerting", false, "", "", "alerting", "x" },
    };
    // The rows share this extension and the loop deletes nothing, so each row makes its own call
    // and legs and compares only what its own change raised.
    int ext = h.add_extension("100");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.inbound ? "in " : "out ") + r.old_state + " -> " + r.state +
                     (r.other_alerting ? " (other alerting)" : ""));
        int call = h.add_call("c@host");
        // The extension and the old state are written straight into the row instead of through
        // set_leg_state, so a row can start from a state without walking through the changes that
        // lead to it.
        int leg = create_leg(r.inbound, S("5"), S("c@host"), S(""), S(""), call, false);
        set(legs, leg, legs_ext, str_from_int(ext), false, false);
        set(legs, leg, legs_state, S(r.old_state), false, false);
        set(legs, leg, legs_prevstate, S("x"), false, false);
        // The second leg sits on the same call and rings the same extension. While it still rings,
        // ending the first leg is no missed call: no event, no "tr", though the first leg still
        // becomes "terminated".
        if (r.other_alerting) {
            int other = create_leg(false, S("6"), S("d@host"), S(""), S(""), call, false);
            set(legs, other, legs_ext, str_from_int(ext), false, false);
            set(legs, other, legs_state, S("alerting"), false, false);
        }
        // Upcalls from the setup are dropped here, so the comparison below sees only those of the
        // change under test.
        upcalls().clear();
        set_leg_state(leg, S(r.state));
        // An expected upcall reads as event, call, leg and extension separated by blanks. A row
        // without an event leaves the list empty, which asserts that nothing at all was raised.
        std::vector<std::string> want;
        if (*r.event != '\0')
            want.push_back(std::string(r.event) + " " + std::to_string(call) + " " +
                           std::to_string(leg) + " " + std::to_string(ext));
        EXPECT_EQ(upcalls(), want);
        // "tr" belongs to the call, not to the leg, and among these rows only the missed outbound
        // leg sets it.
        EXPECT_EQ(cell(cobjs, call, cobjs_tr), r.tr);
        EXPECT_EQ(cell(legs, leg, legs_state), r.stored);
        EXPECT_EQ(cell(legs, leg, legs_prevstate), r.prevstate);
    }
}

// What decides is the extension on the leg that changes. The call's type and the owner of its main
// leg vary around it and must make no difference.
TEST_F(CallObjects, ScriptEventsNeedAnExtensionWhateverTheCallType)
{
    int ext = h.add_extension("100");
    int caller = h.add_extension("200");
    // The second and third rows differ only in who owns the main leg, and the third to fifth only
    // in the call type, so a failure points at the condition that wrongly took part.
    static const struct {
        const char* what;
        const char* type;
        bool leg_ext;       // the leg belongs to extension 100
        bool main_from_ext; // the call's main leg belongs to extension 200
        bool raised;
    } rows[] = {
        { "trunk leg", "attendant", false, false, false },
        { "attendant call from a trunk", "attendant", true, false, true },
        { "attendant call from an extension", "attendant", true, true, true },
        { "hunt call from an extension", "hunt", true, true, true },
        { "no type yet", "", true, true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int call = h.add_call("a@host");
        set(cobjs, call, cobjs_type, S(r.type), false, false);
        // The main leg is separate from the leg whose state changes; it is there only to carry the
        // caller's extension in "legs" "ext".
        int main_leg = create_leg(true, S("1"), S("a@host"), S(""), S(""), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(main_leg), false, false);
        if (r.main_from_ext)
            set(legs, main_leg, legs_ext, str_from_int(caller), false, false);
        int leg = create_leg(false, S(""), S("b@pbx"), S(""), S(""), call, false);
        if (r.leg_ext)
            set(legs, leg, legs_ext, str_from_int(ext), false, false);
        upcalls().clear();
        // An outbound leg going from no state to "alerting" is the change that raises
        // js_call_received in the table above, so one upcall or none tells whether the extension
        // check let it through.
        set_leg_state(leg, S("alerting"));
        EXPECT_EQ(upcalls().size(), r.raised ? 1u : 0u);
    }
}

TEST_F(CallObjects, ExistenceChecks)
{
    int call = h.add_call("e@host");
    int leg = create_leg(true, S("1"), S("e@host"), S(""), S(""), call, false);
    EXPECT_TRUE(call_exists(call));
    EXPECT_TRUE(leg_exists(leg));
    EXPECT_FALSE(call_exists(0));
    // The leg above is the only one this test creates, so the next id has no row.
    EXPECT_FALSE(leg_exists(leg + 1));
    // Changes on rows that are gone are dropped without creating them.
    delete_row(legs, leg);
    set_leg_state(leg, S("connected"));
    EXPECT_FALSE(leg_exists(leg));
    delete_row(cobjs, call);
    set_call_state(call, S("connected"));
    EXPECT_FALSE(call_exists(call));
}

} // namespace
