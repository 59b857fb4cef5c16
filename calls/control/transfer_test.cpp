// Transfers: the refusals with their answers and lines, the blind transfer
// of an extension, park by transfer, the trunk rules, the Teams flag and
// the attended transfer's roles, new call object and tenant boundary.
#include "calls/control/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_view.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "config/accounts.h"

using namespace control_test;

namespace {

// What the stand-in attendant service was asked: "dial <number>" and
// "refer <transferor>". Its dial rings one new leg in the call, as an
// extension's phone would.
std::vector<std::string>& service_calls()
{
    // A function-local static, because the service callbacks below capture nothing and share this
    // log with the test bodies. It outlives a test, so SetUp clears it, and a loop that compares
    // it exactly clears it per round.
    static std::vector<std::string> lines;
    return lines;
}

call_service stand_in_attendant()
{
    call_service s;
    s.create = [](int call, int leg) {
        call_view* v = new call_view();
        v->call = call;
        v->leg = leg;
        return v;
    };
    s.destroy = [](call_view* v) { delete v; };
    s.on_dial = [](call_view* v, int account, int, int, const str&) {
        service_calls().push_back("dial " + to_std(account_name(account)));
        // The line is pushed first, so the id is 90 plus a count of at least one: the first dial
        // after a clear makes leg "91", away from the ids the tests use.
        create_leg(false, str_from_int(90 + static_cast<int>(service_calls().size())), S("new@host"),
                   S(""), S(""), v->call, false);
    };
    s.on_refer = [](call_view*, int transferor) {
        service_calls().push_back("refer " + std::to_string(transferor));
    };
    return s;
}

// The account rows stay while tests clear legs, call objects and trunks between their table rows,
// so a, b and c hold for the whole test. Hooks and service registrations are process-wide and have
// to be set up again for each test.
class Transfer : public ::testing::Test {
public:
    harness h;
    int a = 0, b = 0, c = 0;

    void SetUp() override
    {
        clear_table(dial_plan);
        a = h.add_extension("100");
        b = h.add_extension("101");
        c = h.add_extension("102");
        dial_service_hooks = dial_service_defaults();
        service_calls().clear();
        register_call_service(CALL_TYPE_ATTENDANT, stand_in_attendant());
        h.commands(); // what earlier tests left in the inbox
    }
    void TearDown() override
    {
        // Both sets of hooks go back to their defaults, since the lambdas a test installed would
        // otherwise answer for tests that follow in the same process.
        dial_service_hooks = dial_service_defaults();
        call_hooks = call_upcalls();
    }

    // Adds a leg with the wire id that REFER and answers use, and returns its table row, which is
    // what other columns refer to. ext 0 leaves the ext column unwritten, for a far party without
    // an account.
    int add_leg(int call, const char* id, const char* cid, int ext, const char* state,
                const char* to = "<sip:101@pbx.example>", bool inbound = true)
    {
        int leg = create_leg(inbound, S(id), S(cid), S("<sip:100@pbx.example>"), S(to), call, false);
        if (ext != 0)
            set(legs, leg, legs_ext, str_from_int(ext), false, false);
        set(legs, leg, legs_state, S(state), false, false);
        // Only the first leg added to a call object becomes its main leg, so the order of add_leg
        // calls matters: talking() adds B first and thereby makes B's leg the main one.
        if (string_is_empty(get(cobjs, call, cobjs_leg)))
            set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        return leg;
    }

    // A talks to B: A's leg "1" (the referring one), B's leg "2".
    struct two_party {
        int call, a_leg, b_leg;
    };
    // B's leg is outbound and A's inbound. With B as main leg from the start, a test that wants to
    // see on_refer write the "leg" column has to point it at A first.
    two_party talking(const char* cid = "ab@host")
    {
        two_party t;
        t.call = h.add_call(cid);
        t.b_leg = add_leg(t.call, "2", "b-side@host", 0, "connected", "<sip:101@pbx.example>", false);
        t.a_leg = add_leg(t.call, "1", cid, a, "connected");
        return t;
    }

