#include "runtime/inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/test_util.h"
#include "runtime/record.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

using record_list = std::vector<std::pair<int, std::string>>;

// What each side's dispatcher saw, outer record by outer record. Each is
// touched only by the thread that drains that inbox.
record_list srv_seen;
record_list ctrl_seen;

void walk(const str& message, record_list& seen)
{
    str rest = message;
    int type = 0;
    str value;
    while (tlv_next(rest, type, value))
        seen.emplace_back(type, to_std(value));
}

void record_srv(const str& message) { walk(message, srv_seen); }
void record_ctrl(const str& message) { walk(message, ctrl_seen); }

str one(int type, const char* value) { return tlv_append(type, str_from_cstr(value)); }

// Runs every armed timer of a queue on this thread, as its drainer would.
void run_queue(timer_queue& queue, trace_mutex& side_lock)
{
    mutex_lock(side_lock, "test run_queue", 1);
    while (timer_queue_size(queue) > 0)
        next(queue);
    mutex_unlock(side_lock, "test run_queue", 2);
}

class Inbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_threads_started();
        inbox_set_dispatchers(record_srv, record_ctrl);
        srv_seen.clear();
        ctrl_seen.clear();
    }
    // Leaves both inboxes idle: empty, not pending, no drain armed.
    void TearDown() override
    {
        pbxsrv_flush();
        out_flush();
        run_queue(srv_timer_queue, srv_run_mutex);
        run_queue(ctrl_timer_queue, ctrl_run_mutex);
        inbox_set_dispatchers(nullptr, nullptr);
    }
};

TEST_F(Inbox, CommandsWaitForTheFlushAndArriveInOneDrain)
{
    pbxsrv_flush(); // not pending: arms nothing
    EXPECT_EQ(timer_queue_size(srv_timer_queue), 0);

    pbxsrv_post(one(46, "first"));
    str two = one(49, "second");
    append(two, one(41, "third")); // two outer records in one string
    pbxsrv_post(two);
    EXPECT_EQ(srv_inbox_length(), 2);
    EXPECT_EQ(timer_queue_size(srv_timer_queue), 0); // holding until a flush

    pbxsrv_flush();
    pbxsrv_flush(); // the flag is cleared: no second drain
    EXPECT_EQ(timer_queue_size(srv_timer_queue), 1);
    mutex_lock(srv_run_mutex, "test", 1);
    next(srv_timer_queue);
    mutex_unlock(srv_run_mutex, "test", 2);

    record_list want = { { 46, "first" }, { 49, "second" }, { 41, "third" } };
    EXPECT_EQ(srv_seen, want);
    EXPECT_EQ(srv_inbox_length(), 0);
    EXPECT_EQ(timer_queue_size(srv_timer_queue), 0);
    EXPECT_TRUE(ctrl_seen.empty());
}

TEST_F(Inbox, ControlPostArmsItsOwnDrain)
{
    out_flush();
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);

    out_post(one(22, "a"));
    out_post(one(21, "b"));
    EXPECT_EQ(ctrl_inbox_length(), 2);
    // Both posts armed the same timer: one drain, no flush needed.
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    record_list want = { { 22, "a" }, { 21, "b" } };
    EXPECT_EQ(ctrl_seen, want);
    EXPECT_EQ(ctrl_inbox_length(), 0);

    // The flag stays set until a server thread flushes: one more, empty, drain.
    out_flush();
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    EXPECT_EQ(ctrl_seen, want);
    out_flush();
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);
}

namespace {

// Posts one more message from inside the drain while the first two are
// handled, and notes whether a drain was armed right after each post.
std::vector<bool> armed_after_post;
void post_while_draining(const str& message)
{
    record_ctrl(message);
    if (ctrl_seen.size() <= 2) {
        out_post(one(30 + static_cast<int>(ctrl_seen.size()), "inner"));
        armed_after_post.push_back(timer_queue_size(ctrl_timer_queue) > 0);
    }
}

} // namespace

