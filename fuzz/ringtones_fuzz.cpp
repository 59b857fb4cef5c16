// libFuzzer target for the ring tone list: the input is loaded as a list
// (tones accumulate across runs, as uploads do), and the JSON of the list
// must stay one valid document.
//   build/fuzz/ringtones_fuzz -max_total_time=600 -max_len=8192 -detect_leaks=0 build/fuzz/ringtones fuzz/corpus/ringtones
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/str.h"
#include "fuzz/fuzz_tables.h"
#include "formats/json_value.h"
#include "provisioning/ring_tones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzz_make_tables("ringtones_fuzz", nullptr);
        ready = true;
    }
    if (size > 65536)
        return 0;
    load_ringtones(str_from_bytes(data, static_cast<int64_t>(size)));
    str json = ringtones_json(0, str_from_cstr("en"));
    if (!json_text_is_valid(json))
        abort();
    std::vector<ringtone_entry> variants;
    (void)ring_tone_variants(str_from_cstr("a"), variants);
    (void)default_ringtone(true);
    return 0;
}
