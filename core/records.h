// Small value records shared by both sides: network endpoints, wall-clock
// milliseconds, listening-socket handles and a few tuples. None of them
// takes a lock and none of their operations can fail.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "runtime/clock.h"

// A raw endpoint: 4 bytes IPv4, 16 bytes IPv6 (network order), empty for none.
struct socket_address {
    str address;
    int32_t port = 0; // host byte order; 0 for none
};

void socket_address_init(socket_address& a);
void socket_address_copy(socket_address& dst, const socket_address& src);
// The port first, then the address bytes.
bool socket_address_equals(const socket_address& a, const socket_address& b);
socket_address& socket_address_assign(socket_address& dst, const socket_address& src);
void socket_address_destroy(socket_address& a);

// Milliseconds: since 1970-01-01 00:00 UTC when read from the wall clock
// (time_now), else a plain duration. Timers use the monotonic ns clock.
struct ms_time {
    uint64_t value = 0;
};

void ms_time_init(ms_time& t);
void ms_time_clear(ms_time& t);
bool ms_time_is_zero(const ms_time& t);
// Widened to 64 bits before the multiplication, so no count of seconds overflows.
ms_time ms_time_from_seconds(uint32_t seconds);
uint64_t ms_time_seconds(const ms_time& t);     // truncated
uint32_t ms_time_millis_part(const ms_time& t); // 0..999
bool ms_time_less(const ms_time& a, const ms_time& b);
bool ms_time_greater(const ms_time& a, const ms_time& b);
bool ms_time_not_less(const ms_time& a, const ms_time& b);
void ms_time_copy(ms_time& dst, const ms_time& src);

// The monotonic clock in nanoseconds.
inline int64_t clock_now_ns_inline() { return clock_now_ns(); }

// A listening-socket handle is a tcp_listen_socket* (runtime/tcp_listen.h):
// a shared, reference-counted body, or null.
struct tcp_listen_socket;

int listener_port(const tcp_listen_socket* handle);    // 0 for null
str listener_address(const tcp_listen_socket* handle); // raw bytes; empty for null
// The descriptor; the handle must not be null (test it first).
int listener_socket(const tcp_listen_socket* handle);

// One entry of the list of listening ports.
struct listener_entry {
    tcp_listen_socket* socket = nullptr;
    uint8_t secure = 0; // 1 when accepted connections begin with TLS
    str text;
    uint32_t kind = 0;  // protocol code of accepted connections; 0 detects it
};

// Gives a new entry (one without a socket) a fresh, closed socket body
// holding one reference.
void listener_init(listener_entry& e);
// Releases the entry's reference; the socket closes when it was the last.
void listener_destroy(listener_entry& e);

// Result pairs of the call-control look-ups.
struct int_pair {
    int32_t first = 0;
    int32_t second = 0;
};

void int_pair_init(int_pair& p);

// The hold event: leg id and audio direction ("sendrecv", "recvonly", ...).
struct str_pair {
    str first;
    str second;
};

void str_pair_init(str_pair& p);
void str_pair_copy(str_pair& dst, const str_pair& src);
str_pair& str_pair_assign(str_pair& dst, const str_pair& src);
void str_pair_destroy(str_pair& p);

// One row of a template loop of the web pages.
struct str_seven {
    str field1;
    str field2;
    str field3;
    str field4;
    str field5;
    str field6;
    str field7;
};

void str_seven_init(str_seven& row);
void str_seven_copy(str_seven& dst, const str_seven& src);
str_seven& str_seven_assign(str_seven& dst, const str_seven& src);
void str_seven_destroy(str_seven& row);
