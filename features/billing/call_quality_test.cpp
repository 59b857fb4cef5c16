// Counting call minutes by MOS, expiry, and the charts as pngcheck and
// Pillow read them.
#include "features/billing/call_quality.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/control/call_clock.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// A slot start: 2021-01-28 13:48:00 UTC.
constexpr uint32_t T0 = 1611841680;

uint64_t& now_ms()
{
    static uint64_t value = 0;
    return value;
}
uint64_t wall() { return now_ms(); }
int64_t monotonic() { return 0; }

class CallQuality : public ::testing::Test {
protected:
    void SetUp() override
    {
        call_quality_clear();
        set_call_clocks(wall, monotonic);
    }
    void TearDown() override
    {
        call_quality_clear();
        set_call_clocks(nullptr, nullptr);
    }
    // pngcheck's verdict and Pillow's reading of the chart.
    static std::vector<std::string> read_chart(const str& png, const std::string& spots)
    {
        std::ofstream("chart.png", std::ios::binary) << to_std(png);
        EXPECT_TRUE(run_ok("pngcheck -q chart.png")) << run("pngcheck chart.png");
        return lines_of(run_checked("/usr/bin/python3 " +
                                    source_path("features/billing/testdata/chart_check.py") +
                                    " chart.png " + spots));
    }
};

} // namespace

TEST_F(CallQuality, MinutesCountInTheirSlotsAndCounter)
{
    const struct {
        int mos10;
        uint32_t start, end;
        int counter;      // -1: nothing counted
        uint16_t count;   // in the slot of start
    } cases[] = {
        { 43, T0, T0 + 150, 33, 3 },
        { 50, T0, T0 + 61, 40, 2 },
        { 10, T0, T0 + 1, 0, 1 },
        { 5, T0, T0 + 600, -1, 0 },
        { 51, T0, T0 + 600, -1, 0 },
        { 30, T0, T0, -1, 0 },
        { 30, T0 + 10, T0, -1, 0 },
    };
    for (const auto& c : cases) {
        mos_series series;
        record_call_quality(series, c.mos10, c.start, c.end);
        EXPECT_EQ(mos_series_peak(series), c.count) << c.mos10;
        if (c.counter >= 0) {
            EXPECT_EQ(mos_slot(series, c.start).counts[c.counter], c.count) << c.mos10;
        }
    }
    // A leg over a slot border counts each minute where it began.
    mos_series series;
    record_call_quality(series, 40, T0 + 300, T0 + 420);
    EXPECT_EQ(mos_slot(series, T0).counts[30], 1);
    EXPECT_EQ(mos_slot(series, T0 + 360).counts[30], 1);
    EXPECT_EQ(mos_slot(series, T0 + 359).start, T0);
}

TEST_F(CallQuality, CountersSaturateAndOldSlotsGo)
{
    mos_series series;
    mos_slot(series, T0).counts[20] = 65535;
    record_call_quality(series, 30, T0, T0 + 60);
    EXPECT_EQ(mos_slot(series, T0).counts[20], 65535);
    // A leg ending more than a day after the slot's start removes it.
    record_call_quality(series, 30, T0 + 86400, T0 + 86401);
    EXPECT_EQ(series.count(T0), 0u);
    EXPECT_EQ(mos_series_peak(series), 1);
    mos_expire(series, T0 + 86400 + 86400);
    EXPECT_EQ(series.count(T0 + 86400), 1u);  // exactly a day: stays
    EXPECT_EQ(mos_series_peak(mos_series()), 0);
}

TEST_F(CallQuality, ChartsDrawTheLastDay)
{
    now_ms() = static_cast<uint64_t>(T0 + 100) * 1000;
    mos_series& series = system_quality;
    // Ten minutes at MOS 4.0 in the current slot, one at 2.0.
    for (int i = 0; i < 10; i++)
        record_call_quality(series, 40, T0 + 60 * static_cast<uint32_t>(i % 6), T0 + 60 * (i % 6) + 1);
    record_call_quality(series, 20, T0, T0 + 1);
    EXPECT_EQ(mos_series_peak(series), 10);
    // Current slot in column 239: MOS 4.0 is row 10, MOS 2.0 row 30.
    auto compact = read_chart(quality_chart_system(false), "239,10 239,30 239,0 0,10");
    ASSERT_EQ(compact.size(), 5u);
    EXPECT_EQ(compact[0], "LA 240 41");
    EXPECT_EQ(compact[1], "239 10 0 255");
    EXPECT_EQ(compact[2], "239 30 0 25");
    EXPECT_EQ(compact[3], "239 0 0 0");
    EXPECT_EQ(compact[4], "0 10 0 0");

    auto detailed = read_chart(quality_chart(series, true), "239,20 239,21 239,61 5,40 10,5 60,5 3,100 3,50");
    ASSERT_EQ(detailed.size(), 9u);
    EXPECT_EQ(detailed[0], "LA 241 102");
    EXPECT_EQ(detailed[1], "239 20 224 255");  // the MOS 4 grid line lies over it
    EXPECT_EQ(detailed[2], "239 21 224 255");
    EXPECT_EQ(detailed[3], "239 61 224 255");
    EXPECT_EQ(detailed[4], "5 40 224 255");
    EXPECT_EQ(detailed[5], "10 5 224 255");
    EXPECT_EQ(detailed[6], "60 5 0 255");
    EXPECT_EQ(detailed[7], "3 100 0 255");
    EXPECT_EQ(detailed[8], "3 50 0 0");
}

TEST_F(CallQuality, ChartColumns)
{
    // 359 s past a slot start: the slot a day before is column 0, the one
    // before it is not drawn, the current one is column 239, a later one
    // column 240 (not drawn).
    now_ms() = static_cast<uint64_t>(T0 + 359) * 1000;
    mos_series series;
    mos_slot(series, T0 - 86400).counts[40] = 1;
    mos_slot(series, T0 - 86400 - 360).counts[39] = 1;
    mos_slot(series, T0).counts[38] = 1;
    mos_slot(series, T0 + 360).counts[37] = 1;
    auto lines = read_chart(quality_chart(series, false), "0,0 0,1 239,2 239,3");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "0 0 0 255");
    EXPECT_EQ(lines[2], "0 1 0 0");
    EXPECT_EQ(lines[3], "239 2 0 255");
    EXPECT_EQ(lines[4], "239 3 0 0");
    // At the instant of a slot start the current slot is column 240.
    now_ms() = static_cast<uint64_t>(T0) * 1000;
    lines = read_chart(quality_chart(series, false), "239,2 0,0");
    EXPECT_EQ(lines[1], "239 2 0 0");
    EXPECT_EQ(lines[2], "0 0 0 255");
    // An empty series: all transparent.
    auto empty = read_chart(quality_chart(mos_series(), false), "5,5");
    EXPECT_EQ(empty[0], "LA 240 41");
    EXPECT_EQ(empty[1], "5 5 0 0");
}
