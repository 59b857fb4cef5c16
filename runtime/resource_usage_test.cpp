/*
 * Runs scopes against a fake byte counter and a fake clock and checks what they leave behind: log
 * lines, per-label totals and the crash record. The fixture resets the global thresholds,
 * switches, statistics and log around each test, because the scope code keeps all of them in
 * process-wide variables. Most tests set a threshold or switch first, run a scope that moves the
 * fakes by a chosen amount, then read the log back through logged(). The order matters, since a
 * scope decides at its beginning whether to take the time and write the record.
 */
#include "runtime/resource_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/restart.h"
#include "runtime/startup_options.h"

namespace {

uint64_t fake_bytes = 0;
int64_t fake_now = 0;
uint64_t read_fake_bytes() { return fake_bytes; }
int64_t read_fake_clock() { return fake_now; }

struct line {
    int level, category;
    std::string text, attachment;
};

// Walks the global log from its head and copies each entry into std::string, so the result stays
// usable after clear_log().
std::vector<line> logged()
{
    std::vector<line> out;
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out.push_back({ n->entry.level, n->entry.category, to_std(n->entry.text),
                        to_std(n->entry.attachment) });
    return out;
}

class ResourceUsage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scopes report at level 1 and only when log_enabled() agrees, so logging has to be on
        // for the expected lines to appear.
        logging_active = 1;
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            set_log_level(c, str_from_cstr("9"));
        set_log_length(-1);
        set_log_echo(false);
        clear_log();
        resource_usage_set_sources(read_fake_bytes, read_fake_clock);
        // Starts well above zero so that a row can give memory back: 1000000 - 5000 is still a
        // valid unsigned count.
        fake_bytes = 1000000;
        // Must not be 0, because a start_time of 0 means the time was not taken and the scope
        // would never report it.
        fake_now = 5000000000;
        log_memory_threshold = 0;
        log_time_threshold = 0;
        log_location = false;
        resource_stats_enabled = false;
        resource_stats.clear();
        remove_file(str_from_cstr("reboot.txt"), true);
    }
    void TearDown() override
    {
        // Puts the real pool counter and clock back, so later tests in the same process do not
        // read the fakes.
        resource_usage_set_sources(nullptr, nullptr);
        log_memory_threshold = 0;
        log_time_threshold = 0;
        log_location = false;
        resource_stats_enabled = false;
        resource_stats.clear();
        clear_log();
    }

    // One scope that adds bytes and lasts ms on the fake sources.
    void run_scope(const char* label, const str& detail, int64_t bytes, int64_t ns)
    {
        resource_usage scope;
        resource_usage_begin2(scope, str_from_cstr(label), detail);
        // A negative amount is converted to unsigned and wraps, which subtracts it: 1000000 with
        // -5000 becomes 995000.
        fake_bytes += bytes;
        // The step is in nanoseconds, while the report is in milliseconds: 150000000 is reported
        // as 150ms.
        fake_now += ns;
        resource_usage_end(scope);
    }
};

TEST_F(ResourceUsage, ReportsOnlyWhatExceedsTheThresholds)
{
    // The equal rows pin the strict comparison: 1000 bytes against a threshold of 1000 stay
    // silent, 1001 are reported. In the last row the byte count does not fit in 32 bits, and the
    // memory line comes first because resource_usage_end checks memory before time.
    static const struct {
        const char* name;
        int64_t memory_threshold;
        int time_threshold;
        int64_t bytes;
        int64_t ns;
        std::vector<std::string> want;
    } rows[] = {
        { "all off", 0, 0, 1 << 30, 10000000000, {} },
        { "memory above", 1000, 0, 1001, 0, { "Resource usage: TCP loop added 1001 bytes" } },
        { "memory equal", 1000, 0, 1000, 0, {} },
        { "memory given back", 1000, 0, -5000, 0, {} },
        { "time above", 0, 100, 0, 150000000, { "Resource usage: TCP loop ran for 150ms" } },
        { "time equal", 0, 100, 0, 100000000, {} },
        // 100.4 ms rounds to 100, 100.5 ms to 101.
        { "time rounds down", 0, 100, 0, 100499999, {} },
        { "time rounds up", 0, 100, 0, 100500000, { "Resource usage: TCP loop ran for 101ms" } },
        { "both", 10, 10, 5000000000, 3000000000,
          { "Resource usage: TCP loop added 5000000000 bytes",
            "Resource usage: TCP loop ran for 3000ms" } },
    };
    // The fakes run on from row to row without a reset; only the difference within one scope
    // counts. The log does need clearing, or lines of earlier rows would be counted again.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        log_memory_threshold = r.memory_threshold;
        log_time_threshold = r.time_threshold;
        run_scope("TCP loop", str(), r.bytes, r.ns);
        std::vector<line> got = logged();
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].text, r.want[i]);
            EXPECT_EQ(got[i].level, 1);
            EXPECT_EQ(got[i].category, LOG_GENERAL);
            EXPECT_EQ(got[i].attachment, "");
        }
    }
    // log_location stayed off through all the rows, so no scope start may have written the record.
    EXPECT_FALSE(file_exists(str_from_cstr("reboot.txt")));
}

