// The main loop's wake-up: a socket opened outside the loop must not wait
// for the rest of the loop's poll.
#include "runtime/control_loop.h"

#include <gtest/gtest.h>

TEST(ControlLoopWake, EndsTheWaitOnceAndIsConsumed)
{
    control_loop_state state;
    state.idle_count = 5;
    // Woken before the pass waits: the poll returns at once (a lost wake
    // would hold the pass for the whole minute and count it idle).
    control_loop_wake();
    control_loop_wake();
    run_server_pass(state, 60000);
    EXPECT_EQ(state.idle_count, 0);
    // Both wakes were taken by that pass: the next one waits and is idle.
    run_server_pass(state, 0);
    EXPECT_EQ(state.idle_count, 1);
}
