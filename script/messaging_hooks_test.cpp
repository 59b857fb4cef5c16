// The messaging and voice hooks against real script files: the lookup's
// one-shot ticket and time limit, SMS objects both ways, transcription and
// the speech answer's files and held command.
#include "script/messaging_hooks.h"

#include <filesystem>
#include <fstream>

#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/messaging_test_util.h"
#include "core/shell_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "calls/script_services.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/wav_header.h"
#include "runtime/timer.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "script/script_test_util.h"
#include "sip/message/name_addr.h"

namespace fs = std::filesystem;

namespace {

// Runs the hooks against small scripts written into msg_js and checks what comes out on the native
// side. The Messaging fixture replaces the ends that lead outward, namely route_admitted_call, the
// script_service_hooks and the timer queue's clock, so that tests read routes and deliveries from
// lists and move time by hand. A test writes its script first, then builds a script_harness, then
// calls the hook. Many scripts keep their callback in a global, pending or answer, so that a later
// h.run can answer after the hook has returned. The WAV conversion is tested without scripts, and
// the last test goes from a play command to the written files.
void write(const std::string& name, const std::string& text)
{
    std::ofstream("msg_js/" + name, std::ios::binary) << text;
}

struct routed {
    std::string score, melody, from, to, uri;
};
std::vector<routed>& routes()
{
    static std::vector<routed> v;
    return v;
}
// Takes the place of route_admitted_call. The addresses are turned back into text, so a test sees
// the names and numbers after the script's answer has been applied to the request.
void record_route(const call_request& r, const str& score, const str& melody)
{
    routes().push_back({ to_std(score), to_std(melody), to_std(name_addr_text(r.from)), to_std(name_addr_text(r.to)),
                         to_std(print_uri(r.request_uri)) });
}

// One list for SMS, MMS and transcriptions; the first word of an entry tells which hook ran, and
// the order of the calls is kept.
std::vector<std::string>& delivered()
{
    static std::vector<std::string> v;
    return v;
}

// Nanoseconds. Moving it fires nothing by itself; a test calls fire_due afterwards.
int64_t fake_now = 0;
int64_t read_fake_now()
{
    return fake_now;
}

class Messaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes scripts left by an earlier test, which would otherwise be picked up by a test
        // that writes a different file.
        fs::remove_all("msg_js");
        fs::create_directories("msg_js");
        set_js_dir(S("msg_js"));
        // Kept so that TearDown can put the real function back; the pointer is global and outlives
        // the fixture.
        saved_route = route_admitted_call;
        route_admitted_call = record_route;
        routes().clear();
        delivered().clear();
        ctrl_timer_queue.clock = read_fake_now;
        // One second, so the tests start from a fixed time and not from the machine's clock.
        fake_now = 1000000000;
        script_service_hooks.receive_sms = [](const str& f, const str& t, const str& x) {
            delivered().push_back("sms " + to_std(f) + " " + to_std(t) + " " + to_std(x));
        };
        script_service_hooks.receive_mms = [](const str& f, const str& t, const str& x, const str& type,
                                              const str& content) {
            delivered().push_back("mms " + to_std(f) + " " + to_std(t) + " " + to_std(x) + " " + to_std(type) + " " +
                                  to_std(content));
        };
        script_service_hooks.finish_transcription = [](int m, const str& x) {
            delivered().push_back("text " + std::to_string(m) + " " + to_std(x));
        };
        call_request_init(request);
        // The value of the record as the control side receives it: no header.
        request.message = wire_encode_some(wire_incoming_call,
                                           { { CALL_REQUEST_LEG, S("8") },
                                             { CALL_REQUEST_CALL_ID, S("c1@h") },
                                             { CALL_REQUEST_FROM, S("\"Caller\" <sip:+4989111@carrier>") },
                                             { CALL_REQUEST_TO, S("\"Desk\" <sip:201@carrier>") },
                                             { CALL_REQUEST_URI, S("sip:201@carrier") },
                                             { CALL_REQUEST_CODEC, S("-1") } });
        // Cuts off the four leading bytes, the header meant above, since resume_incoming_call is
        // given the record's value alone.
        request.message = substr_from(request.message, 4);
    }
    void TearDown() override
    {
        // A test may end with a call still held. Its timer sits in the global queue and could
        // otherwise fire during a later test.
        js_lookups_reset();
        call_request_destroy(request);
        route_admitted_call = saved_route;
        ctrl_timer_queue.clock = clock_now_ns;
        script_service_hooks.receive_sms = nullptr;
        script_service_hooks.receive_mms = nullptr;
        script_service_hooks.finish_transcription = nullptr;
        // One test shortens the limit to 3 seconds; the setting is global, so the default is put
        // back.
        ctrl_write_registry(SETTING_LOOKUP_TIMEOUT, S("10"), false);
        set_js_dir(S("js"));
    }
    // The separate values repeat what SetUp put into request.message, just as a caller would pass
    // both for the same call.
    bool lookup()
    {
        return js_lookup(3, request, S("test"), S("sip:201@carrier"), S("Caller"), S("+4989111"), S("Desk"),
                         S("201"));
    }
    void fire_due()
    {
        // The entries are ordered by due time, so looking at the first is enough. An entry due
        // exactly now fires too.
        while (!ctrl_timer_queue.entries.empty() && ctrl_timer_queue.entries.begin()->first <= fake_now)
            next(ctrl_timer_queue);
    }
    call_request request;
    void (*saved_route)(const call_request&, const str&, const str&) = nullptr;
};

} // namespace