TEST_F(ResourceUsage, TimeIsNotTakenWhenTheThresholdIsSetLater)
{
    resource_usage scope;
    resource_usage_begin(scope, str_from_cstr("late"));
    EXPECT_EQ(scope.start_time, 0);
    // Switched on after the scope began with start_time 0. Without the check for 0 the end would
    // measure from the clock's origin and report 15000 ms.
    log_time_threshold = 1;
    fake_now += 10000000000;
    resource_usage_end(scope);
    EXPECT_TRUE(logged().empty());
}

TEST_F(ResourceUsage, DetailGoesWithTheReport)
{
    log_memory_threshold = 1;
    run_scope("SIP", str_from_cstr("INVITE sip:1@x SIP/2.0\r\n"), 10, 0);
    std::vector<line> got = logged();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "Resource usage: SIP added 10 bytes");
    EXPECT_EQ(got[0].attachment, "INVITE sip:1@x SIP/2.0\r\n");
}

TEST_F(ResourceUsage, DetailTextForms)
{
    // The rows sit on the edges of each rule: 4096 bytes against 4097, and byte 127 against 128.
    // The 5000 binary bytes show that the length test comes before the hex form. The NUL row
    // passes its length explicitly, as a plain C string would end at the first byte.
    static const struct {
        const char* name;
        std::string detail;
        std::string want;
    } rows[] = {
        { "printable", "GET / HTTP/1.1\r\n\a", "GET / HTTP/1.1\r\n\a" },
        { "byte 127 is allowed", "a\x7f", "a\x7f" },
        { "tab is hex", "a\tb", "610962" },
        { "high byte is hex", "\xff\x80", "ff80" },
        { "NUL is hex", std::string("\0A", 2), "0041" },
        { "4096 bytes shown", std::string(4096, 'x'), std::string(4096, 'x') },
        { "4097 bytes counted", std::string(4097, 'x'), "(4097 bytes)" },
        { "5000 binary bytes counted", std::string(5000, '\x01'), "(5000 bytes)" },
        { "empty", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str out;
        resource_usage_detail_text(out, from_std(r.detail));
        EXPECT_EQ(to_std(out), r.want);
    }
}

TEST_F(ResourceUsage, StatisticsPerLabelAsJson)
{
    str out;
    resource_usage_json(out);
    EXPECT_EQ(to_std(out), "{}");

    // Runs before counting is enabled, so its 100 bytes must be missing from the result.
    run_scope("not counted", str(), 100, 0);
    resource_stats_enabled = true;
    run_scope("b\"quoted", str(), 7, 0);
    run_scope("a", str(), 40, 0);
    run_scope("a", str(), 2, 0);
    // The two "a" scopes add up to 40 + 2 = 42, and "a" comes first although "b\"quoted" ran
    // earlier, because the map orders the keys.
    resource_usage_json(out);
    EXPECT_EQ(to_std(out), "{\"a\":42,\"b\\\"quoted\":7}");
}

TEST_F(ResourceUsage, LocationNamesTheLastScopeBegun)
{
    log_location = true;
    resource_usage outer, inner;
    resource_usage_begin(outer, str_from_cstr("TCP loop"));
    EXPECT_EQ(to_std(current_scope_label), "TCP loop");
    EXPECT_EQ(to_std(read_file(str_from_cstr("reboot.txt"), true)),
              "{\"reason\":\"crash\",\"location\":\"TCP loop\"}");
    resource_usage_begin(inner, str_from_cstr("HTTP \"fork\""));
    EXPECT_EQ(to_std(current_scope_label), "HTTP \"fork\"");
    resource_usage_end(inner);
    resource_usage_end(outer);
    // Ending a scope leaves the record alone: the crash may come after it.
    log_location = false;

    // The outer scope ended last, yet the record still holds the inner label, since only a scope's
    // beginning writes it.
    EXPECT_EQ(to_std(read_file(str_from_cstr("reboot.txt"), true)),
              "{\"reason\":\"crash\",\"location\":\"HTTP \\\"fork\\\"\"}");
}

} // namespace