    // Passes the request straight to on_refer, so its effects are in the tables when this returns.
    // leg is the wire id, not a row; cseq comes back as the request number of the answer.
    void refer(const char* leg, const std::string& to, uint32_t cseq = 5, const char* by = "")
    {
        refer_request r;
        refer_request_init(r);
        r.leg = S(leg);
        r.refer_to = str_from_cstr(to.c_str());
        r.referred_by = S(by);
        r.cseq = cseq;
        on_refer(r);
        refer_request_destroy(r);
    }

    // The posted commands of those types, their values in order.
    std::vector<std::string> sent(std::set<int> codes)
    {
        // h.commands() takes what was posted since it was last asked, so a test that needs several
        // codes, or their order among each other, has to name them in one call.
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            if (codes.count(p.code) == 0)
                continue;
            std::string line = std::to_string(p.code);
            // The field is dropped and only the value kept: a response for leg "1" and request 5
            // becomes "39 1 5 202 Accepted", with the command code in front.
            for (const auto& [f, v] : p.values)
                line += " " + v;
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> answers() { return sent({ WIRE_REFER_RESPONSE }); }
};

// Each row changes one condition of the same A-B call or of the request, then compares the answer,
// the log line, A's state and the main leg. An empty answer means that no response may be posted.
TEST_F(Transfer, RefusalsAnswerAndLog)
{
    static const struct {
        const char* what;
        std::function<void(Transfer&, int b_leg, int a_leg)> setup;
        const char* refer_to;
        const char* leg;
        const char* answer; // empty: none
        const char* line;   // empty: none expected
    } rows[] = {
        // The trunk rows come after the blind transfer's "leg" write, which
        // stays when the trunk refuses.
        { "no such leg", nullptr, "<sip:102@pbx.example>", "9", "", "Refer: Call 9 not found" },
        { "hotel room", [](Transfer& t, int, int) { set_account_setting(t.a, S("euse"), S("hotel")); },
          "<sip:102@pbx.example>", "1", "39 1 5 404 Not Found",
          "User 100 is not allowed to transfer a call" },
        { "Replaces names no leg", nullptr,
          "<sip:102@pbx.example?Replaces=nope%40host%3Bto-tag%3D1>", "1", "39 1 5 404 Not Found",
          "Replaces: Call-ID nope@host not found" },
        { "no other leg", [](Transfer&, int b_leg, int) { set(legs, b_leg, legs_state, S("terminated"), false, false); },
          "<sip:102@pbx.example>", "1", "39 1 5 404 Not Found", "REFER without existing call" },
        { "no pcall permission",
          [](Transfer&, int, int) {
              dial_service_hooks.has_call_permission = [](int, int, const str& p, bool) {
                  return !equals_cstr(p, "pcall");
              };
          },
          "<sip:102@pbx.example>", "1", "39 1 5 403 Forbidden", "" },
        { "target busy",
          [](Transfer& t, int, int) {
              set_account_setting(t.c, S("cw"), S("false"));
              int other = t.h.add_call("busy@host");
              t.add_leg(other, "30", "busy@host", t.c, "connected");
          },
          "sip:102@pbx.example", "1", "39 1 5 486 Busy Here", "" },
        { "paging without transfer", [](Transfer& t, int, int) { t.h.add_account("300", "hoots"); },
          "<sip:300@pbx.example>", "1", "39 1 5 403 Forbidden", "Redirect into page 300 is forbidden" },
        { "trunk leg without trunk", [](Transfer&, int, int a_leg) { set(legs, a_leg, legs_ext, S(""), false, false); },
          "<sip:102@pbx.example>", "1", "39 1 5 404 Not Found", "" },
        { "trunk that does not redirect",
          [](Transfer&, int, int a_leg) {
              int trunk = create_row(trunks, false);
              set(legs, a_leg, legs_ext, S(""), false, false);
              set(legs, a_leg, legs_trunk, str_from_int(trunk), false, false);
          },
          "<sip:102@pbx.example>", "1", "39 1 5 403 Forbidden",
          "REFER without a valid extension is not accepted on trunk 1 0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(cobjs);
        clear_table(legs);
        clear_table(trunks);
        dial_service_hooks = dial_service_defaults();
        // Accounts and their settings are not cleared with the tables, so euse and cw, which rows
        // change, are emptied by hand.
        set_account_setting(a, S("euse"), S(""));
        set_account_setting(c, S("cw"), S(""));
        clear_log();
        int call = h.add_call("ab@host");
        int b_leg = add_leg(call, "2", "b-side@host", 0, "connected");
        // After this the main leg is set to A's, against the choice add_leg made for B's, so that
        // the last check can tell whether on_refer wrote the column.
        int a_leg = add_leg(call, "1", "ab@host", a, "connected");
        set(cobjs, call, cobjs_leg, str_from_int(a_leg), false, false);
        if (r.setup)
            r.setup(*this, b_leg, a_leg);
        h.commands();
        refer(r.leg, r.refer_to);
        std::vector<std::string> expected;
        if (*r.answer)
            expected.push_back(r.answer);
        EXPECT_EQ(answers(), expected);
        if (*r.line) {
            EXPECT_TRUE(was_logged(r.line)) << r.line;
        }
        EXPECT_NE(cell(legs, a_leg, legs_state), "terminated");
        // The row's name decides the expectation: rfind with position 0 is a starts-with test, and
        // rows named "trunk ..." expect B as main leg. Renaming a row or adding one has to respect
        // that.
        bool trunk_rule = std::string(r.what).rfind("trunk", 0) == 0;
        EXPECT_EQ(cell(cobjs, call, cobjs_leg), std::to_string(trunk_rule ? b_leg : a_leg));
    }
}

TEST_F(Transfer, RequestNumberZeroSendsNoAnswer)
{
    talking();
    refer("1", "<sip:102@pbx.example?Replaces=nope%40host>", 0);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(was_logged("Replaces: Call-ID nope@host not found"));
    refer("1", "<sip:102@pbx.example>", 0);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(was_logged("Redirecting call to 102"));
}

TEST_F(Transfer, BlindTransferHangsUpTheTransferorAndDialsAsIt)
{
    static const char* forms[] = { "<sip:102@pbx.example>", "sip:102@pbx.example",
                                   "\"Carol\" <sip:102@pbx.example;user=phone>" };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        clear_table(cobjs);
        clear_table(legs);
        clear_log();
        two_party t = talking();
        h.commands();
        refer("1", form, 7, "<sip:100@pbx.example>");
        EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 7 202 Accepted" });
        EXPECT_TRUE(was_logged("Redirecting call to 102"));
        EXPECT_EQ(cell(legs, t.a_leg, legs_state), "terminated");
        EXPECT_NE(cell(legs, t.b_leg, legs_state), "terminated");
        EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.b_leg));
        EXPECT_EQ(cell(cobjs, t.call, cobjs_referred_by), "<sip:100@pbx.example>");
        EXPECT_EQ(cell(legs, t.a_leg, legs_teamshold), "");
        // B was rung by this call: the target is shown B as the caller.
        EXPECT_EQ(cell(cobjs, t.call, cobjs_from), "<sip:101@pbx.example>");
        // Dialled as the transferor, and the attendant heard of the transfer.
        EXPECT_EQ(service_calls(), (std::vector<std::string>{ "dial 102", "refer " + std::to_string(a) }));
        service_calls().clear();
    }
}

