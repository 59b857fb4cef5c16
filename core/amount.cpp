// Comparisons of amounts with whole numbers.
#include "core/amount.h"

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

static const int AMOUNT_MAX_DECIMALS = 18;

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool amount_parse(const str& text, amount& out)
{
    out = amount();
    const char* p = reinterpret_cast<const char*>(str_data(text));
    int64_t n = string_length(text);
    int64_t i = 0;
    while (i < n && is_blank(p[i]))
        i++;
    while (n > i && is_blank(p[n - 1]))
        n--;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+'))
        negative = p[i++] == '-';
    amount a;
    bool any = false;
    bool point = false;
    for (; i < n; i++) {
        char c = p[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        if (point && a.decimals == AMOUNT_MAX_DECIMALS)
            return false;
        if (a.digits > (INT64_MAX - (c - '0')) / 10)
            return false;
        a.digits = a.digits * 10 + (c - '0');
        if (point)
            a.decimals++;
        any = true;
    }
    if (!any)
        return false;
    if (negative)
        a.digits = -a.digits;
    out = a;
    return true;
}

amount amount_from_text(const str& text)
{
    amount a;
    amount_parse(text, a);
    return a;
}

str amount_format(const amount& a)
{
    int decimals = a.decimals < 0 ? 0 : (a.decimals > AMOUNT_MAX_DECIMALS ? AMOUNT_MAX_DECIMALS : a.decimals);
    // Digits of the magnitude, least significant first; unsigned so the
    // most negative value has a magnitude too.
    uint64_t v = a.digits < 0 ? 0 - static_cast<uint64_t>(a.digits) : static_cast<uint64_t>(a.digits);
    char digits[24];
    int count = 0;
    while (v > 0 || count <= decimals) {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    char text[32];
    int len = 0;
    if (a.digits < 0)
        text[len++] = '-';
    for (int i = count - 1; i >= 0; i--) {
        text[len++] = digits[i];
        if (i == decimals && decimals > 0)
            text[len++] = '.';
    }
    return str_from_bytes(text, len);
}

// Brings a to the given decimals; false when the digits would overflow.
static bool scale_to(const amount& a, int decimals, int64_t& out)
{
    out = a.digits;
    for (int i = a.decimals; i < decimals; i++) {
        if (out > INT64_MAX / 10 || out < INT64_MIN / 10)
            return false;
        out *= 10;
    }
    return true;
}

static amount add_signed(const amount& a, const amount& b, bool subtract)
{
    int decimals = a.decimals > b.decimals ? a.decimals : b.decimals;
    amount r;
    r.decimals = decimals;
    int64_t x, y;
    if (!scale_to(a, decimals, x) || !scale_to(b, decimals, y)) {
        // The side that cannot be scaled dominates the result's sign.
        int64_t big = !scale_to(a, decimals, x) ? a.digits : (subtract ? -b.digits : b.digits);
        r.digits = big < 0 ? INT64_MIN : INT64_MAX;
        return r;
    }
    int64_t sum;
    bool overflow = subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum);
    if (overflow)
        sum = x < 0 ? INT64_MIN : INT64_MAX;
    r.digits = sum;
    return r;
}

amount amount_add(const amount& a, const amount& b) { return add_signed(a, b, false); }
amount amount_subtract(const amount& a, const amount& b) { return add_signed(a, b, true); }

int amount_compare(const amount& a, const amount& b)
{
    int decimals = a.decimals > b.decimals ? a.decimals : b.decimals;
    int64_t x, y;
    bool fx = scale_to(a, decimals, x);
    bool fy = scale_to(b, decimals, y);
    if (!fx || !fy) {
        // The one that could not be scaled is the larger in magnitude.
        if (!fx && !fy)
            return (a.digits > b.digits) - (a.digits < b.digits);
        int64_t big = !fx ? a.digits : b.digits;
        int sign = big < 0 ? -1 : 1;
        return !fx ? sign : -sign;
    }
    return (x > y) - (x < y);
}

bool amount_is_zero(const amount& a) { return a.digits == 0; }
