// Where an auto attendant's greetings live, and the music its callers and
// the callers an extension holds hear. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct attendant_leg;

// "recordings/att%d.wav": the welcome recording ("wavfile").
str attendant_recording_path(int account);
// "recordings/att%s_%d.wav": the alternative welcome "wf<digits>".
str attendant_greeting_path(int account, const str& digits);
// The file of a greeting column: "wf" followed by a decimal number, or
// "wavfile"; "" for any other column.
str attendant_wave_path(int account, const str& column);
// The attendant's own music (its "moh" row, when that row is of no domain
// or of the record's domain); nothing is set otherwise. The volume keeps
// the caller's preset unless the row has one.
void attendant_music_source(const attendant_leg& record, str& source, str& seek, int& volume);
// The music for the party that the holding leg's extension puts on hold:
// the extension's "moh" row when usable, else the domain's music. The
// caller presets volume 100 and row 0.
void attendant_hold_music(int holding_leg, int domain, str& source, str& seek, int& volume,
                          int& source_row);
