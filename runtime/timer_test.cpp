#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/test_util.h"
#include "runtime/trace_mutex.h"

// The SIP layer's packet, as far as these tests need one: a count and a
// timer of its own, like the retransmission timer of a real packet.
struct pending_packet {
    int refs = 0;
    bool* destroyed = nullptr;
    timeout timer;
    ~pending_packet()
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }
};

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

std::vector<std::string> calls;

void record(const std::string& what) { calls.push_back(what + "@" + std::to_string(fake_now / 1000000)); }

void cb_void() { record("void"); }
void cb_str(const str& a) { record("str " + to_std(a)); }
void cb_int(int n) { record("int " + std::to_string(n)); }
void cb_str2(const str& a, const str& b) { record("str2 " + to_std(a) + " " + to_std(b)); }
void cb_str_int(const str& a, int n) { record("str_int " + to_std(a) + " " + std::to_string(n)); }
void cb_str3(const str& a, const str& b, const str& c)
{
    record("str3 " + to_std(a) + " " + to_std(b) + " " + to_std(c));
}

int packet_refs_seen = -1;
void cb_packet(const packet_ref& p)
{
    packet_refs_seen = packet_ref_get(p) != nullptr ? packet_ref_get(p)->refs : 0;
    record("packet");
}

void add_ref(pending_packet* p) { p->refs++; }
void release_ref(pending_packet* p)
{
    if (--p->refs == 0)
        delete p;
}

constexpr int64_t MS = 1000000;

// The draining thread's sleep, replaced: it moves the fake clock on by the
// wait (the thread "slept" until the first deadline) unless a test step
// wants something else to happen meanwhile (one sleep only).
std::function<int(uint32_t)> wait_step;
int fake_wait(int&, uint32_t ms)
{
    if (wait_step) {
        std::function<int(uint32_t)> step = std::move(wait_step);
        wait_step = nullptr;
        return step(ms);
    }
    fake_now += static_cast<int64_t>(ms) * MS;
    return 1;
}

class Timers : public ::testing::Test {
protected:
    timer_queue q;
    trace_mutex side;
    int event = 0;

    void SetUp() override
    {
        mutex_threads_started();
        q.clock = fake_clock;
        fake_now = 1000 * MS;
        calls.clear();
        wait_step = nullptr;
        mutex_lock(side, "timer_test", 1);
    }
    void TearDown() override
    {
        mutex_unlock(side, "timer_test", 2);
        event_destroy(event);
        ASSERT_EQ(timer_queue_size(q), 0) << "a test left a timer armed on its own queue";
    }

    // One round of the draining thread.
    void round() { run_timer_queue(q, event, side, "timer_test", fake_wait); }
    // Rounds until the queue is empty (bounded so a fault cannot hang).
    void drain()
    {
        for (int i = 0; i < 100 && timer_queue_size(q) > 0; i++)
            round();
    }
};

TEST_F(Timers, FireInDeadlineOrderAndEqualDeadlinesInArmingOrder)
{
    timeout t1, t2, t3, t4;
    callback(t1, q, 30 * MS, callback_argument_str(cb_str, str_from_cstr("t1")));
    callback(t2, q, 10 * MS, callback_argument_str(cb_str, str_from_cstr("t2")));
    callback(t3, q, 20 * MS, callback_argument_str(cb_str, str_from_cstr("t3")));
    callback(t4, q, 10 * MS, callback_argument_str(cb_str, str_from_cstr("t4")));
    EXPECT_EQ(timer_queue_size(q), 4);
    drain();
    std::vector<std::string> want = { "str t2@1010", "str t4@1010", "str t3@1020", "str t1@1030" };
    EXPECT_EQ(calls, want);
    EXPECT_FALSE(timer_is_armed(t1));
}

TEST_F(Timers, DelayRoundsClampsAndReportsAnEmptyQueue)
{
    int64_t now = 0;
    uint32_t sequence = 77;
    EXPECT_EQ(delay(q, now, sequence), -1);
    EXPECT_EQ(now, fake_now);
    EXPECT_EQ(wait_id(q), 0u);

    static const struct {
        int64_t delay_ns;
        int want_ms;
    } rows[] = {
        { 0, 0 },
        { -5 * MS, 0 },          // due at once
        { 400000, 0 },           // 0.4 ms
        { 500000, 1 },           // 0.5 ms rounds up
        { 1500 * MS, 1500 },
        { 30LL * 86400 * 1000 * MS, INT_MAX }, // 30 days: clamped, not wrapped
    };
    timeout t;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.delay_ns);
        callback(t, q, r.delay_ns, callback_argument_void(cb_void));
        EXPECT_EQ(delay(q, now, sequence), r.want_ms);
        EXPECT_EQ(sequence, wait_id(q));
        EXPECT_NE(sequence, 0u);
    }
    clear(t);
}

