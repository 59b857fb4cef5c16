/*
 * Rewrites a global "+" number into the form a named style asks for. format_trunk_number is the
 * way in for trunk calls: it makes the number global if needed, fetches the codes with
 * trunk_country_area_code and hands all of it to format_number_style. That function reads no rows;
 * it tests the style names in turn and falls through to rules chosen by country code.
 */
#include "calls/trunks/number_styles.h"

#include "calls/trunks/number_forms.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

bool begins(const str& s, const str& prefix)
{
    return string_length(s) >= string_length(prefix) &&
           equals(str_left(s, string_length(prefix)), prefix);
}

bool begins_cstr(const str& s, const char* prefix) { return begins(s, str_from_cstr(prefix)); }

str prefixed(const char* prefix, const str& rest) { return str_from_cstr(prefix) + rest; }

// The rules of one country whose prefixes are fixed: national with the
// "+<cc>" cut (and "0" in front where given), international behind its
// own prefix.
str fixed_country(const str& n, const char* plus_cc, const char* national, const char* abroad)
{
    if (begins_cstr(n, plus_cc))
        return prefixed(national, substr_from(n, static_cast<int>(__builtin_strlen(plus_cc))));
    // Only the "+" goes, the foreign country code stays: "+4930123" with "011" gives "0114930123".
    return prefixed(abroad, substr_from(n, 1));
}

} // namespace

str format_number_style(const str& n, const str& style, const str& cc, const str& ac)
{
    if (!begins_cstr(n, "+"))
        return n;
    str digits = substr_from(n, 1);
    // The check for an empty country code matters because an empty prefix matches every number,
    // which would make all of them national. With "49", +49301234 leaves 301234 as the national
    // part.
    bool own = !string_is_empty(cc) && begins(digits, cc);
    str national = own ? substr_from(digits, string_length(cc)) : str();
    if (equals_cstr(style, "nanpa"))
        return fixed_country(n, "+1", "", "011");
    // Unlike "nanpa", the country digit 1 is kept.
    if (equals_cstr(style, "nanpa2"))
        return begins_cstr(n, "+1") ? digits : prefixed("011", digits);
    if (equals_cstr(style, "aus"))
        return fixed_country(n, "+61", "0", "0011");
    if (equals_cstr(style, "jpn"))
        return fixed_country(n, "+81", "0", "010");
    if (equals_cstr(style, "no0"))
        return own ? national : prefixed("00", digits);
    if (equals_cstr(style, "row")) {
        // The area code as stored: "030" never matches the national "30...".
        if (own && !string_is_empty(ac) && begins(national, ac))
            return substr_from(national, string_length(ac));
        return own ? prefixed("0", national) : prefixed("00", digits);
    }
    if (equals_cstr(style, "row2"))
        return prefixed("00", digits);
    if (equals_cstr(style, "row3"))
        return own ? prefixed("0", national) : prefixed("00", digits);
    if (equals_cstr(style, "plus") || equals_cstr(style, "norewrite"))
        return n;
    if (equals_cstr(style, "noplus"))
        return digits;
    if (equals_cstr(cc, "1"))
        return fixed_country(n, "+1", "", "011");
    if (equals_cstr(cc, "61"))
        return fixed_country(n, "+61", "0", "0011");
    if (equals_cstr(cc, "81"))
        return fixed_country(n, "+81", "0", "010");
    return own ? prefixed("0", national) : prefixed("00", digits);
}

void trunk_country_area_code(int domain, int trunk, str& country_code, str& area_code)
{
    country_code = get(trunks, trunk, trunks_country_code);
    area_code = get(trunks, trunk, trunks_area_code);
    // Both must be empty. A trunk with just a country code keeps its empty area code, so the
    // domain's area is not combined with another country.
    if (string_is_empty(country_code) && string_is_empty(area_code)) {
        country_code = get(domains, domain, domains_country_code);
        area_code = get(domains, domain, domains_area_code);
    }
}

str format_trunk_number(int trunk, const str& style, const str& number)
{
    if (string_is_empty(number))
        return number;
    int domain = to_int(get(trunks, trunk, trunks_domain));
    str n = number;
    if (string_char_at(n, 0) != '+')
        n = canonical_number_for_trunk(domain, trunk, n);
    // The conversion may return the number as it was, for example the extension "100"; such a
    // number skips the style.
    if (string_char_at(n, 0) != '+')
        return n;
    str cc, ac;
    trunk_country_area_code(domain, trunk, cc, ac);
    return format_number_style(n, style, cc, ac);
}