TEST_F(Messaging, LookupHoldsOnlyForTheBooleanTrue)
{
    // The expected result of one script body: what js_lookup returns, how many calls were routed
    // before it returned, and how many are held afterwards.
    struct row {
        const char* body;
        bool taken;
        size_t routed_at_once; // by the hook itself (the caller routes the rest)
        int held;
    };
    const row rows[] = {
        { "pending = cb; return true;", true, 0, 1 },
        { "pending = cb; return 'true';", false, 0, 0 },
        { "return 1;", false, 0, 0 },
        { "throw new Error('provider down');", false, 0, 0 },
        // Answered inside the call: routed once, nothing held.
        { "cb(req, {score: 5}); return false;", true, 1, 0 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        // The first row leaves its call held, which would spoil the count of the next row.
        js_lookups_reset();
        routes().clear();
        write("lookup.js", std::string("system.lookup = function (dom, prov, obj, req, cb) { ") + r.body + " };");
        // Built after the script file is written and anew for each row, so that every body runs in
        // its own engine.
        script_harness h;
        // In the last row the script returns false, yet true is expected: the call was routed
        // during the hook, and a false would make the caller route it again.
        EXPECT_EQ(lookup(), r.taken);
        EXPECT_EQ(routes().size(), r.routed_at_once);
        EXPECT_EQ(js_lookups_held(), r.held);
        // The hook must leave the engine's value stack as it found it, also after the row that
        // throws.
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
    // No script at all: not held.
    fs::remove("msg_js/lookup.js");
    script_harness h;
    EXPECT_FALSE(lookup());
}

TEST_F(Messaging, LookupAnswerContinuesOnceWithItsValues)
{
    write("lookup.js", "system.lookup = function (dom, prov, obj, req, cb) {"
                       " console.log(dom + ' ' + prov + ' ' + JSON.stringify(obj) + ' ' + cb.length);"
                       " pending = cb; request = req; return true; };");
    script_harness h;
    clear_script_log();
    ASSERT_TRUE(lookup());
    // The line starts with a blank because the name given for domain 3 is empty. The 3 at the end
    // is cb.length, the argument count the native callback was made with.
    EXPECT_EQ(script_lines(), (std::vector<std::string>{
                                  " test {\"uri\":\"sip:201@carrier\",\"from-display\":\"Caller\",\"from-number\":"
                                  "\"+4989111\",\"to-display\":\"Desk\",\"to-number\":\"201\"} 3" }));
    // The request the script hands back is not what is routed: a changed
    // text cannot forge another call.
    h.run("pending('forged', {score: 85.9, 'from-display': 'Spam?', 'melody': 'ring2', 'to-number': ''});");
    ASSERT_EQ(routes().size(), 1u);
    // 85.9 loses its fraction and reaches the route as text.
    EXPECT_EQ(routes()[0].score, "85");
    EXPECT_EQ(routes()[0].melody, "ring2");
    // Only the display name was answered, so the number from the held request stays.
    EXPECT_EQ(routes()[0].from, "\"Spam?\" <sip:+4989111@carrier>");
    // An empty to-number means no change: 201 stays and is not erased.
    EXPECT_EQ(routes()[0].to, "\"Desk\" <sip:201@carrier>");
    EXPECT_EQ(routes()[0].uri, "sip:201@carrier");
    // A second answer is dropped with a line; the time limit has gone too.
    std::vector<std::string> again = h.run("pending(request, {score: 1});");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].find("answered for a call no longer held, dropped"), std::string::npos);
    EXPECT_EQ(routes().size(), 1u);
    // Far beyond the default limit of 10 seconds. A timer left running after the answer would add
    // a second route here.
    fake_now += seconds_to_ns(60);
    fire_due();
    EXPECT_EQ(routes().size(), 1u);
}

