// The reboot check, the quarter-hour timer and the certificate refreshes,
// driven by a fake wall clock and the control timer queue's fake clock.
#include "services/housekeeping.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "calls/web_services.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "core/timezone.h"
#include "runtime/log_test_util.h"
#include "runtime/trace_mutex.h"
#include "services/software_update.h"
#include "store/schema.h"
#include "store/paged_index.h"
#include "store/paged_table.h"
#include "store/paged_writer.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

uint64_t wall_ms = 0;
int64_t mono_ns = 1000000000;
uint64_t fake_wall() { return wall_ms; }
int64_t fake_mono() { return mono_ns; }

std::vector<std::string> events;
void record_leave(const str& reason, int code) { events.push_back("leave " + to_std(reason) + " " + std::to_string(code)); }
void record_sleep(int seconds) { events.push_back("sleep " + std::to_string(seconds)); }
void record_reboot() { events.push_back("reboot"); }
void record_performance_mail() { events.push_back("performance mail"); }
void record_eani() { events.push_back("eani"); }
void record_acme(const std::vector<str>& names)
{
    std::string line = "acme";
    for (const str& n : names)
        line += " [" + to_std(n) + "]";
    events.push_back(line);
}

// Wall-clock ms of a UTC date and time.
uint64_t at(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint64_t>(days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) *
           1000;
}

class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("housekeeping_scratch");
        fs::create_directories("housekeeping_scratch");
        fs::current_path("housekeeping_scratch");
        log_capture_all();
        build_tables();
        init_setting_defaults();
        set_call_clocks(fake_wall, fake_mono);
        ctrl_timer_queue.clock = fake_mono;
        housekeeping_set_exits({ record_leave, record_sleep });
        saved_maintenance = maintenance_hooks;
        saved_web = web_service_hooks;
        maintenance_hooks.schedule_reboot = record_reboot;
        maintenance_hooks.js_sync_eani = record_eani;
        maintenance_hooks.acme_refresh = record_acme;
        web_service_hooks.js_performance_email = record_performance_mail;
        events.clear();
        software_update_status() = software_update_progress();
    }
    void TearDown() override
    {
        clear(housekeeping_timer);
        clear(acme_names_timer);
        midnight_job_timers.clear();
        acme_refresh_timers.clear();
        maintenance_hooks = saved_maintenance;
        web_service_hooks = saved_web;
        housekeeping_set_exits({});
        set_call_clocks(nullptr, nullptr);
        ctrl_timer_queue.clock = clock_now_ns;
        ctrl_write_registry(SETTING_REBOOT_EVENT, str(), false);
        ctrl_write_registry(SETTING_REBOOT_ACTION, str(), false);
        std::filesystem::current_path("..");
    }
    static std::string setting(int index) { return to_std(ctrl_read_registry(index)); }
    maintenance_services saved_maintenance;
    web_services saved_web;
};

TEST_F(Housekeeping, FiresOneMinuteAfterTheNextQuarterHour)
{
    static const struct {
        int minute, second, want;
    } rows[] = {
        { 14, 59, 61 }, { 15, 0, 960 }, { 0, 0, 960 }, { 1, 0, 900 }, { 29, 30, 90 }, { 59, 59, 61 }, { 46, 0, 900 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.minute) + ":" + std::to_string(r.second));
        EXPECT_EQ(quarter_hour_delay(r.minute, r.second), r.want);
    }
    // Armed from the wall clock: 10:14:59 gives 61 s, 10:15:00 gives 960 s.
    wall_ms = at(2026, 3, 14, 10, 14, 59);
    arm_quarter_hour_timer();
    EXPECT_EQ(timer_remaining_seconds(housekeeping_timer), 61);
    wall_ms = at(2026, 3, 14, 10, 15, 0);
    arm_quarter_hour_timer();
    EXPECT_EQ(timer_remaining_seconds(housekeeping_timer), 960);
}