// With wake-ups spared, a post to an inbox that still holds messages arms
// nothing, yet the running drain takes it; a post to an empty inbox arms.
TEST_F(Inbox, SparedWakeupsArmOnlyAnEmptyInbox)
{
    out_flush();
    out_post_spare_wakeups(true);
    inbox_set_dispatchers(record_srv, post_while_draining);
    out_post(one(22, "a"));
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    out_post(one(21, "b"));
    armed_after_post.clear();
    mutex_lock(ctrl_run_mutex, "test", 1);
    next(ctrl_timer_queue);
    mutex_unlock(ctrl_run_mutex, "test", 2);
    // "a" posted into [b]: nothing armed; "b" posted into [31]: nothing.
    EXPECT_EQ(armed_after_post, (std::vector<bool>{ false, false }));
    record_list want = { { 22, "a" }, { 21, "b" }, { 31, "inner" }, { 32, "inner" } };
    EXPECT_EQ(ctrl_seen, want);
    EXPECT_EQ(ctrl_inbox_length(), 0);
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);

    out_post(one(23, "c")); // empty again: armed
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    out_post_spare_wakeups(false);
    inbox_set_dispatchers(record_srv, record_ctrl);
    out_post(one(24, "d"));
    out_post(one(25, "e"));
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    EXPECT_EQ(ctrl_seen.size(), 7u);
}

namespace {

// A server command that answers on the control inbox, noting whether the
// control drain was armed once its answer was posted.
void answer_command(const str& message)
{
    record_srv(message);
    out_post(one(100 + srv_seen.back().first, "answer"));
    armed_after_post.push_back(timer_queue_size(ctrl_timer_queue) > 0);
}

} // namespace

// Answers posted by server commands while more commands wait hold their
// wake-up for at most eight commands, then the control drain is armed, and
// it takes every answer in order.
TEST_F(Inbox, AnswersOfABurstWakeTheControlSideOnce)
{
    out_flush();
    out_post_spare_wakeups(true);
    inbox_set_dispatchers(answer_command, record_ctrl);
    for (int i = 1; i <= 11; i++)
        pbxsrv_post(one(i, "command"));
    armed_after_post.clear();
    mutex_lock(srv_run_mutex, "test", 1);
    pbxsrv_soap();
    mutex_unlock(srv_run_mutex, "test", 2);
    // Held through the eighth command and armed after it; the ninth to
    // eleventh find the drain armed.
    std::vector<bool> want_armed(11, false);
    for (int i = 8; i < 11; i++)
        want_armed[i] = true;
    EXPECT_EQ(armed_after_post, want_armed);
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    ASSERT_EQ(ctrl_seen.size(), 11u);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(ctrl_seen[i].first, 101 + i);

    // A command with none after it: its answer arms at once.
    armed_after_post.clear();
    pbxsrv_post(one(1, "command"));
    mutex_lock(srv_run_mutex, "test", 3);
    pbxsrv_soap();
    mutex_unlock(srv_run_mutex, "test", 4);
    EXPECT_EQ(armed_after_post, std::vector<bool>{ true });
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    out_post_spare_wakeups(false);
    inbox_set_dispatchers(record_srv, record_ctrl);
}

// A handler may post to the inbox being drained; the same drain takes it.
TEST_F(Inbox, PostFromAHandlerIsTakenByTheSameDrain)
{
    inbox_set_dispatchers(
        [](const str& message) {
            record_srv(message);
            if (srv_seen.size() == 1)
                pbxsrv_post(one(2, "from handler"));
            out_post(one(100, "ack"));
        },
        record_ctrl);
    pbxsrv_post(one(1, "outer"));
    pbxsrv_flush();
    mutex_lock(srv_run_mutex, "test", 1);
    next(srv_timer_queue);
    mutex_unlock(srv_run_mutex, "test", 2);
    record_list want = { { 1, "outer" }, { 2, "from handler" } };
    EXPECT_EQ(srv_seen, want);
    // The handler's post left the flag set: the next flush schedules one
    // more drain, which finds nothing.
    pbxsrv_flush();
    run_queue(srv_timer_queue, srv_run_mutex);
    EXPECT_EQ(srv_seen, want);

    run_queue(ctrl_timer_queue, ctrl_run_mutex);
    record_list acks = { { 100, "ack" }, { 100, "ack" } };
    EXPECT_EQ(ctrl_seen, acks);
}

// --- both ways between threads -------------------------------------------------------

constexpr int POSTERS_PER_SIDE = 3;
constexpr int POSTS_PER_POSTER = 400;
constexpr int ACK_OFFSET = 100;
constexpr int SRV_SENDER_BASE = 10;

// Every fifth post carries two records, so a drain must walk the string.
str numbered(int sender, int seq, int& next_seq)
{
    str message = tlv_append_int(sender, seq);
    next_seq = seq + 1;
    if (seq % 5 == 4 && seq + 1 < POSTS_PER_POSTER) {
        append(message, tlv_append_int(sender, seq + 1));
        next_seq = seq + 2;
    }
    return message;
}

