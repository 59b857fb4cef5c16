// libFuzzer target for the header parse of a playing source and the reads
// after it: the image comes from the cache as any file's would, and the
// source must end (or keep giving exact chunks) without a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "media/audio/audio_source.h"
#include "media/audio/audio_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    static const str name = str_from_cstr("fuzz.wav");
    wav_cache.clear();
    audio_request_queue.clear();
    wav_cache[name].image = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    audio_source source;
    source.name = name;
    check_wav_format(source);
    set_source_speed(source, static_cast<int8_t>(data[0]) % 4);
    for (int i = 0; i < 2000; i++) {
        str chunk = read_audio_samples(source, 160);
        if (string_is_empty(chunk))
            break;
        if (string_length(chunk) != 160)
            abort();
    }
    (void)source_duration_ms(source);
    source_skip_ms(source, 1000);
    (void)source_position_ms(source);
    source_rewind(source);
    (void)read_audio_samples(source, 160);
    source.name = str(); // the cache entry is cleared above, not closed
    return 0;
}
