// The callers' paths through the groups: a conference room with a PIN and
// its joining and leaving tones, and an agent group's queue and the agent's
// log-in (tests/voice_paths_fixture.h).
#include "tests/voice_paths_fixture.h"

using namespace voice_paths;

// (5) A conference room with a PIN: the welcome, the PIN asked for, the
// count of who is there. (8) The first member hears the joining tone when
// the second comes in and the leaving tone when it goes.
TEST_F(VoicePaths, ConferencePinCountsAndTheJoiningAndLeavingTones)
{
    pid_t first = walk("first_member", "104", "700",
                       "hear:co_welcome_conference,hear:co_enter_pin,key:1234#,hear:co_right_pin,hear:co_only_one,"
                       "hear:dingdong,hear:dongding,bye");
    ASSERT_TRUE(wait_until([&] { return out_of("first_member").find("heard co_only_one") != std::string::npos; },
                           60000))
        << out_of("first_member") << err;
    pid_t second = walk("second_member", "105", "700",
                        "hear:co_welcome_conference,hear:co_enter_pin,key:56#,hear:co_right_pin,hear:co_there_is,"
                        "talk:2,bye");
    int status = 0;
    finish(second, status);
    EXPECT_EQ(status, 0) << out_of("second_member") << err;
    finish(first, status);
    EXPECT_EQ(status, 0) << out_of("first_member") << err;
}

// (7) An agent group: the caller queued hears the group's welcome and its
// position; the agent logs in by its star code, hears it confirmed, and
// its phone gets the queued call.
TEST_F(VoicePaths, QueuedCallerGoesToTheAgentWhoLogsIn)
{
    pid_t phone104 = ringing_phone("104", "call_uas.xml");
    pid_t caller = walk("queued", "105", "600", "hear:acd_welcome,hear:pb_there_are,talk:20,bye");
    ASSERT_TRUE(wait_until([&] { return out_of("queued").find("heard pb_there_are") != std::string::npos; }, 60000))
        << out_of("queued") << err;
    // A member starts logged in: out first, then in again.
    pid_t agent = walk("agent_out", "104", "*65", "hear:code_agent_logout,bye");
    int status = 0;
    finish(agent, status);
    EXPECT_EQ(status, 0) << out_of("agent_out") << err;
    agent = walk("agent", "104", "*64", "hear:code_agent_login,bye");
    finish(agent, status);
    EXPECT_EQ(status, 0) << out_of("agent") << err;
    EXPECT_TRUE(wait_until([&] { return read_whole(dir + "/ring104.msg").find("INVITE sip:104@") != std::string::npos; },
                           30000))
        << read_whole(dir + "/ring104.msg") << err;
    finish(caller, status);
    EXPECT_EQ(status, 0) << out_of("queued") << err;
    exit_code_within(phone104, 30000, guard);
}

