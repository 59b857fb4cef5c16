// The program's string: a view (block, start, end) into a pooled text
// block. Copies and substrings share the block and are linked in a ring of
// sharers; a write into a shared block first takes a private copy.
#pragma once
#include <cstdint>
#include <cstring>

struct cstring;

struct str {
    cstring* block; // null for an empty string without block
    str* next;      // ring of sharers of block; itself when alone
    str* prev;
    int32_t start;  // offset of the first byte in the payload
    int32_t end;    // offset one past the last byte

    constexpr str() noexcept : block(nullptr), next(this), prev(this), start(0), end(0) {}
    inline str(const str& other);
    str(str&& other) noexcept;
    str& operator=(const str& other);
    str& operator=(str&& other) noexcept;
    inline ~str();
};

// Constants of the string unit, built before main and kept until exit.
extern const str empty_str;
extern const str blank_chars;     // " \t\r\n"
extern const str crlf_str;        // "\r\n"
extern const str space_str;       // " "
extern const str comma_space_str; // ", "
extern const str newline_str;     // "\n"
extern const str true_str;
extern const str false_str;
extern const str nul_byte_str;    // one 0x00: append it for a NUL-terminated text
extern const str byte_01_str;
extern const str byte_ff_str;
extern const str backslash_str;
extern const str slash_str;
extern const str dot_str;
extern const str dotdot_str;

// --- construction and the ring -------------------------------------------

str str_copy(const str& other);
// length <= 0 gives an empty string; a null pointer leaves the bytes unset.
str construct(const void* p, int64_t length);
str str_from_bytes(const void* p, int64_t length);
str str_from_cstr(const char* text);
str str_fill_char(char c, int count);
str str_fill_byte(uint8_t b, int count);
str str_from_2chars(char a, char b);
str str_from_3chars(char a, char b, char c);
str str_from_4chars(char a, char b, char c, char d);

// Leaves the ring; the string stays usable and empty.
void cleanup(str& s);
void cleanup_nolock(str& s);
void str_clear(str& s);
void string_assign_cstr(str& s, const char* text);
// Joins other's ring with other's view (nothing when other has no block).
void linkto(str& s, const str& other);
void linkto_nolock(str& s, const str& other);
// Number of strings in the ring (1 when alone); the span form also gives
// the lowest start and highest end over the ring.
int count_references(const str& s);
int count_references_nolock(const str& s);
int count_references_span(const str& s, int& lowest_start, int& highest_end);
int count_references_span_nolock(const str& s, int& lowest_start, int& highest_end);

// Copies and destructions of strings without block (most fields of most
// records) cost no call.
inline str::str(const str& other) : str()
{
    if (other.block != nullptr)
        linkto(*this, other);
}
inline str::~str()
{
    if (block != nullptr)
        cleanup(*this);
}

// --- size and bytes --------------------------------------------------------

inline int string_length(const str& s) { return s.end - s.start; }
inline bool string_is_empty(const str& s) { return s.end == s.start; }
// Byte at index as 0..255; 0 outside the view.
int string_char_at(const str& s, int index);
void set_char_at(str& s, int index, uint8_t byte);
int buffer_size(const str& s);
// Pointer to the first byte (no NUL is appended); pins the block.
const char* c_str(const str& s);
const uint8_t* str_data(const str& s);
char* str_writable_data(str& s);
// Unpinned read access for code that does not keep the pointer (the payload
// starts right after the 32-byte block header).
inline const char* str_peek(const str& s)
{
    return s.block == nullptr ? "" : reinterpret_cast<const char*>(s.block) + 32 + s.start;
}
// The same for a string known to be non-empty (which always has a block).
inline const char* str_peek_nonempty(const str& s)
{
    return reinterpret_cast<const char*>(s.block) + 32 + s.start;
}

// --- growing ---------------------------------------------------------------

// Extends the view by n bytes and returns the first new byte for the caller
// to fill (valid until the next change of s).
char* writable(str& s, int n);
void reserve(str& s, int n);
void append_bytes(str& s, const void* p, int n);
void append(str& s, const str& other);
void append_char(str& s, uint8_t byte);
void str_add_char(str& s, uint8_t byte);
void append_cstr(str& s, const char* text);
str operator+(const str& a, const str& b);
// Moves s alone into a smaller block when its view fits one (never moves
// other sharers, which other threads may be reading).
void compress(str& s);

// --- number conversions ----------------------------------------------------

int32_t to_int(const str& s);
int64_t to_long(const str& s);
uint32_t to_unsigned(const str& s);
double to_double(const str& s);
bool is_number(const str& s);
bool is_decimal_number(const str& s);
str str_from_int(int32_t value, int min_digits = 0);
str str_from_unsigned(uint32_t value, int min_digits = 0);
str str_from_long(int64_t value, int min_digits = 0);
str str_from_ulong(uint64_t value, int min_digits = 0);
str str_from_double(double value);

