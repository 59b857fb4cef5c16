#include "core/call_tag.h"

#include <gtest/gtest.h>
#include <set>
#include "core/test_util.h"

TEST(CallTag, EightHexDigitsAndPbx)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        std::string tag = to_std(new_call_tag());
        ASSERT_EQ(tag.size(), 12u) << tag;
        EXPECT_EQ(tag.substr(8), "@pbx");
        EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), 8u) << tag;
        seen.insert(tag);
    }
    // 32 random bits per tag: a repeat in 2000 is a broken source, not luck.
    EXPECT_GT(seen.size(), 1990u);
}
