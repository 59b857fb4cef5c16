// Golden prompt lists of the mailbox states on call control's harness: a
// mailbox account, a call object holding it, message rows and recording
// files in the test's own directory.
#include "features/mailbox/mailbox_leg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/files.h"
#include "features/mailbox/message_store.h"
#include "runtime/clock.h"
#include "store/domain_export.h"

namespace {

using namespace control_test;

// Compares the exact space-separated prompt list of a mailbox state with a golden string. SetUp
// builds a call held by extension 101 with extension 200 calling; a test then changes rows,
// settings or files and calls list() or list_with(), which put a new mailbox leg into the wanted
// state and return what mailbox_playlist builds. Inputs travel through global tables, columns of
// the call object and files under the working directory. They outlive a single list() call, so a
// test that loops over cases has to reset what an earlier case set.
class MailboxPrompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        clear_table(messages);
        ::mkdir("recordings", 0755);
        remove_directory_tree(S("recordings"));
        remove_directory_tree(S("audio_en"));
        owner = h->add_extension("101");
        caller = h->add_extension("200");
        call = h->add_call("p1@host", "<sip:200@pbx.example>", "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, call, cobjs_type, S("mailbox"), false, false);
        leg = create_leg(true, S("41"), S("p1@host"), S("<sip:200@pbx.example>"),
                         S("<sip:101@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        clear_log();
    }
    void TearDown() override { clear_table(messages); }

    // Overwrites the state directly instead of pressing the keys that lead there. A greeting of 0
    // asks for no particular greeting.
    std::string list(const char* state, int greeting = 0)
    {
        mailbox_leg* r = mailbox_leg_create(call, 0);
        r->state = S(state);
        std::string out = to_std(mailbox_playlist(*r, greeting));
        // The leg is detached before the destroy, because the same call object serves the next
        // list() of the test.
        r->call = 0;
        mailbox_leg_destroy(r);
        return out;
    }
    // Both columns are written each time, so leaving out digits clears those of an earlier call,
    // and they have to be in place before list() creates the leg. message_list takes "<row>:<seq>"
    // entries, for example "7:2" for row 7 announced as message 2.
    std::string list_with(const char* state, const char* message_list, const char* digits = "")
    {
        set(cobjs, call, cobjs_i1, S(message_list), false, false);
        set(cobjs, call, cobjs_i2, S(digits), false, false);
        return list(state);
    }
    // "true" makes a new message, "false" a saved one. The start time is counted back from the
    // virtual clock in milliseconds: the default of 3600 s gives 3600000 ms, one hour, so the
    // spoken time does not depend on the machine's clock.
    int message(const char* is_new, int64_t age_s = 3600)
    {
        int id = create_row(messages, false);
        str file = message_file_path(id, S("wav"));
        set(messages, id, messages_user, str_from_int(owner), false, false);
        set(messages, id, messages_dest, str_from_int(owner), false, false);
        set(messages, id, messages_from, S("<sip:200@pbx.example>"), false, false);
        set(messages, id, messages_to, S("<sip:101@pbx.example>"), false, false);
        set(messages, id, messages_start,
            format_sec_ms(virtual_clock::wall() - static_cast<uint64_t>(age_s) * 1000), false, false);
        set(messages, id, messages_filename, file, false, false);
        set(messages, id, messages_new, S(is_new), false, false);
        set(messages, id, messages_type, S("vmail"), true, false);
        write_file(S("RIFF...."), file);
        return id;
    }
    void account(const char* column, const char* value)
    {
        set_account_setting(owner, S(column), S(value));
    }

    // Held by pointer so that it is built in SetUp and outlives TearDown, which still clears a
    // table.
    std::unique_ptr<harness> h;
    int owner = 0, caller = 0, call = 0, leg = 0;
};

// Each case is checked in two states: "announcement", where a message can be left, and "anorec",
// where the same greeting plays without the leave prompt and the beep. With mb_enable set to "fax"
// both lists are equal and end in busy.wav, since no message is taken there either.
TEST_F(MailboxPrompts, GreetingsEndWithTheBeepOnlyWhenAMessageIsTaken)
{
    const std::string of = "$a/mb_this_is_the_mailbox_of.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav";
    const std::string leave = " $a/mb_leave_msg_after_tone.wav";
    const std::string beep = " $m/mb_beep.wav";
    std::string personal1 = "recordings/personal" + std::to_string(owner) + "-1.wav";
    std::string personal2 = "recordings/personal" + std::to_string(owner) + "-2.wav";
    std::string name_file = "recordings/name" + std::to_string(owner) + ".wav";
    // The operator offer is part of the anorec list too, and it comes before the beep so that the
    // beep stays last.
    std::string escape = " $a/mb_connect_operator.wav $a/bi_press_0.wav space20";
    static const struct {
        // Empty changes no setting; "name_file" is not a setting but makes the loop write the
        // owner's recorded name.
        const char* setting;
        const char* value;
        int greeting;
        std::string announcement;
        std::string anorec;
    } cases[] = {
        { "", "", 0, of + leave + beep, of },
        { "name_use", "false", 0, "$a/mb_you_have_reached.wav" + leave + beep,
          "$a/mb_you_have_reached.wav" },
        { "mb_enable", "fax", 0, "space50 space50 $a/busy.wav", "space50 space50 $a/busy.wav" },
        { "personal", "1", 0, personal1 + leave + beep, personal1 },
        // Greeting 2 is in the set; 3 is not and falls back to "personal".
        { "personal_greetings", "2 4", 2, personal2 + leave + beep, personal2 },
        { "personal_greetings", "2 4", 3, personal1 + leave + beep, personal1 },
        { "record_annoucement", "false", 0, personal1 + beep, personal1 },
        { "mailbox_escape", "100", 0, of + leave + escape + beep, of + escape },
        { "name_file", "", 0, "$a/mb_this_is_the_mailbox_of.wav " + name_file + leave + beep,
          "$a/mb_this_is_the_mailbox_of.wav " + name_file },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value + " greeting " +
                     std::to_string(c.greeting));
        // Settings persist between cases. Without the reset, "personal" set to "1" by the fourth
        // case would still choose the personal greeting in the "mailbox_escape" case.
        for (const char* column : { "name_use", "mb_enable", "personal", "personal_greetings",
                                    "record_annoucement", "mailbox_escape" })
            account(column, "");
        remove_file(from_std(name_file), true);
        if (std::string(c.setting) == "name_file") {
            write_file(S("RIFF"), from_std(name_file));
        } else if (*c.setting != 0) {
            account(c.setting, c.value);
        }
        // These two settings are tested on top of a personal greeting: it is the fallback for
        // greeting 3, and the recording that plays without the leave prompt.
        if (std::string(c.setting) == "personal_greetings" || std::string(c.setting) == "record_annoucement")
            account("personal", "1");
        EXPECT_EQ(list("announcement", c.greeting), c.announcement);
        EXPECT_EQ(list("anorec", c.greeting), c.anorec);
    }
}

// Rows marked "true" count as new and "false" as saved. Each expectation builds on the rows
// already added: none, then one new, then two new and three saved.
TEST_F(MailboxPrompts, CountsOfTheMailbox)
{
    EXPECT_EQ(list("read_messages"), "$a/mb_you_have.wav $a/bi_0.wav $a/mb_messages.wav space20");
    message("true");
    EXPECT_EQ(list("read_messages"), "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_message.wav");
    message("true");
    message("false");
    message("false");
    message("false");
    // With both kinds present the noun is spoken once, at the end, for both counts.
    EXPECT_EQ(list("read_messages"), "$a/mb_you_have.wav $a/bi_2.wav $a/mb_new.wav $a/mb_and.wav "
                                     "$a/bi_3.wav $a/mb_saved.wav $a/mb_messages.wav");
}

// One message is announced under four combinations of settings, each left in place for the next.
// Number, urgent mark and recording stay; the envelope of time, sender and recipient comes and
// goes between them.
TEST_F(MailboxPrompts, MessageHeaderWithAndWithoutTheEnvelope)
{
    int id = message("true");
    add_message_flag(id, S("urgent"));
    std::string file = "recordings/msg" + std::to_string(id) + ".wav";
    // The part after the colon is the spoken number: the list says 2 whatever the row id is.
    std::string entry = std::to_string(id) + ":2";
    EXPECT_EQ(list_with("read_short", entry.c_str()),
              "$a/mb_number.wav $a/bi_2.wav space5 $a/mb_marked_urgent.wav " + file);
    // The clock stands at 12:00 UTC; the message came an hour before.
    const std::string when = "$a/bi_received.wav $a/bi_today.wav $a/bi_11.wav $a/bi_oclock.wav "
                             "$a/bi_am.wav space5";
    const std::string from = "$a/bi_2.wav $a/bi_0.wav $a/bi_0.wav";
    set(domains, h->domain, domains_play_envelope, S("true"), false, false);
    EXPECT_EQ(list_with("read_short", entry.c_str()),
              "$a/mb_number.wav $a/bi_2.wav space5 " + when + " $a/bi_from.wav " + from +
                  " space5 $a/mb_marked_urgent.wav " + file);
    // Heard in another extension's mailbox call: the recipient is told too.
    set(legs, leg, legs_ext, str_from_int(caller), false, false);
    EXPECT_EQ(list_with("read_short", entry.c_str()),
              "$a/mb_number.wav $a/bi_2.wav space5 " + when + " $a/bi_from.wav " + from +
                  " space5 $a/bi_to.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav space5 "
                  "$a/mb_marked_urgent.wav " + file);
    // The account's own "false" wins over the domain.
    account("mb_play_env", "false");
    EXPECT_EQ(list_with("read_short", entry.c_str()),
              "$a/mb_number.wav $a/bi_2.wav space5 $a/mb_marked_urgent.wav " + file);
    // Without an entry there is no message to announce, and the list is empty rather than partial.
    EXPECT_EQ(list_with("read_short", ""), "");
}

// Building this list also tidies the account. Of "7 2 9", greeting 2 has a file and is offered, 7
// has a file but is dropped together with it, and 9 has no file; keys 0 and 9 offer the name
// greeting and the general one. The setting is left as "2".
TEST_F(MailboxPrompts, GreetingListDropsGreetingsThatCannotBeChosen)
{
    account("personal_greetings", "7 2 9");
    str two = personal_greeting_path(owner, S("2"));
    str seven = personal_greeting_path(owner, S("7"));
    write_file(S("RIFF"), two);
    write_file(S("RIFF"), seven);
    EXPECT_EQ(list("greet_list"),
              "$a/aa_for.wav " + to_std(two) + " $a/bi_press_2.wav space10 "
              // The owner's name "101" is a keypad string.
              "$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav "
              "$a/bi_press_0.wav space10 $a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav "
              "space50");
    EXPECT_EQ(to_std(get_account_setting(owner, S("personal_greetings"))), "2");
    EXPECT_FALSE(file_exists(seven));
    EXPECT_TRUE(file_exists(two));
}

// States whose list is fixed or depends on one setting or on the typed digits. The table runs with
// an empty message list, so next_message shows here without the call-back offer, which is checked
// separately at the end.
TEST_F(MailboxPrompts, MenusAndFixedLists)
{
    static const struct {
        const char* state;
        const char* setting;
        const char* value;
        const char* digits;
        const char* want;
    } cases[] = {
        { "menu", "", "", "",
          "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav "
          "$a/mb_main_menu4.wav $a/mb_main_menu9.wav space50" },
        { "menu", "euse", "hotel", "", "$a/mb_main_menu.wav $a/mb_main_menu1.wav space50" },
        { "full", "", "", "", "$a/mb_full.wav" },
        { "record", "", "", "", "" },
        { "annfax", "", "", "",
          "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav" },
        { "pin_verify", "", "", "12",
          "$a/mb_pin_verify1.wav $a/bi_1.wav $a/bi_2.wav $a/mb_pin_verify2.wav space20" },
        { "after_recording", "", "", "",
          "$a/mb_after_recording.wav space10 $a/mb_to_send.wav $a/bi_1.wav $a/bi_0.wav "
          "$a/bi_1.wav $a/bi_press_9.wav space20" },
        { "next_message", "", "", "",
          "$a/mb_end_of_message.wav $a/mb_to_repeat.wav $a/bi_press_4.wav space5 "
          "$a/mb_to_delete.wav $a/bi_press_7.wav space5 $a/mb_to_help.wav $a/bi_press_0.wav "
          "space20" },
        { "greet_play", "", "", "", "" },
        { "nonsense", "", "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.setting);
        account("euse", "");
        if (*c.setting != 0)
            account(c.setting, c.value);
        std::string want = c.want;
        // The path holds the account id, known at run time, so the table leaves it empty.
        if (std::string(c.state) == "greet_play")
            want = "recordings/personal" + std::to_string(owner) + "-1.wav";
        EXPECT_EQ(list_with(c.state, "", c.digits), want);
    }
    // An unknown state gives an empty list like "record" does, and the log line is what tells them
    // apart.
    EXPECT_TRUE(was_logged("Mailbox: Illegal state nonsense"));

    // A message from a number that may be called back offers key 8.
    int id = message("true");
    EXPECT_NE(list_with("next_message", (std::to_string(id) + ":1").c_str()).find(
                  "$a/mb_to_callback.wav $a/bi_press_8.wav space5"),
              std::string::npos);
}

// Offers that depend on a prompt of the call's language and on the caller.
TEST_F(MailboxPrompts, MenuAndMoveOffersFollowTheLanguageAndTheCaller)
{
    const std::string head = "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav "
                             "$a/mb_main_menu3.wav $a/mb_main_menu4.wav ";
    ::mkdir("audio_en", 0755);
    remove_file(S("audio_en/mb_enter_choice2.wav"), true);
    remove_file(S("audio_en/mb_to_mark_urgent.wav"), true);
    set(domains, h->domain, domains_code_cm, S("*54"), false, false);
    // Another extension calls: no offer to call from the mailbox.
    EXPECT_EQ(list("menu"), head + "$a/mb_main_menu9.wav space50");
    // The owner calls from one of the mailbox's cell phones.
    clear_table(cells);
    int c = create_row(cells, false);
    set(cells, c, cells_user, str_from_int(owner), false, false);
    set(cells, c, cells_number, S("+4930555123"), false, false);
    set(cobjs, call, cobjs_from, S("<sip:+4930555123@carrier.example>"), false, false);
    // Both conditions hold from here on: the prompt file exists and the caller is one of the
    // owner's cell phones.
    write_file(S("RIFF"), S("audio_en/mb_enter_choice2.wav"));
    EXPECT_EQ(list("menu"), head + "$a/mb_enter_choice2.wav $a/bi_press_5.wav $a/ex_call_vpa.wav "
                                   "$a/bi_press_8.wav $a/mb_main_menu9.wav space50");
    // A language whose folder name could leave the working directory has
    // no prompts.
    set(cobjs, call, cobjs_lang, S("../en"), false, false);
    // The prompt file is still there, so the language alone makes the offer disappear.
    EXPECT_EQ(list("menu").find("mb_enter_choice2"), std::string::npos);
    set(cobjs, call, cobjs_lang, str(), false, false);

    // For move_mb2 the message in hand is given through i4, not through the message list.
    int id = message("true");
    set(cobjs, call, cobjs_i4, str_from_int(id), false, false);
    EXPECT_EQ(list("move_mb2"), "$a/mb_move.wav $a/bi_press_1.wav $a/mb_copy.wav $a/bi_press_2.wav "
                                "$a/mb_to_comment.wav $a/bi_press_3.wav space20");
    set(messages, id, messages_type, S("msg"), false, false);
    write_file(S("RIFF"), S("audio_en/mb_to_mark_urgent.wav"));
    // A composed message of type "msg" loses the comment offer and gets the urgent one under key
    // 4, once its prompt exists.
    EXPECT_EQ(list("move_mb2"), "$a/mb_move.wav $a/bi_press_1.wav $a/mb_copy.wav $a/bi_press_2.wav "
                                "$a/mb_to_mark_urgent.wav $a/bi_press_4.wav space20");
}

} // namespace
