// libFuzzer target for the compressor: any bytes, compressed and then
// inflated in chunks of the size the first byte says, must come back
// unchanged, and the searches may spend no more than the credit that the
// bytes earn. `make fuzz` builds it; run it as
//   build/fuzz/deflate_fuzz -max_total_time=600 -max_len=200000
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "formats/deflate.h"
#include "formats/deflate_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 22))
        return 0;
    const int chunk = 1 + data[0] % 200;
    str input = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));

    int64_t work = 0;
    str z = deflate_buffer_counted(input, work);
    if (work > static_cast<int64_t>(size) * DEFLATE_CREDIT_PER_BYTE + DEFLATE_CREDIT_CAP)
        abort();
    if (string_length(input) == 0) {
        if (string_length(z) != 0)
            abort();
        return 0;
    }

    inflate_stream s;
    inflate_stream_init(s);
    str back;
    for (int at = 0; at < string_length(z); at += chunk)
        append(back, inflate_buffer(s, substr(z, at, chunk)));
    inflate_stream_destroy(s);
    if (!equals(back, input))
        abort();
    return 0;
}
