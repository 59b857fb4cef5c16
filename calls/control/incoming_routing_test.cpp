/*
 * Drives incoming_port_call with hand-built INVITEs and checks what comes out: the commands posted
 * to the port, the call and leg rows, the log lines and the number handed to the dialler. The
 * fixture swaps the dialler for a recorder, and some tests swap further hooks, so routing ends
 * where dialling would begin. A test prepares domain, trunk, account and line rows, calls route(),
 * then looks up the new call and leg by a fixed Call-ID and port. Since those two identifiers
 * repeat, a test that looks up rows after several routes clears the tables in between, or it could
 * find an earlier round's. Two tests call find_leg_by_call_id and take_over_leg directly instead.
 */
#include "calls/control/incoming_routing.h"

#include <gtest/gtest.h>
#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_view.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "core/setting_names.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

using namespace control_test;
using messaging_test::posted;

namespace {

// Arguments of one call to the dialler, with the number copied into a std::string so that it
// outlives the call.
struct dialled {
    int account = 0, plan = 0, call = 0;
    std::string number;
};
// Returns the list by reference, so tests clear it in place. It lives for the whole process, which
// is why SetUp empties it before a test and loops empty it between rounds.
std::vector<dialled>& dials()
{
    static std::vector<dialled> v;
    return v;
}
// Takes the place of routing_dial_number. It creates no callee legs, so the commands a test sees
// come from the routing step alone.
void record_dial(int account, int plan, int call, const str& number)
{
    dials().push_back({ account, plan, call, to_std(number) });
}

// Text lines left by the fake hooks. The hook lambdas capture nothing, so they need a place to
// write that is reachable without a test object.
std::vector<std::string>& hook_calls()
{
    static std::vector<std::string> v;
    return v;
}
// Leg row the fake directed pickup reports as picked up; 0 stands for nothing to pick up.
int& pickup_result()
{
    static int leg = 0;
    return leg;
}

// One INVITE as admission hands it on.
struct invite {
    // Empty for a call from an extension, a trunk row number as text for a trunk call, or "lo" for
    // loopback.
    std::string trunk;
    // The defaults describe extension 100 calling extension 200, both created in SetUp, so
    // route({}) is a complete internal call.
    std::string from = "<sip:100@pbx.example>";
    std::string to = "<sip:200@pbx.example>";
    std::string uri = "sip:200@pbx.example";
    // Call-ID first, then the tags after semicolons, as in "q1@h;to-tag=a;from-tag=b".
    std::string replaces;
    std::string auto_answer;
    // Space-separated names; empty means the INVITE carried no codecs to compare.
    std::string offered_codecs;
};

// Takes the first field with this code. A field that is absent and one that is empty both give "",
// so this cannot tell them apart.
std::string value_of(const posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}
// Keeps the posting order, so comparing with a literal list checks the sequence and that nothing
// extra was sent.
std::vector<int> codes_of(const std::vector<posted>& list)
{
    std::vector<int> out;
    for (const posted& p : list)
        out.push_back(p.code);
    return out;
}
// Command 65 as "port code reason".
std::string status(const posted& p)
{
    // The two spaces are there even when a field is missing, so a command without these fields
    // gives "  " and not an empty text.
    return value_of(p, 19) + " " + value_of(p, 136) + " " + value_of(p, 137);
}

// Gives each test one domain reachable as pbx.example with extensions 100 and 200, plus helpers
// that build rows, run an INVITE and find the resulting call and leg.
class IncomingRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Aliases and dial plans are emptied so that the rows a test adds are the ones routing can
        // find.
        clear_table(domain_alias);
        clear_table(dial_plan);
        // The INVITEs name the host pbx.example; this row ties that name to the harness's domain.
        alias("pbx.example", h.domain);
        ext100 = h.add_extension("100");
        ext200 = h.add_extension("200");
        dials().clear();
        hook_calls().clear();
        pickup_result() = 0;
        // The real dialler is kept before it is replaced, since TearDown has to put the same
        // pointer back.
        saved_dial = routing_dial_number;
        routing_dial_number = record_dial;
        service_test::install_fake_services();
    }
    void TearDown() override
    {
        routing_dial_number = saved_dial;
        // Tests overwrite single hooks such as directed_pickup and schedule_call; assigning the
        // whole set again drops those fakes before the next test.
        routing_hooks = incoming_routing_services();
        ctrl_write_registry(SETTING_MAX_CALLS, str(), false);
    }
    void alias(const char* name, int domain)
    {
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_name, S(name), false, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(domain), false, false);
    }
    // Creates a trunk in the test domain. The credentials matter: command 37 is expected to carry
    // "tuser" and "tpass" ahead of the other commands of a trunk call.
    int trunk(const char* name)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(h.domain), false, false);
        set(trunks, t, trunks_name, S(name), false, false);
        set(trunks, t, trunks_reg_user, S("tuser"), false, false);
        set(trunks, t, trunks_reg_pass, S("tpass"), false, false);
        return t;
    }
    // Changes the harness's own domain, the one the pbx.example alias points to. The value stays
    // until the test ends or overwrites it.
    void domain_column(const table_column& c, const char* value)
    {
        set(domains, h.domain, c, S(value), false, false);
    }
    // Runs the INVITE on port 8; the commands it caused.
    std::vector<posted> route(const invite& i, const char* score = "0", const char* melody = "")
    {
        // Commands left by the test's preparation are drained first, so the returned list holds
        // what this INVITE caused. The log is cleared for the same reason, which means a log check
        // after a loop sees the last round.
        h.commands();
        clear_log();
        // The request is set up with call_request_init and released with call_request_destroy
        // after routing. The commands are collected afterwards, so they must not depend on the
        // request still existing.
        call_request r;
        call_request_init(r);
        // Port and Call-ID are the same for each INVITE; new_leg() and new_call() search for
        // exactly these two values.
        r.leg = S("8");
        r.call_id = S("c1@h");
        sip_uri_from_text(r.request_uri, from_std(i.uri));
        name_addr_from_text(r.from, from_std(i.from));
        name_addr_from_text(r.to, from_std(i.to));
        r.trunk = from_std(i.trunk);
        r.replaces = from_std(i.replaces);
        r.auto_answer = from_std(i.auto_answer);
        r.offered_codecs = from_std(i.offered_codecs);
        r.source = S("udp:127.0.0.1:5062");
        r.registration = S("reg1");
        incoming_port_call(r, S(score), S(melody));
        call_request_destroy(r);
        return h.commands();
    }
    // Gives 0 when no call was created, which the refusal tests rely on.
    int new_call() { return find_row(cobjs, cobjs_id.name, S("c1@h")); }
    int new_leg() { return find_row(legs, legs_id.name, S("8")); }
    // A call of the domain (or another) with one leg per state given.
    int existing_call(const char* call_id, const char* type, int domain,
                      std::vector<const char*> states, std::vector<int>& leg_ids)
    {
        // Builds the rows by hand, without routing, so a test can start from a call in a chosen
        // state.
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, S(call_id), false, false);
        set(cobjs, call, cobjs_type, S(type), false, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        // Ports start at 20 plus the legs already present, which keeps them clear of port 8 and of
        // an earlier call's legs. With an empty table three legs get 20, 21 and 22; a second call
        // after two legs starts at 22.
        int port = 20 + static_cast<int>(row_count(legs));
        // The first leg is the inbound one and carries the call's Call-ID; later legs are outbound
        // and share "other-cid". A test that wants to address a later leg must set its legs_cid
        // itself.
        for (size_t n = 0; n < states.size(); n++) {
            int leg = create_leg(n == 0, str_from_int(port + static_cast<int>(n)),
                                 S(n == 0 ? call_id : "other-cid"), S("<sip:a@x>"), S("<sip:b@x>"),
                                 call, false);
            set(legs, leg, legs_state, S(states[n]), false, false);
            // Ids are appended and the vector is not cleared. The call's main leg is then taken
            // from front(), so at least one state is needed, and a reused vector must be emptied
            // first or the call would point to an old leg.
            leg_ids.push_back(leg);
        }
        set(cobjs, call, cobjs_leg, str_from_int(leg_ids.front()), false, false);
        return call;
    }

    harness h;
    int ext100 = 0, ext200 = 0;
    void (*saved_dial)(int, int, int, const str&) = nullptr;
};

