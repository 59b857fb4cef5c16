// The mailbox keypad, the message menu and the message-waiting state on
// call control's harness: keys handed in through the registry's DTMF
// handler, the state read back from the call object, commands from the
// inbox recorder.
#include "features/mailbox/mailbox_leg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "config/config_hooks.h"
#include "core/files.h"
#include "core/shell_test_util.h"
#include "features/mailbox/message_store.h"
#include "features/mailbox/message_waiting.h"
#include "runtime/clock.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

// Drives the mailbox through its registered call service and checks what each event leaves behind.
// The fixture sets up extension 101 as the owner, one call of type mailbox and the caller's leg.
// Every key builds a view from the call's columns, hands it to the DTMF handler and destroys it,
// so nothing but the stored columns carries over from one key to the next. Tests usually set a
// state, press keys, then read columns, messages, settings, queued commands or the log. The later
// ones call message copying, message-waiting and feature-event functions directly, without keys.
class MailboxKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        clear_table(messages);
        ::mkdir("recordings", 0755);
        // Message files are named from row ids, so a file left by an earlier test could carry the
        // name of a new message's file. The directory is created before the removal as well, so
        // that there is one to remove on a first run.
        remove_directory_tree(S("recordings"));
        ::mkdir("recordings", 0755);
        // The defaults go in before mailbox_install, which sets mailbox_set_diversion in this same
        // table; the other order would wipe that entry.
        dial_service_hooks = dial_service_defaults();
        mailbox_install();
        owner = h->add_extension("101");
        call = h->add_call("mb1@host", "<sip:200@pbx.example>", "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, call, cobjs_type, S("mailbox"), false, false);
        // key() passes leg 0, so the record takes its leg from the call's leg column; that is why
        // the new leg is stored there below.
        leg = create_leg(true, S("51"), S("leg-cid@phone"), S("<sip:200@pbx.example>"),
                         S("<sip:101@pbx.example>"), call, false);
        set(legs, leg, legs_source, S("udp:192.0.2.7:5060"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Reading the commands also empties the queue. Together with clear_log this leaves a test
        // with its own output alone, not that of the setup.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        dial_service_hooks = dial_service_defaults();
        // The hook installed by the summary test counts through a pointer to a local variable of
        // that test, so it must not outlive the test.
        config_hooks.notify_new_voicemail = nullptr;
        clear_table(messages);
    }

    // One complete keypad event. The changes reach the call's columns in destroy, so a test can
    // read them as soon as this returns.
    void key(const char* text)
    {
        const call_service* s = call_service_of(S("mailbox"));
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        s->on_dtmf(v, S(text), 0);
        s->destroy(v);
    }
    // Sends one event per character, because a text of several characters is not taken as a key.
    // Each character therefore meets the state the one before it stored.
    void keys(const char* text)
    {
        for (const char* p = text; *p != 0; p++) {
            char one[2] = { *p, 0 };
            key(one);
        }
    }
    // Writes the state column directly instead of entering the state, so no prompt or timer is
    // started here. The digits are replaced too, by default with nothing, so that a half-typed
    // entry from an earlier table row cannot leak into the next.
    void in_state(const char* state, const char* digits = "")
    {
        set(cobjs, call, cobjs_is, S(state), false, false);
        set(cobjs, call, cobjs_i2, S(digits), false, false);
    }
    std::string state() { return cell(cobjs, call, cobjs_is); }
    std::string digits() { return cell(cobjs, call, cobjs_i2); }
    std::string log_text()
    {
        std::string out;
        for (const std::string& line : logged_lines())
            out += line + "\n";
        return out;
    }
    // Adds an unheard voicemail with its file. Rows given the same callid count as copies of one
    // message; an empty callid ties the row to no other.
    int voicemail(int account, const char* callid, const char* content = "RIFF....")
    {
        int id = create_row(messages, false);
        set(messages, id, messages_user, str_from_int(account), false, false);
        set(messages, id, messages_start, format_sec_ms(virtual_clock::wall()), false, false);
        set(messages, id, messages_filename, message_file_path(id, S("wav")), false, false);
        set(messages, id, messages_new, S("true"), false, false);
        set(messages, id, messages_callid, S(callid), false, false);
        set(messages, id, messages_from, S("<sip:200@pbx.example>"), false, false);
        set(messages, id, messages_type, S("vmail"), true, false);
        write_file(S(content), message_file_path(id, S("wav")));
        return id;
    }
    // The stored summary, such as "2/0 (0/0)": the first pair counts new and heard messages.
    std::string indicator(int account) { return to_std(get_account_setting(account, S("vm_indicator"))); }

    std::unique_ptr<harness> h;
    int owner = 0, call = 0, leg = 0;
};

TEST_F(MailboxKeys, OnlyOneCharacterIsAKey)
{
    in_state("menu");
    key("12");
    EXPECT_EQ(state(), "menu");
    EXPECT_NE(log_text().find("Received unknown DTMF 12"), std::string::npos) << log_text();
    EXPECT_TRUE(armed_callbacks(call).empty()) << "the inactivity timer is not re-armed";
    key("1");
    EXPECT_EQ(state(), "read_messages");
    // Comparing the whole list also shows that the key leaves a single timer behind, not a second
    // one beside it.
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "inactive 300" });
}