TEST_F(Timers, RearmMovesTheTimerAndClearCancelsIt)
{
    timeout t, other;
    callback(t, q, 10 * MS, callback_argument_str(cb_str, str_from_cstr("moved")));
    callback(t, q, 50 * MS, callback_argument_str(cb_str, str_from_cstr("moved")));
    EXPECT_EQ(timer_queue_size(q), 1) << "re-arming replaces the entry";
    callback(other, q, 20 * MS, callback_argument_str2(cb_str2, str_from_cstr("a"), str_from_cstr("b")));
    clear(other);
    EXPECT_FALSE(timer_is_armed(other));
    EXPECT_TRUE(string_is_empty(other.callback.s1));
    EXPECT_TRUE(string_is_empty(other.callback.s2));
    EXPECT_EQ(other.callback.kind, static_cast<uint32_t>(CALLBACK_STR2)) << "kind and function stay";
    EXPECT_NE(other.callback.function, nullptr);
    clear(other); // clearing an unarmed timer is harmless
    drain();
    std::vector<std::string> want = { "str moved@1050" };
    EXPECT_EQ(calls, want);

    // Re-arming with the timer's own callback keeps its arguments.
    callback(t, q, 5 * MS, callback_argument_str(cb_str, str_from_cstr("own")));
    callback(t, q, 7 * MS, t.callback);
    drain();
    EXPECT_EQ(calls.back(), "str own@1057");

    callback_at(t, q, fake_now + 3 * MS, callback_argument_int(cb_int, 42));
    drain();
    EXPECT_EQ(calls.back(), "int 42@1060");
}

timeout* chain_a = nullptr;
timeout* chain_b = nullptr;
timeout* chain_c = nullptr;
timer_queue* chain_queue = nullptr;
int self_rearms = 0;

void arm_b_cancel_c()
{
    record("a");
    callback(*chain_b, *chain_queue, 5 * MS, callback_argument_str(cb_str, str_from_cstr("b")));
    clear(*chain_c);
}

void rearm_self()
{
    record("self");
    if (++self_rearms < 3)
        callback(*chain_a, *chain_queue, 0, callback_argument_void(rearm_self));
}

void destroy_self()
{
    record("destroy");
    delete chain_a; // its own timer: the call runs on a copy
    chain_a = nullptr;
}

TEST_F(Timers, CallbacksMayArmClearAndDestroyTimers)
{
    timeout a, b, c;
    chain_a = &a;
    chain_b = &b;
    chain_c = &c;
    chain_queue = &q;
    callback(a, q, 10 * MS, callback_argument_void(arm_b_cancel_c));
    callback(c, q, 12 * MS, callback_argument_str(cb_str, str_from_cstr("c")));
    drain();
    std::vector<std::string> want = { "a@1010", "str b@1015" };
    EXPECT_EQ(calls, want);

    // A timer re-armed with delay 0 by its own callback runs again in the
    // next round, not inside the running call.
    calls.clear();
    self_rearms = 0;
    callback(a, q, 0, callback_argument_void(rearm_self));
    round();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(timer_is_armed(a));
    round();
    round();
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(timer_is_armed(a));

    chain_a = new timeout();
    callback(*chain_a, q, 1 * MS, callback_argument_void(destroy_self));
    drain();
    EXPECT_EQ(chain_a, nullptr);
    EXPECT_EQ(calls.back(), "destroy@1016");
}

timeout* running_timer = nullptr;
bool ran_disarmed = false;
bool ran_on_copy = false;
bool ran_unlocked = false;

void inspect_self(const str& arg)
{
    ran_disarmed = !timer_is_armed(*running_timer);
    // The timer's own strings are already emptied; the call got the copy's.
    ran_on_copy = string_is_empty(running_timer->callback.s1) && to_std(arg) == "payload";
    ran_unlocked = timer_mutex.owner.load() == 0;
}

TEST_F(Timers, CallbackRunsOnACopyAfterDisarmOutsideTheTimerLock)
{
    mutex_set_debug(timer_mutex, 1); // so the lock records its owner
    timeout t;
    running_timer = &t;
    callback(t, q, 1 * MS, callback_argument_str(cb_str, str_from_cstr("x")));
    callback(t, q, 1 * MS, callback_argument_str(inspect_self, str_from_cstr("payload")));
    drain();
    mutex_set_debug(timer_mutex, 0);
    EXPECT_TRUE(ran_disarmed);
    EXPECT_TRUE(ran_on_copy);
    EXPECT_TRUE(ran_unlocked);
}

