// Service flags over real "srvflags" rows on the virtual clock: manual and
// clock flags, the 15-second re-evaluation that writes only on a change, and
// the classroom do-not-disturb that follows the domain's flag.
#include "features/schedules/service_flags.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "config/accounts.h"

namespace {

using namespace control_test;

// 2026-03-02 is a Monday.
constexpr uint64_t MONDAY_MIDNIGHT_MS = 1772409600000ull;

// Each test works on one flag, account 800, whose account number goes to the service calls and
// whose row number goes to the column reads. A test fills columns with put, moves the wall clock
// with at and compares what the service reads or writes.
class ServiceFlags : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared here and again in TearDown, because the timer visits every clock flag in the
        // table and would otherwise evaluate rows left by another test.
        clear_table(srvflags);
        flag = h.add_account("800", "srvflags");
        // The account's users_id holds the number of its "srvflags" row, which also names the
        // row's file.
        row = to_int(get(users, flag, users_id));
    }
    void TearDown() override
    {
        clear_table(srvflags);
        // The base is shared by all tests of the process, so a Monday left in it would reach the
        // next one.
        virtual_clock::wall_base_ms() = WALL_START_MS;
    }
    void put(const table_column& c, const char* v) { set(srvflags, row, c, S(v), false, false); }
    std::string col(const table_column& c) { return to_std(get(srvflags, row, c)); }
    // The wall clock at that many ms after the Monday's midnight (GMT).
    void at_ms(uint64_t ms)
    {
        // The base is the wall time minus the virtual milliseconds already run, so that base plus
        // elapsed time gives the wanted moment. With 5000 ms elapsed, at_ms(30200) sets the base
        // to midnight plus 25200.
        virtual_clock::wall_base_ms() =
            MONDAY_MIDNIGHT_MS + ms - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
    }
    void at(int hour, int minute = 0) { at_ms((hour * 3600ull + minute * 60ull) * 1000); }
    std::string state() { return to_std(service_flag_state(flag)); }
    // The tests take this file's existence as proof of a saved row. It works because put changes
    // the cell without creating the file.
    std::string row_file() { return "srvflags/" + std::to_string(row) + ".xml"; }

    harness h;
    int flag = 0, row = 0;
};

TEST_F(ServiceFlags, ManualFlagReadsOnlyTrueAsTrue)
{
    // The comparison is exact: "yes", "TRUE" and an empty state all read as "false".
    for (const char* v : { "true", "false", "yes", "TRUE", "" }) {
        SCOPED_TRACE(v);
        put(srvflags_state, v);
        EXPECT_EQ(state(), std::string(v) == "true" ? "true" : "false");
    }
}

TEST_F(ServiceFlags, AnythingElseIsNoFlagAndSaysSo)
{
    int ext = h.add_extension("100");
    // Emptied after the extension is made, so the single counted line can only come from the read
    // below.
    clear_log();
    EXPECT_EQ(to_std(service_flag_state(ext)), "false");
    EXPECT_EQ(count_logged("Account 100@pbx.example is not a service flag"), 1);
    EXPECT_EQ(to_std(service_flag_state(0)), "false");
}

TEST_F(ServiceFlags, ClockFlagFollowsHoursHolidaysAndInvert)
{
    put(srvflags_mode, "clock");
    put(srvflags_mon, "08:00-17:00");
    // The stored state is not read for a clock flag.
    put(srvflags_state, "true");
    // Monday's hours are 08:00-17:00, so 10 is inside ("false") and 18 outside ("true"), and
    // invert swaps the two. "3/2" is this Monday: with empty "hol" the whole day is outside, with
    // 10:00-12:00 the hour 12 already is, as the end does not belong to the range. "3/3" is
    // tomorrow, so at 9 the weekday's hours still count.
    static const struct {
        const char *invert, *holiday, *hol;
        int hour;
        const char* want;
    } rows[] = {
        { "", "", "", 10, "false" },
        { "", "", "", 18, "true" },
        { "true", "", "", 10, "true" },
        { "true", "", "", 18, "false" },
        { "", "3/2", "", 10, "true" },
        { "", "3/2", "", 18, "true" },
        { "", "3/2", "10:00-12:00", 10, "false" },
        { "", "3/2", "10:00-12:00", 12, "true" },
        { "", "3/3", "10:00-12:00", 9, "false" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.invert) + "|" + r.holiday + "|" + r.hol + "|" +
                     std::to_string(r.hour));
        put(srvflags_invert, r.invert);
        put(srvflags_holiday, r.holiday);
        put(srvflags_hol, r.hol);
        at(r.hour);
        EXPECT_EQ(state(), r.want);
    }
}

