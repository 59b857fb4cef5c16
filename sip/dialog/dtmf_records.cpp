#include "sip/dialog/dtmf_records.h"

void dtmf_detector_init(dtmf_detector& d) { d = dtmf_detector(); }
void dtmf_detector_reset(dtmf_detector& d)
{
    d.digits = str();
    d.frames = 0;
    d.last_digit = '?';
    d.previous_digit = '?';
}
void dtmf_detector_destroy(dtmf_detector& d) { d.digits = str(); }

str dtmf_detector_take_digits(dtmf_detector& d)
{
    str out = d.digits;
    d.digits = str();
    return out;
}

void tone_state_init(tone_state& t) { t = tone_state(); }
void tone_state_reset(tone_state& t)
{
    t.position_low = 0;
    t.position_high = 0;
}
