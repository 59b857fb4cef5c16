// Voicemail, call-recording and fax mails read back through python's
// email package, the MP3 reply, the signed link recomputed by python's
// hashlib, mailbox copies, the MailboxFile body parsed by xml.etree, and
// the finishing of reported files by message type.
#include "features/mailbox/mailbox_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "calls/feature_services.h"
#include "calls/messaging/soap_envelope.h"
#include "features/email/mail_report_test_util.h"
#include "features/mailbox/message_store.h"
#include "runtime/timer_test_util.h"
#include "store/row_file.h"
#include "store/table_search.h"

using report_test::S;

namespace {

// Exercises mailbox delivery end to end against a temporary recordings directory and an in-memory
// set of rows. The fixture creates an owner with two mail addresses, and each test builds message
// rows with real files, calls a delivery function and then takes the queued mails to compare
// headers, parts and bytes. Transcription and PCM conversion are replaced through feature_hooks,
// so a test decides itself when a transcript arrives. Settings, rows and hooks are shared global
// state, which SetUp and TearDown reset between tests.
struct transcribe_call {
    int message = 0;
    std::string language, country;
    bool cut = false;
};
// The list is a function-local static, so it outlives a test. SetUp clears it, and the
// table-driven transcription test clears it again for every row before counting calls.
std::vector<transcribe_call>& transcribed()
{
    static std::vector<transcribe_call> calls;
    return calls;
}
// Only records the request and never answers it. A test that wants a transcript must call
// finish_voicemail_delivery itself, which is how the timeout test can leave a message waiting.
void record_transcribe(int message, const str&, bool cut, const str& language, const str& country)
{
    transcribed().push_back({ message, to_std(language), to_std(country), cut });
}
// Hands the file image back unchanged and reports nothing cut, so the made-up bytes written by
// message() need not be decodable audio for a transcription request to be made.
str fake_pcm(const str& image, int, bool& cut)
{
    cut = false;
    return image;
}
str base_url(int) { return S("https://pbx.example:8443"); }

// Binary mode keeps the bytes exact for comparison with a reply body. A file that cannot be opened
// gives an empty string, so a missing MP3 shows up as a failed comparison.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the harness and the owner account that the tests act on. The defaults are a voicemail
// style of "attach" and two addresses, so a delivery that is not suppressed normally queues two
// mails.
class MailboxDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories("recordings");
        owner = h.box.account("40");
        // The semicolon separates two recipients. The count of 2 expected after most deliveries
        // comes from this value, and tests that need no mail at all must clear the setting.
        set_account_setting(owner, S("email_address"), S("a@x.example;b@y.example"));
        set_account_setting(owner, S("email_vmail"), S("attach"));
        report_test::harness::write_template(
            "email_voicemail.htm",
            "<html><title>Voicemail for {ssi variable ext}</title>{ssi variable transscript}"
            "</html>");
        transcribed().clear();
        // Starting with empty tables matters for the tests that search messages by user: a row
        // left by an earlier test would change the number of copies found.
        clear_table(messages);
        clear_table(wipers);
    }
    void TearDown() override
    {
        // Assigning a fresh feature_services drops the recording hooks, the fake converter and the
        // fixed base URL, so a test that installs them does not affect the next one.
        feature_hooks = feature_services();
        std::filesystem::remove_all("recordings");
    }
    // A complete message of the owner with a WAV of its own.
    int message(const char* type, const std::string& audio = "RIFF-audio-\x01\x02\xff")
    {
        // The row id comes first because the file name is built from it: row 5 gets
        // recordings/msg5.wav. Each message therefore owns a distinct file, and
        // receive_recording_file can find the row from the path.
        int id = create_row(messages, false);
        set(messages, id, messages_user, str_from_int(owner), false, false);
        set(messages, id, messages_from, S("\"Bob\" <sip:200@pbx.example>"), false, false);
        set(messages, id, messages_to, S("<sip:40@pbx.example>"), false, false);
        set(messages, id, messages_type, S(type), false, false);
        set(messages, id, messages_new, S("true"), false, false);
        set(messages, id, messages_callid, S("abc"), false, false);
        set(messages, id, messages_duration, S("12"), false, false);
        set(messages, id, messages_start, S("1611841500.0"), false, false);
        std::string file = "recordings/msg" + std::to_string(id) + ".wav";
        set(messages, id, messages_filename, S(file), true, false);
        // The content is written as given and the name ends in .wav whatever the type, so the fax
        // test stores PDF text under a .wav name.
        std::ofstream(file, std::ios::binary) << audio;
        return id;
    }
    static std::string boundary_of(const report_test::parsed_mail& m)
    {
        // The search text is ten characters long, hence the offset of 10 to reach the value. A
        // mail without a quoted boundary gives "", which the attachment test rejects before it
        // compares the two boundaries.
        size_t at = m.headers.find("boundary=\"");
        return at == std::string::npos ? "" : m.headers.substr(at + 10, m.headers.find('"', at + 10) - at - 10);
    }

    report_test::harness h;
    int owner = 0;
};

} // namespace

