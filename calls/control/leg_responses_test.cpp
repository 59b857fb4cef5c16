// Responses of placed legs: ringing, the answer that stops the other phones
// and connects the caller, failures, and around them the Contact source,
// the maximum call duration, ring-back files and CO lines; and a whole
// two-party call replayed through the message dispatcher.
#include "calls/control/leg_responses.h"
#include "calls/control/coline_legs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/ctrl_dispatch.h"

using namespace control_test;

namespace {

// Each test gets a fresh fixture and harness. Tests build a call with make_call, feed responses by
// port and then compare table cells, handler lines and posted commands.
class LegResponses : public ::testing::Test {
protected:
    harness h;

    // A caller's leg (port 200) and n placed legs (ports 201...).
    int make_call(const char* type, int n, std::vector<int>& placed, const char* id = "r@host")
    {
        clear_table(legs); // every call here uses the same ports
        int call = h.add_call(id);
        set(cobjs, call, cobjs_type, S(type), false, false);
        // This leg becomes the call's main leg, so responses to port 200 count as responses for
        // the primary call.
        caller = create_leg(true, S("200"), S("caller@host"), S("<sip:200@pbx.example>"),
                            S("<sip:100@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        placed.clear();
        // placed[i] has port 201 + i: two legs give "201" and "202", the names tests use in
        // response().
        for (int i = 0; i < n; i++) {
            std::string port = std::to_string(201 + i);
            placed.push_back(create_leg(false, from_std(port), from_std("p" + port + "@host"),
                                        S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"), call, false));
        }
        // Discards what the setup posted, so a test sees the commands its responses caused and no
        // others.
        h.commands();
        return call;
    }
    // A row number that make_call sets anew; the value from an earlier call is stale, because the
    // legs table is cleared.
    int caller = 0;
};

// The message text stays empty here; the REFER test fills it in itself. Without a contact, an
// answer stores "udp::" as source.
leg_response response(const std::string& leg, int code, const char* reason = "",
                      const char* contact = "")
{
    leg_response r;
    r.leg = from_std(leg);
    r.code = code;
    r.reason = S(reason);
    r.contact = S(contact);
    return r;
}

// Returns the first value with this code. An absent field and an empty one both give "", so a test
// cannot tell them apart here.
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// "code leg [status] [peer]" per command.
std::vector<std::string> brief(const std::vector<messaging_test::posted>& sent)
{
    // Makes whole command sequences comparable as text, for instance "65 200 200 peer 202" for a
    // leg set to 200 with a peer.
    std::vector<std::string> out;
    for (const auto& p : sent) {
        std::string line = std::to_string(p.code) + " " + field(p, 19);
        if (p.code == 65)
            line += " " + field(p, 136) + (field(p, 90).empty() ? "" : " peer " + field(p, 90));
        // This command is read by position, not by field code, so the order of its first two
        // values matters.
        if (p.code == 10)
            line = "10 " + p.values[0].second + " " + p.values[1].second;
        out.push_back(line);
    }
    return out;
}

// Two provisional responses must update the code but not the ring time, and the second half shows
// the default ringing without a service.
TEST_F(LegResponses, RingingKeepsTheFirstRingTime)
{
    service_test::install_fake_services();
    std::vector<int> placed;
    int call = make_call("attendant", 1, placed);
    // Put in place so that the first response has something to cancel.
    schedule_call_callback(call, 30000, S("request-timeout"), S(""), false);
    on_leg_response(response("201", 183, "Session Progress"));
    std::string first = cell(legs, placed[0], legs_ring);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(cell(legs, placed[0], legs_state), "alerting");
    EXPECT_EQ(cell(legs, placed[0], legs_code), "183");
    EXPECT_FALSE(has_call_callbacks(call)); // the request time-out ends
    // Moves the clock so that a rewritten ring time would differ from the first.
    h.advance_ms(1500);
    on_leg_response(response("201", 180, "Ringing"));
    EXPECT_EQ(cell(legs, placed[0], legs_ring), first);
    EXPECT_EQ(cell(legs, placed[0], legs_code), "180");
    EXPECT_EQ(service_test::take_lines(),
              (std::vector<std::string>{ "attendant ringing 201 183", "attendant ringing 201 180" }));
    // Music on the caller stops at each ringing; the service answers the
    // caller itself.
    EXPECT_EQ(brief(h.commands()), (std::vector<std::string>{ "69 200", "69 200" }));

    // Without a service the caller hears the ringing code of its leg.
    int other = make_call("", 1, placed, "r2@host");
    (void)other;
    // The phone sends 180, yet the caller's leg gets the hook's code, which shows that the two are
    // separate.
    on_leg_response(response("201", 180, "Ringing"));
    std::vector<messaging_test::posted> sent = h.commands();
    // The first command stops music and the second sets the dialog state. The ASSERT ends the test
    // before sent[1] could be read out of range.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(field(sent[1], 19), "200");
    EXPECT_EQ(field(sent[1], 136), "183"); // the default ringing code
    EXPECT_EQ(field(sent[1], 137), "Session Progress");
    EXPECT_EQ(field(sent[1], 100), "true");
    // Looks for the file name alone, so the folder part may differ.
    EXPECT_NE(field(sent[1], 99).find("ringback.wav"), std::string::npos);
}

// Runs an accepted answer, where the losing phone must stop before the legs are joined, and then a
// declined one, where nothing is joined.
TEST_F(LegResponses, SecondPhoneAnswersAndTheFirstStops)
{
    service_test::install_fake_services();
    std::vector<int> placed;
    int call = make_call("attendant", 2, placed);
    on_leg_response(response("201", 180, "Ringing"));
    on_leg_response(response("202", 180, "Ringing"));
    // Ringing leaves commands and handler lines behind; both are emptied so that the answer is
    // compared alone.
    h.commands();
    service_test::take_lines();
    on_leg_response(response("202", 200, "OK", "<sip:100@192.0.2.7:5062>"));
    EXPECT_EQ(brief(h.commands()), (std::vector<std::string>{
                                       "69 200",          // music off on the caller
                                       "65 201 1487",     // the first phone stops
                                       "69 202", "69 200", // connect_legs: music off
                                       "65 202 200", "65 200 200 peer 202",
                                       "10 202 200" }));
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "attendant answered 202 200" });
    // The losing leg ends in the table as well as on the wire.
    EXPECT_EQ(cell(legs, placed[0], legs_state), "terminated");
    EXPECT_EQ(cell(legs, placed[1], legs_state), "connected");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    // No legs_sec value is set, so the prefix is "udp"; the port comes from the Contact above.
    EXPECT_EQ(cell(legs, placed[1], legs_source), "udp:192.0.2.7:5062");

    // The service may keep the answer to itself.
    std::vector<int> again;
    make_call("attendant", 2, again, "r2@host");
    // An "attendant" row has the IF bit, so false holds back every answer step. Music has stopped
    // by then, because that happens before the handler is asked, and the first phone goes on
    // ringing.
    service_test::fake_answer_result() = false;
    on_leg_response(response("202", 200, "OK"));
    EXPECT_EQ(brief(h.commands()), std::vector<std::string>{ "69 200" });
    EXPECT_EQ(cell(legs, again[0], legs_state), "");
}

// Which sides an answer records, by call type and the domain's policy:
// "o" on the caller's leg, "i" on the answering leg.
TEST_F(LegResponses, AnswerRecordsBySideAndPolicy)
{
    // Handlers must be installed, since a call without one just connects and records nothing; the
    // last row checks exactly that.
    service_test::install_fake_services();
    // One policy column is set per row. The two "extcall" rows with "rec_911" differ in priority
    // alone: the same policy records at "911" and not otherwise.
    static const struct {
        const char* type;
        const char* domain_column;
        bool callee_hotel;
        const char* priority;
        std::vector<std::string> recorded; // "leg direction"
    } rows[] = {
        { "attendant", "rec_internal", false, "", { "caller o" } },
        { "attendant", "rec_extension", false, "", { "callee i" } },
        { "attendant", "rec_extension", true, "", {} }, // hotel rooms only with "roomrec"
        { "extcall", "rec_external", false, "", { "callee o", "callee i" } },
        { "extcall", "rec_911", false, "911", { "caller o" } },
        { "extcall", "rec_911", false, "", {} },
        { "hunt", "rec_hunt", false, "", { "caller i" } },
        { "", "rec_internal", false, "", {} },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.domain_column);
        // Removes the previous row's domain so that its policy cannot leak into this one.
        clear_table(domains);
        h.domain = create_row(domains, false);
        set(domains, h.domain, domains_name, S("pbx.example"), false, false);
        set(domains, h.domain, column_index(domains, S(r.domain_column)) >= 0 ? S(r.domain_column) : S("x"),
            S("true"), false, false);
        std::vector<int> placed;
        // The counter makes call ids and extension numbers unique: the first row uses "rec0@host",
        // then "51" and "61", as n is raised in between.
        int call = make_call(r.type, 1, placed, ("rec" + std::to_string(n++) + "@host").c_str());
        set(cobjs, call, cobjs_domain, str_from_int(h.domain), false, false);
        set(cobjs, call, cobjs_priority, S(r.priority), false, false);
        // a is the caller and b the callee. b is also stored as the call's group, so in the "hunt"
        // row it stands in for the hunt group.
        int a = h.add_extension(("5" + std::to_string(n)).c_str());
        int b = h.add_extension(("6" + std::to_string(n)).c_str());
        set(legs, caller, legs_ext, str_from_int(a), false, false);
        set(legs, placed[0], legs_ext, str_from_int(b), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(b), false, false);
        // The hotel mark lives in the extensions table, reached through the account's users_id,
        // not in the users row itself.
        if (r.callee_hotel)
            set(extensions, to_int(get(users, b, users_id)), extensions_euse, S("hotel"), false, false);
        on_leg_response(response("201", 200, "OK"));
        std::vector<std::string> got;
        // Command 75 is the one counted as a recording; connecting and music commands are skipped.
        for (const auto& p : h.commands()) {
            if (p.code != 75)
                continue;
            // For this command field 19 holds the leg's call id rather than its port, hence the
            // comparison with "caller@host".
            std::string leg = field(p, 19) == "caller@host" ? "caller" : "callee";
            // The direction is read from the file name, where "-o-" marks the outgoing side.
            std::string file = messaging_test::describe(p);
            got.push_back(leg + (file.find("-o-") != std::string::npos ? " o" : " i"));
        }
        EXPECT_EQ(got, r.recorded);
    }
}

// Covers the scheme, lower-casing of the host, a contact without port and an empty contact.
TEST_F(LegResponses, SourceComesFromTheContact)
{
    // The expected text shows which parts are dropped: the user name and URI parameters go, while
    // both colons stay even when host and port are empty.
    static const struct { bool secure; const char* contact; const char* source; } rows[] = {
        { true, "<sip:Bob@HOST.Example:5070;transport=tls>", "tls:host.example:5070" },
        { false, "<sip:Bob@HOST.Example:5070>", "udp:host.example:5070" },
        { false, "sip:10.0.0.1", "udp:10.0.0.1:" },
        { false, "", "udp::" },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.contact);
        std::vector<int> placed;
        make_call("", 1, placed, ("s" + std::to_string(n++) + "@host").c_str());
        set(legs, placed[0], legs_sec, S(r.secure ? "true" : ""), false, false);
        // No service is needed: the source is stored before any handler is looked up.
        on_leg_response(response("201", 200, "OK", r.contact));
        EXPECT_EQ(cell(legs, placed[0], legs_source), r.source);
    }
}

// The timer must start with the answer, run for exactly the configured time and exist for the
// types with the B step alone.
TEST_F(LegResponses, AnsweredCallsGetTheCallersMaximumDuration)
{
    service_test::install_fake_services();
    // The handler lambda captures nothing, so what it writes to must have static storage; it is
    // therefore cleared at the start and in each row.
    static std::vector<std::string> fired;
    fired.clear();
    set_call_callback_handler([](int call, int leg, const str& type, const str& argument) {
        fired.push_back(std::to_string(call) + " " + std::to_string(leg) + " " + to_std(type) + " " +
                        to_std(argument));
    });
    // "hunt" has a handler but no B step, and the empty type gets the default connect step, so
    // neither starts a timer.
    static const struct { const char* type; bool timer; } rows[] = {
        { "attendant", true }, { "extcall", true }, { "hunt", false }, { "", false },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        std::vector<int> placed;
        int call = make_call(r.type, 1, placed, ("d" + std::to_string(n++) + "@host").c_str());
        int ext = h.add_extension(("4" + std::to_string(n)).c_str());
        set(users, ext, users_max_call_duration, S("3600"), false, false);
        set(legs, caller, legs_ext, str_from_int(ext), false, false);
        fired.clear();
        on_leg_response(response("201", 200, "OK"));
        // The setting is 3600 seconds, or 3600000 ms. One millisecond before that nothing may have
        // fired; the next step reaches it.
        h.advance_ms(3599999);
        EXPECT_TRUE(fired.empty());
        h.advance_ms(1);
        // Leg 0 shows that the timer belongs to the call. The trailing space comes from its empty
        // argument.
        if (r.timer)
            EXPECT_EQ(fired, std::vector<std::string>{ std::to_string(call) + " 0 max_call_duration " });
        else
            EXPECT_TRUE(fired.empty());
        // Clears what is left, so that a timer of this row cannot fire while the next row advances
        // the clock.
        cancel_call_callbacks(call, true);
    }
    // The handler would otherwise stay installed for later tests and keep adding to the static
    // list.
    set_call_callback_handler(nullptr);
}

// Failure depends on the number of legs and on the service, so the cases are a two-leg call, a
// three-leg call and a handler that decides.
TEST_F(LegResponses, FailuresEndTheLegAndSmallCallsWithoutService)
{
    std::vector<int> placed;
    // The caller and one phone make two legs, below the limit of three, so the failure ends the
    // whole call.
    int call = make_call("", 1, placed);
    on_leg_response(response("201", 486, "Busy Here Now"));
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(brief(sent), (std::vector<std::string>{ "65 200 486", "65 201 486" }));
    EXPECT_EQ(field(sent[0], 137), "Busy Here Now"); // the response's reason
    // The call stores the code that the phone sent.
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "486");
    EXPECT_TRUE(has_pending_finish(call));