TEST_F(IncomingRouting, ExtensionCallBecomesACallAndIsDialled)
{
    // Score and melody are values that occur nowhere else, so finding them in the call row below
    // shows they were passed through unchanged.
    std::vector<posted> sent = route({}, "42", "ring2");
    int call = new_call();
    int leg = new_leg();
    ASSERT_NE(call, 0);
    ASSERT_NE(leg, 0);
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(dials()[0].account, ext100);
    EXPECT_EQ(dials()[0].call, call);
    EXPECT_EQ(dials()[0].number, "200");

    // The current and the original caller start out equal; they are compared with each other and
    // not with a literal, so the check does not depend on how the caller is formatted.
    EXPECT_EQ(cell(cobjs, call, cobjs_from), cell(cobjs, call, cobjs_ofrom));
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "\"200\" <sip:200@pbx.example>");
    EXPECT_EQ(cell(cobjs, call, cobjs_domain), std::to_string(h.domain));
    EXPECT_EQ(cell(cobjs, call, cobjs_clip), "false");
    EXPECT_EQ(cell(cobjs, call, cobjs_score), "42");
    EXPECT_EQ(cell(cobjs, call, cobjs_melody), "ring2");
    EXPECT_EQ(cell(cobjs, call, cobjs_leg), std::to_string(leg));
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "idle");
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "");

    EXPECT_EQ(cell(legs, leg, legs_inbound), "true");
    EXPECT_EQ(cell(legs, leg, legs_cid), "c1@h");
    EXPECT_EQ(cell(legs, leg, legs_ext), std::to_string(ext100));
    EXPECT_EQ(cell(legs, leg, legs_cu), std::to_string(ext100));
    // A call from an extension leaves the trunk column empty; trunk and loopback calls store their
    // trunk text there.
    EXPECT_EQ(cell(legs, leg, legs_trunk), "");
    EXPECT_EQ(cell(legs, leg, legs_cell_leg), "");
    EXPECT_EQ(cell(legs, leg, legs_reg), "reg1");
    EXPECT_EQ(cell(legs, leg, legs_source), "udp:127.0.0.1:5062");
    EXPECT_EQ(cell(legs, leg, legs_cl), cell(legs, leg, legs_to));
    EXPECT_EQ(cell(legs, leg, legs_cr), cell(legs, leg, legs_from));

    // The extension's codecs, with the system's lock and no count limit.
    ASSERT_EQ(codes_of(sent), (std::vector<int>{ 63 }));
    EXPECT_EQ(value_of(sent[0], 19), "8");
    EXPECT_EQ(value_of(sent[0], 29), "256");
    EXPECT_TRUE(was_logged("Port 8: Incoming call in domain pbx.example on port 8 extension 100"))
        << testing::PrintToString(logged_lines());
    EXPECT_TRUE(was_logged("Call " + std::to_string(call) + ": New call created with Call-ID c1@h"));
    // The call is counted for the calling extension, not for the one being called.
    EXPECT_NE(std::find(upcalls().begin(), upcalls().end(),
                        "stats_record_extension_calls " + std::to_string(ext100)),
              upcalls().end());
}

