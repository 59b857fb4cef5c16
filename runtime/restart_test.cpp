/*
 * Checks that a planned exit leaves its reason on disk and ends with the given code.
 */
#include "runtime/restart.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/test_util.h"

namespace {

const str reboot_path = str_from_cstr("reboot.txt");

void no_wait(int) {}

TEST(PlannedExit, WritesTheReasonAndLeavesWithTheCode)
{
    remove_file(reboot_path, true);
    restart_set_drain_wait(no_wait);
    // The exit happens in a child process; the file it wrote remains for the parent.
    EXPECT_EXIT(planned_exit(str_from_cstr("update"), 3), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(to_std(read_file(reboot_path, true)), "{\"reason\":\"update\"}");
    remove_file(reboot_path, true);
}

} // namespace