// With "*77" as the domain's transfer code, the user part "*77102" loses its first three
// characters and the call is redirected to 102.
TEST_F(Transfer, TransferPrefixIsTakenOff)
{
    set(domains, h.domain, domains_code_transfer, S("*77"), false, false);
    talking();
    refer("1", "<sip:*77102@pbx.example>");
    EXPECT_TRUE(was_logged("Redirecting call to 102"));
}

// A park is asked for either by the park code followed by an orbit, "*85" and "5" as "*855", or by
// the name of an orbits account. The last row shows that the account alone is not enough: without
// a park code the transfer to 700 is an ordinary one.
TEST_F(Transfer, ParkByTransfer)
{
    static std::vector<std::string> parked;
    static const struct {
        const char* what;
        const char* code_park;
        bool hook;
        const char* to;
        const char* orbit; // "" for no park
        bool failed;
    } rows[] = {
        { "park code and orbit, no park service", "*85", false, "*855", "5", true },
        { "park code and orbit", "*85", true, "*855", "5", false },
        { "orbit account", "*85", true, "700", "700", false },
        { "orbit account, park switched off", "", true, "700", "", false },
    };
    int orbit = h.add_account("700", "orbits");
    ASSERT_NE(orbit, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(cobjs);
        clear_table(legs);
        clear_log();
        parked.clear();
        // Starts every round from fresh hooks, so a park_call installed by an earlier row does not
        // linger in a row without one.
        call_hooks = recording_hooks();
        if (r.hook)
            call_hooks.park_call = [](int, int account, int flag, const str& where) {
                parked.push_back(std::to_string(account) + " " + std::to_string(flag) + " " + to_std(where));
                return 1;
            };
        set(domains, h.domain, domains_code_park, S(r.code_park), false, false);
        two_party t = talking();
        h.commands();
        refer("1", std::string("<sip:") + r.to + "@pbx.example>");
        if (*r.orbit) {
            // The answer is 202 even when parking fails; the failure is told by the log line.
            EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 202 Accepted" });
            EXPECT_EQ(was_logged(std::string("Failed to park the call on ") + r.orbit), r.failed);
            if (r.hook) {
                // The park is made for the transferor's account, with flag 0 and the orbit without
                // its code: "5", not "*855".
                EXPECT_EQ(parked, std::vector<std::string>{ std::to_string(a) + " 0 " + r.orbit });
            }
            // The transferor's leg and the main leg stay for the park service.
            EXPECT_NE(cell(legs, t.a_leg, legs_state), "terminated");
            EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.b_leg));
        } else {
            EXPECT_TRUE(parked.empty());
            EXPECT_TRUE(was_logged("Redirecting call to 700"));
        }
    }
}

