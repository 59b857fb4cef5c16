// The restart record as start-up reads it back.
#include "runtime/restart.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/test_util.h"

namespace {

const str reboot_path = str_from_cstr("reboot.txt");

TEST(RestartReason, ReadsAndRemovesTheRecord)
{
    static const struct {
        const char* name;
        const char* content; // nullptr: no file
        const char* reason;
        const char* location;
    } rows[] = {
        { "missing", nullptr, "unknown", "" },
        { "empty", "", "unknown", "" },
        { "exit", "{\"reason\":\"exit\"}", "exit", "" },
        { "crash with location", "{\"reason\":\"crash\",\"location\":\"TCP loop\"}", "crash",
          "TCP loop" },
        { "no reason", "{\"location\":\"x\"}", "", "x" },
        { "not JSON", "garbage", "", "" },
        { "cut short", "{\"reason\":\"upd", "", "" },
        { "reason not a string", "{\"reason\":5}", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        remove_file(reboot_path, true);
        if (r.content != nullptr) {
            ASSERT_TRUE(write_file(str_from_cstr(r.content), reboot_path));
        }
        str reason = str_from_cstr("stale"), location = str_from_cstr("stale");
        restart_reason_read(reason, location);
        EXPECT_EQ(to_std(reason), r.reason);
        EXPECT_EQ(to_std(location), r.location);
        EXPECT_EQ(to_std(read_file(reboot_path, true)), "");
        EXPECT_FALSE(file_exists(reboot_path));
    }
}

TEST(RestartReason, WrittenReasonReadsBack)
{
    static const char* const reasons[] = { "exit", "reboot", "update", "odd \"one\"\n" };
    for (const char* reason : reasons) {
        SCOPED_TRACE(reason);
        ASSERT_TRUE(restart_reason_write(str_from_cstr(reason)));
        str got, location;
        restart_reason_read(got, location);
        EXPECT_EQ(to_std(got), reason);
        EXPECT_EQ(to_std(location), "");
    }
    EXPECT_EQ(to_std(read_file(reboot_path, true)), "");
}

} // namespace
