// The languages the working directory's audio folders ("audio_" and the
// language code) hold: tone languages have "ringback.wav", prompt
// languages "bi_1.wav". The upload and music-on-hold folders are no
// languages. Control side.
#pragma once
#include "core/str.h"

// Rebuilds both lists from the folders; language codes in byte order,
// separated by one blank.
void scan_audio_folders();
str audio_tone_languages();
str audio_prompt_languages();