// The single 65 also shows the order: the refusal comes before a codec command is sent or a call
// row is created.
TEST_F(IncomingRouting, NoDestinationIsRejectedWithoutTrace)
{
    invite i;
    // Both To and the request URI lose their user part. With a number left in either, this would
    // not be a call without destination.
    i.to = "<sip:pbx.example>";
    i.uri = "sip:pbx.example";
    std::vector<posted> sent = route(i);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status(sent[0]), "8 404 Not Found");
    EXPECT_EQ(row_count(cobjs), 0);
    EXPECT_TRUE(dials().empty());
    EXPECT_TRUE(was_logged("Port 8: No destination found for the call"));
}

TEST_F(IncomingRouting, HotDeskingUnlessDiallingTheCodeOrAnEmergencyNumber)
{
    int desk = h.add_extension("300");
    // Extension 300 names 100 as the phone it is used from, so a call placed on 100 is made in the
    // name of 300.
    set_account_setting(desk, S("cfr"), S("100"));
    domain_column(domains_code_cfr, "*55");
    domain_column(domains_e911, "911");
    // Dialling the domain's own code *55 or the emergency number 911 keeps the identity of the
    // physical phone, extension 100.
    static const struct {
        const char* to;
        bool as_desk;
    } rows[] = { { "200", true }, { "*55", false }, { "911", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.to);
        // Without this, new_call() could return the previous round's row, since the Call-ID
        // repeats.
        clear_table(cobjs);
        clear_table(legs);
        dials().clear();
        invite i;
        i.to = std::string("<sip:") + r.to + "@pbx.example>";
        i.uri = std::string("sip:") + r.to + "@pbx.example";
        route(i);
        ASSERT_EQ(dials().size(), 1u);
        EXPECT_EQ(dials()[0].account, r.as_desk ? desk : ext100);
        // The switch also shows in the caller's address, which names 300 and not 100 when hot
        // desking applies.
        int call = new_call();
        EXPECT_EQ(cell(cobjs, call, cobjs_from).find(r.as_desk ? "sip:300@" : "sip:100@") !=
                      std::string::npos,
                  true)
            << cell(cobjs, call, cobjs_from);
        EXPECT_EQ(was_logged("Port 8: Calling from Hot Desking extension 100"), r.as_desk);
    }
}

// An inter-office trunk uses its own plan, or the domain's default if that plan does not exist.
// Loopback uses the default too, while an ordinary trunk gets plan 0 even if it names a plan.
TEST_F(IncomingRouting, DialPlanByOrigin)
{
    int office_plan = create_row(dial_plan, false);
    int default_plan = create_row(dial_plan, false);
    domain_column(domains_default_dialplan, std::to_string(default_plan).c_str());
    int office = trunk("office");
    set(trunks, office, trunks_interoffice, S("true"), false, false);
    set(trunks, office, trunks_dialplan, str_from_int(office_plan), false, false);
    // 999 is neither of the two plans created above, so the trunk's choice cannot be resolved and
    // the default is expected.
    int lost = trunk("lost");
    set(trunks, lost, trunks_interoffice, S("true"), false, false);
    set(trunks, lost, trunks_dialplan, S("999"), false, false);
    // Same plan as the office trunk but without the inter-office flag, which shows that the flag
    // and not the plan column decides.
    int plain = trunk("plain");
    set(trunks, plain, trunks_dialplan, str_from_int(office_plan), false, false);
    static const struct {
        int trunk; // -1: loopback
        int plan;
        bool interoffice_line;
    } rows[] = {
        { office, office_plan, true },
        { lost, default_plan, true },
        { plain, 0, false },
        { -1, default_plan, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trunk);
        dials().clear();
        clear_table(cobjs);
        clear_table(legs);
        invite i;
        i.trunk = r.trunk < 0 ? "lo" : std::to_string(r.trunk);
        i.from = "<sip:5551234@carrier.example>";
        route(i);
        ASSERT_EQ(dials().size(), 1u);
        EXPECT_EQ(dials()[0].plan, r.plan);
        // The caller 5551234 is no extension of the domain, so the call is dialled without an
        // account in all four cases.
        EXPECT_EQ(dials()[0].account, 0);
        EXPECT_EQ(was_logged("Port 8: Received incoming call from inter-office trunk"),
                  r.interoffice_line);
        EXPECT_EQ(cell(legs, new_leg(), legs_trunk), r.trunk < 0 ? "lo" : std::to_string(r.trunk));
    }
}

