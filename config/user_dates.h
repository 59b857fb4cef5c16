// Times shown to users in lists and reports, in the local time of a zone
// and the date order of the domain. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Month first when setting 248 dateformat is "MM/DD/YYYY", or when it is
// empty and the domain's country_code is "1"; any other value day first.
bool domain_month_first(int domain);
// seconds: a time text ("1612345678.250", the milliseconds ignored); empty
// gives "". Month first: "1/5 3:07 PM" (twelve-hour clock), with_year
// "1/5/2021 3:07 PM". Day first: "5.1 15:07", with_year "5.1.2021 15:07".
// alternative: the sortable "2021-01-05 15:07" whatever the order. The
// language is kept for the forms that name months; these use none.
str format_user_date(int domain, const str& seconds, const str& zone, const str& language,
                     bool with_year, bool alternative);