TEST_F(Timers, AClearedFirstTimerDoesNotFireWhenTheSleepEnds)
{
    timeout first, later;
    callback(first, q, 10 * MS, callback_argument_str(cb_str, str_from_cstr("first")));
    // Meanwhile another thread clears the first timer and arms a later one;
    // the sleeper still wakes at the old deadline.
    wait_step = [&](uint32_t ms) {
        EXPECT_EQ(ms, 10u);
        clear(first);
        callback(later, q, 20 * MS, callback_argument_str(cb_str, str_from_cstr("later")));
        fake_now += static_cast<int64_t>(ms) * MS;
        return 1;
    };
    round();
    EXPECT_TRUE(calls.empty()) << "a different first sequence number fires nothing";
    drain();
    std::vector<std::string> want = { "str later@1020" };
    EXPECT_EQ(calls, want);
}

TEST_F(Timers, ASignalOnlyMakesTheThreadComputeItsWaitAgain)
{
    timeout t;
    callback(t, q, 10 * MS, callback_argument_str(cb_str, str_from_cstr("t")));
    wait_step = [&](uint32_t ms) {
        fake_now += static_cast<int64_t>(ms) * MS; // due now, but woken by a signal
        return 2;
    };
    round();
    EXPECT_TRUE(calls.empty());
    round();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Timers, ArmingAheadSignalsTheRegisteredEvent)
{
    int waiter = 0;
    timeout a, b, c;
    register_wakeup(q, &waiter);
    callback(a, q, 10 * MS, callback_argument_void(cb_void)); // first: signal
    EXPECT_EQ(event_wait_timeout(waiter, 0), 2);
    EXPECT_EQ(event_wait_timeout(waiter, 0), 1) << "one signal, one wake-up";
    callback(b, q, 20 * MS, callback_argument_void(cb_void)); // behind a: none
    EXPECT_EQ(event_wait_timeout(waiter, 0), 1);
    callback(c, q, -1, callback_argument_void(cb_void)); // ahead again
    EXPECT_EQ(event_wait_timeout(waiter, 0), 2);
    unregister_wakeup(q);
    callback(c, q, -2, callback_argument_void(cb_void));
    EXPECT_EQ(event_wait_timeout(waiter, 0), 1) << "nobody registered";
    clear(a);
    clear(b);
    clear(c);
    event_destroy(waiter);
}

TEST_F(Timers, CopiesOfArmedTimersHaveTheirOwnEntry)
{
    int base_timers = timeout_live_count();
    {
        timeout source;
        callback(source, q, 40 * MS, callback_argument_str(cb_str, str_from_cstr("copy")));
        timeout copy(source);
        EXPECT_EQ(timeout_live_count(), base_timers + 2);
        EXPECT_EQ(timer_queue_size(q), 2);
        clear(source);
        EXPECT_TRUE(timer_is_armed(copy));
        EXPECT_EQ(timer_remaining_seconds(copy), 0);

        timeout unarmed(source);
        EXPECT_FALSE(timer_is_armed(unarmed));
        EXPECT_TRUE(string_is_empty(unarmed.callback.s1));

        timeout assigned;
        callback(assigned, q, 5 * MS, callback_argument_void(cb_void));
        assigned = copy;                 // replaces its own entry
        assigned = assigned;             // nothing
        EXPECT_EQ(timer_queue_size(q), 2);
        drain();
        std::vector<std::string> want = { "str copy@1040", "str copy@1040" };
        EXPECT_EQ(calls, want);

        callback(assigned, q, 5 * MS, callback_argument_void(cb_void));
        assigned = unarmed; // an unarmed source disarms
        EXPECT_FALSE(timer_is_armed(assigned));
    }
    EXPECT_EQ(timeout_live_count(), base_timers);
}

TEST_F(Timers, RemainingSecondsRoundTwice)
{
    timeout t;
    EXPECT_EQ(timer_remaining_seconds(t), 0);
    static const struct {
        int64_t delay_ns;
        int64_t want;
    } rows[] = {
        { 2400 * MS, 2 }, { 2500 * MS, 3 }, { 2499 * MS + 500000, 3 }, { 0, 0 }, { 400 * MS, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.delay_ns);
        callback(t, q, r.delay_ns, callback_argument_void(cb_void));
        EXPECT_EQ(timer_remaining_seconds(t), r.want);
    }
    callback(t, q, 10000 * MS, callback_argument_void(cb_void));
    EXPECT_EQ(timer_remaining_seconds_at(t, fake_now + 4000 * MS), 6);
    clear(t);
}

