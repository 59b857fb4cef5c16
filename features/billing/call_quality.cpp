// Call-quality statistics and their charts.
#include "features/billing/call_quality.h"

#include "calls/control/call_clock.h"
#include "formats/image.h"

// Counts call minutes by quality score in time slots over the past day and draws the counts as a
// PNG chart. record_call_quality first drops old slots from the series it is given, then adds one
// count per started minute of the leg; a chart scales its series to the highest count in it. The
// four stores here are global and are emptied together by call_quality_clear.
mos_series system_quality;
std::map<int, mos_series> trunk_quality;
std::map<int, mos_series> account_quality;
std::map<int, mos_series> domain_quality;

mos_histogram& mos_slot(mos_series& series, uint64_t time)
{
    uint64_t start = time / MOS_SLOT_SECONDS * MOS_SLOT_SECONDS;
    auto it = series.find(start);
    if (it != series.end())
        return it->second;
    mos_histogram& h = series[start];
    h.start = start;
    return h;
}

// The early return keeps the unsigned subtraction from wrapping. A slot that starts exactly one
// day before the time is kept.
void mos_expire(mos_series& series, uint64_t time)
{
    if (time < MOS_DAY_SECONDS)
        return;
    series.erase(series.begin(), series.lower_bound(time - MOS_DAY_SECONDS));
}

// A score of 42 counts at index 32; one outside the range adds nothing, though old slots are still
// dropped. A leg from 100 to 220 is counted at 100 and 160. A full counter stays at 65535.
void record_call_quality(mos_series& series, int mos10, uint32_t start, uint32_t end)
{
    mos_expire(series, end);
    int index = mos10 - 10;
    if (index < 0 || index >= MOS_COUNTERS)
        return;
    // 64-bit steps: a leg ending near the top of the range cannot wrap.
    for (uint64_t t = start; t < end; t += 60) {
        uint16_t& count = mos_slot(series, t).counts[index];
        if (count != 65535)
            count++;
    }
}

uint16_t mos_histogram_peak(const mos_histogram& h)
{
    uint16_t peak = 0;
    for (uint16_t c : h.counts)
        if (c > peak)
            peak = c;
    return peak;
}

uint16_t mos_series_peak(const mos_series& series)
{
    uint16_t peak = 0;
    for (const auto& [start, h] : series) {
        uint16_t p = mos_histogram_peak(h);
        if (p > peak)
            peak = p;
    }
    return peak;
}

namespace {

struct canvas {
    grey_alpha_image image;
    void put(int x, int y, uint8_t grey, uint8_t alpha)
    {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return;
        int at = y * image.width + x;
        set_char_at(image.grey, at, grey);
        set_char_at(image.alpha, at, alpha);
    }
    void row(int y, uint8_t grey)
    {
        for (int x = 0; x < image.width; x++)
            put(x, y, grey, 255);
    }
    void column(int x, uint8_t grey)
    {
        for (int y = 0; y < image.height; y++)
            put(x, y, grey, 255);
    }
};

} // namespace

str quality_chart(const mos_series& series, bool detailed)
{
    uint16_t peak = mos_series_peak(series);
    int64_t now = static_cast<int64_t>(call_time_now() / 1000);
    canvas c;
    grey_alpha_image_init(c.image);
    c.image.width = detailed ? 241 : 240;
    c.image.height = detailed ? 102 : MOS_COUNTERS;
    c.image.grey = str_fill_byte(0, c.image.width * c.image.height);
    c.image.alpha = str_fill_byte(0, c.image.width * c.image.height);
    // A column covers 86400 / 240 = 360 s. A slot from 3600 s ago lands at 82800 * 240 / 86400 =
    // 230; one starting right now gives 240 and is left out.
    for (const auto& [start, h] : series) {
        // Signed 32-bit as the chart's readers have always computed it.
        int32_t x = static_cast<int32_t>(
            (static_cast<int32_t>(static_cast<int64_t>(start) - now) + 86400) * 240 / 86400);
        if (x < 0 || x > 239)
            continue;
        // The highest score is drawn on top. Opacity follows the share of the peak: 5 of 20 gives
        // 5 * 255 / 20 = 63.
        for (int j = 0; j < MOS_COUNTERS; j++) {
            uint16_t count = h.counts[MOS_COUNTERS - 1 - j];
            uint8_t grey = 0, alpha = 0;
            if (peak == 0)
                grey = 255;
            else
                alpha = static_cast<uint8_t>(count * 255 / peak);
            if (detailed) {
                c.put(x, 2 * j, grey, alpha);
                c.put(x, 2 * j + 1, grey, alpha);
            } else {
                c.put(x, j, grey, alpha);
            }
        }
    }
    // The grid is drawn over the data, with light lines every 10 columns, an hour, and black ones
    // every 60. The closing line at 240 needs the extra column of the detailed image.
    if (detailed) {
        for (int y : { 0, 1, 20, 21, 40, 41, 60, 61, 80, 81, 100, 101 })
            c.row(y, 224);
        for (int x = 0; x <= 240; x += 10)
            c.column(x, 224);
        c.row(0, 0);
        c.row(100, 0);
        for (int x = 0; x <= 240; x += 60)
            c.column(x, 0);
    }
    return png_encode(c.image);
}

str quality_chart_system(bool detailed) { return quality_chart(system_quality, detailed); }
// An id without a series gets an empty one from the map here, so drawing a chart can add an entry.
str quality_chart_trunk(int trunk, bool detailed) { return quality_chart(trunk_quality[trunk], detailed); }
str quality_chart_account(int account, bool detailed)
{
    return quality_chart(account_quality[account], detailed);
}
str quality_chart_domain(int domain, bool detailed) { return quality_chart(domain_quality[domain], detailed); }

void call_quality_clear()
{
    system_quality.clear();
    trunk_quality.clear();
    account_quality.clear();
    domain_quality.clear();
}
