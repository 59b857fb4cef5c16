// IVR nodes and alerts on call control's harness: a real "ivrnodes" row,
// the node's handlers registered, every other service faked (a hand-over
// lands on the fake "attendant" dial line), keys and prompt ends fed in
// through call control's own entries and timers fired on its virtual
// clock.
#include "features/attendant/ivrnode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/call_events.h"
#include "features/attendant/alert_leg.h"
#include "runtime/trace_mutex.h"

namespace {

using namespace control_test;

// Drives a single call through a voice node or an alert and checks what is left in its row, which
// play lists were posted, what was logged and whether the call was handed on or ended. SetUp
// builds the accounts, start replaces the call and its leg "c", put fills the node's row, and
// dial, key, play_ended or a web reply then moves the call. start leaves the node's row alone, so
// settings last across several calls in one test. played and handed use up what they read, so
// tests also call them to discard earlier output.
class IvrNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        clear_table(ivrnodes);
        clear_table(alerts);
        clear_table(dial_plan);
        std::vector<int> others;
        // Fakes stand in for every call type but these two, so a hand-over to another service
        // shows up as a recorded line instead of running that service.
        for (int t = 0; t < CALL_TYPE_COUNT; t++)
            if (t != CALL_TYPE_IVRNODE && t != CALL_TYPE_ALERT)
                others.push_back(t);
        service_test::install_fake_services(others);
        ivrnode_install();
        dial_service_hooks = dial_service_defaults();
        ext100 = h->add_extension("100");
        ext102 = h->add_extension("102");
        node = h->add_account("800", "ivrnodes");
        row = to_int(get(users, node, users_id));
        start("ivrnode", node);
    }
    // Hooks and services outlive the fixture and are put back here, or the next test would begin
    // with this one's handlers.
    void TearDown() override
    {
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
        clear_table(ivrnodes);
        h.reset();
    }
    // Gives the test a new call of this type, owned by the given account. The loop counter starts
    // at "3" so that a reset to "0" can be seen. Output of the set-up itself is drained last,
    // leaving only what the test causes.
    void start(const char* type, int owner)
    {
        clear_table(legs);
        clear_table(cobjs);
        clear_call_callbacks();
        call = h->add_call("ivr@host", "\"Ann\" <sip:100@pbx.example>", "<sip:800@pbx.example>");
        set(cobjs, call, cobjs_type, S(type), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, call, cobjs_loop, S("3"), false, false);
        leg = create_leg(true, S("c"), S("c@host"), S("<sip:100@pbx.example>"), S("<sip:800@pbx.example>"),
                         call, false);
        set(legs, leg, legs_ext, str_from_int(ext100), false, false);
        set(legs, leg, legs_source, S("udp:192.0.2.9:5060"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        h->commands();
        service_test::take_lines();
        log_capture_all();
    }
    void put(const table_column& c, const std::string& v) { set(ivrnodes, row, c, S(v.c_str()), false, false); }
    // The leg record lives for this one use of f, so state that must last between steps has to be
    // in the tables.
    template <class F> void with(F f)
    {
        ivrnode_leg r;
        ivrnode_leg_create(r, call, 0);
        f(r);
        ivrnode_leg_destroy(r);
    }
    void dial() { with([](ivrnode_leg& r) { ivrnode_on_dial(r, str()); }); }
    // Sends the text as one event, however long it is; keys sends one event per character instead.
    void key(const std::string& k)
    {
        dtmf_event e;
        e.leg = S("c");
        e.digits = S(k.c_str());
        on_dtmf(e);
    }
    void keys(const std::string& s)
    {
        for (char c : s)
            key(std::string(1, c));
    }
    void play_ended()
    {
        play_end_event e;
        e.leg = S("c");
        on_play_end(e);
    }
    std::string col(const table_column& c) { return row_exists(cobjs, call) ? cell(cobjs, call, c) : "(gone)"; }
    // The play lists posted to the caller's leg, "" for a stop; "*" marks
    // a list whose end is reported.
    std::vector<std::string> played()
    {
        std::vector<std::string> out;
        // Commands of code 65 count if field 19 names the caller's leg; field 99 then holds the
        // list. Fetching empties the queue, other commands included.
        for (const auto& p : h->commands()) {
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == 65 && f[19] == "c")
                out.push_back(f[99]);
        }
        return out;
    }
    bool hung_up() { return !row_exists(legs, leg) || cell(legs, leg, legs_state) == "terminated"; }
    // The hand-over: "dial <number>" from the fake services, "" when none.
    std::string handed()
    {
        std::string out;
        for (const std::string& l : service_test::take_lines())
            if (l.find(" dial ") != std::string::npos)
                out = l;
        return out;
    }
    bool logged(const std::string& line) { return was_logged(line); }

    std::unique_ptr<harness> h;
    int ext100 = 0, ext102 = 0, node = 0, row = 0, call = 0, leg = 0;
};