TEST_F(IncomingRouting, TrunkCallCommandsInOrder)
{
    int t = trunk("carrier");
    set(trunks, t, trunks_codecs, S("0 8"), false, false);
    set(trunks, t, trunks_dtmf_mode, S("rfc2833"), false, false);
    set(trunks, t, trunks_pcap, S("true"), false, false);
    // An empty or "0" count becomes 256, meaning no limit, while "4" is passed on. An empty lock
    // becomes "true"; only an explicit "false" turns it off here.
    static const struct {
        const char* count;
        const char* lock;
        const char* want_count;
        const char* want_lock;
    } rows[] = {
        { "", "", "256", "true" },
        { "0", "false", "256", "false" },
        { "4", "true", "4", "true" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        clear_table(cobjs);
        clear_table(legs);
        set(trunks, t, trunks_codec_count, S(r.count), false, false);
        set(trunks, t, trunks_codec_lock, S(r.lock), false, false);
        invite i;
        i.trunk = std::to_string(t);
        i.from = "<sip:5551234@carrier.example>";
        std::vector<posted> sent = route(i);
        // Credentials go first, then the codecs, then 72. The last one belongs to the trunk's pcap
        // setting: the trunk without it in the cell phone test gets no 72.
        ASSERT_EQ(codes_of(sent), (std::vector<int>{ 37, 63, 72 }));
        EXPECT_EQ(sent[0].values,
                  (messaging_test::fields{ { 19, "8" }, { 153, "tuser" }, { 95, "tpass" } }));
        EXPECT_EQ(value_of(sent[1], 27), "0 8");
        EXPECT_EQ(value_of(sent[1], 29), r.want_count);
        EXPECT_EQ(value_of(sent[1], 28), r.want_lock);
        EXPECT_EQ(value_of(sent[1], 47), "rfc2833");
        // Command 72 names the call row, so that row must exist before the command is posted.
        EXPECT_EQ(value_of(sent[2], 96), std::to_string(new_call()));
        EXPECT_TRUE(was_logged("Port 8: Incoming call in domain pbx.example on port 8 trunk carrier (" +
                               std::to_string(t) + ")"));
    }
}

TEST_F(IncomingRouting, CoLineBusyAnswersByTheTrunksSetting)
{
    int t = trunk("colines");
    int line = create_row(colines, false);
    set(colines, line, colines_trunk, str_from_int(t), false, false);
    set(colines, line, colines_leg, S("99"), false, false);
    // The setting is read as a code followed by a text. "200 x" is no refusal, so the code becomes
    // 500 and the text stays; "700" and the empty setting fall back to the complete default. With
    // a fallback destination the call is dialled instead, and "1 (00)" is reduced to its digits,
    // 100.
    static const struct {
        const char* cobusy;
        const char* codest;
        const char* want; // the rejection, or the number dialled
    } rows[] = {
        { "486 Busy now", "", "8 486 Busy now" },
        { "200 x", "", "8 500 x" },
        { "", "", "8 500 Line Unavailable" },
        { "700", "", "8 500 Line Unavailable" },
        { "486 Busy now", "1 (00)", "dial 100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cobusy);
        dials().clear();
        clear_table(cobjs);
        set(trunks, t, trunks_cobusy, S(r.cobusy), false, false);
        set(trunks, t, trunks_codest, S(r.codest), false, false);
        invite i;
        i.trunk = std::to_string(t);
        i.from = "<sip:5551234@carrier.example>";
        std::vector<posted> sent = route(i);
        // Position 0 makes rfind a prefix test: wanted texts starting with "dial " expect a
        // dialled number, the others a refusal.
        if (std::string(r.want).rfind("dial ", 0) == 0) {
            ASSERT_EQ(dials().size(), 1u);
            EXPECT_EQ("dial " + dials()[0].number, r.want);
            continue;
        }
        // The credentials still precede the refusal, but there is no 63: the line is checked
        // before codecs are sent.
        ASSERT_EQ(codes_of(sent), (std::vector<int>{ 37, 65 }));
        EXPECT_EQ(status(sent[1]), r.want);
        EXPECT_EQ(row_count(cobjs), 0);
    }
    // A free line goes to the leg.
    clear_table(cobjs);
    clear_table(legs);
    set(colines, line, colines_leg, S(""), false, false);
    invite i;
    i.trunk = std::to_string(t);
    i.from = "<sip:5551234@carrier.example>";
    route(i);
    // The line stores the row id of the leg, not its port, and that entry is what marks it as
    // taken.
    EXPECT_EQ(cell(colines, line, colines_leg), std::to_string(new_leg()));
}

TEST_F(IncomingRouting, LimitsRefuseButNeverAnEmergencyCall)
{
    // "0" is a real limit of no calls at all, not a way to say unlimited, so even the first call
    // is refused.
    domain_column(domains_max_calls, "0");
    std::vector<posted> sent = route({});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status(sent[0]), "8 503 Service Unavailable");
    EXPECT_EQ(row_count(cobjs), 0);
    EXPECT_TRUE(was_logged("Port 8: Reject call because of too many calls in domain"));

    // 200 is an extension and an emergency number: it loses its account and
    // passes the limit.
    domain_column(domains_e911, "200");
    sent = route({});
    EXPECT_TRUE(was_logged("Port 8: Calling user 200 conflicts with an emergency number"));
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(dials()[0].number, "200");
    EXPECT_NE(new_call(), 0);
}

// An offer with no codec the caller's list allows is refused before any
// callee is dialled; the account's list counts over the system's, spellings
// and static payload numbers alike; late offers and emergency calls pass.
TEST_F(IncomingRouting, AnOfferWithoutACommonCodecIsRefused488BeforeDialling)
{
    // The system's list leaves out g729, so rows offering it are refused unless the account's own
    // list has it.
    ctrl_write_registry(SETTING_CODEC_PREFERENCE, S("pcmu pcma g722 gsm opus"), false);
    // "PCMU/8000 18" accepts g729 because 18 is its static payload number, and "g729a" counts as
    // the same codec. "pcma" against an account list of "pcmu" is refused although the system's
    // list has it. telephone-event does not count as a codec: it cannot rescue an offer of g729,
    // and alone it leaves nothing to refuse.
    static const struct {
        const char* offered;
        const char* account_codecs;
        bool refused;
    } rows[] = {
        { "g729 telephone-event", "", true },
        { "g729", "PCMU/8000 18", false },
        { "g729", "g729a", false },
        { "pcma telephone-event", "", false },
        { "pcma", "pcmu", true },
        { "telephone-event", "", false },
        { "", "", false },
        { "speex opus", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.offered) + " / " + r.account_codecs);
        clear_table(cobjs);
        clear_table(legs);
        dials().clear();
        set_account_setting(ext100, S("codecs"), S(r.account_codecs));
        invite i;
        i.offered_codecs = r.offered;
        std::vector<posted> sent = route(i);
        if (!r.refused) {
            EXPECT_EQ(dials().size(), 1u);
            continue;
        }
        // One command means no codec list was sent before the refusal.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(status(sent[0]), "8 488 Not Acceptable Here");
        EXPECT_TRUE(dials().empty());
        EXPECT_EQ(row_count(cobjs), 0);
        EXPECT_TRUE(was_logged(std::string("Port 8: Reject call with 488, no codec in common with the offer (") +
                               r.offered + ")"));
    }
    // With the account's list empty again the system's list applies, so the g729 offer below would
    // be refused if 200 were not an emergency number.
    set_account_setting(ext100, S("codecs"), S(""));
    // Nothing to talk in, but an emergency call is never turned away here.
    domain_column(domains_e911, "200");
    invite e;
    e.offered_codecs = "g729";
    dials().clear();
    route(e);
    EXPECT_EQ(dials().size(), 1u);
    domain_column(domains_e911, "");
    // TearDown does not touch this setting, so the test empties it itself.
    ctrl_write_registry(SETTING_CODEC_PREFERENCE, str(), false);
}

