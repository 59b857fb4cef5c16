// libFuzzer target for the inflate stream: any bytes, cut into chunks as
// the first input byte says, must decode without a fault; and deflate of
// the input must inflate back to it.
//
// Build from the checkout root with clang: every library source of core,
// runtime, formats and net into one archive (only what the codec needs is
// linked from it), then the target; run it for 60 s:
//   mkdir -p build/fuzz && for f in $(ls core/*.cpp runtime/*.cpp formats/*.cpp net/*.cpp |
//       grep -v -e _test.cpp); do clang++ -std=c++20 -g -O1
//       -fsanitize=fuzzer-no-link,address,undefined -I. -DTELSRVD_POOL_MALLOC=1 -c $f
//       -o build/fuzz/$(echo $f | tr / _).o; done
//   ar qc build/fuzz/libfuzz.a build/fuzz/*.o
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/inflate_fuzz.cpp
//       build/fuzz/libfuzz.a -lpthread -o build/fuzz/inflate_fuzz
//   build/fuzz/inflate_fuzz -max_total_time=60 -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/str.h"
#include "formats/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const bool raw = (data[0] & 0x80) != 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;

    inflate_stream s;
    inflate_stream_init(s);
    if (raw)
        inflate_restart_raw(s);
    int64_t total = 0;
    for (size_t at = 0; at < length; at += chunk) {
        size_t n = length - at < chunk ? length - at : chunk;
        str out = inflate_buffer(s, str_from_bytes(body + at, static_cast<int64_t>(n)));
        total += string_length(out);
    }
    inflate_stream_destroy(s);
    // 64 bytes of input complete at most about 66 KB.
    if (total > static_cast<int64_t>(length + 64) * 1100)
        abort();

    // Round trip: our own output decodes to the input, in any chunks.
    str input = str_from_bytes(body, static_cast<int64_t>(length));
    str z = deflate_buffer(input);
    inflate_stream t;
    inflate_stream_init(t);
    str back;
    for (int at = 0; at < string_length(z); at += static_cast<int>(chunk))
        append(back, inflate_buffer(t, substr(z, at, static_cast<int>(chunk))));
    inflate_stream_destroy(t);
    if (!equals(back, input))
        abort();
    return 0;
}
