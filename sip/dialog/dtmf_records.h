// The tone detectors and the DTMF tone generator state of a call port,
// which the dialog layer's tone code drives. Fixed-size blocks inside the
// record, so the media thread never allocates for them. Server side, under
// srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// A steady or cadenced call-progress tone on received audio.
struct constant_tone_detector {
    int32_t samples[640];   // the 80 ms block being filled, gain applied
    int32_t position = 0;
    int64_t energies[7] = {}; // 350, 400, 425, 440, 450, 480, 620 Hz
    char previous = 'n';    // class of the previous block
    int32_t run = 0;        // blocks in a row of that class
    int32_t cadence = 0;    // tone bursts counted
    bool detected = false;
    int32_t cadence_limit = 5;
    int32_t level_floor = 50;
};

void tone_detector_init(constant_tone_detector& d);
void tone_detector_reset(constant_tone_detector& d);
void tone_detector_set_limits(constant_tone_detector& d, int level_floor, int cadence_limit);
inline bool tone_detector_detected(const constant_tone_detector& d) { return d.detected; }

// Keypad digits and the fax calling tone on received audio.
struct dtmf_detector {
    int32_t samples[160];   // the 20 ms block being filled, gain applied
    int32_t count = 0;
    // Classes collected since the caller last took them; a fixed buffer, so
    // detection never allocates (a full one keeps its first characters).
    char digits[32];
    int32_t digit_count = 0;
    // 697 770 852 941 1100 1209 1336 1477 1633 Hz; all 0 for a block too
    // quiet for the filters to run
    int64_t energies[9] = {};
    char history[3] = { '?', '?', '?' }; // oldest first
};

void dtmf_detector_init(dtmf_detector& d);
void dtmf_detector_reset(dtmf_detector& d);
void dtmf_detector_destroy(dtmf_detector& d);
// The digits detected so far; empties them.
str dtmf_detector_take_digits(dtmf_detector& d);
inline str dtmf_detector_digits(const dtmf_detector& d)
{
    return str_from_bytes(d.digits, d.digit_count);
}

// Positions in the two sine tables of a DTMF tone and the key last played.
struct tone_state {
    int32_t position_low = 0;
    int32_t position_high = 0;
    int32_t last_key = -1;
};

void tone_state_init(tone_state& t);
void tone_state_reset(tone_state& t);

// Tones and DTMF of a call port: the detectors on received audio, the
// generated keypad tones and the telephone events (RFC 4733) both ways.
struct port_tones {
    tone_state tone_tx; // the DTMF tone we play
    tone_state tone_rx; // the tone played from a relayed event
    int32_t tone_count = 0; // samples of that tone played
    struct dtmf_detector dtmf_detector; // keypad digits on received audio
    struct constant_tone_detector constant_tone_detector; // busy and call-progress tones on received audio
    uint8_t detect_constant_tone = 0; // constant_tone_detector runs
    str inband_dtmf_mode; // what to do with in-band digits; empty: nothing
    uint8_t inband_dtmf_detect = 0; // dtmf_detector runs
    uint8_t fax_tone_detect = 0; // the fax calling tone is looked for
    uint8_t generate_rfc4733 = 0; // keys played to the port also go out as events
    int32_t gen_event_duration = 0; // timestamp units of the event being generated; 0 none
    int32_t gen_event_code = -1; // its event code; -1 none
    int32_t gen_event_start = 0; // its RTP timestamp
    uint8_t report_dtmf = 1; // detected digits go to the control side
    int32_t rx_event_payload_type = -1; // payload type of received telephone-event; -1 none
    uint32_t last_event_timestamp = 0; // RTP timestamp of the last event received
    uint8_t last_event_ended = 0; // an end packet (E bit) of that event came
    int32_t tx_event_timestamp = 0; // RTP timestamp of the event we send
    int32_t tx_event_code = -1; // its code; -1 none
    int32_t tx_event_duration = 0; // its duration so far, timestamp units
    str tx_event_key; // 4 bytes
    uint8_t tx_event_marker_done = 0; // its first packet carried the marker bit
};
