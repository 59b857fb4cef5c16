// Events to scripts through the built daemon: SIPp phones on a copy of the
// one-domain fixture (100 calls 101, 102 watches 101's dialog state) and a
// script of the test's own in js/ that console.logs JSON.stringify of each
// event. The test reads the daemon's log for the event lines.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "tests/presence_util.h"

namespace {

// The names go into the script and come back in log lines of the form "EVENT <name> <json>". The
// parsing cuts at spaces, so a name must not contain one.
const char* const event_names[] = {
    "cdr", "call-received", "call-answered", "call-missed", "call-dialed-ringing", "call-dialed-answered",
    "call-dialed-missed", "call-error-rejected", "call-hungup", "call-dialed", "dialog",
};

// Registers a printing handler for every event, then runs extra.
std::string printing_script(const std::string& extra)
{
    std::string names;
    for (const char* n : event_names)
        names += std::string(names.empty() ? "" : ", ") + "'" + n + "'";
    // JSON.stringify without an indent argument escapes line breaks inside strings and adds none,
    // so an event stays on one log line; events() relies on that when it cuts at the newline.
    return "[" + names + "].forEach(function (n) {\n"
           "    system.on(n, function (o) { console.log('EVENT ' + n + ' ' + JSON.stringify(o)); });\n"
           "});\n" +
           extra;
}

// Each test hands prepare() a script, drives SIPp phones against the daemon and reads the result
// back from the daemon's log. Phones, daemon and test run side by side, so a test first waits with
// wait_for_log() for a line that marks the end of the call and then looks at the other events,
// above all at those that must be absent.
class ScriptEventsDaemon : public presence_daemon {
protected:
    // GTEST_SKIP and a failed ASSERT return from this function only, not from the test that called
    // it. The caller therefore has to check IsSkipped() and HasFatalFailure() before it goes on,
    // as prepare() itself does after its own helpers.
    void prepare(const std::string& name, const std::string& script)
    {
        if (!have("sipp") || !have("python3"))
            GTEST_SKIP() << "sipp or python3 missing";
        copy_fixture(name);
        if (HasFatalFailure())
            return;
        // Settings, scripts and user rows are all written before start_daemon(), so the daemon
        // finds them at start-up. copy_fixture() has to come first, because the edits work on its
        // copy.
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "http_content", "all");
        set_setting(settings, "log_event_script", "5");
        std::ofstream(dir + "/pbx.xml", std::ios::binary) << settings;
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_dir() + "/script/js'/* '" + dir + "/js/'"));
        std::ofstream(dir + "/js/events.js", std::ios::binary) << script;
        // This takes the place of any manifest copied from script/js and names the test's script
        // alone.
        std::ofstream(dir + "/js/manifest.json", std::ios::binary) << "{\"events.js\":1}";
        add_to_row("users/2.xml", "<dialog_subscribe>102</dialog_subscribe>");
        phones({ "100", "101", "102" });
        if (HasFatalFailure())
            return;
        start_daemon();
    }
    // 100 calls 101, which answers; 100 hangs up after 3 s, since only a
    // call with talk time ends in "call-hungup". Both scenarios must pass.
    void answered_call()
    {
        // The callee starts in the background first, since system() then blocks until the caller's
        // SIPp has ended. The caller passes on exit status 0; the callee's result is collected
        // afterwards by finished().
        pid_t callee = start(sipp_command("call_uas.xml", "101", uas_port, "-timeout 30s"));
        EXPECT_EQ(system(sipp_command("attendant_caller_brief.xml", "100", free_loopback_port(SOCK_DGRAM),
                                      "-timeout 20s -s 101")
                             .c_str()),
                  0)
            << read_file(dir + "/attendant_caller_brief.xml.out");
        EXPECT_TRUE(finished(callee, "call_uas.xml"));
    }
    // Waits until the log holds `count` lines containing `what`.
    bool wait_for_log(const std::string& what, int count)
    {
        // The log is searched before each sleep, so text already there returns at once. 600 passes
        // of 50 ms give a limit of about 30 s. Matches from earlier calls count too, so a test
        // waiting for its second call must ask for 2.
        for (int waited = 0; waited < 30000; waited += 50) {
            if (occurrences(log_text(), what) >= count)
                return true;
            poll(nullptr, 0, 50);
        }
        return false;
    }
    static int occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        // This counts matches, not lines: text that occurs twice in one line counts twice.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // The JSON of every logged event of that name, in order.
    std::vector<std::string> events(const std::string& name)
    {
        std::vector<std::string> out;
        std::string text = log_text();
        // The closing space keeps "call-dialed" from also matching "call-dialed-ringing".
        std::string mark = "EVENT " + name + " ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            out.push_back(text.substr(at + mark.size(), text.find('\n', at) - at - mark.size()));
        return out;
    }
    // The names of the events in the order they were logged.
    std::vector<std::string> event_order()
    {
        std::vector<std::string> out;
        std::string text = log_text();
        for (size_t at = text.find("EVENT "); at != std::string::npos; at = text.find("EVENT ", at + 1))
            out.push_back(text.substr(at + 6, text.find(' ', at + 6) - at - 6));
        return out;
    }
};

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(ScriptEventsDaemon, AnsweredCallGivesActionsAndOneRecord)
{
    prepare("script_events_call", printing_script(""));
    if (IsSkipped() || HasFatalFailure())
        return;
    answered_call();
    // The checks below read the log without waiting again, so they rely on the call's other events
    // being logged by the time its record is.
    ASSERT_TRUE(wait_for_log("EVENT cdr ", 1)) << log_text();

    std::vector<std::string> received = events("call-received");
    // ASSERT rather than EXPECT, because received[0] would be out of bounds on an empty vector.
    ASSERT_EQ(received.size(), 1u) << log_text();
    EXPECT_TRUE(contains(received[0], "\"ext\":\"101\"")) << received[0];
    EXPECT_TRUE(contains(received[0], "\"state\":\"alerting\"")) << received[0];
    std::vector<std::string> answered = events("call-answered");
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_TRUE(contains(answered[0], "\"ext\":\"101\"")) << answered[0];
    std::vector<std::string> ringing = events("call-dialed-ringing");
    ASSERT_EQ(ringing.size(), 1u) << log_text();
    // The "call-dialed-" events carry the calling extension, 100, while "call-received" and
    // "call-answered" carry the called one, 101.
    EXPECT_TRUE(contains(ringing[0], "\"ext\":\"100\"")) << ringing[0];
    std::vector<std::string> dialed_answered = events("call-dialed-answered");
    ASSERT_EQ(dialed_answered.size(), 1u);
    EXPECT_TRUE(contains(dialed_answered[0], "\"ext\":\"100\"")) << dialed_answered[0];
    // Call control ends a call between two local extensions without
    // "call-hungup" (that event is for calls from outside, see the trunk
    // test), and without "call-dialed" (for "extcall" calls).
    EXPECT_TRUE(events("call-hungup").empty());
    EXPECT_TRUE(events("call-missed").empty());

    std::vector<std::string> records = events("cdr");
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    // The members in their fixed order.
    const char* const keys[] = { "\"domain\":\"localhost\"", "\"callid\":", "\"from\":", "\"to\":", "\"wuc\":",
                                 "\"rating\":", "\"start\":", "\"connect\":", "\"end\":", "\"recordings\":[",
                                 "\"states\":[{\"type\":", "\"trunklegs\":[", "\"extensionlegs\":[" };
    // Each search starts where the previous key was found, so a key that stands only earlier in
    // the record fails. Other members may lie between two keys without failing the test.
    size_t last = 0;
    for (const char* k : keys) {
        size_t at = r.find(k, last);
        ASSERT_NE(at, std::string::npos) << k << " in " << r;
        last = at;
    }
    EXPECT_TRUE(contains(r, "\"accountuser\":\"")) << r;
    // rfind with position 0 can match only at the start, so this is a prefix test. It is stricter
    // than the loop: domain must be the first member and callid must follow it directly.
    EXPECT_EQ(r.rfind("{\"domain\":\"localhost\",\"callid\":\"", 0), 0u) << r;
}

