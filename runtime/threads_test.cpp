/*
 * Tests the control task thread one pass at a time, without starting a thread, together with the
 * control loop's idle report and start message. The timer tests arm timers on the real control
 * queue and count the calls through a shared counter; the idle report is read back from the global
 * log.
 */
#include "runtime/threads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/clock.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

// Nanoseconds in a millisecond, the unit in which timer delays are given.
constexpr int64_t MS = 1000000;

// The callback takes no argument, so it counts in a global that a test resets first.
int fired;
void count_fired() { fired++; }

} // namespace

TEST(ControlTaskThread, RunsDueTimerOnePerPass)
{
    fired = 0;
    timeout a, b;
    callback(a, ctrl_timer_queue, 0, callback_argument_void(count_fired));
    callback(b, ctrl_timer_queue, 0, callback_argument_void(count_fired));
    int event_id = 0;
    // Both timers are due, so the wait is 0 and the pass fires without sleeping, but it takes one
    // timer and leaves the other.
    cthread_pass(event_id);
    EXPECT_EQ(fired, 1);
    cthread_pass(event_id);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);
}

TEST(ControlTaskThread, WakeupBeforeDeadlineRunsNothing)
{
    fired = 0;
    timeout later;
    callback(later, ctrl_timer_queue, 60000 * MS, callback_argument_void(count_fired));
    int event_id = 0;
    // A signal left for the event ends the wait at once, as a newly armed
    // timer does: the pass only starts over.
    event_signal(event_id);
    cthread_pass(event_id);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer_is_armed(later));
    clear(later);
}

// The lines of the global log that hold text, oldest first.
static std::vector<std::string> logged_lines(const char* text)
{
    std::vector<std::string> found;
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        // Built from pointer and length, so the text needs no terminating zero.
        std::string line(str_peek(n->entry.text), static_cast<size_t>(string_length(n->entry.text)));
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

TEST(ControlLoop, ReportsIdleAfterEverySixtyPasses)
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("9"));
    set_log_length(-1);
    clear_log();
    control_loop_state state;
    for (int pass = 1; pass <= 60; pass++)
        control_loop_count_idle(state);
    EXPECT_TRUE(logged_lines("waited for").empty());
    // A pass stands for half a second: the 61st call reports the 60 before it as 30 s, and the
    // 121st reports 60 s.
    control_loop_count_idle(state); // the 61st
    control_loop_count_idle(state);
    for (int pass = 63; pass <= 121; pass++)
        control_loop_count_idle(state);
    EXPECT_EQ(logged_lines("waited for"),
              (std::vector<std::string>{ "HTTP/NTP/SNMP client waited for 30 s",
                                         "HTTP/NTP/SNMP client waited for 60 s" }));
    clear_log();
    logging_active = 0;
}

TEST(ControlLoop, StartMessageNamesAddressesReasonAndLocation)
{
    static const struct {
        std::vector<const char*> addresses;
        const char* reason;
        const char* location;
        // With no addresses the two blanks around the empty list remain, and an empty location
        // drops the whole last line.
        const char* tail;
    } rows[] = {
        { {}, "unknown", "", " on  and reason unknown." },
        { { "10.0.0.1", "fe80::1" }, "crash", "TCP loop",
          " on 10.0.0.1 fe80::1 and reason crash.\nLocation: TCP loop" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        std::vector<str> addresses;
        for (const char* a : r.addresses)
            addresses.push_back(str_from_cstr(a));
        str m = start_message(addresses, str_from_cstr(r.reason), str_from_cstr(r.location));
        std::string text(str_peek(m), static_cast<size_t>(string_length(m)));
        // The version after this prefix is not fixed, so the start and the tail are checked
        // separately.
        EXPECT_EQ(text.rfind("PBX system has been started with version ", 0), 0u) << text;
        // Guards the subtraction below, which would wrap around for a shorter text.
        ASSERT_GE(text.size(), strlen(r.tail));
        EXPECT_EQ(text.substr(text.size() - strlen(r.tail)), r.tail);
    }
}
