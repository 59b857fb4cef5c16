// The codes that move legs between calls (retrieve, pickup, taking over
// the trunk call, connect), the hand-over of the others to the star-code
// service, and join_leg_to_call's commands in their order.
#include "calls/control/star_codes.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/service_test_util.h"

using namespace control_test;

namespace {

using lines = std::vector<std::string>;

// Compares only the start of each line, since the text after it, such as the dialled number,
// varies. A line shorter than the prefix compares unequal and cannot match.
bool logged_starting(const std::string& prefix)
{
    for (const std::string& line : logged_lines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Gives each test a domain with six codes and extension 100, which already has a call of its own,
// the one that dials the code. Where a code succeeds, leg moves into another call and the old call
// ends, so a test that dials again must first put a fresh call and leg into these fields.
class StarCodes : public ::testing::Test {
protected:
    harness h;
    int caller = 0;
    int call = 0;     // the caller's call that dials the code
    int leg = 0;      // its leg, port 7

    void SetUp() override
    {
        service_test::install_fake_services();
        // The hooks are global, so they are reset here and again in TearDown; a lambda left by one
        // test would otherwise answer in the next.
        dial_service_hooks = dial_service_defaults();
        // A code can be followed by a detail in the same number: *86101 is *86 with orbit 101, and
        // *87150 is *87 with target 150.
        static const struct {
            const table_column* column;
            const char* code;
        } codes[] = {
            { &domains_code_retrieve, "*86" }, { &domains_code_pickup, "*87" },
            { &domains_code_c1, "*51" },       { &domains_code_c3, "*608" },
            { &domains_code_connect, "*601" }, { &domains_code_park, "*85" },
        };
        for (const auto& c : codes)
            set(domains, h.domain, *c.column, S(c.code), false, false);
        caller = h.add_extension("100");
        call = add_call_with_leg("7", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
        // Takes away the commands that building the call queued, so that a later brief() holds
        // only what the tested code sent.
        h.commands();
    }
    void TearDown() override { dial_service_hooks = dial_service_defaults(); }

    // Builds a call and its main leg: the leg is created against the call's row, then its number
    // is written back to cobjs_leg, so the two refer to each other. The leg is inbound unless told
    // otherwise, while add_leg on its own defaults to outbound, as for phones being rung.
    int add_call_with_leg(const char* port, int account, const char* from, const char* to,
                          int& new_leg, bool inbound = true)
    {
        int c = h.add_call((std::string("s") + port + "@host").c_str(), from, to);
        new_leg = add_leg(c, port, account, from, to, inbound);
        set(cobjs, c, cobjs_leg, str_from_int(new_leg), false, false);
        return c;
    }
    int add_leg(int c, const char* port, int account, const char* from, const char* to,
                bool inbound = false)
    {
        int l = create_leg(inbound, S(port), from_std(std::string("l") + port + "@host"), S(from),
                           S(to), c, false);
        // Account 0 leaves legs_ext unset, so the leg stands for an outside party and not for an
        // extension.
        if (account != 0)
            set(legs, l, legs_ext, str_from_int(account), false, false);
        return l;
    }
    // True means that the number was taken as a star code, not that the code succeeded: a failed
    // retrieve, pickup or connect still returns true in the tests below.
    bool handle(const char* number)
    {
        return handle_star_code(call, leg, caller, h.domain, S(number));
    }
    // "<code> <port> <detail>" per command: the status of 65, the
    // identity of 62 and 57, both ports of 10.
    std::vector<std::string> brief()
    {
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            // Finds the first value with the given code. An absent one gives an empty text, so a
            // command without field 19 shows nothing after the space.
            auto field = [&](int code) {
                for (const auto& [c, v] : p.values)
                    if (c == code)
                        return v;
                return std::string();
            };
            std::string line = std::to_string(p.code) + " " + field(19);
            if (p.code == 65)
                line += " " + field(136);
            if (p.code == 62 || p.code == 57)
                line += " " + field(17);
            // Both ports are read by position and not by field code, so the order of the first two
            // values matters: ports 7 and 90 give "10 7 90".
            if (p.code == 10)
                line = "10 " + p.values[0].second + " " + p.values[1].second;
            out.push_back(line);
        }
        return out;
    }
    std::string ref_of(int l) { return cell(legs, l, legs_ref); }
};

TEST_F(StarCodes, RetrieveByTheCallersOrbits)
{
    // Every orbit: the bare code is the star-code service's.
    set_account_setting(caller, S("orbits"), S("*"));
    EXPECT_TRUE(handle("*86"));
    EXPECT_EQ(service_test::take_lines(), lines{ "starcode dial 0 0 0 *86" });

    // A list: the first call parked in it is fetched.
    int parked_leg = 0;
    int parked = add_call_with_leg("30", 0, "<sip:0301@pbx.example>", "<sip:100@pbx.example>",
                                   parked_leg);
    set(cobjs, parked, cobjs_type, S("orbit"), false, false);
    set_account_setting(caller, S("orbits"), S("100 101"));
    // Static, so that the lambda below can use them without a capture and stay convertible to a
    // plain function pointer.
    static int found;
    static std::string asked;
    found = parked;
    dial_service_hooks.find_parked_call = [](int, int, const str& orbit) {
        // The brackets tell a lookup with an empty orbit, "[]", from a hook that never ran, which
        // leaves the text empty.
        asked = "[" + to_std(orbit) + "]";
        return found;
    };
    h.commands();
    EXPECT_TRUE(handle("*86"));
    EXPECT_EQ(asked, "[]");
    EXPECT_TRUE(was_logged("Code retrieve  from orbits 100 101"));
    EXPECT_EQ(ref_of(leg), std::to_string(parked));
    EXPECT_EQ(cell(cobjs, parked, cobjs_type), "attendant");
    auto sent = brief();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "57 30 <sip:100@pbx.example>");

    // Nothing parked: logged, and the star-code service answers.
    clear_log();
    // The first leg now belongs to the fetched call, so dialling again needs a new call, here on
    // port 8.
    call = add_call_with_leg("8", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
    found = 0;
    EXPECT_TRUE(handle("*86101"));
    EXPECT_EQ(asked, "[101]");
    EXPECT_TRUE(was_logged("Could not retrieve from orbit 101"));
    EXPECT_TRUE(was_logged("Code retrieve failed *86101"));
    // Only the newest line is compared, because the lines were not emptied after the successful
    // retrieve above.
    EXPECT_EQ(service_test::take_lines().back(), "starcode dial 0 0 0 *86101");
}

TEST_F(StarCodes, RetrieveStarTakesOverTheMailboxCall)
{
    // The call to be found is marked by the type mailbox and by the extension in cobjs_iu. Further
    // down its type is set to attendant, and the same code then finds nothing.
    int box_leg = 0;
    int box = add_call_with_leg("40", 0, "\"Carol\" <sip:0302@pbx.example>",
                                "<sip:100@pbx.example>", box_leg);
    set(cobjs, box, cobjs_type, S("mailbox"), false, false);
    set(cobjs, box, cobjs_iu, str_from_int(caller), false, false);
    h.commands();
    EXPECT_TRUE(handle("*86*"));
    EXPECT_EQ(ref_of(leg), std::to_string(box));
    auto sent = brief();
    ASSERT_FALSE(sent.empty());
    // The caller leaving the message now hears the extension.
    EXPECT_EQ(sent.back(), "57 40 \"100\" <sip:100@pbx.example>");
    // The star-code call that dialled it is gone without its leg.
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "");

    // No such call.
    clear_log();
    call = add_call_with_leg("8", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
    set(cobjs, box, cobjs_type, S("attendant"), false, false);
    EXPECT_TRUE(handle("*86*"));
    EXPECT_TRUE(was_logged("No call found for mailbox 100"));
    EXPECT_TRUE(was_logged("Code retrieve failed *86*"));
}

TEST_F(StarCodes, PickupStopsTheOtherPhonesThatRang)
{
    // An extcall becomes an attendant call when it is picked up. The group types must stay, since
    // their service still has to be told about the answer.
    static const struct {
        const char* type;
        const char* kept_type; // the picked call's type afterwards
    } rows[] = { { "attendant", "attendant" }, { "hunt", "hunt" }, { "acd", "acd" },
                 { "extcall", "attendant" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        int from_leg = 0;
        int rung = add_call_with_leg("50", 0, "<sip:0303@pbx.example>", "<sip:150@pbx.example>",
                                     from_leg);
        set(cobjs, rung, cobjs_type, S(r.type), false, false);
        int phone1 = add_leg(rung, "51", 0, "<sip:0303@pbx.example>", "<sip:150@pbx.example>");
        int phone2 = add_leg(rung, "52", 0, "<sip:0303@pbx.example>", "<sip:150@pbx.example>");
        static int picked;
        // The hook hands over phone1, so phone2 is the leg that must be stopped, here with status
        // 1487; the trunk and join tests below expect 486 for the legs they end.
        picked = phone1;
        dial_service_hooks.undirected_pickup = [](int, int) { return picked; };
        h.commands();
        service_test::take_lines();
        EXPECT_TRUE(handle("*87"));
        auto sent = brief();
        EXPECT_EQ(sent.front(), "65 52 1487") << "the other phone stops first";
        EXPECT_EQ(ref_of(leg), std::to_string(rung));
        EXPECT_EQ(cell(cobjs, rung, cobjs_type), r.kept_type);
        // The row is still there and only marked terminated, because hanging up a leg does not
        // delete it.
        EXPECT_EQ(cell(legs, phone2, legs_state), "terminated");
        // The group's service sees the picking phone answer.
        if (std::string(r.type) == "hunt" || std::string(r.type) == "acd") {
            EXPECT_EQ(service_test::take_lines(), lines{ std::string(r.type) + " answered 7 200 internal" });
        }
        // Empties both tables so that no leg or call of this row is met by the next one, then
        // builds the dialling call again. The same ports can therefore be used in each round.
        clear_table(cobjs);
        clear_table(legs);
        call = add_call_with_leg("7", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
    }

    // Nobody to pick up (directed, with the target).
    static std::string target;
    // Returns 0 for nobody to pick up, after noting what it was asked: "150 1" is the rest of the
    // number after *87, then the flag.
    dial_service_hooks.directed_pickup = [](int, int, const str& t, int flag) {
        target = to_std(t) + " " + std::to_string(flag);
        return 0;
    };
    service_test::take_lines();
    EXPECT_TRUE(handle("*87150"));
    EXPECT_EQ(target, "150 1");
    EXPECT_TRUE(was_logged("Code pickup failed *87150"));
    EXPECT_EQ(service_test::take_lines(), lines{ "starcode dial 0 0 0 *87150" });
}

TEST_F(StarCodes, TakeOverTrunkCallOnlyWhileThereIsOne)
{
    // No trunk leg: "*608" is only a code of the star-code service.
    EXPECT_TRUE(handle("*608"));
    EXPECT_FALSE(logged_starting("Code pickup cell"));
    EXPECT_TRUE(was_logged("Other star code *608"));
    EXPECT_EQ(service_test::take_lines(), lines{ "starcode dial 0 0 0 *608" });

    // "*51" is always tried.
    EXPECT_TRUE(handle("*51"));
    EXPECT_TRUE(was_logged("Code pickup cell *51"));
    EXPECT_TRUE(was_logged("Code pickup cell failed *51"));
    EXPECT_EQ(service_test::take_lines(), lines{ "starcode dial 0 0 0 *51" });

    // The extension's call on its cell phone through a trunk.
    call = add_call_with_leg("8", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
    int far_leg = 0;
    int running = add_call_with_leg("60", 0, "<sip:0304@pbx.example>", "<sip:100@pbx.example>",
                                    far_leg);
    // This leg has the caller's account and, from the next line, a trunk as well. That sets it
    // apart from the leg on port 60 and makes *608 a takeover here, unlike at the start of the
    // test.
    int cell_leg = add_leg(running, "61", caller, "<sip:0304@pbx.example>", "<sip:0171@carrier>");
    set(legs, cell_leg, legs_trunk, S("3"), false, false);
    h.commands();
    EXPECT_TRUE(handle("*608"));
    EXPECT_TRUE(was_logged("Code pickup cell *608"));
    // The cell phone's leg ends and the dialling leg takes its place, while the call with the far
    // party on port 60 goes on.
    EXPECT_EQ(cell(legs, cell_leg, legs_state), "terminated");
    EXPECT_EQ(ref_of(leg), std::to_string(running));
    auto sent = brief();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "65 61 486");
}

TEST_F(StarCodes, ConnectOnlyToALiveLegOfTheSameDomain)
{
    int other_domain = create_row(domains, false);
    int far_leg = 0;
    int foreign = add_call_with_leg("70", 0, "<sip:1@other>", "<sip:2@other>", far_leg);
    set(cobjs, foreign, cobjs_domain, str_from_int(other_domain), false, false);
    // What follows *601 is the row number of a leg, not a port. This leg exists, but its call lies
    // in another domain, so the connect must fail and leave both legs where they were.
    std::string number = "*601" + std::to_string(far_leg);
    EXPECT_TRUE(handle(number.c_str()));
    EXPECT_TRUE(was_logged("Connect failed " + number));
    EXPECT_EQ(ref_of(far_leg), std::to_string(foreign));
    EXPECT_EQ(ref_of(leg), std::to_string(call));

    // In turn: a leg that does not exist, no leg number at all, and a detail that is not a number.
    static const char* const refused[] = { "*6019999", "*601", "*601x" };
    for (const char* n : refused) {
        SCOPED_TRACE(n);
        clear_log();
        EXPECT_TRUE(handle(n));
        EXPECT_TRUE(was_logged(std::string("Connect failed ") + n));
    }
    clear_log();
    // The dialling leg exists and is in the right domain, so this is a case of its own: a leg
    // cannot be connected to itself.
    std::string own = "*601" + std::to_string(leg);
    EXPECT_TRUE(handle(own.c_str()));
    EXPECT_TRUE(was_logged("Connect failed " + own));

    // The same domain: the leg is taken, its call's other legs end.
    call = add_call_with_leg("8", caller, "<sip:100@pbx.example>", "<sip:*@pbx.example>", leg);
    int near_leg = 0;
    int near = add_call_with_leg("80", 0, "<sip:0305@pbx.example>", "<sip:150@pbx.example>",
                                 near_leg);
    int ringing = add_leg(near, "81", 0, "<sip:0305@pbx.example>", "<sip:150@pbx.example>");
    h.commands();
    // Without this, the failures logged above would match the prefix that is tested after the
    // connect.
    clear_log();
    EXPECT_TRUE(handle(("*601" + std::to_string(near_leg)).c_str()));
    EXPECT_FALSE(logged_starting("Connect failed"));
    EXPECT_EQ(ref_of(leg), std::to_string(near));
    EXPECT_EQ(cell(legs, ringing, legs_state), "terminated");
}

TEST_F(StarCodes, JoinSendsIdentitiesThenConnects)
{
    int b = 0;
    int target = add_call_with_leg("90", 0, "\"Dan\" <sip:0306@pbx.example>",
                                   "<sip:150@pbx.example>", b);
    int extra = add_leg(target, "91", 0, "<sip:0306@pbx.example>", "<sip:150@pbx.example>");
    h.commands();
    service_test::take_lines();
    int old_call = call;
    join_leg_to_call(target, leg, b);
    // The target's other legs end, each leg is shown the other's party,
    // the two are answered and joined; then the answer reaches the call's
    // service, whose accepted answer connects them as any answer does.
    EXPECT_EQ(brief(), (lines{
                           "65 91 486",
                           "62 7 \"Dan\" <sip:0306@pbx.example>",
                           "62 90 <sip:100@pbx.example>",
                           "69 7", "69 90", "65 7 200", "65 90 200", "10 7 90",
                           "69 90", "69 7", "69 90", "65 7 200", "65 90 200", "10 7 90",
                       }));
    EXPECT_EQ(service_test::take_lines(), lines{ "attendant answered 7 200 internal" });
    EXPECT_EQ(cell(legs, extra, legs_state), "terminated");
    EXPECT_EQ(cell(legs, b, legs_state), "connected");
    EXPECT_EQ(ref_of(leg), std::to_string(target));
    EXPECT_EQ(cell(cobjs, target, cobjs_type), "attendant");
    EXPECT_EQ(cell(cobjs, target, cobjs_leg), std::to_string(b));
    EXPECT_TRUE(was_logged("Call " + std::to_string(old_call) + ": Drop call after successful connect"));
    // The moved leg was the only one in the old call, so that call is finished at once. The next
    // test covers an old call that still has a leg.
    EXPECT_FALSE(call_exists(old_call));
}

TEST_F(StarCodes, JoinHangsUpWhatTheMovingLegLeft)
{
    int left_behind = add_leg(call, "12", 0, "<sip:100@pbx.example>", "<sip:*@pbx.example>");
    int b = 0;
    int target = add_call_with_leg("90", 0, "<sip:0306@pbx.example>", "<sip:150@pbx.example>", b);
    set(cobjs, target, cobjs_type, S("hunt"), false, false);
    h.commands();
    join_leg_to_call(target, leg, b);
    // A group call keeps its service and main leg.
    EXPECT_EQ(cell(cobjs, target, cobjs_type), "hunt");
    EXPECT_EQ(cell(cobjs, target, cobjs_leg), std::to_string(b));
    EXPECT_EQ(cell(legs, left_behind, legs_state), "terminated");
    EXPECT_EQ(cell(legs, leg, legs_state), "connected"); // moved, not ended with its old call
    auto sent = brief();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "65 12 486");
}

TEST_F(StarCodes, NumbersThatMatchNoCode)
{
    EXPECT_FALSE(handle(""));
    EXPECT_FALSE(handle("0301234"));
    EXPECT_TRUE(was_logged("0301234 does not match any star code"));
    EXPECT_TRUE(service_test::take_lines().empty());

    // A domain without codes sends nothing to the star-code service.
    for (const table_column* c : { &domains_code_retrieve, &domains_code_pickup, &domains_code_c1,
                                   &domains_code_c3, &domains_code_connect, &domains_code_park })
        set(domains, h.domain, *c, S(""), false, false);
    static const char* const numbers[] = { "*86", "*87", "*51", "*608", "*601", "*85", "*" };
    for (const char* n : numbers) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(handle(n));
    }
    EXPECT_TRUE(service_test::take_lines().empty());
}

TEST_F(StarCodes, StarCodePrefixUsesTheServiceCodesOnly)
{
    set(domains, h.domain, domains_code_dnde, S("*78"), false, false);
    set(domains, h.domain, domains_code_ob, S("#5"), false, false);
    // *781 matches as *78 plus a detail and *85100 as *85 from SetUp plus 100, while *7 is shorter
    // than the codes it could match. The last four are set in SetUp too, but they move legs
    // between calls and so do not count here.
    static const struct {
        const char* number;
        bool want;
    } rows[] = {
        { "*78", true }, { "*781", true }, { "#5", true }, { "*85100", true },
        { "*7", false }, { "*86", false }, { "*87", false }, { "*601", false }, { "*51", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(is_star_code_prefix(h.domain, S(r.number)), r.want);
    }
}

TEST_F(StarCodes, LegsInSameDomain)
{
    int other_domain = create_row(domains, false);
    int a = 0, b = 0, c = 0;
    add_call_with_leg("20", 0, "<sip:1@x>", "<sip:2@x>", a);
    add_call_with_leg("21", 0, "<sip:1@x>", "<sip:2@x>", b);
    // The domain is changed on the call alone, so the false result below shows that legs are
    // compared through the calls they belong to.
    int foreign = add_call_with_leg("22", 0, "<sip:1@x>", "<sip:2@x>", c);
    set(cobjs, foreign, cobjs_domain, str_from_int(other_domain), false, false);
    EXPECT_TRUE(legs_in_same_domain(a, b));
    EXPECT_FALSE(legs_in_same_domain(a, c));
    EXPECT_FALSE(legs_in_same_domain(a, 9999));
}

} // namespace
