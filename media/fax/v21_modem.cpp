/*
 * Turns fax control frames into a 300 bit/s two-tone signal at 8000 samples a second and back. The
 * queue functions append symbols to tx_queue, and v21_next_sample plays them by the bit clock. In
 * the other direction v21_demod_sample compares the energy of the two tones, recovers the bit
 * clock and hands bits to v21_hdlc_receive, which removes stuffing, collects bytes and at a flag
 * leaves a checked frame in completed. That slot holds one frame, so v21_take_frame must empty it
 * before the next good frame replaces it.
 */
#include "media/fax/v21_modem.h"

#include <cmath>
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"

namespace {

constexpr int TX_AMPLITUDE = 4554;
// In these clock units a sample adds 30000 and a bit is 800000, so a bit lasts 26 2/3 samples,
// exactly 8000 / 300, in whole numbers.
constexpr int32_t BIT_PERIOD = 800000;
constexpr int32_t CLOCK_STEP = 30000;
constexpr int32_t CLOCK_PULL = 3750;
constexpr int PREAMBLE_SYMBOLS = 350;

// A quarter wave sampled at half steps, so that the mirrored index 127 - i lands on exact values
// for the next quarter.
struct sine_table {
    int16_t entry[128];
    sine_table()
    {
        for (int i = 0; i < 128; i++) {
            long v = std::lround(32768.0 * std::sin((i + 0.5) * M_PI / 256.0));
            entry[i] = static_cast<int16_t>(v > 32767 ? 32767 : v);
        }
    }
};

const sine_table& sines()
{
    static const sine_table table;
    return table;
}

struct fcs_table {
    uint16_t entry[256];
    fcs_table()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t r = static_cast<uint16_t>(i);
            for (int b = 0; b < 8; b++)
                r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0x8408) : static_cast<uint16_t>(r >> 1);
            entry[i] = r;
        }
    }
};

const fcs_table& fcs()
{
    static const fcs_table table;
    return table;
}

uint16_t fcs_run(const uint8_t* p, int n, uint16_t reg)
{
    const uint16_t* t = fcs().entry;
    for (int i = 0; i < n; i++)
        reg = static_cast<uint16_t>((reg >> 8) ^ t[(p[i] ^ reg) & 0xFF]);
    return reg;
}

// What the register holds after an intact frame followed by its own complemented FCS, when started
// at 0xFFFF; the check needs no separate comparison with the received FCS.
constexpr uint16_t FCS_GOOD = 0xF0B8;

const uint32_t STEP_0 = v21_tone_step(1850);
const uint32_t STEP_1 = v21_tone_step(1650);
const uint32_t STEP_CED = v21_tone_step(2100);

const char FLAG[] = "01111110";

void append_flags(str& s, int count)
{
    for (int i = 0; i < count; i++)
        append_cstr(s, FLAG);
}

void append_preamble(str& s)
{
    while (string_length(s) < PREAMBLE_SYMBOLS)
        append_cstr(s, FLAG);
}

void append_frame_bits(str& s, const str& frame)
{
    str with_fcs = frame;
    hdlc_add_fcs(with_fcs);
    append(s, hdlc_bit_string(with_fcs));
}

void queue_symbols(v21_modem& m, const str& symbols)
{
    // Drop what was sent already before the queue grows again.
    if (m.tx_head > 0) {
        m.tx_queue = substr_from(m.tx_queue, m.tx_head);
        m.tx_head = 0;
    }
    append(m.tx_queue, symbols);
}

void log_frame(int level, const char* format, const str& frame)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(frame));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
}

void place_bit(v21_modem& m, int bit)
{
    // Bits enter at bit 15 and move down, so the oldest of the bit_count pending bits sits at 16 -
    // bit_count and becomes the low bit of the byte.
    m.shift_reg = (m.shift_reg >> 1) | (static_cast<uint32_t>(bit & 1) << 15);
    m.bit_count++;
}

void take_byte(v21_modem& m)
{
    if (m.bit_count < 8)
        return;
    // Up to 12 bits can be pending, 7 left over plus a run of 5: the shift is then 4, the oldest 8
    // leave and 4 stay.
    uint8_t byte = static_cast<uint8_t>((m.shift_reg >> (16 - m.bit_count)) & 0xFF);
    m.bit_count -= 8;
    if (string_length(m.frame) >= V21_FRAME_MAX) {
        m.frame_too_long = true;
        return;
    }
    append_char(m.frame, byte);
}