TEST_F(MailboxKeys, FaxKeysSwitchTheGreetingToReception)
{
    static const struct {
        const char* state;
        const char* key;
        bool reception;
    } rows[] = {
        { "announcement", "f", false }, // lower case is the fax tone too
        { "anorec", "F", false },
        { "annfax", "G", true }, // T.38 offered: reception at once
        { "full", "G", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.key);
        in_state(r.state);
        // Drops commands queued by the previous row, so that a T.38 start found below can come
        // from this key alone.
        h->commands();
        key(r.key);
        EXPECT_EQ(state(), "fax");
        bool started = false;
        for (const auto& p : h->commands())
            started = started || p.code == WIRE_START_T38;
        EXPECT_EQ(started, r.reception);
    }
}

TEST_F(MailboxKeys, WrongPinsEndTheCallAfterTheDomainsLimit)
{
    set_account_setting(owner, S("mb_pin"), S("1234"));
    // An empty limit and "0" both act as three, the same as an explicit "3".
    for (const char* limit : { "3", "", "0" }) {
        SCOPED_TRACE(std::string("mb_fail_count '") + limit + "'");
        set(domains, h->domain, domains_mb_fail_count, S(limit), false, false);
        set(cobjs, call, cobjs_i6, str(), false, false);
        // The previous pass ended with a "failed" line in the log, which would break the check
        // below that no such line exists yet.
        clear_log();
        in_state("wait_pin");
        // Three digits of a four-digit PIN; the "9" in the loop completes 9999 and triggers the
        // comparison. From the second attempt on the entry is 1999, since the "1" that leaves
        // wrong_pin already counts as its first digit.
        keys("999");
        for (int attempt = 1; attempt <= 3; attempt++) {
            key("9");
            EXPECT_EQ(state(), "wrong_pin") << attempt;
            key("1"); // wrong_pin: the digit starts the next attempt
            EXPECT_EQ(state(), "wait_pin");
            EXPECT_EQ(digits(), "1");
            keys("99");
        }
        EXPECT_EQ(log_text().find("failed"), std::string::npos);
        // The fourth wrong PIN. Three failures are tolerated with a return to wrong_pin, and the
        // next one ends the call, with the log naming the limit of 3.
        key("9");
        std::string want = "User 101@pbx.example failed 3 times trying to access the mailbox. Hangup cobj " +
                           std::to_string(call);
        EXPECT_NE(log_text().find(want), std::string::npos) << log_text();
        EXPECT_EQ(to_int(get(cobjs, call, cobjs_i6)), 0) << "the count starts again";
    }
}

TEST_F(MailboxKeys, PinIsComparedAtHashOrAtItsLength)
{
    set_account_setting(owner, S("mb_pin"), S("1234"));
    // With a four-digit PIN, "12#" is compared early because of the hash, "1235" is compared on
    // its fourth digit without one, and "123" keeps waiting. In "1*1234" the star discards the
    // first "1", so the last four digits match.
    static const struct {
        const char* keys;
        const char* want;
    } rows[] = {
        { "12#", "wrong_pin" },
        { "1235", "wrong_pin" },
        { "123", "wait_pin" },
        { "1*1234", "menu" }, // "*" starts over
        { "1234", "menu" },   // no new message: the menu
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys);
        in_state("wait_pin");
        keys(r.keys);
        EXPECT_EQ(state(), r.want);
    }
    // With an unheard message the right PIN leads to the messages instead of the menu. Starting
    // from ask_pin also shows that digits are accepted there as in wait_pin.
    voicemail(owner, "");
    in_state("ask_pin");
    keys("1234");
    EXPECT_EQ(state(), "read_messages");
}

