// The callers' paths through the mailbox: the unanswered and the busy call
// to the offer and the message, the owner's menu, the first use without a
// PIN, and the unanswered call in German (tests/voice_paths_fixture.h).
#include "tests/voice_paths_fixture.h"

using namespace voice_paths;


// (1) Nobody answers 101: the caller hears the offer with its keys, takes
// the mailbox with 2, hears the greeting and the beep, talks; the message
// is stored with its file and 101's lamp goes on. (3) Then 101 calls *97:
// the PIN, the count of new messages, the message, its options; 7 deletes
// it, and the lamp goes off when 101 hangs up. Meanwhile 100, whose mailbox
// has no PIN, calls its own for the first time: asked for its name, it goes
// on without one by the key the prompt names.
TEST_F(VoicePaths, NoAnswerLeavesAMessageThatTheOwnerHearsAndDeletes)
{
    start_watcher(2);
    pid_t phone = ringing_phone();
    // (4) Meanwhile 102 calls the auto attendant and dials 103 by number.
    pid_t phone103 = ringing_phone("103");
    pid_t attendant = walk("attendant", "102", "500",
                           "hear:aa_welcome_auto,hear:aa_enter_extension_number,key:103,hear:ringback,bye");
    pid_t caller = walk("unanswered", "100", "101",
                        "hear:aa_no_answer,hear:aa_receive_callback,hear:aa_leave_message,key:2,"
                        "hear:mb_this_is_the_mailbox_of,hear:mb_leave_msg_after_tone,hear:mb_beep,talk:3,bye");
    int status = 0;
    finish(caller, status);
    EXPECT_EQ(status, 0) << out_of("unanswered") << err;
    EXPECT_EQ(exit_code_within(phone, 60000, guard), 0) << read_whole(dir + "/ring101.out");
    finish(attendant, status);
    EXPECT_EQ(status, 0) << out_of("attendant") << err;
    EXPECT_EQ(exit_code_within(phone103, 60000, guard), 0) << read_whole(dir + "/ring103.out");
    EXPECT_NE(read_whole(dir + "/ring103.msg").find("INVITE sip:103@"), std::string::npos)
        << read_whole(dir + "/ring103.msg");

    std::vector<std::string> rows;
    ASSERT_TRUE(wait_until([&] {
        rows = messages_of_101();
        return !rows.empty() && column_of(rows[0], "type") == "vmail";
    })) << err;
    std::string file = column_of(rows[0], "filename");
    EXPECT_TRUE(wait_until([&] { return size_of(dir + "/" + file) > 8000; })) << file;
    EXPECT_TRUE(wait_until([&] {
        auto n = notifies();
        return n.size() >= 2 && n[1].find("Messages-Waiting: yes") != std::string::npos;
    })) << read_whole(dir + "/watcher.msg");

    // 100's first use without a PIN: the name is asked for, and the key the
    // prompt names (2) goes on to the menu without one.
    pid_t first_use = walk("first_use", "100", "*97",
                           "hear:mb_no_name_ask1,hear:mb_no_name_ask2,hear:mb_no_name_ask3,key:2,hear:mb_main_menu,"
                           "hear:mb_main_menu1,bye");
    pid_t owner = walk("owner", "101", "*97",
                       "hear:ex_enter_access_code,key:4728,hear:mb_you_have,hear:mb_new,hear:mb_message,"
                       "hear:mb_number,hear:mb_end_of_message,hear:mb_to_repeat,hear:mb_to_delete,key:7,hear:mb_message_deleted,"
                       "hear:mb_main_menu,hear:mb_main_menu1,bye");
    finish(owner, status);
    EXPECT_EQ(status, 0) << out_of("owner") << err;
    finish(first_use, status);
    EXPECT_EQ(status, 0) << out_of("first_use") << err;
    EXPECT_TRUE(wait_until([&] { return column_of(read_whole(dir + "/extensions/1.xml"), "name_use") == "false"; }))
        << read_whole(dir + "/extensions/1.xml");
    EXPECT_TRUE(wait_until([&] {
        auto n = notifies();
        return n.size() >= 3 && n[2].find("Messages-Waiting: no") != std::string::npos;
    })) << read_whole(dir + "/watcher.msg");
    EXPECT_TRUE(wait_until([&] { return messages_of_101().empty(); })) << err;
}

// A domain whose audio language is German: the unanswered call's offer,
// the mailbox greeting and the beep are the German prompts (audio_de), the
// ringback the German tone, and key 2 still leaves the message.
TEST_F(VoicePathsGerman, NoAnswerOfferAndGreetingInGerman)
{
    if (access((dir + "/audio_de/aa_no_answer.wav").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no German prompts in the build's voice";
    pid_t phone = ringing_phone();
    pid_t caller = walk("unanswered_de", "100", "101",
                        "hear:" + dir + "/audio_de/ringback.wav,hear:" + dir + "/audio_de/aa_no_answer.wav,"
                        "hear:" + dir + "/audio_de/aa_leave_message.wav,key:2,"
                        "hear:" + dir + "/audio_de/mb_this_is_the_mailbox_of.wav,"
                        "hear:" + dir + "/audio_de/mb_leave_msg_after_tone.wav,hear:mb_beep,talk:2,bye");
    int status = 0;
    finish(caller, status);
    EXPECT_EQ(status, 0) << out_of("unanswered_de") << err;
    EXPECT_EQ(exit_code_within(phone, 60000, guard), 0) << read_whole(dir + "/ring101.out");
    EXPECT_TRUE(wait_until([&] {
        auto rows = messages_of_101();
        return !rows.empty() && column_of(rows[0], "type") == "vmail";
    })) << err;
}

// (2) 101 is in a call (a conference) when 100 calls it, and its phone
// refuses the second call: the caller hears that the extension is busy and
// the same offer, and 2 leaves the message.
TEST_F(VoicePaths, BusyExtensionOffersTheSameChoices)
{
    pid_t phone = ringing_phone("101", "attendant_callee_refuses.xml");
    pid_t in_call = walk("in_call", "101", "700",
                         "hear:co_welcome_conference,hear:co_enter_pin,key:56#,hear:co_right_pin,talk:40,bye");
    ASSERT_TRUE(wait_until([&] { return out_of("in_call").find("heard co_right_pin") != std::string::npos; }, 60000))
        << out_of("in_call") << err;
    pid_t caller = walk("busy", "100", "101",
                        "hear:aa_busy_callback,hear:aa_receive_callback,hear:aa_leave_message,key:2,"
                        "hear:mb_this_is_the_mailbox_of,hear:mb_leave_msg_after_tone,hear:mb_beep,talk:2,bye");
    int status = 0;
    finish(caller, status);
    EXPECT_EQ(status, 0) << out_of("busy") << err;
    EXPECT_TRUE(wait_until([&] {
        auto rows = messages_of_101();
        return !rows.empty() && column_of(rows[0], "type") == "vmail";
    })) << err;
    finish(in_call, status);
    EXPECT_EQ(status, 0) << out_of("in_call") << err;
    exit_code_within(phone, 30000, guard);
}
