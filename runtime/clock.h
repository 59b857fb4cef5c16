// The two clocks: monotonic nanoseconds (a tick) for durations and timers,
// wall-clock milliseconds for time stamps; the unit conversions with their
// exact rounding and the two text forms kept in table columns.
#pragma once
#include <cstdint>
#include <ctime>

struct str;
struct ms_time;

// Set once by clock_init before any thread starts, read-only afterwards.
extern int clock_id;                // 1 monotonic; 0 real time when the monotonic clock is missing
extern int scheduler_precision_us;  // resolution of the chosen clock, us (truncated)
extern int64_t media_tick_ns;       // period of the call ports' media clock

// Reads the monotonic clock's resolution, falling back to the real-time
// clock when that fails; sets the media tick to 10 ms.
void clock_init();
// clock_init with another resolution probe (0 on success, like clock_getres).
void clock_init_with(int (*resolution)(int clock, timespec* out));
// "Scheduler precision is %d us" (GENERAL, level 8); call once logging is on.
void log_scheduler_precision();

// The configured clock in ns (a tick); 0 means unset wherever a tick is kept.
int64_t clock_now_ns();
// Wall clock in ms since 1970-01-01 00:00 UTC: seconds x 1000 + us / 1000
// of the time of day. The one reading of the wall clock; time_now and
// unix_time are built on it.
void wall_clock_ms(uint64_t& out);
uint64_t time_now();
// Whole seconds since 1970-01-01 00:00 UTC (for tar entries).
int64_t unix_time();

// Real-time clock now plus ms (taken as unsigned 32-bit, so -1 is about
// 49.7 days), nanoseconds below 1e9. For the POSIX timed calls that expect
// a wall-clock deadline.
timespec deadline_after_ms(uint32_t ms);
// The same sum from a given reading.
timespec deadline_from(timespec now, uint32_t ms);
// CLOCK_MONOTONIC now plus ms: the deadline of every timed wait in the
// system, so a step of the wall clock never stretches or cuts a wait.
timespec monotonic_deadline_after_ms(uint32_t ms);

inline int64_t ms_to_ns(int ms) { return static_cast<int64_t>(ms) * 1000000; }
inline int64_t seconds_to_ns(int s) { return static_cast<int64_t>(s) * 1000000000; }
// Rounded half-up for non-negative values (signed division truncates toward 0).
inline int64_t ns_to_seconds(int64_t ns) { return (ns + 500000000) / 1000000000; }
inline int64_t ns_to_ms(int64_t ns) { return (ns + 500000) / 1000000; }
inline int64_t ns_to_us(int64_t ns) { return (ns + 500) / 1000; }
// Count of 125 us units (8 kHz samples), truncated.
inline int64_t ns_to_8khz_samples(int64_t ns) { return ns / 125000; }
inline int64_t ns_diff(int64_t a, int64_t b) { return a - b; }
inline int64_t ns_diff_ms(int64_t a, int64_t b) { return ns_to_ms(a - b); }
inline int64_t ns_diff_seconds(int64_t a, int64_t b) { return ns_to_seconds(a - b); }
// Wall ms, later time first; truncated seconds.
inline uint64_t ms_diff_seconds(uint64_t a, uint64_t b) { return (a - b) / 1000; }
// Low 32 bits of a minus those of b: exact for differences under ~24.8 days.
inline int32_t ms_diff(uint64_t a, uint64_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline void add_seconds(uint64_t& ms, int s) { ms += static_cast<uint64_t>(static_cast<int64_t>(s) * 1000); }
void add_seconds(ms_time& t, int s);
inline void add_to_time(int64_t& value, int n) { value += n; }
inline void add_to_time(uint64_t& value, int n) { value += static_cast<uint64_t>(static_cast<int64_t>(n)); }

// Wall ms as decimal seconds "." decimal millis without leading zeros
// (1600000000005 gives "1600000000.5"; 0 gives "0.0").
str format_sec_ms(uint64_t ms);
// Inverse of format_sec_ms: first '.'-field x 1000 + second field, both
// unsigned decimals; a text without '.' gives whole seconds.
uint64_t parse_sec_ms(const str& text);
// The 8 bytes, least significant first, as 16 lower-case hex digits.
str u64_to_hex(uint64_t value);
// Inverse of u64_to_hex; 0 unless the text decodes to exactly 8 bytes.
uint64_t hex_to_u64(const str& text);