TEST_F(MailboxDelivery, AttachedWavOneMailPerAddressEachWithItsOwnBoundary)
{
    set_account_setting(owner, S("vmail_option"), S("read"));
    std::string audio = std::string("RIFF") + std::string(300, '\x7f') + "\x00\x01tail";
    int id = message("vmail", audio);
    send_voicemail_email(id);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    // A hard assertion, since the lines below index both mails directly.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope_to, "<a@x.example>");
    EXPECT_EQ(mails[1].envelope_to, "<b@y.example>");
    EXPECT_NE(boundary_of(mails[0]), "");
    // The two recipients get separately built mails rather than one body sent twice, so the
    // multipart boundaries must differ.
    EXPECT_NE(boundary_of(mails[0]), boundary_of(mails[1]));
    std::string name = "msg" + std::to_string(id) + ".wav";
    for (const auto& m : mails) {
        EXPECT_EQ(m.subject, "Voicemail for 40");
        ASSERT_EQ(m.parts.size(), 2u);
        EXPECT_EQ(m.parts[0].type, "text/html");
        // The template prints the transscript variable, and no text was stored for this message,
        // so the HTML part has to contain "false".
        EXPECT_NE(m.parts[0].payload.find("false"), std::string::npos); // transscript
        EXPECT_EQ(m.parts[1].type, "audio/wav");
        EXPECT_EQ(m.parts[1].filename, name);
        EXPECT_EQ(m.parts[1].payload, audio);
    }
    // message() stores "true" here. The change to "false" is the effect of the "read" option,
    // applied once the mails are queued.
    EXPECT_EQ(to_std(get(messages, id, messages_new)), "false");
}