// The phone menu's override for today: "true" is a holiday (the "hol"
// hours apply), "false" is none, hours replace the weekday's.
TEST_F(ServiceFlags, TodayOverrideOfTheClockFlag)
{
    put(srvflags_mode, "clock");
    put(srvflags_mon, "08:00-17:00");
    put(srvflags_hol, "11:00-12:00");
    at(10);
    // All rows are read at 10:00. "true" applies 11:00-12:00, so 10:00 is outside; "false" beats
    // the holiday "3/2" and the weekday's hours hold; 09:00-09:30 has already ended. The last row
    // carries yesterday's date and is ignored.
    static const struct {
        const char *today, *holiday, *want;
    } rows[] = {
        { "2026 03 02 true", "", "true" },
        { "2026 03 02 false", "3/2", "false" },
        { "2026 03 02 09:00-09:30", "", "true" },
        { "2026 03 01 true", "", "false" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.today);
        put(srvflags_today, r.today);
        put(srvflags_holiday, r.holiday);
        EXPECT_EQ(state(), r.want);
    }
}

TEST_F(ServiceFlags, TimerKeepsTheFifteenSecondGrid)
{
    // The next multiple of 15 s is 45000 ms, 14.8 s away, and is rounded up to 15. At 44900 the
    // remaining 0.1 s gives 1, and exactly on the grid the answer is a full 15, never 0.
    at_ms(30200);
    EXPECT_EQ(service_flag_timer(), 15);
    at_ms(44900);
    EXPECT_EQ(service_flag_timer(), 1);
    at_ms(45000);
    EXPECT_EQ(service_flag_timer(), 15);
}

TEST_F(ServiceFlags, UpdateWritesOnlyAChange)
{
    put(srvflags_mode, "clock");
    put(srvflags_mon, "08:00-17:00");
    // "last" and "state" start with the result for 10:00, so the first run finds no change.
    put(srvflags_last, "false");
    put(srvflags_state, "false");
    // Removed after the columns are set, so a file found later was written by the timer.
    std::filesystem::remove(row_file());
    at(10);
    service_flag_timer();
    EXPECT_FALSE(std::filesystem::exists(row_file()));
    at(18);
    service_flag_timer();
    EXPECT_EQ(col(srvflags_last), "true");
    EXPECT_EQ(col(srvflags_state), "true");
    EXPECT_TRUE(std::filesystem::exists(row_file()));
    // The same result again: nothing is written, even with "state" changed
    // by hand.
    std::filesystem::remove(row_file());
    // The run compares its result with "last", still "true" at 18:00, and not with "state". A
    // state set by hand therefore stays until the clock's result changes.
    put(srvflags_state, "false");
    service_flag_timer();
    EXPECT_FALSE(std::filesystem::exists(row_file()));
    EXPECT_EQ(col(srvflags_state), "false");
    // A change to what "state" already holds writes "last" only.
    at(10);
    // At 10:00 the result is "false" against a "last" of "true", which is a change although
    // "state" already agrees. The file appears because "last" is saved.
    update_service_flag(virtual_clock::wall(), flag);
    EXPECT_EQ(col(srvflags_last), "false");
    EXPECT_EQ(col(srvflags_state), "false");
    EXPECT_TRUE(std::filesystem::exists(row_file()));
}

TEST_F(ServiceFlags, ManualFlagsAreNotRunByTheTimer)
{
    // An empty mode makes the flag manual. Had the timer evaluated it, "last" would no longer be
    // empty.
    put(srvflags_mode, "");
    put(srvflags_state, "true");
    put(srvflags_last, "");
    service_flag_timer();
    EXPECT_EQ(col(srvflags_last), "");
}

TEST_F(ServiceFlags, ClassroomExtensionsFollowTheDomainsFlag)
{
    // The three cases are a classroom without do-not-disturb, an extension that is no classroom,
    // and a classroom that had it on before the flag changed.
    int classroom = h.add_extension("101");
    int office = h.add_extension("102");
    int quiet = h.add_extension("103");
    set_account_setting(classroom, S("euse"), S("class"));
    set_account_setting(quiet, S("euse"), S("class"));
    set_account_setting(quiet, S("dnd"), S("true"));
    set(domains, h.domain, domains_dndflag, S("800"), false, false);
    put(srvflags_mode, "clock");
    put(srvflags_mon, "08:00-17:00");
    // "last" must differ from the result at 18:00, or the run would see no change and apply no
    // effects.
    put(srvflags_last, "false");
    put(srvflags_state, "false");
    at(18);
    service_flag_timer();
    EXPECT_EQ(to_std(get_account_setting(classroom, S("dnd"))), "true");
    EXPECT_EQ(to_std(get_account_setting(office, S("dnd"))), "");
    EXPECT_EQ(to_std(get_account_setting(quiet, S("dnd"))), "true");
    at(10);
    service_flag_timer();
    EXPECT_EQ(to_std(get_account_setting(classroom, S("dnd"))), "false");
    // This extension had do-not-disturb on before the flag did. Its earlier value is not restored:
    // the flag going off turns it off.
    EXPECT_EQ(to_std(get_account_setting(quiet, S("dnd"))), "false");
    EXPECT_EQ(to_std(get_account_setting(office, S("dnd"))), "");
    // Another flag of the domain changes nobody.
    int other = h.add_account("801", "srvflags");
    set_account_setting(classroom, S("dnd"), S("false"));
    // The domain names 800, so 801 must not count. The call passes true while the classroom holds
    // "false", so a wrong match would show.
    srvflag_sync_dnd(other, true);
    EXPECT_EQ(to_std(get_account_setting(classroom, S("dnd"))), "false");
}

} // namespace