void end_frame(v21_modem& m)
{
    if (string_is_empty(m.frame))
        return;
    str frame = m.frame;
    // The repair works on a copy, so a mismatch is logged with the bytes as received. A frame that
    // passes keeps its two FCS octets in completed.
    if (!m.frame_too_long && string_char_at(frame, 0) == 0xFF && hdlc_fcs_repair(frame)) {
        log_frame(8, "Received V.21 HDLC %x", frame);
        m.completed = frame;
    } else {
        log_frame(9, "V.21 HDLC CRC mismatch %x", m.frame);
    }
    m.frame = str();
    m.frame_too_long = false;
}

} // namespace

int v21_sine(uint32_t phase)
{
    // A full turn is 2^32: bit 31 gives the sign, bit 30 mirrors the quarter, and bits 29 to 23
    // index the table.
    int i = (phase >> 23) & 127;
    if (phase & 0x40000000u)
        i = 127 - i;
    int v = sines().entry[i];
    return (phase & 0x80000000u) ? -v : v;
}

uint32_t v21_tone_step(uint32_t hz)
{
    // The step is the part of a turn made per sample: 2000 Hz would give 0x40000000, a quarter.
    return static_cast<uint32_t>((static_cast<uint64_t>(hz) << 32) / 8000);
}

void v21_modem_construct(v21_modem& m)
{
    m = v21_modem();
    m.power.shift = 0;
}

void v21_modem_reset(v21_modem& m)
{
    m.tx_queue = str();
    m.tx_head = 0;
    m.frame = str();
    m.frame_too_long = false;
    m.completed = str();
    m.tx_clock = 0;
    m.rx_clock = 0;
    m.tone_phase = 0;
    m.tone_step = 0;
    m.corr_phase[0] = m.corr_phase[1] = 0;
    m.prev_half = 0;
    m.last_bit = 0;
    m.carrier = 0;
    m.window_pos = 0;
    m.ones = 0;
    m.shift_reg = 0;
    m.bit_count = 0;
    m.corr_shift = 5;
    power_average_reset(m.power, 4);
}

void v21_queue_silence(v21_modem& m) { queue_symbols(m, S(".")); }

void v21_queue_answer_tone(v21_modem& m) { queue_symbols(m, S("C")); }

void v21_queue_frame(v21_modem& m, const str& frame)
{
    str s;
    append_preamble(s);
    append_frame_bits(s, frame);
    append_flags(s, 3);
    append_cstr(s, "00");
    queue_symbols(m, s);
}

void v21_queue_frame_pair(v21_modem& m, const str& first, const str& second)
{
    str s;
    append_preamble(s);
    append_frame_bits(s, first);
    append_flags(s, 7);
    append_frame_bits(s, second);
    append_flags(s, 3);
    append_cstr(s, "00");
    queue_symbols(m, s);
}

// True as soon as the last symbol is taken, while its tone or held silence is still being played.
bool v21_tx_idle(const v21_modem& m) { return m.tx_head >= string_length(m.tx_queue); }

int16_t v21_next_sample(v21_modem& m)
{
    m.tx_clock += CLOCK_STEP;
    if (m.tx_clock > BIT_PERIOD - 1) {
        // Subtracting keeps the remainder, so bits last 26 or 27 samples and the rate does not
        // drift.
        m.tx_clock -= BIT_PERIOD;
        if (m.repeat_count != 0) {
            m.repeat_count--;
        } else {
            int symbol = 0;
            if (m.tx_head < string_length(m.tx_queue))
                symbol = str_peek_nonempty(m.tx_queue)[m.tx_head++];
            if (m.tx_head >= string_length(m.tx_queue) && m.tx_head > 0) {
                m.tx_queue = str();
                m.tx_head = 0;
            }
            switch (symbol) {
            case '0': m.tone_step = STEP_0; break;
            case '1': m.tone_step = STEP_1; break;
            case 'C':
                m.tone_step = STEP_CED;
                // Held for 990 periods beyond its own: 991 / 300, about 3.3 s. The silence below
                // lasts 301 periods, about 1 s.
                m.repeat_count = 990;
                break;
            case '.':
                m.tone_step = 0;
                m.repeat_count = 300;
                break;
            default: m.tone_step = 0; break;
            }
        }
    }
    if (m.tone_step == 0)
        return 0;
    int16_t sample = static_cast<int16_t>((v21_sine(m.tone_phase) * TX_AMPLITUDE) >> 15);
    // The phase runs on across symbols, so a change of tone makes no jump in the signal.
    m.tone_phase += m.tone_step;
    return sample;
}