TEST_F(MailboxDelivery, SubjectRecipientsAndPostDeliveryByTypeAndStyle)
{
    // With both address settings filled, the table can show which one is used: a "rec" message
    // goes to this single address, a "vmail" message to the two of email_address.
    set_account_setting(owner, S("email_recadr"), S("rec@z.example"));
    set_account_setting(owner, S("vmail_option"), S("delete"));
    // Each row states the message type, the mail style, the template's Subject header and the
    // expected outcome. The "rec" row still mails with its file under style "none" and is not
    // marked, while "vmail" under "none" sends nothing and is not marked either.
    static const struct {
        const char* type;
        const char* style;
        const char* subject_var; // "" leaves the Subject header empty
        const char* subject;
        std::vector<std::string> to;
        bool attached;
        bool marked;
    } rows[] = {
        { "rec", "none", "", "Rec abc", { "rec@z.example" }, true, false },
        { "vmail", "attach", "Given", "Given", { "a@x.example", "b@y.example" }, true, true },
        { "vmail", "attach", "", "Title", { "a@x.example", "b@y.example" }, true, true },
        { "vmail", "plain", "", "Title", { "a@x.example", "b@y.example" }, false, true },
        { "vmail", "none", "", "", {}, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.style + " " + r.subject_var);
        set_account_setting(owner, S("email_vmail"), S(r.style));
        // One template serves both types: a recording takes its subject from the Recording header,
        // where cid expands to "abc" and gives "Rec abc". A voicemail takes the Subject header,
        // and when that is empty the page title, "Title", takes its place.
        report_test::harness::write_template(
            "email_voicemail.htm",
            std::string("{ssi header Recording}Rec {ssi variable cid}{ssi header Subject}") +
                r.subject_var + "{ssi header}<html><title>Title</title></html>");
        int id = message(r.type);
        send_voicemail_email(id);
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        // Must stop on a mismatch, because the loop below uses the mail index to read r.to. For
        // the last row both sizes are 0 and the loop checks nothing.
        ASSERT_EQ(mails.size(), r.to.size());
        for (size_t i = 0; i < mails.size(); i++) {
            EXPECT_EQ(mails[i].envelope_to, "<" + r.to[i] + ">");
            EXPECT_EQ(mails[i].subject, r.subject);
            EXPECT_EQ(mails[i].parts.size(), r.attached ? 2u : 1u);
            EXPECT_EQ(mails[i].parts[0].type, "text/html");
        }
        // For these types the "delete" option puts the "deleted" flag on the row instead of
        // removing it, unlike the fax case, where the row is gone after the mail.
        EXPECT_EQ(has_message_flag(id, S("deleted")), r.marked);
    }
}

TEST_F(MailboxDelivery, TranscodedMp3IsAttachedAndBadRepliesFallBackToWav)
{
    // The length of 400 bytes sets the size limit for the reply: ten times that is 4000, so the
    // 4001-byte body in the table is the smallest one refused.
    std::string audio(400, 'w');
    static const struct {
        int code;
        std::string body;
        bool mp3;
    } rows[] = {
        { 200, "ID3-mp3-bytes", true },
        { 500, "ID3-mp3-bytes", false },
        { 200, "", false },
        { 200, std::string(4001, 'm'), false }, // over ten times the WAV
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        int id = message("vmail", audio);
        header_list none;
        header_list_init(none);
        // The first argument is the tag, the message id as text, and it is all that ties the reply
        // to the row. The host and the empty upload name play no part in what is checked here.
        on_transcode_reply(str_from_int(id), S("127.0.0.1:1"), str(), r.code, S(r.body), none);
        destroy_header_list(none);
        std::string stem = "msg" + std::to_string(id);
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        // Both mails are expected for the accepted and the refused replies alike; only the
        // attachment differs.
        ASSERT_EQ(mails.size(), 2u);
        ASSERT_EQ(mails[0].parts.size(), 2u);
        if (r.mp3) {
            EXPECT_EQ(to_std(get(messages, id, messages_mp3)), "recordings/" + stem + ".mp3");
            EXPECT_EQ(file_text("recordings/" + stem + ".mp3"), r.body);
            EXPECT_EQ(mails[0].parts[1].type, "audio/mp3");
            EXPECT_EQ(mails[0].parts[1].filename, stem + ".mp3");
            EXPECT_EQ(mails[0].parts[1].payload, r.body);
        } else {
            // A refused reply must leave the column empty, otherwise a later reader of the row
            // would look for an MP3 that was not stored.
            EXPECT_EQ(to_std(get(messages, id, messages_mp3)), "");
            EXPECT_EQ(mails[0].parts[1].filename, stem + ".wav");
            EXPECT_EQ(mails[0].parts[1].payload, audio);
        }
    }
    // The accepted body "ID3-mp3-bytes" has 13 characters, which is the count in the logged line.
    EXPECT_NE(email_test::whole_log().find("Wrote 13 bytes for to recordings/"), std::string::npos);
}