TEST_F(Timers, DeferredCallsOfEveryKind)
{
    int base = callback_argument_live_count();
    {
        const str a = str_from_cstr("a"), b = str_from_cstr("b"), c = str_from_cstr("c");
        std::vector<callback_argument> args;
        args.push_back(callback_argument_void(cb_void));
        args.push_back(callback_argument_str(cb_str, a));
        args.push_back(callback_argument_int(cb_int, -7));
        args.push_back(callback_argument_str2(cb_str2, a, b));
        args.push_back(callback_argument_str_int(cb_str_int, a, 9));
        args.push_back(callback_argument_str3(cb_str3, a, b, c));
        args.push_back(callback_argument());                // kind 1, no function
        callback_argument none = callback_argument_void(cb_void);
        none.kind = CALLBACK_NONE;
        args.push_back(none);
        callback_argument unknown = callback_argument_void(cb_void);
        unknown.kind = 8;
        args.push_back(unknown);
        for (const auto& arg : args)
            callback_argument_call(arg);
        std::vector<std::string> want = {
            "void@1000", "str a@1000", "int -7@1000", "str2 a b@1000", "str_int a 9@1000",
            "str3 a b c@1000",
        };
        EXPECT_EQ(calls, want);
        callback_argument copy(args[5]);
        callback_argument assigned;
        assigned = copy;
        EXPECT_EQ(to_std(assigned.s3), "c");
        EXPECT_GT(callback_argument_live_count(), base);
    }
    EXPECT_EQ(callback_argument_live_count(), base);
}

TEST_F(Timers, PacketReferencesAreCountedAndOutliveTheirCall)
{
    packet_ref_set_hooks({ add_ref, release_ref });
    bool destroyed = false;
    auto* p = new pending_packet();
    p->destroyed = &destroyed;
    {
        packet_ref table;
        packet_ref_adopt(table, p);
        EXPECT_EQ(p->refs, 1);
        callback(p->timer, q, 5 * MS, callback_argument_packet(cb_packet, table));
        EXPECT_EQ(p->refs, 2) << "the armed timer holds one";
        drain();
        EXPECT_EQ(packet_refs_seen, 3) << "table, the running copy and the callee's own";
        EXPECT_EQ(p->refs, 1) << "firing released the timer's reference";

        // The timer ends up holding the last reference; clearing it destroys
        // the packet, which owns that very timer.
        callback(p->timer, q, 5 * MS, callback_argument_packet(cb_packet, table));
        packet_ref_release(table);
        EXPECT_FALSE(destroyed);
        clear(p->timer);
        EXPECT_TRUE(destroyed);

        // Re-arming such a timer with another call drops the last
        // reference too: the packet goes only after the timer is done with.
        destroyed = false;
        p = new pending_packet();
        p->destroyed = &destroyed;
        packet_ref_adopt(table, p);
        callback(p->timer, q, 5 * MS, callback_argument_packet(cb_packet, table));
        packet_ref_release(table);
        callback(p->timer, q, 5 * MS, callback_argument_void(cb_void));
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(timer_queue_size(q), 0) << "the destroyed packet's timer left the queue";
    }
    packet_ref a, b;
    auto* p2 = new pending_packet();
    packet_ref_adopt(a, p2);
    b = a;
    b = b; // self-assignment keeps the count
    EXPECT_EQ(p2->refs, 2);
    EXPECT_TRUE(packet_ref_same(a, b));
    packet_ref_release(a);
    EXPECT_EQ(packet_ref_get(a), nullptr);
    EXPECT_EQ(p2->refs, 1);
    packet_ref_release(b);
    packet_ref_set_hooks({ nullptr, nullptr });
}

// The queue against a plain reference, a list of (deadline, arm order)
// kept sorted, over random mixes of arming, cancelling, moving, copying
// and firing. Deadlines come from a narrow range, so equal deadlines are
// common and their arm order is checked as much as the deadlines. The
// queue's first entry is compared after every step, and the whole order
// when the queue drains at the end.
int fired_index = -1;
void record_fired(int index) { fired_index = index; }