TEST_F(ScriptEventsDaemon, CancelledCallIsMissed)
{
    prepare("script_events_missed", printing_script(""));
    if (IsSkipped() || HasFatalFailure())
        return;
    // The callee's limit of 40 s outlasts the caller's 30 s, so the callee does not give up first.
    pid_t callee = start(sipp_command("callee_ringing.xml", "101", uas_port, "-timeout 40s"));
    EXPECT_EQ(system(sipp_command("attendant_caller_cancels.xml", "100", free_loopback_port(SOCK_DGRAM),
                                  "-timeout 30s -s 101")
                         .c_str()),
              0)
        << read_file(dir + "/attendant_caller_cancels.xml.out");
    EXPECT_TRUE(finished(callee, "callee_ringing.xml"));
    ASSERT_TRUE(wait_for_log("EVENT call-missed ", 1)) << log_text();
    std::vector<std::string> missed = events("call-missed");
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_TRUE(contains(missed[0], "\"ext\":\"101\"")) << missed[0];
    EXPECT_TRUE(contains(missed[0], "\"tr\":\"missed\"")) << missed[0];
    // The absence of "call-hungup" is tested only after the record has been logged; tested sooner,
    // it could pass merely because the call had not finished.
    ASSERT_TRUE(wait_for_log("EVENT cdr ", 1)) << log_text();
    EXPECT_TRUE(events("call-hungup").empty()) << log_text();
}