TEST_F(MailboxDelivery, FaxMailCarriesThePdfAndDeleteRemovesTheRow)
{
    report_test::harness::write_template("email_fax.htm",
                                         "<html><title>Fax {ssi variable pages}</title></html>");
    set_account_setting(owner, S("vmail_option"), S("delete"));
    // The stored bytes are a PDF although the file name ends in .wav, so the application/pdf type
    // checked below cannot come from the extension.
    int id = message("fax", "%PDF-1.4 fax");
    std::string file = to_std(get(messages, id, messages_filename));
    // The page count is passed in by the caller and reaches the template as the pages variable,
    // giving the subject "Fax 3".
    send_fax_email(3, id);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].subject, "Fax 3");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[1].type, "application/pdf");
    EXPECT_EQ(mails[0].parts[1].payload, "%PDF-1.4 fax");
    // The mails were taken before this check and still held the whole PDF, so removing the row
    // does not cost the recipients their attachment.
    EXPECT_FALSE(row_exists(messages, id));
}

TEST_F(MailboxDelivery, TranscriptionDecisionByDomainSettingOwnerTypeAndLength)
{
    feature_hooks.js_transcribe = record_transcribe;
    feature_hooks.wav_to_pcm = fake_pcm;
    // Each row varies one condition. The service key must be set, a domain value beats the default
    // in both directions, an owner's "false" overrules them, only "vmail" qualifies, and 30
    // seconds is the longest length accepted.
    static const struct {
        const char* key;
        const char* domain;
        const char* fallback;
        const char* owner_choice;
        const char* type;
        const char* duration;
        bool wanted;
    } rows[] = {
        { "k", "", "true", "", "vmail", "30", true },
        { "k", "", "false", "", "vmail", "30", false },
        { "k", "true", "false", "", "vmail", "30", true },
        { "k", "false", "true", "", "vmail", "30", false },
        { "", "true", "true", "", "vmail", "30", false },
        { "k", "true", "true", "false", "vmail", "30", false },
        { "k", "true", "true", "", "rec", "30", false },
        { "k", "true", "true", "", "vmail", "31", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.domain) + "/" + r.fallback + "/" + r.type + "/" + r.duration);
        h.box.setting(SETTING_GOOGLE_VOICE2TEXT_KEY, r.key);
        h.box.setting(SETTING_GOOGLE_VOICE2TEXT_DEFAULT, r.fallback);
        set(domains, h.box.domain, domains_voice2text, S(r.domain), false, false);
        set_account_setting(owner, S("voice2text"), S(r.owner_choice));
        transcribed().clear();
        clear_log();
        int id = message(r.type);
        set(messages, id, messages_duration, S(r.duration), false, false);
        check_voicemail_delivery(id);
        // Request and mail exclude each other at this point: a wanted transcription makes one call
        // and holds the mails back, an unwanted one mails both addresses at once. The "rec" row
        // also gives two, as no email_recadr is set in this test.
        EXPECT_EQ(transcribed().size(), r.wanted ? 1u : 0u);
        EXPECT_EQ(h.take_mails().size(), r.wanted ? 0u : 2u);
        if (std::string(r.duration) == "31") {
            EXPECT_NE(email_test::whole_log().find(
                          "Voicemail message is too long for transcription: 31s (limit is 30s)"),
                      std::string::npos);
        }
    }
    // The script's text ends in the mail.
    int id = message("vmail");
    // Stands in for the script's answer and is called without a preceding check, so storing the
    // text and mailing must work from the message id alone.
    finish_voicemail_delivery(id, S("hello there"));
    EXPECT_EQ(to_std(get(messages, id, messages_text)), "hello there");
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    // The default template shows only whether a text exists, so the check looks for "true" and the
    // words themselves are read from the row above.
    EXPECT_NE(mails[0].parts[0].payload.find("true"), std::string::npos);
}

