/*
 * Turns numbers into the global "+" form and back with the codes stored in trunk and domain rows.
 * canonical_number_for_trunk picks the row and leaves the conversion to to_global_number;
 * canonical_number is the same path without a trunk. national_number_display goes the other way
 * through from_global_number.
 */
#include "calls/trunks/number_forms.h"

#include "core/trunk_number.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str without_one_zero(const str& area)
{
    return string_char_at(area, 0) == '0' ? substr_from(area, 1) : area;
}

} // namespace

str canonical_number_for_trunk(int domain, int trunk, const str& number)
{
    if (string_char_at(number, 0) == '+')
        return number;
    if (trunk > 0) {
        str cc = get(trunks, trunk, trunks_country_code);
        if (!string_is_empty(cc))
            return to_global_number(cc, without_one_zero(get(trunks, trunk, trunks_area_code)),
                                    number);
    }
    // Also reached when the trunk has an area code but no country code: both codes then come from
    // the domain and are not mixed. "12345" is too short and passes unchanged.
    if (domain > 0 && row_exists(domains, domain) && string_length(number) >= 6)
        return to_global_number(get(domains, domain, domains_country_code),
                                without_one_zero(get(domains, domain, domains_area_code)), number);
    return number;
}

str canonical_number(int domain, const str& number)
{
    return canonical_number_for_trunk(domain, 0, number);
}

str national_number_display(int domain, const str& number)
{
    if (string_char_at(number, 0) != '+' || string_length(number) < 6 || domain <= 0)
        return number;
    return from_global_number(get(domains, domain, domains_country_code),
                              get(domains, domain, domains_area_code), number);
}