    // With three legs only the failed one ends, with 486 "Busy Here".
    int big = make_call("", 2, placed, "big@host");
    // 603 is used so that the stored code can be told from the 486 sent to the leg.
    on_leg_response(response("201", 603, "Decline"));
    sent = h.commands();
    EXPECT_EQ(brief(sent), std::vector<std::string>{ "65 201 486" });
    EXPECT_EQ(field(sent[0], 137), "Busy Here");
    EXPECT_EQ(cell(cobjs, big, cobjs_sc), "603");
    // The caller and port 202 are untouched, so the call must not be scheduled to finish.
    EXPECT_FALSE(has_pending_finish(big));

    // A service with a failure handler decides; the leg ends anyway.
    service_test::install_fake_services();
    make_call("hunt", 1, placed, "h@host");
    on_leg_response(response("201", 404, "Not Found"));
    // The handler sees the original code and reason; the 486 below is what ends the phone's leg.
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "hunt failed 201 404 Not Found" });
    EXPECT_EQ(brief(h.commands()), std::vector<std::string>{ "65 201 486" });
}

// Each case must leave the handlers, the commands and the call's status code alone; the checks
// after the terminated leg cover all cases up to there.
TEST_F(LegResponses, IgnoredResponses)
{
    service_test::install_fake_services();
    std::vector<int> placed;
    int call = make_call("attendant", 1, placed);
    // The caller's own leg: logged, nothing else.
    on_leg_response(response("200", 200, "OK"));
    EXPECT_TRUE(was_logged("Received response for primary call"));
    // The main leg check returns before the code is stored, so the field stays empty.
    EXPECT_EQ(cell(legs, caller, legs_code), "");
    // Unknown, terminated, detached, and provisional below 180.
    on_leg_response(response("999", 180));
    set(legs, placed[0], legs_code, S(""), false, false);
    // 100 is stored as the leg's code but is below the ringing range, so the state does not
    // change.
    on_leg_response(response("201", 100, "Trying"));
    EXPECT_EQ(cell(legs, placed[0], legs_code), "100");
    EXPECT_EQ(cell(legs, placed[0], legs_state), "");
    set(legs, placed[0], legs_state, S("terminated"), false, false);
    on_leg_response(response("201", 200, "OK"));
    EXPECT_TRUE(service_test::take_lines().empty());
    EXPECT_TRUE(h.commands().empty());
    // A 200 normally sets this field, so its emptiness proves that the terminated leg stopped the
    // answer early.
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "");
    // A final code stays when later responses come.
    set(legs, placed[0], legs_state, S(""), false, false);
    set(legs, placed[0], legs_code, S("200"), false, false);
    // A late provisional response may still reach the ringing path; what is checked here is that
    // the final code survives.
    on_leg_response(response("201", 180));
    EXPECT_EQ(cell(legs, placed[0], legs_code), "200");
}

