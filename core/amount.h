// Money: an exact decimal amount, value / 10^decimals, for credits, rate
// prices, connect charges, call costs and invoice sums. Stored in table
// columns as text; amount_parse and amount_format are the two text forms.
//
// Every amount that amount_parse, amount_add, amount_subtract and
// amount_multiply produce is normalised: no trailing zero decimal, and
// zero is value 0 with 0 decimals. So "10.50" read and written again is
// "10.5". Nothing here fails or logs; arithmetic that would pass the signed
// 64-bit range saturates at its end instead of wrapping.
#pragma once
#include <cstdint>
#include "core/str.h"

struct amount {
    int64_t value = 0;     // the digits without the decimal point
    uint32_t decimals = 0; // decimal places
};

amount amount_zero();
amount amount_from_int(int32_t n);
// The text's amount, normalised: "12.50" -> 12.5, "1.2.3" -> 1.2, "-.5" and
// ".5" -> -0.5 and 0.5; blanks before the number are skipped, a text without
// digits reads as 0. The fraction ends at its first non-digit (so "1.5 "
// is 1.5) and keeps at most 18 digits.
amount amount_parse(const str& text);
// "12.5", "0.05", "-0.05", "100"; zero is "0".
str amount_format(const amount& a);
// value / 10^decimals; 0.0 for more than 9 decimals.
double amount_to_double(const amount& a);
// Drops trailing zero decimals.
void amount_normalize(amount& a);
// Raises the one with fewer decimals to the other's count (saturating).
void amount_align(amount& a, amount& b);
amount amount_add(const amount& a, const amount& b);
amount amount_subtract(const amount& a, const amount& b);
// a × n, e.g. a price times a count of charge intervals.
amount amount_multiply(const amount& a, int32_t n);
bool amount_less(const amount& a, const amount& b);
bool amount_less_equal(const amount& a, const amount& b);
bool amount_greater(const amount& a, const amount& b);
bool amount_greater_equal(const amount& a, const amount& b);
bool amount_equal(const amount& a, const amount& b);

// The charge tick's tests against whole numbers: above n (n = 0: above
// zero), and equal to n.
bool charge_check_positive(const amount& a, int64_t n);
bool charge_check_zero(const amount& a, int64_t n);