// The first file plays at once and the rest, here "two.wav" after a double space, waits in the
// call's row.
TEST_F(IvrNode, ArrivalAnswersWithTheAnnouncementAndArmsTheTimeout)
{
    put(ivrnodes_wavfile, "one.wav  two.wav");
    put(ivrnodes_timeout, "10");
    put(ivrnodes_language, "de");
    dial();
    EXPECT_EQ(col(cobjs_lang), "de");
    EXPECT_EQ(col(cobjs_is), "announcement");
    EXPECT_EQ(col(cobjs_if), "two.wav");
    EXPECT_EQ(col(cobjs_state), CALL_STATE_CONNECTED);
    auto p = played();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0].find("one.wav"), std::string::npos);
    EXPECT_EQ(to_std(describe_call_callbacks(call)), "ivrto 10");
    EXPECT_TRUE(logged("IVR Node: Set language to de"));
}

// The time-out is armed even though nothing plays; the call stays alerting until
// ivrnode_csta_start begins the announcement.
TEST_F(IvrNode, CstaModeRingsAndWaitsForTheApplication)
{
    put(ivrnodes_wavfile, "one.wav");
    put(ivrnodes_csta, "true");
    put(ivrnodes_timeout, "5");
    dial();
    EXPECT_EQ(col(cobjs_state), CALL_STATE_ALERTING);
    EXPECT_EQ(col(cobjs_is), "");
    EXPECT_TRUE(played().empty());
    EXPECT_TRUE(logged("IVR Node: CSTA mode"));
    EXPECT_EQ(to_std(describe_call_callbacks(call)), "ivrto 5");
    ivrnode_csta_start(call);
    EXPECT_EQ(col(cobjs_is), "announcement");
    EXPECT_EQ(played().size(), 1u);
}

// The call is from 100 to 800. Row one matches the caller and goes to 102; in row two 999 fails,
// but "^(8)00$" fits the called number and puts its group into "10\1", giving 108; in row three
// neither fits and the announcement starts.
TEST_F(IvrNode, InitialMatchRoutesBeforeAnyAnnouncement)
{
    static const struct {
        const char *from, *to, *want;
    } rows[] = {
        { "/^100$/102/", "", "102" },
        { "/^999$/102/", "/^(8)00$/10\\1/", "108" },
        { "/^999$/102/", "/^7/102/", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " " + r.to);
        start("ivrnode", node);
        put(ivrnodes_wavfile, "one.wav");
        put(ivrnodes_match_from, r.from);
        put(ivrnodes_match_to, r.to);
        dial();
        std::string to = handed();
        if (*r.want != 0) {
            EXPECT_NE(to.find(std::string("dial")), std::string::npos);
            EXPECT_TRUE(logged(std::string("IVR Node: Go to ") + r.want + " because of initial match"));
            EXPECT_TRUE(played().empty()) << "no announcement before the hand-over";
        } else {
            EXPECT_EQ(to, "");
            EXPECT_EQ(col(cobjs_is), "announcement");
        }
    }
}

