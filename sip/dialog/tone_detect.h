// Call-progress tone and in-band DTMF detection on 8000 Hz 16-bit linear
// audio, by fixed-point Goertzel filters over blocks kept in the detector
// records (sip/dialog/dtmf_records.h). Media thread, under srv_run_mutex;
// nothing here allocates but the level-9 log line.
#pragma once
#include <cstdint>

struct constant_tone_detector;
struct dtmf_detector;

// Feeds samples; a steady tone of more than 37 blocks (about 3 s) or a
// cadence of more bursts than the limit sets the detected flag, after which
// later calls return at once.
void detect_constant_tone(constant_tone_detector& d, const int16_t* samples, int count);
// Feeds samples; each tone start appends its class to the digits: 0-9 * #
// A-D, 'F' for the 1100 Hz fax calling tone, ' ' for quiet, '?' otherwise.
void detect_inband_tones(dtmf_detector& d, const int16_t* samples, int count);
// The class that fills the whole history, else '?'.
char dtmf_detected_digit(const dtmf_detector& d);
int count_in_history(const dtmf_detector& d, char c);

// The fixed-point Goertzel energy of a block for the coefficient
// round(2 cos(2 pi f / 8000) * 32768), in 64-bit arithmetic.
int64_t goertzel_energy(const int32_t* samples, int count, int32_t coefficient);
// The same for several coefficients over one block: energies[k] for
// coefficients[k], k < filters, bit for bit as goertzel_energy gives them.
void goertzel_energies(const int32_t* samples, int count, const int32_t* coefficients, int filters,
                       int64_t* energies);
int32_t goertzel_coefficient(int frequency);
// The cached gains are read again from the settings (tests).
void tone_gains_reset();