TEST_F(MailboxKeys, StarCodeEntryTakesTheRecordingCodesStar)
{
    set(domains, h->domain, domains_code_rec, S("*97"), false, false);
    in_state("menu");
    key("*");
    EXPECT_EQ(state(), "starcode");
    // When the second star arrives the digits are "*97", the domain's recording code, so the star
    // is added to them. The third star finds "*97*", which is not that code, and returns to the
    // menu.
    keys("97*");
    EXPECT_EQ(digits(), "*97*");
    EXPECT_EQ(state(), "starcode");
    key("*");
    EXPECT_EQ(state(), "menu") << "a star anywhere else goes back";
}

TEST_F(MailboxKeys, NewPinHasTheDomainsLengthAndIsStoredOnConfirm)
{
    set_account_setting(owner, S("mb_pin"), S("1234"));
    set(domains, h->domain, domains_mb_pinsize, S("6"), false, false);
    in_state("pin_greet");
    keys("12345");
    EXPECT_EQ(state(), "pin_enter");
    // Five digits are short of the required six, so the hash does not end the entry; the following
    // "6" does, by completing the length.
    key("#");
    EXPECT_EQ(state(), "pin_enter");
    key("6");
    EXPECT_EQ(state(), "pin_verify");
    // Leaving at the verify step must keep the old PIN, as nothing is stored before the
    // confirmation.
    key("*");
    EXPECT_EQ(to_std(get_account_setting(owner, S("mb_pin"))), "1234");
    in_state("pin_greet");
    // The first six digits form the new PIN 654321, and the seventh key, "1", confirms it in
    // pin_verify.
    keys("6543211");
    EXPECT_EQ(state(), "menu");
    EXPECT_EQ(to_std(get_account_setting(owner, S("mb_pin"))), "654321");
}

TEST_F(MailboxKeys, GreetingSelectionOnlyTakesRecordedGreetings)
{
    set_account_setting(owner, S("personal_greetings"), S("1 2"));
    in_state("greet_list");
    // Greeting 3 is not in the recorded list "1 2", so the key changes nothing and the selection
    // stays open.
    key("3");
    EXPECT_EQ(state(), "greet_list");
    key("2");
    EXPECT_EQ(state(), "menu");
    EXPECT_EQ(to_std(get_account_setting(owner, S("personal"))), "2");
    in_state("greet_list");
    // Key 9 selects no personal greeting: it empties the choice made above and turns the use of
    // the recorded name off.
    key("9");
    EXPECT_EQ(to_std(get_account_setting(owner, S("personal"))), "");
    EXPECT_EQ(to_std(get_account_setting(owner, S("name_use"))), "false");
}

TEST_F(MailboxKeys, SpeedKeysStepAsDecimalText)
{
    int m = voicemail(owner, "");
    set(cobjs, call, cobjs_i1, str_from_int(m) + S(":1"), false, false);
    in_state("read_short");
    set(cobjs, call, cobjs_i5, S("1"), false, false);
    h->commands();
    // The rows depend on their order, each starting from the speed the one before it stored. From
    // "1", key 1 gives -1 and then -2; key 3 jumps from -2 to 2 and then goes to 3; key 2 returns
    // from 3 to 1, then switches between 0 and 1.
    static const struct {
        const char* key;
        const char* want;
    } rows[] = { { "1", "-1" }, { "1", "-2" }, { "3", "2" }, { "3", "3" },
                 { "2", "1" },  { "2", "0" },  { "2", "1" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " -> " + r.want);
        key(r.key);
        EXPECT_EQ(cell(cobjs, call, cobjs_i5), r.want);
        auto sent = h->commands();
        // One key queues exactly one command. The check also guards the index below, which needs
        // an element to read.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, WIRE_SET_PLAYBACK_SPEED);
    }
    in_state("next_message");
    key("1");
    EXPECT_TRUE(h->commands().empty()) << "nothing plays in next_message";
}

