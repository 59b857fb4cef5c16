/*
 * Writes a global number ("+", country code, digits) the way it is dialled from a given country,
 * with hyphens between its groups. format_number_national reads the domain's country and area code
 * and hands them to format_number_national_for, which picks the branch of that country. Numbers of
 * the own country get a national layout, partly by tables of area codes or patterns; foreign ones
 * mostly get the international prefix, with country_code_length telling where the country code
 * ends. Input that does not fit, such as a number without "+", comes back unchanged.
 */
#include "calls/trunks/number_format.h"

#include <set>
#include <vector>
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Country code lengths by the first two digits after "+" (E.164 zones).
const unsigned char cc_lengths[10][10] = {
    { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    { 2, 3, 3, 3, 3, 3, 3, 2, 2, 3 }, { 2, 2, 2, 2, 2, 3, 2, 3, 3, 2 },
    { 2, 2, 3, 2, 2, 2, 2, 2, 2, 2 }, { 3, 2, 2, 2, 2, 2, 2, 2, 2, 3 },
    { 2, 2, 2, 2, 2, 2, 2, 3, 3, 3 }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    { 3, 2, 2, 2, 2, 3, 2, 3, 3, 2 }, { 2, 2, 2, 2, 2, 2, 3, 3, 2, 3 },
};

// Codes are kept as integers and thus compared without the trunk prefix: split_area_code looks up
// 30, not 030.
const int codes_de[] = {
#include "calls/trunks/area_codes_de.inc"
};
const int codes_nl[] = {
#include "calls/trunks/area_codes_nl.inc"
};
const int codes_jp[] = {
#include "calls/trunks/area_codes_jp.inc"
};
const int codes_it[] = {
#include "calls/trunks/area_codes_it.inc"
};
const int austrian_prefixes[] = {
#include "calls/trunks/austrian_prefixes.inc"
};
// In a pattern a digit stands for itself, "x" for any character and "-" for a group border.
// format_uk takes the first match, so a narrower pattern must come before a wider one.
const char* const uk_patterns[] = {
#include "calls/trunks/uk_number_patterns.inc"
};

template <size_t N> std::set<int> make_set(const int (&codes)[N])
{
    return std::set<int>(codes, codes + N);
}

// Built on first use; C++ runs each initialiser once even with racing
// first callers.
const std::set<int>* codes_of(const str& country)
{
    static const std::set<int> de = make_set(codes_de), nl = make_set(codes_nl),
                               jp = make_set(codes_jp), it = make_set(codes_it);
    if (equals_cstr(country, "49"))
        return &de;
    if (equals_cstr(country, "31"))
        return &nl;
    if (equals_cstr(country, "81"))
        return &jp;
    if (equals_cstr(country, "39"))
        return &it;
    return nullptr;
}

bool austrian_prefix(int prefix)
{
    static const std::set<int> set = make_set(austrian_prefixes);
    return set.count(prefix) != 0;
}

// N[a..b) clamped to the text, so that short numbers never read past it.
str cut(const str& s, int a, int b)
{
    int n = string_length(s);
    // A start past the end gives an empty text, and the end is clamped below: cut("+4930", 3, 9)
    // is "30".
    if (a >= n || b <= a)
        return str();
    return substr(s, a, (b > n ? n : b) - a);
}
str cut_from(const str& s, int a) { return cut(s, a, string_length(s)); }

// An empty head matches everything. Callers therefore rule it out first: own_area_or_split tests
// the area, format_number_national_for rejects an empty country code through all_digits.
bool starts_with(const str& s, const str& head)
{
    return string_length(s) >= string_length(head) && equals(str_left(s, string_length(head)), head);
}

str S0(const char* text) { return str_from_cstr(text); }

// Gives 0 past the end, which equals no digit, so tests on a position just fail for short numbers.
int char_at(const str& s, int i) { return i < string_length(s) ? string_char_at(s, i) : 0; }

bool all_digits(const str& s)
{
    for (int i = 0; i < string_length(s); i++)
        if (string_char_at(s, i) < '0' || string_char_at(s, i) > '9')
            return false;
    return !string_is_empty(s);
}

str join(std::initializer_list<str> parts)
{
    str out;
    bool first = true;
    for (const str& p : parts) {
        // Empty parts are skipped so that a short number leaves no double or trailing hyphen.
        if (string_is_empty(p))
            continue;
        if (!first)
            append_char(out, '-');
        append(out, p);
        first = false;
    }
    return out;
}

// "a-b-c" in groups of two from the text; a last single digit stands alone.
str pairs(const str& s)
{
    str out;
    for (int i = 0; i < string_length(s); i += 2) {
        if (i > 0)
            append_char(out, '-');
        append(out, cut(s, i, i + 2));
    }
    return out;
}

str international(const char* prefix, const str& number)
{
    // "+33123456789" with "00" becomes "0033-123456789"; a prefix that ends in a hyphen, such as
    // "011-", gives "011-33-123456789".
    int len = country_code_length(number);
    str out = str_from_cstr(prefix);
    append(out, cut(number, 1, 1 + len));
    append_char(out, '-');
    append(out, cut_from(number, 1 + len));
    return out;
}

str own_area_or_split(const str& national, const str& area, const str& country)
{
    // In area 30 the number 30555100 shortens to 555100, as a local call needs no area code.
    if (!string_is_empty(area) && starts_with(national, area))
        return cut_from(national, string_length(area));
    return split_area_code(national, country);
}

str format_austria(const str& n)
{
    int c = char_at(n, 3);
    if (c == '1')
        return str_from_cstr("01-") + cut_from(n, 4);
    // Positions count from the "+", so the national part starts at 3 after "+43". The length is
    // checked as well as the digits, since cut may return fewer than three.
    str three = cut(n, 3, 6);
    if (c == '7' || c == '8' || c == '9' || (all_digits(three) && string_length(three) == 3 &&
                                             austrian_prefix(to_int(three))))
        return str_from_cstr("0") + three + str_from_cstr("-") + cut_from(n, 6);
    // Below eight characters nothing would be left after the four-digit code taken next.
    if (string_length(n) < 8)
        return n;
    return str_from_cstr("0") + cut(n, 3, 7) + str_from_cstr("-") + cut_from(n, 7);
}

str format_finland(const str& n)
{
    int len = string_length(n);
    str two = cut(n, 4, 6);
    int c4 = char_at(n, 4), c5 = char_at(n, 5);
    // Must come before the test for '4', which would cut 0457 down to 045.
    if (equals_cstr(cut(n, 4, 7), "457"))
        return join({ S0("0457"), group_subscriber_number(cut_from(n, 7)) });
    if (c4 == '4' || equals_cstr(two, "50"))
        return join({ S0("0") + two, group_subscriber_number(cut_from(n, 6)) });
    if (len >= 7 && c4 == '1' && c5 >= '3' && c5 <= '9')
        return join({ S0("0") + two, group_subscriber_number(cut_from(n, 6)) });
    bool hint = c4 == '2' || c4 == '3' || c4 == '5' || char_at(n, 6) == '2' || char_at(n, 8) == '9';
    // These codes must not be split after one digit. "+358201234567" goes to the last line and
    // becomes "0201-234567", whereas "+35831234567" gives "03-123-4567".
    bool excluded = equals_cstr(two, "20") || equals_cstr(two, "29") || equals_cstr(two, "60") ||
                    equals_cstr(two, "80");
    if (len >= 6 && hint && !excluded)
        return join({ S0("0") + cut(n, 4, 5), group_subscriber_number(cut_from(n, 5)) });
    return group_subscriber_number(S0("0") + cut_from(n, 4));
}

bool uk_pattern_matches(const char* pattern, const str& national)
{
    int at = 0;
    for (const char* p = pattern; *p != 0; p++) {
        if (*p == '-')
            continue;
        // A digit in the pattern fails past the end of the number, but "x" does not, so a number
        // shorter than the pattern can match. A longer one matches too; format_uk deals with both.
        if (*p != 'x' && char_at(national, at) != *p)
            return false;
        at++;
    }
    return true;
}

str format_uk(const str& n, const str& area)
{
    str national = cut_from(n, 3);
    for (const char* pattern : uk_patterns) {
        if (!uk_pattern_matches(pattern, national))
            continue;
        std::vector<str> groups;
        int at = 0, length = 0;
        // The loop also visits the terminating 0, which closes the last group, so groups[0], the
        // area code, is there. A pattern "20-xxxx-xxxx" would cut 2079460000 into 20, 7946 and
        // 0000: "020-7946-0000", or "7946-0000" from within area 20.
        for (const char* p = pattern;; p++) {
            if (*p == '-' || *p == 0) {
                groups.push_back(cut(national, at, at + length));
                at += length;
                length = 0;
                if (*p == 0)
                    break;
            } else {
                length++;
            }
        }
        // Digits beyond the pattern are kept as one more group.
        if (at < string_length(national))
            groups.push_back(cut_from(national, at));
        str rest;
        for (size_t i = 1; i < groups.size(); i++) {
            if (string_is_empty(groups[i]))
                continue;
            if (!string_is_empty(rest))
                append_char(rest, '-');
            append(rest, groups[i]);
        }
        if (!string_is_empty(area) && equals(groups[0], area))
            return rest;
        return join({ S0("0") + groups[0], rest });
    }
    // No pattern fits: ten digits after "+44" are grouped 3-3-4.
    if (string_length(n) == 13)
        return join({ S0("0") + cut(n, 3, 6), cut(n, 6, 9), cut_from(n, 9) });
    return S0("0") + national;
}

str format_new_zealand(const str& n)
{
    int len = string_length(n);
    if (len >= 8 && char_at(n, 3) == '8')
        return S0("0800-") + pairs(cut_from(n, 6));
    if (len == 11 || char_at(n, 3) == '2')
        return join({ S0("0") + cut(n, 3, 4), cut(n, 4, 7), cut_from(n, 7) });
    return S0("0") + cut_from(n, 3);
}

} // namespace

