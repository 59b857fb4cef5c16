/*
 * Puts the detector and generator records into their starting state and hands over collected
 * digits. Sample blocks keep their old contents, since a zeroed fill position makes new audio
 * overwrite them before use. A reset also restores the default limits, so a caller's own limits
 * must be set after it.
 */
#include "sip/dialog/dtmf_records.h"

void tone_detector_init(constant_tone_detector& d) { tone_detector_reset(d); }
void tone_detector_reset(constant_tone_detector& d)
{
    d.position = 0;
    d.previous = 'n';
    d.run = 0;
    d.cadence = 0;
    d.detected = false;
    d.level_floor = 50;
    d.cadence_limit = 5;
}
void tone_detector_set_limits(constant_tone_detector& d, int level_floor, int cadence_limit)
{
    d.level_floor = level_floor;
    d.cadence_limit = cadence_limit;
}

void dtmf_detector_init(dtmf_detector& d) { dtmf_detector_reset(d); }
void dtmf_detector_reset(dtmf_detector& d)
{
    d.digit_count = 0;
    d.count = 0;
    d.history[0] = d.history[1] = d.history[2] = '?';
}
void dtmf_detector_destroy(dtmf_detector& d) { d.digit_count = 0; }

str dtmf_detector_take_digits(dtmf_detector& d)
{
    // The text must be built before the count is zeroed, because its length comes from
    // digit_count.
    str out = dtmf_detector_digits(d);
    d.digit_count = 0;
    return out;
}

void tone_state_init(tone_state& t) { t = tone_state(); }
// Leaves last_key alone; dtmf_tone_frame stores the new key itself after calling this.
void tone_state_reset(tone_state& t)
{
    t.position_low = 0;
    t.position_high = 0;
}
