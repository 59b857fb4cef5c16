// The called party's keys (screening, the redirect number, a connected
// call), the move of a leg into a star-code call of its own, and intercom
// and cell-phone dialling.
#include "features/attendant/attendant_keys_test_util.h"

#include "calls/control/ring_melodies.h"
#include "calls/control/call_services.h"

namespace {

using namespace keys_test;

// Function-local static storage, because the recorder installed in SetUp() captures nothing and so
// needs a place that it and the test bodies can both reach. It outlives a single test, which is
// why SetUp() empties it.
std::vector<std::string>& parked()
{
    static std::vector<std::string> lines;
    return lines;
}

// Fixture for keys pressed on a ringing or connected phone. ring() builds the call in a chosen
// attendant state, key(k, "p1") presses as the leg with that id, and the checks then read the leg
// and call rows or the drained commands.
class AttendantCalledKeys : public keypad {
protected:
    void SetUp() override
    {
        keypad::SetUp();
        parked().clear();
        // The arguments come in the order screening_key() passes them: account and parker are both
        // the pressing extension, other is the caller's leg, leg is the pressing phone's.
        call_service_hooks.park_call_in_orbit = [](int domain, int account, int call, int other, int leg,
                                                   int parker, int flag) {
            parked().push_back(std::to_string(domain) + " " + std::to_string(account) + " " +
                               std::to_string(call) + " " + std::to_string(other) + " " +
                               std::to_string(leg) + " " + std::to_string(parker) + " " +
                               std::to_string(flag));
        };
        // Both tables start empty, so an extension has a registered phone or a cell phone only
        // where a test adds the row itself.
        for (table* t : { &registrations, &cells })
            clear_table(*t);
    }
    // A plain call from 100 ringing 101 on the phones "p1" and "p2".
    void ring(const char* state)
    {
        // The argument is the attendant state the key will meet, and it decides which branch of
        // attendant_on_other_leg_dtmf() runs. Column i1 carries the target as "<account> 101 0",
        // i2 the caller's name recording.
        start(state, false);
        set(cobjs, call, cobjs_i1, from_std(std::to_string(ext[1]) + " 101 0"), false, false);
        set(cobjs, call, cobjs_i2, S("recordings/anonymous3.wav"), false, false);
        set(cobjs, call, cobjs_state, S(CALL_STATE_ALERTING), false, false);
        // Some tests call ring() more than once, so old rows must go: phones[0] has to stay "p1"
        // and phones[1] "p2" of the latest call.
        phones.clear();
        for (const char* id : { "p1", "p2" }) {
            int l = create_leg(false, S(id), from_std(std::string(id) + "@host"), S("<sip:100@pbx.example>"),
                               S("<sip:101@pbx.example>"), call, false);
            set(legs, l, legs_ext, str_from_int(ext[1]), false, false);
            phones.push_back(l);
        }
        // Drains what the setup posted, so that the next sent() shows only what the key press
        // caused.
        h.commands();
    }
    // The commands since the last look, as "code field=value ..." lines.
    std::string sent()
    {
        std::string out;
        for (const auto& p : h.commands())
            out += messaging_test::describe(p) + "\n";
        return out;
    }
    std::vector<int> phones;
};

// screening_key() ends the other legs with 1487 before it looks at the key. So "9", which falls to
// the default branch, still stops p2, while p1 and the attendant's state stay as they were.
TEST_F(AttendantCalledKeys, AKeyWithoutAnOptionStillEndsTheOtherPhones)
{
    ring("ringing");
    key("9", "p1");
    std::string commands = sent();
    EXPECT_NE(commands.find("1487"), std::string::npos) << commands;
    EXPECT_EQ(cell(legs, phones[1], legs_state), "terminated");
    EXPECT_NE(cell(legs, phones[0], legs_state), "terminated");
    EXPECT_EQ(state(), "ringing");
}

// The answer runs through on_leg_response() with a record of its own, so "connected" here also
// shows that the state survived attendant_accept_other_leg() giving up its record and loading it
// again. Column i2 is empty because the recording is deleted before the answer.
TEST_F(AttendantCalledKeys, OneConnectsTheCallerAndDropsTheNameRecording)
{
    ring("ask3");
    key("1", "p1");
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(column(cobjs_i2), "");
    EXPECT_EQ(cell(legs, phones[1], legs_state), "terminated");
}

// A leg with a trunk may use the screening keys only while its cell_leg is "alerting". With
// "alerting" the key sets "confirmed" and answers; with "" screening_key() returns before it
// disconnects anyone, so p2 keeps ringing.
TEST_F(AttendantCalledKeys, ACellPhoneConfirmsWithoutASecondPrompt)
{
    for (const char* cell_state : { "alerting", "" }) {
        SCOPED_TRACE(cell_state);
        ring("ringing");
        set(legs, phones[0], legs_trunk, S("3"), false, false);
        set(legs, phones[0], legs_cell_leg, S(cell_state), false, false);
        key("1", "p1");
        bool taken = *cell_state != 0;
        EXPECT_EQ(cell(legs, phones[0], legs_cell_leg), taken ? "confirmed" : "");
        EXPECT_EQ(state(), taken ? "connected" : "ringing");
        // A plain outside number is not asked.
        EXPECT_EQ(cell(legs, phones[1], legs_state) == "terminated", taken);
    }
}

// With the mailbox off, "3" skips both the move and the diversion, so the state stays "ask3". The
// other phone is gone all the same, since it was ended before the key was examined.
TEST_F(AttendantCalledKeys, VoicemailWithoutAMailboxLeavesTheCallerScreened)
{
    set_account_setting(ext[1], S("mb_enable"), S("false"));
    ring("ask3");
    key("3", "p1");
    EXPECT_EQ(state(), "ask3");
    EXPECT_EQ(cell(legs, phones[1], legs_state), "terminated");
}

// Parking must come before the move: the hook gets the caller's call object while the pressing leg
// still belongs to it, and only then does the leg's ref change to the copy.
TEST_F(AttendantCalledKeys, ParkPutsTheCallerInTheOrbitOfThePressingExtension)
{
    ring("ask4");
    key("5", "p1");
    ASSERT_EQ(parked().size(), 1u);
    EXPECT_EQ(parked()[0], std::to_string(h.domain) + " " + std::to_string(ext[1]) + " " +
                               std::to_string(call) + " " + std::to_string(leg) + " " +
                               std::to_string(phones[0]) + " " + std::to_string(ext[1]) + " 1");
    // The pressing leg left the caller's call object.
    EXPECT_NE(cell(legs, phones[0], legs_ref), std::to_string(call));
}

// A "*" is a digit only while the number is empty. Typing * 1 2 3 * therefore stores "*123", and
// the second star goes back to the options as "ask4". In the second round "#" ends the number, so
// "*55" is redirected.
TEST_F(AttendantCalledKeys, TheRedirectNumberIsTypedByTheCalledParty)
{
    ring("ask3");
    key("4", "p1");
    EXPECT_EQ(state(), "ring_redirect");
    // The caller's keys type nothing; a first "*" of the phone starts a
    // star code.
    keys("123");
    key("*", "p1");
    EXPECT_EQ(state(), "ring_redirect");
    key("1", "p1");
    key("2", "p1");
    key("3", "p1");
    key("*", "p1");
    EXPECT_EQ(state(), "ask4");
    EXPECT_EQ(column(cobjs_i3), "*123");

    ring("ask3");
    key("4", "p1");
    for (const char* k : { "*", "5", "5", "#" })
        key(k, "p1");
    // The caller hears that it is redirected; the end of that prompt dials.
    EXPECT_EQ(state(), "redirecting");
    EXPECT_EQ(column(cobjs_i3), "*55");
    prompt_ended();
    EXPECT_TRUE(logged("Attendant: Redirecting to *55"));
    EXPECT_EQ(dialled(), "*55");
}

// "Internally" is looked for because attendant_accept_other_leg() answers with the reason
// "Internally Generated"; finding it would mean a second answer. In this state a key only re-arms
// the 5 second timer.
TEST_F(AttendantCalledKeys, OneOnAConnectedCallAnswersNothingAgain)
{
    ring("connected");
    set(cobjs, call, cobjs_state, S(CALL_STATE_CONNECTED), false, false);
    h.commands();
    key("1", "p1");
    std::string commands = sent();
    EXPECT_EQ(commands.find("Internally"), std::string::npos) << commands;
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(timers(), "on_dtmf_timeout 5");
    // Input that is not exactly one character is logged and dropped before the state is looked at.
    key("12", "p1");
    EXPECT_TRUE(logged("Attendant: Received unknown DTMF 12"));
}

// Without a domain code the function stops after creating the copy and pointing the leg at it, so
// the bare copy can be inspected. With "*88" the star-code service runs on top and sets the type.
TEST_F(AttendantCalledKeys, AMovedLegGetsACallObjectOfItsOwn)
{
    for (const char* code : { "", "*88" }) {
        SCOPED_TRACE(code);
        put_domain(domains_code_cm, code);
        ring("connected");
        // These four columns are all on the not_copied list; the value 7 makes a leaked one
        // visible in the copy.
        for (const table_column* c : { &cobjs_t0, &cobjs_dt, &cobjs_cdrid, &cobjs_i8 })
            set(cobjs, call, *c, S("7"), false, false);
        process_in_call_star_code(h.domain, call, phones[0]);
        int copy = to_int(get(legs, phones[0], legs_ref));
        ASSERT_NE(copy, call);
        ASSERT_TRUE(row_exists(cobjs, copy));
        EXPECT_NE(cell(cobjs, copy, cobjs_id), cell(cobjs, call, cobjs_id));
        EXPECT_EQ(cell(cobjs, copy, cobjs_leg), std::to_string(phones[0]));
        EXPECT_EQ(cell(cobjs, copy, cobjs_from), cell(cobjs, call, cobjs_from));
        // The star-code service starts the copy's own clock; nothing of
        // the old call's accounting comes along.
        for (const table_column* c : { &cobjs_t0, &cobjs_dt, &cobjs_cdrid, &cobjs_i8, &cobjs_i1 })
            if (*code == 0 || (c != &cobjs_t0 && c != &cobjs_dt)) {
                // Column i1 was filled by ring(), so an empty one proves that the old service's
                // data was blanked. t0 and dt are skipped for "*88", because the service has
                // written them by then.
                EXPECT_EQ(cell(cobjs, copy, *c), "") << to_std(c->name);
            }
        EXPECT_EQ(cell(cobjs, copy, cobjs_type), *code == 0 ? "" : "starcode");
        // The caller's call object keeps the caller and its own columns.
        EXPECT_EQ(cell(cobjs, call, cobjs_leg), std::to_string(leg));
        EXPECT_EQ(cell(cobjs, call, cobjs_cdrid), "7");
    }
}

// --- intercom and cell phones ---------------------------------------------------------

class AttendantIntercom : public AttendantCalledKeys {
protected:
    void SetUp() override
    {
        AttendantCalledKeys::SetUp();
        // A fixed name that differs from the extension's "Own" melody, so a test can tell an
        // intercom call from ordinary ringing.
        ring_melody_hooks.intercom_melody = [] { return S("Intercom"); };
    }
    void TearDown() override
    {
        // Puts back default-constructed hooks before the base fixture is torn down, so the melody
        // does not reach later tests.
        ring_melody_hooks = ring_melody_calls();
        AttendantCalledKeys::TearDown();
    }
    void registration(int account, const char* id)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h.domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, S("<sip:101@127.0.0.1:5070>"), false, false);
        set(registrations, r, registrations_callid, S(id), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
    }
    // Counts the legs attached to the call apart from the caller's own, which means the phones
    // that were really rung.
    int rung_legs()
    {
        int n = 0;
        for (int l : find_rows(legs, legs_ref.name, str_from_int(call)))
            n += l != leg ? 1 : 0;
        return n;
    }
    void dial_intercom(const char* name)
    {
        start("", false);
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        attendant_on_dial_intercom(r, S(name));
        attendant_leg_destroy(r);
    }
};

