// The scheduled-call map on the virtual clock: starts before return, the
// limit of ten per run, the order of equal times, cancelling, the wake-up
// rebuild, and the next wake-up time against python3's zoneinfo across
// daylight-saving changes. The service calls themselves are the stand-ins,
// so a start shows as its log line and, for a wake-up, the cleared setting.
#include "features/schedules/scheduled_calls.h"

#include <fstream>
#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "formats/timezone_file.h"

namespace {

using namespace control_test;

class ScheduledCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduled_call_map.clear();
        // What start-up installs.
        config_hooks.wakeup_changed = wakeup_setting_changed;
        set_wall_ms(WALL_START_MS);
        ext = h.add_extension("100");
        clear_log();
    }
    void TearDown() override
    {
        scheduled_call_map.clear();
        config_hooks.wakeup_changed = nullptr;
        virtual_clock::wall_base_ms() = WALL_START_MS;
    }
    uint64_t now() { return virtual_clock::wall(); }
    void set_wall_ms(uint64_t ms)
    {
        virtual_clock::wall_base_ms() = ms - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
    }
    // The start lines in the order logged.
    std::vector<std::string> starts()
    {
        std::vector<std::string> out;
        for (const std::string& l : logged_lines())
            if (l.rfind("Callback call", 0) == 0 || l.rfind("Wakeup call", 0) == 0 ||
                l.rfind("Conference:", 0) == 0)
                out.push_back(l);
        return out;
    }
    harness h;
    int ext = 0;
};

TEST_F(ScheduledCalls, DueEntryStartsBeforeScheduleReturns)
{
    schedule_call(now() - 1000, ext, S("callback"), S("555"), S("x"));
    EXPECT_TRUE(scheduled_call_map.empty());
    EXPECT_EQ(starts(), std::vector<std::string>{ "Callback call for 100@pbx.example to 555" });
    schedule_call(now() + 1000, ext, S("cell_callback"), S("556"), S(""));
    EXPECT_EQ(scheduled_call_map.size(), 1u);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(ScheduledCalls, TenPerRunInQueueOrder)
{
    uint64_t due = now() + 5000;
    for (int i = 0; i < 11; i++)
        schedule_call(due, ext, S("callback"), str_from_int(500 + i), S(""));
    // An earlier entry queued last still goes first.
    schedule_call(due - 1, ext, S("callback"), S("499"), S(""));
    EXPECT_TRUE(starts().empty());
    h.advance_ms(5000);
    run_scheduled_calls();
    std::vector<std::string> want;
    for (int i = 499; i < 509; i++)
        want.push_back("Callback call for 100@pbx.example to " + std::to_string(i));
    EXPECT_EQ(starts(), want);
    EXPECT_EQ(scheduled_call_map.size(), 2u);
    run_scheduled_calls();
    EXPECT_EQ(starts().size(), 12u);
    EXPECT_EQ(starts().back(), "Callback call for 100@pbx.example to 510");
    EXPECT_TRUE(scheduled_call_map.empty());
}

TEST_F(ScheduledCalls, CancelTakesTheEarliestOrEveryMatchingArgument)
{
    int room = h.add_account("800", "conferences");
    uint64_t later = now() + 60000;
    schedule_call(later + 2, ext, S("wakeup"), S(""), S(""));
    schedule_call(later + 1, ext, S("wakeup"), S(""), S(""));
    schedule_call(later, room, S("wakeup"), S(""), S(""));
    cancel_scheduled_calls(ext, S("wakeup"), 0);
    ASSERT_EQ(scheduled_call_map.size(), 2u);
    EXPECT_EQ(scheduled_call_map.begin()->second.account, room);
    EXPECT_EQ(std::next(scheduled_call_map.begin())->first, later + 2);
    scheduled_call_map.clear();

    for (const char* a : { "12", "7", "12", "120" })
        schedule_call(later, room, S("conf_join"), S("555"), S(a));
    schedule_call(later, ext, S("conf_join"), S("555"), S("12"));
    cancel_scheduled_calls(room, S("conf_join"), 12);
    std::vector<std::string> left;
    for (const auto& e : scheduled_call_map)
        left.push_back(std::to_string(e.second.account) + " " + to_std(e.second.argument));
    EXPECT_EQ(left, (std::vector<std::string>{ std::to_string(room) + " 7",
                                               std::to_string(room) + " 120",
                                               std::to_string(ext) + " 12" }));
    // Nothing to cancel is no error.
    cancel_scheduled_calls(room, S("callback"), 0);
    EXPECT_EQ(scheduled_call_map.size(), 3u);
}

TEST_F(ScheduledCalls, WakeupTimeWithinTheNamedMinute)
{
    // 2026-03-02 07:04:30.250 GMT.
    const uint64_t base = 1772435070250ull;
    static const struct {
        int64_t offset_ms; // from 07:04:30.250
        const char* time;
        int64_t want_ms; // from 07:04:30.250
    } rows[] = {
        { 0, "7:05", 60000 },
        { 40000, "7:05", 40000 },                   // 07:05:10: at once
        { 100000, "7:05", 86400000 + 40000 }, // 07:06:10: 07:05:10 tomorrow
        { 0, "7:04", 0 },
        { 0, "07:03", 86400000 - 60000 },
        { 0, "0:00", (86400 - 7 * 3600 - 4 * 60) * 1000ll },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.time) + " +" + std::to_string(r.offset_ms));
        set_wall_ms(base + r.offset_ms);
        EXPECT_EQ(static_cast<int64_t>(next_wakeup_time(S(r.time), S(""))) - static_cast<int64_t>(base),
                  r.want_ms);
    }
}

