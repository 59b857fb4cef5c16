// The agent-group call record: empty start, shared copies, reverse release.
#include "calls/acd_entry.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

// Runs one record through reset, copy and release, with a table of member pointers so that each
// text field gets the same checks. Distinct numbers as texts would expose two swapped fields.
TEST(AcdEntry, InitCopyDestroy)
{
    static str acd_entry::* const texts[] = {
        &acd_entry::callid, &acd_entry::from,  &acd_entry::to,     &acd_entry::state,
        &acd_entry::extension, &acd_entry::agent, &acd_entry::reason,
    };
    acd_entry src;
    for (size_t i = 0; i < std::size(texts); i++)
        src.*texts[i] = str_from_int(static_cast<int>(i));
    src.duration = 42;
    acd_entry_init(src);
    for (auto f : texts)
        EXPECT_TRUE(string_is_empty(src.*f));
    EXPECT_EQ(src.duration, 0);

    // The texts become "10" to "16"; reason is the last of them, hence the "16" expected after dst
    // is destroyed.
    for (size_t i = 0; i < std::size(texts); i++)
        src.*texts[i] = str_from_int(static_cast<int>(i) + 10);
    src.duration = 42;
    acd_entry dst;
    acd_entry_copy(dst, src);
    EXPECT_EQ(dst.duration, 42);
    for (auto f : texts) {
        // Compared before the append, which gives dst a block of its own.
        EXPECT_EQ((dst.*f).block, (src.*f).block);
        append_cstr(dst.*f, "x");
        EXPECT_NE(to_std(dst.*f), to_std(src.*f));
    }
    acd_entry_destroy(dst);
    for (auto f : texts)
        EXPECT_TRUE(string_is_empty(dst.*f));
    EXPECT_EQ(to_std(src.reason), "16");
    acd_entry_destroy(src);
}
