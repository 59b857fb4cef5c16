// libFuzzer target for the T.38 receive path: any datagrams through
// udptl_receive, so any IFPs through t38_receive_ifp and any HDLC octets
// and frame ends through t38_receive_hdlc and the T.30 handlers, with the
// procedure stepped between them. Nothing may read outside a datagram, an
// HDLC frame stays within its cap, and numbers stay 16-bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/audio/audio_worker.h"
#include "media/fax/fax_records.h"
#include "media/fax/t30.h"
#include "media/fax/udptl.h"

namespace {

int64_t now_ns = 1;
int64_t fuzz_clock() { return now_ns; }

void check(const fax_state& f)
{
    if (string_length(f.hdlc_rx) > FAX_HDLC_FRAME_MAX || f.rx_seq < 0 || f.rx_seq > 0xFFFF ||
        f.sent_ifps.size() > f.redundancy + 1)
        abort();
}

} // namespace

// Byte 0: bit 0 a sender (a page stored), bits 1-4 the starting state, bit
// 5 steps after every datagram; then datagrams, each behind one length
// octet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    fax_clock = fuzz_clock;
    fax_state f;
    fax_state_init(f);
    f.local_id = str_from_cstr("fuzz");
    if (data[0] & 1)
        fax_add_page(f, str_fill_byte(0x80, 40), 1);
    f.state = (data[0] >> 1) & 0x0F;
    bool stepping = (data[0] & 0x20) != 0;
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        udptl_receive(f, str_from_bytes(data + at, static_cast<int64_t>(length)));
        at += length;
        check(f);
        if (stepping) {
            now_ns += 20000000;
            t38_next_packet(f);
            check(f);
        }
    }
    audio_request_queue.clear();
    fax_buffers_free(f.receiver);
    return 0;
}
