// The syslog receiver: phones of accounts whose "syslog" setting is "true"
// send their log lines over UDP, and each accepted line goes into a
// bounded in-memory buffer per account, read back as JSON. Nothing is
// stored on disk. Control side (ctrl_run_mutex); the maps have no lock of
// their own.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include "core/str.h"

struct socket_address;

struct syslog_entry {
    int32_t facility; // priority / 8, 0..23
    int32_t level;    // priority % 8, the severity
    uint64_t time;    // reception, wall-clock ms
    str msg;          // the bytes after ">", as sent
};

// Raw device address (4 or 16 bytes) -> accounts receiving from it; an
// address whose set runs empty is removed.
extern std::map<str, std::set<int>>& syslog_devices;
// Account -> its entries, oldest first. Made on the first entry and kept.
extern std::map<int, std::list<syslog_entry>>& syslog_buffers;

// One datagram of a syslog socket from source. Unknown senders, a missing
// or malformed <priority> prefix, nothing after it and facilities above 23
// are dropped without a line.
void syslog_on_packet(const socket_address& source, const str& packet);
// The same with the raw source address (4 or 16 bytes).
void syslog_receive(const str& address, const str& packet);
// Account 0, and an address that is not 4 or 16 raw bytes, are ignored.
void syslog_enable_device(int account, const str& address);
void syslog_disable_device(int account, const str& address);
// An extension's "syslog" was written: the address of each of its
// registrations (not subscriptions) is enabled for "true", else disabled.
void syslog_apply_setting(int account, const str& value);
// "[" entries oldest first "]"; "[]" for an account without a buffer.
str syslog_json(int account);
// The bound of each buffer: syslog_max_size, 100 when it is negative or
// not a number (an unbounded buffer would grow with every phone line).
int syslog_max_size();
bool is_ascii_digit(uint8_t byte);
// Empties both maps (tests).
void syslog_reset();
