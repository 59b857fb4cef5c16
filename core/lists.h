// List texts (items with one separator byte between them) and their
// containers, line layout for mail and calendar bodies, cutting SIP and HTTP
// messages out of stream buffers, random values, and small address helpers.
// Everything is a free function without state, except the random generator,
// which belongs to the process. All of it is reentrant.
#pragma once
#include <cstdint>
#include <list>
#include <set>
#include <vector>
#include "core/str.h"

// --- splitting and joining --------------------------------------------------

// One part per separator plus one, empty parts kept ('' gives one empty
// part). The parts are views into text: no bytes are copied.
std::vector<str> split(const str& text, uint8_t separator);
// The texts between non-overlapping occurrences of separator (scanned left to
// right). An empty separator gives one part per byte, and none for ''.
std::vector<str> split_lines_vector(const str& text, const str& separator);
// The non-empty parts in order: runs of separators count as one, leading and
// trailing separators are ignored.
std::list<str> split_list(const str& text, uint8_t separator);
// As split_list, sorted bytewise, duplicates collapsed.
std::set<str> split_set(const str& text, uint8_t separator);

// Elements with the separator between each two; empty elements keep their
// separators. The result's length is computed first and reserved once.
str join(const std::vector<str>& items, uint8_t separator);
str join_str(const std::vector<str>& items, const str& separator);
// The separator goes before an element only when the text built so far is
// not empty, so leading empty elements vanish.
str join_set(const std::set<str>& items, uint8_t separator);
str join_set_space(const std::set<str>& items);
str join_list(const std::list<str>& items, uint8_t separator);
str join_list_space(const std::list<str>& items);
// Formatter slot (FORMAT_JSON_RAW) holding join(items, ','); "%j" prints it
// inside "[" and "]". -1 when the thread's slots are used up.
int format_arg_json_list(const std::vector<str>& items);
// True when a non-empty item of the list text equals item.
bool list_contains(const str& text, const str& item, uint8_t separator);

// --- line layout ------------------------------------------------------------

// Folds into CRLF-separated lines for iCalendar (RFC 5545 3.1): each
// continuation line starts with one blank, so removing every CRLF and the one
// blank behind it gives the text back. Lines broken at a blank are at most
// width - 1 bytes, lines cut inside a word exactly width, the last line is
// shorter than width; no CRLF after it. A width below 3 counts as 3.
str fold_lines(const str& text, int width);
// Re-wraps each line (CR, LF or CRLF ends) into CRLF-ended lines of at most
// width bytes, keeping the line's indent; a bullet item ("- " or "o " after
// the indent) hangs its continuation lines two further in. A word too long
// for its line gets a line of its own, and a log line says so. When the
// indent leaves no room, every word goes on a line of its own.
str break_lines(const str& text, int width);

// --- message framing --------------------------------------------------------

// Bytes NUL, TAB, LF, CR and blank at the start of text (the filler that
// keep-alives leave between messages on a stream).
int skip_leading_newlines(const str& text);
// Offset (from the start of text) just behind the first empty line (the
// second half of CRLFCRLF, CRCR or LFLF) after the filler; 0 when no header
// block is complete.
int find_header_end(const str& text);
// The header block without the filler, including its empty line; empty
// when there is no empty line.
str message_header(const str& text);
// Everything behind the first empty line; empty when there is none.
str message_body(const str& text);

enum frame_result {
    FRAME_DONE, // a whole message stands in the buffer
    FRAME_MORE, // incomplete: wait for more bytes
    FRAME_BAD,  // can never become an acceptable message: refuse, close
};

// Largest SIP message (header block and body) taken from a stream.
constexpr int SIP_MESSAGE_MAX_BYTES = 65536;
// Default caps of an HTTP request.
constexpr int HTTP_HEADER_MAX_BYTES = 65536;
constexpr int64_t HTTP_BODY_MAX_BYTES = 16 * 1024 * 1024;

// Cuts the next SIP message out of a stream buffer. The message starts
// behind the filler and is its header block plus Content-Length (or "l")
// bytes of body; the buffer is not changed, the caller removes the filler
// and the message. FRAME_BAD: the Content-Length value is not a plain
// decimal number, or the message is (or, with the header block still open,
// will be) larger than SIP_MESSAGE_MAX_BYTES. message is empty unless DONE.
frame_result sip_stream_frame(const str& buffer, str& message);
// The message as above; empty while incomplete and when bad, so callers
// that must tell the two apart (to close a connection instead of buffering
// on) use sip_stream_frame.
str sip_stream_next_message(const str& buffer);

// The same for HTTP requests, with the caps as arguments: the header block
// at most header_max bytes, the body at most body_max. As soon as the
// header block is complete expect receives the trimmed "Expect" value
// (empty when absent), even while the body is incomplete, so the caller can
// answer "100-continue"; for a bad request expect is emptied.
frame_result http_stream_frame(const str& buffer, str& request, str& expect,
                               int header_max = HTTP_HEADER_MAX_BYTES,
                               int64_t body_max = HTTP_BODY_MAX_BYTES);
// Empty while incomplete and when bad; see http_stream_frame.
str http_stream_next_request(const str& buffer, str& expect,
                             int header_max = HTTP_HEADER_MAX_BYTES,
                             int64_t body_max = HTTP_BODY_MAX_BYTES);

// --- random values ----------------------------------------------------------

// Checks that the kernel's random source (getrandom) answers; start-up calls
// it once. When the source fails persistently the process stops with a line
// on standard error: no value here may ever come from a guessable seed.
void seed_random();
// 31 random bits (0..2147483647) from the kernel's cryptographically secure
// source, read in blocks per thread. Stops the process like seed_random
// when the source fails.
int32_t random_number();
// A number in [low, high); low when high <= low.
uint32_t random_between(uint32_t low, uint32_t high);
// n characters of "0123456789abcdefghijklmnopqrstuvwxyz"; empty for n <= 0.
str random_alnum(int n);
// n random bytes; empty for n <= 0.
str random_bytes(int n);

// --- addresses and small conversions ----------------------------------------

// False for an IP literal ("[...]", hex digits with two or more ':', or four
// '.'-separated numbers 0..255), which needs no DNS lookup; true otherwise,
// also for ''.
bool is_host_name(const str& text);
// True when an item of the blank-separated list matches the raw address (4
// or 16 bytes, network order). Items: an address, an address "/" prefix
// length, or "localhost" (matches 127.0.0.1). A prefix that is not made of
// digits makes its item match nothing; a prefix longer than the address
// means the exact address.
bool address_in_list(const str& address, const str& list);
// True when the first four '.'-separated fields are non-empty runs of
// digits (values not range-checked, a fifth field ignored).
bool is_dotted_decimal(const str& text);
// "a.b.c.d" in decimal.
str dotted_quad_text(int a, int b, int c, int d);
// The decimal number in text plus one ("99" gives "100", '' gives "1"); a
// text with a non-digit comes back unchanged.
str increment_decimal(const str& text);
// Milliseconds in text rounded to seconds: (n + 500) / 1000.
int seconds_from_ms_text(const str& text);
// The current Unix time in seconds as 8 lower-case hex digits.
str unix_time_hex();
// The path without one trailing '/' or '\'.
str strip_trailing_slash(const str& path);
