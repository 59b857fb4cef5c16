// The control side's main loop: the rest of start-up that needs the
// threads, then one poll over every control-side socket, for ever.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"
#include "runtime/pollset.h"

// "PBX system has been started with version ...", with the location on a
// line of its own when there is one.
str start_message(const std::vector<str>& addresses, const str& reason, const str& location);

// The control side's socket sources, in the order a pass adds them to the
// poll set and serves them. Each subsystem that keeps sockets installs its
// source at start-up; an empty slot is skipped.
enum control_source_slot {
    CONTROL_SNMP,
    CONTROL_SYSLOG,
    CONTROL_NTP,
    CONTROL_DNS,
    CONTROL_TFTP_REQUEST,
    CONTROL_TFTP_TRANSFER,
    CONTROL_SIP_UDP,
    CONTROL_DHCP,
    CONTROL_MONGODB,
    CONTROL_MARIADB,
    CONTROL_STREAMS,       // the connections, then the ones to delete
    CONTROL_LISTENERS,
    CONTROL_SIP_CLIENTS,
    CONTROL_WEB_CLIENTS,
    CONTROL_PLAIN_CLIENTS,
    CONTROL_EMAIL_CLIENTS,
    CONTROL_PMS,
    CONTROL_SOURCE_COUNT,
};

struct control_source {
    // Adds the source's descriptors; may drop idle clients first.
    void (*add)(pollset& set);
    // Serves what the wait reported; pass_ns is the monotonic time of the
    // pass.
    void (*serve)(const pollset& set, int64_t pass_ns);
};
// Installs (or, with both members null, removes) a slot's source. Each
// subsystem that keeps sockets installs its slot at start; the pass polls
// the slots in the enum's fixed order. The network layer installs its
// listeners, UDP services and connection table right after init_ip
// (net/network.cpp).
void control_loop_set_source(int slot, const control_source& source);

struct control_loop_state {
    pollset set;
    int idle_count = 0; // consecutive passes without anything ready
    int64_t pass_time = 0;
};

// Ends the main loop's current wait, from any thread: a socket opened
// outside the loop (in a timer, a DNS answer) is polled at once rather
// than after the rest of the 10 s wait.
void control_loop_wake();
// One pass: ctrl_run_mutex held on entry and on return, released while it
// waits at most wait_ms.
void run_server_pass(control_loop_state& state, int wait_ms);
// Counts an empty pass; "HTTP/NTP/SNMP client waited for %d s" after 61,
// 121, ... of them.
void control_loop_count_idle(control_loop_state& state);

// The last step of start-up (startup/server_start.cpp); never returns.
[[noreturn]] void run_server();
