// The web's recording commands on a call made in the tables: the rows
// they change, the commands posted to the server side and the lines
// logged, per command.
#include "web/server/recording_control.h"

#include <gtest/gtest.h>

#include "calls/messaging/messaging_test_util.h"
#include "calls/recording_entry.h"
#include "calls/web_services.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"

namespace {

using messaging_test::inbox_recorder;
using web_test::WebTest;

// Runs the recording commands against a two-leg call built directly in the tables, then checks
// rows, posted commands and log lines. The fixture installs its own leg lookup in
// web_service_hooks, so the code under test finds the user's leg through the same rows the fixture
// wrote. Posted commands are turned into short strings, which lets a test compare a whole sequence
// at once. Each test takes them after a command, before issuing the next one it wants to tell
// apart.
str S(const std::string& text) { return from_std(text); }

// Returns the first matching row, or -1 for an account without a connected leg, which the code
// under test treats as nothing to do.
int first_connected_leg(int account)
{
    for (int leg : find_rows2(legs, legs_ext.name, str_from_int(account), legs_state.name, S("connected")))
        return leg;
    return -1;
}

// Builds one JSON object; callers add the brackets and commas of the list. The id differs by kind,
// "tape" for automatic and "record" otherwise, so the tag of a stop shows which entry it came
// from. The file name is inserted unescaped and must hold no quotes.
std::string recording(const char* file, bool automatic)
{
    return std::string("{\"id\":\"") + (automatic ? "tape" : "record") + "\",\"filename\":\"" + file +
           "\",\"codec\":\"wav\",\"automatic\":" + (automatic ? "true" : "false") +
           ",\"extension\":0,\"group\":0,\"start\":\"\",\"duration\":\"\"}";
}

// The user's leg starts with mode "rec" and one recording of its own. The other leg starts with no
// mode and one recording of each kind, so abort has to split a mixed list.
class RecordingControl : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Saved after the base setup, so the teardown brings back the hooks as the base left them.
        saved = web_service_hooks;
        web_service_hooks.connected_leg_of_account = first_connected_leg;
        user = account("100");
        far = account("101");
        // Must come before the legs, since leg() writes this row number into legs_ref, the value
        // that ties both legs together.
        call = create_row(cobjs, false);
        mine = leg(user, "connected", "[" + recording("recordings/a.wav", false) + "]", "rec");
        theirs = leg(far, "connected",
                     "[" + recording("recordings/b.wav", false) + "," + recording("recordings/c.wav", true) + "]", "");
    }
    void TearDown() override
    {
        // Restored before the base teardown, which then no longer sees the test's lookup.
        web_service_hooks = saved;
        WebTest::TearDown();
    }
    // The id is "p" plus the row number, so row 7 is "p7" and a test can rebuild it from the row
    // alone.
    int leg(int account, const char* state, const std::string& reci, const char* rm)
    {
        int row = create_row(legs, false);
        set(legs, row, legs_ref, str_from_int(call), false, false);
        set(legs, row, legs_ext, str_from_int(account), false, false);
        set(legs, row, legs_id, S("p" + std::to_string(row)), false, false);
        set(legs, row, legs_state, S(state), false, false);
        set(legs, row, legs_reci, S(reci), false, false);
        set(legs, row, legs_rm, S(rm), false, false);
        return row;
    }
    // The posted commands as "mute p1 <on>", "stop p1 <tag>", "delete <path>".
    std::vector<std::string> posted(inbox_recorder& r)
    {
        r.drain();
        std::vector<std::string> out;
        for (const auto& p : r.take_commands()) {
            // Looking up an absent field yields an empty string, so a stop without a target prints
            // as "[]".
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == WIRE_SET_MUTE_RECORDING)
                out.push_back("mute " + f[MUTE_RECORDING_LEG] + " " + f[MUTE_RECORDING_ON]);
            else if (p.code == WIRE_SET_RECORDING)
                out.push_back("stop " + f[SET_RECORDING_LEG] + " " + f[SET_RECORDING_TAG] + " [" +
                              f[SET_RECORDING_TARGET] + "]");
            else if (p.code == WIRE_DELETE_FILE)
                out.push_back("delete " + f[DELETE_FILE_PATH]);
            else
                out.push_back(messaging_test::describe(p));
        }
        return out;
    }
    std::string rm(int row) { return to_std(get(legs, row, legs_rm)); }

    web_services saved;
    int user = 0, far = 0, call = 0, mine = 0, theirs = 0;
};

