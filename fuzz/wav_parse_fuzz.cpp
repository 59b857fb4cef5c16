// libFuzzer target for the chunk walk: the parse, the four checks and the
// duration on any image; none may read outside it or loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/audio/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    str image = str_from_bytes(data, static_cast<int64_t>(size));
    int format = 0, channels = 0;
    str body;
    wav_parse(image, format, channels, body);
    if (string_length(body) > string_length(image))
        abort();
    bool playable = is_playable_wav(image);
    (void)is_pcm_mono_wav(image);
    (void)is_ulaw_mono_wav(image);
    (void)is_pcm_stereo_wav(image);
    int seconds = wav_duration_seconds(image);
    if (seconds < 0 || (seconds > 0 && !playable))
        abort();
    return 0;
}
