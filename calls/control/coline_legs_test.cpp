#include "calls/control/coline_legs.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "calls/presence/dialog_state.h"

using namespace control_test;

// A seized line that a call takes becomes busy and its lamp shows the
// call; when the leg goes the line is free and the lamp ends the dialog.
TEST(ColineLegs, LineFollowsTheLegAndItsLampFollowsTheLine)
{
    harness h;
    int line = create_row(colines, false);
    int lamp = h.add_account("line1", "colines");
    set(users, lamp, users_id, str_from_int(line), false, false);
    set(colines, line, colines_user, S("7"), false, false);
    set(colines, line, colines_ts, S("0011223344556677"), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_state, S("connected"), false, false);
    set(legs, leg, legs_cid, S("call-1@carrier"), false, false);

    coline_attach_leg(line, leg);
    EXPECT_EQ(cell(colines, line, colines_user), "");
    EXPECT_EQ(cell(colines, line, colines_ts), "");
    EXPECT_EQ(cell(colines, line, colines_leg), std::to_string(leg));
    ASSERT_EQ(dialog_states[lamp].entries.size(), 1u);
    EXPECT_EQ(dialog_states[lamp].entries[0].state, DIALOG_CONFIRMED);
    EXPECT_EQ(to_std(dialog_states[lamp].entries[0].call_id), "call-1@carrier");

    release_colines_of_leg(leg);
    EXPECT_EQ(cell(colines, line, colines_leg), "");
    ASSERT_EQ(dialog_states[lamp].entries.size(), 1u);
    EXPECT_EQ(dialog_states[lamp].entries[0].state, DIALOG_TERMINATED);

    // Line 0 (a trunk without lines) and other legs change nothing.
    coline_attach_leg(0, leg);
    release_colines_of_leg(leg + 1);
    EXPECT_EQ(cell(colines, line, colines_leg), "");
}
