/*
 * Checks the life of a pending packet from creation through linking, expiry and erasing, and then
 * compares work_queue with a std::deque. The packet tests follow two observable things: the handle
 * count, in which the caller, the table and an armed timer's argument each hold a share, and
 * whether the timers are still armed. Time is virtual and moves only through advance_ms, so ages
 * and timer expiry are exact. Expiry tests also depend on the number of links since the last
 * reset, because housekeeping runs on links 1, 17 and 33.
 */
#include "sip/transport/pending_packet.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/test_util.h"

#include "runtime/log_test_util.h"
#include "media/port/port_services.h"
#include "sip/transport/transport_services.h"
#include "sip/transport/transport_test_util.h"

namespace {

// Serials, the link counter and captured log lines are process-wide, so tests that expect serial 1
// or "link 17" hold only when each starts from a reset.
class PendingPackets : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
    }
};

packet_ref make_packet(const char* sent)
{
    // pending_packet_new returns a packet with count 0; adopting it raises the count to 1, so the
    // returned handle is the packet's sole owner until a test links it or arms a timer.
    packet_ref r;
    packet_ref_adopt(r, pending_packet_new());
    packet_ref_get(r)->sent_text = str_from_cstr(sent);
    return r;
}

int expired_lines()
{
    return sip_test::count_logged_prefix("Found expired pending packet");
}

// Gives a timer something to call when a test cares only about its being armed. The timer's
// argument still holds a handle, so arming with it adds one to the packet's count.
void noop(const packet_ref&) {}

} // namespace

TEST_F(PendingPackets, NewPacketStartsEmpty)
{
    packet_ref a = make_packet("");
    packet_ref b = make_packet("");
    const pending_packet& p = *packet_ref_get(a);
    EXPECT_EQ(p.serial, 1u);
    EXPECT_EQ(packet_ref_get(b)->serial, 2u);
    EXPECT_EQ(p.ref_count, 1);
    EXPECT_EQ(p.route_step_limit, 50);
    EXPECT_EQ(p.error_code, 404u);
    EXPECT_EQ(to_std(p.error_reason), "Not Found");
    EXPECT_EQ(p.created, sip_test::virtual_now());
    EXPECT_FALSE(timer_is_armed(p.retransmit_timer) || timer_is_armed(p.lifetime_timer));
}

TEST_F(PendingPackets, FirstLinkCountsTheNewEntry)
{
    packet_ref a = make_packet("");
    link_pending_packet(str_from_cstr("c1"), a);
    EXPECT_TRUE(was_logged("1 callids pending"));
    // One share is the local handle, the other the copy in the table.
    EXPECT_EQ(packet_ref_get(a)->ref_count, 2);
}

// Housekeeping runs on links 1, 17, 33: a packet of exactly 600 s stays,
// one of 601 s (rounded) goes, with its sent text as the line's detail.
TEST_F(PendingPackets, PurgeKeeps600AndDrops601Seconds)
{
    // Age is rounded to whole seconds before the comparison with 600: 600499 ms becomes 600 and
    // stays, 600500 ms becomes 601 and goes.
    static const struct {
        int64_t age_ms;
        bool purged;
    } rows[] = {
        { 600000, false }, { 600499, false }, { 600500, true }, { 601000, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.age_ms);
        // Each row makes 17 links. Without the reset the second row would begin at link 18, and
        // its housekeeping would fall on a different filler than the one expected.
        sip_test::reset_all();
        clear_log();
        packet_ref old = make_packet("old packet");
        link_pending_packet(str_from_cstr("old"), old); // link 1
        sip_test::advance_ms(r.age_ms);
        // The fillers have no handle outside the table, and they are made after the clock moved,
        // so their age is 0 when link 17 purges.
        for (int i = 2; i <= 16; i++)
            link_pending_packet(str_from_cstr("filler"), make_packet("x"));
        EXPECT_EQ(pending_table_size(), 16) << "links 2..16 run no housekeeping";
        link_pending_packet(str_from_cstr("filler"), make_packet("x")); // link 17
        EXPECT_EQ(pending_packets_of(str_from_cstr("old")).size(), r.purged ? 0u : 1u);
        EXPECT_EQ(expired_lines(), r.purged ? 1 : 0);
        if (r.purged) {
            EXPECT_EQ(sip_test::attachment_of("Found expired pending packet"), "old packet");
        }
    }
}

