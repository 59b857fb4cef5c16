// The schedule patterns of the report mails and one domain's nightly run.
#include "services/midnight_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "core/timezone.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"

namespace {

uint64_t at(int year, int month, int day, int hour, int minute)
{
    return static_cast<uint64_t>(days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60) * 1000;
}

TEST(DatePattern, DueAtTheFirstRunAfterItsTime)
{
    // 2024-03-04 and 2025-03-03 are Mondays; 2024 is a leap year.
    static const struct {
        const char* pattern;
        uint64_t previous, now;
        bool due;
        int period, minute;
    } rows[] = {
        { "", at(2025, 3, 3, 23, 46), at(2025, 3, 4, 0, 1), true, 1, 0 },
        { "", at(2025, 3, 4, 0, 1), at(2025, 3, 4, 0, 16), false, 1, 0 },
        { "", 0, at(2025, 3, 4, 0, 1), false, 1, 0 },
        { "7:30pm/mon", at(2025, 3, 3, 19, 16), at(2025, 3, 3, 19, 31), true, 7, 1170 },
        { "7:30pm/Monday", at(2025, 3, 3, 19, 16), at(2025, 3, 3, 19, 31), true, 7, 1170 },
        { "7:30pm/mon", at(2025, 3, 4, 19, 16), at(2025, 3, 4, 19, 31), false, 1, 1170 },
        { "7P", at(2025, 3, 4, 18, 46), at(2025, 3, 4, 19, 1), true, 1, 1140 },
        { "12am", at(2025, 3, 3, 23, 46), at(2025, 3, 4, 0, 1), true, 1, 0 },
        { "12pm", at(2025, 3, 4, 11, 46), at(2025, 3, 4, 12, 1), true, 1, 720 },
        { "6/month", at(2024, 3, 1, 5, 46), at(2024, 3, 1, 6, 1), true, 29, 360 },
        { "6/month", at(2025, 3, 1, 5, 46), at(2025, 3, 1, 6, 1), true, 28, 360 },
        { "6/month", at(2025, 3, 2, 5, 46), at(2025, 3, 2, 6, 1), false, 1, 360 },
        { "0:00/quarter", at(2025, 3, 31, 23, 46), at(2025, 4, 1, 0, 1), true, 31, 0 },
        { "0:00/quarter", at(2025, 2, 28, 23, 46), at(2025, 3, 1, 0, 1), false, 1, 0 },
        { "0:00/quarter", at(2024, 12, 31, 23, 46), at(2025, 1, 1, 0, 1), true, 31, 0 },
        { "8:00 17:00", at(2025, 3, 4, 7, 46), at(2025, 3, 4, 8, 1), true, 1, 480 },
        { "8:00 17:00", at(2025, 3, 4, 16, 46), at(2025, 3, 4, 17, 1), true, 1, 1020 },
        { "8:00 17:00", at(2025, 3, 4, 9, 46), at(2025, 3, 4, 10, 1), false, 1, 1020 },
        { "9/fortnight", at(2025, 3, 4, 8, 46), at(2025, 3, 4, 9, 1), false, 1, 540 },
        { "  9  ", at(2025, 3, 4, 8, 46), at(2025, 3, 4, 9, 1), true, 1, 540 },
        { "0/week", at(2025, 3, 1, 23, 46), at(2025, 3, 2, 0, 1), true, 7, 0 },
        { "x", at(2025, 3, 3, 23, 46), at(2025, 3, 4, 0, 1), true, 1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " " + std::to_string(r.now));
        int period = 1, minute = 0;
        EXPECT_EQ(date_pattern_due(0, S(r.pattern), r.now, r.previous, S("GMT"), period, minute), r.due);
        EXPECT_EQ(period, r.period);
        EXPECT_EQ(minute, r.minute);
    }
}

// Entries of the account change log with that text.
int change_log_count(const char* text)
{
    int n = 0;
    for (int row = paged_first(extlog); row > 0; row = paged_next(extlog, row))
        n += equals_cstr(paged_get(extlog, row, extlog_m.name), text) ? 1 : 0;
    return n;
}

uint64_t wall_ms = 0;
uint64_t fake_wall() { return wall_ms; }
int64_t fake_mono() { return 1000000000; }

std::vector<std::string> events;
resultset group_agents;
std::vector<int> logged_in;

resultset agent_list(int, int) { return group_agents; }
bool agent_logged_in(int agent, int)
{
    for (int a : logged_in)
        if (a == agent)
            return true;
    return false;
}
void logout_agent(int agent, int group, int) { events.push_back("logout " + std::to_string(agent) + " from " + std::to_string(group)); }
void logout_all(int agent, int) { events.push_back("logout all " + std::to_string(agent)); }
void status_mail(int account, int send, int) { events.push_back("status " + std::to_string(account) + " " + std::to_string(send)); }
void cdr_report(int domain, const str& to, int days, const str& format, int64_t shift)
{
    events.push_back("domain report " + std::to_string(domain) + " " + to_std(to) + " " + std::to_string(days) + " " +
                     to_std(format) + " " + std::to_string(shift));
}
void account_report(int, int account, const str& to, int days, const str&)
{
    events.push_back("account report " + std::to_string(account) + " " + to_std(to) + " " + std::to_string(days));
}

class MidnightJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("midnight_scratch");
        fs::create_directories("midnight_scratch");
        fs::current_path("midnight_scratch");
        log_capture_all();
        build_tables();
        init_setting_defaults();
        set_call_clocks(fake_wall, fake_mono);
        saved_maintenance = maintenance_hooks;
        saved_web = web_service_hooks;
        maintenance_hooks.acd_agent_list = agent_list;
        maintenance_hooks.acd_logout_agent_all = logout_all;
        maintenance_hooks.email_extension_status = status_mail;
        maintenance_hooks.email_account_cdr_report = account_report;
        web_service_hooks.acd_agent_logged_in = agent_logged_in;
        web_service_hooks.acd_logout_agent = logout_agent;
        web_service_hooks.email_cdr_report = cdr_report;
        events.clear();
        report_check_times.clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("example.com"), false, false);
    }
    void TearDown() override
    {
        maintenance_hooks = saved_maintenance;
        web_service_hooks = saved_web;
        set_call_clocks(nullptr, nullptr);
        std::filesystem::current_path("..");
    }
    int account(const char* name, const char* type)
    {
        int a = to_int(create_user(domain, 0, { S(name) }, S(type), 1, 1));
        int row = create_row(table_by_name(S(type)), false);
        set(users, a, users_id, str_from_int(row), false, false);
        return a;
    }
    static std::string value(int account, const char* column) { return to_std(get_account_setting(account, S(column))); }
    int domain = 0;
    maintenance_services saved_maintenance;
    web_services saved_web;
};