TEST_F(IncomingRouting, CallingExtensionAtItsLineLimitIsRefused)
{
    set_account_setting(ext100, S("lines"), S("1"));
    std::vector<int> busy;
    // One connected leg, assigned to extension 100 below, uses up its single line before the
    // INVITE arrives.
    int call = existing_call("busy@h", "extcall", h.domain, { "connected" }, busy);
    set(legs, busy[0], legs_ext, str_from_int(ext100), false, false);
    std::vector<posted> sent = route({});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status(sent[0]), "8 503 Service Unavailable");
    EXPECT_TRUE(was_logged("Port 8: Reject call because of too many calls for extension 100"));
    // The busy call is still in the table, so the refusal is checked by Call-ID and not by
    // counting rows.
    EXPECT_EQ(new_call(), 0);
    // An emergency number still goes through.
    domain_column(domains_e911, "911");
    invite i;
    i.to = "<sip:911@pbx.example>";
    i.uri = "sip:911@pbx.example";
    route(i);
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(dials()[0].number, "911");
    (void)call;
}

TEST_F(IncomingRouting, AnswerModeDialsIntercomOnlyFromExtensions)
{
    domain_column(domains_code_intercom, "*90");
    int t = trunk("carrier");
    static const struct {
        // For an extension the code is put in front of the number, "*90" and "200" giving
        // "*90200". A trunk call ignores the request for automatic answer, and without a code the
        // plain number is dialled.
        bool from_trunk;
        const char* code;
        const char* want;
    } rows[] = { { false, "*90", "*90200" }, { true, "*90", "200" }, { false, "", "200" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.code) + (r.from_trunk ? " trunk" : " extension"));
        dials().clear();
        clear_table(cobjs);
        clear_table(legs);
        domain_column(domains_code_intercom, r.code);
        invite i;
        i.auto_answer = "true";
        if (r.from_trunk) {
            i.trunk = std::to_string(t);
            i.from = "<sip:5551234@carrier.example>";
        }
        route(i);
        ASSERT_EQ(dials().size(), 1u);
        EXPECT_EQ(dials()[0].number, r.want);
    }
    // The log holds the last round only, the one with the empty code.
    EXPECT_TRUE(was_logged("Call " + std::to_string(new_call()) +
                           ": intercom star code is not set on domain pbx.example or dialing a "
                           "non-extension destination"));
}