// The character that opens a pattern is its delimiter, so "!", "|" and "/" all work. On 123 the
// replacement "\2\1" takes group two, 3, then group one, 2, and gives 32. The first pattern that
// fits wins: with "/^1$/-/" ahead of "/^1$/101/" the key 1 hangs up.
TEST_F(IvrNode, PatternsOverTheCollectedInput)
{
    static const struct {
        const char* match;
        const char* keys;
        const char* result; // "" no match, "-" hang-up
    } rows[] = {
        { "!^([0-9]{3})#$!\\1!", "123#", "123" },
        { "!^([0-9]{3})#$!\\1!", "123", "" },
        { "|^1(2)(3)$|\\2\\1|", "123", "32" },
        { "/^A$/x/", "a", "" },
        { "/^A$/x/i", "a", "x" },
        { "/^\\*$/-/", "*", "-" },
        { "/^9$/x/ /^1$/101/", "1", "101" },
        { "/^1$/-/ /^1$/101/", "1", "-" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.match) + " " + r.keys);
        start("ivrnode", node);
        put(ivrnodes_wavfile, "one.wav");
        put(ivrnodes_match, r.match);
        dial();
        played();
        keys(r.keys);
        std::string to = handed();
        if (std::string(r.result) == "-") {
            EXPECT_TRUE(hung_up());
        } else if (*r.result != 0) {
            EXPECT_NE(to, "") << "handed over";
            EXPECT_FALSE(hung_up());
        } else {
            EXPECT_EQ(to, "");
            EXPECT_EQ(col(cobjs_i1), r.keys);
        }
    }
}

TEST_F(IvrNode, IgnoreCaseFlagMatchesLetters)
{
    put(ivrnodes_match, "/^e$/100/i");
    put(ivrnodes_wavfile, "one.wav");
    dial();
    play_ended();
    EXPECT_NE(handed(), "");
}

// An empty setting acts as muting switched on, while "false" lets the prompt play on. The keys are
// collected both ways.
TEST_F(IvrNode, MuteDecidesWhetherTheFirstKeyStopsTheAnnouncement)
{
    for (const char* mute : { "", "false" }) {
        SCOPED_TRACE(mute);
        start("ivrnode", node);
        put(ivrnodes_wavfile, "one.wav");
        put(ivrnodes_mute, mute);
        dial();
        played();
        keys("12");
        auto p = played();
        if (*mute == 0) {
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0], "") << "the first key stops the prompt, the second changes nothing";
        } else {
            EXPECT_TRUE(p.empty());
        }
        EXPECT_EQ(col(cobjs_i1), "12");
    }
}

// The end at 3 s adds "E" and the time-out at 3 + 7 = 10 s adds "T", so the input reads "ET" and
// matches.
TEST_F(IvrNode, EndThenTimeoutAroundAShortAnnouncement)
{
    put(ivrnodes_wavfile, "short.wav");
    put(ivrnodes_timeout, "10");
    put(ivrnodes_match, "/^ET$/102/");
    dial();
    played();
    h->advance_ms(3000);
    play_ended(); // the short file ended: "E"; the restart is stopped again
    EXPECT_EQ(col(cobjs_i1), "E");
    auto p = played();
    // The used-up list posts its empty file, the restart, then the stop.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], "");
    EXPECT_NE(p[1].find("short.wav"), std::string::npos) << "starts over";
    EXPECT_EQ(p[2], "");
    EXPECT_EQ(handed(), "");
    h->advance_ms(7000); // the time-out of the arrival, not re-armed by "E"
    EXPECT_NE(handed(), "") << "E then T matched";
}

