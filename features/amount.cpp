// Comparisons of amounts with whole numbers.
#include "features/amount.h"

amount amount_from_int(int64_t n)
{
    amount a;
    a.digits = n;
    a.decimals = 0;
    return a;
}

// -1, 0 or 1 for a below, equal to or above the whole number n. Scaling n
// up could overflow, so the amount is split into its whole and fractional
// parts instead.
static int compare_with_int(const amount& a, int64_t n)
{
    int decimals = a.decimals < 0 ? 0 : (a.decimals > 18 ? 18 : a.decimals);
    int64_t scale = 1;
    for (int i = 0; i < decimals; i++)
        scale *= 10;
    int64_t whole = a.digits / scale; // truncates toward zero
    int64_t fraction = a.digits % scale;
    if (whole != n)
        return whole < n ? -1 : 1;
    if (fraction == 0)
        return 0;
    return fraction < 0 ? -1 : 1;
}

bool charge_check_positive(const amount& a, int64_t n)
{
    if (n == 0)
        return a.digits > 0;
    return compare_with_int(a, n) > 0;
}

bool charge_check_zero(const amount& a, int64_t n)
{
    if (n == 0)
        return a.digits == 0;
    return compare_with_int(a, n) == 0;
}