TEST_F(IncomingRouting, ReplacesOfAQueuedCallPicksItUp)
{
    int group = h.add_account("500", "acds");
    std::vector<int> old_legs;
    // The caller hears ringback while two agents ring, so there is one leg to pick up and one that
    // has to be stopped.
    int queued = existing_call("q1@h", "acd", h.domain, { "ringback", "alerting", "alerting" },
                               old_legs);
    set(cobjs, queued, cobjs_iu, str_from_int(group), false, false);
    // The fake reports the first ringing agent as picked up; routing has to end the other one
    // itself.
    pickup_result() = old_legs[1];
    routing_hooks.directed_pickup = [](int account, int leg, const str& target, int flag) {
        hook_calls().push_back("pickup " + std::to_string(account) + " " + std::to_string(leg) +
                               " " + to_std(target) + " " + std::to_string(flag));
        return pickup_result();
    };
    invite i;
    i.replaces = "q1@h;to-tag=a;from-tag=b";
    std::vector<posted> sent = route(i);
    ASSERT_EQ(hook_calls().size(), 1u);
    // The pickup is addressed to the queue's number 500, which routing found through the queued
    // call, and not to the Call-ID from Replaces.
    EXPECT_EQ(hook_calls()[0], "pickup " + std::to_string(ext100) + " " +
                                   std::to_string(new_leg()) + " 500 1");
    // The agent that did not pick up stops ringing, the picked-up leg is
    // joined to the new call; nobody is dialled.
    EXPECT_EQ(cell(legs, old_legs[2], legs_state), "terminated");
    EXPECT_EQ(cell(legs, old_legs[1], legs_state), "connected");
    EXPECT_TRUE(dials().empty());

    // Nothing to pick up: the new call ends.
    pickup_result() = 0;
    clear_table(legs);
    clear_table(cobjs);
    // existing_call appends and takes the main leg from the front, so the old ids have to go
    // before the vector is used again.
    old_legs.clear();
    queued = existing_call("q1@h", "acd", h.domain, { "ringback" }, old_legs);
    set(cobjs, queued, cobjs_iu, str_from_int(group), false, false);
    sent = route(i);
    EXPECT_EQ(cell(legs, new_leg(), legs_state), "terminated");
    // The refusal is the last command; earlier ones from the routing are allowed.
    EXPECT_EQ(status(sent.back()), "8 404 Not Available");
}

TEST_F(IncomingRouting, ReplacesTakesOverOnlyAHeldPartyOfTheSameDomain)
{
    int other = create_row(domains, false);
    // The named leg has to be on hold, as "holding" or "onhold", and its call has to belong to the
    // caller's domain. A connected or ended leg, or one in the other domain, is left alone.
    static const struct {
        const char* type;
        const char* state; // of the leg the Call-ID names (the call's second leg)
        bool other_domain;
        bool taken;
    } rows[] = {
        { "extcall", "connected", false, false },
        { "extcall", "holding", false, true },
        { "attendant", "onhold", false, true },
        { "extcall", "holding", true, false },
        { "extcall", "terminated", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.state + (r.other_domain ? " elsewhere" : ""));
        clear_table(legs);
        clear_table(cobjs);
        // Discards the service lines of the previous round, so the search below cannot match an
        // old one.
        service_test::take_lines();
        std::vector<int> old_legs;
        int held = existing_call("h1@h", r.type, r.other_domain ? other : h.domain,
                                 { "connected", r.state }, old_legs);
        set(legs, old_legs[1], legs_cid, S("r1@h"), false, false);
        // skip
        invite i;
        i.replaces = "r1@h;to-tag=a";
        std::vector<posted> sent = route(i);
        int leg = new_leg();
        if (r.taken) {
            // The new leg moves into the held call instead of keeping one of its own.
            EXPECT_EQ(cell(legs, leg, legs_ref), std::to_string(held));
            std::vector<std::string> answers;
            for (const posted& p : sent)
                if (p.code == 65)
                    answers.push_back(status(p));
            // The new leg is answered, then the service connects it with the
            // party that stays and the replaced leg goes.
            std::string main_port = cell(legs, old_legs[0], legs_id);
            // The leg table was empty, so the party that stays is on port 20 and the replaced one
            // on port 21. The expected answers thus run 8, 21, 8, 20.
            std::string replaced_port = cell(legs, old_legs[1], legs_id);
            EXPECT_EQ(answers, (std::vector<std::string>{ "8 200 Ok",
                                                          replaced_port + " 1487 Request Terminated",
                                                          "8 200 Ok", main_port + " 200 Ok" }));
            EXPECT_EQ(cell(legs, old_legs[1], legs_state), "terminated");
            std::vector<std::string> handled = service_test::take_lines();
            EXPECT_NE(std::find(handled.begin(), handled.end(),
                                std::string(r.type) + " answered 8 200 internal"),
                      handled.end())
                << testing::PrintToString(handled);
        } else {
            // On failure the new leg must not be attached to the held call; it ends with a 404 and
            // nothing is dialled in its place.
            EXPECT_NE(cell(legs, leg, legs_ref), std::to_string(held));
            EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(status(sent.back()), "8 404 Not Available");
        }
        EXPECT_TRUE(dials().empty());
    }
}

