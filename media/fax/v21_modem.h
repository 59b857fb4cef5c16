// The V.21 channel 2 modem of a fax received as audio: 300 bit/s FSK,
// 1650 Hz for a 1 and 1850 Hz for a 0, carrying the HDLC frames of T.30.
// One record holds both directions: a transmitter that plays a queue of
// symbols, the HDLC framer that fills it, a demodulator (two correlators
// over a 26-sample window) and the HDLC receiver with its frame check,
// which repairs one wrong bit and, in short frames, two.
//
// Samples are 16-bit linear at 8000 Hz. Integer arithmetic only. One call
// port's fax processing uses a modem, one sample at a time; no lock.
//
// Transmit symbols: '0' and '1' are one bit each, 'C' is 991 bit periods of
// 2100 Hz answer tone, '.' 301 bit periods of silence, anything else one
// bit period of silence.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "media/fax/power_average.h"

constexpr int V21_WINDOW = 26;
// A received frame is cut at this many bytes (noise without flags would
// grow it without end); it then fails the check at the next flag.
constexpr int V21_FRAME_MAX = 256;
// Two-bit repair only up to this length: above it a frame with three or
// more wrong bits passes as "repaired" too often (about 1.3 % at 5 bytes,
// 20 % at 20).
constexpr int V21_REPAIR_TWO_MAX = 8;
constexpr int V21_POWER_ON = 115045;
constexpr int V21_POWER_OFF = 36379;

struct v21_modem {
    // transmitter
    str tx_queue;             // symbols still to send, from tx_head on
    int32_t tx_head = 0;      // first symbol not yet taken
    int32_t repeat_count = 0; // bit periods the current 'C' or '.' still lasts
    int32_t tx_clock = 0;     // +30000 per sample; a bit period is 800000
    uint32_t tone_phase = 0;  // a full turn is 2^32
    uint32_t tone_step = 0;   // 0 for silence
    // demodulator: channel 0 is 1850 Hz, channel 1 1650 Hz
    uint32_t corr_phase[2] = { 0, 0 };
    int32_t corr_sum[2][2] = { { 0, 0 }, { 0, 0 } }; // in-phase, quadrature
    int32_t corr_history[2][V21_WINDOW][2] = {};
    int32_t window_pos = 0; // history slot the next sample replaces
    int32_t corr_shift = 0; // right shift of each product
    int16_t prev_half = 0;  // last input sample halved
    power_average power;
    int32_t carrier = 0;    // 1 while a carrier is present
    int32_t rx_clock = 0;   // +30000 per sample; a bit is taken past 799999
    uint8_t last_bit = 0;   // last demodulated bit
    // HDLC receiver
    int32_t ones = 0;          // consecutive 1s received and not yet placed
    uint32_t shift_reg = 0;    // 16 bits used; bits enter at bit 15
    int32_t bit_count = 0;     // bits in shift_reg not yet taken as a byte
    str frame;                 // bytes of the frame being received
    bool frame_too_long = false; // frame passed V21_FRAME_MAX
    str completed;             // last frame that passed the check, FCS included
};

// Every field empty or zero.
void v21_modem_construct(v21_modem& m);
// Empties the queue and both frames and zeroes clocks, phases, the carrier
// and the HDLC receiver; the correlator shift becomes 5 and the power
// average (4, 0). The repeat count, the correlator sums and their history
// stay: a reset during the answer tone leaves its remaining periods silent.
void v21_modem_reset(v21_modem& m);

void v21_queue_silence(v21_modem& m);     // '.'
void v21_queue_answer_tone(v21_modem& m); // 'C'
// One HDLC transmission of frame (address, control, information; the FCS
// is added): 44 flags, the stuffed frame, 3 flags and "00".
void v21_queue_frame(v21_modem& m, const str& frame);
// Two frames behind one preamble, 7 flags between them.
void v21_queue_frame_pair(v21_modem& m, const str& first, const str& second);
int16_t v21_next_sample(v21_modem& m);
bool v21_tx_idle(const v21_modem& m);

// One received sample; each demodulated bit goes to v21_hdlc_receive.
void v21_demod_sample(v21_modem& m, int16_t sample);
// One received bit (0 or 1). A good frame (address 0xFF, FCS right after
// repair) replaces the completed frame and is logged "Received V.21 HDLC %x"
// (MEDIA 8); any other is dropped with "V.21 HDLC CRC mismatch %x" (MEDIA 9).
void v21_hdlc_receive(v21_modem& m, int bit);
bool v21_frame_waiting(const v21_modem& m);
str v21_take_frame(v21_modem& m);

// The HDLC FCS (V.42: x^16 + x^12 + x^5 + 1, LSB first): appended as the
// ones' complement, low byte first.
void hdlc_add_fcs(str& frame);
// Runs the FCS over frame from reg (updated); true when it ends at 0xF0B8.
bool hdlc_fcs_ok(const str& frame, uint16_t& reg);
// Accepts a frame whose FCS is right, else one with one bit inverted or two (up to V21_REPAIR_TWO_MAX bytes) that
// makes it right; frame becomes the repaired copy. The first (address) byte
// is never changed. False: rejected.
bool hdlc_fcs_repair(str& frame);
// A copy with bit index mod 8 of byte index / 8 inverted.
str bits_with_flip(const str& frame, int index);
// Bytes as '0'/'1' symbols, LSB first, a '0' after every five 1s in a row
// (the count runs across bytes).
str hdlc_bit_string(const str& bytes);

// The transmitter's sine: a 128-entry quarter-wave table, full scale 32767.
int v21_sine(uint32_t phase);
// Phase step of f Hz at 8000 samples/s.
uint32_t v21_tone_step(uint32_t hz);