// --- comparison and search -------------------------------------------------

// Equality and order are inline: they run in every lookup and sort, and a
// call costs as much as comparing a short text. Several names are aliases
// kept for the callers that use them: equals_str and operator== are equals,
// string_equals_cstr is equals_cstr, operator< is less_than, greater_than,
// str_not_less and str_not_greater are less_than with the operands swapped
// or negated, not_equals and string_not_equals_cstr negate equals and
// equals_cstr.
inline bool equals(const str& a, const str& b)
{
    int n = string_length(a);
    if (n != string_length(b))
        return false;
    if (n == 0)
        return true;
    // The same call as in less_than and no other path to it (a shortcut for
    // sharers at the same offset would be one), so an equality test followed
    // by an order test on the same pair compiles to one comparison.
    return memcmp(str_peek_nonempty(a), str_peek_nonempty(b), static_cast<size_t>(n)) == 0;
}
inline bool equals_str(const str& a, const str& b) { return equals(a, b); }
bool equals_bytes(const str& a, const void* p, int length);
bool equals_cstr(const str& a, const char* text);
bool string_equals_cstr(const str& a, const char* text);
inline bool not_equals(const str& a, const str& b) { return !equals(a, b); }
bool string_not_equals_cstr(const str& a, const char* text);
bool equals_nocase(const str& a, const str& b);
bool equals_nocase_cstr(const str& a, const char* text);
bool equals_nocase_bytes(const str& a, const void* p, int length);
inline bool less_than(const str& a, const str& b)
{
    int la = string_length(a), lb = string_length(b);
    int n = la < lb ? la : lb;
    if (n > 0) {
        int c = memcmp(str_peek_nonempty(a), str_peek_nonempty(b), static_cast<size_t>(n));
        if (c != 0)
            return c < 0;
    }
    return la < lb;
}
inline bool greater_than(const str& a, const str& b) { return less_than(b, a); }
inline bool str_not_less(const str& a, const str& b) { return !less_than(a, b); }
inline bool str_not_greater(const str& a, const str& b) { return !less_than(b, a); }
int find(const str& s, const str& needle);
int find_last(const str& s, const str& needle);
int find_char(const str& s, uint8_t byte);
bool contains_char(const str& s, uint8_t byte);
bool char_in_set(uint8_t byte, const str& set);

// Byte-exact equality and order, for containers.
inline bool operator==(const str& a, const str& b) { return equals(a, b); }
inline bool operator<(const str& a, const str& b) { return less_than(a, b); }

// --- substrings, fields, words, lines -------------------------------------

str substr(const str& s, int position, int count);
str substr_from(const str& s, int position);
str str_left(const str& s, int n);
str str_right(const str& s, int n);
str word_by_set(const str& s, int n, const str& set);
str words_from_set(const str& s, int n, const str& set);
str field(const str& s, int n, uint8_t separator);
str words_from(const str& s, int n, uint8_t separator);
// Block offsets of the start and of the end (without line-end bytes) of line n.
int line_offset(const str& s, int n, bool fold);
int line_end_offset(const str& s, int n, bool fold);
str line_at(const str& s, int n);
str pop_line(str& text);

// --- header blocks ---------------------------------------------------------

str find_header_line(const str& text, const str& name, const str& alternative,
                     uint8_t separator, const str& trim_set);
str find_header_line_simple(const str& text, const str& name, uint8_t separator,
                            const str& trim_set);
str header_block_value_ex(const str& text, const str& name, const str& alternative,
                          uint8_t separator, const str& trim_set);
str header_block_value(const str& text, const str& name, uint8_t separator,
                       const str& trim_set);
// CR and LF in name and value are replaced by blanks so a value cannot add lines.
str set_header_block_value_ex(const str& text, const str& name, const str& alternative,
                              const str& value, uint8_t separator, const str& gap);
str set_header_block_value(const str& text, const str& name, const str& value,
                           uint8_t separator, const str& gap);

// --- trimming and transformation --------------------------------------------

str trim(const str& text, const str& set);
str trim_char(const str& text, uint8_t byte);
str trim_left_set(const str& text, const str& set);
str trim_left_char(const str& text, uint8_t byte);
str trim_right_set(const str& text, const str& set);
str trim_right_char(const str& text, uint8_t byte);
str normalize_path(const str& text);
str to_lower(const str& text);
str to_upper(const str& text);
str replace_all(const str& text, const str& from, const str& to);

// --- byte-wise logic -------------------------------------------------------

str and_strings(const str& a, const str& b);
str xor_strings(const str& a, const str& b);
str or_strings(const str& a, const str& b);
str not_strings(const str& a);
void xor_in_place(str& s, uint32_t value, int n);
