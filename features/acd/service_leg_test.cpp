// The word readers of the call records: a word's number must read as the
// core's decimal reader reads the same word, or a record would load other
// values than other code reads from the same column.
#include "features/acd/service_leg.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

TEST(ServiceLegWords, SplitAtRunsOfBlanks)
{
    static const struct {
        const char* text;
        const char *w0, *w1, *w2;
    } rows[] = {
        { "", "", "", "" },
        { "   ", "", "", "" },
        { "welcome", "welcome", "", "" },
        { "12 100 3", "12", "100", "3" },
        { "   12    100   3  ", "12", "100", "3" },
        { "0  0", "0", "0", "" },
        { "a\tb c", "a\tb", "c", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("[") + r.text + "]");
        str text = str_from_cstr(r.text);
        EXPECT_EQ(to_std(service_leg_word(text, 0)), r.w0);
        EXPECT_EQ(to_std(service_leg_word(text, 1)), r.w1);
        EXPECT_EQ(to_std(service_leg_word(text, 2)), r.w2);
        EXPECT_EQ(to_std(service_leg_word(text, 3)), "");
    }
}

TEST(ServiceLegWords, NumbersReadAsTheDecimalReader)
{
    static const char* const words[] = {
        "0", "12", "-3", "+7", "+-4", "-+4", "--1", "12x", "x12", "-", "+", "",
        "2147483647", "2147483648", "-2147483648", "4294967297", "99999999999", "007",
    };
    for (const char* w : words) {
        SCOPED_TRACE(w);
        str text = str_from_cstr((std::string("first ") + w + " last").c_str());
        str word = str_from_cstr(w);
        EXPECT_EQ(service_leg_word_int(text, 1), to_int(word));
        EXPECT_EQ(service_leg_word_int(word, 0), to_int(word));
    }
    EXPECT_EQ(service_leg_word_int(str_from_cstr("1 2"), 5), 0);
}

} // namespace