// The leg with refnot set gets the response, and the leg it points to gets the notice: a 180 on
// "202" is reported to "201".
TEST_F(LegResponses, ReferProgressGoesToTheReferringLeg)
{
    std::vector<int> placed;
    make_call("", 2, placed);
    set(legs, placed[1], legs_refnot, str_from_int(placed[0]), false, false);
    leg_response r = response("202", 180, "Ringing");
    r.text = S("SIP/2.0 180 Ringing\r\n");
    on_leg_response(r);
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_FALSE(sent.empty());
    // The notice is posted before the ringing commands, so it must be the first in the list.
    EXPECT_EQ(sent[0].code, 40);
    EXPECT_EQ(field(sent[0], 19), "201");
}

// Adds one source at a time from the weakest to the strongest, so each check proves that the
// newest usable file wins over those below it.
TEST_F(LegResponses, RingbackFallsThroughToTheDefault)
{
    int ext = h.add_extension("41");
    // Each temporary stream closes at the end of its statement, so the content is on disk before a
    // size is checked.
    std::ofstream("rb-busy.wav") << "RIFF";
    std::ofstream("rf.wav") << "RIFF";
    std::ofstream("domain-rb.wav") << "RIFF";
    // Creates a file of size 0, which exists but must not count.
    std::ofstream("empty.wav");
    // The row number, not the name, goes into the domain setting later, to test the lookup in
    // audiofiles.
    int file = create_row(audiofiles, false);
    set(audiofiles, file, audiofiles_name, S("domain-rb.wav"), false, false);
    std::vector<int> placed;
    int call = make_call("", 1, placed);
    set(legs, placed[0], legs_ext, str_from_int(ext), false, false);
    set(legs, placed[0], legs_state, S("connected"), false, false);
    (void)call;
    set(domains, h.domain, domains_rbb, S("missing.wav"), false, false);
    // "missing.wav" is looked at because the leg is connected, but it does not exist, and no other
    // source is set.
    EXPECT_EQ(to_std(account_ringback(ext)), "$t/ringback.wav");
    set(domains, h.domain, domains_rb, str_from_int(file), false, false);
    // The domain's value is a number here, and it comes back as the row's file name.
    EXPECT_EQ(to_std(account_ringback(ext)), "domain-rb.wav");
    set(users, ext, users_rf, S("rf.wav"), false, false);
    // The account's own file now ranks above the domain's.
    EXPECT_EQ(to_std(account_ringback(ext)), "rf.wav");
    set(users, ext, users_rb, S("empty.wav"), false, false);
    // The busy file is empty, the domain's busy file is missing, so the search goes on to "rf".
    EXPECT_EQ(to_std(account_ringback(ext)), "rf.wav");
    set(users, ext, users_rb, S("rb-busy.wav"), false, false);
    EXPECT_EQ(to_std(account_ringback(ext)), "rb-busy.wav");
    // Not in a call: the busy file does not count.
    set(legs, placed[0], legs_state, S("alerting"), false, false);
    EXPECT_EQ(to_std(account_ringback(ext)), "rf.wav");
}

