// service_flag_state of a clock flag with ten holidays and two ranges a day,
// in Europe/Berlin: the local-time text, the holiday walk and the hours
// test. The peer in the same run is what the same answer costs with glibc:
// localtime_r and strftime of the same text, then a check against the same
// holidays and ranges parsed once beforehand.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/scratch_folder.h"
#include "config/settings.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/schedules/service_flags.h"
#include "formats/timezone_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


// Ten entries, mirrored by hand in parsed_holidays; a change here must be made there too, or the
// peer no longer does the same job.
const char* const HOLIDAYS = "1/1 1/6 4/18/2025 4/21/2025 5/1 5/29/2025 6/9/2025 10/3 "
                             "12/24;12:00 12/25-12/26";
// Used for all seven weekdays and mirrored in parsed_ranges.
const char* const HOURS = "08:00-12:00 13:00-17:30";

// Row of the flag in users, filled in by setup.
int the_flag = 0;

// An empty variable counts as unset and gives way to the compiled-in directory.
const char* source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr && *s != 0 ? s : TELSRVD_SOURCE_DIR;
}

void setup()
{
    // Both benchmarks call setup, in whichever order they are selected; the flag makes the second
    // call return at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Read before the scratch folder is entered, because a relative source path would no longer
    // resolve after the change of directory.
    std::ifstream in(std::string(source_dir()) + "/core/testdata/timezones.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    if (!enter_scratch_folder("telsrvd_service_flag_bench"))
        return;
    load_timezones_text(str_from_bytes(xml.data(), static_cast<int64_t>(xml.size())));
    build_tables();
    init_setting_defaults();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    set(domains, domain, domains_tz, S("Europe/Berlin"), false, false);
    the_flag = create_row(users, false);
    set(users, the_flag, users_type, S("srvflags"), false, false);
    set(users, the_flag, users_domain, str_from_int(domain), false, false);
    // The flag spans two rows: the users row gives type and domain, and its users_id points to
    // this srvflags row with the schedule.
    int row = create_row(srvflags, false);
    set(users, the_flag, users_id, str_from_int(row), false, false);
    set(srvflags, row, srvflags_mode, S("clock"), false, false);
    set(srvflags, row, srvflags_holiday, S(HOLIDAYS), false, false);
    // The same hours every day let the peer test one pair of ranges without looking at the
    // weekday.
    for (const table_column* c : { &srvflags_mon, &srvflags_tue, &srvflags_wed, &srvflags_thu,
                                   &srvflags_fri, &srvflags_sat, &srvflags_sun })
        set(srvflags, row, *c, S(HOURS), false, false);
    // This is for the peer: localtime_r is not required to reread TZ, so tzset has to follow the
    // change.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

void BM_ServiceFlagState(benchmark::State& state)
{
    setup();
    for (auto _ : state) {
        str v = service_flag_state(the_flag);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceFlagState);

// The same holidays and ranges, parsed once: month, day, optional year,
// seconds from and to.
struct holiday {
    // Months count from 1, and year 0 means every year. The end is exclusive, so 0 to 86400 covers
    // a whole day.
    int month, day, year, from, to;
};
// The ten text entries become eleven rows, since 12/25-12/26 is split in two. 12/24;12:00 starts
// at 12 * 3600 = 43200.
const holiday parsed_holidays[] = {
    { 1, 1, 0, 0, 86400 },     { 1, 6, 0, 0, 86400 },         { 4, 18, 2025, 0, 86400 },
    { 4, 21, 2025, 0, 86400 }, { 5, 1, 0, 0, 86400 },         { 5, 29, 2025, 0, 86400 },
    { 6, 9, 2025, 0, 86400 },  { 10, 3, 0, 0, 86400 },        { 12, 24, 0, 43200, 86400 },
    { 12, 25, 0, 0, 86400 },   { 12, 26, 0, 0, 86400 },
};
// Seconds since midnight: 08:00 is 28800 and 17:30 is 17 * 3600 + 30 * 60 = 63000.
const int parsed_ranges[2][2] = { { 28800, 43200 }, { 46800, 63000 } };

void BM_GlibcLocaltimePeer(benchmark::State& state)
{
    setup();
    for (auto _ : state) {
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        char text[40];
        // The text is made only for its cost; the checks below use the fields of t.
        strftime(text, sizeof text, "%Y %m %d %H:%M:%S %u", &t);
        benchmark::DoNotOptimize(text);
        int seconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
        bool on_holiday = false;
        // struct tm counts months from 0 and years from 1900, so 18 April 2025 arrives as 3 and
        // 125. The walk goes on after a match.
        for (const holiday& h : parsed_holidays)
            if (h.month == t.tm_mon + 1 && h.day == t.tm_mday &&
                (h.year == 0 || h.year == t.tm_year + 1900) && seconds >= h.from && seconds < h.to)
                on_holiday = true;
        bool outside = true;
        // At 12:30 seconds is 45000, between the two ranges, so outside stays true. At exactly
        // 12:00 the first range has already ended.
        for (const auto& r : parsed_ranges)
            if (seconds >= r[0] && seconds < r[1])
                outside = false;
        bool result = on_holiday || outside;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlibcLocaltimePeer);

} // namespace

BENCHMARK_MAIN();
