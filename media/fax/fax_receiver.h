// The receiving side of a fax (over T.38 or over audio): the received bit
// stream is cut into lines at each EOL (eleven 0 bits and a 1), every line
// is decoded (t4_decode.h) and kept only when it fills the page width
// exactly, and the kept lines, as their code words without EOLs, make up the
// page data that the PDF writer (fax_pdf.h) stores.
//
// A broken or hostile sender can send for the whole call, so everything a
// fax_receiver holds is bounded: a line at FAX_LINE_BITS_MAX (the rest of
// it is dropped and the line with it), a page at FAX_PAGE_BYTES_MAX (later
// lines dropped) and a document at FAX_DOCUMENT_BYTES_MAX (later pages
// dropped). Each limit is logged once per document.
//
// Media thread, under srv_run_mutex, like the call port that holds it.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"
#include "media/fax/fax_bits.h"

constexpr uint32_t FAX_LINE_BITS_MAX = 32768;
constexpr int32_t FAX_PAGE_BYTES_MAX = 4 << 20;
constexpr int32_t FAX_DOCUMENT_BYTES_MAX = 64 << 20;

struct fax_receiver {
    int32_t pdf_page_count = 0;        // pages in the document so far
    bit_writer page_bits;              // the kept lines of the current page, packed
    std::vector<str> pdf_objects;      // the document's texts in file order
    int32_t pdf_offset = 0;            // their total length: where the next one starts
    int32_t t4_k = 0;                  // K of the page: 0 one-dimensional only, above 0 tag bits
    int32_t page_width = 0;            // pixels per line
    std::map<int32_t, int32_t> pdf_xref; // object number -> byte offset
    uint32_t line_bit_count = 0;       // bits of the current line in line_bits
    std::vector<uint8_t> line_bits;    // one byte (0 or 1) per bit; size() is the capacity
    std::vector<uint8_t> reference_line; // page_width pixels of the last kept line, 1 white
    std::vector<uint8_t> coding_line;  // page_width pixels of the line being decoded
    int32_t last_pixel = -1;           // last pixel written in coding_line; -1 none
    int32_t b1 = 0, b2 = 0;            // changing elements of the reference line
    int32_t zero_run = 0;              // 0 bits in a row just received, 0..11
    int32_t page_lines = 0;            // lines kept on the current page
    int32_t fax_port = 0;              // for "Port %d:" in log lines
    int32_t fax_domain = 0;            // log domain, 0 none
    bool line_overflow = false;        // the current line passed FAX_LINE_BITS_MAX
    uint8_t limits_logged = 0;         // FAX_LIMIT_* already logged for this document
};

enum fax_limit_flag { FAX_LIMIT_LINE = 1, FAX_LIMIT_PAGE = 2, FAX_LIMIT_DOCUMENT = 4 };

// Empty document and page, no line buffers, then fax_page_reset.
void fax_receiver_init(fax_receiver& r);
void fax_receiver_copy(fax_receiver& dst, const fax_receiver& src);
fax_receiver& fax_receiver_assign(fax_receiver& dst, const fax_receiver& src);
// Releases the line buffers and the document (the record's destroy).
void fax_buffers_free(fax_receiver& r);

// For the page format just agreed (DCS): the port and log domain of the log
// lines, K and the width; new white reference and coding lines. A width of
// 0 or less leaves no buffers, and no line is then kept.
void fax_page_setup(fax_receiver& r, int port, int domain, int k, int width);
// Ready for the next page: empty page data and line, counters 0, and a white
// reference line (each page image is decoded from a white line).
void fax_page_reset(fax_receiver& r);

// One received data bit (0 or non-zero), in transmission order. A twelfth or
// later 0 in a row is fill and is dropped; a 1 after eleven 0s ends the line
// (t4_end_of_line).
void t4_receive_bit(fax_receiver& r, int bit);
// Appends one bit to the page data; fax_flush_bits pads it to a whole byte.
void fax_put_bit(fax_receiver& r, int bit);
void fax_flush_bits(fax_receiver& r);

// "Port %d: ..." lines of the receiver: to the global log and, when
// fax_domain is 1 or more, to that domain's log, each by its own level.
bool fax_receiver_log_enabled(const fax_receiver& r, int level);
void fax_receiver_log(const fax_receiver& r, int level, const str& text);
// Logs a limit's line the first time it is hit in the document.
void fax_receiver_log_limit(fax_receiver& r, int flag, const char* format, int limit);
