// Outgoing SIP packets kept until their transaction ends, and the pending
// table that finds them by Call-ID.
//
// A packet has several holders at once (its table entry, its two armed
// timers, outstanding DNS lookups, the operation running on it), so it is
// counted and reached only through packet_ref handles (runtime/timer.h):
// it is destroyed exactly when the last handle goes, and destroying it
// disarms both timers first, so it is never called back afterwards. A
// packet is in the table at most once, under the Call-ID it was linked
// with; entries of one Call-ID keep their link order.
//
// Everything here is server-side data under srv_run_mutex; counts are plain
// integers. Times are monotonic nanoseconds on the server timer queue's
// clock (tests drive a virtual one).
#pragma once
#include <cstdint>
#include <cstddef>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "runtime/timer.h"
#include "sip/message/sip_message.h"

// A packet's routing entries, front first. Mostly one or two lines, so a
// vector with a moving front: no allocation while empty, one when used,
// where a deque takes two (its map and a 512-byte node) for every packet.
struct work_queue {
    std::vector<str> lines;
    size_t head = 0; // lines before it are taken

    bool empty() const { return head == lines.size(); }
    size_t size() const { return lines.size() - head; }
    const str& front() const { return lines[head]; }
    str& front() { return lines[head]; }
    std::vector<str>::const_iterator begin() const { return lines.begin() + static_cast<std::ptrdiff_t>(head); }
    std::vector<str>::const_iterator end() const { return lines.end(); }
    void push_back(const str& line) { lines.push_back(line); }
    void push_front(const str& line);
    // The entries in their order before the current front.
    void push_front(const std::vector<str>& entries);
    void pop_front();
    void clear()
    {
        lines.clear();
        head = 0;
    }
};

struct pending_packet {
    uint32_t serial = 0;           // 1 for the first packet of the process
    int32_t ref_count = 0;         // live handles
    str sent_text;                 // send form as last written over UDP
    sip_message message;           // the message as sent (Via with branch, CSeq)
    int32_t route_steps = 0;       // work-list entries processed
    int32_t route_step_limit = 50; // routing stops when route_steps passes it
    bool answered = false;         // a final response (or the ACK of one) arrived
    str connection;                // control-side connection to send on; empty: by destination
    socket_address destination;    // where it goes now; empty until routed
    uint32_t transport = 0;        // sip_transport_code
    bool awaits_answer = false;    // retransmitted over UDP until answered
    work_queue work_list;          // routing entries: kind word and arguments
    timeout retransmit_timer;      // resend_packet
    int32_t retransmit_multiplier = 0; // interval = multiplier x 500 ms
    int64_t created = 0;
    timeout lifetime_timer;        // pending_packet_timeout
    uint32_t error_code = 404;     // reported when routing finds no destination
    str error_reason;
    str target_host;               // next-hop host for stream connections to open
};

// Constructs the record in place: the next serial, count 0, "404 Not
// Found", created now, everything else empty.
void pending_packet_init(pending_packet& p);
// A new packet on the heap (count 0): adopt it into a handle at once.
pending_packet* pending_packet_new();
void pending_packet_set_error(pending_packet& p, uint32_t code, const str& reason);
// The packet's count hooks into packet_ref; sip_install() calls it.
void pending_packet_install();

// Adds (call_id, copy of ref) to the table, then on every 16th link (the
// 1st, 17th, 33rd, ...) logs "%d callids pending" (SIP, 7) and drops the
// entries whose packets are more than 600 s old (rounded), each logged
// "Found expired pending packet" (SIP, 1) with its sent_text; their timers
// stay as they are. Asserts srv_run_mutex.
void link_pending_packet(const str& call_id, const packet_ref& ref);
// Removes the first entry of call_id that holds the packet, then disarms
// both of its timers, also when no entry matched. The caller's handle
// keeps the packet alive. Asserts srv_run_mutex.
void erase_pending_packet(const packet_ref& ref, const str& call_id);
// Handles of the Call-ID's entries in link order (copies).
std::vector<packet_ref> pending_packets_of(const str& call_id);
int pending_table_size();
// Empties the table; every packet's timers are disarmed (call-port table
// reset, tests). Link counter and serial start again.
void pending_table_reset();