// The reverse order: "T" comes at 10 s, the reported end then adds "E", and the input reads "TE".
TEST_F(IvrNode, TimeoutBeforeTheEndOfALongAnnouncement)
{
    put(ivrnodes_wavfile, "long.wav");
    put(ivrnodes_timeout, "10");
    put(ivrnodes_match, "/^TE$/102/");
    dial();
    played();
    h->advance_ms(10000);
    EXPECT_EQ(col(cobjs_i1), "T");
    auto p = played();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], "") << "T, as the first input, stops the announcement";
    EXPECT_EQ(to_std(describe_call_callbacks(call)), "") << "a time-out never re-arms itself";
    play_ended();
    EXPECT_NE(handed(), "");
}

// A key that completes no pattern starts the ten seconds anew, here after 6 s, and zeroes the loop
// counter. The counter is put back to "3" before the other inputs so that a wrong reset would
// show.
TEST_F(IvrNode, UnmatchedKeysRearmTheTimeoutAndResetTheLoopCounter)
{
    put(ivrnodes_wavfile, "one.wav");
    put(ivrnodes_timeout, "10");
    put(ivrnodes_match, "/^1234$/102/");
    dial();
    h->advance_ms(6000);
    key("1");
    EXPECT_EQ(col(cobjs_loop), "0");
    EXPECT_EQ(to_std(describe_call_callbacks(call)), "ivrto 10");
    set(cobjs, call, cobjs_loop, S("3"), false, false);
    play_ended(); // "E" is no key
    EXPECT_EQ(col(cobjs_loop), "3");
    ivrnode_hangup_input(call);
    EXPECT_EQ(col(cobjs_loop), "3") << "nor is a service call's outcome";
}

// The pattern "/^$/x/" fits only an empty input, so nothing ends the collecting. The oldest of the
// 70 keys fall out at the cap; the last one sent is 69 % 10 = 9, hence the tail "789".
TEST_F(IvrNode, CollectedInputIsCappedAndKeepsTheLatestKeys)
{
    put(ivrnodes_wavfile, "one.wav");
    put(ivrnodes_mute, "false");
    put(ivrnodes_match, "/^$/x/");
    dial();
    for (int i = 0; i < 70; i++)
        key(std::to_string(i % 10));
    std::string digits = col(cobjs_i1);
    EXPECT_EQ(digits.size(), static_cast<size_t>(IVRNODE_MAX_INPUT));
    EXPECT_EQ(digits.substr(digits.size() - 3), "789");
}

// Each end follows 5 ms after the one before and adds an "E", yet the log line appears once.
// Muting is off so that the first "E" does not stop the announcement.
TEST_F(IvrNode, AnnouncementThatEndsAtOnceIsReportedOnce)
{
    put(ivrnodes_wavfile, "missing.wav");
    put(ivrnodes_mute, "false");
    dial();
    for (int i = 0; i < 5; i++) {
        h->advance_ms(5);
        play_ended();
    }
    EXPECT_EQ(count_logged("IVR Node: Announcement \"missing.wav\" ended at once, check its files"), 1);
    EXPECT_EQ(col(cobjs_i1), "EEEEE");

    // The node's row still names "missing.wav"; only the call is new. An end after 3 s of play
    // gives no log line.
    start("ivrnode", node);
    dial();
    h->advance_ms(3000);
    play_ended();
    EXPECT_EQ(count_logged("IVR Node: Announcement \"missing.wav\" ended at once, check its files"), 0)
        << "a file that played is no storm";
}

// The handler takes one character at a time, so "12" and "" leave the collected input as it was.
// Keys are masked in the log with one "x" each, whereas the event letter "H" is logged in clear.
TEST_F(IvrNode, InputsOfOtherLengthsAreLoggedAndIgnored)
{
    dial();
    with([](ivrnode_leg& r) { ivrnode_on_dtmf(r, S("12")); });
    with([](ivrnode_leg& r) { ivrnode_on_dtmf(r, S("")); });
    // Keys may be an account number or PIN for the node's web service.
    EXPECT_TRUE(logged("IVR Node: Received unknown DTMF xx"));
    EXPECT_FALSE(logged("IVR Node: Received unknown DTMF 12"));
    EXPECT_EQ(col(cobjs_i1), "");
    ivrnode_hangup_input(call);
    ivrnode_input(call, S("U"));
    EXPECT_EQ(col(cobjs_i1), "HU");
    EXPECT_TRUE(logged("IVR Node: Received DTMF H"));
}

