#include "calls/control/trunk_numbers.h"

#include "calls/trunks/number_styles.h"
#include "core/records.h"
#include "core/trunk_number.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// The formats whose rules need no country code of their own.
bool has_own_rules(const str& format)
{
    static const char* const names[] = { "nanpa", "nanpa2", "aus", "row", "row2", "noplus", "no0" };
    for (const char* name : names)
        if (equals_cstr(format, name))
            return true;
    return false;
}

// The digits of a number that the formats may touch; empty when the number
// stays as it is (global, short, or not made of digits and punctuation).
str convertible_digits(const str& number)
{
    int n = string_length(number);
    if (n > 0 && string_char_at(number, 0) == '+')
        return str();
    str digits;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(number, i);
        if (c == '.' || c == '-' || c == ' ' || c == '(' || c == ')')
            continue;
        if (c < '0' || c > '9')
            return str();
        append_char(digits, static_cast<char>(c));
    }
    return string_length(digits) <= 5 ? str() : digits;
}

} // namespace

str format_number_for_trunk(int domain, const str& number, const str& format,
                            const str& country_code, const str& area_code)
{
    if (has_own_rules(format) || !string_is_empty(country_code))
        return format_number_for_trunk(number, format, country_code, area_code);
    str digits = convertible_digits(number);
    return string_is_empty(digits) ? number : canonical_number(domain, digits);
}

str trunk_global_number(int trunk, const str& number)
{
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return number;
    int domain = to_int(get(trunks, trunk, trunks_domain));
    // The pair goes together: a trunk with only a country code must not
    // pick up its domain's area code.
    str cc, ac;
    trunk_country_area_code(domain, trunk, cc, ac);
    return format_number_for_trunk(domain, number, get(trunks, trunk, trunks_glob), cc, ac);
}

void trunk_credentials(int trunk, std::vector<str_pair>& list)
{
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return;
    str_pair pair;
    pair.first = get(trunks, trunk, trunks_reg_user);
    if (string_is_empty(pair.first))
        pair.first = get(trunks, trunk, trunks_reg_account);
    pair.second = get(trunks, trunk, trunks_reg_pass);
    list.push_back(pair);
}