TEST_F(PendingPackets, PurgeAtLink33LeavesTimersAlone)
{
    // Created before the clock moves, so its age at link 33 is 601 s. The outer handle keeps it
    // alive after the purge, which lets the timer be examined.
    packet_ref p = make_packet("late");
    // Distinct texts: the log folds repeats of one line.
    for (int i = 1; i <= 17; i++)
        link_pending_packet(str_from_cstr("filler"), make_packet(std::to_string(i).c_str()));
    link_pending_packet(str_from_cstr("late"), p); // link 18
    // 3600 s lies well past the 601 s the test advances, so the timer can't fire by itself and
    // being armed at the end means that the purge left it alone.
    callback(packet_ref_get(p)->lifetime_timer, srv_timer_queue, ms_to_ns(3600000),
             callback_argument_packet(noop, p));
    sip_test::advance_ms(601000);
    // Links 19 to 32 add 14 young packets without housekeeping; the expired ones must still be
    // there until link 33 adds the 15th.
    for (int i = 19; i <= 32; i++)
        link_pending_packet(str_from_cstr("fresh"), make_packet("y"));
    EXPECT_EQ(expired_lines(), 0);
    link_pending_packet(str_from_cstr("fresh"), make_packet("y")); // link 33
    EXPECT_EQ(expired_lines(), 18) << "the 17 fillers and the late one";
    EXPECT_TRUE(pending_packets_of(str_from_cstr("late")).empty());
    EXPECT_EQ(pending_packets_of(str_from_cstr("fresh")).size(), 15u);
    EXPECT_TRUE(timer_is_armed(packet_ref_get(p)->lifetime_timer));
    // Logged in table order: "filler" sorts before "late".
    std::vector<std::string> details = sip_test::attachments_of("Found expired pending packet");
    // Must stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(details.size(), 18u);
    EXPECT_EQ(details.back(), "late");
    // The armed timer's argument holds a handle to the packet that contains the timer. Disarming
    // breaks that cycle, which would otherwise outlive the test.
    clear(packet_ref_get(p)->lifetime_timer);
}

TEST_F(PendingPackets, EraseTakesOnlyThatPacketAndDisarms)
{
    str id = str_from_cstr("c1");
    packet_ref a = make_packet("a"), b = make_packet("b"), c = make_packet("c");
    for (packet_ref* r : { &a, &b, &c })
        link_pending_packet(id, *r);
    callback(packet_ref_get(b)->retransmit_timer, srv_timer_queue, ms_to_ns(500),
             callback_argument_packet(noop, b));
    callback(packet_ref_get(b)->lifetime_timer, srv_timer_queue, ms_to_ns(32000),
             callback_argument_packet(noop, b));
    // The local handle, the table entry and the arguments of the two armed timers make 4.
    EXPECT_EQ(packet_ref_get(b)->ref_count, 4);
    erase_pending_packet(b, id);
    auto left = pending_packets_of(id);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(packet_ref_same(left[0], a));
    EXPECT_TRUE(packet_ref_same(left[1], c));
    // Erasing releases the table's share and both timers' shares, 4 - 3 = 1, so this also shows
    // that the retransmit timer was disarmed.
    EXPECT_EQ(packet_ref_get(b)->ref_count, 1) << "only the caller's handle";
    EXPECT_FALSE(timer_is_armed(packet_ref_get(b)->lifetime_timer));

    // Not in the table any more: the timers are still disarmed.
    callback(packet_ref_get(b)->lifetime_timer, srv_timer_queue, ms_to_ns(32000),
             callback_argument_packet(noop, b));
    erase_pending_packet(b, id);
    EXPECT_FALSE(timer_is_armed(packet_ref_get(b)->lifetime_timer));
    EXPECT_EQ(pending_packets_of(id).size(), 2u);
}

// The table's handle may be the last one: erasing through it must not
// free the packet under the caller.
TEST_F(PendingPackets, EraseThroughTheTablesOwnHandle)
{
    str id = str_from_cstr("c1");
    {
        packet_ref a = make_packet("a");
        link_pending_packet(id, a);
    }
    auto held = pending_packets_of(id);
    pending_packet* p = packet_ref_get(held[0]);
    // From here the table holds the last handle, and the raw pointer p is valid only as long as
    // that entry exists.
    held.clear();
    EXPECT_EQ(p->ref_count, 1);
    packet_ref table_copy;
    // The vector is a temporary that dies at the end of the statement, so the handle is copied out
    // of it; the count is then the table's share plus this one.
    packet_ref_assign(table_copy, pending_packets_of(id)[0]);
    packet_ref_assign(table_copy, table_copy);
    EXPECT_EQ(p->ref_count, 2) << "self-assignment keeps the count";
    erase_pending_packet(table_copy, id);
    // Reading p is still valid because table_copy now keeps the packet alive in place of the
    // table.
    EXPECT_EQ(p->ref_count, 1);
    EXPECT_EQ(pending_table_size(), 0);
}