TEST_F(Transfer, EmergencyNoticeComesBeforeTheChecks)
{
    set(domains, h.domain, domains_e911, S("911"), false, false);
    two_party t = talking();
    set(cobjs, t.call, cobjs_leg, str_from_int(t.a_leg), false, false);
    // A trunk REFER that is refused still raised the notice.
    set(legs, t.a_leg, legs_ext, S(""), false, false);
    set(legs, t.a_leg, legs_trunk, str_from_int(create_row(trunks, false)), false, false);
    refer("1", "<sip:911@pbx.example>");
    EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 403 Forbidden" });
    // The domain's e911 value equals the dialled number, and the priority column is filled
    // although the trunk refused the request.
    EXPECT_EQ(cell(cobjs, t.call, cobjs_priority), "911");
    // The "leg" written before the trunk rules stays.
    EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.b_leg));
}

// A REFER on a trunk leg has no extension to dial as. The rows give it the other leg's account
// through cu, a dial plan row of the trunk, or neither, and only the last is refused.
TEST_F(Transfer, TrunkThatRedirectsDialsAsTheOtherLegsAccount)
{
    static const struct {
        const char* what;
        bool cu;
        bool plan;
        const char* answer;
    } rows[] = {
        { "as the other leg's account", true, false, "39 1 5 202 Accepted" },
        { "with the trunk's dial plan", false, true, "39 1 5 202 Accepted" },
        { "neither", false, false, "39 1 5 403 Forbidden" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(cobjs);
        clear_table(legs);
        clear_table(trunks);
        clear_table(dial_plan);
        two_party t = talking();
        int trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_redirect, S("true"), false, false);
        // Because dial_plan was cleared for this round, "42" names no existing row: the column is
        // filled but the plan is missing, which has to count as no plan.
        if (r.plan) {
            int plan = create_row(dial_plan, false);
            set(trunks, trunk, trunks_dialplan, str_from_int(plan), false, false);
        } else {
            set(trunks, trunk, trunks_dialplan, S("42"), false, false);
        }
        set(legs, t.a_leg, legs_ext, S(""), false, false);
        set(legs, t.a_leg, legs_trunk, str_from_int(trunk), false, false);
        if (r.cu)
            set(legs, t.b_leg, legs_cu, str_from_int(b), false, false);
        h.commands();
        refer("1", "<sip:102@pbx.example>");
        EXPECT_EQ(answers(), std::vector<std::string>{ r.answer });
        // Index 7 is the first digit of the status: in "39 1 5 202 Accepted" the characters before
        // it are "39 1 5 ". A 2 there means accepted, and the transferor's leg must be terminated
        // exactly then.
        EXPECT_EQ(cell(legs, t.a_leg, legs_state) == "terminated", r.answer[7] == '2');
    }
}

