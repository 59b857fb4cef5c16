// The V.29 receiver of a fax received as audio: 2400 baud QAM on a 1700 Hz
// carrier at 9600, 7200 or 4800 bit/s. It finds the carrier, trains on the
// V.29 training sequence and then demodulates and descrambles the data into
// a 64-byte buffer that the fax engine empties after each block of audio.
// Single-precision floating point; phases are 32-bit integers (a full turn
// is 2^32). Input is 16-bit linear audio at 8000 Hz.
//
// Training stages, within one carrier (losing it restarts in stage 1):
//   1 symbol acquisition (60 bauds, the gain then stays)
//   2 the phase of the alternating segment
//   3 waiting for the reversal that starts segment C/D (128 bauds at most):
//     coarse carrier frequency, which must lie within 1680..1720 Hz
//   4 equaliser training on C/D, 5 the same measuring the mismatch
//   6 testing on the scrambled ones, then 0 (data); 7 failed, parked
// Statuses: -2 carrier up, -3 training, -4 trained, -5 failed, -1 down.
//
// One call port's fax processing feeds a receiver; no lock.
#pragma once
#include <cstdint>
#include "media/fax/power_average.h"

constexpr int V29_FILTER_TAPS = 27;
constexpr int V29_FILTER_STEPS = 48;
constexpr int V29_EQ_TAPS = 31;
constexpr int V29_BUFFER_BYTES = 64;

enum v29_status {
    V29_CARRIER_DOWN = -1,
    V29_CARRIER_UP = -2,
    V29_TRAINING_IN_PROGRESS = -3,
    V29_TRAINING_SUCCEEDED = -4,
    V29_TRAINING_FAILED = -5,
};

struct v29_complex {
    float re = 0;
    float im = 0;
};

struct v29_demodulator {
    int32_t last_status = 0;
    uint8_t bits[V29_BUFFER_BYTES] = {}; // data bits, LSB of each byte first
    int32_t bit_count = 0;               // the reader sets it back to 0
    int32_t bit_rate = 0;
    // training
    int32_t stage = 0;
    int32_t training_count = 0;
    float training_error = 0;
    int32_t start_angle[2] = { 0, 0 };
    int32_t angles[16] = {};
    int32_t rate_index = 0; // 0 9600, 2 7200, 4 4800
    int32_t keep_training = 0;
    int32_t constellation_state = 0; // last decided point
    // carrier detection
    int16_t prev_half = 0;
    power_average power;
    int32_t carrier_on = 0;
    int32_t carrier_off = 0;
    int32_t carrier_countdown = 0; // 0 no carrier
    int32_t drop_pending = 0;
    int32_t quiet_count = 0;
    int16_t peak = 0;
    // receive filter
    float ring[V29_FILTER_TAPS] = {};
    int32_t ring_pos = 0; // the oldest sample
    float scale = 0;
    float saved_scale = 0; // 0 while the gain adapts
    // carrier
    uint32_t carrier_phase = 0;
    int32_t phase_step = 0;
    int32_t saved_phase_step = 0;
    float phase_gain = 0;
    float step_gain = 0;
    // timing
    int32_t half_baud = 0;
    int32_t filter_pos = 0; // in 48ths of a sample
    float low[2] = { 0, 0 };  // resonator outputs, newest first
    float high[2] = { 0, 0 };
    float past_v[2] = { 0, 0 }; // timing products, newest first
    float integrator = 0;
    int32_t timing_correction = 0;
    // equaliser
    v29_complex coeff[V29_EQ_TAPS];
    v29_complex saved_coeff[V29_EQ_TAPS];
    v29_complex eq_ring[V29_EQ_TAPS];
    int32_t eq_pos = 0; // the oldest input
    float eq_step = 0;
    int32_t skip_count = 0;
    // scramblers
    uint32_t descrambler = 0;
    uint8_t training_gen = 0;
};

void v29_demod_construct(v29_demodulator& d);
// 9600, 7200 or 4800: clears the record, sets the thresholds for -28.5 dBm0
// and restarts. Any other rate changes nothing.
void v29_demod_start(v29_demodulator& d, int rate);
// -1 (nothing changes) for an unsupported rate, else 0.
int v29_demod_restart(v29_demodulator& d, int rate, int keep_training);
void v29_demod_feed(v29_demodulator& d, const int16_t* samples, int count);
// Stores the code as the last status; -1..-13 are logged (MEDIA 9).
void v29_demod_status(v29_demodulator& d, int code);
void v29_demod_set_thresholds(v29_demodulator& d, float cutoff_dbm0);
// Fills in count missing samples (carrier phase and timing run on).
void v29_demod_skip(v29_demodulator& d, int count);
float v29_demod_carrier_hz(const v29_demodulator& d);
float v29_demod_signal_level(const v29_demodulator& d); // dBm0
float v29_demod_timing_offset(const v29_demodulator& d);

// The stages, for the receiver and its tests.
void v29_demod_symbol(v29_demodulator& d, v29_complex z);
void v29_demod_timing_loop(v29_demodulator& d);
v29_complex v29_demod_eq_output(const v29_demodulator& d);
void v29_demod_slice(v29_demodulator& d, v29_complex y);
void v29_demod_carrier_loop(v29_demodulator& d, v29_complex y, v29_complex target);
void v29_demod_eq_adapt(v29_demodulator& d, v29_complex y, v29_complex target);
void v29_demod_eq_clear(v29_demodulator& d);
void v29_demod_eq_reload(v29_demodulator& d);
void v29_demod_eq_store(v29_demodulator& d);
void v29_demod_emit_bit(v29_demodulator& d, int bit);
int v29_demod_training_bit(v29_demodulator& d);

// Angle of (re, im) with a full turn 2^32; 0 when either part is 0.
int32_t v29_phase_angle(float im, float re);
v29_complex v29_demod_phasor(uint32_t phase); // (cos, sin)
int32_t v29_hz_to_step(float hz);
float v29_step_to_hz(int32_t step);
int32_t level_to_power(float dbm0);

// The constant tables: the constellation (16 points) and the receive
// filter's in-phase and quadrature rows.
v29_complex v29_constellation(int index);
float v29_filter_tap(bool quadrature, int row, int tap);
int v29_decision(int i, int j); // the decision map, 20 x 20
