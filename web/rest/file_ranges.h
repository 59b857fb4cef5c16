// Byte-range replies of audio files: players fetch recordings, greetings
// and voicemail piece by piece with "Range: bytes=<first>-<last>". One
// parser and one reply builder serve the file on disk
// (http_send_file_range), the content in memory (http_send_wav_range, and
// http_send_disk_wav_range with the same answers from a file) and
// the recordings resource. Control side, under ctrl_run_mutex.
//
// The range: the "range" request header (name in any case, value
// trimmed), which must begin with exactly "bytes=". The rest splits at
// every '-'; only the first two parts count ("0-99,200-299" serves 0-99,
// "-500" serves 0-500, not the last 500 bytes). first = the first part as
// a number (empty 0); an empty second part asks for RANGE_OPEN_END_BYTES,
// else last - first + 1. Numbers are read in 64 bits and saturate, so a
// huge bound never wraps. A range of no byte (last before first) is no
// usable range.
//
// At least RANGE_HEADER_BYTES are read at byte 0, and a range at byte 0 is
// served only over 16-bit PCM mono or stereo or mu-law mono at 8000 Hz,
// tested in that order; later ranges are served whatever the file holds.
// A range of fewer bytes than that at byte 0 is cut to its count.
//
// The reply: "<version> 206 Partial Content", Date, Last-Modified (the
// file's time; 0 for content in memory), Server, "Content-Range: bytes
// <first>-<last>/<total>", "Content-Type: audio/wav", the cookie and CORS
// lines, Content-Length, the bytes. No line advertises ranges, controls
// caching or keeps the connection alive, and no conditional header is
// evaluated.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;

constexpr int RANGE_OPEN_END_BYTES = 122880;
constexpr int RANGE_HEADER_BYTES = 256;

// first and count of the request's range; false when it has none usable.
bool request_byte_range(const connection& c, int64_t& first, int64_t& count);
// The decimal number a text begins with after blanks (optional sign),
// saturated to the int32 range: "99999999999" is 2147483647.
int32_t to_int_saturated(const str& text);
// Hands the 206 reply of bytes at first, of a file of total bytes changed
// at mtime (seconds), to the connection.
void send_range_reply(connection& c, int64_t first, const str& bytes, int64_t total, int64_t mtime);

// True when the 206 reply was sent. False, with nothing sent, for no usable
// range, a file that cannot be read, a range at or past the end of the file
// (the caller sends the whole file), a short read, or a range at byte 0 of
// another kind of data. path is relative to the working directory.
bool http_send_file_range(connection& c, const str& path);
// The same for content in memory; a range starting past its end gets an
// empty 206 whose last byte is first - 1.
bool http_send_wav_range(connection& c, const str& content);
// http_send_wav_range's answers for a file on disk, of which only the
// range is read, with the file's time; false also when it cannot be read.
bool http_send_disk_wav_range(connection& c, const str& path);
