// printf-style formatting into a str. Arguments travel as numbered slots of
// a per-thread table: the reservers store a value with its kind and return
// the slot, the formatting call converts and then releases the slots.
//   str_format2(out, "Port %d: %s", format_arg_int(port), format_arg_string(text));
// Conversions: d u s x X m (XML-escaped) j (JSON-quoted) r (URL-encoded).
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct socket_address;

constexpr int FORMAT_SLOT_COUNT = 256;

enum format_kind {
    FORMAT_INT = 0,      // signed 32-bit
    FORMAT_UNSIGNED = 1, // unsigned 32-bit
    FORMAT_CHAR = 2,     // a character as a 32-bit integer
    FORMAT_STR = 3,      // heap copy of a str
    FORMAT_CSTR = 4,     // pointer to a NUL-terminated text, not copied
    FORMAT_BOOL = 5,
    FORMAT_I64 = 6,
    FORMAT_U64 = 7,
    FORMAT_ADDRESS = 8,  // heap copy of a socket_address
    FORMAT_JSON_RAW = 9, // heap copy of a str holding the inside of a JSON array
};

// Reserves the next slot of the calling thread. Past FORMAT_SLOT_COUNT the
// reservation is refused: -1, which prints nothing, and one log line.
int format_arg_alloc();
int format_arg_int_slot(int32_t v);
int format_arg_int(int32_t v);
int format_arg_long_as_int(int64_t v);
int format_arg_unsigned(uint32_t v);
int format_arg_char(char c);
int format_arg_uchar(unsigned char c);
// A byte value (0..255; higher bits are dropped) as format_arg_uchar takes
// it, for callers that build binary records with "%s" (LDAP BER headers).
int format_arg_char_forward(int byte);
int format_arg_str_copy(const str& s);
int format_arg_string(const str& s);
int format_arg_cstr(const char* text);
int format_arg_bool_slot(bool b);
int format_arg_bool(bool b);
int format_arg_i64(int64_t v);
int format_arg_u64_slot(uint64_t v);
int format_arg_u64(uint64_t v);
int format_arg_record(const socket_address& a);
int format_arg_json_raw(const str& inside);
// Slots in use by the calling thread (the stack counter).
int format_arg_count();

// out = the format with count slot numbers; then the calling thread's
// count most recent slots are released.
void str_format(str& out, const char* format, int count, ...);
void str_format_slots(str& out, const char* format, const int* slots, int count);
// Script entry: the format is a str (NUL bytes included) and each listed slot
// is released afterwards; a trailing '%' stays literal.
void str_format_list(str& out, const str& format, const std::vector<int>& slots);
// Appends one converted slot to out.
void format_one_arg(char letter, str& out, int width, bool zero, int slot);

#define TELSRVD_STR_FORMAT_N(N)                                                   \
    template <class... S>                                                         \
    inline void str_format##N(str& out, const char* format, S... slots)           \
    {                                                                             \
        static_assert(sizeof...(S) == N, "str_format" #N " takes " #N " slots"); \
        const int list[] = { static_cast<int>(slots)..., 0 };                     \
        str_format_slots(out, format, list, N);                                   \
    }
TELSRVD_STR_FORMAT_N(0) TELSRVD_STR_FORMAT_N(1) TELSRVD_STR_FORMAT_N(2)
TELSRVD_STR_FORMAT_N(3) TELSRVD_STR_FORMAT_N(4) TELSRVD_STR_FORMAT_N(5)
TELSRVD_STR_FORMAT_N(6) TELSRVD_STR_FORMAT_N(7) TELSRVD_STR_FORMAT_N(8)
TELSRVD_STR_FORMAT_N(9) TELSRVD_STR_FORMAT_N(10) TELSRVD_STR_FORMAT_N(11)
TELSRVD_STR_FORMAT_N(12) TELSRVD_STR_FORMAT_N(13) TELSRVD_STR_FORMAT_N(14)
TELSRVD_STR_FORMAT_N(15) TELSRVD_STR_FORMAT_N(16) TELSRVD_STR_FORMAT_N(17)
TELSRVD_STR_FORMAT_N(23) TELSRVD_STR_FORMAT_N(24) TELSRVD_STR_FORMAT_N(28)
TELSRVD_STR_FORMAT_N(31) TELSRVD_STR_FORMAT_N(32) TELSRVD_STR_FORMAT_N(33)
#undef TELSRVD_STR_FORMAT_N

void str_format1_local(str& out, const char* format, int slot);
void str_format2_local(str& out, const char* format, int slot1, int slot2);