// Both lines have the same user and time and differ in leg alone, which shows that the release
// selects by leg.
TEST_F(LegResponses, ReleasingColinesClearsTheSeizure)
{
    int key = h.add_account("co1", "colines");
    // The account row points to its line through users_id; the second line is created without an
    // account.
    int line = to_int(get(users, key, users_id));
    int other = create_row(colines, false);
    for (int row : { line, other }) {
        set(colines, row, colines_user, S("7"), false, false);
        set(colines, row, colines_ts, S("1.000"), false, false);
    }
    set(colines, line, colines_leg, S("33"), false, false);
    set(colines, other, colines_leg, S("34"), false, false);
    release_colines_of_leg(33);
    EXPECT_EQ(cell(colines, line, colines_user), "");
    EXPECT_EQ(cell(colines, line, colines_ts), "");
    EXPECT_EQ(cell(colines, line, colines_leg), "");
    // The line of leg 34 must keep its seizure although its user equals that of the released line.
    EXPECT_EQ(cell(colines, other, colines_leg), "34");
    EXPECT_EQ(cell(colines, other, colines_user), "7");
}

// One call between two phones as the server side reports it, read from
// the text form of tests/tools/tlv.py.
TEST_F(LegResponses, ReplayedTwoPartyCallThroughTheDispatcher)
{
    // Either side's end ends the other's leg too: a call without a
    // service has nobody to keep it.
    static const struct { bool callee_hangs_up; } rows[] = { { false }, { true } };
    // Numbers the call ids, "replay0@host" and "replay1@host", so that the two rows do not share
    // one.
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.callee_hangs_up);
        std::vector<int> placed;
        std::string id = "replay" + std::to_string(n++) + "@host";
        int call = make_call("", 0, placed, id.c_str());
        // Created without a port: the first message below gives port "201" to the leg with this
        // call id, and the later messages address it by that port.
        int callee = create_leg(false, S(""), S("callee@pbx"), S("<sip:200@pbx.example>"),
                                S("<sip:100@pbx.example>"), call, false);
        std::string hangup_port = r.callee_hangs_up ? "201" : "200";
        // Four messages in order: the port for the callee, a 180, a 200 with Contact and the
        // hang-up from the chosen side.
        std::ofstream("replay.txt") << "83 87=\"callee@pbx\" 86=\"201\"\n"
                                       "22 19=\"201\" 26=\"180\" 51=\"Ringing\" 36=\"1\" 75=\"INVITE\"\n"
                                       "22 19=\"201\" 26=\"200\" 51=\"OK\" 36=\"1\" 75=\"INVITE\" "
                                       "110=\"<sip:100@127.0.0.1:5070>\" 58=\"true\"\n"
                                       "18 19=\"" + hangup_port + "\" 107=\"bye\"\n";
        // The encoded bytes pass between the commands as base64 and then hex digits, so binary
        // values such as zero never travel through a string.
        std::string bytes = run_checked("python3 " + source_path("tests/tools/tlv.py") +
                                        " encode replay.txt | base64 -w0");
        std::string raw = run_checked("printf %s '" + bytes + "' | base64 -d | od -An -v -tx1 | tr -d ' \\n'");
        std::string entry;
        // Two hex digits make one byte; the condition i + 1 keeps substr from taking half a pair
        // at the end.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            entry.push_back(static_cast<char>(std::stoi(raw.substr(i, 2), nullptr, 16)));
        // All four messages go in as one entry, so the order of handling is part of what is
        // tested.
        ctrl_dispatch(from_std(entry));
        std::vector<std::string> got = brief(h.commands());
        // The same list serves both rows: the commands do not depend on which side hangs up.
        std::vector<std::string> want = {
            "69 200", "65 200 183",                      // ringing: the caller hears it
            "69 200",                                    // the answer stops music
            "69 201", "69 200", "65 201 200", "65 200 200 peer 201", "10 201 200",
            "65 200 486", "65 201 486",                  // the hang-up ends the call
        };
        EXPECT_EQ(got, want);
        // The side that hung up loses its row, while the other leg's row stays, marked as
        // terminated.
        int gone = r.callee_hangs_up ? callee : caller;
        int kept = r.callee_hangs_up ? caller : callee;
        EXPECT_FALSE(leg_exists(gone));
        EXPECT_EQ(cell(legs, kept, legs_state), "terminated");
        // Readable in the first row alone, because in the second the callee's row is gone.
        if (!r.callee_hangs_up) {
            EXPECT_EQ(cell(legs, callee, legs_source), "udp:127.0.0.1:5070");
        }
        EXPECT_TRUE(has_pending_finish(call));
    }
}

} // namespace