TEST_F(Messaging, LookupWithoutAnswerContinuesAfterTheLimit)
{
    // Set before the lookup, because js_lookup reads the limit when it arms the timer.
    ctrl_write_registry(SETTING_LOOKUP_TIMEOUT, S("3"), false);
    write("lookup.js", "system.lookup = function (dom, prov, obj, req, cb) { pending = cb; return true; };");
    script_harness h;
    ASSERT_TRUE(lookup());
    // Two of the three seconds have passed, so nothing may be routed yet.
    fake_now += seconds_to_ns(2);
    fire_due();
    EXPECT_TRUE(routes().empty());
    // Now exactly three seconds after the start, which fire_due counts as due.
    fake_now += seconds_to_ns(1);
    clear_script_log();
    fire_due();
    ASSERT_EQ(routes().size(), 1u);
    EXPECT_EQ(routes()[0].score, "0");
    EXPECT_EQ(routes()[0].melody, "");
    // Without an answer the caller's name and number go on as they came in.
    EXPECT_EQ(routes()[0].from, "\"Caller\" <sip:+4989111@carrier>");
    EXPECT_EQ(js_lookups_held(), 0);
    // The late answer changes nothing.
    std::vector<std::string> late = h.run("pending('', {score: 99});");
    EXPECT_EQ(routes().size(), 1u);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NE(late[0].find("no longer held, dropped"), std::string::npos);
}

TEST_F(Messaging, SmsReceiveDeliversMmsAndSmsIndependently)
{
    write("sms.js", "system.sms = { recv: function (method, path, domain, body, cb) {"
                    " console.log(method + ' ' + path + ' ' + (typeof domain) + domain + ' ' + body + ' ' + cb.length);"
                    " answer = cb; } };");
    script_harness h;
    clear_script_log();
    // The script prints the type of the domain because this hook passes the id as a number, while
    // the lookup hook passes a name.
    js_sms_receive(0, S("POST"), S("sms/x"), S("{\"a\":1}"));
    // number0 is the type and the value printed together; the 1 at the end is the callback's
    // argument count.
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "POST sms/x number0 {\"a\":1} 1" }));
    struct row {
        const char* argument;
        std::vector<std::string> delivered;
        std::vector<std::string> lines;
    };
    // The Uint8Array holds 0x41 and 0x42 and arrives as AB; having text as well, that object is
    // delivered twice. In the third row text and type are empty, which leaves three blanks before
    // xy. An object with neither content nor text delivers nothing and logs nothing.
    const std::vector<row> rows = {
        { "{from: '+1', to: '+2', text: 'hi'}", { "sms +1 +2 hi" }, {} },
        { "{from: '+1', to: '+2', content: new Uint8Array([0x41, 0x42]), text: 'pic', 'content-type': 'image/png'}",
          { "mms +1 +2 pic image/png AB", "sms +1 +2 pic" }, {} },
        { "{from: '+1', to: '+2', content: 'xy'}", { "mms +1 +2   xy" }, {} },
        { "{from: '+1', to: '+2'}", {}, {} },
        { "'text'", {}, { "Received callback for SMS without object" } },
    };
    // All rows use the one callback kept from the single hook call above: the SMS callback can be
    // used many times, unlike those of lookup and speech.
    for (const row& r : rows) {
        SCOPED_TRACE(r.argument);
        delivered().clear();
        EXPECT_EQ(h.run(std::string("answer(") + r.argument + ");"), r.lines);
        EXPECT_EQ(delivered(), r.delivered);
    }
}