// Intercom needs exactly one registration. With a second one the call falls back to normal
// ringing: both phones ring, with the extension's own melody.
TEST_F(AttendantIntercom, OneRegistrationRingsWithTheIntercomMelody)
{
    registration(ext[1], "reg1@phone");
    set_account_setting(ext[1], S("melody"), S("Own"));
    dial_intercom("101");
    EXPECT_EQ(state(), "noise");
    EXPECT_EQ(column(cobjs_melody), "Intercom");
    EXPECT_EQ(rung_legs(), 1);
    EXPECT_EQ(timers(), "");

    registration(ext[1], "reg2@phone");
    dial_intercom("101");
    EXPECT_EQ(column(cobjs_melody), "Own");
    EXPECT_EQ(rung_legs(), 2);
    EXPECT_TRUE(logged("Extension 101 has more than 1 regs, not performing intercom"));
}

TEST_F(AttendantIntercom, NobodyOrABusyExtensionIsNotRung)
{
    dial_intercom("109");
    EXPECT_EQ(state(), "not_existing");
    // An existing leg makes the extension full for an intercom.
    registration(ext[1], "reg1@phone");
    set_account_setting(ext[1], S("cw"), S("false"));
    // Written out instead of using dial_intercom(), because the busy leg has to be added between
    // start() and the dial. That leg is created with call 0, so rung_legs() does not count it.
    start("", false);
    int busy_leg = create_leg(false, S("b"), S("b@host"), S(""), S(""), 0, false);
    set(legs, busy_leg, legs_ext, str_from_int(ext[1]), false, false);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_on_dial_intercom(r, S("101"));
    attendant_leg_destroy(r);
    EXPECT_TRUE(logged("Extension 101 has already maximum number of calls"));
    EXPECT_EQ(rung_legs(), 0);
}

