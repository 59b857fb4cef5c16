// The DTMF tone generator: 10 ms frames of a key's two tones, from tables
// that each hold a whole number of cycles, so frames join without a break.
#pragma once
#include "core/str.h"

struct tone_state;

// 160 bytes: 80 16-bit samples (host order) of key 0-9, 10 "*" or 11 "#";
// zeros for any other key (the phases untouched). A key other than the
// last one starts both tones at phase 0.
str dtmf_tone_frame(tone_state& t, int key);