// The next local H:MM around the 2024 and 2025 changes, against zoneinfo.
// Targets the change skips or repeats have no single answer and are left out.
TEST_F(ScheduledCalls, WakeupTimeAgreesWithZoneinfoAcrossDaylightSaving)
{
    std::string xml = read_whole(source_path("core/testdata/timezones.xml"));
    ASSERT_FALSE(xml.empty());
    load_timezones_text(from_std(xml));
    static const int64_t changes[] = {
        1711846800, 1729990800, 1743296400, 1761440400, // Europe/Berlin
        1710054000, 1730613600, 1741503600, 1762063200, // America/New_York
        1712415600, 1727539200, 1743865200, 1759593600, // Australia/Lord_Howe
    };
    const char* zones[] = { "Europe/Berlin", "America/New_York", "Australia/Lord_Howe" };
    const char* times[] = { "7:05", "0:30", "23:59", "12:00", "4:15" };
    std::string script = "import datetime, zoneinfo\n"
                         "def due(t, zone, text):\n"
                         "    z = zoneinfo.ZoneInfo(zone)\n"
                         "    now = datetime.datetime.fromtimestamp(t, z)\n"
                         "    h, m = (int(x) for x in text.split(':'))\n"
                         "    day = now.date()\n"
                         "    if (h, m) < (now.hour, now.minute): day += datetime.timedelta(days=1)\n"
                         "    wall = datetime.datetime.combine(day, datetime.time(h, m, now.second))\n"
                         "    a = wall.replace(tzinfo=z, fold=0)\n"
                         "    b = wall.replace(tzinfo=z, fold=1)\n"
                         "    back = a.astimezone(datetime.timezone.utc).astimezone(z).replace(tzinfo=None)\n"
                         "    if a.utcoffset() != b.utcoffset() or back != wall: return 'skip'\n"
                         "    return str(int(a.timestamp()))\n"
                         "rows = [\n";
    struct row {
        const char* zone;
        int64_t now;
        const char* time;
    };
    std::vector<row> rows;
    for (size_t c = 0; c < std::size(changes); c++)
        for (int64_t d : { -11 * 3600 - 17, -3600 - 1, -60, 0, 1800, 5 * 3600 + 7 })
            for (const char* t : times) {
                rows.push_back({ zones[c / 4], changes[c] + d, t });
                script += "('" + std::string(zones[c / 4]) + "', " + std::to_string(changes[c] + d) +
                          ", '" + t + "'),\n";
            }
    script += "]\nfor zone, t, text in rows: print(due(t, zone, text))\n";
    std::ofstream("wakeup_reference.py") << script;
    std::vector<std::string> want = lines_of(run_checked("python3 wakeup_reference.py"));
    ASSERT_EQ(want.size(), rows.size());
    int compared = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (want[i] == "skip")
            continue;
        SCOPED_TRACE(std::string(rows[i].zone) + " " + std::to_string(rows[i].now) + " " + rows[i].time);
        set_wall_ms(static_cast<uint64_t>(rows[i].now) * 1000 + 250);
        uint64_t got = next_wakeup_time(S(rows[i].time), S(rows[i].zone));
        EXPECT_EQ(std::to_string(got / 1000), want[i]);
        EXPECT_EQ(got % 1000, 250u);
        compared++;
    }
    EXPECT_GT(compared, 300);
}