// A script that never answers: after 120 s the mail goes without a text
// and a late answer changes nothing; an answer in time stops the wait.
// (Moving the control clock also retries the queue's unsent mails: each
// message's mails are told apart by its duration.)
TEST_F(MailboxDelivery, TranscriptionThatNeverComesIsGivenUpAfterTwoMinutes)
{
    report_test::harness::write_template("email_voicemail.htm",
                                         "<html><title>Voicemail</title>{ssi variable duration}s "
                                         "{ssi variable transscript} {ssi variable text}</html>");
    feature_hooks.js_transcribe = record_transcribe;
    feature_hooks.wav_to_pcm = fake_pcm;
    h.box.setting(SETTING_GOOGLE_VOICE2TEXT_KEY, "k");
    h.box.setting(SETTING_GOOGLE_VOICE2TEXT_DEFAULT, "true");
    // The control timer queue is global, so its real clock is kept and put back at the end for the
    // tests that follow.
    int64_t (*saved)() = ctrl_timer_queue.clock;
    ctrl_timer_queue.clock = email_test::virtual_clock::monotonic;
    auto advance_s = [](int seconds) {
        // A reference to the virtual clock's own counter, so the queue and this lambda see the
        // same time and repeated calls add up: 119 and then 1 reach exactly 120 seconds.
        int64_t& now = email_test::virtual_clock::now_ns();
        timer_test::advance_to(ctrl_timer_queue, now, now + seconds * 1000000000LL, [] {
            int64_t at;
            uint32_t sequence;
            // Runs timers for as long as one is due now. One timer may make another due at the
            // same moment, so a single step would not be enough.
            while (delay(ctrl_timer_queue, at, sequence) == 0)
                next(ctrl_timer_queue);
        });
    };
    // The bodies of the new mails of the message whose duration is given.
    auto bodies_of = [this](const char* duration) {
        std::vector<std::string> out;
        // The template puts the duration right after the title's closing tag, so a body for
        // duration 11 contains ">11s ". Including the ">" and the "s " keeps other numbers in the
        // page from matching.
        for (const report_test::parsed_mail& m : h.take_mails())
            if (!m.parts.empty() && m.parts[0].payload.find(std::string(">") + duration + "s ") != std::string::npos)
                out.push_back(m.parts[0].payload);
        return out;
    };
    // Its duration is changed to 11 and the second message's to 13, which gives bodies_of a
    // distinct mark for each.
    int late = message("vmail");
    set(messages, late, messages_duration, S("11"), false, false);
    check_voicemail_delivery(late);
    EXPECT_EQ(transcribed().size(), 1u);
    // One second before the limit nothing may have been sent; the next step of one second then has
    // to produce both mails.
    advance_s(119);
    EXPECT_TRUE(bodies_of("11").empty());
    advance_s(1);
    std::vector<std::string> sent = bodies_of("11");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("11s false"), std::string::npos) << sent[0];
    // The wait is already over, so this text must be dropped: it may not appear in a mail, nor in
    // the text column checked below. The loop accepts repeated old mails, as it only looks for the
    // late words.
    finish_voicemail_delivery(late, S("too late"));
    for (const std::string& b : bodies_of("11"))
        EXPECT_EQ(b.find("too late"), std::string::npos) << b;
    EXPECT_EQ(to_std(get(messages, late, messages_text)), "");

    int in_time = message("vmail");
    set(messages, in_time, messages_duration, S("13"), false, false);
    check_voicemail_delivery(in_time);
    advance_s(60);
    finish_voicemail_delivery(in_time, S("hello"));
    sent = bodies_of("13");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("13s true hello"), std::string::npos) << sent[0];
    // Together with the 60 seconds above this is 260 seconds after the request, well past the
    // limit. A timer still running would have produced a mail saying "13s false".
    advance_s(200);
    for (const std::string& b : bodies_of("13"))
        EXPECT_EQ(b.find("13s false"), std::string::npos) << b;
    ctrl_timer_queue.clock = saved;
}