TEST_F(MidnightJobs, ResetsDoNotDisturbButNotClassrooms)
{
    set(domains, domain, domains_reset_dnd, S("true"), false, false);
    int plain = account("100", "extensions");
    int classroom = account("101", "extensions");
    int quiet_classroom = account("102", "extensions");
    int off = account("103", "extensions");
    set_account_setting(plain, S("dnd"), S("true"));
    set_account_setting(classroom, S("euse"), S("class"));
    set_account_setting(classroom, S("dnd"), S("true"));
    set_account_setting(quiet_classroom, S("euse"), S("class"));
    set_account_setting(off, S("dnd"), S("false"));

    wall_ms = at(2025, 3, 4, 12, 1);
    midnight_jobs(domain);
    EXPECT_EQ(value(plain, "dnd"), "true") << "nothing happens at noon";

    wall_ms = at(2025, 3, 5, 0, 1);
    midnight_jobs(domain);
    EXPECT_EQ(value(plain, "dnd"), "false");
    EXPECT_EQ(value(classroom, "dnd"), "true");
    EXPECT_EQ(value(quiet_classroom, "dnd"), "true") << "classrooms go quiet each night";
    EXPECT_EQ(value(off, "dnd"), "false");
    EXPECT_EQ(events, std::vector<std::string>{ "status " + std::to_string(plain) + " 1" });
    EXPECT_EQ(change_log_count("Automatic reset of DND at midnight"), 1);

    // A service flag governing do-not-disturb leaves the classrooms alone.
    int flag = account("800", "srvflags");
    set(domains, domain, domains_dndflag, str_from_int(flag), false, false);
    set_account_setting(quiet_classroom, S("dnd"), S("false"));
    midnight_jobs(domain);
    EXPECT_EQ(value(quiet_classroom, "dnd"), "false");
}

