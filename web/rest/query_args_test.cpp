// Named query arguments: splitting at '&' and runs of '=', decoding with
// '+' kept, the last of a repeated name, and values the caller keeps.
#include "web/rest/query_args.h"

#include <gtest/gtest.h>

#include <string>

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

// Every wrapper reads each of its names from its own slot and hands back
// the caller's value for a name that is absent.
TEST(QueryArgs, WrappersReadEachOfTheirSlots)
{
    const str query = str_from_cstr("n1=a&n2=b&n3=c&n4=d&n5=e&n6=f&n3=C");
    str n[6];
    for (int i = 0; i < 6; i++)
        n[i] = str_from_cstr(("n" + std::to_string(i + 1)).c_str());
    const char* want[6] = { "a", "b", "C", "d", "e", "f" };
    for (int arity = 1; arity <= 6; arity++) {
        SCOPED_TRACE(arity);
        str v[6];
        for (str& x : v)
            x = str_from_cstr("keep");
        switch (arity) {
        case 1: query_args1(query, n[0], v[0]); break;
        case 2: query_args2(query, n[0], v[0], n[1], v[1]); break;
        case 3: query_args3(query, n[0], v[0], n[1], v[1], n[2], v[2]); break;
        case 4: query_args4(query, n[0], v[0], n[1], v[1], n[2], v[2], n[3], v[3]); break;
        case 5: query_args5(query, n[0], v[0], n[1], v[1], n[2], v[2], n[3], v[3], n[4], v[4]); break;
        default: query_args6(query, n[0], v[0], n[1], v[1], n[2], v[2], n[3], v[3], n[4], v[4], n[5], v[5]);
        }
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(to_std(v[i]), i < arity ? want[i] : "keep") << i;
    }
    str missing = str_from_cstr("x");
    for (int arity = 1; arity <= 3; arity++) {
        SCOPED_TRACE(arity);
        str v[3] = { str_from_cstr("keep"), str_from_cstr("keep"), str_from_cstr("keep") };
        bool p[3] = { false, true, true };
        // The last name of each call is absent: its flag is cleared.
        const str& last = missing;
        switch (arity) {
        case 1: query_args1_present(query, last, v[0], p[0]); break;
        case 2: query_args2_present(query, n[0], v[0], p[0], last, v[1], p[1]); break;
        default: query_args3_present(query, n[0], v[0], p[0], n[2], v[1], p[1], last, v[2], p[2]);
        }
        for (int i = 0; i < arity - 1; i++)
            EXPECT_TRUE(p[i]) << i;
        EXPECT_FALSE(p[arity - 1]);
        EXPECT_EQ(to_std(v[arity - 1]), "keep");
        if (arity == 3) {
            EXPECT_EQ(to_std(v[1]), "C");
        }
    }
}

} // namespace
