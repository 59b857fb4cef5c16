// DTMF key tones from precomputed sine tables.
#include "sip/dialog/dtmf_tone.h"

#include <cmath>
#include <cstring>

#include "sip/dialog/dtmf_records.h"

namespace {

// The played frequency is cycles x 8000 / entries, close to the nominal one.
struct sine_table {
    int entries;
    int cycles;
    // Sized for the longest table, the 65 entries of 1477 Hz; shorter ones leave the rest zero.
    int16_t values[65];
};

enum { TONE_697, TONE_770, TONE_852, TONE_941, TONE_1209, TONE_1336, TONE_1477, TONE_COUNT };

sine_table make_table(int entries, int cycles)
{
    sine_table t{ entries, cycles, {} };
    // The cast cuts toward zero. With a peak of 2000, the sum of two tones stays within 4000 and
    // fits 16 bits.
    for (int k = 0; k < entries; k++)
        t.values[k] = static_cast<int16_t>(2000.0 * std::sin(2.0 * M_PI * cycles * k / entries));
    return t;
}

const sine_table* tables()
{
    // Built on the first call. The order must follow the TONE_ enum, whose values index it; 52
    // entries with 5 cycles, for example, give 5 x 8000 / 52 = 769.2 Hz for TONE_770.
    static const sine_table t[TONE_COUNT] = {
        make_table(23, 2), make_table(52, 5), make_table(47, 5), make_table(17, 2),
        make_table(53, 8), make_table(6, 1),  make_table(65, 12),
    };
    return t;
}

const struct { int low, high; } key_tones[12] = {
    { TONE_941, TONE_1336 }, { TONE_697, TONE_1209 }, { TONE_697, TONE_1336 }, { TONE_697, TONE_1477 },
    { TONE_770, TONE_1209 }, { TONE_770, TONE_1336 }, { TONE_770, TONE_1477 }, { TONE_852, TONE_1209 },
    { TONE_852, TONE_1336 }, { TONE_852, TONE_1477 }, { TONE_941, TONE_1209 }, { TONE_941, TONE_1477 },
};

} // namespace

str dtmf_tone_frame(tone_state& t, int key)
{
    str out;
    int16_t* w = reinterpret_cast<int16_t*>(writable(out, 160));
    if (key < 0 || key > 11) {
        std::memset(w, 0, 160);
        return out;
    }
    // A silent frame leaves last_key as it was, so the same key played after it goes on from the
    // kept phases.
    if (key != t.last_key) {
        tone_state_reset(t);
        t.last_key = key;
    }
    const sine_table& low = tables()[key_tones[key].low];
    const sine_table& high = tables()[key_tones[key].high];
    for (int i = 0; i < 80; i++) {
        w[i] = static_cast<int16_t>(low.values[t.position_low] + high.values[t.position_high]);
        // Each tone wraps at its own table length: after one frame from phase 0 the 52-entry table
        // stands at 80 % 52 = 28, where the next frame starts.
        t.position_low = (t.position_low + 1) % low.entries;
        t.position_high = (t.position_high + 1) % high.entries;
    }
    return out;
}
