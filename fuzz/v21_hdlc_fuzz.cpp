// libFuzzer target for the V.21 HDLC receiver: every input bit (LSB first
// of each byte) through v21_hdlc_receive, and the frame being collected
// through hdlc_fcs_repair at the end. A frame never outgrows its cap and a
// completed frame always passes the check it was accepted by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/fax/v21_modem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    v21_modem m;
    v21_modem_construct(m);
    v21_modem_reset(m);
    for (size_t i = 0; i < size; i++)
        for (int b = 0; b < 8; b++) {
            v21_hdlc_receive(m, (data[i] >> b) & 1);
            if (string_length(m.frame) > V21_FRAME_MAX)
                abort();
            if (v21_frame_waiting(m)) {
                str frame = v21_take_frame(m);
                uint16_t reg = 0xFFFF;
                if (string_char_at(frame, 0) != 0xFF || !hdlc_fcs_ok(frame, reg))
                    abort();
            }
        }
    str rest = m.frame;
    hdlc_fcs_repair(rest);
    str raw = str_from_bytes(data, static_cast<int64_t>(size > 300 ? 300 : size));
    hdlc_fcs_repair(raw);
    return 0;
}
