// The audio, recording, capture and fax commands: golden encodings through
// the reference reader, the prompt-name expansion with its path checks, and
// the hold-back of play commands for a speech script that answers at
// once, later, or never.
#include "calls/messaging/audio_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "calls/messaging/command_test_util.h"
#include "calls/messaging/dialog_commands.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


// The virtual clock of the control queue while a test runs.
int64_t& fake_now()
{
    // Counted in nanoseconds, as advance_ms shows, so it starts at one second. SetUp does not put
    // it back: time runs on from test to test, and each test measures from wherever it stands.
    static int64_t now = 1'000'000'000;
    return now;
}
int64_t fake_clock() { return fake_now(); }

// The speech script: records each request; answers at once when asked.
struct speech_request {
    // Copied to std::string, so the names can still be compared after the sender's own list is
    // gone.
    std::vector<std::string> files;
    int ticket;
};
std::vector<speech_request>& speech_requests()
{
    static std::vector<speech_request> requests;
    return requests;
}
bool& speech_answers_at_once()
{
    static bool at_once = false;
    return at_once;
}
// Stands in for the script host and runs inside post_audio_command. The request is stored before
// the answer, so a test can read the ticket in either mode. The command itself is ignored, as the
// real one is held by ticket.
void speech_double(const std::vector<str>& files, const str&, int ticket)
{
    speech_request r;
    for (const str& f : files)
        r.files.push_back(to_std(f));
    r.ticket = ticket;
    speech_requests().push_back(r);
    if (speech_answers_at_once())
        speech_prompts_made(ticket);
}

// Gives each test a leg "7" that leads to a call and on to a domain, an empty prompt register, a
// speech double and a clock that moves when the test says so.
class AudioCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        init_setting_defaults();
        log_capture_all();
        // The register and the held commands are process-wide. Without this, a prompt named in an
        // earlier test would count as met and its command would go at once instead of being held.
        audio_commands_reset();
        speech_requests().clear();
        speech_answers_at_once() = false;
        speech_hooks.js_load_speech = speech_double;
        // Kept so that TearDown can give the queue its own clock back; the queue outlives the
        // fixture.
        saved_clock = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = fake_clock;
        // The rows are chained by number: the leg's legs_ref holds the call row, the call's
        // cobjs_domain the domain row. leg_call and tone_language follow this path from the id
        // "7". No language is set on it, so the markers give "en" until a test sets one.
        domain = create_row(domains, false);
        call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("7"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
    }
    void TearDown() override
    {
        // Done while the fake clock is still in place, so no fallback timer of this test is left
        // over when the real clock returns.
        audio_commands_reset();
        speech_hooks.js_load_speech = nullptr;
        ctrl_timer_queue.clock = saved_clock;
        clear_log();
    }
    // Drains first, so the result holds what was posted since the last call; a second call with
    // nothing sent between gives an empty vector.
    std::vector<posted> take()
    {
        recorder.drain();
        return recorder.take_commands();
    }
    void advance_ms(int ms)
    {
        // Milliseconds to nanoseconds: 10000 ms adds 10,000,000,000. The drain that follows lets
        // timers that have become due run.
        fake_now() += static_cast<int64_t>(ms) * 1000000;
        recorder.drain();
    }

    int domain = 0;
    int call = 0;
    int leg = 0;
    int64_t (*saved_clock)() = nullptr;
    inbox_recorder recorder{ false, false };
};

