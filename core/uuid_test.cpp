/*
 * Checks the formatter on fixed inputs, and the random generator by pattern and by two draws
 * differing.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/test_util.h"

TEST(Uuid4, VersionAndVariantBitsOverTheGivenBytes)
{
    std::string all_ones(16, '\xff'), zeros(16, '\0');
    // Byte 6 goes from 0xff to 0x4f and byte 8 to 0xbf; the others pass through.
    EXPECT_EQ(to_std(uuid4_text(from_std(all_ones))), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(to_std(uuid4_text(from_std(zeros))), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(to_std(uuid4_text(from_std(std::string(15, 'a')))), "");
    std::string a = to_std(random_uuid4()), b = to_std(random_uuid4());
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
    EXPECT_NE(a, b);
}