TEST_F(PendingPackets, TimeoutStandInFreesOnlyAfterItReturns)
{
    str id = str_from_cstr("c1");
    // Taken before arming, so the final comparison shows that the packet left no timer behind in
    // the queue.
    int queued = timer_queue_size(srv_timer_queue);
    {
        packet_ref a = make_packet("a");
        // The timeout callback is passed nothing but the handle, so the packet itself has to carry
        // the Call-ID it is linked under.
        packet_ref_get(a)->message.call_id = id;
        link_pending_packet(id, a);
        callback(packet_ref_get(a)->lifetime_timer, srv_timer_queue, ms_to_ns(32000),
                 callback_argument_packet(pending_packet_timeout, a));
    }
    sip_test::advance_ms(32000);
    EXPECT_EQ(pending_table_size(), 0);
    EXPECT_EQ(timer_queue_size(srv_timer_queue), queued);
}

TEST_F(PendingPackets, CallPortCleanUpTakesItsOwnPackets)
{
    str id = str_from_cstr("c1");
    packet_ref mine = make_packet("m"), other = make_packet("o");
    // Both packets share one Call-ID and differ in port number alone, so a clean-up that matched
    // by Call-ID would wrongly take both.
    packet_ref_get(mine)->message.port_number = 5;
    packet_ref_get(other)->message.port_number = 6;
    link_pending_packet(id, mine);
    link_pending_packet(id, other);
    callback(packet_ref_get(mine)->lifetime_timer, srv_timer_queue, ms_to_ns(32000),
             callback_argument_packet(noop, mine));
    drop_pending_packets(id, 5);
    auto left = pending_packets_of(id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(packet_ref_same(left[0], other));
    EXPECT_FALSE(timer_is_armed(packet_ref_get(mine)->lifetime_timer));
}

// The routing entries keep a deque's order over every mix of taking the
// front, putting lines and runs of lines before it and appending.
TEST(WorkQueue, KeepsTheOrderOfADeque)
{
    work_queue q;
    std::deque<std::string> want;
    // A fixed seed repeats the same operations on each run, so a reported step number can be
    // reproduced.
    uint32_t seed = 7;
    auto next_random = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of this kind of generator repeat after very short periods; shifting them
        // out keeps the choice of operation from falling into a pattern.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 4000; step++) {
        std::string line = "udp 192.0.2.1 " + std::to_string(step);
        switch (next_random(6)) {
        case 0:
            q.push_back(from_std(line));
            want.push_back(line);
            break;
        case 1:
            q.push_front(from_std(line));
            want.push_front(line);
            break;
        case 2: {
            std::vector<str> run;
            std::vector<std::string> plain;
            // The length is drawn once, 0 to 3, so putting an empty run before the front is
            // covered too.
            for (uint32_t i = 0, n = next_random(4); i < n; i++) {
                plain.push_back(line + "." + std::to_string(i));
                run.push_back(from_std(plain.back()));
            }
            q.push_front(run);
            want.insert(want.begin(), plain.begin(), plain.end());
            break;
        }
        case 3:
        case 4:
            if (!want.empty()) {
                // The front is compared before it is taken, which checks the value a caller would
                // consume as well as what remains.
                ASSERT_EQ(to_std(q.front()), want.front());
                q.pop_front();
                want.pop_front();
            }
            break;
        default:
            // Six draws bring in about 3.5 lines and take out 2, so the queue tends to grow;
            // clearing about once in 120 steps keeps it short and tests reuse after clear().
            if (next_random(20) == 0) {
                q.clear();
                want.clear();
            }
        }
        ASSERT_EQ(q.empty(), want.empty());
        ASSERT_EQ(q.size(), want.size());
        std::vector<std::string> got;
        for (const str& e : q)
            got.push_back(to_std(e));
        ASSERT_EQ(got, std::vector<std::string>(want.begin(), want.end())) << "step " << step;
    }
}