void v21_demod_sample(v21_modem& m, int16_t x)
{
    int64_t energy[2];
    static const uint32_t steps[2] = { STEP_0, STEP_1 };
    for (int k = 0; k < 2; k++) {
        // The slot about to be overwritten leaves corr_sum first, which makes it a sliding sum: a
        // sample costs the same work whatever the window length.
        int32_t* slot = m.corr_history[k][m.window_pos];
        m.corr_sum[k][0] -= slot[0];
        m.corr_sum[k][1] -= slot[1];
        int c = v21_sine(m.corr_phase[k] + 0x40000000u);
        int s = v21_sine(m.corr_phase[k]);
        m.corr_phase[k] += steps[k];
        slot[0] = (c * x) >> m.corr_shift;
        slot[1] = (s * x) >> m.corr_shift;
        m.corr_sum[k][0] += slot[0];
        m.corr_sum[k][1] += slot[1];
        int64_t i = m.corr_sum[k][0] >> 15;
        int64_t q = m.corr_sum[k][1] >> 15;
        energy[k] = i * i + q * q;
    }
    // Halving keeps the difference of two samples within 16 bits, at most 32767 either way. Taking
    // the difference keeps a constant offset out of the power measurement.
    int16_t half = static_cast<int16_t>(x >> 1);
    int16_t d = static_cast<int16_t>(half - m.prev_half);
    m.prev_half = half;
    int32_t power = power_average_step(m.power, d);
    if (m.carrier == 0) {
        if (power <= V21_POWER_ON) {
            m.rx_clock = 0;
            return;
        }
        m.carrier = 1;
        m.rx_clock = 0;
        m.last_bit = 0;
    } else if (power <= V21_POWER_OFF) {
        m.carrier = 0;
        m.rx_clock = 0;
        return;
    }
    uint8_t bit = energy[1] > energy[0] ? 1 : 0;
    if (bit != m.last_bit) {
        m.last_bit = bit;
        // A change of bit pulls the clock towards half a period: 100000 becomes 103750, and 700000
        // becomes 696250. Bits are read when the clock wraps, about half a period after a change,
        // thus near the middle of a bit.
        m.rx_clock += m.rx_clock <= BIT_PERIOD / 2 - 1 ? CLOCK_PULL : -CLOCK_PULL;
    }
    m.rx_clock += CLOCK_STEP;
    if (m.rx_clock > BIT_PERIOD - 1) {
        m.rx_clock -= BIT_PERIOD;
        v21_hdlc_receive(m, bit);
    }
    m.window_pos = m.window_pos == V21_WINDOW - 1 ? 0 : m.window_pos + 1;
}

// 1s are only counted; the 0 that ends a run decides whether it was data, stuffing, a flag or an
// abort. After five 1s that 0 was stuffed and is dropped.
void v21_hdlc_receive(v21_modem& m, int bit)
{
    if (bit & 1) {
        // Saturates far above the abort count, so a stuck line cannot wrap it.
        if (m.ones < 1000)
            m.ones++;
        return;
    }
    int ones = m.ones;
    m.ones = 0;
    if (ones == 5) {
        for (int i = 0; i < 5; i++)
            place_bit(m, 1);
        take_byte(m);
        return;
    }
    if (ones == 6) {
        // The pending bits include the flag's own leading 0, which was placed as data before the
        // run of 1s showed it to be a flag.
        m.shift_reg = 0;
        m.bit_count = 0;
        end_frame(m);
        return;
    }
    if (ones >= 7) {
        // Abort: the bytes stay and fail the check at the next flag.
        m.shift_reg = 0;
        m.bit_count = 0;
        return;
    }
    for (int i = 0; i < ones; i++) {
        place_bit(m, 1);
        take_byte(m);
    }
    place_bit(m, 0);
    take_byte(m);
}