int country_code_length(const str& number)
{
    if (string_length(number) <= 2 || string_char_at(number, 0) != '+')
        return 0;
    int first = string_char_at(number, 1) - '0', second = string_char_at(number, 2) - '0';
    int index = first * 10 + second;
    // first needs no upper test of its own, since ten or more makes index at least 100. For "+49"
    // the table is read at [4][9], which gives 2.
    if (first < 0 || second < 0 || second > 9 || index < 0 || index > 99)
        return 0;
    return cc_lengths[first][second];
}

str split_area_code(const str& national, const str& country)
{
    const std::set<int>* set = codes_of(country);
    if (set != nullptr) {
        // Longest first, so that a short code does not win over a longer one that begins with it.
        // 89123456 tries 89123, 8912 and 891 before 89.
        for (int n = 5; n >= 2; n--) {
            str prefix = cut(national, 0, n);
            // A code never begins with the trunk prefix: "0201" is no 201.
            if (string_length(prefix) != n || !all_digits(prefix) || string_char_at(prefix, 0) == '0')
                continue;
            if (set->count(to_int(prefix)) != 0)
                return S0("0") + prefix + S0("-") + cut_from(national, n);
        }
    }
    return S0("0") + national;
}

bool national_code_known(const str& country, int code)
{
    const std::set<int>* set = codes_of(country);
    return set != nullptr && set->count(code) != 0;
}