TEST_F(AttendantIntercom, CellPhonesOnlyThoseThatMayBeCalled)
{
    int c = create_row(cells, false);
    set(cells, c, cells_user, str_from_int(ext[1]), false, false);
    set(cells, c, cells_number, S("4915112345"), false, false);
    set(cells, c, cells_out, S("false"), false, false);
    put_domain(domains_canon, "false");
    start("", false);
    // Kept from before the attempt, to compare with the column once the refused dial is over.
    std::string to = column(cobjs_to);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_on_dial_cell_phone(r, S("101"));
    attendant_leg_destroy(r);
    // Every row refuses: unavailable, and the caller's display is kept.
    EXPECT_EQ(rung_legs(), 0);
    EXPECT_NE(state(), "noise");
    EXPECT_EQ(column(cobjs_to), to);
    EXPECT_TRUE(domain_canon_enabled(0));
    EXPECT_FALSE(domain_canon_enabled(h.domain));
}

} // namespace

// --- the anonymous intercept ----------------------------------------------------------

class AttendantIntercept : public AttendantIntercom {
protected:
    // An outside caller who said their name for 101 and presses "#".
    void intercept(bool extension_busy = false)
    {
        // The busy leg and the columns must be in place before the "#", since that key press
        // itself routes the caller to the extension.
        start("ask2", false, false);
        if (extension_busy) {
            int busy = create_leg(false, S("b"), S("b@host"), S(""), S(""), 0, false);
            set(legs, busy, legs_ext, str_from_int(ext[1]), false, false);
        }
        set(cobjs, call, cobjs_i1, from_std(std::to_string(ext[1]) + " 101 0"), false, false);
        set(cobjs, call, cobjs_i2, S("recordings/anonymous1.wav"), false, false);
        key("#");
    }
};