bool v21_frame_waiting(const v21_modem& m) { return !string_is_empty(m.completed); }

str v21_take_frame(v21_modem& m)
{
    str f = m.completed;
    m.completed = str();
    return f;
}

void hdlc_add_fcs(str& frame)
{
    uint16_t reg = fcs_run(str_data(frame), string_length(frame), 0xFFFF);
    reg = static_cast<uint16_t>(~reg);
    append_char(frame, static_cast<uint8_t>(reg & 0xFF));
    append_char(frame, static_cast<uint8_t>(reg >> 8));
}

// reg carries the register in and out, so a frame can be checked in pieces: start with 0xFFFF and
// pass the result on.
bool hdlc_fcs_ok(const str& frame, uint16_t& reg)
{
    reg = fcs_run(str_data(frame), string_length(frame), reg);
    return reg == FCS_GOOD;
}

// Tries each single-bit flip after the first byte, then for short frames each pair, and keeps the
// first that passes; on false, frame is unchanged. Every try is a full FCS run: five octets have
// 32 single flips and 992 ordered pairs, which is why the length limit matters.
bool hdlc_fcs_repair(str& frame)
{
    int n = string_length(frame);
    if (n == 0 || n > V21_FRAME_MAX)
        return false;
    uint8_t buf[V21_FRAME_MAX];
    std::memcpy(buf, str_data(frame), static_cast<size_t>(n));
    if (fcs_run(buf, n, 0xFFFF) == FCS_GOOD)
        return true;
    int bits = 8 * n;
    auto accept = [&]() {
        frame = str_from_bytes(buf, n);
        return true;
    };
    // The address byte is known (0xFF, T.30 5.3.5) and was checked before:
    // a "repair" that changes it would hand T.30 a frame that was never sent.
    const int first = 8;
    for (int i = first; i < bits; i++) {
        buf[i >> 3] ^= static_cast<uint8_t>(1 << (i & 7));
        if (fcs_run(buf, n, 0xFFFF) == FCS_GOOD)
            return accept();
        buf[i >> 3] ^= static_cast<uint8_t>(1 << (i & 7));
    }
    if (n <= V21_REPAIR_TWO_MAX) {
        for (int j = first; j < bits; j++) {
            buf[j >> 3] ^= static_cast<uint8_t>(1 << (j & 7));
            for (int k = first; k < bits; k++) {
                if (k == j)
                    continue;
                buf[k >> 3] ^= static_cast<uint8_t>(1 << (k & 7));
                if (fcs_run(buf, n, 0xFFFF) == FCS_GOOD)
                    return accept();
                buf[k >> 3] ^= static_cast<uint8_t>(1 << (k & 7));
            }
            buf[j >> 3] ^= static_cast<uint8_t>(1 << (j & 7));
        }
    }
    return false;
}

str bits_with_flip(const str& frame, int index)
{
    str copy = str_from_bytes(str_peek(frame), string_length(frame));
    int byte = index / 8;
    // -1 / 8 is 0 in C++, so the byte test alone would let a negative index through.
    if (index >= 0 && byte < string_length(copy))
        set_char_at(copy, byte, static_cast<uint8_t>(string_char_at(copy, byte) ^ (1 << (index % 8))));
    return copy;
}

str hdlc_bit_string(const str& bytes)
{
    str s;
    // The count runs across byte boundaries, as the receiver sees no bytes while it removes
    // stuffing. 0xFF alone becomes 111110111, and two further 1s from the next byte would bring
    // another stuffed 0.
    int ones = 0;
    int n = string_length(bytes);
    for (int i = 0; i < n; i++) {
        int byte = string_char_at(bytes, i);
        for (int b = 0; b < 8; b++) {
            if ((byte >> b) & 1) {
                append_char(s, '1');
                if (++ones == 5) {
                    append_char(s, '0');
                    ones = 0;
                }
            } else {
                append_char(s, '0');
                ones = 0;
            }
        }
    }
    return s;
}