str group_subscriber_number(const str& digits)
{
    int n = string_length(digits);
    if (n <= 4)
        return digits;
    // "555100" becomes "555-100", "12345678" becomes "1234-5678".
    int head = n <= 7 ? 3 : 4;
    return cut(digits, 0, head) + S0("-") + cut_from(digits, head);
}

str format_number_national_for(const str& cc, const str& area_code, const str& n)
{
    int len = string_length(n);
    if (len <= 5 || string_char_at(n, 0) != '+' || !all_digits(cc))
        return n;
    // The area loses its 0 because it is compared with digits that follow the country code and
    // have none.
    str area = string_char_at(area_code, 0) == '0' ? substr_from(area_code, 1) : area_code;
    bool own = starts_with(cut_from(n, 1), cc);
    // Has a meaning only when own is true; the branches below use it just then.
    str national = cut_from(n, 1 + string_length(cc));
    auto is = [&](const char* c) { return equals_cstr(cc, c); };

    if (is("1")) {
        if (own && len == 12)
            return join({ cut(n, 2, 5), cut(n, 5, 8), cut(n, 8, 12) });
        return international("011-", n);
    }
    if (is("49") || is("31") || is("81")) {
        if (own)
            return own_area_or_split(national, area, cc);
        return international(is("81") ? "010-" : "00", n);
    }
    if (is("43"))
        return own ? format_austria(n) : international("00", n);
    if (is("39")) {
        if (!own)
            return international("00", n);
        int c = char_at(n, 3);
        // The 0 is part of the Italian number; it is skipped here because split_area_code puts one
        // in front again.
        if (c == '0')
            return split_area_code(cut_from(n, 4), cc);
        if (c == '3')
            return cut(n, 3, 6) + S0("-") + cut_from(n, 6);
        return cut_from(n, 3);
    }
    if (is("45"))
        return own ? pairs(national) : international("00", n);
    if (is("358"))
        return own ? format_finland(n) : international("00", n);
    if (is("44"))
        return own ? format_uk(n, area) : international("00", n);
    if (is("33")) {
        if (!own)
            return international("00", n);
        str out = S0("0") + cut(n, 3, 4);
        if (len > 4)
            out = out + S0("-") + pairs(cut_from(n, 4));
        return out;
    }
    if (is("61")) {
        if (!own || len <= 8)
            return international("0011-", n);
        int c = char_at(n, 3);
        // "+61412345678" becomes "0412-345-678", other numbers such as "+61291234567" become
        // "02-9123-4567".
        if (c == '4' || c == '5')
            return S0("0") + join({ cut(n, 3, 6), cut(n, 6, 9), cut_from(n, 9) });
        return S0("0") + join({ cut(n, 3, 4), cut(n, 4, 8), cut_from(n, 8) });
    }
    if (is("34")) {
        if (!own || len <= 10)
            return international("00", n);
        return join({ cut(n, 3, 6), cut(n, 6, 9), cut_from(n, 9) });
    }
    // Foreign numbers keep their "+" form here, unlike in the other branches.
    if (is("64"))
        return own ? format_new_zealand(n) : n;
    if (own)
        return S0("0") + national;
    if (len == 12 && starts_with(n, S0("+1")))
        return S0("001-") + join({ cut(n, 2, 5), cut(n, 5, 8), cut_from(n, 8) });
    return international("00", n);
}

str format_number_national(int domain, const str& number)
{
    // Checked before the columns are read; without a domain there is no country to format for.
    if (domain <= 0 || !row_exists(domains, domain))
        return number;
    return format_number_national_for(get(domains, domain, domains_country_code),
                                      get(domains, domain, domains_area_code), number);
}
