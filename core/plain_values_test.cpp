// Plain-value helpers and the (text, number) key order.
#include "core/plain_values.h"

#include <gtest/gtest.h>
#include <map>
#include "core/test_util.h"

TEST(PlainValues, NullTestAndIdentity)
{
    EXPECT_TRUE(pointer_is_null(0));
    EXPECT_FALSE(pointer_is_null(1));
    EXPECT_FALSE(pointer_is_null(UINT64_MAX));
    EXPECT_EQ(return_pointer(UINT64_MAX), UINT64_MAX);
}

TEST(PlainValues, KeyOrdersByNumberThenText)
{
    // Equal keys must not be less than each other, since std::map needs a strict order and treats
    // two keys as the same when neither is less.
    static const struct { const char* a; int na; const char* b; int nb; bool less; } rows[] = {
        { "z", 1, "a", 2, true },   // the number decides first
        { "a", 2, "z", 1, false },
        { "a", 1, "b", 1, true },   // then the bytes
        { "b", 1, "a", 1, false },
        { "a", 1, "a", 1, false },
        { "", 1, "a", 1, true },
        { "a", -1, "a", 0, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << r.na << " < " << r.b << r.nb);
        str_int_key x{ str_from_cstr(r.a), r.na };
        str_int_key y{ str_from_cstr(r.b), r.nb };
        EXPECT_EQ(x < y, r.less);
    }
    // The keys go in unsorted and come out as (a,1), (b,1), (a,2), hence 3, 1, 2. Each pair of
    // neighbours in that order shares at most one member, so a comparison that ignored the text or
    // the number would merge two entries.
    std::map<str_int_key, int> m;
    m[{ str_from_cstr("b"), 1 }] = 1;
    m[{ str_from_cstr("a"), 2 }] = 2;
    m[{ str_from_cstr("a"), 1 }] = 3;
    std::vector<int> order;
    for (const auto& [k, v] : m)
        order.push_back(v);
    EXPECT_EQ(order, (std::vector<int>{ 3, 1, 2 }));
}