// --- the answer list ---------------------------------------------------------------

TEST_F(IvrNode, VerbsAndTheirLines)
{
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, S("night"), false, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(h->domain), false, false);
    // Without an account parameter the input names the account to change, so 555 is reported as
    // unknown. With account=777 the lookup fails too, but the line still names the input, 102. The
    // last row shows that the prefix and the verb are read without regard to case.
    static const struct {
        const char* list;
        const char* input;
        const char* line;
    } rows[] = {
        { "action:dialplan?plan=night", "102", "IVR Node: Set dial plan for destination 102 to night" },
        { "action:dialplan?plan=day", "102", "IVR Node: Dial plan day not found" },
        { "action:dialplan?plan=night", "555", "IVR Node: User 555 not found" },
        { "action:dialplan?plan=night&account=777", "102", "IVR Node: User 102 not found" },
        { "action:set?value=1", "102", "IVR Node: Parameter not set" },
        { "action:set?name=password&value=x", "102", "IVR Node: Parameter password may not be set, ignored" },
        { "action:set?name=domain&value=x", "102", "IVR Node: Parameter domain may not be set, ignored" },
        { "action:goto", "102", "IVR Node: Destination missing for goto" },
        { "action:refer", "102", "IVR Node: Destination missing for refer" },
        { "action:jump", "102", "IVR Node: Unknown action jump" },
        { "ACTION:Lang?value=fr", "102", "IVR Node: Set language to fr" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        start("ivrnode", node);
        put(ivrnodes_soap_uri, r.list);
        clear_log();
        with([&](ivrnode_leg& rec) { ivr_apply_answer(rec, S(r.input), true); });
        EXPECT_TRUE(logged(r.line));
        EXPECT_FALSE(hung_up());
    }
    // The first row set this plan, and the failing rows after it must not have changed it. The
    // language is checked on the call of the last row, so the "Lang" row has to stay last.
    EXPECT_EQ(cell(users, ext102, users_dial_plan), std::to_string(plan));
    EXPECT_EQ(col(cobjs_lang), "fr");
}

// The value is decoded like a URL query: "%2B" becomes "+" and "+" a space, which gives "+49 30".
// The account parameter picks extension 102 in place of the input "x".
TEST_F(IvrNode, SetWritesAnAllowedSettingOfTheNamedAccount)
{
    put(ivrnodes_soap_uri, "action:set?name=cfa&value=%2B49+30&account=102");
    with([](ivrnode_leg& r) { ivr_apply_answer(r, S("x"), true); });
    EXPECT_EQ(to_std(get_account_setting(ext102, S("cfa"))), "+49 30");
}

// Actions run from left to right, so both "cmc" and "refer" take effect. "{input}" becomes 102,
// which the refer turns into a full address in the domain.
TEST_F(IvrNode, GotoReferByeAndCmc)
{
    put(ivrnodes_soap_uri, "action:cmc?value=77 action:refer?dest={input}");
    with([](ivrnode_leg& r) { ivr_apply_answer(r, S("102"), true); });
    EXPECT_EQ(col(cobjs_cmc), "77");
    bool referred = false;
    // The target may sit in any field, so every value is searched. A command of code 56 may carry
    // nothing besides it and field 19, or the test fails.
    for (const auto& p : h->commands())
        for (const auto& [k, v] : p.values)
            if (v == "\"102\" <sip:102@pbx.example>")
                referred = true;
            else if (p.code == 56 && k != 19)
                ADD_FAILURE() << v;
    EXPECT_TRUE(referred);

    start("ivrnode", node);
    put(ivrnodes_soap_uri, "action:goto?dest={input} action:bye");
    with([](ivrnode_leg& r) { ivr_apply_answer(r, S("102"), true); });
    EXPECT_NE(handed(), "");
    EXPECT_FALSE(hung_up()) << "the list stops once the call is handed on";

    // An empty input leaves the goto without a destination, which is logged but keeps the call.
    // With no action list either, as in the next case, the call ends.
    start("ivrnode", node);
    put(ivrnodes_soap_uri, "action:goto?dest={input}");
    with([](ivrnode_leg& r) { ivr_apply_answer(r, S(""), true); });
    EXPECT_TRUE(logged("IVR Node: Destination missing for goto"));
    EXPECT_FALSE(hung_up());

    start("ivrnode", node);
    put(ivrnodes_soap_uri, "");
    with([](ivrnode_leg& r) { ivr_apply_answer(r, S(""), true); });
    EXPECT_TRUE(hung_up());
}