// One row for each case: a name, the call to make, the form its fields must follow and the text
// the reference reader should give. None of the lists has an "$a" item, so no row is held back by
// the speech double; the missing music and tone files are logged and their commands still go at
// once.
const struct {
    const char* what;
    std::function<void()> send;
    const wire_form* form;
    // The record code comes first, then field code and value in wire order. The play rows also
    // show two blanks in a list shrinking to one, and a field with an empty value either kept, as
    // 99 in the empty list, or left out, as 133 without a speed.
    const char* want;
} golden[] = {
    { "play with a speed", [] { post_play_file(S("7"), S("$m/a.wav  x.wav"), true, false, S("2")); }, &wire_set_playfile,
      R"(74 19="7" 100="false" 16="true" 99="audio_moh/a.wav x.wav" 133="2" 98="true")" },
    { "play, no speed, empty list", [] { post_play_file(S("7"), S(""), false, true, S("")); }, &wire_set_playfile,
      R"(74 19="7" 100="true" 16="false" 99="" 98="true")" },
    { "play on several legs", [] { post_play_file_plain({ S("3"), S("1"), S("2") }, S("$t/beep.wav"), true, false, false); },
      &wire_set_playfile, R"(74 19="3" 19="1" 19="2" 100="false" 16="true" 99="audio_en/beep.wav" 98="false")" },
    { "music from a bare file name", [] { post_play_music(S("7"), S("file:jazz"), S(""), 65536, -4); }, &wire_set_mohfile,
      R"(69 19="7" 82="audio_moh/jazz" 81="65536" 80="-4" 165="")" },
    { "music with a folder marker", [] { post_play_music(S("7"), S("file:$m/jazz.wav"), S("30"), 0, -512); },
      &wire_set_mohfile, R"(69 19="7" 82="audio_moh/jazz.wav" 81="0" 80="-512" 165="30")" },
    { "music with a folder", [] { post_play_music(S("7"), S("file:moh/jazz.wav"), S(""), 32768, 4); }, &wire_set_mohfile,
      R"(69 19="7" 82="moh/jazz.wav" 81="32768" 80="4" 165="")" },
    { "music from a stream", [] { post_play_music(S("7"), S("rtp:239.0.0.1:5004"), S(""), 65536, 0); }, &wire_set_mohfile,
      R"(69 19="7" 82="rtp:239.0.0.1:5004" 81="65536" 80="0" 165="")" },
    { "recording with a prompt", [] { post_set_recording(S("7"), S("tape"), S("recordings/r1.wav"), S("gsm"), false, S("$m/notice.wav")); },
      &wire_set_recording,
      R"(75 19="7" 64="tape" 108="gsm" 109="recordings/r1.wav" 48="3600" 9="false" 99="audio_moh/notice.wav")" },
    { "recording stopped: no 48", [] { post_set_recording(S("7"), S("tape"), S(""), S(""), false, S("")); },
      &wire_set_recording, R"(75 19="7" 64="tape" 108="" 109="" 9="false")" },
    { "conference recording to a recording server", [] { post_set_recording(S("7"), S("4711"), S("sips:rec@192.0.2.5"), S("linear"), true, S("")); },
      &wire_set_recording, R"(75 19="7" 64="4711" 108="linear" 109="sips:rec@192.0.2.5" 48="3600" 9="true")" },
    { "capture of call object 0", [] { post_set_pcap(S("7"), 0); }, &wire_set_pcap, R"(72 19="7" 96="0")" },
    { "audio flush", [] { post_audio_flush(S("audio_en/x.wav")); }, &wire_audio_flush, R"(2 53="audio_en/x.wav")" },
    { "mute", [] { post_call_mute(S("7"), true); }, &wire_call_mute, R"(4 19="7" 84="true")" },
    { "record file name", [] { post_change_record_filename(S("7"), S("tape"), S("recordings/r2.wav")); },
      &wire_change_record_filename, R"(5 19="7" 64="tape" 109="recordings/r2.wav")" },
    { "clear RTP destinations", [] { post_clear_rtp_dest(S("7")); }, &wire_clear_rtp_dest, R"(7 19="7")" },
    { "conference announcement", [] { post_play_conference_announcement(S("7"), S("4711"), S("$m/join.wav")); },
      &wire_conference_announcement, R"(8 30="4711" 85="audio_moh/join.wav")" },
    { "conference mute", [] { post_conf_mute(S("4711"), false); }, &wire_conf_mute, R"(9 30="4711" 84="false")" },
    { "fax detection", [] { post_fax_detection(S("7"), true); }, &wire_fax_detection, R"(66 19="7" 52="true")" },
    { "recording paused", [] { post_set_mute_recording(S("7"), true); }, &wire_set_mute_recording, R"(70 19="7" 84="true")" },
    { "reverse playback", [] { post_set_playback_speed(S("7"), -2); }, &wire_set_playback_speed, R"(73 19="7" 133="-2")" },
    { "fax receive with CED", [] { post_start_t38(S("7"), S("recordings/msg3.pdf"), true, true); }, &wire_start_t38,
      R"(79 19="7" 109="recordings/msg3.pdf" 135="ced" 52="true")" },
    { "fax send, no T.38", [] { post_start_t38(S("7"), S("recordings/msg3.pdf"), false, false); }, &wire_start_t38,
      R"(79 19="7" 109="recordings/msg3.pdf" 52="false")" },
    { "fax page", [] { post_add_fax_page(S("12"), str_from_bytes("\x00\x01\xff", 3), 2); }, &wire_add_fax_page,
      R"(85 19="12" 15="\u0000\u0001\u00ff" 117="2")" },
};

