// Cutting the received fax bit stream into lines and packing the kept ones.
#include "media/fax/fax_receiver.h"

#include <algorithm>
#include "core/format.h"
#include "media/fax/t4_decode.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t LINE_BITS_STEP = 1000;

// Adds a bit to the current line. At the limit the bit is dropped and line_overflow is set, so the
// count never passes FAX_LINE_BITS_MAX.
void store_line_bit(fax_receiver& r, uint8_t bit)
{
    if (r.line_bit_count >= FAX_LINE_BITS_MAX) {
        r.line_overflow = true;
        return;
    }
    // The buffer grows in steps of 1000 entries, the last one cut to fit: from 32000 it goes to
    // 32768.
    if (r.line_bit_count == r.line_bits.size())
        r.line_bits.resize(std::min<size_t>(r.line_bits.size() + LINE_BITS_STEP, FAX_LINE_BITS_MAX));
    r.line_bits[r.line_bit_count++] = bit;
}

} // namespace

void fax_receiver_init(fax_receiver& r)
{
    r.pdf_page_count = 0;
    bit_writer_init(r.page_bits);
    r.pdf_objects.clear();
    r.pdf_offset = 0;
    r.t4_k = 0;
    r.page_width = 0;
    r.pdf_xref.clear();
    r.line_bit_count = 0;
    r.line_bits.clear();
    r.reference_line.clear();
    r.coding_line.clear();
    r.fax_port = 0;
    r.fax_domain = 0;
    r.limits_logged = 0;
    // Sets the fields not covered above, such as zero_run and line_overflow. The reference line is
    // still empty here; fax_page_setup gives it its size.
    fax_page_reset(r);
}

// Copies field by field, so a field added to fax_receiver must be added here too, or dst keeps its
// old value.
void fax_receiver_copy(fax_receiver& dst, const fax_receiver& src)
{
    dst.pdf_page_count = src.pdf_page_count;
    dst.page_bits = src.page_bits;
    dst.pdf_objects = src.pdf_objects;
    dst.pdf_offset = src.pdf_offset;
    dst.t4_k = src.t4_k;
    dst.page_width = src.page_width;
    dst.pdf_xref = src.pdf_xref;
    dst.line_bit_count = src.line_bit_count;
    dst.line_bits = src.line_bits;
    dst.reference_line = src.reference_line;
    dst.coding_line = src.coding_line;
    dst.last_pixel = src.last_pixel;
    dst.b1 = src.b1;
    dst.b2 = src.b2;
    dst.zero_run = src.zero_run;
    dst.page_lines = src.page_lines;
    dst.fax_port = src.fax_port;
    dst.fax_domain = src.fax_domain;
    dst.line_overflow = src.line_overflow;
    dst.limits_logged = src.limits_logged;
}

fax_receiver& fax_receiver_assign(fax_receiver& dst, const fax_receiver& src)
{
    if (&dst != &src)
        fax_receiver_copy(dst, src);
    return dst;
}

void fax_buffers_free(fax_receiver& r)
{
    // swap with empties: clear() would keep the capacity.
    std::vector<uint8_t>().swap(r.line_bits);
    std::vector<uint8_t>().swap(r.reference_line);
    std::vector<uint8_t>().swap(r.coding_line);
    std::vector<str>().swap(r.pdf_objects);
    r.pdf_xref.clear();
    r.page_bits.output = str();
    // Has to drop to 0 together with line_bits: store_line_bit grows the buffer only when count
    // and size are equal, so an old count would index past the emptied vector.
    r.line_bit_count = 0;
    r.pdf_offset = 0;
    r.pdf_page_count = 0;
}

void fax_page_setup(fax_receiver& r, int port, int domain, int k, int width)
{
    r.fax_port = port;
    r.fax_domain = domain;
    r.t4_k = k;
    // A negative width would turn into a huge size in the casts below.
    r.page_width = width > 0 ? width : 0;
    r.reference_line.assign(static_cast<size_t>(r.page_width), 1);
    r.coding_line.assign(static_cast<size_t>(r.page_width), 1);
}

// Keeps the page width, K and limits_logged, so a further page of the same format needs no new
// setup and a limit already logged stays quiet. line_bits keeps its storage for reuse.
void fax_page_reset(fax_receiver& r)
{
    r.line_bit_count = 0;
    r.line_overflow = false;
    r.last_pixel = 0;
    r.b1 = 0;
    r.b2 = 0;
    r.zero_run = 0;
    r.page_lines = 0;
    bit_writer_init(r.page_bits);
    std::fill(r.reference_line.begin(), r.reference_line.end(), 1);
}

void t4_receive_bit(fax_receiver& r, int bit)
{
    if (bit != 0) {
        if (r.zero_run == 11) {
            // The EOL's 1 is not part of the line; its eleven 0s are, until
            // the decoder cuts the line after its last code word.
            r.zero_run = 0;
            t4_end_of_line(r);
            return;
        }
        r.zero_run = 0;
        store_line_bit(r, 1);
        return;
    }
    // zero_run stays at 11 through the fill, so the next 1 still ends the line. Of 15 zeros before
    // a 1, eleven are stored and four dropped.
    if (r.zero_run == 11)
        return; // fill
    r.zero_run++;
    store_line_bit(r, 0);
}

void fax_put_bit(fax_receiver& r, int bit) { bit_writer_put_bit(r.page_bits, bit); }

void fax_flush_bits(fax_receiver& r) { bit_writer_flush(r.page_bits); }

// True when at least one of the two logs wants the level, so callers can skip building a line that
// nobody takes.
bool fax_receiver_log_enabled(const fax_receiver& r, int level)
{
    return log_enabled(LOG_MEDIA, level) ||
           (r.fax_domain >= 1 && log_enabled_domain(LOG_MEDIA, level, r.fax_domain));
}

void fax_receiver_log(const fax_receiver& r, int level, const str& text)
{
    // Both levels are tested again here, since fax_receiver_log_enabled may have been true for
    // just one of the logs.
    if (log_enabled(LOG_MEDIA, level))
        log_add_message_global(LOG_MEDIA, level, 0, text, empty_str);
    if (r.fax_domain >= 1 && log_enabled_domain(LOG_MEDIA, level, r.fax_domain))
        log_add_message_domain(LOG_MEDIA, level, r.fax_domain, text, empty_str);
}

void fax_receiver_log_limit(fax_receiver& r, int flag, const char* format, int limit)
{
    if (r.limits_logged & flag)
        return;
    // The flag is set before the level is checked: a limit first hit while logging is off counts
    // as logged and is not reported later, even if the level is raised. Flags combine as bits, so
    // line (1) and document (4) give 5.
    r.limits_logged = static_cast<uint8_t>(r.limits_logged | flag);
    if (!fax_receiver_log_enabled(r, 3))
        return;
    str line;
    // The format must take two integers, the port first and then the limit.
    str_format2(line, format, format_arg_int(r.fax_port), format_arg_int(limit));
    fax_receiver_log(r, 3, line);
}