// Two effects are told apart. A value in both x-m and x-t keeps the transferor's leg up with
// teamshold; having x-m alone drops the leg, yet the REFER still counts as a Teams one for the log
// line and refnot.
TEST_F(Transfer, TeamsReferKeepsTheLegUp)
{
    static const struct {
        const char* what;
        const char* refer_to;
        bool kept;
        const char* line;
    } rows[] = {
        { "x-m and x-t", "sip:+49102@pbx.example;user=phone;x-m=u1;x-t=t1", true,
          "Teams transfer to extension 102" },
        { "global extension", "sip:+102@pbx.example;user=phone;x-m=u1;x-t=t1", true,
          "Teams transfer to extension 102" },
        { "x-m only", "sip:+49102@pbx.example;user=phone;x-m=u1", false, "Teams transfer to extension 102" },
        { "x-t empty", "sip:+49102@pbx.example;user=phone;x-m=u1;x-t=", false,
          "Teams transfer to extension 102" },
        { "short number", "sip:102@pbx.example;user=phone;x-m=u1;x-t=t1", true,
          "Teams transfer to number 102" },
        { "no Teams fields", "sip:102@pbx.example", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(cobjs);
        clear_table(legs);
        clear_table(trunks);
        clear_log();
        // The country code is what turns "+49102" into extension 102; the "short number" row has
        // no plus and is logged as a number instead.
        int trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_teams, S("true"), false, false);
        set(trunks, trunk, trunks_country_code, S("49"), false, false);
        two_party t = talking();
        set(legs, t.a_leg, legs_trunk, str_from_int(trunk), false, false);
        h.commands();
        refer("1", r.refer_to);
        EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 202 Accepted" });
        EXPECT_EQ(cell(legs, t.a_leg, legs_teamshold), r.kept ? "true" : "");
        EXPECT_EQ(cell(legs, t.a_leg, legs_state) == "terminated", !r.kept);
        if (*r.line) {
            EXPECT_TRUE(was_logged(r.line)) << r.line;
        }
        // The leg that dialling rang reports its progress to the transferor
        // only for a Teams REFER.
        int rung = 0;
        for (int leg : call_legs(t.call))
            if (leg != t.a_leg && leg != t.b_leg)
                rung = leg;
        ASSERT_NE(rung, 0);
        // An expected log line marks the rows with Teams fields, so r.line doubles as the switch
        // for refnot, which holds a leg row, not a wire id.
        EXPECT_EQ(cell(legs, rung, legs_refnot), *r.line ? std::to_string(t.a_leg) : "");
    }
}