TEST_F(RecordingControl, MuteTwiceThenUnmute)
{
    inbox_recorder r(false);
    std::string p_mine = "p" + std::to_string(mine), p_theirs = "p" + std::to_string(theirs);
    web_recording_control(user, S("mute"));
    std::vector<std::string> first = posted(r);
    ASSERT_EQ(first.size(), 2u);
    // "mute " is 5 characters, so for "p7" the first 7 are compared and the on value after them is
    // left out.
    EXPECT_EQ(first[0].substr(0, 5 + p_mine.size()), "mute " + p_mine);
    EXPECT_EQ(first[1].substr(0, 5 + p_theirs.size()), "mute " + p_theirs);
    web_recording_control(user, S("mute"));
    // The second mute is posted again to both legs although their modes already contain the word.
    EXPECT_EQ(posted(r).size(), 2u);
    EXPECT_EQ(rm(mine), "mute rec");
    EXPECT_EQ(rm(theirs), "mute");
    // Written once per leg; the log folds the repeats into one entry.
    EXPECT_TRUE(was_logged("User 100 muted recording"));
    web_recording_control(user, S("unmute"));
    std::vector<std::string> off = posted(r);
    ASSERT_EQ(off.size(), 2u);
    // The leg part is the same in both strings, so a difference can only lie in the on value.
    EXPECT_NE(off[0], first[0]) << "unmute posts the other state";
    EXPECT_EQ(rm(mine), "rec");
    EXPECT_EQ(rm(theirs), "");
    EXPECT_TRUE(was_logged("User 100 unmuted recording"));
}

TEST_F(RecordingControl, AbortDeletesWhatTheUserRecordedAndKeepsTheAutomaticRecording)
{
    inbox_recorder r(false);
    web_recording_control(user, S("abort"));
    std::string p_mine = "p" + std::to_string(mine);
    // Both stops name the user's leg, even the one caused by the other leg's list, and the order
    // is stop then delete for each row.
    EXPECT_EQ(posted(r), (std::vector<std::string>{ "stop " + p_mine + " record []", "delete recordings/a.wav",
                                                    "stop " + p_mine + " record []", "delete recordings/b.wav" }));
    EXPECT_TRUE(was_logged("User 100 aborted recording of recordings/a.wav"));
    EXPECT_TRUE(was_logged("User 100 aborted recording of recordings/b.wav"));
    EXPECT_FALSE(was_logged("User 100 aborted recording of recordings/c.wav"));
    EXPECT_EQ(to_std(get(legs, mine, legs_reci)), "");
    std::vector<recording_entry> left;
    // Parsed back instead of compared as text, so the check does not depend on how the kept entry
    // is formatted.
    recording_list_json(get(legs, theirs, legs_reci), left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(to_std(left[0].filename), "recordings/c.wav");
    // Again: nothing left to stop or delete.
    clear_log();
    // The other leg still lists c.wav, so this run meets an automatic entry and must post nothing
    // for it.
    web_recording_control(user, S("abort"));
    EXPECT_TRUE(posted(r).empty());
    EXPECT_EQ(count_logged("User 100 aborted recording of recordings/c.wav"), 0);
}

TEST_F(RecordingControl, NothingWithoutAConnectedLegOrForOtherCommands)
{
    inbox_recorder r(false);
    int idle = account("102");
    for (const char* command : { "on", "off", "mute", "abort" }) {
        SCOPED_TRACE(command);
        web_recording_control(idle, S(command));
    }
    // This user does have a connected leg, so these two get past the leg check and are turned away
    // by the command comparison.
    web_recording_control(user, S("pause"));
    web_recording_control(user, S(""));
    EXPECT_TRUE(posted(r).empty());
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(rm(mine), "rec");
    EXPECT_EQ(to_std(get(legs, mine, legs_reci)), "[" + recording("recordings/a.wav", false) + "]");
}

TEST_F(RecordingControl, OnAndOffAreLogged)
{
    inbox_recorder r(false);
    web_recording_control(user, S("off"));
    web_recording_control(user, S("on"));
    // Built with the same call and an empty second argument, as in the code under test, so the
    // name format is not repeated here.
    std::string who = to_std(account_name_addr(user, str()));
    EXPECT_TRUE(was_logged("Turn recording off, user " + who));
    EXPECT_TRUE(was_logged("Turn recording on, user " + who));
}

} // namespace