// Sends each row, then compares the records twice: as text from the reference reader and field by
// field against the form.
TEST_F(AudioCommands, GoldenEncodings)
{
    std::vector<posted> decoded;
    for (const auto& g : golden) {
        g.send();
        std::vector<posted> got = take();
        // Ends the test at the first row that does not post exactly one record, since decoded,
        // lines and golden are matched by index and a gap would shift the later rows.
        ASSERT_EQ(got.size(), 1u) << g.what;
        decoded.push_back(got[0]);
    }
    // The same bytes, for the reference reader in one run.
    std::vector<std::string> lines = command_test::read_back(recorder);
    ASSERT_EQ(lines.size(), std::size(golden));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(golden[i].what);
        EXPECT_EQ(lines[i], golden[i].want);
        command_test::expect_follows(decoded[i], *golden[i].form);
    }
}

TEST_F(AudioCommands, ResolveExpandsTheMarkers)
{
    set(cobjs, call, cobjs_lang, S("de"), false, false);
    // The call speaks "de", yet "$t" still gives "en", as the tone language does not come from the
    // call. The empty leg and the unknown "99" both lead to call 0 and so to the default. A lone
    // "$" and "$x" are no markers and pass unchanged, while "$m" alone becomes the folder name.
    static const struct {
        const char* leg;
        const char* list;
        const char* want;
    } rows[] = {
        { "7", "$a/greeting.wav $m/noise.wav x.wav", "audio_de/greeting.wav audio_moh/noise.wav x.wav" },
        { "7", "  $a/a.wav   $a/b.wav ", "audio_de/a.wav audio_de/b.wav" },
        { "7", "$t/ring.wav", "audio_en/ring.wav" },
        { "", "$a/x.wav", "audio_en/x.wav" },
        { "99", "$a/x.wav", "audio_en/x.wav" },
        { "7", "$ $x/y.wav $", "$ $x/y.wav $" },
        { "7", "space10 $m", "space10 audio_moh" },
        { "7", "a.wav\r\nb.wav c.wav", "a.wav c.wav" },
        { "7", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        EXPECT_EQ(to_std(resolve_audio_path(S(r.leg), S(r.list))), r.want);
    }
}

// Goes up the order of choice one step at a time: nothing set gives "en", the setting gives "fr",
// and the domain's "uk" then wins over the setting, which is still "fr".
TEST_F(AudioCommands, ToneLanguageFromTheDomainElseTheSetting)
{
    EXPECT_EQ(to_std(resolve_audio_path(S("7"), S("$t/ring.wav"))), "audio_en/ring.wav");
    ctrl_write_setting(191, S("fr"));
    EXPECT_EQ(to_std(resolve_audio_path(S("7"), S("$t/ring.wav"))), "audio_fr/ring.wav");
    set(domains, domain, domains_lang_tones, S("uk"), false, false);
    EXPECT_EQ(to_std(resolve_audio_path(S("7"), S("$t/ring.wav"))), "audio_uk/ring.wav");
    // Emptied again so that "fr" does not reach tests that expect the default tone folder.
    ctrl_write_setting(191, S(""));
}

// Items and languages become file names on the server side.
TEST_F(AudioCommands, UnsafeNamesAreLeftOut)
{
    // The third row shows that the check runs after the expansion: the item becomes
    // "audio_moh/../../../etc/shadow" and is dropped. "..b" and "..x.wav" merely begin with two
    // dots and stay. A language with dots or slashes, or of 17 letters, is replaced by "en" and
    // the item is kept.
    static const struct {
        const char* language;
        const char* list;
        const char* want;
    } rows[] = {
        { "de", "/etc/passwd x.wav", "x.wav" },
        { "de", "../../etc/passwd x.wav", "x.wav" },
        { "de", "$m/../../../etc/shadow", "" },
        { "de", "a/..b/c.wav ..x.wav", "a/..b/c.wav ..x.wav" },
        { "../..", "$a/x.wav", "audio_en/x.wav" },
        { "de/../../tmp", "$a/x.wav", "audio_en/x.wav" },
        { "abcdefghijklmnopq", "$a/x.wav", "audio_en/x.wav" },
        { "pt-BR_x", "$a/x.wav", "audio_pt-BR_x/x.wav" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.language) + " " + r.list);
        set(cobjs, call, cobjs_lang, S(r.language), false, false);
        EXPECT_EQ(to_std(resolve_audio_path(S("7"), S(r.list))), r.want);
    }
    // The log names the value that was refused, not its replacement.
    EXPECT_TRUE(was_logged("Prompt /etc/passwd is not a safe file name, left out"));
    EXPECT_TRUE(was_logged("Language ../.. is not a safe file name, left out"));
}