TEST_F(MidnightJobs, HotDeskingAndCallerIdBlocking)
{
    set(domains, domain, domains_reset_hot, S("true"), false, false);
    set(domains, domain, domains_reset_block_cid, S("true"), false, false);
    int desk = account("100", "extensions");
    set_account_setting(desk, S("cfr"), S("200"));
    set_account_setting(desk, S("block_cid"), S("true"));
    wall_ms = at(2025, 3, 4, 23, 56);
    midnight_jobs(domain);
    EXPECT_EQ(value(desk, "cfr"), "");
    EXPECT_EQ(value(desk, "block_cid"), "false");
    EXPECT_EQ(change_log_count("Automatic reset of hot desking at midnight"), 1);
    EXPECT_EQ(change_log_count("Automatic reset of caller ID blocking at midnight"), 1);
}

TEST_F(MidnightJobs, LogsAgentsOut)
{
    int a = account("100", "extensions");
    int b = account("101", "extensions");
    int c = account("102", "extensions");
    int group = account("500", "acds");
    int other = account("501", "acds");
    set_account_setting(group, S("midnight_logout"), S("true"));
    group_agents = resultset();
    for (int x : { a, b, c })
        resultset_insert(group_agents, x);
    logged_in = { a, c };
    wall_ms = at(2025, 3, 5, 0, 1);
    midnight_jobs(domain);
    EXPECT_EQ(events, (std::vector<std::string>{ "logout " + std::to_string(a) + " from " + std::to_string(group),
                                                 "logout " + std::to_string(c) + " from " + std::to_string(group) }));
    EXPECT_TRUE(was_logged("Agents 100 102 automatically logged out from 500"));
    (void)other;

    // The domain's own switch logs every enabled extension out of all groups.
    events.clear();
    logged_in.clear();
    set(domains, domain, domains_midnight_logout, S("true"), false, false);
    set(users, b, users_disabled, S("true"), false, false);
    midnight_jobs(domain);
    EXPECT_EQ(events, (std::vector<std::string>{ "logout all " + std::to_string(a), "logout all " + std::to_string(c) }));
    EXPECT_EQ(count_logged("Agents 100 102 automatically logged out from 500"), 1) << "no one was logged in the second time";
}

TEST_F(MidnightJobs, ReportsFollowTheirSchedules)
{
    set(domains, domain, domains_email_cdr, S("boss@example.com"), false, false);
    set(domains, domain, domains_cdr_as_att, S("html"), false, false);
    int ext = account("100", "extensions");
    set(users, ext, users_email_cdr, S("me@example.com"), false, false);
    set(users, ext, users_cdr_time, S("8:00/day"), false, false);

    wall_ms = at(2025, 3, 4, 23, 46);
    midnight_jobs(domain); // the first run only notes its time
    EXPECT_TRUE(events.empty());
    wall_ms = at(2025, 3, 5, 0, 1);
    midnight_jobs(domain);
    EXPECT_EQ(events, std::vector<std::string>{ "domain report " + std::to_string(domain) + " boss@example.com 1 html 43200" });
    events.clear();
    wall_ms = at(2025, 3, 5, 8, 1);
    midnight_jobs(domain);
    EXPECT_EQ(events, std::vector<std::string>{ "account report " + std::to_string(ext) + " me@example.com 1" });
    EXPECT_TRUE(was_logged("Sending midnight email for 100"));
    events.clear();
    set(domains, domain, domains_cdr_time, S("9:00"), false, false);
    wall_ms = at(2025, 3, 5, 9, 16);
    midnight_jobs(domain);
    EXPECT_EQ(events, std::vector<std::string>{ "domain report " + std::to_string(domain) + " boss@example.com 1 html 0" });
}

} // namespace
