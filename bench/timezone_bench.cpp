// Local-time conversions per second: get_localtime3 in a zone with daylight
// saving (warm calendars, and a new year each call), in one without, for
// an unknown name, and glibc's localtime_r with the tz database for scale.
// Also get_time and the date texts built on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/dates.h"
#include "core/timezone.h"
#include "formats/timezone_file.h"

namespace {

const char* const zones_xml =
    "<timezones>"
    "<zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>"
    "</zone>"
    "<zone name=\"Asia/Tokyo\"><gmt_offset>32400</gmt_offset></zone>"
    "</timezones>";

void load_once()
{
    static bool loaded = [] {
        load_timezones_text(str_from_cstr(zones_xml));
        return true;
    }();
    (void)loaded;
}

// A walk over 2021 in steps of about 23 minutes: every day, both changes.
constexpr int64_t YEAR_2021 = 1609459200;
constexpr int64_t STEP = 1381;
constexpr int64_t SPAN = 365 * 86400;

void run_local(benchmark::State& state, const char* zone)
{
    load_once();
    const str name = str_from_cstr(zone);
    int64_t t = 0;
    for (auto _ : state) {
        local_time lt = get_localtime3(YEAR_2021 + t, name);
        benchmark::DoNotOptimize(lt);
        t = (t + STEP) % SPAN;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LocalTimeDst(benchmark::State& state) { run_local(state, "Europe/Berlin"); }
void BM_LocalTimeNoDst(benchmark::State& state) { run_local(state, "Asia/Tokyo"); }
void BM_LocalTimeUnknownZone(benchmark::State& state) { run_local(state, "No/Such-Zone"); }

// Jumps of about a year and a day, so each call lands in another year:
// 130 years of calendars, built on the first round and then cached.
void BM_LocalTimeAcrossYears(benchmark::State& state)
{
    load_once();
    const str name = str_from_cstr("Europe/Berlin");
    int64_t t = 0;
    for (auto _ : state) {
        local_time lt = get_localtime3(t, name);
        benchmark::DoNotOptimize(lt);
        t = (t + 31626061) % 4102444800LL;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GlibcLocaltime(benchmark::State& state)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    int64_t t = 0;
    for (auto _ : state) {
        time_t when = static_cast<time_t>(YEAR_2021 + t);
        struct tm parts;
        localtime_r(&when, &parts);
        benchmark::DoNotOptimize(parts);
        t = (t + STEP) % SPAN;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetTime(benchmark::State& state)
{
    load_once();
    const str name = str_from_cstr("Europe/Berlin");
    int i = 0;
    for (auto _ : state) {
        int64_t t = get_time(name, 2021, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0);
        benchmark::DoNotOptimize(t);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatHttpDate(benchmark::State& state)
{
    load_once();
    int64_t t = 0;
    for (auto _ : state) {
        str text = format_http_date(YEAR_2021 + t);
        benchmark::DoNotOptimize(text);
        t = (t + STEP) % SPAN;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatLogDate(benchmark::State& state)
{
    load_once();
    const str name = str_from_cstr("Europe/Berlin");
    int64_t t = 0;
    for (auto _ : state) {
        str text = format_log_date(YEAR_2021 + t, name);
        benchmark::DoNotOptimize(text);
        t = (t + STEP) % SPAN;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LocalTimeDst);
BENCHMARK(BM_LocalTimeNoDst);
BENCHMARK(BM_LocalTimeUnknownZone);
BENCHMARK(BM_LocalTimeAcrossYears);
BENCHMARK(BM_GlibcLocaltime);
BENCHMARK(BM_GetTime);
BENCHMARK(BM_FormatHttpDate);
BENCHMARK(BM_FormatLogDate);

BENCHMARK_MAIN();