TEST_F(Housekeeping, NearMidnightWindow)
{
    static const struct {
        int hour, minute, second;
        bool want;
    } rows[] = {
        { 23, 55, 59, false }, { 23, 56, 0, true }, { 23, 59, 59, true }, { 0, 0, 0, true },
        { 0, 10, 59, true },   { 0, 11, 0, false }, { 12, 0, 0, false },  { 22, 58, 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.hour) + ":" + std::to_string(r.minute) + ":" + std::to_string(r.second));
        EXPECT_EQ(near_midnight(at(2026, 3, 14, r.hour, r.minute, r.second), S("GMT")), r.want);
    }
}

TEST_F(Housekeeping, NextWaitsForTheLastLegThenStops)
{
    static const struct {
        const char* action;
        std::vector<std::string> want;
        const char* line;
    } rows[] = {
        { "exit", { "sleep 10", "sleep 1", "leave exit 0" }, "Automatic shutdown" },
        { "", { "sleep 10", "reboot", "sleep 60" }, "Automatic reboot" },
        { "Exit", { "sleep 10", "reboot", "sleep 60" }, nullptr }, // the line folds into a repeat
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.action);
        events.clear();
        log_capture_all();
        ctrl_write_registry(SETTING_REBOOT_ACTION, S(r.action), false);
        ctrl_write_registry(SETTING_REBOOT_EVENT, S("next"), false);
        int leg = create_row(legs, false);
        check_reboot();
        EXPECT_TRUE(events.empty()) << "a live leg holds the stop off";
        EXPECT_EQ(setting(SETTING_REBOOT_EVENT), "next");
        delete_row(legs, leg);
        check_reboot();
        EXPECT_EQ(events, r.want);
        EXPECT_EQ(setting(SETTING_REBOOT_EVENT), "");
        if (r.line != nullptr) {
            EXPECT_TRUE(was_logged(r.line));
        }
        events.clear();
        check_reboot();
        EXPECT_TRUE(events.empty()) << "the request was taken once";
    }
}

// The planned stop ends the process without its exit handlers: the call
// records still queued for the row writer must reach their files first.
// A child process takes the real stop.
TEST_F(Housekeeping, PlannedStopWritesTheQueuedCallRecords)
{
    constexpr int ROWS = 3000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        mutex_threads_started();
        mutex_lock(ctrl_run_mutex, "planned stop test", 1);
        paged_writer_start();
        static paged_table records;
        paged_table_init(records);
        paged_add_column(records, S("u"), true);
        paged_add_column(records, S("f"), false);
        read_index(records, S("records"));
        records.write_behind = true;
        for (int i = 0; i < ROWS; i++) {
            int id = paged_create_row(records, false);
            paged_set(records, id, S("u"), S("100"), false);
            paged_set(records, id, S("f"), from_std(std::string(200, 'x')), false);
            paged_write_row(records, id);
        }
        housekeeping_set_exits({ nullptr, record_sleep });
        ctrl_write_registry(SETTING_REBOOT_ACTION, S("exit"), false);
        ctrl_write_registry(SETTING_REBOOT_EVENT, S("next"), false);
        check_reboot();
        _exit(3); // the stop did not come
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator("records"))
        files += e.path().extension() == ".xml";
    EXPECT_EQ(files, ROWS);
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"exit\"}");
}

TEST_F(Housekeeping, UpdateRestartNeedsASuccessfulFinishedUpdate)
{
    static const struct {
        bool finished, success, leg;
        bool leaves;
    } rows[] = {
        { false, false, false, false }, { true, false, false, false }, { false, true, false, false },
        { true, true, true, false },    { true, true, false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.finished) + std::to_string(r.success) + std::to_string(r.leg));
        events.clear();
        ctrl_write_registry(SETTING_REBOOT_EVENT, S("update"), false);
        software_update_status().finished = r.finished;
        software_update_status().success = r.success;
        int leg = r.leg ? create_row(legs, false) : 0;
        check_reboot();
        if (leg != 0)
            delete_row(legs, leg);
        EXPECT_EQ(events, r.leaves ? std::vector<std::string>{ "leave update 0" } : std::vector<std::string>{});
        EXPECT_EQ(setting(SETTING_REBOOT_EVENT), "update");
    }
    EXPECT_TRUE(was_logged("Reboot after software update"));
}