TEST_F(Timers, RandomOperationsFireInTheOrderOfASortedReference)
{
    struct reference_entry {
        int64_t deadline;
        uint64_t order;
        int index;
    };
    for (uint32_t seed : { 1u, 7u, 12345u }) {
        SCOPED_TRACE(seed);
        uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
        auto random = [&](uint64_t n) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<int64_t>(state % n);
        };
        constexpr int TIMERS = 200; // past a few levels of the heap
        std::vector<timeout> timers(TIMERS);
        std::vector<reference_entry> ref; // sorted by (deadline, order)
        timer_queue other;                // arming there takes a timer off q
        other.clock = fake_clock;
        uint64_t order = 0;
        auto drop = [&](int index) {
            for (size_t i = 0; i < ref.size(); i++) {
                if (ref[i].index == index) {
                    ref.erase(ref.begin() + static_cast<long>(i));
                    return;
                }
            }
        };
        auto add = [&](int index, int64_t deadline) {
            reference_entry e{ deadline, ++order, index };
            auto at = ref.begin();
            while (at != ref.end() && at->deadline <= deadline)
                ++at;
            ref.insert(at, e);
        };
        for (int step = 0; step < 4000; step++) {
            int index = static_cast<int>(random(TIMERS));
            timeout& t = timers[static_cast<size_t>(index)];
            int64_t deadline = fake_now + random(40) * MS;
            switch (random(10)) {
            case 0:
            case 1:
            case 2: // arm or move
                callback_at(t, q, deadline, callback_argument_int(record_fired, index));
                drop(index);
                add(index, deadline);
                break;
            case 3: // with its own callback, as a retransmission does
                if (timer_is_armed(t) && t.queue == &q) {
                    callback(t, q, deadline - fake_now, t.callback);
                    drop(index);
                    add(index, deadline);
                }
                break;
            case 4:
            case 5: // cancel
                clear(t);
                drop(index);
                break;
            case 6: { // copy an armed timer over another one
                int to = static_cast<int>(random(TIMERS));
                if (to == index)
                    break;
                timers[static_cast<size_t>(to)] = t;
                drop(to);
                if (timer_is_armed(t) && t.queue == &q)
                    add(to, t.position.first);
                // The copy carries the source's index: remember it fired as "to".
                if (timer_is_armed(timers[static_cast<size_t>(to)]))
                    timers[static_cast<size_t>(to)].callback.n = to;
                break;
            }
            case 7: // to the other queue and back later
                callback_at(t, other, deadline, callback_argument_int(record_fired, index));
                drop(index);
                break;
            default: { // fire the first
                fired_index = -1;
                next(q);
                if (ref.empty()) {
                    EXPECT_EQ(fired_index, -1);
                } else {
                    ASSERT_EQ(fired_index, ref.front().index) << "step " << step;
                    EXPECT_FALSE(timer_is_armed(timers[static_cast<size_t>(fired_index)]));
                    ref.erase(ref.begin());
                }
                break;
            }
            }
            ASSERT_EQ(timer_queue_size(q), static_cast<int>(ref.size())) << "step " << step;
            if (!ref.empty()) {
                ASSERT_EQ(q.entries.begin()->first, ref.front().deadline) << "step " << step;
                const timeout* first = q.entries.handles[q.entries.begin()->id].timer;
                ASSERT_EQ(first, &timers[static_cast<size_t>(ref.front().index)]) << "step " << step;
                EXPECT_EQ(wait_id(q), q.entries.begin()->sequence);
            } else {
                EXPECT_EQ(wait_id(q), 0u);
            }
            if (step % 500 == 0)
                fake_now += 7 * MS;
        }
        for (const reference_entry& e : ref) {
            fired_index = -1;
            next(q);
            ASSERT_EQ(fired_index, e.index);
        }
        EXPECT_EQ(timer_queue_size(q), 0);
        for (auto& t : timers)
            clear(t);
        EXPECT_EQ(timer_queue_size(other), 0);
    }
}

// Timers armed before a crowded first deadline, the later of them after
// the earlier: with few timers at that deadline the early ones join them,
// with many the queue first moves its idea of the current time back. Either
// way they fire by deadline, the crowd last and in its arm order.
TEST_F(Timers, TimersArmedBeforeACrowdedDeadlineFireFirst)
{
    for (int crowd : { 5, 40, 300 }) {
        SCOPED_TRACE(crowd);
        std::vector<timeout> timers(static_cast<size_t>(crowd) + 3);
        int64_t crowded = fake_now + 100 * MS;
        for (int i = 0; i < crowd; i++)
            callback_at(timers[static_cast<size_t>(i)], q, crowded,
                        callback_argument_int(record_fired, i));
        const int64_t early[] = { 10 * MS, 50 * MS, 30 * MS };
        for (int k = 0; k < 3; k++)
            callback_at(timers[static_cast<size_t>(crowd + k)], q, fake_now + early[k],
                        callback_argument_int(record_fired, crowd + k));
        std::vector<int> want = { crowd, crowd + 2, crowd + 1 };
        for (int i = 0; i < crowd; i++)
            want.push_back(i);
        std::vector<int> got;
        while (timer_queue_size(q) > 0) {
            fired_index = -1;
            next(q);
            got.push_back(fired_index);
        }
        EXPECT_EQ(got, want);
    }
}

