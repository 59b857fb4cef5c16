// Numbers in and out of text. Parsing is lenient and never fails: it stops at
// the first byte that is not part of the number and wraps on overflow.
#include "core/str.h"

#include <cstdio>
#include <string>

static bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips blanks, tabs, an optional '+' and then (when allowed) an optional
// '-'. Returns the position of the first digit candidate.
static int skip_sign(const char* p, int n, bool allow_minus, bool& negative)
{
    int i = 0;
    while (i < n && is_blank_or_tab(p[i])) i++;
    if (i < n && p[i] == '+') i++;
    negative = false;
    if (allow_minus && i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    return i;
}

// Digits accumulate modulo 2^64; callers keep the low bits they need, which
// is the same as accumulating modulo 2^32.
static uint64_t read_digits(const char* p, int n, int i, bool& any)
{
    uint64_t v = 0;
    any = false;
    for (; i < n && is_digit(p[i]); i++) {
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
        any = true;
    }
    return v;
}

int32_t to_int(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    bool negative, any;
    uint32_t v = static_cast<uint32_t>(read_digits(p, n, skip_sign(p, n, true, negative), any));
    if (!any) return 0;
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
}

int64_t to_long(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    bool negative, any;
    uint64_t v = read_digits(p, n, skip_sign(p, n, true, negative), any);
    if (!any) return 0;
    if (negative) v = 0u - v;
    return static_cast<int64_t>(v);
}

uint32_t to_unsigned(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    bool negative, any;
    return static_cast<uint32_t>(read_digits(p, n, skip_sign(p, n, false, negative), any));
}

double to_double(const str& s)
{
    int n = string_length(s);
    if (n == 0) return 0;
    // sscanf wants a NUL-terminated text; numbers are short, so the stack
    // copy is the usual case.
    char small[128];
    std::string big;
    const char* text;
    if (n < static_cast<int>(sizeof small)) {
        memcpy(small, str_peek(s), static_cast<size_t>(n));
        small[n] = 0;
        text = small;
    } else {
        big.assign(str_peek(s), static_cast<size_t>(n));
        text = big.c_str();
    }
    double v = 0;
    if (sscanf(text, "%lf", &v) != 1) return 0;
    return v;
}

// Both checkers: leading blanks and tabs, the number, trailing blanks and
// tabs, then the end of the text.
static bool only_blanks_from(const char* p, int n, int i)
{
    while (i < n && is_blank_or_tab(p[i])) i++;
    return i == n;
}

bool is_number(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    int i = 0;
    while (i < n && is_blank_or_tab(p[i])) i++;
    if (i < n && p[i] == '-') i++;
    int first = i;
    while (i < n && is_digit(p[i])) i++;
    if (i == first) return false;
    return only_blanks_from(p, n, i);
}

bool is_decimal_number(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    int i = 0;
    while (i < n && is_blank_or_tab(p[i])) i++;
    int digits = 0, dots = 0, minus = 0;
    for (; i < n; i++) {
        char c = p[i];
        if (is_digit(c)) {
            digits++;
        } else if (c == '.') {
            if (++dots > 1) return false;
        } else if (c == '-') {
            // The sign may follow a dot ('.-5') but never a digit.
            if (++minus > 1 || digits > 0) return false;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    return only_blanks_from(p, n, i);
}

// Writes '-' (when negative) and the magnitude's digits, padded with zeros
// to min_digits characters including the sign. A minimum beyond the type's
// digit positions pads nothing at all.
static str integer_text(uint64_t magnitude, bool negative, int min_digits, int positions)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    char out[48];
    int len = 0;
    if (negative) {
        out[len++] = '-';
        min_digits--;
    }
    if (min_digits <= positions) {
        for (int k = n; k < min_digits; k++) out[len++] = '0';
    }
    while (n > 0) out[len++] = digits[--n];
    return str_from_bytes(out, len);
}

str str_from_int(int32_t value, int min_digits)
{
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return integer_text(static_cast<uint32_t>(magnitude), value < 0, min_digits, 10);
}

str str_from_unsigned(uint32_t value, int min_digits)
{
    return integer_text(value, false, min_digits, 10);
}

str str_from_long(int64_t value, int min_digits)
{
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return integer_text(magnitude, value < 0, min_digits, 19);
}

str str_from_ulong(uint64_t value, int min_digits)
{
    return integer_text(value, false, min_digits, 20);
}

str str_from_double(double value)
{
    // "%f" of the largest double is 317 characters; the buffer holds any
    // value whole, so the trailing-zero trim below never eats integer digits.
    char buf[320];
    int n = snprintf(buf, sizeof buf, "%lf", value);
    if (n < 0) return str();
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    while (n > 0 && buf[n - 1] == '0') n--;
    if (n > 0 && buf[n - 1] == '.') n--;
    return str_from_bytes(buf, n);
}
