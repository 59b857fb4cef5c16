// A decimal fixed-point money amount: digits scaled by 10^decimals, with
// its decimal text form ("12", "0.05", "-1.250"). Credit columns, tick
// prices and call costs are kept as such texts.
#pragma once
#include <cstdint>
#include "core/str.h"

struct amount {
    int64_t digits = 0;
    int32_t decimals = 0; // 0..18
};

amount amount_from_int(int64_t n);
// n = 0: the amount is above zero. Otherwise the amount is above n, both
// brought to the same number of decimals first.
bool charge_check_positive(const amount& a, int64_t n);
// The same with equality.
bool charge_check_zero(const amount& a, int64_t n);

// Reads an optional sign, digits and an optional point with up to 18
// fraction digits; blanks around it are skipped. Anything else, an empty
// text or a value past the 64-bit range gives false and a zero amount.
bool amount_parse(const str& text, amount& out);
// The same without the verdict: unreadable text counts as zero.
amount amount_from_text(const str& text);
// As many fraction digits as the amount keeps: 10 at 2 decimals is "0.10".
str amount_format(const amount& a);
// The sum at the larger number of decimals; saturates instead of wrapping.
amount amount_add(const amount& a, const amount& b);
amount amount_subtract(const amount& a, const amount& b);
// -1, 0 or 1.
int amount_compare(const amount& a, const amount& b);
bool amount_is_zero(const amount& a);
