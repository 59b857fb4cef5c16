#include "core/amount.h"

// Values are scaled in 128 bits: two amounts of at most 18 decimals align
// without overflow there, and only the final result is brought back to the
// 64-bit range.
using wide = __int128;

static const uint32_t MAX_FRACTION_DIGITS = 18;
static const wide WIDE_LIMIT = static_cast<wide>(1) << 120;

static int64_t saturate(wide v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

static wide scale_up(wide v, uint32_t steps)
{
    for (uint32_t i = 0; i < steps; i++) {
        if (v > WIDE_LIMIT || v < -WIDE_LIMIT)
            return v < 0 ? -WIDE_LIMIT * 10 : WIDE_LIMIT * 10;
        v *= 10;
    }
    return v;
}

amount amount_zero() { return amount(); }

amount amount_from_int(int32_t n)
{
    amount a;
    a.value = n;
    return a;
}

void amount_normalize(amount& a)
{
    while (a.decimals != 0 && a.value % 10 == 0) {
        a.value /= 10;
        a.decimals--;
    }
}

// The result of wide arithmetic at the given decimals, normalised. A value
// past the 64-bit range first gives up the trailing zeros it has, then
// saturates.
static amount from_wide(wide v, uint32_t decimals)
{
    while (decimals != 0 && v % 10 == 0) {
        v /= 10;
        decimals--;
    }
    amount r;
    r.value = saturate(v);
    r.decimals = decimals;
    return r;
}

void amount_align(amount& a, amount& b)
{
    if (a.decimals < b.decimals) {
        a.value = saturate(scale_up(a.value, b.decimals - a.decimals));
        a.decimals = b.decimals;
    } else if (b.decimals < a.decimals) {
        b.value = saturate(scale_up(b.value, a.decimals - b.decimals));
        b.decimals = a.decimals;
    }
}

static void align_wide(const amount& a, const amount& b, wide& x, wide& y, uint32_t& decimals)
{
    decimals = a.decimals > b.decimals ? a.decimals : b.decimals;
    x = scale_up(a.value, decimals - a.decimals);
    y = scale_up(b.value, decimals - b.decimals);
}

amount amount_add(const amount& a, const amount& b)
{
    wide x, y;
    uint32_t decimals;
    align_wide(a, b, x, y, decimals);
    return from_wide(x + y, decimals);
}

amount amount_subtract(const amount& a, const amount& b)
{
    wide x, y;
    uint32_t decimals;
    align_wide(a, b, x, y, decimals);
    return from_wide(x - y, decimals);
}

amount amount_multiply(const amount& a, int32_t n)
{
    return from_wide(static_cast<wide>(a.value) * n, a.decimals);
}

static int compare(const amount& a, const amount& b)
{
    wide x, y;
    uint32_t decimals;
    align_wide(a, b, x, y, decimals);
    return (x > y) - (x < y);
}

bool amount_less(const amount& a, const amount& b) { return compare(a, b) < 0; }
bool amount_less_equal(const amount& a, const amount& b) { return compare(a, b) <= 0; }
bool amount_greater(const amount& a, const amount& b) { return compare(a, b) > 0; }
bool amount_greater_equal(const amount& a, const amount& b) { return compare(a, b) >= 0; }
bool amount_equal(const amount& a, const amount& b) { return compare(a, b) == 0; }

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

amount amount_parse(const str& text)
{
    const char* p = reinterpret_cast<const char*>(str_data(text));
    size_t n = static_cast<size_t>(string_length(text));
    // A field ends at CR or LF.
    for (size_t k = 0; k < n; k++)
        if (p[k] == '\r' || p[k] == '\n') {
            n = k;
            break;
        }
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    bool negative = i < n && p[i] == '-';
    if (i < n && (p[i] == '-' || p[i] == '+'))
        i++;
    // The whole part; a text that starts with the point has none, so ".5"
    // is half a unit rather than five.
    wide whole = 0;
    while (i < n && is_digit(p[i])) {
        if (whole < WIDE_LIMIT)
            whole = whole * 10 + (p[i] - '0');
        i++;
    }
    // Skip to the point: a run of points is one separator, and whatever
    // follows a second point is ignored.
    while (i < n && p[i] != '.')
        i++;
    while (i < n && p[i] == '.')
        i++;
    wide fraction = 0;
    uint32_t decimals = 0;
    while (i < n && is_digit(p[i]) && decimals < MAX_FRACTION_DIGITS) {
        fraction = fraction * 10 + (p[i] - '0');
        decimals++;
        i++;
    }
    wide v = scale_up(whole, decimals) + fraction;
    return from_wide(negative ? -v : v, decimals);
}

str amount_format(const amount& a)
{
    // The magnitude's digits, least significant first; unsigned so that the
    // most negative value has one too.
    uint64_t v = a.value < 0 ? 0 - static_cast<uint64_t>(a.value) : static_cast<uint64_t>(a.value);
    char digits[24];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    str out;
    if (a.value < 0)
        append_char(out, '-');
    if (a.decimals == 0) {
        for (uint32_t k = count; k > 0; k--)
            append_char(out, static_cast<uint8_t>(digits[k - 1]));
        return out;
    }
    if (a.decimals < count) {
        for (uint32_t k = count; k > 0; k--) {
            append_char(out, static_cast<uint8_t>(digits[k - 1]));
            if (k - 1 == a.decimals)
                append_char(out, '.');
        }
        return out;
    }
    append_cstr(out, "0.");
    for (uint32_t k = count; k < a.decimals; k++)
        append_char(out, '0');
    for (uint32_t k = count; k > 0; k--)
        append_char(out, static_cast<uint8_t>(digits[k - 1]));
    return out;
}

double amount_to_double(const amount& a)
{
    if (a.decimals > 9)
        return 0.0;
    static const double powers[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
    return static_cast<double>(a.value) / powers[a.decimals];
}

bool charge_check_positive(const amount& a, int64_t n)
{
    amount whole;
    whole.value = n;
    return compare(a, whole) > 0;
}

bool charge_check_zero(const amount& a, int64_t n)
{
    amount whole;
    whole.value = n;
    return compare(a, whole) == 0;
}