TEST_F(ScheduledCalls, WakeupSettingQueuesOnceAndClearsWhenItStarts)
{
    set_wall_ms(1772435070250ull); // 07:04:30 GMT
    set_account_setting(ext, S("wakeup"), S("7:06"));
    ASSERT_EQ(scheduled_call_map.size(), 1u);
    EXPECT_EQ(scheduled_call_map.begin()->first, 1772435070250ull + 120000);
    // A new time replaces the queued one.
    set_account_setting(ext, S("wakeup"), S("7:05"));
    ASSERT_EQ(scheduled_call_map.size(), 1u);
    EXPECT_EQ(scheduled_call_map.begin()->first, 1772435070250ull + 60000);
    h.advance_ms(60000);
    run_scheduled_calls();
    EXPECT_EQ(starts(), std::vector<std::string>{ "Wakeup call for 100@pbx.example" });
    EXPECT_EQ(to_std(get_account_setting(ext, S("wakeup"))), "");
    EXPECT_TRUE(scheduled_call_map.empty());
    // Clearing queues nothing.
    set_account_setting(ext, S("wakeup"), S(""));
    EXPECT_TRUE(scheduled_call_map.empty());
}

TEST_F(ScheduledCalls, ReloadRebuildsTheWakeupsOnly)
{
    config_hooks.wakeup_changed = nullptr;
    std::vector<int> guests;
    for (int i = 0; i < 11; i++) {
        int g = h.add_extension(std::to_string(200 + i).c_str());
        // The clock's minute for the first ten: due now; 13:00 for the last.
        set_account_setting(g, S("wakeup"), S(i < 10 ? "12:00" : "13:00"));
        guests.push_back(g);
    }
    config_hooks.wakeup_changed = wakeup_setting_changed;
    schedule_call(now() + 3600000, ext, S("callback"), S("555"), S(""));
    schedule_call(now() + 1800000, ext, S("wakeup"), S(""), S(""));
    reload_scheduled_calls();
    // Each queued wake-up that is due starts at once and clears its
    // setting; the old wake-up is gone, the callback stays.
    EXPECT_EQ(starts().size(), 10u);
    std::vector<std::string> left;
    for (const auto& e : scheduled_call_map)
        left.push_back(std::to_string(e.first - now()) + " " + std::to_string(e.second.account) +
                       " " + to_std(e.second.kind));
    // Equal times keep the order queued: the callback came first.
    EXPECT_EQ(left, (std::vector<std::string>{ "3600000 " + std::to_string(ext) + " callback",
                                               "3600000 " + std::to_string(guests[10]) + " wakeup" }));
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(to_std(get_account_setting(guests[i], S("wakeup"))), i < 10 ? "" : "13:00");
}

TEST_F(ScheduledCalls, ConferenceDialOutNamesTheSchedule)
{
    int moderator = h.add_extension("300");
    int row = create_row(schedules, false);
    set(schedules, row, schedules_name, S("Weekly"), false, false);
    schedule_call(now(), moderator, S("conf_join"), S("555"), str_from_int(row));
    schedule_call(now(), moderator, S("conf_join"), S("556"), S("99999"));
    schedule_call(now(), moderator, S("unknown"), S("557"), S(""));
    EXPECT_EQ(starts(), (std::vector<std::string>{ "Conference: Weekly (300@pbx.example) calling 555",
                                                   "Conference:  (300@pbx.example) calling 556" }));
    EXPECT_TRUE(scheduled_call_map.empty());
    delete_row(schedules, row);
}

} // namespace
