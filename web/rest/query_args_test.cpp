// Named query arguments: splitting at '&' and runs of '=', decoding with
// '+' kept, the last of a repeated name, and values the caller keeps.
#include "web/rest/query_args.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

TEST(QueryArgs, TwoNamesOfAQuery)
{
    static const struct {
        const char* query;
        const char* a;  // the values after the call; "keep" was there before
        const char* b;
    } rows[] = {
        { "", "keep", "keep" },
        { "a=1&&b=2", "1", "2" },
        { "a", "", "keep" },
        { "a=1=2", "1", "keep" },
        { "a==1", "1", "keep" },
        { "=a=1", "1", "keep" },            // leading '=' skipped
        { "a=x%2By+z", "x+y+z", "keep" },
        { "a=1&a=2", "2", "keep" },
        { "A=1&b=%41", "keep", "A" },       // names are exact
        { "c=1&d=2", "keep", "keep" },
        { "%61=encoded", "encoded", "keep" }, // the key is decoded too
        { "b=1&a=", "", "1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        str a = str_from_cstr("keep");
        str b = str_from_cstr("keep");
        query_args2(str_from_cstr(r.query), str_from_cstr("a"), a, str_from_cstr("b"), b);
        EXPECT_EQ(to_std(a), r.a);
        EXPECT_EQ(to_std(b), r.b);
    }
}

TEST(QueryArgs, PresenceFlagsAndEmptyNames)
{
    str names[6] = { str_from_cstr("a"), str(), str_from_cstr("c") };
    str values[6];
    bool present[6] = { true, true, true, true, true, true };
    parse_query_args(str_from_cstr("a&=x&c=3&d=4"), names, values, present);
    EXPECT_TRUE(present[0]);
    EXPECT_FALSE(present[1]) << "an empty name never matches";
    EXPECT_TRUE(present[2]);
    EXPECT_FALSE(present[3]);
    EXPECT_EQ(to_std(values[2]), "3");
    parse_query_args(str(), names, values, present);
    EXPECT_FALSE(present[0]);
    EXPECT_EQ(to_std(values[2]), "3");
}

} // namespace
