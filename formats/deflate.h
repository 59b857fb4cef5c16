// The zlib/deflate codec (RFC 1950, RFC 1951): one-shot compression for
// HTTP responses and PNG files, and an incremental decompressor for
// WebSocket permessage-deflate, the dictionary file and PNG readers.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// The zlib-framed compression of input: header 78 9C, one fixed-Huffman
// block, then an empty stored block that is not final, so the data ends
// like a sync flush. No Adler-32 trailer: a caller that needs one appends
// it. An empty input gives an empty result (not even the header). Inputs
// too long for the result to fit a str (over about 1.9 GB) also give an
// empty result. The time per byte is bounded whatever the input: crafted
// or incompressible bytes cost at most a few times what ordinary text
// does. Thread-safe: the working state, about 210 KB, lives on the
// caller's stack.
str deflate_buffer(const str& input);
// The whole zlib stream (RFC 1950) that HTTP's "deflate" content coding
// and PNG's IDAT data want: deflate_buffer's data, an empty final block
// (bytes 03 00) and the big-endian Adler-32 of the input. An empty input
// gives the 8-byte stream of no data. Empty only where deflate_buffer is.
str zlib_compress(const str& input);
// The gzip member (RFC 1952) of HTTP's "gzip" content coding: a 10-byte
// header, deflate_buffer's data without its zlib header, an empty final
// block, the CRC-32 and the length of the input, little-endian. Empty only
// where deflate_buffer is for a non-empty input.
str gzip_compress(const str& input);
// Adler-32 of RFC 1950 (zlib's adler32).
uint32_t adler32(const str& bytes);

// One inflate table tree, owned by the stream that built it.
struct inflate_table;

// States of an inflate stream, in this order; each waits for the bits
// its step needs, so a stream resumes at any byte boundary of its input.
enum inflate_state {
    INFLATE_ZLIB_HEADER,       // CMF and FLG, 16 bits
    INFLATE_BLOCK_HEADER,      // BFINAL (ignored) and BTYPE, 3 bits
    INFLATE_DYNAMIC_COUNTS,    // HLIT, HDIST, HCLEN, 14 bits
    INFLATE_CODE_LENGTH_CODES, // the 3-bit lengths of the code-length code
    INFLATE_CODE_LENGTHS,      // one code-length symbol
    INFLATE_REPEAT,            // extra bits of symbols 16, 17, 18
    INFLATE_LITERAL_LENGTH,    // one literal/length symbol
    INFLATE_LENGTH_EXTRA,      // extra bits of a length
    INFLATE_DISTANCE,          // one distance symbol
    INFLATE_DISTANCE_EXTRA,    // extra bits of a distance, then the copy
    INFLATE_STORED_LENGTH,     // LEN, 16 bits
    INFLATE_STORED_CHECK,      // NLEN, 16 bits
    INFLATE_STORED_BYTES,      // the stored bytes, one at a time
};

constexpr int INFLATE_WINDOW_SIZE = 32768;
// One call of inflate_buffer gives up (as for a data error) before its
// output passes this many bytes, so a hostile stream cannot overflow a str.
constexpr int64_t INFLATE_MAX_OUTPUT = int64_t(1) << 30;

// An incremental decompressor of one zlib or raw deflate stream. The
// stream owns its tables, so a copy would share them: construct it with
// inflate_stream_init where it is kept, never copy it, and end it with
// inflate_stream_destroy.
struct inflate_stream {
    inflate_table* fixed_literal;  // built once by inflate_stream_init
    inflate_table* fixed_distance;
    inflate_table* literal;        // current tables: the fixed ones or the
    inflate_table* distance;       // dynamic ones of the current block
    inflate_table* code_length;    // only while a dynamic header is read
    int32_t state;                 // inflate_state
    int32_t symbol;                // pending length or distance symbol
    int32_t hlit;
    int32_t hdist;
    int32_t hclen;
    int32_t length_index;          // position in the code-length arrays
    int32_t repeat_bits;
    int32_t repeat_base;
    int32_t repeat_value;
    int32_t copy_length;
    int32_t stored_remaining;
    uint8_t code_length_lengths[19];
    uint8_t lengths[288 + 32];
    uint64_t bit_buffer;           // least significant bit first
    int32_t bit_count;
    uint32_t window_position;      // 15 bits
    uint8_t window[INFLATE_WINDOW_SIZE]; // the last 32 KiB of output
};

// Builds the fixed tables, expects a zlib header next, empties the bit
// buffer and clears the window (a distance reaching back before the first
// output byte reads zeros). Never fails.
void inflate_stream_init(inflate_stream& stream);
// Frees every table the stream owns.
void inflate_stream_destroy(inflate_stream& stream);
// Expects a block header with an empty bit buffer and no zlib header; the
// window stays, so raw deflate data may refer back to earlier messages
// (WebSocket context takeover).
void inflate_restart_raw(inflate_stream& stream);
// Consumes all of chunk and returns the bytes this chunk completed. A
// data error (bad zlib header, stored length check, distance symbol 30 or
// 31, a bit pattern that is no code) or output past INFLATE_MAX_OUTPUT
// discards the whole output of this call and returns an empty string, the
// same as a chunk that completed nothing; the stream stays where the
// error was found and the rest of the chunk is dropped. The Adler-32
// trailer is never read and BFINAL is ignored: strip the trailer first.
str inflate_buffer(inflate_stream& stream, const str& chunk);
// inflate_buffer with a ceiling of max_output bytes (at most the one
// above): output past it fails the call like a data error, with over set
// (else cleared), so a small message cannot unpack to gigabytes.
str inflate_buffer_capped(inflate_stream& stream, const str& chunk, int64_t max_output, bool& over);
// Decompresses a whole zlib stream (trailer removed) with a fresh stream,
// fed in 300-byte chunks: appends one element per chunk, empty or not, to
// output. Callers concatenate the elements.
void inflate_all(const str& input, std::vector<str>& output);