// The mailbox timer takes the extension's own "mb_timeout", hence 20 and not the fallback of 30
// seconds.
TEST_F(AttendantIntercept, PoundRingsTheExtensionWithItsTimers)
{
    registration(ext[1], "reg1@phone");
    set_account_setting(ext[1], S("mb_timeout"), S("20"));
    intercept();
    EXPECT_EQ(state(), "ask3");
    EXPECT_EQ(rung_legs(), 1);
    EXPECT_EQ(timers(), "mailbox 20");
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "alerting");
    // Outside callers get the external ring tone when the extension has none.
    EXPECT_EQ(column(cobjs_melody), "");
}

// The first attempt finds no registration row. The second has one, but with "lines" at 1 the
// existing leg already fills the extension, so the call is refused for lack of room.
TEST_F(AttendantIntercept, WithoutAPhoneOrRoomTheCallerIsNotRung)
{
    intercept();
    EXPECT_TRUE(logged("Attendant: Registration lost while anonymous call intercept"));
    EXPECT_EQ(rung_legs(), 0);

    registration(ext[1], "reg1@phone");
    set_account_setting(ext[1], S("lines"), S("1"));
    intercept(true);
    EXPECT_TRUE(logged("Attendant: Extension has too many calls to complete anonymous intercept"));
    EXPECT_EQ(rung_legs(), 0);
    EXPECT_NE(state(), "ask3");
}
