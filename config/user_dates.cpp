/*
 * Writes a stored time as text in the local time of a given zone. format_user_date converts the
 * seconds, then picks one of three layouts: the sortable one at once when asked for, otherwise the
 * one that domain_month_first chooses from the global setting and the domain's country code.
 */
#include "config/user_dates.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "store/schema_tables.h"
#include "store/table.h"

// A setting that is not empty settles the matter alone: "DD.MM.YYYY" gives day first even for
// country code "1".
bool domain_month_first(int domain)
{
    str order = ctrl_read_registry(SETTING_DATEFORMAT);
    if (!string_is_empty(order))
        return equals_cstr(order, "MM/DD/YYYY");
    return equals_cstr(get(domains, domain, domains_country_code), "1");
}

str format_user_date(int domain, const str& seconds, const str& zone, const str&, bool with_year,
                     bool alternative)
{
    str out;
    if (string_is_empty(seconds))
        return out;
    // The part before the dot is the whole seconds: "1612345678.250" is read as 1612345678, cut
    // off and not rounded.
    local_time t = get_localtime3(to_long(field(seconds, 0, '.')), zone);
    if (alternative) {
        str_format5(out, "%04d-%02d-%02d %02d:%02d", format_arg_int(t.year), format_arg_int(t.month),
                    format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes));
        return out;
    }
    str date;
    if (domain_month_first(domain)) {
        if (with_year)
            str_format3(date, "%d/%d/%d", format_arg_int(t.month), format_arg_int(t.day), format_arg_int(t.year));
        else
            str_format2(date, "%d/%d", format_arg_int(t.month), format_arg_int(t.day));
        // Hours 0 and 12 both show as 12, and AM or PM tells them apart; 15 becomes 3 PM.
        int hour = t.hours % 12 == 0 ? 12 : t.hours % 12;
        str_format4(out, "%s %d:%02d %s", format_arg_string(date), format_arg_int(hour),
                    format_arg_int(t.minutes), format_arg_cstr(t.hours < 12 ? "AM" : "PM"));
        return out;
    }
    if (with_year)
        str_format3(date, "%d.%d.%d", format_arg_int(t.day), format_arg_int(t.month), format_arg_int(t.year));
    else
        str_format2(date, "%d.%d", format_arg_int(t.day), format_arg_int(t.month));
    str_format3(out, "%s %02d:%02d", format_arg_string(date), format_arg_int(t.hours), format_arg_int(t.minutes));
    return out;
}