// No Replaces is sent: the consultation has to be found from A's other leg, which shares trunk and
// account and whose To is the REFER's target.
TEST_F(Transfer, TeamsConsultationTakesTheAttendedPath)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_teams, S("true"), false, false);
    set(trunks, trunk, trunks_country_code, S("49"), false, false);
    two_party t = talking();
    set(legs, t.a_leg, legs_trunk, str_from_int(trunk), false, false);
    // The transferor's consultation call on the same trunk and account.
    int k = h.add_call("consult@host");
    int far = add_leg(k, "40", "far@host", 0, "connected");
    int consult = add_leg(k, "41", "consult@host", a, "connected", "<sip:+49102@pbx.example>");
    set(legs, consult, legs_trunk, str_from_int(trunk), false, false);
    h.commands();
    refer("1", "sip:+49102@pbx.example");
    EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 202 Accepted" });
    // The REFER's leg counted as holding: B joins the consultation's party.
    EXPECT_EQ(cell(legs, t.b_leg, legs_state), "connected");
    EXPECT_EQ(cell(legs, far, legs_state), "connected");
    EXPECT_EQ(cell(legs, t.b_leg, legs_ref), cell(legs, far, legs_ref));
    EXPECT_EQ(cell(legs, t.a_leg, legs_state), "terminated");
    EXPECT_EQ(cell(legs, consult, legs_state), "terminated");
}

// A calls B, holds, calls C, and asks B's side to replace the A-C call.
class Attended : public Transfer {
protected:
    // In the roles of attended_transfer, b_leg is X, call_ac is C with a_to_c as L and c_leg as Y,
    // and call_ab is K. The wire ids "1" to "4" go to a_to_b, b_leg, a_to_c and c_leg in that
    // order.
    int call_ab = 0, call_ac = 0, a_to_b = 0, b_leg = 0, a_to_c = 0, c_leg = 0;
    void SetUp() override
    {
        Transfer::SetUp();
        call_ab = h.add_call("ab@host", "<sip:100@pbx.example>", "<sip:101@pbx.example>");
        a_to_b = add_leg(call_ab, "1", "ab@host", a, "holding");
        b_leg = add_leg(call_ab, "2", "ab-b@host", b, "onhold");
        call_ac = h.add_call("ac@host", "<sip:100@pbx.example>", "<sip:102@pbx.example>");
        set(cobjs, call_ac, cobjs_type, S("attendant"), false, false);
        a_to_c = add_leg(call_ac, "3", "ac@host", a, "connected");
        c_leg = add_leg(call_ac, "4", "ac-c@host", c, "connected");
        h.commands();
    }
    // Unescaped, the header reads "ac@host;to-tag=x;from-tag=y": it names the Call-ID of a_to_c,
    // A's own leg to C, not that of C's leg, "ac-c@host".
    const char* replaces_ac = "<sip:101@pbx.example?Replaces=ac%40host%3Bto-tag%3Dx%3Bfrom-tag%3Dy>";
};

