// libFuzzer target for the fax receiver: any bit stream, with K 0 or 4,
// cut into lines, decoded and stored as pages of a document. Nothing may
// read outside the line buffers, and what the receiver holds stays within
// its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_receiver.h"

namespace {

void check_limits(const fax_receiver& r)
{
    if (r.line_bit_count > FAX_LINE_BITS_MAX || r.line_bits.size() > FAX_LINE_BITS_MAX ||
        string_length(r.page_bits.output) > FAX_PAGE_BYTES_MAX || r.pdf_offset > FAX_DOCUMENT_BYTES_MAX)
        abort();
}

} // namespace

// Byte 0: bit 0 K 4 (else 0), bit 1 close a page at every 0xFF byte, bits
// 5-6 feed the rest 1, 2, 4 or 8 times. The rest: the bits, MSB first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    fax_receiver r;
    fax_receiver_init(r);
    fax_page_setup(r, 1, 0, (data[0] & 1) ? 4 : 0, 1728);
    int repeat = 1 << ((data[0] >> 5) & 3);
    bool close_pages = (data[0] & 2) != 0;
    for (int n = 0; n < repeat; n++) {
        for (size_t i = 1; i < size; i++) {
            for (int b = 7; b >= 0; b--)
                t4_receive_bit(r, data[i] >> b & 1);
            if (close_pages && data[i] == 0xFF)
                pdf_write_page(r);
            check_limits(r);
        }
    }
    pdf_write_page(r);
    if (pdf_write_document(r)) {
        str text = pdf_text(r);
        if (string_length(text) != r.pdf_offset || r.pdf_page_count < 1)
            abort();
    } else if (r.pdf_page_count != 0) {
        abort();
    }
    check_limits(r);
    fax_buffers_free(r);
    return 0;
}
