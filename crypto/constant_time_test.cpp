// The constant-time comparison of a received secret with a stored one.
#include "crypto/constant_time.h"

#include <gtest/gtest.h>
#include <string>

TEST(ConstantTime, EqualBytesOnlyForTheSameText)
{
    static const struct {
        std::string received;
        std::string stored;
        bool equal;
    } rows[] = {
        { "secret", "secret", true },
        { "", "", true },
        { "secret", "secreT", false },
        { "Secret", "secret", false },
        { "secre", "secret", false },   // a prefix of the stored text
        { "secrets", "secret", false }, // the stored text is a prefix
        { "x", "", false },
        { "", "x", false },
        // A byte past the stored end must not pass as equal to 0.
        { std::string("ab\0", 3), "ab", false },
        { std::string("a\0b", 3), std::string("a\0b", 3), true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.received + " / " + r.stored);
        EXPECT_EQ(ct_equal_bytes(r.received.data(), r.received.size(), r.stored.data(), r.stored.size()),
                  r.equal);
    }
}