TEST_F(Messaging, SmsSendRequestsCarryOnlyTheirMembers)
{
    write("sms.js", "system.sms = { send: function (o) { console.log(JSON.stringify(o)); } };");
    script_harness h;
    clear_script_log();
    send_sms(4, S("+100"), S("+200"), S("hello"));
    // The data argument is empty, so the expected object has no data member.
    js_sms_send(4, S("+100"), S("+200"), S("pic"), S("image/png"), str(), S("https://pbx/m/1.png"), S("1.png"));
    js_sms_send_wav(4, S("+100"), S("+200"), S("vm"), S("https://pbx/vm.wav"));
    // JSON.stringify keeps the order in which members were added, so this also fixes the order
    // push_send_request uses.
    EXPECT_EQ(script_lines(),
              (std::vector<std::string>{
                  "{\"from\":\"+100\",\"to\":\"+200\",\"text\":\"hello\",\"domain\":4}",
                  "{\"from\":\"+100\",\"to\":\"+200\",\"text\":\"pic\",\"domain\":4,\"url\":\"https://pbx/m/1.png\","
                  "\"filename\":\"1.png\",\"content-type\":\"image/png\"}",
                  "{\"from\":\"+100\",\"to\":\"+200\",\"text\":\"vm\",\"domain\":4,\"wav\":\"https://pbx/vm.wav\"}" }));
}

TEST_F(Messaging, TranscriptionHandsTheTextBack)
{
    write("transcribe.js", "system.transcribe = function (id, audio, cut, lang, cc, cb) {"
                           " console.log(id + ' ' + audio.length + ' ' + (audio instanceof Uint8Array) + ' ' + cut +"
                           " ' ' + lang + ' ' + cc + ' ' + cb.length); cb(id + 0.5, 'call me back'); };");
    script_harness h;
    clear_script_log();
    // Four bytes of audio, so the script must see a length of 4.
    js_transcribe(12, S("\x01\x02\x03\x04"), true, S("de"), S("49"));
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "12 4 true true de 49 2" }));
    // The script passes 12.5 back and the native side cuts it to 12. It answers inside the hook,
    // so the delivery is there as soon as js_transcribe returns.
    EXPECT_EQ(delivered(), (std::vector<std::string>{ "text 12 call me back" }));
}