TEST_F(MailboxDelivery, SignedLinkMatchesHashlibAndNeedsAPassword)
{
    feature_hooks.web_base_url = base_url;
    set_account_setting(owner, S("web_pass"), S("Secret-1"));
    // No message row 7 was created: the link is made from the domain, the owner and the number
    // given, without needing the message to exist.
    str link = message_audio_link(h.box.domain, owner, 7);
    std::string text = to_std(link);
    // .../rest/user/<address>/message/7/<expiry>/<hash>.wav
    std::string prefix = "https://pbx.example:8443/rest/user/";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    std::string expiry = "1611843307.0"; // the fixed clock plus 1800 s
    std::string address = to_std(account_address(owner));
    // The signed text is passed as an argument and read from sys.argv, so it does not have to be
    // quoted inside the Python code. Recomputing the hash outside the program also checks the
    // field order, with the address first and the expiry last.
    std::string hash = run_checked("/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha256("
                                   "sys.argv[1].encode()).hexdigest(), end=\"\")' '" +
                                   address + ":Secret-1:7:" + expiry + "'");
    std::string tail = "/message/7/" + expiry + "/" + hash + ".wav";
    // Guards the subtraction below: with a link shorter than the tail, the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    set_account_setting(owner, S("web_pass"), S(""));
    EXPECT_EQ(to_std(message_audio_link(h.box.domain, owner, 7)), "");
}

TEST_F(MailboxDelivery, CopiesGetTheirOwnCallIdAndArriveUnheard)
{
    // The source is made already heard and flagged "deleted urgent", so each copy has something to
    // reset and something to keep.
    int source = message("vmail");
    set(messages, source, messages_new, S("false"), false, false);
    set(messages, source, messages_urgent, S("deleted urgent"), true, false);
    // Targets 42 and 43 are bare row numbers. The first becomes part of the new Call-ID, "abc#42",
    // while the second copy asks to keep "abc" and also sets delcopy.
    int a = copy_message_to_mailbox(42, source, false, S(""));
    int b = copy_message_to_mailbox(43, source, true, S("true"));
    EXPECT_EQ(to_std(get(messages, a, messages_callid)), "abc#42");
    EXPECT_EQ(to_std(get(messages, b, messages_callid)), "abc");
    EXPECT_EQ(to_std(get(messages, b, messages_delcopy)), "true");
    for (int copy : { a, b }) {
        EXPECT_EQ(to_std(get(messages, copy, messages_new)), "true");
        // Only the "deleted" word is dropped; other flags in the same column travel with the copy.
        EXPECT_EQ(to_std(get(messages, copy, messages_urgent)), "urgent");
        EXPECT_EQ(get(messages, copy, messages_filename), get(messages, source, messages_filename));
    }
}

TEST_F(MailboxDelivery, MailboxFileBodyIsExactAndParses)
{
    // The Call-ID holds the five characters that XML reserves, so the exact comparison covers
    // every escape in one string.
    std::string body = to_std(mailbox_file_body(S("a&b<c>'\""), S("recordings/msg1.wav"), S("mailbox")));
    EXPECT_EQ(body, std::string("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:sns=\"") +
                        SOAP_PBX_NAMESPACE +
                        "\"><env:Body><sns:MailboxFile><CallID>a&amp;b&lt;c&gt;&apos;&quot;</CallID>"
                        "<File>recordings/msg1.wav</File><Purpose>mailbox</Purpose></sns:MailboxFile>"
                        "</env:Body></env:Envelope>\r\n");
    std::ofstream("soap.xml", std::ios::binary) << body;
    // Reading the Call-ID back with an independent parser shows that the escapes decode to the
    // original text. The lookup uses no prefix because CallID is written without a namespace.
    EXPECT_EQ(run_checked("/usr/bin/python3 -c 'import xml.etree.ElementTree as E; r=E.parse(\"soap.xml\")."
                          "getroot(); print(r.find(\".//CallID\").text, end=\"\")'"),
              "a&b<c>'\"");
}

