// libFuzzer target for the chunk walk: the parse, the four checks and the
// duration on any image; none may read outside it or loop.
//
// The WAV targets (wav_parse_fuzz, check_wav_format_fuzz,
// gsm_wav_to_pcm_fuzz, wav_to_8khz_fuzz, wav_reader_fuzz) start from the
// seeds in fuzz/corpus/wav/; name a scratch folder first, since libFuzzer
// writes what it finds into the first folder named:
//   build/fuzz/wav_parse_fuzz -max_total_time=600 -timeout=10 scratch/ fuzz/corpus/wav/
// wav_reader_fuzz writes its input to a file in the current folder, and its
// later pieces (past the first 8192 bytes of samples) need inputs above
// libFuzzer's default 4096 bytes: add -max_len=40000 -len_control=0.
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