TEST_F(ScriptEventsDaemon, WithoutEmitEachEventIsAScriptErrorAndCallsGoOn)
{
    // This script registers no handlers, so no EVENT lines can be expected. The test follows the
    // call by the error lines instead, and "Script error CDR" takes the part the cdr event has
    // elsewhere.
    prepare("script_events_no_emit", "delete system.emit;\n");
    if (IsSkipped() || HasFatalFailure())
        return;
    answered_call();
    ASSERT_TRUE(wait_for_log(": Script error CDR", 1)) << log_text();
    std::string text = log_text();
    for (const char* action : { "call-received", "call-answered", "call-dialed-ringing", "call-dialed-answered" })
        EXPECT_TRUE(contains(text, std::string(": Script error Action ") + action)) << action << "\n" << text;
    // The next call is handled as before.
    answered_call();
    // The first call's error is still in the log, so waiting for a count of 1 would return at once
    // and prove nothing about the second call.
    EXPECT_TRUE(wait_for_log(": Script error CDR", 2)) << log_text();
}

TEST_F(ScriptEventsDaemon, DialogStatesReachAListener)
{
    prepare("script_events_dialog", printing_script(""));
    if (IsSkipped() || HasFatalFailure())
        return;
    pid_t watcher = -1;
    // The watch is set up before the call so that 102 is already watching when 101's state first
    // changes.
    ASSERT_TRUE(watch("watch102", "102", "101", 4, watcher)) << read_file(dir + "/watch102.out");
    answered_call();
    EXPECT_TRUE(finished(watcher, "watch102"));
    ASSERT_TRUE(wait_for_log("EVENT cdr ", 1)) << log_text();
    std::vector<std::string> states;
    // Every user whose state is calculated is told; 101's own events.
    for (const std::string& e : events("dialog")) {
        // The version prefix is checked on every dialog event, also on those of other users, which
        // the next line then drops.
        EXPECT_EQ(e.rfind("{\"version\":", 0), 0u) << e;
        if (!contains(e, "\"domain\":\"localhost\",\"user\":\"101\",\"state\":["))
            continue;
        // Repeats in a row collapse: early, early, confirmed, terminated, terminated becomes
        // early, confirmed, terminated. A step back, such as early after confirmed, is kept and
        // fails the comparison.
        for (const char* s : { "early", "confirmed", "terminated" })
            if (contains(e, std::string("\"state\":\"") + s + "\"") &&
                (states.empty() || states.back() != s))
                states.push_back(s);
    }
    EXPECT_EQ(states, (std::vector<std::string>{ "early", "confirmed", "terminated" })) << log_text();
}

TEST_F(ScriptEventsDaemon, DialogStatesWithoutAListenerLogNothing)
{
    // Nothing listens for "dialog" here; the cdr handler is there to log a line that marks the end
    // of the call.
    prepare("script_events_no_dialog", "system.on('cdr', function () { console.log('EVENT cdr seen'); });\n");
    if (IsSkipped() || HasFatalFailure())
        return;
    pid_t watcher = -1;
    ASSERT_TRUE(watch("watch102", "102", "101", 4, watcher)) << read_file(dir + "/watch102.out");
    answered_call();
    EXPECT_TRUE(finished(watcher, "watch102"));
    ASSERT_TRUE(wait_for_log("EVENT cdr seen", 1)) << log_text();
    // By now the watcher has finished and the record is logged, so dialog states have been
    // reported during a whole call before the log is searched for errors.
    EXPECT_FALSE(contains(log_text(), "Script error")) << log_text();
    EXPECT_FALSE(contains(log_text(), "JavaScript threw error")) << log_text();
}

} // namespace
