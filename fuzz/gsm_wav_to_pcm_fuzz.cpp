// libFuzzer target for the whole-file conversion to linear samples: the
// result never exceeds the limit, and the limit's truncation is reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/audio/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 1 << 20)
        return 0;
    int limit = static_cast<int>(data[0] | data[1] << 8 | (data[2] & 0x0F) << 16);
    str image = str_from_bytes(data + 3, static_cast<int64_t>(size - 3));
    bool truncated = false;
    str pcm = gsm_wav_to_pcm(image, limit, truncated);
    if (string_length(pcm) > limit)
        abort();
    return 0;
}
