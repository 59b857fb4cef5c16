// The users' date forms: the month-first rule of the domain and the
// setting, and the forms with and without the year.
#include "config/user_dates.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


// Each table row sets the dateformat and the country code, formats one time in GMT and compares
// the whole text. The rows cover the fallback to the country, the setting overriding it both ways,
// midnight, the sortable form and an empty time.
TEST(UserDates, TheDomainAndTheSettingChooseTheOrder)
{
    namespace fs = std::filesystem;
    // Leftovers of an earlier run are removed, so that files made by relative path start from
    // nothing.
    fs::remove_all("user_dates");
    fs::create_directories("user_dates");
    fs::current_path("user_dates");
    // The tables must exist before create_row can add the domain.
    build_tables();
    init_setting_defaults();
    int domain = create_row(domains, false);
    struct row {
        const char* dateformat;
        const char* country;
        const char* time;     // seconds text
        bool with_year;
        bool alternative;
        const char* want;
    };
    // 1612345678 is 2021-02-03 09:47:58 UTC; 1612371600 is 17:00:00.
    const row rows[] = {
        { "", "1", "1612345678.250", false, false, "2/3 9:47 AM" },
        { "", "1", "1612371600", true, false, "2/3/2021 5:00 PM" },
        { "", "1", "1612310400", false, false, "2/3 12:00 AM" },   // midnight
        { "", "49", "1612345678", false, false, "3.2 09:47" },
        { "", "49", "1612345678", true, false, "3.2.2021 09:47" },
        { "MM/DD/YYYY", "49", "1612345678", false, false, "2/3 9:47 AM" },
        { "DD.MM.YYYY", "1", "1612345678", false, false, "3.2 09:47" },
        { "", "1", "1612345678", false, true, "2021-02-03 09:47" },
        { "", "1", "", false, false, "" },
    };
    for (const auto& r : rows) {
        // Names the failing row, since the rows share one EXPECT_EQ.
        SCOPED_TRACE(std::string(r.dateformat) + " " + r.country + " " + r.time);
        // Written for each row, the empty text included, or the "DD.MM.YYYY" of one row would
        // still decide the next.
        ctrl_write_setting(SETTING_DATEFORMAT, S(r.dateformat));
        set(domains, domain, domains_country_code, S(r.country), false, false);
        EXPECT_EQ(to_std(format_user_date(domain, S(r.time), S("GMT"), S("en"), r.with_year, r.alternative)), r.want);
    }
    // EXPECT_EQ does not end the test, so the setting and the working directory are put back after
    // a mismatch too.
    ctrl_write_setting(SETTING_DATEFORMAT, str());
    fs::current_path("..");
}

} // namespace
