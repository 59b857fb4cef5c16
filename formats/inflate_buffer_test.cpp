// An inflate session is built and freed in place without leaking its tables.
#include "formats/inflate_buffer.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(InflateSession, InitDestroyTwice)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        inflate_session b;
        inflate_buffer_init(b);
        EXPECT_TRUE(string_is_empty(b.output));
        EXPECT_NE(b.stream.fixed_literal, nullptr);
        b.output = str_from_cstr("partial");
        inflate_buffer_destroy(b);
        EXPECT_TRUE(string_is_empty(b.output));
        EXPECT_EQ(b.stream.fixed_literal, nullptr);
    }
}