TEST_F(IncomingRouting, FindLegByCallIdStaysInTheDomain)
{
    int other = create_row(domains, false);
    std::vector<int> theirs, ours;
    // Both domains get a call with the same Call-ID, so a lookup that ignored the domain could
    // return the wrong leg.
    existing_call("x1@h", "extcall", other, { "connected", "connected" }, theirs);
    int call = existing_call("x1@h", "extcall", h.domain, { "connected", "connected" }, ours);
    // The first leg carries the Call-ID itself.
    EXPECT_EQ(find_leg_by_call_id(h.domain, S("x1@h")), ours[0]);
    EXPECT_EQ(find_leg_by_call_id(other, S("x1@h")), theirs[0]);
    // By the call object's id: its first outbound leg.
    set(legs, ours[0], legs_cid, S("changed"), false, false);
    // No leg of this domain carries x1@h any more, so the search falls back to the call row, which
    // still does, and gives its second leg.
    EXPECT_EQ(find_leg_by_call_id(h.domain, S("x1@h")), ours[1]);
    (void)call;
    EXPECT_EQ(find_leg_by_call_id(h.domain, S("nobody")), 0);
    // An empty Call-ID finds nothing rather than matching some row with an empty column.
    EXPECT_EQ(find_leg_by_call_id(h.domain, S("")), 0);
}

TEST_F(IncomingRouting, TeamsExtensionOverATeamsTrunk)
{
    // The account is found through the trunk: its from_user is 400, and this extension is marked
    // for teams. The caller's own number 5551234 belongs to nobody.
    int teams = h.add_extension("400");
    set_account_setting(teams, S("euse"), S("teams"));
    int t = trunk("teams");
    set(trunks, t, trunks_teams, S("TRUE"), false, false);
    set(trunks, t, trunks_from_user, S("400"), false, false);
    set(trunks, t, trunks_country_code, S("49"), false, false);
    // Makes "+49555" ambiguous: it could be account 49555 or, without the country code, 555. The
    // whole number is expected to win.
    h.add_extension("49555");
    // "+49200" has no account 49200, so 49 is removed as well and 200 matches. For "+4930123"
    // neither 4930123 nor 30123 is an account, so the number stays as received, plus sign
    // included.
    static const struct {
        const char* target;
        const char* want;
    } rows[] = {
        { "+49555", "49555" }, // the number without "+" is an account
        { "+49200", "200" },   // after "+" and the country code
        { "+4930123", "+4930123" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        dials().clear();
        clear_table(cobjs);
        clear_table(legs);
        invite i;
        i.trunk = std::to_string(t);
        i.from = "<sip:5551234@carrier.example>";
        // Only the request URI changes; To still names 200. The dialled number therefore shows
        // that the request URI decides.
        i.uri = std::string("sip:") + r.target + "@pbx.example";
        route(i);
        ASSERT_EQ(dials().size(), 1u);
        EXPECT_EQ(dials()[0].account, teams);
        EXPECT_EQ(dials()[0].number, r.want);
        EXPECT_EQ(cell(legs, new_leg(), legs_cell_leg), "confirmed");
    }
    EXPECT_TRUE(was_logged("Received call for TEAMS extension 400@pbx.example, call destination +4930123"))
        << testing::PrintToString(logged_lines());
}

TEST_F(IncomingRouting, CellPhoneCallsBackOrGetsTheStarCodeMenu)
{
    int t = trunk("carrier");
    set(trunks, t, trunks_from_user, S("100"), false, false);
    domain_column(domains_code_cm, "*77");
    // The fakes write one line per call with the arguments in order, so a single comparison covers
    // both that the hook ran and what it was given.
    routing_hooks.schedule_call = [](uint64_t time_ms, int account, const str& kind,
                                     const str& number, const str&) {
        hook_calls().push_back("schedule " + std::to_string(time_ms) + " " +
                               std::to_string(account) + " " + to_std(kind) + " " + to_std(number));
    };
    routing_hooks.process_star_code = [](call_view* view, const str& number, bool flag) {
        hook_calls().push_back("star " + std::to_string(view->call) + " " + to_std(number) +
                               (flag ? " true" : " false"));
    };
    invite i;
    i.trunk = std::to_string(t);
    i.from = "<sip:5551234@carrier.example>";
    // The trunk's from_user and the dialled number are both 100, the extension whose settings
    // decide between callback, menu and plain dialling.
    i.uri = "sip:100@pbx.example";

    set_account_setting(ext100, S("cell_callback"), S("true"));
    std::vector<posted> sent = route(i);
    ASSERT_EQ(hook_calls().size(), 1u);
    // The callback goes to the caller's number from the From header, 10000 ms after the virtual
    // clock's present time. That clock can be read after routing because the test does not advance
    // it.
    EXPECT_EQ(hook_calls()[0], "schedule " + std::to_string(virtual_clock::wall() + 10000) + " " +
                                   std::to_string(ext100) + " cell_callback 5551234");
    ASSERT_EQ(codes_of(sent), (std::vector<int>{ 37, 63, 65 }));
    // The caller gets an announcement as early media with 183 and is not answered, so the call row
    // stays in "alerting".
    EXPECT_EQ(status(sent[2]), "8 183 Session Progress");
    EXPECT_EQ(value_of(sent[2], 100), "true");
    EXPECT_NE(value_of(sent[2], 99).find("ex_hangup.wav"), std::string::npos) << value_of(sent[2], 99);
    EXPECT_EQ(cell(cobjs, new_call(), cobjs_state), "alerting");
    EXPECT_TRUE(dials().empty());

    hook_calls().clear();
    clear_table(cobjs);
    clear_table(legs);
    // The menu is reached only once callback is off; with both set up, as in the first part,
    // callback came first.
    set_account_setting(ext100, S("cell_callback"), S(""));
    route(i);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0], "star " + std::to_string(new_call()) + " *77 true");
    EXPECT_EQ(cell(cobjs, new_call(), cobjs_type), "starcode");
    EXPECT_EQ(cell(cobjs, new_call(), cobjs_iu), std::to_string(ext100));

    // Without the menu code, or with "no_vpa", the number is dialled.
    static const struct {
        const char* code_cm;
        const char* no_vpa;
    } plain[] = { { "", "" }, { "*77", "true" } };
    for (const auto& p : plain) {
        SCOPED_TRACE(std::string(p.code_cm) + "/" + p.no_vpa);
        dials().clear();
        clear_table(cobjs);
        clear_table(legs);
        domain_column(domains_code_cm, p.code_cm);
        set_account_setting(ext100, S("no_vpa"), S(p.no_vpa));
        route(i);
        ASSERT_EQ(dials().size(), 1u);
        EXPECT_EQ(dials()[0].number, "100");
    }
}