TEST_F(MailboxDelivery, ReportedFilesFinishTheirMessageByType)
{
    // Without an address the finishing steps queue no voicemail mails, so this test can look at
    // rows and the log alone.
    set_account_setting(owner, S("email_address"), S(""));
    int peer = h.box.account("41");
    h.box.account("50", "acds");
    // Besides the valid mailbox 41, the list names the owner itself, an account of another kind
    // and an unknown name, so the entries that must be passed over are covered too.
    set_account_setting(owner, S("mailbox_access"), S("41 40 50 nobody"));
    set_account_setting(owner, S("mailbox_group"), S("41"));
    set_account_setting(owner, S("delcopies"), S("true"));
    h.box.setting(SETTING_SOAP_MAILBOX_FILE, "");

    // A path under pcap is only logged. It has no message row behind it and must not stop the
    // handler.
    receive_recording_file(S("0"), S("pcap/call1.pcap"));
    EXPECT_NE(email_test::whole_log().find("Received PCAP file pcap/call1.pcap"), std::string::npos);

    int vmail = message("vmail");
    // The path is the only link to the message: it has to equal the filename column of the row.
    receive_recording_file(S(""), get(messages, vmail, messages_filename));
    EXPECT_EQ(to_std(get(messages, vmail, messages_avail)), "true");
    std::vector<std::string> callids;
    for (int row : find_rows(messages, messages_user.name, str_from_int(peer)))
        callids.push_back(to_std(get(messages, row, messages_callid)));
    // Number 41 stands in both mailbox_access and mailbox_group, so it receives two rows. One
    // keeps the plain Call-ID and the other gets the target's id appended, which keeps them apart.
    EXPECT_EQ(callids, (std::vector<std::string>{ "abc", "abc#" + std::to_string(peer) }));
    int own = 0;
    for (int row : find_rows(messages, messages_user.name, str_from_int(owner)))
        own += row > 0;
    // The owner is named in its own access list, yet must still have just the original row and no
    // copy of it.
    EXPECT_EQ(own, 1);

    // Switches off the recording mail only. The row below is still finished, with its new flag
    // cleared and its duration replaced.
    h.box.setting(SETTING_SEND_RECORDING, "false");
    int rec = message("rec");
    receive_recording_file(S(""), get(messages, rec, messages_filename));
    EXPECT_EQ(to_std(get(messages, rec, messages_new)), "false");
    // message() stored 12, so the 7 shows that the length was worked out again from the start time
    // when the file was reported.
    EXPECT_EQ(to_std(get(messages, rec, messages_duration)), "7"); // 13:45:00 to 13:45:07
    EXPECT_NE(email_test::whole_log().find("Not sending email with recorded file recordings/msg" +
                                                 std::to_string(rec) + ".wav because send_recording"),
              std::string::npos);

    int page = message("page");
    receive_recording_file(S(""), get(messages, page, messages_filename));
    // A page is not heard or unheard but waits for playback, so the new column takes a third value
    // here.
    EXPECT_EQ(to_std(get(messages, page, messages_new)), "to_be_played");

    // A recording listed for deletion under "record" is announced once.
    h.box.setting(SETTING_SOAP_MAILBOX_FILE, "http://127.0.0.1:9/soap");
    // A wipers row ties a file name to a Call-ID, a context and a domain; no message row exists
    // for this file.
    int wiper = create_row(wipers, false);
    set(wipers, wiper, wipers_context, S("record"), false, false);
    set(wipers, wiper, wipers_name, S("recordings/call9.wav"), false, false);
    set(wipers, wiper, wipers_info, S("cid-9"), false, false);
    set(wipers, wiper, wipers_domain, str_from_int(h.box.domain), true, false);
    receive_recording_file(S(""), S("recordings/call9.wav"));
    // Removing the row is what limits the announcement to one: a second report of the same path
    // would find nothing listed.
    EXPECT_FALSE(row_exists(wipers, wiper));
    std::string log = email_test::whole_log();
    // The log line is enough to prove the request was made, so no server has to answer. The
    // purpose in the body is the row's context, "record".
    EXPECT_NE(log.find("SOAP: File written http://127.0.0.1:9/soap"), std::string::npos);
    EXPECT_NE(log.find("<Purpose>record</Purpose>"), std::string::npos);
}