// Each sender's numbers must arrive complete and in order.
void expect_in_order(const record_list& seen, int first_sender, int senders)
{
    std::map<int, std::vector<int>> by_sender;
    for (const auto& [type, value] : seen)
        by_sender[type].push_back(std::stoi(value));
    ASSERT_EQ(static_cast<int>(by_sender.size()), senders);
    for (int s = first_sender; s < first_sender + senders; s++) {
        SCOPED_TRACE(s);
        const std::vector<int>& got = by_sender[s];
        ASSERT_EQ(static_cast<int>(got.size()), POSTS_PER_POSTER);
        for (int i = 0; i < POSTS_PER_POSTER; i++)
            ASSERT_EQ(got[i], i);
    }
}

// Control posters each act as a control loop: a round starts with the
// flush, then posts under ctrl_run_mutex. Server posters post under
// srv_run_mutex. The two drainers run their queues holding their side
// locks; the server drain acknowledges each command back to the control
// side from inside the handler.
TEST_F(Inbox, RecordsCrossBothWaysInOrderBetweenThreads)
{
    inbox_set_dispatchers(
        [](const str& message) {
            mutex_must_own(srv_run_mutex, "test srv dispatch", 1);
            size_t before = srv_seen.size();
            record_srv(message);
            for (size_t i = before; i < srv_seen.size(); i++)
                out_post(tlv_append(srv_seen[i].first + ACK_OFFSET,
                                    from_std(srv_seen[i].second)));
        },
        [](const str& message) {
            mutex_must_own(ctrl_run_mutex, "test ctrl dispatch", 1);
            record_ctrl(message);
        });

    const size_t srv_total = POSTERS_PER_SIDE * POSTS_PER_POSTER;
    const size_t ctrl_total = 2 * srv_total; // the server posts and the acks
    std::atomic<bool> ctrl_done{ false }, srv_done{ false };

    std::thread srv_drainer([&] {
        int event = 0;
        mutex_lock(srv_run_mutex, "test srv drainer", 1);
        while (true) {
            out_flush();
            if (srv_seen.size() == srv_total)
                break;
            run_timer_queue(srv_timer_queue, event, srv_run_mutex, "test srv drainer");
        }
        srv_done = true;
        mutex_unlock(srv_run_mutex, "test srv drainer", 2);
        event_destroy(event);
    });
    std::thread ctrl_drainer([&] {
        int event = 0;
        mutex_lock(ctrl_run_mutex, "test ctrl drainer", 1);
        while (true) {
            pbxsrv_flush();
            if (ctrl_seen.size() == ctrl_total)
                break;
            run_timer_queue(ctrl_timer_queue, event, ctrl_run_mutex, "test ctrl drainer");
        }
        ctrl_done = true;
        mutex_unlock(ctrl_run_mutex, "test ctrl drainer", 2);
        event_destroy(event);
    });

    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS_PER_SIDE; p++) {
        posters.emplace_back([p] {
            for (int seq = 0; seq < POSTS_PER_POSTER;) {
                mutex_lock(ctrl_run_mutex, "test ctrl poster", 1);
                pbxsrv_flush();
                pbxsrv_post(numbered(1 + p, seq, seq));
                mutex_unlock(ctrl_run_mutex, "test ctrl poster", 2);
            }
            mutex_lock(ctrl_run_mutex, "test ctrl poster", 3);
            pbxsrv_flush();
            mutex_unlock(ctrl_run_mutex, "test ctrl poster", 4);
        });
        posters.emplace_back([p] {
            for (int seq = 0; seq < POSTS_PER_POSTER;) {
                mutex_lock(srv_run_mutex, "test srv poster", 1);
                out_flush();
                out_post(numbered(SRV_SENDER_BASE + p, seq, seq));
                mutex_unlock(srv_run_mutex, "test srv poster", 2);
            }
        });
    }
    for (auto& t : posters)
        t.join();
    srv_drainer.join();
    ctrl_drainer.join();
    ASSERT_TRUE(srv_done && ctrl_done);

    expect_in_order(srv_seen, 1, POSTERS_PER_SIDE);
    record_list direct, acks;
    for (const auto& r : ctrl_seen)
        (r.first >= ACK_OFFSET ? acks : direct).push_back(r);
    expect_in_order(direct, SRV_SENDER_BASE, POSTERS_PER_SIDE);
    expect_in_order(acks, ACK_OFFSET + 1, POSTERS_PER_SIDE);
    EXPECT_EQ(srv_inbox_length(), 0);
    EXPECT_EQ(ctrl_inbox_length(), 0);
}

} // namespace