TEST_F(Attended, JoinsTheRemotePartiesInANewCallObject)
{
    // Copied before the transfer, since call_ac is on its way out afterwards; the index in this
    // vector is the column's index in cobjs.
    std::vector<std::string> c_columns;
    for (int i = 0; i < column_count(cobjs); i++)
        c_columns.push_back(to_std(get(cobjs, call_ac, cobjs.column_names[static_cast<size_t>(i)])));
    refer("1", replaces_ac);
    int n = to_int(get(legs, b_leg, legs_ref));
    EXPECT_NE(n, call_ab);
    EXPECT_NE(n, call_ac);
    EXPECT_EQ(cell(legs, c_leg, legs_ref), std::to_string(n));
    for (int i = 0; i < column_count(cobjs); i++) {
        const str& name = cobjs.column_names[static_cast<size_t>(i)];
        // leg must name C's leg in the new object and cdrid is compared for all three objects
        // below, so both are left out of the copy check.
        if (equals_cstr(name, "leg") || equals_cstr(name, "cdrid"))
            continue;
        EXPECT_EQ(to_std(get(cobjs, n, name)), c_columns[static_cast<size_t>(i)]) << to_std(name);
    }
    EXPECT_EQ(cell(cobjs, n, cobjs_leg), std::to_string(c_leg));
    EXPECT_EQ(cell(cobjs, call_ac, cobjs_cdrid), "ac@host");
    EXPECT_EQ(cell(cobjs, call_ab, cobjs_cdrid), "ac@host");
    EXPECT_EQ(cell(cobjs, n, cobjs_cdrid), "ac@host");
    EXPECT_EQ(cell(legs, b_leg, legs_state), "connected");
    EXPECT_EQ(cell(legs, c_leg, legs_state), "connected");
    EXPECT_EQ(cell(legs, a_to_b, legs_state), "terminated");
    EXPECT_EQ(cell(legs, a_to_c, legs_state), "terminated");
    // The old objects end later, not within the transfer, which is why their cdrid columns can
    // still be read above.
    EXPECT_TRUE(has_pending_finish(call_ab));
    EXPECT_TRUE(has_pending_finish(call_ac));
    // All four codes are asked for in one call, so the sequence is checked as well. The numbers
    // after the codes are wire ids: 3 is A's leg to C, 4 is C's, 2 is B's; the re-INVITE to C
    // carries A's address.
    EXPECT_EQ(sent({ WIRE_REFER_RESPONSE, WIRE_MOVE_IVR, WIRE_CONNECT_CALLS, WIRE_SEND_REINVITE }),
              (std::vector<std::string>{ "39 1 5 202 Accepted", "36 3 2", "10 4 2",
                                         "57 4 <sip:100@pbx.example>" }));
}

TEST_F(Attended, WhileTheOtherPartyRingsXWaitsInItsCall)
{
    set(legs, c_leg, legs_state, S("alerting"), false, false);
    refer("1", replaces_ac);
    // C is still ringing, so no new call object is made: both legs report call_ac, C keeps its
    // state, and call_ac must not be finished.
    EXPECT_EQ(cell(legs, b_leg, legs_ref), std::to_string(call_ac));
    EXPECT_EQ(cell(legs, c_leg, legs_ref), std::to_string(call_ac));
    EXPECT_EQ(cell(legs, c_leg, legs_state), "alerting");
    EXPECT_EQ(cell(legs, b_leg, legs_state), "connected");
    EXPECT_EQ(cell(cobjs, call_ac, cobjs_from), "<sip:100@pbx.example>");
    EXPECT_FALSE(has_pending_finish(call_ac));
    // No media join yet: the answer of C joins them; the re-INVITE command
    // only leaves the identity for the answer on the early dialog.
    EXPECT_EQ(sent({ WIRE_REFER_RESPONSE, WIRE_CONNECT_CALLS, WIRE_SEND_REINVITE }),
              (std::vector<std::string>{ "39 1 5 202 Accepted", "57 4 <sip:100@pbx.example>" }));
}

TEST_F(Attended, ReplacesOfAnotherTenantIsNotFound)
{
    // The Call-ID still matches exactly; only the domain of the call object differs, and that has
    // to be enough for a 404 with the A-C call untouched.
    int other_domain = create_row(domains, false);
    set(domains, other_domain, domains_name, S("other.example"), false, false);
    set(cobjs, call_ac, cobjs_domain, str_from_int(other_domain), false, false);
    refer("1", replaces_ac);
    EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 404 Not Found" });
    EXPECT_TRUE(was_logged("Replaces: Call-ID ac@host not found"));
    EXPECT_EQ(cell(legs, c_leg, legs_ref), std::to_string(call_ac));
    EXPECT_EQ(cell(legs, a_to_c, legs_state), "connected");
}

