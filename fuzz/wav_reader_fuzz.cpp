// libFuzzer target for the streaming reader: any file opens or not, every
// walk ends, and the pieces never exceed the announced length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/str.h"
#include "media/audio/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    static char name[64] = {};
    if (name[0] == 0)
        snprintf(name, sizeof name, "wav_reader_fuzz_%d.wav", static_cast<int>(getpid()));
    FILE* f = fopen(name, "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    wav_reader reader;
    wav_reader_open(reader, str_from_cstr(name));
    int64_t announced = wav_reader_is_open(reader) ? wav_reader_output_size(reader) : 0;
    int64_t sent = 0;
    for (int i = 0; i < 100000 && wav_reader_is_open(reader); i++)
        sent += string_length(read_wav_as_pcm(reader));
    if (wav_reader_is_open(reader) || sent > announced)
        abort();
    unlink(name);
    return 0;
}
