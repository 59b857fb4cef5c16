// A decimal fixed-point money amount: digits scaled by 10^decimals.
#pragma once
#include <cstdint>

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