namespace {

// A mono 16-bit PCM image at rate with the samples given.
std::string pcm_wav(int rate, const std::vector<int16_t>& samples)
{
    std::string data;
    // WAV samples are little-endian, low byte first: -4 is 0xfffc and is stored as fc ff.
    for (int16_t s : samples) {
        data.push_back(static_cast<char>(s & 0xff));
        data.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    auto le32 = [](uint32_t v) {
        return std::string{ char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24) };
    };
    auto le16 = [](uint32_t v) { return std::string{ char(v & 0xff), char((v >> 8) & 0xff) }; };
    // The RIFF size counts what follows its own field: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data chunk's header make 36, plus the samples. With one channel of 16 bits a frame is
    // 2 bytes, hence rate * 2 bytes per second.
    return "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

} // namespace

TEST(PlayableWav, ConvertsMonoPcmByAveragingGroups)
{
    struct row {
        const char* name;
        std::string image;
        std::vector<int16_t> expected; // empty with fails: no result
        bool fails;
    };
    // The group size is the rate divided by 8000 without remainder. At 16000 that is 2: 100 and
    // 300 give 200, -4 and -6 give -5, and the 7 without a partner is dropped. 22050 also gives 2,
    // so 10 and 20 become 15. A rate of 7999 would give groups of 0 and fails. The lowest result
    // is -32767, even for two samples of -32768.
    const std::vector<row> rows = {
        { "16 kHz halves", pcm_wav(16000, { 100, 300, -4, -6, 7 }), { 200, -5 }, false },
        { "8 kHz as is", pcm_wav(8000, { 1, -2 }), { 1, -2 }, false },
        { "22050 Hz groups of 2", pcm_wav(22050, { 10, 20, 30 }), { 15 }, false },
        { "clamped", pcm_wav(16000, { -32768, -32768 }), { -32767 }, false },
        { "below 8 kHz", pcm_wav(7999, { 1, 2 }), {}, true },
        { "not a WAV", "hello", {}, true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        str out = convert_to_playable_wav(from_std(r.image));
        if (r.fails) {
            EXPECT_EQ(to_std(out), "");
            continue;
        }
        // Compares the whole image, so the header must say 8000 Hz and carry the right sizes, not
        // just hold the right samples.
        EXPECT_EQ(to_std(out), pcm_wav(8000, r.expected));
        EXPECT_TRUE(is_playable_wav(out));
    }
}

TEST_F(Messaging, SpeechWritesAskedFilesAndPostsTheHeldCommandOnce)
{
    write("transcribe.js", "system.speech = function (names, command, cb) {"
                           " console.log(names.join() + ' ' + (command instanceof Uint8Array) + ' ' + cb.length);"
                           " answer = cb; };");
    fs::remove_all("msg_audio");
    script_harness h;
    clear_script_log();
    std::vector<str> names = { S("msg_audio_a.wav"), S("msg_audio_b.wav") };
    js_load_speech(names, S("cmd"), 4711);
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "msg_audio_a.wav,msg_audio_b.wav true 2" }));
    std::string playable = pcm_wav(8000, { 1, 2, 3 });
    // Not playable as it is; averaging pairs turns 2, 4, 6, 8 into 3 and 7, which is checked
    // below.
    std::string wide = pcm_wav(16000, { 2, 4, 6, 8 });
    // Audio decoded by a script is a byte buffer.
    auto js_text = [](const std::string& bytes) {
        std::string out = "new Uint8Array([";
        // The cast to unsigned char keeps bytes from 0x80 up from being printed as negative
        // numbers where char is signed.
        for (size_t i = 0; i < bytes.size(); i++)
            out += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
        return out + "])";
    };
    std::vector<std::string> lines =
        h.run("answer([{name: 'msg_audio_a.wav', content: " + js_text(playable) + "}, 7,"
              " {name: 'msg_audio_b.wav', content: " + js_text(wide) + "},"
              " {name: 'msg_other.wav', content: " + js_text(playable) + "}, {name: '', content: 'x'}],"
              " 'forged');");
    // One line for four doubtful parts: the 7 is no object and the empty name is skipped, both
    // silently, and the callback does not read the second argument. Only the name that was not
    // asked for is reported.
    EXPECT_EQ(lines, (std::vector<std::string>{ "Speech answer names msg_other.wav, which was not asked for; not written" }));
    // Already playable, so the file must match the given bytes exactly.
    EXPECT_EQ(to_std(read_file(S("msg_audio_a.wav"), true)), playable);
    EXPECT_EQ(to_std(read_file(S("msg_audio_b.wav"), true)), pcm_wav(8000, { 3, 7 }));
    EXPECT_FALSE(file_exists(S("msg_other.wav")));
    lines = h.run("answer([], 'again');");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("came again or too late, dropped"), std::string::npos);
    // The names have no directory, so these files lie beside msg_js and SetUp would not remove
    // them.
    fs::remove("msg_audio_a.wav");
    fs::remove("msg_audio_b.wav");
}