TEST_F(AudioCommands, RecordingTargetsStayInTheirFolders)
{
    // The refused rows fail for different reasons: a leading slash, a ".." segment behind an
    // allowed folder, no allowed folder, a folder name with no slash after it, a scheme that
    // merely resembles sip:, and backslashes.
    static const struct {
        const char* target;
        bool posted;
    } rows[] = {
        { "recordings/a.wav", true },     { "audio_upload/3.wav", true }, { "sip:rec@h", true },
        { "sips:rec@h", true },           { "/tmp/a.wav", false },        { "recordings/../pbx.xml", false },
        { "pbx.xml", false },             { "audio_en", false },          { "sipx:rec@h", false },
        { "recordings\\..\\x", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        post_set_recording(S("7"), S("record"), S(r.target), S("gsm"), false, S(""));
        EXPECT_EQ(take().size(), r.posted ? 1u : 0u);
        // Both senders must decide alike on the same target, so each is counted on its own with a
        // take() between.
        post_change_record_filename(S("7"), S("record"), S(r.target));
        EXPECT_EQ(take().size(), r.posted ? 1u : 0u);
    }
    EXPECT_TRUE(was_logged("Recording target /tmp/a.wav is not a safe file name, left out"));
}

TEST_F(AudioCommands, PlayLogsTheResolvedList)
{
    // The prompt is missing, so the double holds the command; the line is still there because
    // post_play_file logs before it hands the command on.
    post_play_file(S("7"), S("$a/x.wav"), false, false, S(""));
    take();
    EXPECT_TRUE(was_logged("Play audio_en/x.wav, caching false"));
    clear_log();
    // An empty list has nothing to name, so log_play_list returns early and the log stays empty.
    post_play_file(S("7"), S(""), false, false, S(""));
    take();
    EXPECT_TRUE(logged_lines().empty());
}

TEST_F(AudioCommands, CaptureStemIsNowInTheSystemZone)
{
    std::string stem = to_std(pcap_file_name());
    // Zero padding fixes the length: 5 characters for "pcap/", 8 for the day, a slash and 4 for
    // the time make 18.
    ASSERT_EQ(stem.size(), std::string("pcap/20260101/1200").size());
    // The stem is built from the wall clock and not from the fake clock of the timer queue, so the
    // wanted day is taken from the real time too.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char want[32];
    // The first 14 characters end with the slash after the day; hour and minute are not compared.
    strftime(want, sizeof want, "pcap/%Y%m%d/", &utc);
    // Setting 246 is empty in the defaults: the zone is GMT.
    EXPECT_EQ(stem.substr(0, 14), std::string(want));
}

// --- the spoken-prompt register and the speech script ----------------------------

TEST_F(AudioCommands, EmptyListPostsAtOnceAndOnce)
{
    // A bare record is enough here: with no items nothing is looked up, and the command passes
    // through without being read.
    post_audio_command(S("7"), S(""), tlv_append(74, S("")));
    EXPECT_EQ(take().size(), 1u);
    EXPECT_TRUE(speech_requests().empty());
    // Moves past the fallback time to show that no timer was set that would post the command
    // again.
    advance_ms(SPEECH_FALLBACK_MS + 1);
    EXPECT_EQ(take().size(), 0u);
}

TEST_F(AudioCommands, ExistingPromptsNeedNoScript)
{
    // Relative to the working directory, where file_exists looks as well. The file is not removed
    // afterwards, so tests that need a missing prompt must use another name.
    std::filesystem::create_directories("audio_en");
    std::ofstream("audio_en/there.wav") << "RIFF";
    // The music file is missing, but that does not hold a command back; the speech prompt is
    // found, so the script has nothing to make.
    post_play_file(S("7"), S("$a/there.wav $m/noise.wav"), false, false, S(""));
    EXPECT_EQ(take().size(), 1u);
    EXPECT_TRUE(speech_requests().empty());
}

TEST_F(AudioCommands, MissingPromptWaitsForTheScript)
{
    post_play_file(S("7"), S("$a/made.wav x.wav"), false, false, S(""));
    EXPECT_EQ(take().size(), 0u);
    ASSERT_EQ(speech_requests().size(), 1u);
    // "x.wav" has no marker, so the script is not asked for it although it is in the same list.
    EXPECT_EQ(speech_requests()[0].files, std::vector<std::string>{ "audio_en/made.wav" });
    // The same prompt again while the script works: at once.
    post_play_file(S("8"), S("$a/made.wav"), false, false, S(""));
    std::vector<posted> second = take();
    ASSERT_EQ(second.size(), 1u);
    // Leg "8" has no row, so its language is "en" as well and the name is the same
    // "audio_en/made.wav". The register already has it, and this command overtakes the held one.
    EXPECT_EQ(second[0].values[0].second, "8");
    EXPECT_EQ(speech_requests().size(), 1u);
    speech_prompts_made(speech_requests()[0].ticket);
    std::vector<posted> first = take();
    ASSERT_EQ(first.size(), 1u);
    // Index 3 is the list, after leg, loop and caching. It still names the made prompt, so the
    // full command was sent and not the fallback.
    EXPECT_EQ(first[0].values[3], (std::pair<int, std::string>{ 99, "audio_en/made.wav x.wav" }));
    // A late second answer and the fallback timer add nothing.
    speech_prompts_made(speech_requests()[0].ticket);
    advance_ms(SPEECH_FALLBACK_MS + 1);
    EXPECT_EQ(take().size(), 0u);
}

TEST_F(AudioCommands, ScriptThatAnswersAtOnce)
{
    // The answer now comes while post_audio_command is still inside js_load_speech, which works
    // because the entry and its timer exist before that call.
    speech_answers_at_once() = true;
    post_play_file(S("7"), S("$a/quick.wav"), false, false, S(""));
    EXPECT_EQ(take().size(), 1u);
    EXPECT_EQ(speech_requests().size(), 1u);
    // The answer cleared the timer, so nothing is added when its time has passed.
    advance_ms(SPEECH_FALLBACK_MS + 1);
    EXPECT_EQ(take().size(), 0u);
}

// A script that never calls back would leave the leg unanswered: after the
// fallback time the command goes without the prompts that are missing.
TEST_F(AudioCommands, ScriptThatNeverAnswersFallsBack)
{
    // A dialog command this time, since the hold-back is shared with senders outside the play
    // commands.
    post_dialog_state_set(leg, S("7"), S("$a/never.wav $m/noise.wav"), false, false, false, S(""), 200,
                          S("Ok"), false, S(""));
    EXPECT_EQ(take().size(), 0u);
    // One millisecond short nothing has gone out; the next step reaches exactly SPEECH_FALLBACK_MS
    // and the timer fires.
    advance_ms(SPEECH_FALLBACK_MS - 1);
    EXPECT_EQ(take().size(), 0u);
    advance_ms(1);
    std::vector<posted> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 65);
    // The list was "audio_en/never.wav audio_moh/noise.wav"; the fallback drops just the prompt
    // the script was asked for. The music file is missing too but stays, as it was never a request
    // to the script.
    EXPECT_EQ(got[0].values[2], (std::pair<int, std::string>{ 99, "audio_moh/noise.wav" }));
    EXPECT_TRUE(was_logged("Speech script did not answer in 10 s, playing without the missing prompts"));
    // The ticket was used up by the fallback, so the late answer finds no entry and posts nothing.
    speech_prompts_made(speech_requests()[0].ticket);
    EXPECT_EQ(take().size(), 0u);
}