TEST_F(MailboxKeys, DeleteReachesTheCopiesAndTheirLamps)
{
    int second = h->add_extension("102");
    int third = h->add_extension("103");
    int mine = voicemail(owner, "call-1");
    int a = voicemail(second, "call-1");
    int b = voicemail(third, "call-1");
    int other = voicemail(third, "call-2");
    // Stores the starting summaries, so that the values read after the deletion show a real
    // change. Extension 103 holds call-1 and call-2, hence two new messages.
    update_mwi_state(second);
    update_mwi_state(third);
    EXPECT_EQ(indicator(third), "2/0 (0/0)");
    set(cobjs, call, cobjs_i1, str_from_int(mine) + S(":1"), false, false);
    in_state("read_short");
    key("7");
    EXPECT_EQ(state(), "message_deleted");
    EXPECT_FALSE(row_exists(messages, a));
    EXPECT_FALSE(row_exists(messages, b));
    EXPECT_TRUE(row_exists(messages, other));
    EXPECT_TRUE(has_message_flag(mine, S("deleted"))) << "the owner's row goes when the owner leaves";
    EXPECT_EQ(indicator(second), "0/0 (0/0)");
    // Extension 103 loses the call-1 copy and keeps call-2, so its count drops from 2 to 1, while
    // 102 had the one message and goes to 0.
    EXPECT_EQ(indicator(third), "1/0 (0/0)");
}

TEST_F(MailboxKeys, SaveMarksTheMessageHeardWithOrWithoutCopies)
{
    int second = h->add_extension("102");
    int alone = voicemail(owner, "");
    int shared = voicemail(owner, "call-9");
    int copy = voicemail(second, "call-9");
    set(cobjs, call, cobjs_i1, str_from_int(alone) + S(":1 ") + str_from_int(shared) + S(":2"), false, false);
    in_state("read_short");
    // The list holds two entries. The first save drops "alone" and moves on to "shared", staying
    // in read_short; the second empties the list and so ends in the menu.
    key("9");
    EXPECT_EQ(cell(messages, alone, messages_new), "false") << "no callid: the row itself";
    EXPECT_EQ(state(), "read_short");
    key("9");
    EXPECT_EQ(cell(messages, shared, messages_new), "false");
    EXPECT_EQ(cell(messages, copy, messages_new), "false");
    EXPECT_EQ(indicator(owner), "0/2 (0/0)");
    EXPECT_EQ(indicator(second), "0/1 (0/0)");
    EXPECT_EQ(state(), "menu");
}

TEST_F(MailboxKeys, CopyToAGroupLandsOncePerExtension)
{
    int second = h->add_extension("102");
    int third = h->add_extension("103");
    // 102 is listed twice and 999 has no account here: the repeat must not give a second copy, and
    // the unknown agent must not stop the others.
    int group = h->add_account("300", "acds");
    set(acds, to_int(get(users, group, users_id)), acds_all_agents, S("102 103 102 999"), false, false);
    int source = voicemail(owner, "call-5", "RIFF\x01\x02 audio bytes");
    set(cobjs, call, cobjs_i1, str_from_int(source) + S(":1"), false, false);
    EXPECT_TRUE(send_message_copies(group, owner, source, S("300")));
    for (int target : { second, third }) {
        SCOPED_TRACE(target);
        int n = 0, row = 0;
        // Finds the target's rows by trying ids 1 to 99; a test that creates more rows than that
        // needs a wider range.
        for (int id = 1; id < 100; id++)
            if (row_exists(messages, id) && to_int(get(messages, id, messages_user)) == target) {
                n++;
                row = id;
            }
        ASSERT_EQ(n, 1);
        // A copy sent on by hand does not keep the source's callid, so deleting or saving the
        // source later does not reach it.
        EXPECT_EQ(cell(messages, row, messages_callid), "");
        EXPECT_EQ(cell(messages, row, messages_type), "vmail");
        // cmp prints nothing for equal files and fails for different ones, so "same" appears only
        // when the audio was copied byte for byte.
        EXPECT_EQ(run("cmp '" + cell(messages, source, messages_filename) + "' '" +
                      cell(messages, row, messages_filename) + "' && echo same"),
                  "same\n");
        EXPECT_EQ(indicator(target), "1/0 (0/0)");
    }
    int empty_group = h->add_account("301", "acds");
    EXPECT_FALSE(send_message_copies(empty_group, owner, source, S("301")));
}