// The whole road of spoken-text prompts: a play command names two "$a"
// prompts that do not exist, the speech script answers both and a name it
// was not asked for; the two files are written (the 16 kHz one converted,
// as soxi reads it), the third is not, and the held command goes once.
TEST_F(Messaging, SpeechPromptsFromPlayCommandToFiles)
{
    fs::remove_all("msg_speech");
    fs::create_directories("msg_speech");
    build_tables();
    init_setting_defaults();
    audio_commands_reset();
    // The play command reaches the speech script through this pointer; js_load_speech is then
    // called with the ticket of the held command.
    speech_hooks.js_load_speech = js_load_speech;
    // The leg with id 7 refers to a call, and the call to a domain; the play command below names
    // the leg.
    int domain = create_row(domains, false);
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_id, S("7"), false, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    messaging_test::inbox_recorder recorder{ false, false };
    auto js_bytes = [](const std::string& bytes) {
        std::string out = "new Uint8Array([";
        for (size_t i = 0; i < bytes.size(); i++)
            out += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
        return out + "])";
    };
    // 1600 samples at 16 kHz in a repeating ramp from 0 to 3900; averaging pairs leaves 800
    // samples at 8 kHz, the number soxi must report.
    std::vector<int16_t> wide_samples;
    for (int i = 0; i < 1600; i++)
        wide_samples.push_back(static_cast<int16_t>((i % 40) * 100));
    // The answer comes from a timer, after the hook has returned, and is given twice to show that
    // the second one is dropped.
    write("transcribe.js", "system.speech = function (names, command, done) {\n"
                           "  console.log('speech ' + names.join(' '));\n"
                           "  var answer = [{ name: names[0], content: " + js_bytes(pcm_wav(8000, { 5, 6, 7 })) + " },\n"
                           "    { name: names[1], content: " + js_bytes(pcm_wav(16000, wide_samples)) + " },\n"
                           "    { name: 'audio_en/other.wav', content: " + js_bytes(pcm_wav(8000, { 1 })) + " }];\n"
                           "  system.setTimeout(function () { done(answer, command); done(answer, command); }, 0);\n"
                           "};\n");
    // The prompt names are relative, so the files land below the current directory. For the same
    // reason the script directory is set again, one level up.
    fs::current_path("msg_speech");
    set_js_dir(S("../msg_js"));
    {
        script_harness h;
        clear_script_log();
        post_play_file(S("7"), S("$a/one.wav $a/two.wav"), false, false, S(""));
        // The drain runs the script's timer: both answers come.
        recorder.drain();
        std::vector<messaging_test::posted> posted = recorder.take_commands();
        // Two answers came, but only the first found the ticket, so the command was posted once.
        ASSERT_EQ(posted.size(), 1u);
        std::vector<std::string> lines = script_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "speech audio_en/one.wav audio_en/two.wav");
        EXPECT_EQ(lines[1], "Speech answer names audio_en/other.wav, which was not asked for; not written");
        EXPECT_NE(lines[2].find("came again or too late, dropped"), std::string::npos);
        // The prompt was playable already and is stored byte for byte.
        EXPECT_EQ(to_std(read_file(S("audio_en/one.wav"), true)), pcm_wav(8000, { 5, 6, 7 }));
        EXPECT_TRUE(is_playable_wav(read_file(S("audio_en/two.wav"), true)));
        EXPECT_FALSE(file_exists(S("audio_en/other.wav")));
        // An outside check of the header and the length, made only where the soxi program is
        // installed.
        if (run_ok("command -v soxi >/dev/null")) {
            EXPECT_EQ(run("soxi -r audio_en/two.wav"), "8000\n");
            EXPECT_EQ(run("soxi -s audio_en/two.wav"), "800\n");
        }
    }
    // Without a speech script the command goes at once, not after the
    // fallback wait.
    fs::remove("../msg_js/transcribe.js");
    {
        // A new engine, which finds no transcribe.js. The prompt is a new name as well, since
        // one.wav and two.wav now exist.
        script_harness h;
        post_play_file(S("7"), S("$a/three.wav"), false, false, S(""));
        recorder.drain();
        // js_call_hook fails and js_load_speech releases the command itself, so it is there after
        // one drain, without moving the clock.
        EXPECT_EQ(recorder.take_commands().size(), 1u);
    }
    // The pointer, the audio command state and the current directory are global to the test
    // program. Other tests use msg_js relative to the directory restored here.
    speech_hooks.js_load_speech = nullptr;
    audio_commands_reset();
    fs::current_path("..");
}
