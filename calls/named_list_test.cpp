// The named list: shared copies, destruction of name and list.
#include "calls/named_list.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(NamedList, CopyAndDestroy)
{
    named_list src;
    src.items = { str_from_cstr("sip:41@example.com"), str_from_cstr("sip:42@example.com") };
    src.name = str_from_cstr("buddies");
    named_list dst;
    dst.name = str_from_cstr("old");
    named_list_copy(dst, src);
    EXPECT_EQ(dst.name.block, src.name.block);
    ASSERT_EQ(dst.items.size(), 2u);
    EXPECT_EQ(dst.items[1].block, src.items[1].block);
    append_cstr(dst.items[1], "x");
    EXPECT_EQ(to_std(src.items[1]), "sip:42@example.com");
    named_list_destroy(dst);
    EXPECT_TRUE(dst.items.empty() && string_is_empty(dst.name));
    EXPECT_EQ(to_std(src.name), "buddies");
    named_list_destroy(src);
}
