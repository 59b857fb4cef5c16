// Which numbers get their last digits hidden, and where in a name-addr.
#include "config/caller_digits.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

TEST(CallerDigits, MasksTheLastDigitsOfLongNumbers)
{
    static const struct {
        const char* text;
        int n;
        const char* want;
    } rows[] = {
        { "+15551234567", 4, "+1555123XXXX" },
        { "0301234", 4, "030XXXX" },
        { "030123", 4, "030123" }, // fewer than n + 3 digits
        { "+1555123456a", 4, "+1555123456a" },
        { "15551234567", 0, "15551234567" },
        { "\"Bob\" <sip:+15551234567@pbx.example>", 4, "\"Bob\" <sip:+1555123XXXX@pbx.example>" },
        { "<sips:5551234567;user=phone>", 3, "<sips:5551234XXX;user=phone>" },
        { "sip:alice@pbx.example", 4, "sip:alice@pbx.example" },
        { "", 4, "" },
        { "+", 4, "+" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(mask_caller_digits(str_from_cstr(r.text), r.n)), r.want);
    }
}

} // namespace