TEST_F(AudioCommands, WithoutAScriptHostEverythingGoesAtOnce)
{
    // With no hook the missing prompt is logged and the command goes out unchanged, still naming
    // it.
    speech_hooks.js_load_speech = nullptr;
    post_play_file(S("7"), S("$a/none.wav"), false, false, S(""));
    EXPECT_EQ(take().size(), 1u);
}

// A missing file plays as silence on the server side: each one is named in
// the log once, whatever its folder; files that exist and recordings are not.
TEST_F(AudioCommands, MissingPromptsAreLoggedOnceByName)
{
    speech_hooks.js_load_speech = nullptr;
    std::filesystem::create_directories("audio_en");
    std::ofstream("audio_en/here.wav") << "RIFF";
    // Used as the format of snprintf below, so it must keep its single %s and match the wording of
    // log_missing_prompt.
    const char* line = "Prompt %s is missing, played as silence";
    auto logged = [&](const char* name) {
        char text[200];
        snprintf(text, sizeof text, line, name);
        return count_logged(text);
    };
    // The second round meets names already in the register and skips them before the file is
    // looked for, so each count below stays at 1 while both commands are posted.
    for (int i = 0; i < 2; i++) {
        post_play_file(S("7"), S("$a/gone.wav $a/here.wav $m/gone_music.wav $t/gone_tone.wav recordings/x.wav"),
                       false, false, S(""));
        EXPECT_EQ(take().size(), 1u);
    }
    EXPECT_EQ(logged("audio_en/gone.wav"), 1);
    EXPECT_EQ(logged("audio_moh/gone_music.wav"), 1);
    // The tone file is looked for in "audio_en" because neither the domain nor the setting names a
    // tone language.
    EXPECT_EQ(logged("audio_en/gone_tone.wav"), 1);
    EXPECT_EQ(logged("audio_en/here.wav"), 0);
    // It has no marker, so it is passed over before it reaches the register, whether the file
    // exists or not.
    EXPECT_EQ(logged("recordings/x.wav"), 0);
}

} // namespace