TEST_F(Attended, RoleRefusals)
{
    // Row 0 stands for a missing leg. These cases call attended_transfer directly, because a REFER
    // would bring its own leg along.
    attended_transfer(call_ab, 0, call_ac, a_to_c, S("1"), 5);
    EXPECT_TRUE(was_logged("Attended transfer requires two legs"));
    // Without a REFER (the web's join) nothing tells which call is the
    // transferee's while neither is held.
    set(legs, a_to_b, legs_state, S("connected"), false, false);
    // refer_leg is empty and both of A's legs are connected, so neither the states nor the request
    // point out the call to give up.
    attended_transfer(call_ab, a_to_b, call_ac, a_to_c, S(""), 0);
    EXPECT_TRUE(was_logged("Attended transfer cannot determine transfer destination 1=connected 2=connected"));
    set(legs, b_leg, legs_state, S("terminated"), false, false);
    set(legs, c_leg, legs_state, S("terminated"), false, false);
    attended_transfer(call_ab, a_to_b, call_ac, a_to_c, S("1"), 5);
    EXPECT_TRUE(was_logged("Attended transfer requires at least one party"));
    // The web commands pass no leg: nothing is answered.
    attended_transfer(call_ab, a_to_b, call_ac, a_to_c, S(""), 0);
    // Four calls, two answers: the first and third name leg "1" and request 5, the other two pass
    // an empty leg with number 0.
    EXPECT_EQ(answers(), (std::vector<std::string>{ "39 1 5 404 Not Found", "39 1 5 404 Not Found" }));
}

// A phone that transfers without holding the first call: the REFER's own
// call is the transferee's, as when it is held.
TEST_F(Attended, WithoutHoldTheReferringCallsPartyIsTransferred)
{
    set(legs, a_to_b, legs_state, S("connected"), false, false);
    refer("1", replaces_ac);
    EXPECT_EQ(answers(), std::vector<std::string>{ "39 1 5 202 Accepted" });
    int n = to_int(get(legs, b_leg, legs_ref));
    EXPECT_NE(n, call_ab);
    EXPECT_NE(n, call_ac);
    EXPECT_EQ(cell(legs, c_leg, legs_ref), std::to_string(n));
    EXPECT_EQ(cell(legs, a_to_b, legs_state), "terminated");
    EXPECT_EQ(cell(legs, a_to_c, legs_state), "terminated");
}

TEST_F(Attended, OneRemotePartyMovesIntoTheOtherCall)
{
    static std::vector<int> replayed;
    replayed.clear();
    // C's call is a mailbox playing its greeting with nobody but A.
    set(legs, c_leg, legs_state, S("terminated"), false, false);
    set(cobjs, call_ac, cobjs_type, S("mailbox"), false, false);
    call_service mailbox;
    mailbox.create = [](int call, int leg) {
        call_view* v = new call_view();
        v->call = call;
        v->leg = leg;
        return v;
    };
    mailbox.destroy = [](call_view* v) { delete v; };
    register_call_service(CALL_TYPE_MAILBOX, mailbox);
    call_hooks.mailbox_replay_announcement = [](call_view* v) { replayed.push_back(v->call); };
    refer("1", replaces_ac);
    // B (only other1) joins the mailbox call in A's place.
    EXPECT_EQ(cell(legs, b_leg, legs_ref), std::to_string(call_ac));
    // The caller column is left as set up, still naming extension 100, although B has taken A's
    // place.
    EXPECT_EQ(cell(cobjs, call_ac, cobjs_from), "<sip:100@pbx.example>");
    EXPECT_EQ(replayed, std::vector<int>{ call_ac });
    EXPECT_EQ(cell(legs, a_to_c, legs_state), "terminated");
}

} // namespace