TEST_F(IncomingRouting, NightModeRedirectsTrunkCallsOnly)
{
    // The flag "#t" together with the night number 700 sends trunk calls there, although the
    // INVITE asks for 200.
    domain_column(domains_flag, "#t");
    domain_column(domains_night, "700");
    int t = trunk("carrier");
    invite from_trunk;
    from_trunk.trunk = std::to_string(t);
    from_trunk.from = "<sip:5551234@carrier.example>";
    route(from_trunk);
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(dials()[0].number, "700");
    dials().clear();
    // The same domain settings apply, but this INVITE has no trunk, so 200 is kept.
    route({});
    ASSERT_EQ(dials().size(), 1u);
    EXPECT_EQ(dials()[0].number, "200");
}

TEST_F(IncomingRouting, NewCallUrlsOfAccountThenDomain)
{
    std::vector<std::string> urls;
    // The hook lambda captures nothing and so cannot see the local vector; the static pointer
    // leads it there.
    static std::vector<std::string>* seen = nullptr;
    seen = &urls;
    call_hooks.send_action_url = [](int, const str& url, const std::vector<str_pair>&) {
        seen->push_back(to_std(url));
    };
    set(domains, h.domain, domains_acturl_newcall, S("http://domain.example/"), false, false);
    route({});
    EXPECT_EQ(urls, (std::vector<std::string>{ "http://domain.example/" }));
    urls.clear();
    clear_table(cobjs);
    clear_table(legs);
    set(users, ext100, users_acturl_newcall, S("http://own.example/"), false, false);
    route({});
    // The account's URL is an addition, not a replacement: both are called, the account's first.
    EXPECT_EQ(urls, (std::vector<std::string>{ "http://own.example/", "http://domain.example/" }));
    seen = nullptr;
}

TEST_F(IncomingRouting, TakeOverWithinOneCallDoesNothing)
{
    std::vector<int> l;
    existing_call("t1@h", "extcall", h.domain, { "connected", "holding" }, l);
    // Drops what building the call may have posted, so the empty list below speaks for
    // take_over_leg alone.
    h.commands();
    take_over_leg(l[0], l[1]);
    EXPECT_TRUE(h.commands().empty());
}

// The bytes of a trunk call's rejection as the reference reader decodes
// them: the credentials first, then the answer on the port.
TEST_F(IncomingRouting, TrunkRejectionReadBackByTheReferenceReader)
{
    int t = trunk("colines");
    int line = create_row(colines, false);
    set(colines, line, colines_trunk, str_from_int(t), false, false);
    set(colines, line, colines_leg, S("99"), false, false);
    set(trunks, t, trunks_cobusy, S("486 Busy now"), false, false);
    // Empties the stored bytes before the request, so the comparison covers this call alone.
    h.commands_read_back();
    // The request is built here because route() collects its commands through h.commands(), while
    // this test needs the encoded bytes.
    call_request r;
    call_request_init(r);
    r.leg = S("8");
    r.call_id = S("c1@h");
    r.trunk = str_from_int(t);
    sip_uri_from_text(r.request_uri, S("sip:200@pbx.example"));
    name_addr_from_text(r.from, S("<sip:5551234@carrier.example>"));
    name_addr_from_text(r.to, S("<sip:200@pbx.example>"));
    incoming_port_call(r, S("0"), S(""));
    call_request_destroy(r);
    // 48: the domain's longest call, setting 206's default here.
    EXPECT_EQ(h.commands_read_back(),
              "37 19=\"8\" 153=\"tuser\" 95=\"tpass\"\n"
              "65 19=\"8\" 48=\"7200\" 99=\"\" 100=\"false\" 98=\"false\" 31=\"\" 16=\"false\" "
              "136=\"486\" 137=\"Busy now\" 32=\"false\" 90=\"\"\n");
}

} // namespace
