// The enabled test that every log site runs first: what a "no" costs.
#include <benchmark/benchmark.h>

#include "core/str.h"
#include "runtime/log.h"

static void set_all_levels(const char* value)
{
    for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
        set_log_level(c, str_from_cstr(value));
}

// The usual case: logging on, the message more detailed than the threshold.
static void BM_LogEnabled_No(benchmark::State& state)
{
    logging_active = 1;
    set_all_levels("5");
    int level = 9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level);
        bool wanted = log_enabled(LOG_SIP, level);
        benchmark::DoNotOptimize(wanted);
    }
    logging_active = 0;
}
BENCHMARK(BM_LogEnabled_No);

// Before start-up switches logging on.
static void BM_LogEnabled_NotActive(benchmark::State& state)
{
    logging_active = 0;
    int level = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level);
        bool wanted = log_enabled(LOG_SIP, level);
        benchmark::DoNotOptimize(wanted);
    }
}
BENCHMARK(BM_LogEnabled_NotActive);

// A domain asked for a level above every domain's threshold: no lock taken.
static void BM_LogEnabledDomain_No(benchmark::State& state)
{
    logging_active = 1;
    for (int d = 1; d <= 100; d++)
        set_domain_log_level(d, LOG_SIP, str_from_cstr("5"));
    int level = 9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level);
        bool wanted = log_enabled_domain(LOG_SIP, level, 42);
        benchmark::DoNotOptimize(wanted);
    }
    logging_active = 0;
}
BENCHMARK(BM_LogEnabledDomain_No);

// Within the ceiling but above this domain's threshold: the store is looked up.
static void BM_LogEnabledDomain_NoAfterLookup(benchmark::State& state)
{
    logging_active = 1;
    for (int d = 1; d <= 100; d++)
        set_domain_log_level(d, LOG_SIP, str_from_cstr(d == 7 ? "9" : "5"));
    int level = 8;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level);
        bool wanted = log_enabled_domain(LOG_SIP, level, 42);
        benchmark::DoNotOptimize(wanted);
    }
    logging_active = 0;
}
BENCHMARK(BM_LogEnabledDomain_NoAfterLookup);

BENCHMARK_MAIN();
