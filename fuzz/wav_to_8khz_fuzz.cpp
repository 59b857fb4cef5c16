// libFuzzer target for the resampling conversion: an empty result or a
// 16-bit mono 8000 Hz file whose sizes match its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/audio/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    str out = wav_to_8khz_mono(str_from_bytes(data, static_cast<int64_t>(size)));
    if (string_is_empty(out))
        return 0;
    if (string_length(out) < 44 || !is_pcm_mono_wav(out) ||
        wav_le32(out, 40) != static_cast<uint32_t>(string_length(out) - 44) || string_length(out) > static_cast<int>(size) + 44)
        abort();
    return 0;
}
