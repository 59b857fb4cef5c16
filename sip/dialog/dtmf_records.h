// The DTMF detector and tone generator of a call port, which the dialog
// layer's tone code drives. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct dtmf_detector {
    str digits;               // detected, not yet taken
    int32_t frames = 0;
    char last_digit = '?';
    char previous_digit = '?';
};

void dtmf_detector_init(dtmf_detector& d);
void dtmf_detector_reset(dtmf_detector& d);
void dtmf_detector_destroy(dtmf_detector& d);
// The digits detected so far; empties them.
str dtmf_detector_take_digits(dtmf_detector& d);

// Positions in the two sine tables of a DTMF tone and the key last played.
struct tone_state {
    int32_t position_low = 0;
    int32_t position_high = 0;
    int32_t last_key = -1;
};

void tone_state_init(tone_state& t);
void tone_state_reset(tone_state& t);
