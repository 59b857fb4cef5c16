// Clock readings, the start-up resolution probe and the time texts.
#include "runtime/clock.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/records.h"
#include "core/str.h"
#include "runtime/log.h"

// These values hold until clock_init runs, so a reading taken before it uses the monotonic clock.
int clock_id = CLOCK_MONOTONIC;
int scheduler_precision_us = 0;
int64_t media_tick_ns = 10000000;

static int system_resolution(int clock, timespec* out)
{
    return clock_getres(static_cast<clockid_t>(clock), out);
}

void clock_init() { clock_init_with(system_resolution); }

// Taking the probe as a parameter lets a caller force the fallback. If both probes fail, the
// real-time clock stays chosen and the precision is 0.
void clock_init_with(int (*resolution)(int clock, timespec* out))
{
    timespec res{ 0, 0 };
    clock_id = CLOCK_MONOTONIC;
    if (resolution(clock_id, &res) != 0) {
        clock_id = CLOCK_REALTIME;
        if (resolution(clock_id, &res) != 0)
            res = timespec{ 0, 0 };
    }
    media_tick_ns = ms_to_ns(10);
    // Truncated, so 4000123 ns is stated as 4000 us.
    scheduler_precision_us = static_cast<int>(res.tv_nsec / 1000);
}

void log_scheduler_precision()
{
    if (log_enabled(LOG_GENERAL, 8)) {
        str line;
        str_format1(line, "Scheduler precision is %d us", format_arg_int(scheduler_precision_us));
        log_add_message_global(LOG_GENERAL, 8, 0, line, empty_str);
    }
}

int64_t clock_now_ns()
{
    timespec ts;
    clock_gettime(static_cast<clockid_t>(clock_id), &ts);
    // The seconds are widened before the multiplication so that the product is computed in 64
    // bits.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void wall_clock_ms(uint64_t& out)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Truncated to microseconds first, then to milliseconds: the same value.
    out = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t time_now()
{
    uint64_t ms;
    wall_clock_ms(ms);
    return ms;
}

int64_t unix_time() { return static_cast<int64_t>(time_now() / 1000); }

timespec deadline_from(timespec now, uint32_t ms)
{
    timespec t;
    // Both parts are below one second, so the sum is below 2e9 and carries at most one second. For
    // 12 s 600000000 ns plus 1500 ms it is 1100000000, giving 14 s 100000000 ns.
    int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    t.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

timespec deadline_after_ms(uint32_t ms)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return deadline_from(now, ms);
}

// Only for waits that measure against CLOCK_MONOTONIC; it reads that clock even when clock_id has
// fallen back to real time.
timespec monotonic_deadline_after_ms(uint32_t ms)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return deadline_from(now, ms);
}

void add_seconds(ms_time& t, int s) { add_seconds(t.value, s); }

// The part after the point is a count of milliseconds, not a decimal fraction: 1005 ms gives "1.5"
// and 1500 ms gives "1.500". Read it back with parse_sec_ms, not as a decimal number.
str format_sec_ms(uint64_t ms)
{
    uint32_t seconds = static_cast<uint32_t>(ms / 1000);
    uint32_t millis = static_cast<uint32_t>(ms % 1000);
    str out = str_from_unsigned(seconds);
    append_char(out, '.');
    append(out, str_from_unsigned(millis));
    return out;
}

uint64_t parse_sec_ms(const str& text)
{
    uint64_t seconds = to_unsigned(field(text, 0, '.'));
    uint64_t millis = to_unsigned(field(text, 1, '.'));
    return seconds * 1000 + millis;
}

str u64_to_hex(uint64_t value)
{
    uint8_t bytes[8];
    // Shifting fixes the byte order whatever the machine's own order is, so 1 gives
    // "0100000000000000".
    for (int i = 0; i < 8; i++)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return hex_encode(str_from_bytes(bytes, 8), false);
}

// hex_decode's reading (pairs of digits, an odd last one ignored) without
// its copy: the registrar reads an expiry this way per contact checked.
uint64_t hex_to_u64(const str& text)
{
    if (string_length(text) / 2 != 8)
        return 0;
    const char* p = str_peek(text);
    uint64_t value = 0;
    // The last pair is the most significant byte, so reading backwards lets each step shift the
    // earlier bytes up by 8 bits.
    for (int i = 7; i >= 0; i--) {
        int high = hex_value(static_cast<uint8_t>(p[2 * i]));
        int low = hex_value(static_cast<uint8_t>(p[2 * i + 1]));
        // One bad digit rejects the whole text. The result 0 is the same as for a text of zeros,
        // so callers cannot tell the two apart.
        if (high < 0 || low < 0)
            return 0;
        value = (value << 8) | static_cast<uint64_t>(16 * high + low);
    }
    return value;
}