// The same kind of reference over deadlines from nanoseconds to days
// apart, in the past as well as ahead, so timers pass through every level
// of the queue's wheel: arms far ahead followed by arms before them (the
// current tick moves back), cancelled entries piling up far ahead until
// they are dropped in one pass, arms cancelled at once, runs of equal
// deadlines, and bursts of firing.
TEST_F(Timers, RandomDeadlinesOverEveryRangeFireInTheOrderOfASortedReference)
{
    struct reference_entry {
        int64_t deadline;
        uint64_t order;
        int index;
    };
    struct shape {
        const char* name;
        int max_bits;     // deadlines up to 2^max_bits ns from the base
        int past_percent; // share of deadlines before the base
        int crowd_percent; // share of deadlines right at the base
        // Weights of the operations: arm or move, cancel, fire the first,
        // a burst of firing.
        int arm, cancel, fire, burst;
    };
    const shape shapes[] = {
        { "ticks apart", 22, 10, 0, 3, 2, 4, 1 },
        { "seconds to days", 47, 5, 0, 3, 2, 3, 1 },
        { "moves far ahead", 44, 0, 0, 8, 1, 1, 0 },
        { "around one tick, before and after", 21, 50, 0, 4, 1, 2, 0 },
        { "a crowded tick and earlier ones", 25, 100, 50, 4, 1, 2, 0 },
        { "fire-heavy near and far", 40, 20, 0, 3, 1, 8, 1 },
    };
    for (const shape& sh : shapes) {
        for (uint32_t seed : { 3u, 99u }) {
            SCOPED_TRACE(std::string(sh.name) + " seed " + std::to_string(seed));
            uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 5;
            auto random = [&](uint64_t n) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return static_cast<int64_t>(state % n);
            };
            constexpr int TIMERS = 300;
            std::vector<timeout> timers(TIMERS);
            std::vector<reference_entry> ref; // sorted by (deadline, order)
            uint64_t order = 0;
            int64_t base = fake_now;
            int64_t last_deadline = base;
            auto drop = [&](int index) {
                for (size_t i = 0; i < ref.size(); i++) {
                    if (ref[i].index == index) {
                        ref.erase(ref.begin() + static_cast<long>(i));
                        return;
                    }
                }
            };
            auto add = [&](int index, int64_t deadline) {
                reference_entry e{ deadline, ++order, index };
                auto at = ref.begin();
                while (at != ref.end() && at->deadline <= deadline)
                    ++at;
                ref.insert(at, e);
            };
            auto pick_deadline = [&]() {
                if (random(8) == 0)
                    return last_deadline; // equal deadlines in runs
                if (random(100) < sh.crowd_percent)
                    return base;
                int bits = static_cast<int>(random(static_cast<uint64_t>(sh.max_bits) + 1));
                int64_t off = bits == 0 ? 0 : random(1ULL << bits);
                last_deadline = random(100) < sh.past_percent ? base - off : base + off;
                return last_deadline;
            };
            auto fire_first = [&](int step) {
                fired_index = -1;
                next(q);
                if (ref.empty()) {
                    EXPECT_EQ(fired_index, -1);
                    return;
                }
                ASSERT_EQ(fired_index, ref.front().index) << "step " << step;
                EXPECT_FALSE(timer_is_armed(timers[static_cast<size_t>(fired_index)]));
                base = std::max(base, ref.front().deadline);
                ref.erase(ref.begin());
            };
            const int total = sh.arm + sh.cancel + sh.fire + sh.burst;
            for (int step = 0; step < 6000; step++) {
                int index = static_cast<int>(random(TIMERS));
                timeout& t = timers[static_cast<size_t>(index)];
                int op = static_cast<int>(random(static_cast<uint64_t>(total)));
                if (op < sh.arm) { // arm or move
                    int64_t deadline = pick_deadline();
                    callback_at(t, q, deadline, callback_argument_int(record_fired, index));
                    drop(index);
                    add(index, deadline);
                } else if (op < sh.arm + sh.cancel) {
                    if (random(3) == 0) { // armed and cancelled at once
                        callback_at(t, q, pick_deadline(), callback_argument_int(record_fired, index));
                    }
                    clear(t);
                    drop(index);
                } else if (op < sh.arm + sh.cancel + sh.fire) {
                    fire_first(step);
                    if (HasFatalFailure())
                        return;
                } else { // a burst: the queue runs down, later arms land before its tick
                    for (int k = 0; k < 40 && !ref.empty(); k++) {
                        fire_first(step);
                        if (HasFatalFailure())
                            return;
                    }
                }
                ASSERT_EQ(timer_queue_size(q), static_cast<int>(ref.size())) << "step " << step;
                if (!ref.empty()) {
                    ASSERT_EQ(q.entries.begin()->first, ref.front().deadline) << "step " << step;
                    const timeout* first = q.entries.handles[q.entries.begin()->id].timer;
                    ASSERT_EQ(first, &timers[static_cast<size_t>(ref.front().index)])
                        << "step " << step;
                    EXPECT_EQ(wait_id(q), q.entries.begin()->sequence);
                } else {
                    EXPECT_EQ(wait_id(q), 0u);
                }
            }
            for (const reference_entry& e : ref) {
                fired_index = -1;
                next(q);
                ASSERT_EQ(fired_index, e.index);
            }
            EXPECT_EQ(timer_queue_size(q), 0);
            for (auto& t : timers)
                clear(t);
        }
    }
}