TEST_F(Housekeeping, OtherEventsDoNothing)
{
    for (const char* value : { "", "wait", "Next", "reboot", "update " }) {
        SCOPED_TRACE(value);
        events.clear();
        ctrl_write_registry(SETTING_REBOOT_EVENT, S(value), false);
        software_update_status().finished = true;
        software_update_status().success = true;
        check_reboot();
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(setting(SETTING_REBOOT_EVENT), value);
    }
}

TEST_F(Housekeeping, DailyRunNearMidnightOnly)
{
    static const struct {
        int hour, minute;
        const char* cpu_report;
        const char* event_before;
        const char* event_after;
        std::vector<std::string> want;
    } rows[] = {
        { 0, 1, "true", "wait", "next", { "performance mail", "eani", "acme [pbx.example.com] [] [sip.example.com]" } },
        { 0, 1, "False", "", "", { "performance mail", "eani", "acme [pbx.example.com] [] [sip.example.com]" } },
        { 0, 1, "false", "wait", "next", { "eani", "acme [pbx.example.com] [] [sip.example.com]" } },
        { 12, 1, "true", "wait", "wait", {} },
        { 23, 46, "true", "wait", "wait", {} },
    };
    ctrl_write_registry(SETTING_SYS_ADR, S("pbx.example.com  sip.example.com"), false);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.hour) + ":" + std::to_string(r.minute) + " " + r.cpu_report);
        events.clear();
        wall_ms = at(2026, 3, 14, r.hour, r.minute, 0);
        ctrl_write_registry(SETTING_EMAIL_CPU_REPORT, S(r.cpu_report), false);
        ctrl_write_registry(SETTING_REBOOT_EVENT, S(r.event_before), false);
        quarter_hour_timer();
        EXPECT_EQ(events, r.want);
        EXPECT_EQ(setting(SETTING_REBOOT_EVENT), r.event_after);
        EXPECT_EQ(timer_remaining_seconds(housekeeping_timer), 900) << "re-armed for minute 16 or 1";
    }
    ctrl_write_registry(SETTING_SYS_ADR, str(), false);
}

TEST_F(Housekeeping, DomainsRunOneSecondApart)
{
    int a = create_row(domains, false);
    int b = create_row(domains, false);
    int c = create_row(domains, false);
    wall_ms = at(2026, 3, 14, 10, 1, 0);
    quarter_hour_timer();
    ASSERT_EQ(midnight_job_timers.size(), 3u);
    EXPECT_EQ(timer_remaining_seconds(midnight_job_timers[a]), 1);
    EXPECT_EQ(timer_remaining_seconds(midnight_job_timers[b]), 2);
    EXPECT_EQ(timer_remaining_seconds(midnight_job_timers[c]), 3);
    // The next firing drops what is pending from this one.
    delete_row(domains, b);
    quarter_hour_timer();
    EXPECT_EQ(midnight_job_timers.size(), 2u);
    EXPECT_EQ(timer_remaining_seconds(midnight_job_timers[c]), 2);
}

TEST_F(Housekeeping, CertificateRefreshesAfterStart)
{
    int a = create_row(domains, false);
    int b = create_row(domains, false);
    for (const char* name : { "a.example.com", "www.a.example.com" }) {
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(a), false, false);
        set(domain_alias, row, domain_alias_name, S(name), false, false);
    }
    wall_ms = at(2026, 3, 14, 10, 1, 0);
    start_housekeeping_timers();
    EXPECT_EQ(timer_remaining_seconds(acme_names_timer), 60);
    EXPECT_EQ(timer_remaining_seconds(acme_refresh_timers[a]), 61);
    EXPECT_EQ(timer_remaining_seconds(acme_refresh_timers[b]), 62);
    acme_refresh_domain(a);
    acme_refresh_domain(b); // no alias names: no request
    acme_refresh_system_names(); // empty sys_adr: no request
    EXPECT_EQ(events, std::vector<std::string>{ "acme [a.example.com] [www.a.example.com]" });
}

} // namespace
