// The statistics series over a fake clock: zeros before use, the slots of
// the first day, levels carried on, sums and maxima within a slot, a gap
// of over a day, the 5-second sampler's rounding and grid, and the JSON
// that python's json reads as 240 integers.
#include "services/stats_series.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "core/pool.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/timer.h"

namespace {

constexpr int64_t T0 = 1000LL * 1000000000; // the reference time
constexpr int64_t SLOT = 360LL * 1000000000;
int64_t fake_now = T0;
int64_t fake_monotonic() { return fake_now; }
uint64_t fake_wall() { return 0; }

class StatsSeries : public ::testing::Test {
protected:
    void SetUp() override
    {
        stats_reset_all();
        fake_now = T0;
        set_call_clocks(fake_wall, fake_monotonic);
        stats_slot_of(T0); // fixes the reference
    }
    void TearDown() override
    {
        stats_reset_all();
        set_call_clocks(nullptr, nullptr);
    }
    static std::vector<int> values(stats_series& s, int64_t t)
    {
        std::vector<int> out;
        series_values(s, t, out);
        return out;
    }
};

TEST_F(StatsSeries, LevelsCountsAndTheFirstDay)
{
    stats_series& calls = stats_series_by_name(S("calls_global"));
    EXPECT_EQ(values(calls, T0), std::vector<int>(240, 0));
    // A level once, then nothing: shown on in every later slot, also after
    // it dropped out of the ring.
    stats_record_global_calls(T0 + 2 * SLOT, 7, 9);
    std::vector<int> v = values(calls, T0 + 10 * SLOT);
    EXPECT_EQ(v[239 - 8], 7);
    EXPECT_EQ(v[239], 7);
    EXPECT_EQ(v[239 - 9], 0); // before the level was recorded
    EXPECT_EQ(values(calls, T0 + 600 * SLOT), std::vector<int>(240, 7));
    // Maxima and sums within a slot; a count shows 0 where it has nothing.
    stats_series& adds = stats_series_by_name(S("reg_add_global"));
    add_max(adds, 1, T0 + SLOT);
    add_max(adds, 1, T0 + SLOT + 5);
    set_max(calls, 5, T0 + 601 * SLOT);
    set_max(calls, 3, T0 + 601 * SLOT);
    v = values(adds, T0 + 3 * SLOT);
    EXPECT_EQ(v[236], 0);
    EXPECT_EQ(v[237], 2);
    EXPECT_EQ(v[238], 0);
    EXPECT_EQ(v[239], 0);
    EXPECT_EQ(values(calls, T0 + 601 * SLOT)[239], 5);
    // Before the reference: slot 0.
    EXPECT_EQ(stats_slot_of(T0 - 5 * SLOT), 0u);
    EXPECT_EQ(stats_slot_of(T0 + SLOT - 400000000), 1u); // rounded to the second
}

TEST_F(StatsSeries, AGapOfMoreThanADayEmptiesTheRing)
{
    stats_series& adds = stats_series_by_name(S("reg_sub_global"));
    for (int i = 0; i < 240; i++)
        add_max(adds, i + 1, T0 + i * SLOT);
    EXPECT_EQ(values(adds, T0 + 239 * SLOT)[0], 1);
    add_max(adds, 99, T0 + 1000 * SLOT);
    std::vector<int> v = values(adds, T0 + 1000 * SLOT);
    std::vector<int> want(240, 0);
    want[239] = 99;
    EXPECT_EQ(v, want);
}

TEST_F(StatsSeries, SamplesAreOnePerCall)
{
    stats_series& cpu = stats_series_by_name(S("cpu_max"));
    add_sample(cpu, 40);
    add_sample(cpu, 60);
    std::vector<int> v = values(cpu, T0 + SLOT);
    EXPECT_EQ(v[238], 40);
    EXPECT_EQ(v[239], 60);
}

// The sampler: started by the first add, 10 packets over 6000 ms → 12,
// then every 5 s on its grid.
TEST_F(StatsSeries, SamplerRoundsOverTheElapsedTime)
{
    stats_series& sip = stats_series_by_name(S("sip_udp"));
    add(sip, 10, T0);
    fake_now = T0 + 6000000000LL;
    stats_sample();
    EXPECT_EQ(values(sip, fake_now)[239], 12);
    EXPECT_EQ(sip.pending, 0u);
    add(sip, 3, fake_now);
    fake_now += 5000000000LL;
    stats_sample();
    EXPECT_EQ(values(sip, fake_now)[239], 12); // the slot keeps its peak
    fake_now = T0 + 2 * SLOT;
    add(sip, 4, fake_now);
    stats_sample();
    // (709000 ms x 4 + 2500) / 5000
    EXPECT_EQ(values(sip, fake_now)[239], 567);
}

// The sampler also takes the memory the pool holds, in KiB: in the
// sanitizer build (one malloc per block) that may be 0, never more than
// the pool has taken.
TEST_F(StatsSeries, SamplerTakesThePoolsMemory)
{
    stats_series& sip = stats_series_by_name(S("sip_udp"));
    add(sip, 1, T0);
    fake_now = T0 + 5000000000LL;
    uint64_t before = pool_sys_bytes_taken() - pool_sys_bytes_returned();
    stats_sample();
    uint64_t after = pool_sys_bytes_taken() - pool_sys_bytes_returned();
    stats_series& memory = stats_series_by_name(S("memory_all"));
    int kib = values(memory, fake_now)[239];
    EXPECT_GE(static_cast<uint64_t>(kib), before >> 10);
    EXPECT_LE(static_cast<uint64_t>(kib), after >> 10);
    EXPECT_TRUE(memory.used);
    // The script heap through its entry, in KiB.
    maintenance_hooks.js_heap_bytes = [] { return static_cast<int64_t>(5 * 1024 + 1000); };
    add(sip, 1, fake_now);
    fake_now += 5000000000LL;
    stats_sample();
    maintenance_hooks.js_heap_bytes = nullptr;
    EXPECT_EQ(values(stats_series_by_name(S("memory_javascript")), fake_now)[239], 5);
}

TEST_F(StatsSeries, NamesAndJson)
{
    EXPECT_EQ(&stats_series_by_name(S("no such")), &stats_domain_series_by_name(7, S("calls")));
    stats_record_domain_calls(T0, 3, 2, 4);
    EXPECT_NE(&stats_domain_series_by_name(3, S("legs")), &stats_series_by_name(S("no such")));
    EXPECT_EQ(&stats_domain_series_by_name(3, S("bogus")), &stats_series_by_name(S("no such")));
    EXPECT_EQ(stats_domain_series_by_name(3, S("legs")).values[0], 4);
    str json;
    stats_series_json(json, stats_domain_series_by_name(3, S("calls")), T0 + 5 * SLOT);
    std::ofstream("series.json") << to_std(json);
    EXPECT_EQ(run_checked("python3 -c 'import json; v = json.load(open(\"series.json\")); "
                          "print(len(v), all(isinstance(x, int) for x in v), v[-1], v[-7], v[0], end=\"\")'"),
              "240 True 2 0 0");
    EXPECT_EQ(to_std(json).find(' '), std::string::npos);
}

} // namespace