// The same reference, with the arming done from inside the callbacks, as
// retransmission and refresh timers do: a fired timer arms itself again,
// arms or cancels another timer, or does nothing. The first entry is read
// straight after each firing, before any other timer call.
struct callback_world {
    struct entry {
        int64_t deadline;
        uint64_t order;
        int index;
    };
    timer_queue* queue = nullptr;
    std::vector<timeout>* timers = nullptr;
    std::vector<entry> ref; // sorted by (deadline, order)
    uint64_t order = 0;
    uint64_t state = 1;
    int fired = -1;

    int64_t random(uint64_t n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<int64_t>(state % n);
    }
    void drop(int index)
    {
        for (size_t i = 0; i < ref.size(); i++) {
            if (ref[i].index == index) {
                ref.erase(ref.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    void add(int index, int64_t deadline)
    {
        auto at = ref.begin();
        while (at != ref.end() && at->deadline <= deadline)
            ++at;
        ref.insert(at, entry{ deadline, ++order, index });
    }
};
callback_world* world = nullptr;

void fired_and_arms(int index);

void arm_in_world(int index, int64_t deadline)
{
    callback_at((*world->timers)[static_cast<size_t>(index)], *world->queue, deadline,
                callback_argument_int(fired_and_arms, index));
    world->drop(index);
    world->add(index, deadline);
}

void fired_and_arms(int index)
{
    callback_world& w = *world;
    w.fired = index;
    int64_t deadline = fake_now + w.random(30) * MS;
    int other = static_cast<int>(w.random(w.timers->size()));
    switch (w.random(6)) {
    case 0:
    case 1:
    case 2: // itself again
        arm_in_world(index, deadline);
        break;
    case 3: // another timer
        arm_in_world(other, deadline);
        break;
    case 4: // cancels another
        clear((*w.timers)[static_cast<size_t>(other)]);
        w.drop(other);
        break;
    default: // nothing
        break;
    }
}

TEST_F(Timers, RandomArmingFromCallbacksFiresInTheOrderOfASortedReference)
{
    for (uint32_t seed : { 3u, 99u, 4242u }) {
        SCOPED_TRACE(seed);
        std::vector<timeout> timers(150);
        callback_world w;
        w.queue = &q;
        w.timers = &timers;
        w.state = seed * 0x9E3779B97F4A7C15ULL + 1;
        world = &w;
        for (int i = 0; i < 100; i++)
            arm_in_world(static_cast<int>(w.random(timers.size())), fake_now + w.random(30) * MS);
        for (int step = 0; step < 5000; step++) {
            if (w.random(4) == 0) { // an arm from outside a callback
                arm_in_world(static_cast<int>(w.random(timers.size())),
                             fake_now + w.random(30) * MS);
            } else {
                int want = w.ref.empty() ? -1 : w.ref.front().index;
                if (want >= 0)
                    w.ref.erase(w.ref.begin());
                w.fired = -1;
                next(q);
                ASSERT_EQ(w.fired, want) << "step " << step;
            }
            // Read before any timer call that takes the lock.
            ASSERT_EQ(q.entries.empty(), w.ref.empty()) << "step " << step;
            if (!w.ref.empty()) {
                ASSERT_EQ(q.entries.begin()->first, w.ref.front().deadline) << "step " << step;
                const timeout* first = q.entries.handles[q.entries.begin()->id].timer;
                ASSERT_EQ(first, &timers[static_cast<size_t>(w.ref.front().index)])
                    << "step " << step;
            }
            ASSERT_EQ(timer_queue_size(q), static_cast<int>(w.ref.size())) << "step " << step;
            for (const auto& e : w.ref)
                ASSERT_TRUE(timer_is_armed(timers[static_cast<size_t>(e.index)]));
            if (step % 400 == 0)
                fake_now += 5 * MS;
        }
        for (auto& t : timers)
            clear(t);
        world = nullptr;
    }
}

TEST(WakeupEvent, PendingSignalsAreConsumedOneWaitEach)
{
    mutex_threads_started();
    int ev = 0;
    EXPECT_EQ(event_wait_timeout(ev, 0), 1) << "no signal: the zero wait times out";
    EXPECT_NE(ev, 0) << "created on first use";
    event_signal(ev);
    event_signal(ev);
    EXPECT_EQ(event_wait_timeout(ev, 60000), 2);
    EXPECT_EQ(event_wait_timeout(ev, 60000), 2);
    EXPECT_EQ(event_wait_timeout(ev, 0), 1);

    int fresh = 0;
    event_signal(fresh); // creates the event and keeps the signal
    EXPECT_NE(fresh, 0);
    EXPECT_NE(fresh, ev);
    EXPECT_EQ(event_wait_timeout(fresh, 60000), 2);

    int kept = ev;
    event_destroy(ev);
    EXPECT_EQ(ev, kept) << "the variable keeps its id";
    event_signal(ev); // does nothing
    EXPECT_EQ(event_wait_timeout(ev, 60000), 0);
    event_destroy(fresh);
}

TEST(WakeupEvent, DestroyReleasesAWaiter)
{
    mutex_threads_started();
    int ev = 0;
    event_signal(ev);
    EXPECT_EQ(event_wait_timeout(ev, 0), 2);
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    int result = -1;
    std::thread waiter([&] {
        {
            std::lock_guard<std::mutex> g(m);
            started = true;
        }
        cv.notify_one();
        result = event_wait_timeout(ev, static_cast<uint32_t>(-1));
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return started; });
    }
    // Whether the waiter already sleeps or not, the destroyed event ends
    // its wait with 0 and it frees nothing twice.
    event_destroy(ev);
    waiter.join();
    EXPECT_EQ(result, 0);
}

// A real draining thread on the real clock, woken only by signals: timers
// armed from another thread are never slept through.
std::mutex done_mutex;
std::condition_variable done_cv;
int fired = 0;
bool stop_thread = false;

void count_fire(int n)
{
    std::lock_guard<std::mutex> g(done_mutex);
    fired += n;
    done_cv.notify_all();
}

void stop_loop() { stop_thread = true; }

TEST(TimerThread, TimersArmedFromAnotherThreadWakeTheDrainer)
{
    mutex_threads_started();
    timer_queue queue;
    trace_mutex side;
    mutex_set_debug(side, 1);
    int event = 0;
    fired = 0;
    stop_thread = false;
    std::thread drainer([&] {
        mutex_lock(side, "drainer", 1);
        while (!stop_thread)
            run_timer_queue(queue, event, side, "drainer");
        mutex_unlock(side, "drainer", 2);
    });
    constexpr int ROUNDS = 200;
    std::vector<timeout> timers(4);
    for (int i = 0; i < ROUNDS; i++) {
        // Due at once: the empty queue's sleeper (49.7 days) must wake.
        callback(timers[i % 4], queue, 0, callback_argument_int(count_fire, 1));
        std::unique_lock<std::mutex> g(done_mutex);
        done_cv.wait(g, [&] { return fired == i + 1; });
    }
    timeout stopper;
    callback(stopper, queue, -1, callback_argument_void(stop_loop));
    drainer.join();
    EXPECT_EQ(fired, ROUNDS);
    EXPECT_EQ(timer_queue_size(queue), 0);
    event_destroy(event);
}

TEST(TimerQueues, TheThreeQueuesExistEmpty)
{
    EXPECT_EQ(timer_queue_size(srv_timer_queue), 0);
    EXPECT_EQ(timer_queue_size(media_timer_queue), 0);
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);
    EXPECT_NE(&srv_timer_queue, &ctrl_timer_queue);
    EXPECT_EQ(srv_timer_queue.clock, &clock_now_ns);
}

} // namespace
