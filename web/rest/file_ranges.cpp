// Byte-range replies of audio files.
#include "web/rest/file_ranges.h"

#include <vector>

#include "core/dates.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "web/server/http_reply.h"

namespace {

// Answers requests for part of an audio file with a 206 reply, taking the bytes from a file or
// from content in memory. The three http_send functions parse the Range header with
// request_byte_range, fetch the bytes, check the WAV header if the range starts at byte 0, and
// pass the result to send_range_reply. They return false before anything is sent, so the caller
// can still give another answer, and true once the reply has gone out. A short range from byte 0
// is read longer than asked, for the header check, and cut back by cut_to_count before sending.
bool accepted_header(const str& data)
{
    return is_pcm_mono_wav(data) || is_pcm_stereo_wav(data) || is_ulaw_mono_wav(data);
}

// For "bytes=0-1" the count is 2, but RANGE_HEADER_BYTES are read so that accepted_header has a
// whole header to look at. Other counts are only limited to what an int32_t holds.
int32_t read_size(int64_t first, int64_t count)
{
    if (first == 0 && count < RANGE_HEADER_BYTES)
        return RANGE_HEADER_BYTES;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// Undoes the enlargement of read_size under the same condition, so the two must change together:
// "bytes=0-1" sends 2 bytes, however many were read for the check.
str cut_to_count(const str& data, int64_t first, int64_t count)
{
    if (first == 0 && count < RANGE_HEADER_BYTES && string_length(data) > count)
        return str_left(data, static_cast<int>(count));
    return data;
}

} // namespace

// Skips leading blanks, takes one sign and stops at the first character that is no digit; text
// without digits gives 0. Values out of range become the nearest int32_t limit.
int32_t to_int_saturated(const str& text)
{
    int n = string_length(text);
    int i = 0;
    while (i < n && (string_char_at(text, i) == ' ' || string_char_at(text, i) == '\t'))
        i++;
    bool negative = false;
    if (i < n && (string_char_at(text, i) == '-' || string_char_at(text, i) == '+')) {
        negative = string_char_at(text, i) == '-';
        i++;
    }
    int64_t v = 0;
    for (; i < n; i++) {
        uint8_t ch = string_char_at(text, i);
        if (ch < '0' || ch > '9')
            break;
        // Once past INT32_MAX the value stops growing, so v cannot overflow however many digits
        // follow: "99999999999" stays at 9999999999 after ten digits and ends as INT32_MAX.
        if (v <= INT32_MAX)
            v = v * 10 + (ch - '0');
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Turns "bytes=100-199" into first 100 and count 100, as both ends are included. On false the two
// outputs may already have been written and must not be used.
bool request_byte_range(const connection& c, int64_t& first, int64_t& count)
{
    static const str name = S("range");
    str value = header_block_value(c.request_headers, name, ':', blank_chars);
    static const str prefix = S("bytes=");
    if (!equals(str_left(value, string_length(prefix)), prefix))
        return false;
    std::vector<str> parts = split(substr_from(value, string_length(prefix)), '-');
    if (parts.size() < 2)
        return false;
    first = to_int_saturated(parts[0]);
    if (first < 0)
        return false;
    // An open end such as "bytes=100-" asks for a fixed amount, not for the rest of the file; the
    // reply's Content-Range tells the client what it got and the total.
    if (string_is_empty(parts[1]))
        count = RANGE_OPEN_END_BYTES;
    else
        count = static_cast<int64_t>(to_int_saturated(parts[1])) - first + 1;
    // A range of no byte: never a negative length.
    return count > 0;
}

void send_range_reply(connection& c, int64_t first, const str& bytes, int64_t total, int64_t mtime)
{
    // Taken from the bytes in hand, not from the request: 50 bytes from 100 on give 149, even if
    // the client asked for more.
    int64_t last = first + string_length(bytes) - 1;
    str head;
    str_format4(head, "%s 206 Partial Content\r\nDate: %s\r\nLast-Modified: %s\r\n%s",
                format_arg_string(c.http_version), format_arg_string(http_date(c)),
                format_arg_string(format_http_date(mtime)), format_arg_string(server_header()));
    str range;
    str_format3(range, "Content-Range: bytes %s-%s/%s\r\nContent-Type: audio/wav\r\n",
                format_arg_string(str_from_long(first)), format_arg_string(str_from_long(last)),
                format_arg_string(str_from_long(total)));
    append(head, range);
    append(head, add_cookie_cors_headers(c));
    str length;
    // The length line carries the blank line that ends the headers, so it must stay the last one
    // before the bytes.
    str_format1(length, "Content-Length: %d\r\n\r\n", format_arg_int(string_length(bytes)));
    append(head, length);
    append(head, bytes);
    send_reply_bytes(c, head);
}

bool http_send_file_range(connection& c, const str& path)
{
    int64_t first = 0, count = 0;
    // The limit on first keeps the cast to int32_t below from changing its value.
    if (!request_byte_range(c, first, count) || first > INT32_MAX)
        return false;
    int32_t total = 0;
    int64_t mtime = 0;
    str data;
    if (!read_file_part(path, static_cast<int32_t>(first), read_size(first, count), total, mtime, data))
        return false;
    // Past the end, or the file ended early: the whole file answers.
    if (first >= total || string_is_empty(data))
        return false;
    if (first == 0 && !accepted_header(data))
        return false;
    send_range_reply(c, first, cut_to_count(data, first, count), total, mtime);
    return true;
}

bool http_send_wav_range(connection& c, const str& content)
{
    int64_t first = 0, count = 0;
    if (!request_byte_range(c, first, count))
        return false;
    if (first == 0 && !accepted_header(content))
        return false;
    int64_t total = string_length(content);
    str data;
    if (first < total) {
        int64_t n = read_size(first, count);
        // Keeps the slice inside the content: with 1000 bytes, a request for 200 from 900 on gets
        // 100.
        if (n > total - first)
            n = total - first;
        data = substr(content, static_cast<int>(first), static_cast<int>(n));
    }
    send_range_reply(c, first, cut_to_count(data, first, count), total, 0);
    return true;
}

// Differs from http_send_file_range for a start at or past the end: that one returns false, this
// one still replies, with no bytes but with the file's total and time.
bool http_send_disk_wav_range(connection& c, const str& path)
{
    int64_t first = 0, count = 0;
    if (!request_byte_range(c, first, count))
        return false;
    int32_t total = 0;
    int64_t mtime = 0;
    str data;
    // Past the end only the size and time are wanted: read no byte.
    int32_t at = first > INT32_MAX ? INT32_MAX : static_cast<int32_t>(first);
    if (!read_file_part(path, at, read_size(first, count), total, mtime, data))
        return false;
    if (first == 0 && !accepted_header(data))
        return false;
    if (first >= total)
        str_clear(data);
    send_range_reply(c, first, cut_to_count(data, first, count), total, mtime);
    return true;
}
