// Conferences joined and left on one thread while the media thread runs
// their clocks and mixes, both under srv_run_mutex as in the daemon; run
// under ThreadSanitizer by "make tsan".
#include "media/port/conference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_test_util.h"
#include "runtime/server_loops.h"
#include "runtime/trace_mutex.h"

// The results are checked only after the media thread has been joined; during the rounds the test
// just provokes overlap.
TEST(ConferenceThreads, JoinsAndLeavesWhileTheMediaThreadMixes)
{
    mutex_threads_started();
    mutex_lock(srv_run_mutex, "test", 1);
    init_codec_names();
    srv_test::reset_ports();
    int ports[8];
    for (int i = 0; i < 8; i++) {
        str id = str_from_cstr("conf-thread-");
        append(id, str_from_int(i));
        ports[i] = allocate_call_port(id, empty_str);
        prepare_call_port(ports[i], id);
    }
    mutex_unlock(srv_run_mutex, "test", 2);

    std::atomic<bool> stopping{false};
    std::thread media([&] {
        // Held across the whole loop, so the test thread gets its turns only when a round lets go
        // of the mutex.
        mutex_lock(srv_run_mutex, "test media", 1);
        media_loop_state state;
        while (!stopping.load())
            run_pbxsrv_rtp_round(state);
        mutex_unlock(srv_run_mutex, "test media", 2);
    });

    str frame = str_fill_byte(0x10, 160);
    for (int round = 0; round < 150; round++) {
        mutex_lock(srv_run_mutex, "test", 3);
        for (int i = 0; i < 8; i++) {
            // The sum moves each port to another conference every round: port 1 asks for 2 in
            // round 0 and for 3 in round 1.
            uint32_t number = static_cast<uint32_t>(1 + (round + i) % 3);
            // Number 0 means no conference: in round 0 ports 0 and 5 leave.
            if ((round + i) % 5 == 0)
                number = 0;
            set_port_conference(ports[i], number);
            conference_member_input(number, ports[i], frame);
            // What the member's own media clock does with the mix.
            for (stream_slot& s : call_port_at(ports[i]).links.stream_slots)
                stream_slot_rewind(s);
        }
        if (round % 7 == 0)
            queue_conference_announcement(2, str_from_cstr("space1 space1"));
        mutex_unlock(srv_run_mutex, "test", 4);
        std::this_thread::yield();
    }
    // Set with the mutex released, since the media thread may need it to finish its round before
    // join can return.
    stopping = true;
    media.join();

    mutex_lock(srv_run_mutex, "test", 5);
    size_t members = 0;
    for (const auto& [number, c] : conference_map) {
        // A conference must vanish with its last member.
        EXPECT_FALSE(c.members.empty()) << number;
        members += c.members.size();
        for (const auto& [n, m] : c.members)
            EXPECT_EQ(call_port_at(n).conf.conference_id, number);
    }
    // A port counts in one conference at most; after round 149 ports 1 and 6 are in none.
    EXPECT_LE(members, 8u);
    for (int n : ports)
        set_port_conference(n, 0);
    EXPECT_TRUE(conference_map.empty());
    srv_test::reset_ports();
    mutex_unlock(srv_run_mutex, "test", 6);
}