TEST_F(IvrNode, PlaceholderExpansion)
{
    // The variable's own value contains "{input}" to prove that inserted text is not expanded
    // again.
    std::map<str, str> vars;
    vars[S("input")] = S("12{input}");
    // Decoding comes before expansion, so "%7Binput%7D" works like "{input}". Blanks inside the
    // braces are ignored, an unknown name gives nothing, and a closing brace ahead of the first
    // opening one leaves the text as it stands.
    static const struct {
        const char *value, *want;
    } rows[] = {
        { "a+b%41", "a bA" },
        { "{input}", "12{input}" },
        { "x{ input\t}y", "x12{input}y" },
        { "{nothing}z", "z" },
        { "a}{input}", "a}{input}" },
        { "{input}{", "12{input}{" },
        { "%7Binput%7D", "12{input}" },
        { "", "" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(expand_ivr_placeholders(S(r.value), vars)), r.want) << r.value;
}

// --- the replies ---------------------------------------------------------------------

std::string soap(const std::string& inner)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"x\"><s:Body><n:IVROutput xmlns:n=\"y\">" + inner +
           "</n:IVROutput></s:Body></s:Envelope>";
}

TEST_F(IvrNode, SoapAnswers)
{
    mutex_lock(ctrl_run_mutex, "test", 1);
    auto context = [&] { return S((std::to_string(call) + " " + std::to_string(node) + " ivr@host").c_str()); };
    // A file to play outranks a destination in the same answer. Tag names are found with or
    // without a prefix and in either case, and the character references 65 and hex 42 become "A"
    // and "B". An empty destination or an unreadable body hangs up, and so does status 500 even
    // though its body names a destination.
    static const struct {
        int status;
        const char* body;
        const char* outcome; // "play:<file>", "dial", "hangup"
    } rows[] = {
        { 200, "<WavFile>a.wav b.wav</WavFile><Destination>102</Destination>", "play:a.wav" },
        { 200, "<n:wavfile>x&#65;&#x42;.wav</n:wavfile>", "play:xAB.wav" },
        { 200, "<Destination>102</Destination>", "dial" },
        { 200, "<Destination></Destination>", "hangup" },
        { 200, "not xml", "hangup" },
        { 500, "<Destination>102</Destination>", "hangup" },
        { 408, "", "hangup" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        start("ivrnode", node);
        set(cobjs, call, cobjs_i1, S("12"), false, false);
        std::string body = std::string(r.body) == "not xml" ? "not xml" : soap(r.body);
        web_callback(context(), r.status, S(body.c_str()));
        std::string want = r.outcome;
        if (want.rfind("play:", 0) == 0) {
            auto p = played();
            ASSERT_EQ(p.size(), 1u);
            EXPECT_NE(p[0].find(want.substr(5)), std::string::npos);
            EXPECT_EQ(col(cobjs_i1), "") << "inputs cleared";
        } else if (want == "dial") {
            EXPECT_NE(handed(), "");
        } else {
            EXPECT_TRUE(hung_up());
        }
        if (r.status != 200) {
            EXPECT_TRUE(logged("IVR Node: Received http code " + std::to_string(r.status)));
        }
    }
    mutex_unlock(ctrl_run_mutex, "test", 2);
}

// "Clear" set to false keeps the "12" that the answer would otherwise empty. The second reply
// defines an entity worth 102; as a document type gets the whole answer refused, that destination
// goes unused and the call ends.
TEST_F(IvrNode, SoapAnswerKeepsInputsWithClearFalseAndRefusesDocumentTypes)
{
    mutex_lock(ctrl_run_mutex, "test", 1);
    str context = S((std::to_string(call) + " " + std::to_string(node) + " ivr@host").c_str());
    set(cobjs, call, cobjs_i1, S("12"), false, false);
    web_callback(context, 200, S(soap("<WavFile>a.wav</WavFile><Clear>false</Clear>").c_str()));
    EXPECT_EQ(col(cobjs_i1), "12");
    std::string bomb = "<!DOCTYPE s [<!ENTITY a \"102\">]>" + soap("<Destination>&a;</Destination>");
    web_callback(context, 200, S(bomb.c_str()));
    EXPECT_TRUE(hung_up());
    mutex_unlock(ctrl_run_mutex, "test", 2);
}

// An answer counts only while the call still has the type, node and call id it was asked for.
// Status 500 would hang up a call that matched, so a live leg proves the answer was dropped.
TEST_F(IvrNode, LateAnswersForACallThatMovedOnAreIgnored)
{
    mutex_lock(ctrl_run_mutex, "test", 1);
    int group = h->add_account("600", "acds");
    static const struct {
        const char* type;
        bool other_owner, other_id;
    } rows[] = { { "acd", true, false }, { "ivrnode", true, false }, { "ivrnode", false, true } };
    for (const auto& r : rows) {
        start(r.type, r.other_owner && std::string(r.type) == "acd" ? group : node);
        int other = h->add_account("801", "ivrnodes");
        if (r.other_owner && std::string(r.type) == "ivrnode")
            set(cobjs, call, cobjs_iu, str_from_int(other), false, false);
        std::string id = r.other_id ? "old@host" : "ivr@host";
        str context = S((std::to_string(call) + " " + std::to_string(node) + " " + id).c_str());
        web_callback(context, 500, S(""));
        EXPECT_FALSE(hung_up()) << r.type;
        // This context carries no call id, so in the last row the url answer may still apply and
        // the check on it is skipped.
        str url = S((std::to_string(call) + " " + std::to_string(node)).c_str());
        put(ivrnodes_acturl_regex, "/^(.*)$/\\1/");
        ivrnode_action_reply(url, 200, S("102"));
        if (!r.other_id) {
            EXPECT_EQ(handed(), "") << r.type;
        }
        // Frees the number 801, which the next row adds again.
        delete_row(users, other);
    }
    mutex_unlock(ctrl_run_mutex, "test", 2);
}

// The body is matched against the node's patterns, and group one supplies the destination 102.
// Unlike a failed SOAP answer, a 404 here leaves the call alone, but a 200 that no pattern fits
// ends it.
TEST_F(IvrNode, UrlAnswerPatterns)
{
    str context = S((std::to_string(call) + " " + std::to_string(node)).c_str());
    put(ivrnodes_acturl_regex, "/ok dest=([0-9]+)/\\1/ !x!y!");
    ivrnode_action_reply(context, 200, S("ok dest=102"));
    EXPECT_TRUE(logged("IVR Node: Trying to match pattern /ok dest=([0-9]+)/\\1/ against ok dest=102"));
    EXPECT_TRUE(logged("IVR Node: Received response code 200 with destination 102"));
    EXPECT_NE(handed(), "");

    start("ivrnode", node);
    ivrnode_action_reply(context, 404, S("ok dest=102"));
    EXPECT_FALSE(hung_up()) << "a failed url answer is ignored";
    ivrnode_action_reply(context, 200, S("nothing"));
    EXPECT_TRUE(hung_up());
}

// The first end moves on to "b.wav" without counting as input. The second finds the list used up,
// posts the empty file and starts the announcement over, adding the only "E". With muting on, that
// "E" would stop "menu.wav" and post a fifth entry.
TEST_F(IvrNode, WebAnswerPlaysThenTheAnnouncementStartsOver)
{
    put(ivrnodes_wavfile, "menu.wav");
    put(ivrnodes_mute, "false");
    dial();
    played();
    with([](ivrnode_leg& r) { ivrnode_play_answer(r, S("a.wav b.wav"), S("")); });
    play_ended();
    play_ended();
    auto p = played();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NE(p[0].find("a.wav"), std::string::npos);
    EXPECT_NE(p[1].find("b.wav"), std::string::npos);
    EXPECT_EQ(p[2], "");
    EXPECT_NE(p[3].find("menu.wav"), std::string::npos);
    EXPECT_EQ(col(cobjs_i1), "E");
}

// --- recordings and click-to-node -----------------------------------------------------

TEST_F(IvrNode, RecordingPathUsesTheAccountId)
{
    EXPECT_EQ(to_std(ivrnode_recording_path(17)), "recordings/ivr17.wav");
    EXPECT_EQ(to_std(ivrnode_field_file(17, S("wavfile"))), "recordings/ivr17.wav");
    EXPECT_EQ(to_std(ivrnode_field_file(17, S("match"))), "");
}

TEST_F(IvrNode, ClickToNodeWithoutARouteFails)
{
    clear_table(cobjs);
    EXPECT_FALSE(click_to_ivr_node(S("click@host"), node, S("4930123"), S(""), 60));
    EXPECT_TRUE(logged("IVR node: Click to node 4930123"));
    EXPECT_TRUE(logged("IVR node: Number not found 4930123"));
}

// --- alerts ------------------------------------------------------------------------------

TEST_F(IvrNode, AlertPlaysItsListThenReportsTheEnd)
{
    // On arrival the list only waits; each reported end plays the next file, the first one
    // included. The fourth end finds the list empty and is the one passed on as "E".
    int alert = h->add_account("700", "alerts");
    start("alert", alert);
    set(cobjs, call, cobjs_if, S("a.wav  b.wav \t c.wav"), false, false);
    alert_on_dial(call);
    EXPECT_TRUE(played().empty()) << "nothing happens on arrival";
    for (const char* f : { "a.wav", "b.wav", "c.wav" }) {
        play_ended();
        auto p = played();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_NE(p[0].find(f), std::string::npos);
    }
    EXPECT_FALSE(logged("IVR Node: Received DTMF E"));
    play_ended();
    auto p = played();
    ASSERT_FALSE(p.empty());
    for (const std::string& f : p)
        EXPECT_EQ(f, "") << "answered with an empty list";
    EXPECT_TRUE(logged("IVR Node: Received DTMF E"));
    // For an alert the "E" resets the loop counter, whereas a node leaves it alone.
    EXPECT_EQ(col(cobjs_loop), "0");
    EXPECT_EQ(col(cobjs_if), "");
}

// One key is masked in the log and resets the counter; the two-character input is logged as
// unknown and leaves the "2" in place.
TEST_F(IvrNode, AlertKeys)
{
    int alert = h->add_account("700", "alerts");
    start("alert", alert);
    key("5");
    EXPECT_TRUE(logged("IVR Node: Received DTMF x"));
    EXPECT_FALSE(logged("IVR Node: Received DTMF 5"));
    EXPECT_EQ(col(cobjs_loop), "0");
    set(cobjs, call, cobjs_loop, S("2"), false, false);
    alert_leg r;
    alert_leg_create(r, call, 0);
    alert_on_dtmf(r, S("55"));
    alert_leg_destroy(r);
    EXPECT_TRUE(logged("IVR Node: Received unknown DTMF xx"));
    EXPECT_EQ(col(cobjs_loop), "2");
}

} // namespace
