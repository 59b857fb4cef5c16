// libFuzzer target for the V.29 receiver: any 16-bit samples through
// v29_demod_feed at the rate the first byte picks, the bit buffer read out
// after every block as the fax engine does. UBSan catches a float cast or a
// phase sum that overflows; the bit count never passes the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/fax/v29_demod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int rates[4] = { 9600, 7200, 4800, 9600 };
    v29_demodulator d;
    v29_demod_construct(d);
    v29_demod_start(d, rates[data[0] & 3]);
    // Bit 2: repeat the input so that training can get far on short inputs.
    int rounds = (data[0] & 4) ? 8 : 1;
    size_t count = (size - 1) / 2;
    int16_t block[160];
    for (int r = 0; r < rounds; r++)
        for (size_t at = 0; at < count; at += 160) {
            size_t n = count - at < 160 ? count - at : 160;
            std::memcpy(block, data + 1 + 2 * at, 2 * n);
            v29_demod_feed(d, block, static_cast<int>(n));
            if (d.bit_count < 0 || d.bit_count > 8 * V29_BUFFER_BYTES || d.stage < 0 || d.stage > 7)
                abort();
            d.bit_count = 0;
        }
    v29_demod_skip(d, data[0]);
    return 0;
}