TEST_F(MailboxKeys, SummaryIsStoredOnlyWhenItChanges)
{
    int notified = 0;
    // The lambda has no captures, so it reaches the local count through this static pointer.
    static int* counter = nullptr;
    counter = &notified;
    config_hooks.notify_new_voicemail = [](int, int) { (*counter)++; };
    voicemail(owner, "");
    update_mwi_state(owner);
    EXPECT_EQ(indicator(owner), "1/0 (0/0)");
    EXPECT_EQ(notified, 1);
    EXPECT_NE(log_text().find("MWI state 1/0 (0/0) on user 101@pbx.example changed"), std::string::npos);
    // The messages have not changed since the first call, so the summary comes out the same and
    // the hook must stay silent; the log still records the check.
    update_mwi_state(owner);
    EXPECT_EQ(notified, 1);
    EXPECT_NE(log_text().find("Nothing changed in the MWI state 1/0 (0/0) on user 101@pbx.example"),
              std::string::npos);
}

TEST_F(MailboxKeys, MessageSummaryBodyFollowsTheStoredIndicator)
{
    set(domains, h->domain, domains_mb_prefix, S("vm"), false, false);
    // The yes or no follows the new messages: "0/1 (0/0)" has one heard message and still says no.
    // An empty indicator leaves out the Voice-Message line altogether, and the domain's prefix
    // "vm" turns account 101 into vm101.
    static const struct {
        const char* indicator;
        const char* want;
    } rows[] = {
        { "", "Messages-Waiting: no\r\nMessage-Account: sip:vm101@pbx.example\r\n" },
        { "0/1 (0/0)", "Messages-Waiting: no\r\nMessage-Account: sip:vm101@pbx.example\r\n"
                       "Voice-Message: 0/1 (0/0)\r\n" },
        { "2/0 (1/0)", "Messages-Waiting: yes\r\nMessage-Account: sip:vm101@pbx.example\r\n"
                       "Voice-Message: 2/0 (1/0)\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.indicator);
        set_account_setting(owner, S("vm_indicator"), S(r.indicator));
        EXPECT_EQ(to_std(mwi_notify_body(owner)), r.want);
    }
}

TEST_F(MailboxKeys, FeatureEventsParseAsFourXmlParts)
{
    set_account_setting(owner, S("cfb"), S("200"));
    set(domains, h->domain, domains_cfn_timeout, S("30"), false, false);
    str type;
    // A single requested event gives a bare XML body with its own content type, not a multipart
    // one.
    str one = feature_event_body(owner, 0, 0, 1, 0, type);
    EXPECT_EQ(to_std(type), "application/x-as-feature-event+xml");
    EXPECT_NE(to_std(one).find("<forwardingType>forwardBusy</forwardingType>\r\n<forwardStatus>true"),
              std::string::npos)
        << to_std(one);
    str body = feature_event_body(owner, 1, 1, 1, 1, type);
    // The type returned by the second call describes the multipart body, so it is put in front as
    // a mail header; the parser needs it to split the body into its parts.
    std::string mail = "Content-Type: " + to_std(type) + "\r\n\r\n" + to_std(body);
    write_file(from_std(mail), S("feature_event.txt"));
    std::string parsed = run(
        "python3 -c 'import email,sys,xml.dom.minidom as m\n"
        "msg=email.message_from_bytes(open(\"feature_event.txt\",\"rb\").read())\n"
        "for p in msg.get_payload():\n"
        "  d=m.parseString(p.get_payload().encode()).documentElement\n"
        "  t=d.getElementsByTagName(\"forwardingType\")\n"
        "  r=d.getElementsByTagName(\"ringCount\")\n"
        "  print(p.get_content_type(),d.tagName,t[0].firstChild.data if t else \"-\","
        "r[0].firstChild.data if r else \"-\")'");
    EXPECT_EQ(parsed, "application/x-as-feature-event+xml DoNotDisturbEvent - -\n"
                      "application/x-as-feature-event+xml ForwardingEvent forwardImmediate -\n"
                      "application/x-as-feature-event+xml ForwardingEvent forwardBusy -\n"
                      "application/x-as-feature-event+xml ForwardingEvent forwardNoAns 6\n");
    // Rings are seconds divided by five, rounded to the nearest: 12 is 2.4 and gives 2, 13 is 2.6
    // and gives 3. Empty or non-numeric text gives 0.
    static const struct {
        const char* seconds;
        int rings;
    } rows[] = { { "20", 4 }, { "12", 2 }, { "13", 3 }, { "", 0 }, { "x", 0 }, { "30", 6 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(feature_ring_count(S(r.seconds)), r.rings);
    }
}

} // namespace
